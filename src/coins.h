// The unspent outputs: per-transaction coin records with their compact
// database form, amount compression, undo entries of spent outputs, and the
// layered coin views through which every reader and writer of the unspent set
// works.
//
// Views stack: the coin database at the bottom, the tip cache above it, and
// short-lived caches on top that are flushed into their parent or dropped as a
// whole:
//
//   CCoinsViewCache view(pcoinsTip);
//   CCoins& coins = view.GetCoins(txid);   // loads from the parent
//   ... spend or add outputs ...
//   if (!view.Flush()) ...                 // one batch into the parent
//
// Coin views have no locks of their own: the tip cache and every view
// stacked on it are used under cs_main. A CCoinsViewMemPool reads the pool's
// transactions without locking, so its users hold "mempool.cs" for as long as
// the view exists.
#ifndef TOVALINE_COINS_H
#define TOVALINE_COINS_H

#include "serialize.h"
#include "transaction.h"
#include "uint256.h"

#include <concepts>
#include <cstdint>
#include <map>
#include <type_traits>
#include <vector>

class CBlockIndex;
struct CCoinsStats;

// Aborts with the text of a broken invariant of this component's callers;
// kept in release builds, unlike assert.
void RequireCoinsInvariant(bool fHolds, const char* expression);

// Amount compression of the coin and undo records, and the compact form of an
// output: the shrunk amount as a var-length integer, then the script as a
// compact-size length and its bytes.
class CCompactTxOut
{
public:
    // Maps amounts with trailing decimal zeros to small numbers; 0 gives 0.
    [[nodiscard]] static uint64_t ShrinkAmount(uint64_t n);
    // Inverse of ShrinkAmount for every value ShrinkAmount produces.
    [[nodiscard]] static uint64_t ExpandAmount(uint64_t x);

    // REQUIRES: txout.nValue >= 0 (only real outputs are stored).
    template <typename Stream>
    static void Write(Stream& s, const CTxOut& txout)
    {
        EmitVarLen(s, ShrinkAmount(static_cast<uint64_t>(txout.nValue)));
        Serialize(s, txout.scriptPubKey);
    }
    template <typename Stream>
    static void Read(Stream& s, CTxOut& txout)
    {
        txout.nValue = static_cast<int64_t>(ExpandAmount(ReadVarLen<uint64_t>(s)));
        Unserialize(s, txout.scriptPubKey);
    }
};

// What is needed to restore one spent output. The metadata of the coin
// record is filled only when the spend removed the record's last unspent
// output; otherwise it stays false, 0, 0.
//
// Form, as var-length integers: nHeight * 2 + fIsCoinbase, then nVersion
// only when nHeight is not 0, then the compact output.
class CSpentCoinUndo
{
public:
    CTxOut txout;
    bool fIsCoinbase = false;
    int nHeight = 0;
    int nVersion = 0;

    friend bool operator==(const CSpentCoinUndo& a, const CSpentCoinUndo& b) = default;

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        EmitVarLen(s, static_cast<uint32_t>(nHeight) * 2 + (fIsCoinbase ? 1 : 0));
        if (nHeight != 0)
            EmitVarLen(s, static_cast<uint32_t>(nVersion));
        CCompactTxOut::Write(s, txout);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        const uint32_t nCode = ReadVarLen<uint32_t>(s);
        nHeight = static_cast<int>(nCode / 2);
        fIsCoinbase = (nCode & 1) != 0;
        nVersion = nHeight != 0 ? static_cast<int>(ReadVarLen<uint32_t>(s)) : 0;
        CCompactTxOut::Read(s, txout);
    }
};

// The undo entries of one transaction, one per input in input order.
class CTxUndo
{
public:
    std::vector<CSpentCoinUndo> vprevout;

    friend bool operator==(const CTxUndo& a, const CTxUndo& b) = default;

    SERIALIZE_FIELDS(vprevout)
};

// The outputs of one transaction that are still unspent. A spent output is
// the null output; trailing spent outputs are trimmed away, and a record with
// no unspent output left is pruned (the database erases it).
//
// Record form (disk streams), var-length integers unless said otherwise:
//   nVersion
//   header code: 8 * (N - (out0 or out1 unspent ? 0 : 1)) + coinbase
//                + (out0 unspent ? 2 : 0) + (out1 unspent ? 4 : 0)
//   mask bytes for outputs 2 on: bit i of byte b for output 2 + 8b + i, up
//     to the last non-zero byte; N counts the non-zero ones
//   each unspent output in compact form
//   nHeight
class CCoins
{
public:
    // Height of memory-pool transactions seen through CCoinsViewMemPool.
    static constexpr int MEMPOOL_HEIGHT = 0x7FFFFFFF;

