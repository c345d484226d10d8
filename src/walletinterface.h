// What the chain and network code ask of a wallet. The wallet implements
// this interface and is registered with the wallet registry
// (walletregistry.h), through which the core reaches it without depending
// on the wallet's own type.
//
// Thread safety: cs_wallet guards the wallet's state, mapRelayRequests
// included; each operation takes it where it needs it. Callers reach the
// operations under cs_main, so cs_wallet comes after it (sync.h).
#ifndef TOVALINE_WALLETINTERFACE_H
#define TOVALINE_WALLETINTERFACE_H

#include "sync.h"
#include "uint256.h"

#include <map>
#include <memory>

class CBlock;
class CKeyStore;
class CPubKey;
class CBlockLocator;
class CTransaction;
class CWalletTx;

// A key reserved from a wallet's key pool until kept for good or given
// back (the miner pays its blocks to one); the destructor gives it back.
class CReserveKey
{
public:
    virtual ~CReserveKey() = default;

    // Reserves a pool key when none is reserved (with an empty pool the
    // wallet's default key, when valid) and gives it; the same key until
    // KeepReserved or ReturnReserved. False when no key can be had.
    [[nodiscard]] virtual bool GetReservedKey(CPubKey& pubkey) = 0;
    // Removes the reserved key from the pool for good.
    virtual void KeepReserved() = 0;
    // Puts the reserved key back into the pool.
    virtual void ReturnReserved() = 0;
};

class CWalletInterface
{
public:
    virtual ~CWalletInterface() = default;

    // Under cs_wallet: adds or updates the wallet transaction when tx pays
    // the wallet or spends its coins (with the merkle branch of pblock when
    // given); otherwise only updates the spent flags of the wallet's coins.
    virtual bool AddIfRelevant(const uint256& txid, const CTransaction& tx, const CBlock* pblock, bool fUpdate,
                               bool fFindBlock) = 0;

    // Writes the locator of the new best chain to the wallet file.
    virtual void StoreBestBlockLocator(const CBlockLocator& locator) = 0;

    // Under cs_wallet: signals a change of txid when it is a wallet
    // transaction; otherwise nothing.
    virtual void NotifyTxUpdated(const uint256& txid) = 0;

    // Rebroadcasts the unconfirmed wallet transactions on the wallet's own
    // schedule.
    virtual void ResendWalletTransactions() = 0;

    // Under cs_wallet: copies the wallet transaction txid into wtxOut; false
    // when the wallet does not hold it.
    [[nodiscard]] virtual bool FindWalletTx(const uint256& txid, CWalletTx& wtxOut) const = 0;

    // Under cs_wallet: whether the wallet holds txid as a transaction it sent
    // itself (such announcements wait for the trickle peer, so that no peer
    // learns first where they came from). The default: no wallet sent it.
    [[nodiscard]] virtual bool IsSentByUs(const uint256& /*txid*/) const { return false; }

    // Under cs_wallet: logs the depth, blocks to maturity and credit of the
    // block's coinbase when the wallet holds it, then a line end.
    virtual void LogBlockCredit(const CBlock& block) = 0;

    // A new reservation on the wallet's key pool, nothing reserved yet; null
    // for a wallet without keys.
    [[nodiscard]] virtual std::unique_ptr<CReserveKey> NewReserveKey() { return nullptr; }

    // The key store holding the wallet's secrets; null for a wallet without
    // keys. Its LookupKey fails while an encrypted wallet is locked.
    [[nodiscard]] virtual CKeyStore* GetKeyStore() { return nullptr; }

    // The wallet's lock.
    mutable CRecursiveMutex cs_wallet;

    // Peer requests seen for each of the wallet's transactions and mined
    // blocks, by id; only ids entered by the wallet are counted. Guarded by
    // cs_wallet.
    std::map<uint256, int> mapRelayRequests;
};

class CWallet;
// The node's wallet: null while none is loaded; set by start-up before the RPC threads run.
extern CWallet* pwalletMain;

#endif
