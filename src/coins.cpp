/*
 * Compresses amounts, tracks which outputs of a transaction are unspent, and runs lookups and
 * edits through a chain of views. A cache lookup tries its own map, then asks the view below and
 * keeps a copy; edits stay in that copy until Flush. The CTransaction methods sit on top:
 * InputsAvailable must succeed before SumInputValues, CountP2SHSigOps or UpdateCoins, because
 * these abort on a missing or spent output. Both sums must also come before UpdateCoins, which
 * spends the outputs they read.
 */
#include "coins.h"

#include <cstdio>
#include <cstdlib>

// As this is a function, its condition is evaluated in every build; UpdateCoins relies on that and
// does its Spend and SetCoins calls inside the argument.
void RequireCoinsInvariant(bool fHolds, const char* expression)
{
    if (fHolds)
        return;
    std::fprintf(stderr, "Assertion failed: %s\n", expression);
    std::abort();
}

uint64_t CCompactTxOut::ShrinkAmount(uint64_t n)
{
    // Zero would otherwise keep dividing up to the exponent limit and then underflow in n - 1.
    if (n == 0)
        return 0;
    int e = 0;
    // The exponent stops at 9 so that it fits the last decimal digit of the result.
    while (n % 10 == 0 && e < 9) {
        n /= 10;
        e++;
    }
    // The loop ended on a non-zero last digit d, so d has nine possible values and 9 * q + d - 1
    // packs it with q without gaps. For 1230: e = 1, q = 12, d = 3, giving 1 + 110 * 10 + 1 =
    // 1102.
    if (e < 9) {
        const uint64_t d = n % 10;
        const uint64_t q = n / 10;
        return 1 + (9 * q + d - 1) * 10 + e;
    }
    // With e = 9 the last digit may be zero, so n is stored whole: 5000000000 gives 1 + 4 * 10 + 9
    // = 50.
    return 1 + (n - 1) * 10 + 9;
}

uint64_t CCompactTxOut::ExpandAmount(uint64_t x)
{
    if (x == 0)
        return 0;
    // Undoes the leading 1 that keeps 0 free for the zero amount. For 1102: e = 1, y = 110, n = 12
    // * 10 + 2 + 1 = 123, then one multiplication by ten restores 1230.
    x--;
    const uint64_t e = x % 10;
    const uint64_t y = x / 10;
    uint64_t n;
    if (e < 9)
        n = (y / 9) * 10 + (y % 9) + 1;
    else
        n = y + 1;
    for (uint64_t i = 0; i < e; i++)
        n *= 10;
    return n;
}

CCoins::CCoins(const CTransaction& tx, int nHeightIn)
    : fIsCoinbase(tx.IsCoinbaseTx()), vout(tx.vout), nHeight(nHeightIn), nVersion(tx.nVersion)
{
}

bool CCoins::IsPruned() const
{
    for (const CTxOut& txout : vout) {
        if (!txout.IsNull())
            return false;
    }
    return true;
}

void CCoins::Trim()
{
    while (!vout.empty() && vout.back().IsNull())
        vout.pop_back();
    // Popping elements keeps the vector's capacity; swapping with a temporary gives the memory
    // back.
    if (vout.empty())
        std::vector<CTxOut>().swap(vout);
}

bool CCoins::Spend(const COutPoint& prevout, CSpentCoinUndo& undo)
{
    if (!IsAvailable(prevout.n))
        return false;
    undo = CSpentCoinUndo();
    // The output must be copied before SetNull wipes it.
    undo.txout = vout[prevout.n];
    vout[prevout.n].SetNull();
    // Trimming comes before the emptiness test: only then does an empty list mean that this spend
    // took the last unspent output.
    Trim();
    if (vout.empty()) {
        undo.fIsCoinbase = fIsCoinbase;
        undo.nHeight = nHeight;
        undo.nVersion = nVersion;
    }
    return true;
}

