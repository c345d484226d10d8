// Building, signing and pricing a payment from the wallet's coins, then
// recording it, handing it to the memory pool and relaying it.
#include "wallet.h"

#include "chain.h"
#include "interpreter.h"
#include "policy.h"
#include "random.h"
#include "sign.h"
#include "strencodings.h"
#include "timedata.h"
#include "txdb.h"
#include "txmempool.h"
#include "util.h"

#include <algorithm>
#include <optional>

namespace {

// The recipients' total; false (with the reason) when there are none, when
// any amount is negative or when the total cannot be paid by any wallet.
bool SumRecipientAmounts(const std::vector<std::pair<CScript, int64_t>>& vecSend, int64_t& nTotal,
                         std::string& strFailReason)
{
    nTotal = 0;
    if (vecSend.empty()) {
        strFailReason = Localize("Transaction amounts must be positive");
        return false;
    }
    for (const auto& [script, nAmount] : vecSend) {
        if (nAmount < 0) {
            strFailReason = Localize("Transaction amounts must be positive");
            return false;
        }
        // nTotal never exceeds MAX_AMOUNT, so the subtraction cannot go negative, and comparing
        // before adding avoids overflow. If the limit were 100, amounts of 60 and 50 would fail
        // here, as 50 is more than the 40 left. Zero amounts pass.
        if (nAmount > MAX_AMOUNT - nTotal) {
            strFailReason = Localize("Invalid amount");
            return false;
        }
        nTotal += nAmount;
    }
    return true;
}

// Sums value times depth plus one over the chosen coins: a coin of 500 at depth 3 adds 2000.
// CreateTransaction divides the sum by the transaction size to decide whether it may go free.
double CoinPriority(const CoinSet& setCoins)
{
    double dPriority = 0;
    for (const auto& [pcoin, n] : setCoins)
        dPriority += static_cast<double>(pcoin->vout[n].nValue) * (pcoin->ConfirmationDepth() + 1);
    return dPriority;
}

// Whether the chain's coins or the memory pool show the output as spent.
// REQUIRES: cs_main.
bool IsSpentOutsideWallet(const COutPoint& output)
{
    AssertLockHeld(cs_main);
    {
        SCOPED_LOCK(mempool.cs);
        if (mempool.mapSpentBy.count(output))
            return true;
        // An unspent output of a pool transaction is answered here, because a failed lookup in the
        // coins cache below counts as spent.
        if (mempool.mapTransactions.count(output.hash))
            return false;
    }
    if (!pCoinsCache)
        return false;
    CCoins coins;
    if (!pCoinsCache->GetCoins(output.hash, coins))
        return true; // every output spent (or the transaction unknown)
    return !coins.IsAvailable(output.n);
}

// text with its first "%s" replaced by value; a translation is data, never
// a format string.
std::string FillPlaceholder(const std::string& strText, const std::string& strValue)
{
    // The added 2 skips the "%s" itself: "fee %s due" with "0.1" gives "fee 0.1 due". Text without
    // a placeholder comes back unchanged.
    const size_t nPos = strText.find("%s");
    if (nPos == std::string::npos)
        return strText;
    return strText.substr(0, nPos) + strValue + strText.substr(nPos + 2);
}

} // namespace

