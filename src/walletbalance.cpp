// What of a transaction, and of the whole wallet, belongs to the user: the
// cached per-record amounts and the balances summed over them.
#include "wallet.h"

#include "chain.h"
#include "sign.h"
#include "timedata.h"

#include <stdexcept>

int64_t nMinCoinValue = 1000;

namespace {

bool InAmountRange(int64_t nValue) { return nValue >= 0 && nValue <= MAX_AMOUNT; }

// Throws, so that a sum out of range reaches the caller as an exception and not as a plausible
// balance.
void CheckAmount(int64_t nValue, const char* pszOperation)
{
    if (!InAmountRange(nValue))
        throw std::runtime_error(std::string(pszOperation) + " : value out of range");
}

bool IsImmatureCoinbase(const CMerkleBranchTx& tx) { return tx.IsCoinbaseTx() && tx.BlocksUntilMature() > 0; }

} // namespace

// ---------------------------------------------------------------------------
// Queries on one input or transaction

int64_t CWallet::GetDebit(const CTxIn& txin) const
{
    // An unknown previous transaction and an index past its last output both give 0, like an
    // output that is not ours: only known coins count as debit.
    SCOPED_LOCK(cs_wallet);
    const auto it = mapWallet.find(txin.prevout.hash);
    if (it == mapWallet.end() || txin.prevout.n >= it->second.vout.size())
        return 0;
    const CTxOut& txout = it->second.vout[txin.prevout.n];
    return IsMine(*this, txout.scriptPubKey) ? txout.nValue : 0;
}

// Answers what the amount from GetDebit cannot: an output worth 0 can be owned too, though its
// debit is 0.
bool CWallet::OwnsInput(const CTxIn& txin) const
{
    SCOPED_LOCK(cs_wallet);
    const auto it = mapWallet.find(txin.prevout.hash);
    return it != mapWallet.end() && txin.prevout.n < it->second.vout.size() &&
           IsMine(*this, it->second.vout[txin.prevout.n].scriptPubKey);
}

int64_t CWallet::GetDebit(const CTransaction& tx) const
{
    int64_t nDebit = 0;
    for (const CTxIn& txin : tx.vin) {
        nDebit += GetDebit(txin);
        CheckAmount(nDebit, "CWallet::GetDebit()");
    }
    return nDebit;
}

int64_t CWallet::GetCredit(const CTransaction& tx) const
{
    int64_t nCredit = 0;
    for (const CTxOut& txout : tx.vout) {
        // Checked before ownership, so one value out of range makes the call throw even if the
        // output is someone else's.
        CheckAmount(txout.nValue, "CWallet::GetCredit()");
        if (IsMine(*this, txout.scriptPubKey))
            nCredit += txout.nValue;
        CheckAmount(nCredit, "CWallet::GetCredit()");
    }
    return nCredit;
}

int64_t CWallet::GetChange(const CTransaction& tx) const
{
    int64_t nChange = 0;
    for (const CTxOut& txout : tx.vout) {
        CheckAmount(txout.nValue, "CWallet::GetChange()");
        if (IsChangeOutput(txout))
            nChange += txout.nValue;
        CheckAmount(nChange, "CWallet::GetChange()");
    }
    return nChange;
}

// ---------------------------------------------------------------------------
// Cached amounts of a record

int64_t CWalletTx::DebitAmount() const
{
    AssertLockHeld(pwallet->cs_wallet);
    if (vin.empty())
        return 0;
    // The flag, not the value, marks the cache as filled, so a debit of 0 is remembered too. Keys
    // added later do not change the result while the flag is set.
    if (!fHasDebit) {
        nDebitValue = pwallet->GetDebit(*this);
        fHasDebit = true;
    }
    return nDebitValue;
}

int64_t CWalletTx::CreditAmount() const
{
    AssertLockHeld(pwallet->cs_wallet);
    // Maturity changes as blocks arrive while the cached credit does not, so it is tested ahead of
    // the cache and the 0 returned here is not stored.
    if (IsImmatureCoinbase(*this))
        return 0;
    if (!fHasCredit) {
        nCreditValue = pwallet->GetCredit(*this);
        fHasCredit = true;
    }
    return nCreditValue;
}

int64_t CWalletTx::ChangeAmount() const
{
    if (!fHasChange) {
        nChangeValue = pwallet->GetChange(*this);
        fHasChange = true;
    }
    return nChangeValue;
}

int64_t CWalletTx::ImmatureCredit() const
{
    AssertLockHeld(pwallet->cs_wallet);
    if (!fHasImmatureCredit) {
        nImmatureCreditValue = pwallet->GetCredit(*this);
        fHasImmatureCredit = true;
    }
    return nImmatureCreditValue;
}