    bool fIsCoinbase = false;
    std::vector<CTxOut> vout;
    int nHeight = 0;
    int nVersion = 0;

    CCoins() = default;
    // The outputs of tx, held in a block at nHeightIn.
    CCoins(const CTransaction& tx, int nHeightIn);

    // Output n exists and is unspent.
    [[nodiscard]] bool IsAvailable(uint32_t n) const { return n < vout.size() && !vout[n].IsNull(); }

    // No unspent output is left.
    [[nodiscard]] bool IsPruned() const;

    // Removes trailing spent outputs, releasing the list when none is left.
    void Trim();

    // Spends output prevout.n into undo (with the record's metadata when it
    // was the last unspent output). False, changing nothing, when the
    // output is not available.
    [[nodiscard]] bool Spend(const COutPoint& prevout, CSpentCoinUndo& undo);

    friend bool operator==(const CCoins& a, const CCoins& b) = default;

    // REQUIRES: !IsPruned() (pruned records are erased, never written).
    template <typename Stream>
    void Serialize(Stream& s) const;
    template <typename Stream>
    void Unserialize(Stream& s);

private:
    // Mask bytes for outputs 2 on, up to the last non-zero one.
    [[nodiscard]] std::vector<unsigned char> MaskBytes() const;
};

// Abstract view of the unspent set; each operation of this base reports
// that it holds nothing and can store nothing.
class CCoinsView
{
public:
    virtual ~CCoinsView() = default;

    // Copies the record of txid into coins; false when there is none.
    [[nodiscard]] virtual bool GetCoins(const uint256& txid, CCoins& coins);
    // Stores or replaces the record of txid.
    [[nodiscard]] virtual bool SetCoins(const uint256& txid, const CCoins& coins);
    // A record of txid exists.
    [[nodiscard]] virtual bool HasCoins(const uint256& txid);
    // The block whose state the view holds, or null.
    [[nodiscard]] virtual CBlockIndex* GetBestBlock();
    [[nodiscard]] virtual bool SetBestBlock(CBlockIndex* pindex);
    // Stores every record of mapCoins and the best block.
    [[nodiscard]] virtual bool ApplyBatch(const std::map<uint256, CCoins>& mapCoins, CBlockIndex* pindex);
    // Statistics of the unspent set.
    [[nodiscard]] virtual bool GetStats(CCoinsStats& stats);
};

// Forwards every operation to a backing view, which it does not own.
class CCoinsViewBacked : public CCoinsView
{
public:
    explicit CCoinsViewBacked(CCoinsView* pBaseIn) : pBase(pBaseIn) {}

    bool GetCoins(const uint256& txid, CCoins& coins) override;
    bool SetCoins(const uint256& txid, const CCoins& coins) override;
    bool HasCoins(const uint256& txid) override;
    CBlockIndex* GetBestBlock() override;
    bool SetBestBlock(CBlockIndex* pindex) override;
    bool ApplyBatch(const std::map<uint256, CCoins>& mapCoins, CBlockIndex* pindex) override;
    bool GetStats(CCoinsStats& stats) override;

    // Points the view at another backing view.
    void SetBacking(CCoinsView* pBaseIn) { pBase = pBaseIn; }

protected:
    CCoinsView* pBase;
};

// A cache of records over a backing view. Reads fill the cache from the
// backing view; writes stay in the cache until Flush hands them all down in
// one batch. Destruction drops the cache without writing anything back.
class CCoinsViewCache : public CCoinsViewBacked
{
public:
    explicit CCoinsViewCache(CCoinsView* pBaseIn) : CCoinsViewBacked(pBaseIn) {}
    CCoinsViewCache(const CCoinsViewCache&) = delete;
    CCoinsViewCache& operator=(const CCoinsViewCache&) = delete;

    bool GetCoins(const uint256& txid, CCoins& coins) override;
    bool SetCoins(const uint256& txid, const CCoins& coins) override;
    // Loads the record into the cache when the backing view has it.
    bool HasCoins(const uint256& txid) override;
    // Whether txid has a record with an unspent output; a pruned record
    // (all spent, or left by a disconnected block) does not count.
    [[nodiscard]] bool HasUnspentCoins(const uint256& txid);
    // Asks the backing view until it names a best block, then keeps it.
    CBlockIndex* GetBestBlock() override;
    bool SetBestBlock(CBlockIndex* pindex) override;
    bool ApplyBatch(const std::map<uint256, CCoins>& mapCoins, CBlockIndex* pindex) override;

