/*
 * Tests the mining functions by direct calls, from hex helpers and thread limits to work hand-out,
 * templates, block submission and miner control. In the work tests a key is chosen, the shared
 * block is refreshed for that key's ID, a reply is prepared, SolveWork solves it from its fields,
 * and Submit puts the result back. The work state, the template cache, the options, the remembered
 * mining key and the miner threads belong to the whole process, so fixtures reset what their tests
 * touch. A chain test needs its CTestNode before the builder extends the chain, and a reserve key
 * must be released before its wallet is destroyed.
 */
#include "rpcmining.h"

#include "base58.h"
#include "bignum.h"
#include "chain.h"
#include "clientversion.h"
#include "main.h"
#include "miner.h"
#include "serialize.h"
#include "strencodings.h"
#include "timedata.h"
#include "ui_interface.h"
#include "util.h"

#include "test/chainbuilder.h"
#include "test/testutil.h"
#include "test/testwallet.h"
#include "test/worksolver.h"

#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Prints the bytes in storage order, which is how a hash stands inside the header data; ToHex
// would give them the other way round.
std::string MemoryHex(const uint256& value)
{
    return BytesToHex(value.begin(), value.end());
}

} // namespace

TEST(RPCMiningHex, PadAndLowBytes)
{
    EXPECT_EQ(PadHex64("abc"), std::string(61, '0') + "abc");
    EXPECT_EQ(PadHex64("0"), std::string(64, '0'));
    // Padding fills up but does not cut: 70 digits stay 70.
    EXPECT_EQ(PadHex64(std::string(70, 'f')), std::string(70, 'f'));
    EXPECT_EQ(LowBytesToHex({}), "");
    // Each word gives its three low bytes, least significant first, and loses the top one:
    // 0x12345678 becomes 78 56 34, without the 12. In the next case ff is dropped from the first
    // word and 00 from the second.
    EXPECT_EQ(LowBytesToHex({0x12345678u}), "785634");
    EXPECT_EQ(LowBytesToHex({0xff000001u, 0x00abcdefu}), "010000efcdab");
}

TEST(MinerThreadLimit, CutToHardwareThreads)
{
    // hardware_concurrency may return 0 when the number is unknown; the limit then counts one
    // core. On a one-core machine the last two cases both come down to 1.
    const int64_t nHardware = std::max<int64_t>(1, boost::thread::hardware_concurrency());
    const std::pair<int64_t, int64_t> cases[] = {
        {-1, nHardware}, {-5, nHardware}, {0, 0}, {1, 1}, {nHardware, nHardware},
        {nHardware + 1, nHardware}, {100000, nHardware},
    };
    for (const auto& [nRequested, nExpected] : cases)
        EXPECT_EQ(LimitMinerThreadCount(nRequested), nExpected) << nRequested;
}

class OptionStore : public TestDataDir
{
};

// Writers and readers of options on several threads at once (the mining
// commands write "-gen" while miner threads read template options).
TEST_F(OptionStore, SetWhileOthersRead)
{
    // Atomic because the main thread writes it while the readers poll it; a plain bool would be a
    // data race.
    std::atomic<bool> fStop{false};
    std::vector<std::thread> readers;
    std::atomic<int64_t> nBad{0};
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!fStop) {
                const int64_t n = GetIntOption("-genproclimit", -1);
                // The writer stores 0 to 999 and the default is -1, so a number outside this range
                // can only come from a value read while it was being changed. Failures are
                // counted, not asserted, because they happen off the main thread.
                if (n < -1 || n > 1000)
                    ++nBad;
                (void)GetBoolOption("-gen", false);
                (void)GetOption("-blockmaxsize", "");
            }
        });
    }
    for (int i = 0; i < 20000; ++i) {
        SetOption("-genproclimit", std::to_string(i % 1000));
        SetOption("-gen", i % 2 ? "1" : "0");
        // Adds up to fifty new names, "-x0" to "-x49", so the readers also meet a store that is
        // growing and not merely changing its values.
        SetOption("-x" + std::to_string(i % 50), "y");
    }
    // Must come before the joins, as the readers loop until they see it.
    fStop = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(nBad.load(), 0);
    // The last round has i = 19999, and 19999 % 1000 is 999.
    EXPECT_EQ(GetIntOption("-genproclimit", -1), 999);
    SetOption("-genproclimit", "7");
    EXPECT_EQ(GetIntOption("-genproclimit", -1), 7);
}

// ---------------------------------------------------------------------------
// Network hash rate

class NetworkHashRate : public TestDataDir
{
};

