/*
 * Checks the relay rules, the minimum fee, the dust rule and the test for standard inputs against
 * tables of small transactions. Most cases start from a transaction built by the fixture's builder
 * or by TxOfSize and change one property, so that a wrong result points at one rule. Expected
 * values sit on both sides of each limit. The height and the two fee bases are globals which the
 * functions under test read, so the fixture sets the height before a test and puts all three to
 * fixed values afterwards.
 */
#include "policy.h"

#include "chain.h"
#include "hash.h"
#include "script.h"
#include "test/txbuilder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

// A best height of 1000 makes the lock time 2000 used below lie in the future. TearDown writes
// constants and does not restore saved values, so a test may change the fee bases freely.
class PolicyTest : public testing::Test
{
protected:
    void SetUp() override { nBestHeight = 1000; }
    void TearDown() override
    {
        nBestHeight = -1;
        nMinFeePerKB = 100000;
        nRelayFeePerKB = 100000;
    }

    CTxBuilder builder;
};

// One push of nBytes bytes. The script is longer than its data: from 256 bytes on the prefix takes
// three bytes, so Push(497) is 500 bytes long and Push(498) is 501.
CScript Push(size_t nBytes)
{
    CScript script;
    script << valtype(nBytes, 0x01);
    return script;
}

// Gives an empty string for an accepted transaction. A refusal that sets no reason would come back
// as "unchanged" and fail the comparison. The calling test already holds cs_main, so this relies
// on the lock being recursive.
std::string Reason(const CTransaction& tx)
{
    SCOPED_LOCK(cs_main);
    std::string strReason = "unchanged";
    return MeetsRelayPolicy(tx, strReason) ? "" : strReason;
}

TEST_F(PolicyTest, RelayPolicyNamesTheFirstFailedRule)
{
    SCOPED_LOCK(cs_main);
    const CTransaction txGood = builder.Spend({builder.Fund(COIN), builder.Fund(COIN)}, 1, 0);
    std::string strReason = "unchanged";
    EXPECT_TRUE(MeetsRelayPolicy(txGood, strReason));
    EXPECT_EQ(strReason, "unchanged");

    CScript scriptDup;
    scriptDup << OP_DUP;
    CScript scriptTrue;
    scriptTrue << OP_1;
    struct Case {
        const char* name;
        void (*change)(CTransaction&, const CScript& dup, const CScript& nonstandard);
        const char* reason;
    };
    // Each change is applied to a fresh copy of the accepted transaction. Cases with two faults
    // fix the order of the rules: version comes before lock time, inputs are examined in turn, and
    // inputs come before outputs.
    const Case cases[] = {
        {"version 2", [](CTransaction& tx, const CScript&, const CScript&) { tx.nVersion = 2; }, "version"},
        {"lock time ahead, sequence not final",
         [](CTransaction& tx, const CScript&, const CScript&) {
             tx.nLockTime = 2000;
             tx.vin[0].nSequence = 0;
         },
         "not-final"},
        {"version before lock time",
         [](CTransaction& tx, const CScript&, const CScript&) {
             tx.nVersion = 2;
             tx.nLockTime = 2000;
             tx.vin[0].nSequence = 0;
         },
         "version"},
        {"lock time ahead, every sequence final",
         [](CTransaction& tx, const CScript&, const CScript&) { tx.nLockTime = 2000; }, ""},
        {"size 100000",
         [](CTransaction& tx, const CScript&, const CScript&) {
             // The old script is removed first so that the measured size does not include it.
             tx.vout[0].scriptPubKey = CScript();
             tx.vout[0].scriptPubKey.assign(100000 - tx.GetSerializeSize() - 2, 0x01);
         },
         "tx-size"},
        {"script of 501 bytes",
         [](CTransaction& tx, const CScript&, const CScript&) { tx.vin[1].scriptSig = Push(498); }, "scriptsig-size"},
        {"script of 500 bytes",
         [](CTransaction& tx, const CScript&, const CScript&) { tx.vin[1].scriptSig = Push(497); }, ""},
        {"non-push before a large input",
         [](CTransaction& tx, const CScript& dup, const CScript&) {
             tx.vin[0].scriptSig = dup;
             tx.vin[1].scriptSig = Push(600);
         },
         "scriptsig-not-pushonly"},
        {"inputs before outputs",
         [](CTransaction& tx, const CScript& dup, const CScript& nonstandard) {
             tx.vin[1].scriptSig = dup;
             tx.vout[0].scriptPubKey = nonstandard;
         },
         "scriptsig-not-pushonly"},
        {"nonstandard output",
         [](CTransaction& tx, const CScript&, const CScript& nonstandard) { tx.vout.emplace_back(1, nonstandard); },
         "scriptpubkey"},
    };
    for (const Case& c : cases) {
        CTransaction tx = txGood;
        c.change(tx, scriptDup, scriptTrue);
        EXPECT_EQ(Reason(tx), c.reason) << c.name;
    }
}

