/*
 * Gives transactions their id, size and log text, and makes the checks that need no view of the
 * coins. GetHash and GetSerializeSize work on the object's serialization, while
 * SerializedTransactionLength walks the same layout in raw bytes without building an object.
 * CheckTransaction judges a transaction alone, whereas IsLockTimeFinal needs the height and time
 * of the block it is meant for.
 */
#include "transaction.h"

#include "clientversion.h"
#include "hash.h"
#include "strencodings.h"
#include "util.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

std::string COutPoint::ToString() const
{
    return FormatString("COutPoint(%s, %u)", hash.ToHex().c_str(), n);
}

uint256 CTransaction::GetHash() const
{
    CSha256dWriter writer(SERIAL_HASH, PEER_PROTOCOL_VERSION);
    writer << *this;
    return writer.GetHash();
}

uint32_t CTransaction::GetSerializeSize() const
{
    return static_cast<uint32_t>(::GetSerializeSize(*this, SERIAL_NETWORK, PEER_PROTOCOL_VERSION));
}

size_t SerializedTransactionLength(const unsigned char* p, size_t n)
{
    size_t pos = 0;
    // Compares with the bytes left instead of adding first, so a claimed length near 2^64 cannot
    // wrap pos past the check.
    const auto skip = [&](uint64_t nBytes) {
        if (nBytes > n - pos)
            return false;
        pos += nBytes;
        return true;
    };
    // An input is an outpoint, a script and a sequence; an output a value and a script.
    const auto skipItems = [&](uint64_t nBefore, uint64_t nAfter) {
        uint64_t nItems, nScript;
        if (!ReadCompactSizeAt(p, n, pos, nItems))
            return false;
        // The count is not trusted for any allocation. Each round must consume at least nBefore
        // bytes, so a huge count fails as soon as the buffer runs out.
        for (uint64_t i = 0; i < nItems; ++i)
            if (!skip(nBefore) || !ReadCompactSizeAt(p, n, pos, nScript) || !skip(nScript) || !skip(nAfter))
                return false;
        return true;
    };
    // 36 is the outpoint, 32 hash bytes and a 4-byte index. One input and one output with empty
    // scripts take 4 + 1 + (36 + 1 + 4) + 1 + (8 + 1) + 4 = 60 bytes.
    const bool fWhole = skip(sizeof(int32_t)) && skipItems(36, sizeof(uint32_t)) && skipItems(sizeof(int64_t), 0) &&
                        skip(sizeof(uint32_t));
    return fWhole ? pos : 0;
}

int64_t CTransaction::GetValueOut() const
{
    int64_t nValueOut = 0;
    for (const CTxOut& txout : vout) {
        // Both operands are within MAX_AMOUNT before the addition, so the sum is at most
        // 6000000000000000 and cannot overflow int64_t before it is checked.
        if (!AmountInRange(txout.nValue))
            throw std::runtime_error("CTransaction::GetValueOut() : value out of range");
        nValueOut += txout.nValue;
        if (!AmountInRange(nValueOut))
            throw std::runtime_error("CTransaction::GetValueOut() : value out of range");
    }
    return nValueOut;
}

bool CTransaction::IsLockTimeFinal(int nBlockHeight, int64_t nBlockTime) const
{
    if (nLockTime == 0)
        return true;
    // The comparison below is strict: lock time 100 admits the transaction at height 101, not at
    // 100. From 500000000 on, the value is compared with the block time instead.
    const int64_t nLimit = nLockTime < LOCKTIME_THRESHOLD ? int64_t{nBlockHeight} : nBlockTime;
    if (int64_t{nLockTime} < nLimit)
        return true;
    // An unreached lock time binds only if some input is non-final; when all carry SEQUENCE_FINAL
    // it is ignored.
    for (const CTxIn& txin : vin) {
        if (!txin.IsFinal())
            return false;
    }
    return true;
}

