/*
 * Tests input checking and the queue that spreads script checks over threads. InputsFixture stores
 * coins in a cache view and signs transactions that spend them; Check runs CheckInputs on these
 * and condenses the verdict into an Outcome. CountedCheck replaces real script checks where only
 * the queue matters. A queue cycle runs from a control's construction through Add to Finish or the
 * control's destruction. Worker threads loop until interrupted, so each test that starts them must
 * interrupt and join them before its queue goes away.
 */
#include "checkqueue.h"

#include "chain.h"
#include "interpreter.h"
#include "key.h"

#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>

#include <atomic>
#include <chrono>
#include <thread>
#include <stdexcept>
#include <vector>

namespace {

// Coins over an empty backing view, at a chosen best height.
class InputsFixture {
public:
    explicit InputsFixture(int nBestHeight) : view(&base)
    {
        tip.nHeight = nBestHeight;
        // The view is given the address of tip, so a test can move the spend height later by
        // changing tip.nHeight alone.
        EXPECT_TRUE(view.SetBestBlock(&tip));
        key.GenerateNew();
        scriptPubKey.PayTo(key.GetPubKey().ComputeKeyId());
    }

    // A funding transaction with the given output values, stored at nHeight.
    uint256 Fund(const std::vector<int64_t>& values, int nHeight, bool fCoinbase = false)
    {
        CCoins coins;
        coins.fIsCoinbase = fCoinbase;
        coins.nHeight = nHeight;
        coins.nVersion = 1;
        for (int64_t nValue : values)
            coins.vout.emplace_back(nValue, scriptPubKey);
        // The id is a plain counter and not a hash, so the first record is uint256(1) and an id
        // such as uint256(99) stays free for missing transactions.
        uint256 txid(++nFunded);
        EXPECT_TRUE(view.SetCoins(txid, coins));
        return txid;
    }

    // Spends the outputs (each a txid and index) into one output of nValueOut,
    // signing every input with the hash type.
    CTransaction Spend(const std::vector<COutPoint>& prevouts, int64_t nValueOut, int nHashType = HASHTYPE_ALL)
    {
        CTransaction tx;
        for (const COutPoint& prevout : prevouts)
            tx.vin.emplace_back(prevout);
        // All inputs and the output must be in place before the first signature, because the
        // signature hash covers them. Filling in the scriptSig of one input does not disturb the
        // signatures of the others.
        tx.vout.emplace_back(nValueOut, scriptPubKey);
        for (unsigned int i = 0; i < tx.vin.size(); ++i) {
            std::vector<unsigned char> sig;
            EXPECT_TRUE(key.SignCompact(SignatureHash(scriptPubKey, tx, i, nHashType), sig));
            sig.push_back(static_cast<unsigned char>(nHashType));
            // The script holds the signature alone, without a public key, as the key can be
            // recovered from a compact signature. The hash type travels as its last byte.
            tx.vin[i].scriptSig = CScript() << sig;
        }
        return tx;
    }

    CCoinsView base;
    CCoinsViewCache view;
    CBlockIndex tip;
    CKey key;
    CScript scriptPubKey;
    uint32_t nFunded = 0;
};

// The verdict of CheckInputs: {true, false, 0} is a pass, {false, true, 0} a rejection without
// penalty and {false, true, 100} one with the full score used here.
struct Outcome {
    bool fResult;
    bool fInvalid;
    int nScore;
};

Outcome Check(InputsFixture& f, const CTransaction& tx, bool fScripts = true,
              unsigned int flags = SCRIPT_P2SH | SCRIPT_STRICT_ENCODING | SCRIPT_NO_CACHE,
              std::vector<CScriptCheck>* pvChecks = nullptr)
{
    // A fresh state for each call keeps the score of one case out of the next.
    CValidationState state;
    const bool fResult = CheckInputs(tx, state, f.view, fScripts, flags, pvChecks);
    return {fResult, state.IsInvalid(), state.GetScore()};
}

void ExpectOutcome(const Outcome& got, const Outcome& want, const char* what)
{
    EXPECT_EQ(got.fResult, want.fResult) << what;
    EXPECT_EQ(got.fInvalid, want.fInvalid) << what;
    EXPECT_EQ(got.nScore, want.nScore) << what;
}

// A check that counts its runs and passes, fails or throws.
struct CountedCheck {
    enum Kind { PASS, FAIL, THROW, SLOW };
    // Shared by all checks of a cycle and written from several threads, hence atomic. The counter
    // must outlive the cycle.
    std::atomic<int>* pnRuns = nullptr;
    Kind kind = PASS;