// A transaction without inputs of exactly nSize bytes: one output of a coin
// padded to size, then nSmall outputs of 99999 units.
CTransaction TxOfSize(uint32_t nSize, int nSmall = 0)
{
    CTransaction tx;
    tx.vout.emplace_back(COIN, CScript());
    for (int i = 0; i < nSmall; i++)
        tx.vout.emplace_back(99999, CScript());
    const uint32_t nBare = tx.GetSerializeSize() + 2; // the length grows to 3 bytes
    // The two bytes added above are right only while the script length lies between 253 and 65535,
    // where the length takes three bytes instead of one. The check below catches sizes outside
    // that range.
    tx.vout[0].scriptPubKey.assign(nSize - nBare, 0x01);
    EXPECT_EQ(tx.GetSerializeSize(), nSize);
    return tx;
}

// The fee is one base for each started step of 1000 bytes, so 999 bytes cost one and 1000 cost
// two. A free transaction drops that part but still pays one base per small output. The block
// multiplier agrees with the integer quotient 50000 / (50000 - new size): a new size of 33333
// gives 50000 / 16667 = 2, and 33334 gives 50000 / 16666 = 3.
TEST_F(PolicyTest, MinimumFeeSteps)
{
    constexpr int64_t BASE = 100000;
    struct Case {
        uint32_t nSize;
        int nSmall;
        uint32_t nBlockSize;
        bool fAllowFree;
        FeeMode mode;
        int64_t nFee;
    };
    const Case cases[] = {
        {999, 0, 1, false, FEE_FOR_SEND, BASE},
        {1000, 0, 1, false, FEE_FOR_SEND, 2 * BASE},
        {4999, 0, 1, true, FEE_FOR_SEND, 0},
        {4999, 2, 1, true, FEE_FOR_SEND, 2 * BASE},
        {5000, 0, 1, true, FEE_FOR_SEND, 6 * BASE},
        {15999, 0, 1, true, FEE_FOR_RELAY, 0},
        {15999, 1, 1, true, FEE_FOR_BLOCK, BASE},
        {16000, 0, 1, true, FEE_FOR_RELAY, 17 * BASE},
        {999, 1, 1, false, FEE_FOR_RELAY, 2 * BASE},
        // In a block: doubled from 25000 bytes, tripled from 33334, refused from 50000.
        {1000, 0, 23999, false, FEE_FOR_BLOCK, 2 * BASE},
        {1000, 0, 24000, false, FEE_FOR_BLOCK, 4 * BASE},
        {1000, 0, 32333, false, FEE_FOR_BLOCK, 4 * BASE},
        {1000, 0, 32334, false, FEE_FOR_BLOCK, 6 * BASE},
        {1000, 0, 48999, true, FEE_FOR_BLOCK, 0},
        {1000, 0, 49000, true, FEE_FOR_BLOCK, MAX_AMOUNT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ComputeMinimumFee(TxOfSize(c.nSize, c.nSmall), c.nBlockSize, c.fAllowFree, c.mode), c.nFee)
            << c.nSize << " bytes, " << c.nSmall << " small, block " << c.nBlockSize;
    }
}

TEST_F(PolicyTest, MinimumFeeUsesTheBaseOfItsMode)
{
    nMinFeePerKB = 7;
    nRelayFeePerKB = 11;
    // 2500 bytes count as 1 + 2 = 3 steps, so the fees are 3 * 7 = 21 and 3 * 11 = 33.
    const CTransaction tx = TxOfSize(2500);
    EXPECT_EQ(ComputeMinimumFee(tx, 1, false, FEE_FOR_SEND), 21);
    EXPECT_EQ(ComputeMinimumFee(tx, 1, false, FEE_FOR_BLOCK), 21);
    EXPECT_EQ(ComputeMinimumFee(tx, 1, false, FEE_FOR_RELAY), 33);
}