// The fee depends on the size, and the size on the coins chosen to cover the fee, so the payment
// is built, signed and measured repeatedly until its fee suffices. nFeeRet only rises between
// passes and keeps the last fee tried on failure, which SendMoney quotes. Nothing is marked spent
// and no key is kept for good here; that is left to CommitTransaction.
bool CWallet::CreateTransaction(const std::vector<std::pair<CScript, int64_t>>& vecSend, CWalletTx& wtxNew,
                                CReserveKey& reservekey, int64_t& nFeeRet, std::string& strFailReason,
                                const CCoinControl* coinControl)
{
    int64_t nValue = 0;
    if (!SumRecipientAmounts(vecSend, nValue, strFailReason))
        return false;
    wtxNew.AttachToWallet(this);

    SCOPED_LOCK(cs_main);
    SCOPED_LOCK(cs_wallet);
    nFeeRet = nTransactionFee;
    while (true) {
        // A retry starts from empty lists, as inputs, change and signatures of the previous pass
        // belong to the lower fee.
        wtxNew.vin.clear();
        wtxNew.vout.clear();
        wtxNew.fSentByUs = 1;
        const int64_t nTotalValue = nValue + nFeeRet;
        for (const auto& [script, nAmount] : vecSend)
            wtxNew.vout.push_back(CTxOut(nAmount, script));

        CoinSet setCoins;
        int64_t nValueIn = 0;
        if (!SelectCoinsWithFallback(nTotalValue, setCoins, nValueIn, coinControl)) {
            strFailReason = Localize("Insufficient funds");
            return false;
        }
        const double dPriority = CoinPriority(setCoins);

        int64_t nChange = nValueIn - nValue - nFeeRet;
        // Moves small change into a fee below nMinFeePerKB, but no more than the fee lacks. With a
        // fee of 200, a minimum of 1000 and change of 300, all 300 moves: the fee becomes 500 and
        // no change output is made. Inputs still equal payments plus change plus fee.
        if (nFeeRet < nMinFeePerKB && nChange > 0 && nChange < MIN_CHANGE) {
            const int64_t nMoveToFee = std::min(nChange, nMinFeePerKB - nFeeRet);
            nChange -= nMoveToFee;
            nFeeRet += nMoveToFee;
        }
        if (nChange > 0) {
            CScript scriptChange;
            if (!ChangeScript(reservekey, coinControl, scriptChange, strFailReason))
                return false;
            // A random place keeps the change from being recognised by its position. Two payments
            // give positions 0 to 2, the last one appending. Afterwards vout need not line up with
            // vecSend.
            const int nPos = RandomIntBelow(static_cast<int>(wtxNew.vout.size()) + 1);
            wtxNew.vout.insert(wtxNew.vout.begin() + nPos, CTxOut(nChange, scriptChange));
        } else {
            // An earlier pass may have reserved a key for change that this pass no longer has.
            reservekey.ReturnReserved();
        }

        // Every input must be in place before the first signature, since HASHTYPE_ALL signatures
        // cover all inputs and outputs. Both loops walk the same unchanged set, so nIn matches the
        // coin being signed.
        for (const auto& [pcoin, n] : setCoins)
            wtxNew.vin.push_back(CTxIn(COutPoint(pcoin->GetHash(), n)));
        unsigned int nIn = 0;
        for (const auto& [pcoin, n] : setCoins) {
            if (!SignSignature(*this, *pcoin, wtxNew, nIn++, HASHTYPE_ALL)) {
                strFailReason = Localize("Signing transaction failed");
                return false;
            }
        }

        // Measured after signing, because the signatures make up part of the size that is priced.
        const uint32_t nBytes = wtxNew.GetSerializeSize();
        if (nBytes >= MAX_STANDARD_TX_SIZE) {
            strFailReason = Localize("Transaction too large");
            return false;
        }
        const bool fAllowFree = dPriority / nBytes > FREE_PRIORITY_MIN;
        // Integer division charges each started step of 1000 bytes: 999 bytes pay the rate once,
        // 1000 pay it twice and 2500 three times.
        const int64_t nPayFee = nTransactionFee * (nBytes / 1000 + 1);
        const int64_t nMinFee = ComputeMinimumFee(wtxNew, 1, fAllowFree, FEE_FOR_SEND);
        const int64_t nFeeNeeded = std::max(nPayFee, nMinFee);
        if (nFeeRet < nFeeNeeded) {
            nFeeRet = nFeeNeeded;
            continue;
        }
        wtxNew.AttachPrevTxs();
        wtxNew.fReceivedTimeFromTx = 1;
        return true;
    }
}

bool CWallet::CreateTransaction(const CScript& scriptPubKey, int64_t nValue, CWalletTx& wtxNew,
                                CReserveKey& reservekey, int64_t& nFeeRet, std::string& strFailReason,
                                const CCoinControl* coinControl)
{
    const std::vector<std::pair<CScript, int64_t>> vecSend = {{scriptPubKey, nValue}};
    return CreateTransaction(vecSend, wtxNew, reservekey, nFeeRet, strFailReason, coinControl);
}

