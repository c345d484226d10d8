/*
 * Tests coin records, from their compressed disk form to the layered views that serve them. Byte
 * strings written out by hand fix the format, and slow reference encoders check the real writer on
 * random records. MemoryCoinsView stands at the bottom of the view stack and counts what reaches
 * it, which shows when a cache answers by itself. Changes made in a CCoinsViewCache stay there
 * until Flush passes them, with the best block, one level down as a single batch. Random inputs
 * use fixed seeds, so a failure can be repeated.
 */
#include "coins.h"

#include "clientversion.h"
#include "serialize.h"
#include "strencodings.h"

#include <algorithm>
#include <cstdlib>
#include <ios>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Only the presence of the variable counts, not its value. The long loops use it to run fewer
// rounds.
bool Sanitized() { return std::getenv("TOVALINE_SANITIZED") != nullptr; }

template <typename T>
std::string DiskHex(const T& value)
{
    CDataStream ss(SERIAL_DISK, CLIENT_RELEASE_VERSION);
    ss << value;
    return BytesToHex(ss.begin(), ss.end());
}

template <typename T>
T FromDiskHex(const std::string& hex)
{
    const std::vector<unsigned char> bytes = HexToBytes(hex);
    CDataStream ss(SERIAL_DISK, CLIENT_RELEASE_VERSION);
    ss.write(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
    T value;
    ss >> value;
    // Leftover bytes mean that the reader took a shorter record than the one given, which
    // comparing the values might not reveal.
    EXPECT_TRUE(ss.empty()) << hex;
    return value;
}

CScript ScriptOf(const std::vector<unsigned char>& bytes) { return CScript(bytes.begin(), bytes.end()); }

uint256 TxId(unsigned char fill)
{
    uint256 hash;
    // With all bytes equal, the id reads the same in either byte order.
    std::fill(hash.begin(), hash.end(), fill);
    return hash;
}

CCoins CoinsOf(std::vector<CTxOut> vout, bool fCoinbase, int nHeight, int nVersion)
{
    CCoins coins;
    coins.vout = std::move(vout);
    coins.fIsCoinbase = fCoinbase;
    coins.nHeight = nHeight;
    coins.nVersion = nVersion;
    return coins;
}

// Stand-ins for block index entries; views only pass the pointers around.
char blockA, blockB;
// The two addresses differ, which is all the tests compare. Dereferencing them would be undefined,
// since no CBlockIndex lives there.
CBlockIndex* const pBlockA = reinterpret_cast<CBlockIndex*>(&blockA);
CBlockIndex* const pBlockB = reinterpret_cast<CBlockIndex*>(&blockB);

// A bottom view in memory that behaves like the coin database: a batch
// erases pruned records. Counts the reads that reach it.
class MemoryCoinsView : public CCoinsView
{
public:
    std::map<uint256, CCoins> mapCoins;
    CBlockIndex* pindexBest = nullptr;
    // Includes lookups made through HasCoins, which goes through GetCoins, and those that find
    // nothing.
    int nReads = 0;
    // Counts applied batches only; a refused one is left out.
    int nBatches = 0;
    bool fFailBatches = false;

    bool GetCoins(const uint256& txid, CCoins& coins) override
    {
        nReads++;
        const auto it = mapCoins.find(txid);
        if (it == mapCoins.end())
            return false;
        coins = it->second;
        return true;
    }
    bool HasCoins(const uint256& txid) override
    {
        CCoins coins;
        return GetCoins(txid, coins);
    }
    CBlockIndex* GetBestBlock() override { return pindexBest; }
    bool ApplyBatch(const std::map<uint256, CCoins>& mapBatch, CBlockIndex* pindex) override
    {
        // Refusing comes before any change, so a failed flush leaves the map and best block as
        // they were.
        if (fFailBatches)
            return false;
        nBatches++;
        for (const auto& [txid, coins] : mapBatch) {
            if (coins.IsPruned())
                mapCoins.erase(txid);
            else
                mapCoins[txid] = coins;
        }
        pindexBest = pindex;
        return true;
    }
};

// The part of the memory pool that CCoinsViewMemPool reads.
struct FakePool {
    std::map<uint256, CTransaction> mapTransactions;
};

// Builds a transaction with fixed scripts, so its id depends only on the outpoints and values
// given, unless a test edits it. A single null outpoint makes it a coinbase.
CTransaction Spending(std::vector<COutPoint> vPrevouts, std::vector<int64_t> vValues)
{
    CTransaction tx;
    for (const COutPoint& prevout : vPrevouts)
        tx.vin.emplace_back(prevout, ScriptOf({0x01, 0x01}));
    for (int64_t nValue : vValues)
        tx.vout.emplace_back(nValue, ScriptOf({0x51}));
    return tx;
}


// Slow, plain encoders of the record forms, written straight from their
// definitions, to check the real writer against.
void RefVarLen(std::vector<unsigned char>& out, uint64_t n)
{
    // Groups of seven bits, highest first, with the top bit set on all but the last. The 1 taken
    // off at each step gives every number a single form: 1000 leaves 0x68 and carries 7 - 1 = 6,
    // so it is written as 86 68.
    std::vector<unsigned char> groups = {static_cast<unsigned char>(n & 0x7F)};
    while (n > 127) {
        n = (n >> 7) - 1;
        groups.insert(groups.begin(), static_cast<unsigned char>(0x80 | (n & 0x7F)));
    }
    out.insert(out.end(), groups.begin(), groups.end());
}

uint64_t RefShrinkAmount(uint64_t n)
{
    // Counts decimal zeros on the text of the amount.
    std::string digits = std::to_string(n);
    // Zero has to leave here, as stripping its only digit would empty the string.
    if (n == 0)
        return 0;
    uint64_t e = 0;
    while (e < 9 && digits.back() == '0') {
        digits.pop_back();
        e++;
    }
    const uint64_t m = std::stoull(digits);
    // With nine zeros removed, the last digit of m may itself be 0, so m is kept whole: 5000000000
    // gives m = 5 and 1 + 4 * 10 + 9 = 50.
    if (e == 9)
        return 1 + (m - 1) * 10 + 9;
    // Fewer than nine zeros means that the last digit is 1 to 9, so nine values per digit are
    // enough. For 1234 this is 1 + (9 * 123 + 4 - 1) * 10 = 11101.
    return 1 + (9 * (m / 10) + m % 10 - 1) * 10 + e;
}

// Writes the version, a header code, the mask, the unspent outputs and the height. The record must
// have an unspent output, or the count in the code would drop below zero and wrap.
std::string RefEncodeCoins(const CCoins& coins)
{
    auto unspent = [&](size_t i) { return i < coins.vout.size() && !coins.vout[i].IsNull(); };
    std::vector<unsigned char> vMask;
    // The mask starts at output 2, because outputs 0 and 1 have their flags in the header code.
    // Output 11 is thus bit 1 of the second byte.
    for (size_t b = 0; 2 + 8 * b < coins.vout.size(); b++) {
        unsigned char byte = 0;
        for (size_t i = 0; i < 8; i++)
            byte |= unspent(2 + 8 * b + i) ? (1 << i) : 0;
        vMask.push_back(byte);
    }
    // Zero bytes at the end are dropped, but those between set bytes stay, since the position of a
    // byte tells which outputs it covers.
    while (!vMask.empty() && vMask.back() == 0)
        vMask.pop_back();
    const uint64_t nNonZero = vMask.size() - std::count(vMask.begin(), vMask.end(), 0);
    const bool f0 = unspent(0), f1 = unspent(1);

    std::vector<unsigned char> out;
    RefVarLen(out, static_cast<uint32_t>(coins.nVersion));
    // If outputs 0 and 1 are both spent, at least one mask byte is nonzero, so the count is stored
    // less one. Outputs 0, 2 and 11 give 8 * 2 + 2 = 18, while output 2 alone gives 0.
    RefVarLen(out, 8 * (nNonZero - (f0 || f1 ? 0 : 1)) + coins.fIsCoinbase + 2 * f0 + 4 * f1);
    out.insert(out.end(), vMask.begin(), vMask.end());
    for (size_t i = 0; i < coins.vout.size(); i++) {
        if (!unspent(i))
            continue;
        RefVarLen(out, RefShrinkAmount(coins.vout[i].nValue));
        out.push_back(static_cast<unsigned char>(coins.vout[i].scriptPubKey.size())); // scripts below 253 bytes
        out.insert(out.end(), coins.vout[i].scriptPubKey.begin(), coins.vout[i].scriptPubKey.end());
    }
    RefVarLen(out, static_cast<uint32_t>(coins.nHeight));
    return BytesToHex(out);
}

// A trimmed record with at least one unspent output.
CCoins RandomCoins(std::mt19937_64& rng)
{
    CCoins coins;
    coins.fIsCoinbase = rng() & 1;
    coins.nVersion = static_cast<int>(static_cast<uint32_t>(rng()));
    coins.nHeight = static_cast<int>(rng() % 0x80000000);
    coins.vout.resize(1 + rng() % 40);
    for (CTxOut& txout : coins.vout) {
        if (rng() % 5 < 3)
            continue; // spent
        // A quarter of the amounts are round, so that the removal of decimal zeros gets exercised;
        // uniform amounts seldom end in many zeros.
        const uint64_t nValue = rng() % 4 == 0 ? (rng() % 1000) * 100000000 : rng() % (MAX_AMOUNT + 1);
        std::vector<unsigned char> script(rng() % 30);
        for (unsigned char& byte : script)
            byte = static_cast<unsigned char>(rng());
        txout = CTxOut(static_cast<int64_t>(nValue), ScriptOf(script));
    }
    // Guarantees an unspent output, without which the record could not be written. Its value may
    // be 0, which is not the same as spent.
    coins.vout[rng() % coins.vout.size()] = CTxOut(static_cast<int64_t>(rng() % 50), CScript());
    // The reader returns trimmed records, so an untrimmed one would not compare equal after the
    // round trip.
    coins.Trim();
    return coins;
}

} // namespace

