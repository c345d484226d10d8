/*
 * Keeps the set of registered wallets and passes events from the chain, the memory pool and peers
 * on to them. Constructing walletHooks connects three of the walks to its signals; the others are
 * called directly. Notifications visit every wallet, while the two lookups stop at the first
 * wallet that answers.
 */
#include "walletregistry.h"

std::set<CWalletInterface*> setRegisteredWallets;
CRecursiveMutex cs_setpwalletRegistered;
CWallet* pwalletMain = nullptr;

CWalletHooks::CWalletHooks()
{
    TransactionSeen.connect(&NotifyWalletsOfTx);
    TransactionUpdated.connect(&NotifyWalletsTxUpdated);
    BestChainStored.connect(&StoreBestBlockLocatorInWallets);
}

// Defined after the set and its mutex, so it is constructed after them and destroyed before them;
// the connected walks find the set alive for as long as the hooks exist.
CWalletHooks walletHooks;

void AttachWallet(CWalletInterface* pwallet)
{
    SCOPED_LOCK(cs_setpwalletRegistered);
    setRegisteredWallets.insert(pwallet);
}

void DetachWallet(CWalletInterface* pwallet)
{
    SCOPED_LOCK(cs_setpwalletRegistered);
    setRegisteredWallets.erase(pwallet);
}

void NotifyWalletsOfTx(const uint256& txid, const CTransaction& tx, const CBlock* pblock, bool fUpdate)
{
    for (CWalletInterface* pwallet : setRegisteredWallets)
        (void)pwallet->AddIfRelevant(txid, tx, pblock, fUpdate, false);
}

void NoteWalletTxRequest(const uint256& hash)
{
    for (CWalletInterface* pwallet : setRegisteredWallets) {
        SCOPED_LOCK(pwallet->cs_wallet);
        // Uses find rather than operator[], so a request for an unknown hash adds no entry and
        // peers cannot make the map grow.
        auto it = pwallet->mapRelayRequests.find(hash);
        if (it != pwallet->mapRelayRequests.end())
            it->second++;
    }
}

void StoreBestBlockLocatorInWallets(const CBlockLocator& locator)
{
    for (CWalletInterface* pwallet : setRegisteredWallets)
        pwallet->StoreBestBlockLocator(locator);
}

void NotifyWalletsTxUpdated(const uint256& txid)
{
    for (CWalletInterface* pwallet : setRegisteredWallets)
        pwallet->NotifyTxUpdated(txid);
}

void ResendWalletsTransactions()
{
    for (CWalletInterface* pwallet : setRegisteredWallets)
        pwallet->ResendWalletTransactions();
}

bool FindTxInWallets(const uint256& txid, CWalletTx& wtxOut)
{
    for (const CWalletInterface* pwallet : setRegisteredWallets) {
        if (pwallet->FindWalletTx(txid, wtxOut))
            return true;
    }
    return false;
}

void LogWalletsBlockCredit(const CBlock& block)
{
    for (CWalletInterface* pwallet : setRegisteredWallets)
        pwallet->LogBlockCredit(block);
}

bool IsSentByOwnWallet(const uint256& txid)
{
    for (const CWalletInterface* pwallet : setRegisteredWallets)
        if (pwallet->IsSentByUs(txid))
            return true;
    return false;
}