bool CTransaction::CheckTransaction(CValidationState& state) const
{
    if (vin.empty())
        return state.Invalid(LogFailure("CTransaction::CheckTransaction() : vin empty"), 10);
    if (vout.empty())
        return state.Invalid(LogFailure("CTransaction::CheckTransaction() : vout empty"), 10);
    // Comes before the loops and the sort, so their work is bounded by the size limit.
    if (GetSerializeSize() > MAX_TX_SIZE)
        return state.Invalid(LogFailure("CTransaction::CheckTransaction() : size limits failed"), 100);

    int64_t nValueOut = 0;
    for (const CTxOut& txout : vout) {
        if (txout.nValue < 0)
            return state.Invalid(LogFailure("CTransaction::CheckTransaction() : txout.nValue negative"), 100);
        if (txout.nValue > MAX_AMOUNT)
            return state.Invalid(LogFailure("CTransaction::CheckTransaction() : txout.nValue too high"), 100);
        nValueOut += txout.nValue;
        if (!AmountInRange(nValueOut))
            return state.Invalid(LogFailure("CTransaction::CheckTransaction() : txout total out of range"), 100);
    }

    std::vector<COutPoint> vPrevouts;
    vPrevouts.reserve(vin.size());
    for (const CTxIn& txin : vin)
        vPrevouts.push_back(txin.prevout);
    // Sorting puts equal prevouts side by side, so one pass over neighbours finds a repeat.
    // Without this check one output could be spent twice within the same transaction.
    std::sort(vPrevouts.begin(), vPrevouts.end());
    if (std::adjacent_find(vPrevouts.begin(), vPrevouts.end()) != vPrevouts.end())
        return state.Invalid(LogFailure("CTransaction::CheckTransaction() : duplicate inputs"), 100);

    // A null prevout is accepted only as the sole input. With two inputs, one of them null,
    // IsCoinbaseTx is false and the loop in the other branch refuses it.
    if (IsCoinbaseTx()) {
        const size_t nScriptSize = vin[0].scriptSig.size();
        if (nScriptSize < 2 || nScriptSize > 100)
            return state.Invalid(LogFailure("CTransaction::CheckTransaction() : coinbase script size"), 100);
    } else {
        for (const CTxIn& txin : vin) {
            if (txin.prevout.IsNull())
                return state.Invalid(LogFailure("CTransaction::CheckTransaction() : prevout is null"), 10);
        }
    }
    return true;
}
std::string CTxIn::ToString() const
{
    std::string text = "CTxIn(" + prevout.ToString();
    if (prevout.IsNull())
        text += ", coinbase " + BytesToHex(scriptSig);
    else
        text += ", scriptSig=" + scriptSig.ToAsmString().substr(0, 24);
    if (!IsFinal())
        text += FormatString(", nSequence=%u", nSequence);
    return text + ")";
}

std::string CTxOut::ToString() const
{
    if (scriptPubKey.size() < 6)
        return "CTxOut(error)";
    // The remainder is padded to eight digits, so an nValue of 5000000 prints as 0.05000000.
    return FormatString("CTxOut(nValue=%lld.%08lld, scriptPubKey=%s)", static_cast<long long>(nValue / COIN),
                        static_cast<long long>(nValue % COIN), scriptPubKey.ToAsmString().substr(0, 30).c_str());
}

std::string CTransaction::ToString() const
{
    std::string text = FormatString("CTransaction(hash=%s, ver=%d, vin.size=%zu, vout.size=%zu, nLockTime=%u)\n",
                                    GetHash().ToHex().c_str(), nVersion, vin.size(), vout.size(), nLockTime);
    for (const CTxIn& txin : vin)
        text += "    " + txin.ToString() + "\n";
    for (const CTxOut& txout : vout)
        text += "    " + txout.ToString() + "\n";
    return text;
}

unsigned int CountLegacySigOps(const CTransaction& tx)
{
    // Reads just the transaction's own scripts, so it needs no coins view and counts a coinbase's
    // input script too.
    unsigned int nSigOps = 0;
    for (const CTxIn& txin : tx.vin)
        nSigOps += txin.scriptSig.CountSigOps(false);
    for (const CTxOut& txout : tx.vout)
        nSigOps += txout.scriptPubKey.CountSigOps(false);
    return nSigOps;
}