TEST(Coins, AmountCompressionKnownPairs)
{
    const std::pair<uint64_t, uint64_t> pairs[] = {
        {0, 0},          {1, 1},           {5, 41},          {10, 2},
        {100, 3},        {1234, 11101},    {100000000, 9},   {1000000000, 10},
        {5000000000, 50}, {3000000000000000, 30000000},
    };
    for (const auto& [nAmount, nShrunk] : pairs) {
        EXPECT_EQ(CCompactTxOut::ShrinkAmount(nAmount), nShrunk) << nAmount;
        EXPECT_EQ(CCompactTxOut::ExpandAmount(nShrunk), nAmount) << nShrunk;
    }
}

TEST(Coins, AmountCompressionRoundTrips)
{
    const uint64_t nDense = Sanitized() ? 20000 : 300000;
    for (uint64_t n = 0; n < nDense; n++) {
        ASSERT_EQ(CCompactTxOut::ExpandAmount(CCompactTxOut::ShrinkAmount(n)), n);
        // The opposite direction shows that the compressed numbers have no gaps or duplicates:
        // each n in the range is the form of some amount.
        ASSERT_EQ(CCompactTxOut::ShrinkAmount(CCompactTxOut::ExpandAmount(n)), n);
    }
    // Every digit pattern times every power of ten up to the money range.
    for (uint64_t nDigits = 1; nDigits < 1000; nDigits++) {
        for (uint64_t n = nDigits; n <= static_cast<uint64_t>(MAX_AMOUNT); n *= 10)
            ASSERT_EQ(CCompactTxOut::ExpandAmount(CCompactTxOut::ShrinkAmount(n)), n);
    }
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<uint64_t> anyAmount(0, static_cast<uint64_t>(MAX_AMOUNT));
    for (int i = 0; i < (Sanitized() ? 20000 : 200000); i++) {
        const uint64_t n = anyAmount(rng);
        ASSERT_EQ(CCompactTxOut::ExpandAmount(CCompactTxOut::ShrinkAmount(n)), n);
    }
}

