// The registry of wallets: the chain and network code tell every registered
// wallet about transactions, blocks and peer requests through it.
//
//   AttachWallet(pwalletMain);                          // start-up, before the threads
//   walletHooks.TransactionSeen(txid, tx, nullptr, true); // chain and pool code
//   DetachWallet(pwalletMain);                          // shutdown, after the threads
//
// The chain and the memory pool raise the hooks of walletHooks, as the core
// raises uiSignals; the registry's walks are connected to them from the
// start, so the raising code calls nothing of the wallets. A hook's handler
// runs on the raising thread and its exceptions reach the raiser.
//
// The registry does not own the wallets. Every walk goes in pointer order.
//
// Locking: only AttachWallet and DetachWallet take cs_setpwalletRegistered.
// The walks read the set without it; they run under cs_main, and the set is
// changed only while no thread that walks it runs.
#ifndef TOVALINE_WALLETREGISTRY_H
#define TOVALINE_WALLETREGISTRY_H

#include "sync.h"
#include "uint256.h"
#include "walletinterface.h"

#include <set>

#include <boost/signals2/signal.hpp>

class CBlock;
class CBlockLocator;
class CTransaction;

extern std::set<CWalletInterface*> setRegisteredWallets;
extern CRecursiveMutex cs_setpwalletRegistered;

// What the chain and the pool tell the wallets. Neither copied nor assigned.
struct CWalletHooks {
    // A transaction entered the pool (pblock null) or a connected block:
    // NotifyWalletsOfTx.
    boost::signals2::signal<void(const uint256& txid, const CTransaction& tx, const CBlock* pblock, bool fUpdate)>
        TransactionSeen;
    // A held transaction changed (the previous tip's coinbase): NotifyWalletsTxUpdated.
    boost::signals2::signal<void(const uint256& txid)> TransactionUpdated;
    // The best chain moved far enough to store: StoreBestBlockLocatorInWallets.
    boost::signals2::signal<void(const CBlockLocator& locator)> BestChainStored;

    CWalletHooks();
    CWalletHooks(const CWalletHooks&) = delete;
    CWalletHooks& operator=(const CWalletHooks&) = delete;
};

// The one set of hooks; exists from static initialisation until exit.
extern CWalletHooks walletHooks;

// Registers pwallet; registering it again changes nothing.
void AttachWallet(CWalletInterface* pwallet);

// Removes pwallet if registered.
void DetachWallet(CWalletInterface* pwallet);

// Hands tx to every wallet's AddIfRelevant (pblock null for a pool
// transaction); the results are ignored.
void NotifyWalletsOfTx(const uint256& txid, const CTransaction& tx, const CBlock* pblock, bool fUpdate);

// Counts one peer request of hash in every wallet that tracks it.
void NoteWalletTxRequest(const uint256& hash);

// The best chain changed: every wallet stores its locator.
void StoreBestBlockLocatorInWallets(const CBlockLocator& locator);

// Every wallet signals a change of txid if it holds it.
void NotifyWalletsTxUpdated(const uint256& txid);

// Every wallet rebroadcasts its unconfirmed transactions when due.
void ResendWalletsTransactions();

// Copies txid from the first wallet that holds it; false when none does.
[[nodiscard]] bool FindTxInWallets(const uint256& txid, CWalletTx& wtxOut);

// Whether a registered wallet sent txid itself.
[[nodiscard]] bool IsSentByOwnWallet(const uint256& txid);

// Every wallet logs its credit from block.
void LogWalletsBlockCredit(const CBlock& block);

#endif