    bool operator()() const
    {
        // Counted before the outcome is decided, so failing and throwing checks are included.
        ++*pnRuns;
        if (kind == THROW)
            throw std::runtime_error("check exploded");
        if (kind == SLOW)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return kind != FAIL;
    }
};

// Builds n checks of which the one at index nBad is of badKind. Any index from n upwards, such as
// the default SIZE_MAX, leaves them all passing.
std::vector<CountedCheck> Checks(size_t n, std::atomic<int>& nRuns, size_t nBad = SIZE_MAX,
                                 CountedCheck::Kind badKind = CountedCheck::FAIL)
{
    std::vector<CountedCheck> checks(n);
    for (size_t i = 0; i < n; ++i)
        checks[i] = {&nRuns, i == nBad ? badKind : CountedCheck::PASS};
    return checks;
}

} // namespace

TEST(CheckInputs, ValueAndMaturityRules)
{
    InputsFixture f(198);
    const uint256 funds = f.Fund({50, 70}, 10);
    const uint256 youngCoinbase = f.Fund({100}, 100, true);
    // -1 is the spent-output marker of a coin record, so -2 stands for a negative value.
    const uint256 negative = f.Fund({-2, -1}, 10);
    // Each value is within the limit by itself, but together they exceed it by 1.
    const uint256 huge = f.Fund({MAX_AMOUNT, 1}, 10);

    // The null outpoint makes this a coinbase, which passes without any coin behind its 5 units.
    CTransaction coinbase;
    coinbase.vin.emplace_back(COutPoint());
    coinbase.vout.emplace_back(5, CScript());
    ExpectOutcome(Check(f, coinbase), {true, false, 0}, "coinbase");

    ExpectOutcome(Check(f, f.Spend({{funds, 0}, {funds, 1}}, 120)), {true, false, 0}, "exact spend");
    ExpectOutcome(Check(f, f.Spend({{funds, 0}, {funds, 1}}, 121)), {false, true, 100}, "value in < out");
    // Inputs that are missing, spent or immature are rejected with score 0, while impossible
    // amounts score 100.
    ExpectOutcome(Check(f, f.Spend({{funds, 2}}, 1)), {false, true, 0}, "missing output");
    ExpectOutcome(Check(f, f.Spend({{uint256(99), 0}}, 1)), {false, true, 0}, "missing transaction");
    ExpectOutcome(Check(f, f.Spend({{negative, 0}}, 0)), {false, true, 100}, "negative input");
    ExpectOutcome(Check(f, f.Spend({{negative, 1}}, 0)), {false, true, 0}, "spent output");
    ExpectOutcome(Check(f, f.Spend({{huge, 0}}, 0)), {true, false, 0}, "largest input");
    ExpectOutcome(Check(f, f.Spend({{huge, 0}, {huge, 1}}, 0)), {false, true, 100}, "sum above the limit");

    // A coinbase output of height 100 matures at spend height 200.
    ExpectOutcome(Check(f, f.Spend({{youngCoinbase, 0}}, 1)), {false, true, 0}, "depth 99");
    // Spending happens in the block after the tip: tip 198 means height 199 and depth 99, and tip
    // 199 brings the depth to 100.
    f.tip.nHeight = 199;
    ExpectOutcome(Check(f, f.Spend({{youngCoinbase, 0}}, 1)), {true, false, 0}, "depth 100");
}