TEST(Coins, RecordKnownForms)
{
    const CScript op1 = ScriptOf({0x51});
    std::vector<CTxOut> vNineteenOnly(20);
    vNineteenOnly[19] = CTxOut(1, op1);
    std::vector<CTxOut> vMixed(12);
    vMixed[0] = CTxOut(1, op1);
    vMixed[2] = CTxOut(10, ScriptOf({0x52}));
    vMixed[11] = CTxOut(100, CScript());

    // In the first case, 01 is the version, 03 the coinbase and output 0 flags, 32 the amount 50
    // after compression, 01 51 the script with its size, and 86 68 the height 1000. A negative
    // version is written as its unsigned 32-bit value and takes five bytes.
    const struct {
        const char* name;
        CCoins coins;
        const char* hex;
    } cases[] = {
        {"coinbase with output 0", CoinsOf({CTxOut(5000000000, op1)}, true, 1000, 1), "01033201518668"},
        {"output 0 only", CoinsOf({CTxOut(5000000000, op1)}, false, 1000, 1), "01023201518668"},
        {"output 2 only", CoinsOf({CTxOut(), CTxOut(), CTxOut(100, op1)}, false, 1, 2), "0200010301 5101"},
        {"coinbase output 2 only", CoinsOf({CTxOut(), CTxOut(), CTxOut(100, op1)}, true, 1, 2), "02010103015101"},
        {"output 19 after zero mask bytes", CoinsOf(vNineteenOnly, false, 5, 1), "010000000201015105"},
        {"outputs 0, 1 both", CoinsOf({CTxOut(1, op1), CTxOut(10, op1)}, false, 0, 1), "0106010151020151 00"},
        {"mixed, negative version", CoinsOf(vMixed, false, 300000, -1), "8efefefe7f120102010151020152030091a660"},
    };
    for (const auto& c : cases) {
        std::string hex = c.hex;
        // The spaces only make some of the strings easier to read.
        std::erase(hex, ' ');
        EXPECT_EQ(DiskHex(c.coins), hex) << c.name;
        EXPECT_EQ(FromDiskHex<CCoins>(hex), c.coins) << c.name;
    }
}