TEST_F(PolicyTest, MinimumFeeSaturatesWithHugeBases)
{
    nMinFeePerKB = std::numeric_limits<int64_t>::max();
    nRelayFeePerKB = std::numeric_limits<int64_t>::max() / 3;
    const CTransaction tx = TxOfSize(60000, 20);
    EXPECT_EQ(ComputeMinimumFee(tx, 1, false, FEE_FOR_SEND), MAX_AMOUNT);
    EXPECT_EQ(ComputeMinimumFee(TxOfSize(1000, 20), 1, true, FEE_FOR_SEND), MAX_AMOUNT); // surcharge alone
    EXPECT_EQ(ComputeMinimumFee(TxOfSize(1000), 30000, false, FEE_FOR_RELAY), MAX_AMOUNT);
    // Added in 32 bits, this block size and the 1000 bytes would wrap around to 999, which looks
    // like a nearly empty block.
    EXPECT_EQ(ComputeMinimumFee(TxOfSize(1000), std::numeric_limits<uint32_t>::max(), false, FEE_FOR_RELAY),
              MAX_AMOUNT);
}

TEST_F(PolicyTest, NoOutputIsDust)
{
    EXPECT_FALSE(CTxOut(0, CScript()).IsBelowDustLimit());
    EXPECT_FALSE(CTxOut(1, builder.scriptPubKey).IsBelowDustLimit());
}

// Pays to the hash of the raw script bytes, so a spender has to push exactly those bytes as its
// last item.
CScript ScriptHashOf(const CScript& redeem)
{
    CScript script;
    script.PayTo(CScriptID(Ripemd160Sha256(redeem.begin(), redeem.end())));
    return script;
}

// An input is standard when its script leaves as many items as the spent output needs. One of two
// signatures needs two items, the leading OP_0 and the signature, so a second OP_0 is one too
// many. For a script hash the pushed script comes on top, and the items its own form needs are
// counted too. A script hash inside another is refused.
TEST_F(PolicyTest, StandardInputsLeaveExactlyTheExpectedStack)
{
    CScript multisig;
    multisig.MakeMultisig(1, {builder.key.GetPubKey().ComputeKeyId(), CKeyID(uint160(7))});
    const CScript scriptHashOfScriptHash = ScriptHashOf(ScriptHashOf(multisig));
    CScript nonstandard;
    nonstandard << OP_1;
    // Filler bytes are enough here, because the expected results depend on the number of items and
    // not on a valid signature.
    const valtype sig(66, 0x01);
    const valtype vchMultisig(multisig.begin(), multisig.end());
    const CScript innerScriptHash = ScriptHashOf(multisig);
    const valtype vchInner(innerScriptHash.begin(), innerScriptHash.end());

    struct Case {
        const char* name;
        CScript spent;
        CScript scriptSig;
        bool fStandard;
    };
    const Case cases[] = {
        {"multisig 1 of 2", multisig, CScript() << OP_0 << sig, true},
        {"multisig with an extra push", multisig, CScript() << OP_0 << OP_0 << sig, false},
        {"script hash of multisig", ScriptHashOf(multisig), CScript() << OP_0 << sig << vchMultisig, true},
        {"script hash missing a signature", ScriptHashOf(multisig), CScript() << OP_0 << vchMultisig, false},
        {"script hash of script hash", scriptHashOfScriptHash, CScript() << sig << vchInner, false},
        {"script hash with empty script", ScriptHashOf(multisig), CScript(), false},
        {"nonstandard output", nonstandard, CScript() << sig, false},
        {"script that fails", multisig, CScript() << OP_DUP, false},
    };
    for (const Case& c : cases) {
        CTransaction tx;
        tx.vin.emplace_back(builder.FundTo(c.spent, COIN), c.scriptSig);
        tx.vout.emplace_back(COIN, builder.scriptPubKey);
        // The funding output must be visible in the view before the input check can look up what
        // is being spent.
        ASSERT_TRUE(tx.InputsAvailable(builder.view));
        EXPECT_EQ(HasStandardInputs(tx, builder.view), c.fStandard) << c.name;
    }

    const CTransaction txSigned = builder.Spend({builder.Fund(COIN)}, 1, 0);
    EXPECT_TRUE(HasStandardInputs(txSigned, builder.view));
    CTransaction txCoinbase;
    // A null previous output makes this a coinbase. It passes although its OP_DUP would fail on an
    // empty stack, because it spends no output that could be examined.
    txCoinbase.vin.emplace_back(COutPoint(), CScript() << OP_DUP);
    EXPECT_TRUE(HasStandardInputs(txCoinbase, builder.view));
}

} // namespace