int64_t CWalletTx::GetAvailableCredit() const
{
    AssertLockHeld(pwallet->cs_wallet);
    if (IsImmatureCoinbase(*this))
        return 0;
    if (fHasAvailableCredit)
        return nAvailableCreditValue;
    int64_t nCredit = 0;
    for (size_t i = 0; i < vout.size(); ++i) {
        // vfOutputSpent may be shorter than vout; an output without a flag counts as unspent. With
        // own outputs of 5, 3 and 2 and the flags {true}, the credit is 3 + 2 = 5.
        if (i < vfOutputSpent.size() && vfOutputSpent[i])
            continue;
        CheckAmount(vout[i].nValue, "CWallet::GetCredit()");
        if (IsMine(*pwallet, vout[i].scriptPubKey))
            nCredit += vout[i].nValue;
        CheckAmount(nCredit, "CWalletTx::GetAvailableCredit()");
    }
    nAvailableCreditValue = nCredit;
    fHasAvailableCredit = true;
    return nCredit;
}

bool CWalletTx::IsSettled() const
{
    // An unconfirmed transaction settles only if the wallet paid for it and the same holds back
    // through vSupportTxs to confirmed ones. Say this one, at depth 0, spends P at depth 0, which
    // spends Q at depth 3. If both are final and supported and P debits the wallet, Q ends the
    // walk and the result is true.
    if (!IsFinalAtTip(*this))
        return false;
    if (ConfirmationDepth() >= 1)
        return true;
    if (DebitAmount() <= 0) // also without inputs: someone else's unconfirmed payment
        return false;

    std::map<uint256, const CMerkleBranchTx*> mapSupport;
    for (const CMerkleBranchTx& tx : vSupportTxs)
        mapSupport[tx.GetHash()] = &tx;
    std::vector<const CMerkleBranchTx*> vQueue = {this};
    // Indexed, since push_back below may move the vector's storage and invalidate iterators.
    // Parents join at the end and are examined in turn.
    for (size_t i = 0; i < vQueue.size(); ++i) {
        const CMerkleBranchTx& tx = *vQueue[i];
        if (!IsFinalAtTip(tx))
            return false;
        if (tx.ConfirmationDepth() >= 1)
            continue;
        if (pwallet->GetDebit(tx) <= 0)
            return false;
        for (const CTxIn& txin : tx.vin) {
            const auto it = mapSupport.find(txin.prevout.hash);
            if (it == mapSupport.end())
                return false;
            vQueue.push_back(it->second);
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Wallet totals

int64_t CWallet::ConfirmedBalance() const
{
    SCOPED_LOCK(cs_wallet);
    int64_t nTotal = 0;
    for (const auto& [txid, wtx] : mapWallet) {
        if (wtx.IsSettled())
            nTotal += wtx.GetAvailableCredit();
    }
    return nTotal;
}

int64_t CWallet::PendingBalance() const
{
    SCOPED_LOCK(cs_wallet);
    int64_t nTotal = 0;
    for (const auto& [txid, wtx] : mapWallet) {
        // The complement of the test in ConfirmedBalance, so the available credit of a record
        // falls into one of the two totals. An immature coinbase adds 0 to both.
        if (!IsFinalAtTip(wtx) || !wtx.IsSettled())
            nTotal += wtx.GetAvailableCredit();
    }
    return nTotal;
}

int64_t CWallet::ImmatureBalance() const
{
    SCOPED_LOCK(cs_wallet);
    int64_t nTotal = 0;
    for (const auto& [txid, wtx] : mapWallet) {
        // ImmatureCredit does not test maturity itself, so it is done here. A coinbase without a
        // confirmation adds nothing to this total or the other two.
        if (IsImmatureCoinbase(wtx) && wtx.ConfirmationDepth() > 0)
            nTotal += wtx.ImmatureCredit();
    }
    return nTotal;
}

void CWallet::ClearCachedAmounts()
{
    SCOPED_LOCK(cs_wallet);
    for (auto& [txid, wtx] : mapWallet)
        wtx.ForgetAmounts();
}

std::map<TxDestination, int64_t> CWallet::BalancesByAddress() const
{
    SCOPED_LOCK(cs_wallet);
    std::map<TxDestination, int64_t> balances;
    for (const auto& [txid, wtxStored] : mapWallet) {
        // A copy: the caches filled here are not kept.
        const CWalletTx wtx = wtxStored;
        if (!IsFinalAtTip(wtx) || !wtx.IsSettled() || IsImmatureCoinbase(wtx))
            continue;
        // Depth 0 is enough when IsFromWallet holds, otherwise 1 is needed; a negative depth fails
        // in both cases.
        if (wtx.ConfirmationDepth() < (wtx.IsFromWallet() ? 0 : 1))
            continue;
        for (size_t i = 0; i < wtx.vout.size(); ++i) {
            TxDestination dest;
            if (!IsMine(*this, wtx.vout[i].scriptPubKey) || !GetScriptDestination(wtx.vout[i].scriptPubKey, dest))
                continue;
            // A spent output still adds 0, which creates the entry: an address whose coins are all
            // spent is listed with balance 0.
            balances[dest] += wtx.IsSpent(static_cast<unsigned int>(i)) ? 0 : wtx.vout[i].nValue;
        }
    }
    return balances;
}