TEST(Coins, RecordReaderTrimsAndRejectsTruncation)
{
    // Output 2 is marked but the only flag of its mask byte; the flags for
    // outputs 3 to 9 are clear, so the read record ends at output 2.
    const CCoins coins = FromDiskHex<CCoins>("02000103015101");
    EXPECT_EQ(coins.vout.size(), 3u);

    const std::vector<unsigned char> bytes = HexToBytes("8efefefe7f120102010151020152030091a660");
    // Tries each proper prefix, including the empty one. The form carries no total length, so a
    // cut can only be noticed by running out of bytes.
    for (size_t nKeep = 0; nKeep < bytes.size(); nKeep++) {
        CDataStream ss(SERIAL_DISK, CLIENT_RELEASE_VERSION);
        ss.write(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(nKeep));
        CCoins truncated;
        EXPECT_THROW(ss >> truncated, std::ios_base::failure) << nKeep;
    }
}

TEST(CoinsDeathTest, PrunedRecordIsNeverWritten)
{
    const CCoins pruned = CoinsOf({CTxOut(), CTxOut()}, false, 1, 1);
    // The stored count less one cannot express a record without unspent outputs, so the writer
    // asserts instead. Pruned records must be erased by the views and not written.
    EXPECT_DEATH((void)DiskHex(pruned), "fFirst \\|\\| fSecond \\|\\| nMaskCode");
}

TEST(Coins, UndoEntryForms)
{
    CSpentCoinUndo inner;
    inner.txout = CTxOut(1234, ScriptOf({0x51}));
    CSpentCoinUndo last;
    last.txout = CTxOut(5000000000, ScriptOf({0x51}));
    last.fIsCoinbase = true;
    last.nHeight = 1000;
    last.nVersion = 1;

    // 1234 compresses to 11101, written as d5 5d. The leading 00 is twice the height plus the
    // coinbase flag.
    EXPECT_EQ(DiskHex(inner), "00d55d0151"); // height 0: no version field
    // 2 * 1000 + 1 = 2001 is written as 8e 51, and the nonzero height brings in the version byte
    // 01 before the output.
    EXPECT_EQ(DiskHex(last), "8e5101320151");
    EXPECT_EQ(FromDiskHex<CSpentCoinUndo>("00d55d0151"), inner);
    EXPECT_EQ(FromDiskHex<CSpentCoinUndo>("8e5101320151"), last);

    CTxUndo txundo;
    txundo.vprevout = {inner, last};
    EXPECT_EQ(DiskHex(txundo), "0200d55d01518e5101320151");
    EXPECT_EQ(FromDiskHex<CTxUndo>("0200d55d01518e5101320151"), txundo);
}

TEST(Coins, SpendTrimsAndHandsOverMetadataOnLastOutput)
{
    CCoins coins = CoinsOf({CTxOut(1, ScriptOf({0x51})), CTxOut(2, ScriptOf({0x52})), CTxOut(3, CScript())}, true, 7, 3);
    CSpentCoinUndo undo;

    EXPECT_TRUE(coins.Spend(COutPoint(TxId(1), 2), undo));
    EXPECT_EQ(undo.txout, CTxOut(3, CScript()));
    // The height stays 0 while the record has outputs left, as the record itself still holds the
    // metadata.
    EXPECT_EQ(undo.nHeight, 0);
    EXPECT_EQ(coins.vout.size(), 2u); // trimmed

    EXPECT_TRUE(coins.Spend(COutPoint(TxId(1), 0), undo));
    // Output 0 becomes an empty slot and is not removed, because output 1 must keep its index.
    EXPECT_EQ(coins.vout.size(), 2u); // output 1 still unspent
    EXPECT_FALSE(coins.IsAvailable(0));
    EXPECT_FALSE(coins.Spend(COutPoint(TxId(1), 0), undo)); // already spent
    EXPECT_FALSE(coins.Spend(COutPoint(TxId(1), 5), undo)); // no such output
    // The two failed spends left the undo entry of the last successful one untouched.
    EXPECT_EQ(undo.txout, CTxOut(1, ScriptOf({0x51})));

    EXPECT_TRUE(coins.Spend(COutPoint(TxId(1), 1), undo));
    EXPECT_TRUE(coins.IsPruned());
    EXPECT_TRUE(coins.vout.empty());
    // With the last output gone the record disappears, so the undo entry is now the only place
    // that keeps its coinbase flag, height and version.
    EXPECT_TRUE(undo.fIsCoinbase);
    EXPECT_EQ(undo.nHeight, 7);
    EXPECT_EQ(undo.nVersion, 3);
}