// A custom change destination leaves the key pool untouched. Otherwise GetReservedKey gives the
// same key until it is kept or returned, so repeated passes of CreateTransaction do not use up one
// key each.
bool CWallet::ChangeScript(CReserveKey& reservekey, const CCoinControl* coinControl, CScript& scriptChange,
                           std::string& strFailReason)
{
    if (coinControl && !std::holds_alternative<CNoDestination>(coinControl->destCustomChange)) {
        scriptChange.PayTo(coinControl->destCustomChange);
        return true;
    }
    CPubKey pubkey;
    if (!reservekey.GetReservedKey(pubkey)) {
        strFailReason = Localize("Keypool ran out, please call keypoolrefill first");
        return false;
    }
    scriptChange.PayTo(pubkey.ComputeKeyId());
    return true;
}

// Records the payment and flags its coins first, then offers it to the memory pool, and takes the
// records back if the pool refuses. Both locks are held throughout, so no other thread holding
// them sees the state in between. False means refused.
bool CWallet::CommitTransaction(CWalletTx& wtxNew, CReserveKey& reservekey)
{
    SCOPED_LOCK(cs_main);
    SCOPED_LOCK(cs_wallet);
    WriteLog("CommitTransaction:\n%s", wtxNew.ToString().c_str());
    const uint256 txid = wtxNew.GetHash();

    // What an undo must give back: the pool key kept for change and the
    // spent flags this commit sets (read before AddToWallet flags them).
    const auto* pPoolKey = dynamic_cast<const CWalletReserveKey*>(&reservekey);
    // Must be read before KeepReserved clears both members. An index of -1 means no pool key was
    // taken, as with no change or the default key; the invalid key then tells the undo to give
    // nothing back.
    const CPubKey keptPoolKey = pPoolKey && pPoolKey->nPoolIndex != -1 ? pPoolKey->vchPubKey : CPubKey();
    std::vector<COutPoint> vNewlySpent;
    for (const CTxIn& txin : wtxNew.vin) {
        const CWalletTx& coin = mapWallet.at(txin.prevout.hash);
        // Outputs already flagged as spent are left out, so an undo cannot clear a flag that this
        // commit did not set. An input unknown to the wallet makes at() throw above, before
        // anything has changed.
        if (txin.prevout.n < coin.vout.size() && !coin.IsSpent(txin.prevout.n))
            vNewlySpent.push_back(txin.prevout);
    }
    {
        std::optional<CWalletDB> walletdb; // keeps the file open across the writes
        if (fHasDbFile)
            walletdb.emplace(strDbFile, "r");
        reservekey.KeepReserved();
        AddToWallet(wtxNew);
        for (const CTxIn& txin : wtxNew.vin) {
            CWalletTx& coin = mapWallet.at(txin.prevout.hash);
            coin.AttachToWallet(this);
            coin.MarkSpent(txin.prevout.n);
            coin.SaveSpentFlags();
            TransactionChanged(this, coin.GetHash(), CT_UPDATED);
        }
    }
    // NoteWalletTxRequest counts only ids present in this map, so the entry is made before the
    // transaction is relayed.
    mapRelayRequests[txid] = 0;

    if (!wtxNew.AcceptToMemoryPool(true, false)) {
        WriteLog("CommitTransaction() : Error: Transaction not valid\n");
        UndoRefusedCommit(txid, vNewlySpent, keptPoolKey);
        return false;
    }
    // Accepted: from here on the payment is under way, so nothing may turn
    // it into a reported failure that invites a second payment.
    try {
        wtxNew.Rebroadcast();
    } catch (const std::exception& e) {
        WriteLog("CommitTransaction() : %s accepted, relaying failed: %s\n", txid.ToHex().c_str(), e.what());
    }
    return true;
}