std::vector<unsigned char> CCoins::MaskBytes() const
{
    std::vector<unsigned char> vMask;
    size_t nUsed = 0;
    for (size_t nFirst = 2; nFirst < vout.size(); nFirst += 8) {
        unsigned char byte = 0;
        for (size_t i = 0; i < 8 && nFirst + i < vout.size(); i++) {
            if (!vout[nFirst + i].IsNull())
                byte |= static_cast<unsigned char>(1 << i);
        }
        // Zero bytes in the middle are kept because a byte's position tells which outputs it
        // covers. With 20 outputs and only output 11 unspent the bytes are 0, 2, 0, and the final
        // zero is cut off.
        vMask.push_back(byte);
        if (byte != 0)
            nUsed = vMask.size();
    }
    vMask.resize(nUsed);
    return vMask;
}

bool CCoinsView::GetCoins(const uint256&, CCoins&) { return false; }
bool CCoinsView::SetCoins(const uint256&, const CCoins&) { return false; }
bool CCoinsView::HasCoins(const uint256&) { return false; }
CBlockIndex* CCoinsView::GetBestBlock() { return nullptr; }
bool CCoinsView::SetBestBlock(CBlockIndex*) { return false; }
bool CCoinsView::ApplyBatch(const std::map<uint256, CCoins>&, CBlockIndex*) { return false; }
bool CCoinsView::GetStats(CCoinsStats&) { return false; }

bool CCoinsViewBacked::GetCoins(const uint256& txid, CCoins& coins) { return pBase->GetCoins(txid, coins); }
bool CCoinsViewBacked::SetCoins(const uint256& txid, const CCoins& coins) { return pBase->SetCoins(txid, coins); }
bool CCoinsViewBacked::HasCoins(const uint256& txid) { return pBase->HasCoins(txid); }
CBlockIndex* CCoinsViewBacked::GetBestBlock() { return pBase->GetBestBlock(); }
bool CCoinsViewBacked::SetBestBlock(CBlockIndex* pindex) { return pBase->SetBestBlock(pindex); }
bool CCoinsViewBacked::ApplyBatch(const std::map<uint256, CCoins>& mapCoins, CBlockIndex* pindex)
{
    return pBase->ApplyBatch(mapCoins, pindex);
}
bool CCoinsViewBacked::GetStats(CCoinsStats& stats) { return pBase->GetStats(stats); }

bool CCoinsViewCache::GetCoins(const uint256& txid, CCoins& coins)
{
    const auto it = LoadCoins(txid);
    if (it == cacheCoins.end())
        return false;
    coins = it->second;
    return true;
}

bool CCoinsViewCache::SetCoins(const uint256& txid, const CCoins& coins)
{
    cacheCoins[txid] = coins;
    return true;
}

bool CCoinsViewCache::HasCoins(const uint256& txid) { return LoadCoins(txid) != cacheCoins.end(); }

bool CCoinsViewCache::HasUnspentCoins(const uint256& txid)
{
    const auto it = LoadCoins(txid);
    return it != cacheCoins.end() && !it->second.IsPruned();
}

CBlockIndex* CCoinsViewCache::GetBestBlock()
{
    if (pindexBest == nullptr)
        pindexBest = pBase->GetBestBlock();
    return pindexBest;
}

bool CCoinsViewCache::SetBestBlock(CBlockIndex* pindex)
{
    pindexBest = pindex;
    return true;
}

bool CCoinsViewCache::ApplyBatch(const std::map<uint256, CCoins>& mapCoins, CBlockIndex* pindex)
{
    for (const auto& [txid, coins] : mapCoins)
        cacheCoins[txid] = coins;
    pindexBest = pindex;
    return true;
}

// The reference points into the cache, so changes made through it need no SetCoins call; it must
// not be used after a successful Flush.
CCoins& CCoinsViewCache::GetCoins(const uint256& txid)
{
    const auto it = LoadCoins(txid);
    RequireCoinsInvariant(it != cacheCoins.end(), "it != cacheCoins.end()");
    return it->second;
}

bool CCoinsViewCache::Flush()
{
    // Pruned records are handed down too; without them the backing view would still hold the
    // outputs as unspent.
    const bool fOk = pBase->ApplyBatch(cacheCoins, pindexBest);
    if (fOk) {
        cacheCoins.clear();
        // Clearing the map invalidates the remembered iterator, which LoadCoins would dereference
        // on its next call.
        itLastLoaded = cacheCoins.end();
    }
    return fOk;
}