TEST(CheckInputs, ScriptFailuresAreScoredByCause)
{
    InputsFixture f(10);
    const uint256 funds = f.Fund({50, 70}, 1);
    CTransaction badSig = f.Spend({{funds, 0}}, 10);
    // 11 is still below the input value of 50, so only the script check can fail.
    badSig.vout[0].nValue = 11; // the signature no longer matches
    ExpectOutcome(Check(f, badSig), {false, true, 100}, "wrong signature");
    ExpectOutcome(Check(f, badSig, false), {true, false, 0}, "no script checks");

    // The signature is valid for its odd hash type. Strict encoding alone rejects it, and such a
    // failure carries no score.
    const CTransaction type4 = f.Spend({{funds, 1}}, 10, 4);
    ExpectOutcome(Check(f, type4), {false, true, 0}, "hash type 4 under strict encoding");
    ExpectOutcome(Check(f, type4, true, SCRIPT_P2SH | SCRIPT_NO_CACHE), {true, false, 0}, "hash type 4 without");

    // Deferred: the checks come back and fail when run.
    std::vector<CScriptCheck> vChecks;
    // With a vector passed in, true only means that the value rules hold. The caller must still
    // run the returned checks, one per input, to learn whether the scripts pass.
    ExpectOutcome(Check(f, badSig, true, SCRIPT_NO_CACHE, &vChecks), {true, false, 0}, "deferred");
    ASSERT_EQ(vChecks.size(), 1U);
    EXPECT_FALSE(vChecks[0]());
    CCheckQueue<CScriptCheck> queue(128);
    {
        // The queue has no workers, so Finish does the work in this thread. The scope ends this
        // control before another one uses the same queue.
        CCheckQueueControl<CScriptCheck> control(&queue);
        control.Add(vChecks);
        EXPECT_TRUE(vChecks.empty());
        EXPECT_FALSE(control.Finish());
    }
    const CTransaction good = f.Spend({{funds, 0}, {funds, 1}}, 100);
    ExpectOutcome(Check(f, good, true, SCRIPT_NO_CACHE, &vChecks), {true, false, 0}, "deferred good");
    CCheckQueueControl<CScriptCheck> control(&queue);
    control.Add(vChecks);
    EXPECT_TRUE(control.Finish());
}

TEST(CheckQueue, BatchSizeShrinksWithThePendingShare)
{
    const CCheckQueue<CountedCheck> queue(128);
    // The share is the pending count divided by the second argument plus one, held between 1 and
    // the queue's limit: 1000 / 4 = 250 is cut to 128, 500 / 4 gives 125, and 3 / 4 is raised to
    // 1.
    EXPECT_EQ(queue.BatchSize(1000, 3), 128U);
    EXPECT_EQ(CCheckQueue<CountedCheck>(500).BatchSize(1000, 3), 250U);
    EXPECT_EQ(queue.BatchSize(500, 3), 125U);
    EXPECT_EQ(queue.BatchSize(3, 3), 1U);
    EXPECT_EQ(queue.BatchSize(100000, 3), 128U);
    EXPECT_EQ(queue.BatchSize(1, 0), 1U);
}

TEST(CheckQueue, CyclesWithWorkers)
{
    CCheckQueue<CountedCheck> queue(16);
    boost::thread_group workers;
    for (int i = 0; i < 3; ++i)
        workers.create_thread([&queue] { (void)queue.RunWorker(false); });

    for (int nCycle = 0; nCycle < 20; ++nCycle) {
        std::atomic<int> nRuns{0};
        // Cycles 1, 5, 9, 13 and 17 hold one bad check, which throws in cycles 5 and 13 and fails
        // in the others. The good cycles in between show that a failure does not carry over.
        const size_t nBad = nCycle % 4 == 1 ? 500 : SIZE_MAX;
        const auto kind = nCycle % 8 == 5 ? CountedCheck::THROW : CountedCheck::FAIL;
        CCheckQueueControl<CountedCheck> control(&queue);
        for (int nBatch = 0; nBatch < 10; ++nBatch) {
            // Turns the index within the cycle into one within the batch. For 500 it is 0 in batch
            // 5, at least 100 before that, and wraps to a huge value afterwards, so exactly one
            // batch gets the bad check.
            std::vector<CountedCheck> checks = Checks(100, nRuns, nBad - 100 * nBatch, kind);
            control.Add(checks);
        }
        const bool fOk = control.Finish();
        EXPECT_EQ(fOk, nBad == SIZE_MAX) << nCycle;
        // The number of runs is only fixed for a passing cycle; after a failure the remaining
        // checks need not run.
        if (fOk) {
            EXPECT_EQ(nRuns.load(), 1000) << nCycle;
        }
    }

    workers.interrupt_all();
    workers.join_all();
}