TEST(Coins, UpdateCoinsSpendsInputsAndAddsOutputs)
{
    MemoryCoinsView base;
    CTransaction funding = Spending({COutPoint(TxId(9), 0)}, {50, 60});
    // Set before the id is taken, since the version is part of what gets hashed.
    funding.nVersion = 2;
    const uint256 fundingId = funding.GetHash();
    base.mapCoins[fundingId] = CCoins(funding, 10);

    CCoinsViewCache view(&base);
    // The inputs name the outputs in reverse, which shows that the undo entries follow the inputs
    // and not the output indexes.
    const CTransaction tx = Spending({COutPoint(fundingId, 1), COutPoint(fundingId, 0)}, {100});
    ASSERT_TRUE(tx.InputsAvailable(view));
    EXPECT_EQ(tx.SumInputValues(view), 110);
    EXPECT_EQ(tx.GetOutputFor(tx.vin[0], view).nValue, 60);

    CValidationState state;
    CTxUndo txundo;
    tx.UpdateCoins(state, view, txundo, 11, tx.GetHash());

    ASSERT_EQ(txundo.vprevout.size(), 2u);
    EXPECT_EQ(txundo.vprevout[0].txout.nValue, 60);
    EXPECT_EQ(txundo.vprevout[0].nHeight, 0); // record still had output 0
    EXPECT_EQ(txundo.vprevout[1].txout.nValue, 50);
    // This spend emptied the funding record, so its entry carries the height and version needed to
    // bring the record back.
    EXPECT_EQ(txundo.vprevout[1].nHeight, 10);
    EXPECT_EQ(txundo.vprevout[1].nVersion, 2);
    EXPECT_FALSE(txundo.vprevout[1].fIsCoinbase);

    EXPECT_TRUE(view.GetCoins(fundingId).IsPruned());
    EXPECT_EQ(view.GetCoins(tx.GetHash()), CCoins(tx, 11));
    EXPECT_FALSE(tx.InputsAvailable(view)); // spent now

    ASSERT_TRUE(view.Flush());
    EXPECT_EQ(base.mapCoins.count(fundingId), 0u); // pruned record erased
    EXPECT_EQ(base.mapCoins.at(tx.GetHash()), CCoins(tx, 11));
}

TEST(Coins, InputsAvailable)
{
    MemoryCoinsView base;
    base.mapCoins[TxId(1)] = CoinsOf({CTxOut(), CTxOut(5, CScript())}, false, 1, 1);
    CCoinsViewCache view(&base);

    EXPECT_TRUE(Spending({COutPoint(TxId(1), 1)}, {1}).InputsAvailable(view));
    EXPECT_FALSE(Spending({COutPoint(TxId(1), 0)}, {1}).InputsAvailable(view)); // spent
    EXPECT_FALSE(Spending({COutPoint(TxId(1), 2)}, {1}).InputsAvailable(view)); // beyond the record
    // One missing input is enough to fail the whole transaction, although the first is available.
    EXPECT_FALSE(Spending({COutPoint(TxId(1), 1), COutPoint(TxId(2), 0)}, {1}).InputsAvailable(view));
    // Without inputs there is nothing to miss. A coinbase passes too, as its null outpoint names
    // no coin, and it adds nothing to the input sum.
    EXPECT_TRUE(Spending({}, {1}).InputsAvailable(view));
    const CTransaction coinbase = Spending({COutPoint()}, {1});
    EXPECT_TRUE(coinbase.InputsAvailable(view));
    EXPECT_EQ(coinbase.SumInputValues(view), 0);
}