TEST_F(NetworkHashRate, WorkOverTimeSpread)
{
    // Called before a node exists, so there is no tip at all; two lines on there is a tip, but
    // with no earlier block to measure from.
    EXPECT_EQ(EstimateNetworkHashRate(120, -1), 0) << "no chain";
    CTestNode node(dir / "node");
    EXPECT_EQ(EstimateNetworkHashRate(120, -1), 0) << "only the genesis block";
    CChainBuilder builder;
    ASSERT_TRUE(builder.Extend(30));

    // Held to the end of the test, because index entries of the live chain are overwritten and
    // later put back.
    SCOPED_LOCK(cs_main);
    // Works reaching into the high words, so the conversion to a double counts.
    std::vector<uint256> vSavedWork;
    for (int h = 0; h <= 30; ++h) {
        CBlockIndex* pindex = GetBlockIndexAtHeight(h);
        vSavedWork.push_back(pindex->nCumulativeWork);
        // Gives block h the work (h * h + 7) * 2^60 + h * 12345. At h = 30 that is 907 * 2^60 +
        // 370350, well beyond 64 bits. The square makes equally long windows differ: blocks 25 to
        // 30 add 275 * 2^60, blocks 0 to 5 only 25 * 2^60, so a shifted window shows.
        pindex->nCumulativeWork = ((CBigNum(uint64_t(h) * h + 7) << 60) + CBigNum(uint64_t(h) * 12345)).ToUint256();
    }
    // The work between two entries over their spread of times, the slow way.
    auto expected = [](int nFrom, int nTo) {
        const CBigNum bnWork = CBigNum(GetBlockIndexAtHeight(nTo)->nCumulativeWork) -
                               CBigNum(GetBlockIndexAtHeight(nFrom)->nCumulativeWork);
        // Block times need not rise with height, so the spread runs from the smallest to the
        // largest time in the window, both ends included, not from the first block to the last.
        int64_t nMin = GetBlockIndexAtHeight(nTo)->nTime, nMax = nMin;
        for (int h = nFrom; h <= nTo; ++h) {
            nMin = std::min(nMin, GetBlockIndexAtHeight(h)->nTime);
            nMax = std::max(nMax, GetBlockIndexAtHeight(h)->nTime);
        }
        return std::stod(bnWork.ToString()) / static_cast<double>(nMax - nMin);
    };
    // nBlocks and nHeight are the arguments; nFrom and nTo are the ends of the window they should
    // select. A count reaching below genesis is cut, so 120 blocks back from height 10 starts at
    // 0.
    const struct {
        int nBlocks, nHeight, nFrom, nTo;
    } cases[] = {
        {500, -1, 0, 30},  // cut to the tip's height
        {0, -1, 0, 30},    // 30 mod 2016 + 1, cut to 30
        {-1, 30, 0, 30},   // height of the tip: at the tip
        {120, 10, 0, 10},  // from block 10 back to block 0
        {5, -1, 25, 30},
        {5, 99, 25, 30},   // above the tip: at the tip
    };
    for (const auto& c : cases) {
        const double dWant = expected(c.nFrom, c.nTo);
        // The tolerance is a fraction of the expected value, since rounding in a double grows with
        // the number.
        EXPECT_NEAR(static_cast<double>(EstimateNetworkHashRate(c.nBlocks, c.nHeight)), dWant, dWant * 1e-12)
            << c.nBlocks << " " << c.nHeight;
    }
    // The true works return before the next part, and before the node that owns these entries is
    // destroyed.
    for (int h = 0; h <= 30; ++h)
        GetBlockIndexAtHeight(h)->nCumulativeWork = vSavedWork[h];

    // A window whose blocks all carry one time.
    std::vector<int64_t> vSaved;
    for (int h = 25; h <= 30; ++h) {
        // The old time is saved before it is overwritten, so front() is block 25's own time from
        // the first pass on, and all six entries end up with it. The spread is then zero, and the
        // estimate must be 0 instead of a division by zero.
        vSaved.push_back(GetBlockIndexAtHeight(h)->nTime);
        GetBlockIndexAtHeight(h)->nTime = vSaved.front();
    }
    EXPECT_EQ(EstimateNetworkHashRate(5, -1), 0);
    for (int h = 25; h <= 30; ++h)
        GetBlockIndexAtHeight(h)->nTime = vSaved[h - 25];
}

// ---------------------------------------------------------------------------
// Work hand-out

namespace {

// Runs each test with an empty work state and no remembered key. The test network flag is set as
// well, and all of it is undone afterwards, since none of this belongs to the fixture object.
class GetWork : public TestDataDir
{
protected:
    void SetUp() override
    {
        TestDataDir::SetUp();
        fTestNetwork = true;
        ForgetMiningKeyForTesting();
        GetWorkState().Reset();
    }
    void TearDown() override
    {
        GetWorkState().Reset();
        // Also runs when no reserve key exists, as in the tests that use the option's key without
        // a wallet or whose scope object has already released it.
        ReleaseRPCMiningKey();
        ForgetMiningKeyForTesting();
        fTestNetwork = false;
        TestDataDir::TearDown();
    }

