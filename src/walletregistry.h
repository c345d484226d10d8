// The registry of wallets: the chain and network code tell every registered
// wallet about transactions, blocks and peer requests through it.
//
//   AttachWallet(pwalletMain);                       // start-up, before the threads
//   NotifyWalletsOfTx(txid, tx, nullptr, true);      // chain and pool code
//   DetachWallet(pwalletMain);                       // shutdown, after the threads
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

extern std::set<CWalletInterface*> setRegisteredWallets;
extern CRecursiveMutex cs_setpwalletRegistered;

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