TEST(CoinsViewCache, FetchLoadsFromParentOnce)
{
    MemoryCoinsView base;
    const CCoins coins = CoinsOf({CTxOut(5, CScript())}, false, 3, 1);
    base.mapCoins[TxId(1)] = coins;
    CCoinsViewCache cache(&base);

    CCoins out;
    EXPECT_TRUE(cache.GetCoins(TxId(1), out));
    EXPECT_EQ(out, coins);
    EXPECT_TRUE(cache.HasCoins(TxId(1)));
    EXPECT_EQ(cache.GetCoins(TxId(1)), coins);
    // Of the four successful lookups, only the first went to the parent.
    EXPECT_EQ(base.nReads, 1);
    EXPECT_EQ(cache.CacheEntryCount(), 1u);

    EXPECT_FALSE(cache.HasCoins(TxId(2)));
    EXPECT_FALSE(cache.GetCoins(TxId(2), out));
    EXPECT_EQ(cache.CacheEntryCount(), 1u); // misses are not cached
}

TEST(CoinsViewCache, AfterAFlushRecordsComeFromTheParentAgain)
{
    MemoryCoinsView base;
    base.mapCoins[TxId(1)] = CoinsOf({CTxOut(5, CScript())}, false, 3, 1);
    CCoinsViewCache cache(&base);
    EXPECT_EQ(cache.GetCoins(TxId(1)).nHeight, 3);
    ASSERT_TRUE(cache.Flush());
    base.mapCoins[TxId(1)].nHeight = 4; // changed below the emptied cache
    EXPECT_EQ(cache.GetCoins(TxId(1)).nHeight, 4);
    // The flush emptied the cache, so the second lookup had to read the parent again. A reference
    // taken before a flush must not be used after it.
    EXPECT_EQ(base.nReads, 2);
}

TEST(CoinsViewCache, WritesStayUntilFlush)
{
    MemoryCoinsView base;
    base.mapCoins[TxId(1)] = CoinsOf({CTxOut(5, CScript()), CTxOut(6, CScript())}, false, 3, 1);
    {
        CCoinsViewCache dropped(&base);
        CSpentCoinUndo undo;
        // This form of GetCoins returns a reference into the cache, so the spend changes the
        // cached record directly and leaves the parent's copy alone.
        ASSERT_TRUE(dropped.GetCoins(TxId(1)).Spend(COutPoint(TxId(1), 0), undo));
        ASSERT_TRUE(dropped.SetCoins(TxId(2), CoinsOf({CTxOut(7, CScript())}, false, 4, 1)));
    }
    EXPECT_EQ(base.nBatches, 0); // destruction writes nothing back
    EXPECT_EQ(base.mapCoins.size(), 1u);

    CCoinsViewCache cache(&base);
    CSpentCoinUndo undo;
    ASSERT_TRUE(cache.GetCoins(TxId(1)).Spend(COutPoint(TxId(1), 0), undo));
    ASSERT_TRUE(cache.SetCoins(TxId(2), CoinsOf({CTxOut(7, CScript())}, false, 4, 1)));
    ASSERT_TRUE(cache.SetBestBlock(pBlockA));
    EXPECT_FALSE(base.mapCoins[TxId(1)].vout[0].IsNull());

    base.fFailBatches = true;
    EXPECT_FALSE(cache.Flush());
    // A refused batch keeps both entries, which is what lets the second Flush below succeed with
    // the same changes.
    EXPECT_EQ(cache.CacheEntryCount(), 2u); // nothing lost

    base.fFailBatches = false;
    ASSERT_TRUE(cache.Flush());
    EXPECT_EQ(cache.CacheEntryCount(), 0u);
    EXPECT_EQ(cache.GetBestBlock(), pBlockA); // the best block stays
    EXPECT_EQ(base.pindexBest, pBlockA);
    EXPECT_TRUE(base.mapCoins[TxId(1)].vout[0].IsNull());
    EXPECT_EQ(base.mapCoins[TxId(2)].nHeight, 4);
}

TEST(CoinsViewCache, EmptyFlushPassesBestBlock)
{
    MemoryCoinsView base;
    CCoinsViewCache cache(&base);
    ASSERT_TRUE(cache.SetBestBlock(pBlockB));
    // The batch has no records but must still go down, or the parent would miss the new best
    // block.
    ASSERT_TRUE(cache.Flush());
    EXPECT_EQ(base.nBatches, 1);
    EXPECT_EQ(base.pindexBest, pBlockB);
}

TEST(CoinsViewCache, BestBlockAskedUntilKnown)
{
    MemoryCoinsView base;
    CCoinsViewCache cache(&base);
    // A null answer is not remembered, so the cache asks again. The first block it gets is kept,
    // even if the parent moves on.
    EXPECT_EQ(cache.GetBestBlock(), nullptr);
    base.pindexBest = pBlockA;
    EXPECT_EQ(cache.GetBestBlock(), pBlockA);
    base.pindexBest = pBlockB;
    EXPECT_EQ(cache.GetBestBlock(), pBlockA); // kept once known
}