    static int BestHeight()
    {
        SCOPED_LOCK(cs_main);
        return nBestHeight;
    }

    // A getwork reply with the wallet's or the option's key, as a call makes it.
    CWorkReply Fetch(CWalletInterface* pwallet)
    {
        // cs_main is taken before the wallet's lock. Both are held across choosing, refreshing and
        // replying, so the block cannot be rebuilt for another key between Refresh and
        // PrepareReply.
        SCOPED_LOCK(cs_main);
        // Stays empty and locks nothing when there is no wallet, the case in which the option must
        // supply the key.
        std::unique_lock<CRecursiveMutex> lockWallet;
        if (pwallet != nullptr)
            lockWallet = std::unique_lock<CRecursiveMutex>(pwallet->cs_wallet);
        CWorkKey key;
        EXPECT_EQ(ChooseWorkKey(pwallet, key), WorkKeyStatus::OK);
        // The block pays this key ID, so a different key leads to a rebuild even when the tip has
        // not moved.
        GetWorkState().Refresh(key.pubkey.ComputeKeyId());
        return GetWorkState().PrepareReply(key.key);
    }

    static std::vector<unsigned char> Solve(const CWorkReply& reply)
    {
        const auto solved = SolveWork(reply, 1u << 20);
        EXPECT_TRUE(solved.has_value());
        // After a failed search a zeroed header of the right length goes back, so the test carries
        // on to its own checks instead of reading an empty optional.
        return solved.value_or(std::vector<unsigned char>(FULL_HEADER_SIZE));
    }