TEST(CheckQueue, ThrowingCheckFailsTheCycleWithoutHanging)
{
    CCheckQueue<CountedCheck> queue(4);
    boost::thread_group workers;
    for (int i = 0; i < 2; ++i)
        workers.create_thread([&queue] { (void)queue.RunWorker(false); });
    // Throws at the first check, inside the second batch of four, and at the last check.
    for (size_t nBad : {size_t(0), size_t(7), size_t(63)}) {
        std::atomic<int> nRuns{0};
        std::vector<CountedCheck> checks = Checks(64, nRuns, nBad, CountedCheck::THROW);
        CCheckQueueControl<CountedCheck> control(&queue);
        control.Add(checks);
        // The exception must become a false result here; one that escaped in a worker would end
        // that thread or leave the cycle incomplete.
        EXPECT_FALSE(control.Finish()) << nBad;
    }
    // The next cycle starts clean.
    std::atomic<int> nRuns{0};
    std::vector<CountedCheck> checks = Checks(64, nRuns);
    CCheckQueueControl<CountedCheck> control(&queue);
    control.Add(checks);
    EXPECT_TRUE(control.Finish());
    EXPECT_EQ(nRuns.load(), 64);
    workers.interrupt_all();
    workers.join_all();
}

TEST(CheckQueue, CallerAloneAndWithoutQueue)
{
    CCheckQueue<CountedCheck> queue(128);
    std::atomic<int> nRuns{0};
    {
        CCheckQueueControl<CountedCheck> control(&queue);
        std::vector<CountedCheck> checks = Checks(300, nRuns);
        control.Add(checks);
        // Destruction finishes the cycle.
    }
    EXPECT_EQ(nRuns.load(), 300);

    CCheckQueueControl<CountedCheck> none(nullptr);
    // The first check would fail if it ran. A control without a queue drops what it is given and
    // reports true, so a caller that has no queue must run its checks directly.
    std::vector<CountedCheck> checks = Checks(3, nRuns, 0);
    none.Add(checks);
    EXPECT_TRUE(none.Finish());
    EXPECT_EQ(nRuns.load(), 300);
}

TEST(CheckQueue, InterruptedCallerStillFinishesTheCycle)
{
    CCheckQueue<CountedCheck> queue(1);
    boost::thread_group workers;
    workers.create_thread([&queue] { (void)queue.RunWorker(false); });

    std::atomic<int> nRuns{0};
    std::atomic<bool> fFinished{false};
    bool fResult = false;
    boost::thread caller([&] {
        std::vector<CountedCheck> checks = Checks(40, nRuns);
        // Forty checks of a millisecond each, handed out one at a time to two threads, keep the
        // cycle going long enough for the interrupt to arrive in the middle.
        for (CountedCheck& check : checks)
            check.kind = CountedCheck::SLOW;
        CCheckQueueControl<CountedCheck> control(&queue);
        control.Add(checks);
        fResult = control.Finish();
        fFinished = true;
    });
    // A first run proves that the cycle has begun, so the interrupt cannot come before Add.
    while (nRuns.load() == 0)
        boost::this_thread::yield();
    caller.interrupt();
    caller.join();
    // An interruption that escaped from Finish would end the boost thread quietly, and this flag
    // would stay false. fResult needs no atomic, as it is read after the join.
    EXPECT_TRUE(fFinished.load());
    EXPECT_TRUE(fResult);
    EXPECT_EQ(nRuns.load(), 40);

    workers.interrupt_all();
    workers.join_all();
}

TEST(CheckQueue, ScriptCheckThreadsServeTheGlobalQueue)
{
    boost::thread_group workers;
    for (int i = 0; i < 2; ++i)
        workers.create_thread(&ScriptCheckThread);
    InputsFixture f(10);
    const uint256 funds = f.Fund({5, 6, 7, 8}, 1);
    const CTransaction good = f.Spend({{funds, 0}, {funds, 1}, {funds, 2}}, 15);
    CTransaction tampered = f.Spend({{funds, 3}}, 1);
    // Changing the lock time after signing invalidates the signature but leaves the amounts valid.
    tampered.nLockTime = 1;
    const CTransaction bad = tampered;
    for (const CTransaction* tx : {&good, &bad}) {
        CCheckQueueControl<CScriptCheck> control(&queueScriptChecks);
        std::vector<CScriptCheck> vChecks;
        CValidationState state;
        // Passes for both transactions, since the script checks are only collected. The bad
        // signature shows at Finish.
        ASSERT_TRUE(CheckInputs(*tx, state, f.view, true, SCRIPT_P2SH | SCRIPT_NO_CACHE, &vChecks));
        control.Add(vChecks);
        EXPECT_EQ(control.Finish(), tx == &good);
    }
    workers.interrupt_all();
    workers.join_all();
}