TEST(CoinsViewCache, LayeredCachesFlushOneLevelAtATime)
{
    MemoryCoinsView base;
    base.mapCoins[TxId(1)] = CoinsOf({CTxOut(5, CScript())}, false, 3, 1);
    CCoinsViewCache tip(&base);
    CCoinsViewCache scratch(&tip);

    CSpentCoinUndo undo;
    ASSERT_TRUE(scratch.GetCoins(TxId(1)).Spend(COutPoint(TxId(1), 0), undo));
    ASSERT_TRUE(scratch.SetCoins(TxId(2), CoinsOf({CTxOut(8, CScript())}, false, 4, 1)));
    ASSERT_TRUE(scratch.SetBestBlock(pBlockB));
    // The scratch view works on its own copy, so the spend is invisible one level down.
    EXPECT_FALSE(tip.GetCoins(TxId(1)).IsPruned());

    ASSERT_TRUE(scratch.Flush()); // into the tip's cache, as one batch
    EXPECT_TRUE(tip.GetCoins(TxId(1)).IsPruned());
    EXPECT_EQ(tip.GetCoins(TxId(2)).vout[0].nValue, 8);
    EXPECT_EQ(tip.GetBestBlock(), pBlockB);
    EXPECT_EQ(base.nBatches, 0);
    // The bottom view still holds the spent record, as only the flush of the tip cache can erase
    // it there.
    EXPECT_EQ(base.mapCoins.count(TxId(1)), 1u);

    ASSERT_TRUE(tip.Flush());
    EXPECT_EQ(base.mapCoins.count(TxId(1)), 0u);
    EXPECT_EQ(base.mapCoins.count(TxId(2)), 1u);
    EXPECT_EQ(base.pindexBest, pBlockB);
}

TEST(CoinsViewCache, ApplyBatchReplacesEntries)
{
    MemoryCoinsView base;
    CCoinsViewCache cache(&base);
    ASSERT_TRUE(cache.SetCoins(TxId(1), CoinsOf({CTxOut(1, CScript())}, false, 1, 1)));
    const std::map<uint256, CCoins> batch = {{TxId(1), CoinsOf({CTxOut(2, CScript())}, false, 2, 1)},
                                             {TxId(3), CoinsOf({CTxOut(3, CScript())}, false, 3, 1)}};
    ASSERT_TRUE(cache.ApplyBatch(batch, pBlockA));
    EXPECT_EQ(cache.GetCoins(TxId(1)).nHeight, 2);
    EXPECT_EQ(cache.GetCoins(TxId(3)).nHeight, 3);
    EXPECT_EQ(cache.GetBestBlock(), pBlockA);
    // Batch entries overwrite cached ones or are added outright, without reading the parent's
    // version first.
    EXPECT_EQ(base.nReads, 0);
}

TEST(CoinsViewCache, KeysOrderAsNumbers)
{
    // Byte 0 is the least significant: the second key is the larger number.
    uint256 low, high;
    // This makes low 255 and high 2^248. Comparing from byte 0 upwards would put high first, as
    // its byte 0 is zero.
    low.begin()[0] = 0xff;
    high.begin()[31] = 0x01;
    MemoryCoinsView base;
    CCoinsViewCache cache(&base);
    ASSERT_TRUE(cache.SetCoins(high, CoinsOf({CTxOut(1, CScript())}, false, 1, 1)));
    ASSERT_TRUE(cache.SetCoins(low, CoinsOf({CTxOut(1, CScript())}, false, 1, 1)));
    ASSERT_TRUE(cache.Flush());
    EXPECT_EQ(base.mapCoins.begin()->first, low);
}

TEST(CoinsViewCacheDeathTest, MissingRecordReferenceAborts)
{
    MemoryCoinsView base;
    CCoinsViewCache cache(&base);
    // The reference form has no way to report a missing record and asserts. Callers must know that
    // the record exists, for example through HasCoins or InputsAvailable.
    EXPECT_DEATH((void)cache.GetCoins(TxId(4)), "it != cacheCoins.end\\(\\)");
}