    static CBlock WorkBlock()
    {
        SCOPED_LOCK(cs_main);
        // Returns a copy made under the lock, which lets a test compare the block before and after
        // a submission. Work must have been fetched first, since the pointer is followed
        // unchecked.
        return GetWorkState().GetWorkBlock()->block;
    }
};

// pMiningReserveKey on a wallet for one scope (it must not outlive the wallet).
class CMiningKeyScope
{
public:
    // Declare it after the wallet: locals are destroyed in reverse order, so the key is then
    // released while the wallet still exists.
    explicit CMiningKeyScope(CWalletInterface* pwallet) { CreateRPCMiningKey(pwallet); }
    ~CMiningKeyScope() { ReleaseRPCMiningKey(); }
    // A copy would release the one process-wide key a second time, perhaps in the middle of the
    // other's scope.
    CMiningKeyScope(const CMiningKeyScope&) = delete;
    CMiningKeyScope& operator=(const CMiningKeyScope&) = delete;
};

std::vector<CTransaction> DecodeTransactions(const std::string& hex)
{
    // The text holds a serialized vector, its count first, so the whole list is read in one step.
    CDataStream stream(HexToBytes(hex), SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    std::vector<CTransaction> vtx;
    stream >> vtx;
    return vtx;
}

// The reply with its coinbase swapped for `coinbase` and the header's merkle
// root set to fit (or left as it was).
CWorkReply WithCoinbase(CWorkReply reply, const CTransaction& coinbase, bool fFixRoot)
{
    CBlock block;
    CDataStream header(HexToBytes(reply.strData), SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    // Fills the header fields only; the transactions travel separately in strTx and are joined to
    // the block on the next line.
    block.ReadFromStream(header);
    block.vtx = DecodeTransactions(reply.strTx);
    block.vtx[0] = coinbase;
    // Without this step the header still commits to the old coinbase, which gives a block that can
    // be solved but not accepted. Hash, target and signing fields of the reply are left alone in
    // both cases.
    if (fFixRoot)
        block.hashMerkleRoot = block.ComputeMerkleTree();
    const auto full = block.SerializeFullHeader();
    reply.strData = BytesToHex(full.begin(), full.end());
    CDataStream txs(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    txs << block.vtx;
    reply.strTx = BytesToHex(txs.begin(), txs.end());
    return reply;
}

std::vector<unsigned char> WireForm(const CTransaction& tx)
{
    CDataStream stream(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    stream << tx;
    return std::vector<unsigned char>(stream.begin(), stream.end());
}

} // namespace

// A reply holds what an outside miner needs, gives away the wallet key it
// signs with, and its solve extends the chain; the old hash then is not the
// current one.
TEST_F(GetWork, WalletKeyReplySolvedFromItsFields)
{
    CTestNode node(dir / "node");
    CChainBuilder builder;
    ASSERT_TRUE(builder.Extend(2));
    CTestWallet wallet(3);
    CMiningKeyScope keyScope(&wallet);
    ASSERT_NE(pMiningReserveKey, nullptr);

    const CWorkReply reply = Fetch(&wallet);
    const CBlock block = WorkBlock();
    // 370 digits are the 185 bytes of the full header. The next checks read it from the front:
    // version 2 with its low byte first in digits 0 to 7, then the parent hash in 8 to 71.
    EXPECT_EQ(reply.strData.size(), 370u);
    EXPECT_EQ(reply.strHash.size(), 64u);
    EXPECT_TRUE(GetWorkState().IsCurrentHash(HexToBytes(reply.strHash)));
    EXPECT_EQ(reply.strData.substr(0, 8), "02000000");
    EXPECT_EQ(reply.strData.substr(8, 64), MemoryHex(block.hashPrevBlock));
    EXPECT_EQ(reply.strTarget.size(), 64u);
    EXPECT_EQ(DecodeTransactions(reply.strTx).size(), block.vtx.size());
    EXPECT_TRUE(reply.vMerkle.empty()) << "only the coinbase";
    EXPECT_FALSE(reply.strA) << "below the heights that take ancestor bytes";

    CPubKey reserved;
    ASSERT_TRUE(pMiningReserveKey->GetReservedKey(reserved));
    CKey secret;
    ASSERT_TRUE(wallet.GetKeyStore()->LookupKey(reserved.ComputeKeyId(), secret));
    // Fetched from the key store and not from the reply, so both ways of reading the secret out of
    // the reply are held against an independent value.
    const std::string strSecret = BytesToHex(secret.begin(), secret.begin() + 32);
    EXPECT_EQ(reply.strTruePrivKey, strSecret);
    EXPECT_EQ(BytesToHex(SecretFromReply(reply)), strSecret) << "d = pmr / r";

    const int nHeight = BestHeight();
    // A null coinbase means the caller kept the one it was given, so the held block's transactions
    // are used as they are.
    EXPECT_TRUE(GetWorkState().Submit(Solve(reply), nullptr, &wallet));
    EXPECT_EQ(BestHeight(), nHeight + 1);
    {
        std::lock_guard<std::mutex> lock(wallet.csPool);
        // The solved block pays the reserve key, so the wallet must now keep that key instead of
        // taking it back into the pool.
        EXPECT_EQ(wallet.vKept.size(), 1u);
    }
    const std::vector<unsigned char> oldHash = HexToBytes(reply.strHash);
    // Submit moves the tip but does not rebuild the work; the old hash stops being current at the
    // next Refresh, which the following Fetch brings about.
    EXPECT_TRUE(GetWorkState().IsCurrentHash(oldHash));
    const CWorkReply next = Fetch(&wallet);
    EXPECT_FALSE(GetWorkState().IsCurrentHash(oldHash));
    EXPECT_NE(next.strHash, reply.strHash);
}

// Calls between rebuilds share the block but never the signing nonce.
TEST_F(GetWork, EachReplyDrawsItsOwnNonce)
{
    CTestNode node(dir / "node");
    CChainBuilder builder;
    ASSERT_TRUE(builder.Extend(2));
    // With the key in the option, Fetch works without a wallet, and both replies are signed by one
    // known key.
    UseOptions({"-miningprivkey=" + CSarvexSecret(builder.MinerKey()).ToString()});
    const CWorkReply a = Fetch(nullptr);
    const CWorkReply b = Fetch(nullptr);
    EXPECT_EQ(a.strHash, b.strHash);
    EXPECT_EQ(a.strTx, b.strTx);
    EXPECT_EQ(a.vMerkle, b.vMerkle);
    // kinv, pmr and prk are all derived from the signing nonce, so a repeated nonce would show up
    // as equal texts.
    EXPECT_NE(a.strKInv, b.strKInv);
    EXPECT_NE(a.strPmr, b.strPmr);
    EXPECT_NE(a.strPrk, b.strPrk);
    // Digits 240 to 305 are bytes 120 to 152, that is 33 bytes: one for recovery and 32 for r.
    EXPECT_NE(a.strData.substr(240, 66), b.strData.substr(240, 66)) << "recovery byte and r";
    EXPECT_EQ(a.strTruePrivKey, BytesToHex(builder.MinerKey().begin(), builder.MinerKey().begin() + 32));
    // Different nonces still lead back to one secret, so the three values of each reply belong
    // together.
    EXPECT_EQ(SecretFromReply(a), SecretFromReply(b));
}

// The key: the option's when valid (no wallet needed), else the reserve
// key's, whose secret a locked wallet does not give.
TEST_F(GetWork, KeyChoice)
{
    SCOPED_LOCK(cs_main);
    CWorkKey key;
    // Takes the wallet's lock as a real call would. The first check below passes no wallet and
    // therefore calls ChooseWorkKey directly.
    const auto choose = [&key](CWalletInterface* pwallet) {
        SCOPED_LOCK(pwallet->cs_wallet);
        return ChooseWorkKey(pwallet, key);
    };
    EXPECT_EQ(ChooseWorkKey(nullptr, key), WorkKeyStatus::NO_PUBLIC_KEY);
    {
        // No keys in the pool means there is nothing to reserve, so the answer is the same as
        // without a wallet.
        CTestWallet empty(0);
        CMiningKeyScope keyScope(&empty);
        EXPECT_EQ(choose(&empty), WorkKeyStatus::NO_PUBLIC_KEY);
    }
    // Holds one key and is locked: the public key can be reserved, but its secret is withheld,
    // which gives LOCKED and not NO_PUBLIC_KEY. It is declared outside the blocks because a second
    // scope below uses it again.
    CTestWallet locked(1, true);
    {
        CMiningKeyScope keyScope(&locked);
        EXPECT_EQ(choose(&locked), WorkKeyStatus::LOCKED);
    }
    {
        std::lock_guard<std::mutex> lock(locked.csPool);
        EXPECT_EQ(locked.vPool.size(), 1u) << "the release hands the key back";
    }

    const CKey optionKey = NewTestKey();
    UseOptions({"-miningprivkey=" + CSarvexSecret(optionKey).ToString()});
    // Needed because the choices above already looked for an option key and found none; after this
    // the new option is read.
    ForgetMiningKeyForTesting();
    CMiningKeyScope keyScope(&locked);
    // OK on a locked wallet proves that the option's key comes first, as the wallet could not have
    // supplied a secret.
    ASSERT_EQ(choose(&locked), WorkKeyStatus::OK);
    EXPECT_FALSE(key.fReserveKey);
    EXPECT_EQ(key.pubkey, optionKey.GetPubKey());
    EXPECT_EQ(GetOption("-miningprivkey", ""), "") << "the option stays wiped";
}

// Garbage from one caller leaves the shared block as another holds it, and
// that caller's solve still succeeds; submissions for another parent or
// without work are refused.
TEST_F(GetWork, SubmissionsWorkOnACopy)
{
    CTestNode node(dir / "node");
    CChainBuilder builder;
    ASSERT_TRUE(builder.Extend(2));
    CTestWallet wallet(2);
    CMiningKeyScope keyScope(&wallet);
    // The length is right, so the refusal comes from the missing work and not from the size.
    EXPECT_FALSE(GetWorkState().Submit(std::vector<unsigned char>(FULL_HEADER_SIZE, 1), nullptr, &wallet))
        << "no work yet";

    const CTransaction spend = builder.Spend(builder.CoinbaseAt(1), 0, 1, 1000);
    ASSERT_TRUE(spend.vin.size() == 1);
    const CWorkReply held = Fetch(&wallet);
    const CBlock before = WorkBlock();

    std::vector<unsigned char> garbage = HexToBytes(held.strData);
    std::fill(garbage.begin() + 36, garbage.end(), 0x5a); // same parent, nonsense after it
    // Three bytes do not even fill a transaction's four-byte version. Such a coinbase throws,
    // whereas one that decodes but does not fit gives plain false.
    const std::vector<unsigned char> shortCoinbase = {0x01, 0x00, 0x00};
    EXPECT_THROW((void)GetWorkState().Submit(garbage, &shortCoinbase, &wallet), std::exception);
    EXPECT_FALSE(GetWorkState().Submit(garbage, nullptr, &wallet));
    // A well-formed coinbase, but block 2's, so decoding succeeds and the refusal has to come from
    // a later check.
    const std::vector<unsigned char> anotherCoinbase = WireForm(builder.CoinbaseAt(2));
    EXPECT_FALSE(GetWorkState().Submit(garbage, &anotherCoinbase, &wallet));
    std::vector<unsigned char> otherParent = HexToBytes(held.strData);
    // Byte 5 is the second byte of the parent hash. One flipped bit names another parent, while
    // the rest of the header stays as handed out.
    otherParent[5] ^= 1;
    EXPECT_FALSE(GetWorkState().Submit(otherParent, nullptr, &wallet));

    const CBlock after = WorkBlock();
    // These four fields are the ones the refused submissions would have changed, had they been
    // written into the shared block and not into a copy of it.
    EXPECT_EQ(after.hashMerkleRoot, before.hashMerkleRoot);
    EXPECT_EQ(after.vtx[0].GetHash(), before.vtx[0].GetHash());
    EXPECT_EQ(after.nTime, before.nTime);
    EXPECT_EQ(after.MinerSignature, before.MinerSignature);
    EXPECT_TRUE(GetWorkState().IsCurrentHash(HexToBytes(held.strHash)));
    const CWorkReply again = Fetch(&wallet);
    // Equal transactions show that no rebuild took place, so the reply fetched before the garbage
    // is still good for the solve below.
    EXPECT_EQ(again.strTx, held.strTx);

    const int nHeight = BestHeight();
    EXPECT_TRUE(GetWorkState().Submit(Solve(held), nullptr, &wallet));
    EXPECT_EQ(BestHeight(), nHeight + 1);
}

// A block that passes its proof of work but is refused keeps the reserve
// key; the next fetch then builds a block paying the new key, whose solve
// succeeds.
TEST_F(GetWork, ReserveKeyFollowsThePayee)
{
    CTestNode node(dir / "node");
    CChainBuilder builder;
    ASSERT_TRUE(builder.Extend(2));
    CTestWallet wallet(3);
    CMiningKeyScope keyScope(&wallet);

    const CWorkReply first = Fetch(&wallet);
    CTransaction greedy = DecodeTransactions(first.strTx)[0];
    // One unit more than the template allowed, which makes it a different transaction with another
    // hash.
    greedy.vout[0].nValue += 1;
    const CWorkReply refused = WithCoinbase(first, greedy, false); // merkle root no longer fits
    const std::vector<unsigned char> greedyWire = WireForm(greedy);
    const int nHeight = BestHeight();
    // Solve finds a valid proof of work for the altered header, so the submission gets far enough
    // to use up the key before the chain refuses it.
    EXPECT_FALSE(GetWorkState().Submit(Solve(refused), &greedyWire, &wallet));
    EXPECT_EQ(BestHeight(), nHeight);
    {
        std::lock_guard<std::mutex> lock(wallet.csPool);
        ASSERT_EQ(wallet.vKept.size(), 1u) << "proof of work passed, so the key was kept";
    }

    // The tip is unchanged, so the new hash is due to the payee alone: the pool of three gives
    // another reserve key, and Refresh sees that the held block pays the previous one.
    const CWorkReply second = Fetch(&wallet);
    EXPECT_NE(second.strHash, first.strHash) << "rebuilt for the new reserve key";
    EXPECT_NE(second.strTruePrivKey, first.strTruePrivKey);
    EXPECT_TRUE(GetWorkState().Submit(Solve(second), nullptr, &wallet));
    EXPECT_EQ(BestHeight(), nHeight + 1);
}

// With the option's key in use, a solved block pays that key and keeps no
// wallet key.
TEST_F(GetWork, OptionKeyBlockKeepsNoReserveKey)
{
    CTestNode node(dir / "node");
    CChainBuilder builder;
    ASSERT_TRUE(builder.Extend(2));
    UseOptions({"-datadir=" + (dir / "node").string(), "-miningprivkey=" + CSarvexSecret(NewTestKey()).ToString()});
    CTestWallet wallet(2);
    CMiningKeyScope keyScope(&wallet);
    CPubKey reserved;
    // Makes sure that a reserve key really is held; without one, the empty vKept at the end would
    // prove nothing.
    ASSERT_TRUE(pMiningReserveKey->GetReservedKey(reserved));

    const int nHeight = BestHeight();
    // Fetch has given up its locks by the time it returns, so solving and submitting run without
    // them.
    EXPECT_TRUE(GetWorkState().Submit(Solve(Fetch(&wallet)), nullptr, &wallet));
    EXPECT_EQ(BestHeight(), nHeight + 1);
    std::lock_guard<std::mutex> lock(wallet.csPool);
    EXPECT_TRUE(wallet.vKept.empty());
}

// ---------------------------------------------------------------------------
// Block templates

class TemplateCache : public TestDataDir
{
protected:
    void TearDown() override
    {
        // The cached template is built on this test's chain, whose node is gone by now, so it must
        // not reach the next test.
        GetTemplateCache().Reset();
        TestDataDir::TearDown();
    }
};

TEST_F(TemplateCache, SharedUntilTheTipMoves)
{
    CTestNode node(dir / "node");
    CChainBuilder builder;
    ASSERT_TRUE(builder.Extend(2));
    GetTemplateCache().Refresh();
    const CBlockTemplate* first = GetTemplateCache().GetTemplate();
    ASSERT_NE(first, nullptr);
    // Templates serve callers who bring their own coinbase, so the output here pays a bare OP_1
    // and no wallet key.
    EXPECT_EQ(first->block.vtx[0].vout[0].scriptPubKey, CScript() << OP_1);
    GetTemplateCache().Refresh();
    // Comparing addresses, not contents, shows that the second Refresh kept the template instead
    // of building an equal one.
    EXPECT_EQ(GetTemplateCache().GetTemplate(), first);
    ASSERT_TRUE(builder.Extend(1));
    // The tip has moved, so this may replace the template behind "first", which is not read again
    // from here on.
    GetTemplateCache().Refresh();
    SCOPED_LOCK(cs_main);
    EXPECT_EQ(GetTemplateCache().GetTemplate()->block.hashPrevBlock, hashBestChain);
    EXPECT_EQ(GetTemplateCache().GetParent(), pindexTip);
}

// ---------------------------------------------------------------------------
// Block submission

class SubmitBlock : public TestDataDir
{
};

TEST_F(SubmitBlock, AcceptedRejectedAndUndecodable)
{
    CTestNode node(dir / "node");
    CChainBuilder builder;
    ASSERT_TRUE(builder.Extend(2));
    auto wire = [](const CBlock& block) {
        CDataStream stream(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
        stream << block;
        return std::vector<unsigned char>(stream.begin(), stream.end());
    };
    CBlock block;
    {
        SCOPED_LOCK(cs_main);
        // Mined but not submitted, so the chain does not know the block until its bytes are handed
        // in below. The lock covers the use of pindexTip.
        block = builder.Mine(pindexTip);
    }
    std::vector<unsigned char> bytes = wire(block);
    // Ten bytes short, so the block ends inside a field; the empty input after it fails in the
    // same way.
    std::vector<unsigned char> cut(bytes.begin(), bytes.end() - 10);
    EXPECT_EQ(SubmitBlockBytes(cut), SubmitBlockResult::DECODE_FAILED);
    EXPECT_EQ(SubmitBlockBytes({}), SubmitBlockResult::DECODE_FAILED);
    bytes.insert(bytes.end(), {1, 2, 3});
    EXPECT_EQ(SubmitBlockBytes(bytes), SubmitBlockResult::ACCEPTED) << "bytes after the block are ignored";
    EXPECT_EQ(SubmitBlockBytes(bytes), SubmitBlockResult::REJECTED) << "already known";

    // A block whose parent the node does not know is dropped: rejected.
    CBlock parent, child;
    {
        SCOPED_LOCK(cs_main);
        parent = builder.Mine(pindexTip);
        // A stand-alone index entry plays the parent so that a child can be mined on it. The
        // parent is neither submitted nor added to mapBlockIndex, so the node cannot know it.
        CBlockIndex entry(parent);
        const uint256 id = parent.GetHash();
        // Only a pointer is stored, so id has to live as long as the entry is used; both end with
        // this block.
        entry.pBlockId = &id;
        entry.pprev = pindexTip;
        entry.nHeight = pindexTip->nHeight + 1;
        entry.nTime = parent.nTime;
        entry.nBits = parent.nBits;
        child = builder.Mine(&entry);
    }
    {
        SCOPED_LOCK(cs_main);
        CValidationState state;
        CBlock copy = child;
        // Success here does not mean that the block was stored, so SubmitBlockBytes cannot rely on
        // this value alone and must still report REJECTED.
        ASSERT_TRUE(ProcessBlock(state, nullptr, &copy, nullptr)) << "the chain drops it, reporting success";
    }
    EXPECT_EQ(SubmitBlockBytes(wire(child)), SubmitBlockResult::REJECTED);
    SCOPED_LOCK(cs_main);
    EXPECT_EQ(mapBlockIndex.count(child.GetHash()), 0u);
}

// ---------------------------------------------------------------------------
// Miner control

class MinerControl : public TestDataDir
{
protected:
    void TearDown() override
    {
        // Stops miners still running before the data directory beneath them is taken down.
        StartMinerThreads(false, nullptr);
        TestDataDir::TearDown();
    }
};

TEST_F(MinerControl, LimitStoredCutAndThreadsFollow)
{
    const int64_t nHardware = LimitMinerThreadCount(-1);
    CTestWallet wallet(4);
    SetGenerate(true, 100000, &wallet);
    // 100000 is stored as the hardware count it was cut to, whereas -1, tried next, is stored
    // unchanged and still means all cores.
    EXPECT_EQ(GetOption("-genproclimit", ""), std::to_string(nHardware));
    EXPECT_EQ(GetOption("-gen", ""), "1");
    EXPECT_LE(MinerThreadCount(), static_cast<size_t>(nHardware));
    SetGenerate(true, -1, &wallet);
    EXPECT_EQ(GetOption("-genproclimit", ""), "-1");
    SetGenerate(true, 0, &wallet);
    // A limit of 0 leaves generation switched on and merely starts no threads, so the option and
    // the thread count have to be checked separately.
    EXPECT_EQ(GetOption("-gen", ""), "1");
    EXPECT_EQ(MinerThreadCount(), 0u);
    SetGenerate(true, 1, &wallet);
    // With no count given, the stored limit of 1 survives, ready for the next time mining is
    // switched on.
    SetGenerate(false, std::nullopt, &wallet);
    EXPECT_EQ(GetOption("-gen", ""), "0");
    EXPECT_EQ(GetOption("-genproclimit", ""), "1");
    EXPECT_EQ(MinerThreadCount(), 0u);
}

TEST_F(MinerControl, HashRateOnlyWhileMeasured)
{
    const int64_t nSavedStart = nHashMeterStart;
    const double dSavedRate = dMinerHashRate;
    // The fraction is cut, not rounded: 1234.9 is reported as 1234.
    dMinerHashRate = 1234.9;
    nHashMeterStart = CurrentTimeMillis() - 1000;
    EXPECT_EQ(GetMinerHashesPerSec(), 1234);
    // A measurement begun nine seconds ago is taken as stale and reported as 0, although the rate
    // itself is unchanged; one second ago still counted.
    nHashMeterStart = CurrentTimeMillis() - 9000;
    EXPECT_EQ(GetMinerHashesPerSec(), 0);
    // Both are globals, so the values found at the start go back for later tests.
    nHashMeterStart = nSavedStart;
    dMinerHashRate = dSavedRate;
}

// Each input spending an earlier transaction of the block names its
// position; fees and sigops come from the template's lists.
TEST(TemplateTransactions, DependsFeesAndSigops)
{
    CBlockTemplate tmpl;
    CTransaction coinbase;
    coinbase.vin.resize(1);
    coinbase.vin[0].prevout.SetNull();
    coinbase.vout.emplace_back(50, CScript() << OP_1);
    CTransaction first;
    // uint256(7) is the hash of no transaction in this block, so the input counts as confirmed
    // earlier and adds no dependency.
    first.vin.emplace_back(COutPoint(uint256(7), 0));
    first.vout.emplace_back(1, CScript());
    first.vout.emplace_back(2, CScript());
    CTransaction second;
    // Spends both outputs of the first transaction, with an outside input between them, to see
    // that the outside one is skipped without a gap.
    second.vin.emplace_back(COutPoint(first.GetHash(), 0));
    second.vin.emplace_back(COutPoint(uint256(8), 0));
    second.vin.emplace_back(COutPoint(first.GetHash(), 1));
    tmpl.block.vtx = {coinbase, first, second};
    // Entries follow the order of vtx, coinbase included. Its fee is the negative sum of the
    // others: -(10 + 20) = -30.
    tmpl.vFeePaid = {-30, 10, 20};
    tmpl.vSigOpCount = {1, 2, 3};

    const std::vector<CTemplateTx> vtx = DescribeTemplateTransactions(tmpl);
    // Three transactions give two entries: the coinbase is left out, since the caller supplies it.
    // Entry 0 is therefore block position 1.
    ASSERT_EQ(vtx.size(), 2u);
    EXPECT_EQ(vtx[0].strHash, first.GetHash().ToHex());
    EXPECT_TRUE(vtx[0].vDepends.empty());
    // Positions count from the coinbase at 0, so the first transaction is 1. It is listed once per
    // spending input, duplicates kept.
    EXPECT_EQ(vtx[1].vDepends, (std::vector<int>{1, 1}));
    // Entry 1 stands for position 2, so its fee and its 3 sigops come from index 2 of the lists.
    EXPECT_EQ(vtx[1].nFee, 20);
    EXPECT_EQ(vtx[1].nSigOps, 3);
    CDataStream stream(HexToBytes(vtx[1].strData), SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    CTransaction decoded;
    stream >> decoded;
    EXPECT_EQ(decoded.GetHash(), second.GetHash());
}

class SimpleMiningMode : public TestDataDir
{
protected:
    void TearDown() override
    {
        // The second half of the test leaves a key remembered, and other tests expect to start
        // without one.
        ForgetMiningKeyForTesting();
        TestDataDir::TearDown();
    }
};

// Start-up says what the credential-free mode serves: nothing without a
// mining key, getwork with it and a warning about that key.
TEST_F(SimpleMiningMode, StartupLogSaysWhatItServes)
{
    ForgetMiningKeyForTesting();
    LogSimpleMiningMode(true);
    EXPECT_NE(LogText().find("getwork is off"), std::string::npos);
    UseOptions({"-miningprivkey=" + CSarvexSecret(NewTestKey()).ToString()});
    // The first LogSimpleMiningMode call may have settled that there is no key; forgetting makes
    // the second call look at the option just set.
    ForgetMiningKeyForTesting();
    LogSimpleMiningMode(true);
    EXPECT_NE(LogText().find("every local caller can sign blocks"), std::string::npos);
    EXPECT_NE(LogText().find("that key must hold nothing else"), std::string::npos);
}