    // The cached record of txid, for modification in place.
    // REQUIRES: the record exists (HasCoins(txid)); otherwise aborts.
    [[nodiscard]] CCoins& GetCoins(const uint256& txid);

    // Hands every cached record and the best block to the backing view's
    // ApplyBatch; on success empties the cache (the best block stays). On
    // failure the cache is left as it was. Returns the backing view's result.
    [[nodiscard]] bool Flush();

    [[nodiscard]] unsigned int CacheEntryCount() const { return static_cast<unsigned int>(cacheCoins.size()); }

private:
    using CoinsMap = std::map<uint256, CCoins>;

    // The cached entry of txid, else the backing view's record stored into
    // the cache, else end().
    CoinsMap::iterator LoadCoins(const uint256& txid);

    CoinsMap cacheCoins;
    // The entry LoadCoins found last: connecting a transaction asks for the
    // same record several times in a row.
    CoinsMap::iterator itLastLoaded = cacheCoins.end();
    CBlockIndex* pindexBest = nullptr;
};

// A view that also sees the transactions of the memory pool, as records at
// height MEMPOOL_HEIGHT. The backing view wins for a transaction that is both
// confirmed and in the pool, unless its record there is pruned.
//
// REQUIRES: the caller holds "mempool.cs" for the lifetime of the view.
class CCoinsViewMemPool : public CCoinsViewBacked
{
public:
    // Works on the pool's mapTransactions (txid -> transaction).
    template <typename Pool>
        requires std::same_as<std::remove_cvref_t<decltype(Pool::mapTransactions)>,
                              std::map<uint256, CTransaction>>
    CCoinsViewMemPool(CCoinsView* pBaseIn, const Pool& pool)
        : CCoinsViewBacked(pBaseIn), mapPoolTransactions(pool.mapTransactions)
    {
    }

    bool GetCoins(const uint256& txid, CCoins& coins) override;
    bool HasCoins(const uint256& txid) override;

private:
    const std::map<uint256, CTransaction>& mapPoolTransactions;
};

template <typename Stream>
void CCoins::Serialize(Stream& s) const
{
    const bool fFirst = IsAvailable(0);
    const bool fSecond = IsAvailable(1);
    const std::vector<unsigned char> vMask = MaskBytes();
    uint32_t nMaskCode = 0;
    for (unsigned char byte : vMask)
        nMaskCode += byte != 0 ? 1 : 0;
    RequireCoinsInvariant(fFirst || fSecond || nMaskCode, "fFirst || fSecond || nMaskCode");

    EmitVarLen(s, static_cast<uint32_t>(nVersion));
    const uint32_t nCode = 8 * (nMaskCode - (fFirst || fSecond ? 0 : 1)) + (fIsCoinbase ? 1 : 0) +
                           (fFirst ? 2 : 0) + (fSecond ? 4 : 0);
    EmitVarLen(s, nCode);
    for (unsigned char byte : vMask)
        ::Serialize(s, byte);
    for (const CTxOut& txout : vout) {
        if (!txout.IsNull())
            CCompactTxOut::Write(s, txout);
    }
    EmitVarLen(s, static_cast<uint32_t>(nHeight));
}

template <typename Stream>
void CCoins::Unserialize(Stream& s)
{
    nVersion = static_cast<int>(ReadVarLen<uint32_t>(s));
    const uint64_t nCode = ReadVarLen<uint64_t>(s);
    fIsCoinbase = (nCode & 1) != 0;
    std::vector<bool> vAvail = {(nCode & 2) != 0, (nCode & 4) != 0};
    uint64_t nMaskCode = nCode / 8 + ((nCode & 6) != 0 ? 0 : 1);
    while (nMaskCode > 0) {
        unsigned char byte;
        ::Unserialize(s, byte);
        for (int i = 0; i < 8; i++)
            vAvail.push_back((byte >> i) & 1);
        if (byte != 0)
            nMaskCode--;
    }
    vout.assign(vAvail.size(), CTxOut());
    for (size_t i = 0; i < vAvail.size(); i++) {
        if (vAvail[i])
            CCompactTxOut::Read(s, vout[i]);
    }
    nHeight = static_cast<int>(ReadVarLen<uint32_t>(s));
    Trim();
}

#endif