TEST(CoinsViewMemPool, SeesPoolTransactionsBelowConfirmedOnes)
{
    MemoryCoinsView base;
    FakePool pool;
    const CTransaction confirmed = Spending({COutPoint(TxId(1), 0)}, {10});
    const CTransaction pending = Spending({COutPoint(confirmed.GetHash(), 0)}, {9});
    base.mapCoins[confirmed.GetHash()] = CCoins(confirmed, 5);
    // The confirmed transaction is in both layers on purpose, to show which of them answers.
    pool.mapTransactions[confirmed.GetHash()] = confirmed;
    pool.mapTransactions[pending.GetHash()] = pending;

    CCoinsViewMemPool viewPool(&base, pool);
    CCoins coins;
    ASSERT_TRUE(viewPool.GetCoins(pending.GetHash(), coins));
    // A pool transaction has no block yet, so its coins carry the MEMPOOL_HEIGHT marker as their
    // height.
    EXPECT_EQ(coins, CCoins(pending, CCoins::MEMPOOL_HEIGHT));
    ASSERT_TRUE(viewPool.GetCoins(confirmed.GetHash(), coins));
    EXPECT_EQ(coins.nHeight, 5); // the backing view wins
    EXPECT_FALSE(viewPool.GetCoins(TxId(7), coins));
    EXPECT_TRUE(viewPool.HasCoins(pending.GetHash()));
    EXPECT_FALSE(viewPool.HasCoins(TxId(7)));

    // A scratch cache pointed at the pool view reads both layers.
    CCoinsViewCache scratch(&base);
    // Replaces the parent given at construction, so later misses go to the pool view and through
    // it to the base.
    scratch.SetBacking(&viewPool);
    const CTransaction child = Spending({COutPoint(pending.GetHash(), 0)}, {8});
    EXPECT_TRUE(child.InputsAvailable(scratch));
    EXPECT_EQ(child.SumInputValues(scratch), 9);
    base.pindexBest = pBlockA;
    EXPECT_EQ(scratch.GetBestBlock(), pBlockA); // forwarded through the pool view
}

TEST(Coins, CountP2SHSigOpsCountsRevealedRedeemScripts)
{
    std::vector<unsigned char> scriptHash = {OP_HASH160, 0x14};
    // The filler is not the hash of the redeem script used below. Counting reads the pushed script
    // and does not verify it.
    scriptHash.insert(scriptHash.end(), 20, 0x44);
    scriptHash.push_back(OP_EQUAL);
    std::vector<unsigned char> keyHash = {0x14};
    keyHash.insert(keyHash.end(), 20, 0x55);
    keyHash.push_back(OP_CHECKSIG);

    CTransaction funding = Spending({COutPoint(TxId(9), 0)}, {});
    funding.vout = {CTxOut(5, ScriptOf(scriptHash)), CTxOut(6, ScriptOf(keyHash))};
    MemoryCoinsView base;
    base.mapCoins[funding.GetHash()] = CCoins(funding, 1);
    CCoinsViewCache view(&base);

    CTransaction tx = Spending({COutPoint(funding.GetHash(), 0), COutPoint(funding.GetHash(), 1)}, {1});
    // 0x02 pushes the two bytes after it as the redeem script, and each OP_CHECKSIG in it counts
    // once.
    tx.vin[0].scriptSig = ScriptOf({0x02, OP_CHECKSIG, OP_CHECKSIG}); // redeem script with two checks
    tx.vin[1].scriptSig = ScriptOf({0x02, OP_CHECKSIG, OP_CHECKSIG}); // not a script-hash spend
    ASSERT_TRUE(tx.InputsAvailable(view));
    // The second input pushes the same bytes but spends a key-hash output, so the total is 2 and
    // not 4.
    EXPECT_EQ(CountP2SHSigOps(tx, view), 2u);
    EXPECT_EQ(CountP2SHSigOps(Spending({COutPoint()}, {1}), view), 0u);
}

TEST(Coins, RecordWriterMatchesReferenceOnRandomRecords)
{
    std::mt19937_64 rng(7);
    for (int i = 0; i < (Sanitized() ? 300 : 3000); i++) {
        const CCoins coins = RandomCoins(rng);
        const std::string hex = DiskHex(coins);
        // Comparing with the reference catches a mistake that writer and reader share, which the
        // round trip alone would let pass.
        ASSERT_EQ(hex, RefEncodeCoins(coins)) << i;
        ASSERT_EQ(FromDiskHex<CCoins>(hex), coins) << i;
    }
}

TEST(Coins, ShrinkAmountMatchesDecimalReference)
{
    std::mt19937_64 rng(11);
    for (int i = 0; i < (Sanitized() ? 20000 : 200000); i++) {
        // One amount in five is a multiple of 10^9, to reach the branch for nine zeros that
        // uniform amounts would hardly hit.
        const uint64_t n = rng() % 5 == 0 ? (rng() % 100000) * 1000000000 : rng() % (MAX_AMOUNT + 1);
        ASSERT_EQ(CCompactTxOut::ShrinkAmount(n), RefShrinkAmount(n)) << n;
    }
}