CCoinsViewCache::CoinsMap::iterator CCoinsViewCache::LoadCoins(const uint256& txid)
{
    // Map insertions leave iterators valid, so the remembered entry survives later loads and sees
    // values replaced by SetCoins.
    if (itLastLoaded != cacheCoins.end() && itLastLoaded->first == txid)
        return itLastLoaded;
    const auto it = cacheCoins.lower_bound(txid);
    if (it != cacheCoins.end() && it->first == txid)
        return itLastLoaded = it;
    CCoins coins;
    if (!pBase->GetCoins(txid, coins))
        return cacheCoins.end();
    // The lower bound found above doubles as the insertion hint, which saves a second search.
    return itLastLoaded = cacheCoins.emplace_hint(it, txid, std::move(coins));
}

bool CCoinsViewMemPool::GetCoins(const uint256& txid, CCoins& coins)
{
    // A pruned record left by a disconnected block (until the cache is
    // flushed) must not hide the transaction's return to the pool.
    const bool fConfirmed = pBase->GetCoins(txid, coins);
    if (fConfirmed && !coins.IsPruned())
        return true;
    const auto it = mapPoolTransactions.find(txid);
    // Without a pool entry, a pruned record is still returned as found.
    if (it == mapPoolTransactions.end())
        return fConfirmed;
    coins = CCoins(it->second, CCoins::MEMPOOL_HEIGHT);
    return true;
}

bool CCoinsViewMemPool::HasCoins(const uint256& txid)
{
    return mapPoolTransactions.count(txid) != 0 || pBase->HasCoins(txid);
}

const CTxOut& CTransaction::GetOutputFor(const CTxIn& txin, CCoinsViewCache& inputs) const
{
    const CCoins& coins = inputs.GetCoins(txin.prevout.hash);
    RequireCoinsInvariant(coins.IsAvailable(txin.prevout.n), "coins.IsAvailable(input.prevout.n)");
    return coins.vout[txin.prevout.n];
}

bool CTransaction::InputsAvailable(CCoinsViewCache& inputs) const
{
    if (IsCoinbaseTx())
        return true;
    // This first pass makes sure every record exists, since the reference form of GetCoins in the
    // second pass aborts on a missing one.
    for (const CTxIn& txin : vin) {
        if (!inputs.HasCoins(txin.prevout.hash))
            return false;
    }
    for (const CTxIn& txin : vin) {
        if (!inputs.GetCoins(txin.prevout.hash).IsAvailable(txin.prevout.n))
            return false;
    }
    return true;
}

int64_t CTransaction::SumInputValues(CCoinsViewCache& inputs) const
{
    if (IsCoinbaseTx())
        return 0;
    int64_t nValueIn = 0;
    for (const CTxIn& txin : vin)
        nValueIn += GetOutputFor(txin, inputs).nValue;
    return nValueIn;
}

// Inputs must be available beforehand: one already spent, even by an earlier input of this same
// transaction, aborts. A coinbase spends nothing and leaves txundo untouched.
void CTransaction::UpdateCoins(CValidationState&, CCoinsViewCache& inputs, CTxUndo& txundo, int nHeight,
                               const uint256& txhash) const
{
    if (!IsCoinbaseTx()) {
        for (const CTxIn& txin : vin) {
            CCoins& coins = inputs.GetCoins(txin.prevout.hash);
            CSpentCoinUndo undo;
            RequireCoinsInvariant(coins.Spend(txin.prevout, undo), "coins.Spend(txin.prevout, undo)");
            txundo.vprevout.push_back(undo);
        }
    }
    // Replaces any record already cached under txhash.
    RequireCoinsInvariant(inputs.SetCoins(txhash, CCoins(*this, nHeight)),
                          "inputs.SetCoins(txhash, CCoins(*this, nHeight))");
}

unsigned int CountP2SHSigOps(const CTransaction& tx, CCoinsViewCache& inputs)
{
    if (tx.IsCoinbaseTx())
        return 0;
    unsigned int nSigOps = 0;
    // Counts only inputs that spend script-hash outputs, because the spent output decides whether
    // scriptSig is examined.
    for (const CTxIn& txin : tx.vin) {
        const CScript& scriptPubKey = tx.GetOutputFor(txin, inputs).scriptPubKey;
        if (scriptPubKey.IsScriptHashOutput())
            nSigOps += scriptPubKey.CountP2SHSigOps(txin.scriptSig);
    }
    return nSigOps;
}