// Reverses CommitTransaction after a refusal: removes the transaction and its request count,
// clears the spent flags that commit set, and puts the change key back into the pool.
void CWallet::UndoRefusedCommit(const uint256& txid, const std::vector<COutPoint>& vNewlySpent,
                                const CPubKey& keptPoolKey)
{
    if (!RemoveWalletTx(txid))
        mapWallet.erase(txid); // a wallet without a file keeps records only in memory
    mapRelayRequests.erase(txid);
    TransactionChanged(this, txid, CT_DELETED);

    for (const COutPoint& output : vNewlySpent) {
        const auto it = mapWallet.find(output.hash);
        // The refusal may be due to this very coin being spent elsewhere. Its flag then stays set,
        // or the wallet would offer the coin for the next payment again.
        if (it == mapWallet.end() || IsSpentOutsideWallet(output))
            continue;
        CWalletTx& coin = it->second;
        coin.vfOutputSpent[output.n] = 0;
        coin.ForgetAmounts();
        coin.SaveSpentFlags();
        TransactionChanged(this, output.hash, CT_UPDATED);
    }
    // KeepReserved dropped the key's old pool record, so it returns under a new index. A failure
    // is only logged, letting the caller still receive the refusal.
    if (keptPoolKey.IsValid()) {
        try {
            (void)AddReserveKey(CKeyPool{CurrentTime(), keptPoolKey});
        } catch (const std::exception& e) {
            WriteLog("CommitTransaction() : %s\n", e.what());
        }
    }
}

// Returns an empty string on success, "ABORTED" when the user declines the fee, and otherwise the
// error text. reservekey is local, so leaving before the commit gives a reserved change key back
// through its destructor.
std::string CWallet::SendMoney(const CScript& scriptPubKey, int64_t nValue, CWalletTx& wtxNew, bool fAskFee)
{
    CWalletReserveKey reservekey(this);
    if (SecretsUnavailable()) {
        const std::string strError = Localize("Error: Wallet locked, unable to create transaction!");
        WriteLog("SendMoney() : %s", strError.c_str());
        return strError;
    }
    int64_t nFeeRequired = 0;
    std::string strError;
    if (!CreateTransaction(scriptPubKey, nValue, wtxNew, reservekey, nFeeRequired, strError, nullptr)) {
        // Testing MAX_AMOUNT first keeps the sum from overflowing. When amount and fee together
        // exceed the balance, the fee message replaces the reason from CreateTransaction.
        if (nValue > MAX_AMOUNT || nValue + nFeeRequired > LockedConfirmedBalance())
            strError = FillPlaceholder(Localize("Error: This transaction requires a transaction fee of at least %s "
                                                "because of its amount, complexity, or use of recently received "
                                                "funds!"),
                                       FormatAmount(nFeeRequired));
        WriteLog("SendMoney() : %s\n", strError.c_str());
        return strError;
    }
    // With no handler connected there is nobody to ask, and the payment goes ahead.
    if (fAskFee && !uiSignals.ConfirmFee.empty() && !uiSignals.ConfirmFee(nFeeRequired))
        return "ABORTED";
    if (!CommitTransaction(wtxNew, reservekey))
        return Localize("Error: The transaction was rejected! This might happen if some of the coins in your wallet "
                        "were already spent, such as if you used a copy of wallet.dat and coins were spent in the "
                        "copy but not marked as spent here.");
    return "";
}

std::string CWallet::SendToDestination(const TxDestination& address, int64_t nValue, CWalletTx& wtxNew,
                                       bool fAskFee)
{
    if (nValue <= 0)
        return Localize("Invalid amount");
    // An early check against the base fee only; the final fee can be higher, and CreateTransaction
    // then reports the shortfall.
    if (nValue > MAX_AMOUNT || nValue + nTransactionFee > LockedConfirmedBalance())
        return Localize("Insufficient funds");
    CScript scriptPubKey;
    scriptPubKey.PayTo(address);
    return SendMoney(scriptPubKey, nValue, wtxNew, fAskFee);
}

// The lock ends with the call, so the balance may change before it is used. CreateTransaction
// selects coins again under its own locks.
int64_t CWallet::LockedConfirmedBalance() const
{
    SCOPED_LOCK(cs_main);
    return ConfirmedBalance();
}
