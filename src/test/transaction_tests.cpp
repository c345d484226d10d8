/*
 * Checks transactions from three sides: the byte form and the id hashed from it, the rules of
 * CheckTransaction with their log lines and scores, and helpers such as the text form, the lock
 * time and the value sum. The byte form is compared with a hand-written hex string and with
 * ReferenceEncoder, which encodes random transactions on its own. The cases of Refusals start from
 * one valid transaction and change it, so that a failure points at that change. Tests that set
 * process-wide state, such as the log flags or the shutdown request, put it back afterwards.
 */
#include "transaction.h"

#include "clientversion.h"
#include "hash.h"
#include "serialize.h"
#include "strencodings.h"
#include "ui_interface.h"
#include "util.h"

#include <cstdlib>
#include <functional>
#include <iterator>
#include <random>
#include <ios>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Writes in network mode, while FromHexForm reads in disk mode with another version constant, so a
// round trip also shows that the form does not depend on either.
std::string ToHexForm(const CTransaction& tx)
{
    CDataStream ss(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    ss << tx;
    return BytesToHex(ss.begin(), ss.end());
}

CTransaction FromHexForm(const std::string& hex)
{
    const std::vector<unsigned char> bytes = HexToBytes(hex);
    CDataStream ss(SERIAL_DISK, CLIENT_RELEASE_VERSION);
    ss.write(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
    CTransaction tx;
    ss >> tx;
    // Bytes left over mean that the reader stopped before the end of the form. The ASSERT macros
    // cannot be used here, since the function returns a value.
    EXPECT_TRUE(ss.empty());
    return tx;
}

// Takes the bytes as the raw script and adds no push opcodes: {0x01, 0xab} is one push of the byte
// 0xab.
CScript ScriptOf(const std::vector<unsigned char>& bytes)
{
    return CScript(bytes.begin(), bytes.end());
}

uint256 HashOf(unsigned char fill)
{
    uint256 hash;
    std::fill(hash.begin(), hash.end(), fill);
    return hash;
}

// Two inputs and two outputs with every field distinguishable in the bytes.
CTransaction CraftedTransaction()
{
    CTransaction tx;
    uint256 hash0;
    // Ascending bytes make the order visible: the serialized form keeps 00 to 1f, while the text
    // form prints the id from 1f down to 00.
    for (size_t i = 0; i < hash0.size(); i++)
        hash0.begin()[i] = static_cast<unsigned char>(i);
    tx.vin.emplace_back(COutPoint(hash0, 1), ScriptOf({0x01, 0xab}), 0xFFFFFFFE);
    // Script and sequence keep their defaults, seen in the hex as a zero length and ffffffff. The
    // index 0x203 becomes 03020000, least significant byte first.
    tx.vin.emplace_back(COutPoint(HashOf(0x11), 0x203));
    std::vector<unsigned char> keyHash = {0x14};
    keyHash.insert(keyHash.end(), 20, 0x22);
    keyHash.push_back(0xac);
    // 5000000000 is 0x12a05f200, more than 32 bits hold, so the fifth byte of the value is used
    // too: 00f2052a01000000.
    tx.vout.emplace_back(5000000000, ScriptOf(keyHash));
    tx.vout.emplace_back(1, ScriptOf({0x51}));
    tx.nLockTime = 0x123456;
    return tx;
}

// One string per field in stored order, a script together with its length. The sizes add up to 4 +
// 1 + 43 + 41 + 1 + 31 + 10 + 4 = 135 bytes. A change here also changes the hash expected in
// SerializedFormKnownAnswer and TextForm.
const char* const CRAFTED_HEX =
    "01000000"
    "02"
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
    "01000000"
    "0201ab"
    "feffffff"
    "1111111111111111111111111111111111111111111111111111111111111111"
    "03020000"
    "00"
    "ffffffff"
    "02"
    "00f2052a01000000"
    "16142222222222222222222222222222222222222222ac"
    "0100000000000000"
    "0151"
    "56341200";

// A valid ordinary transaction: one input, one output.
CTransaction SimpleTransaction()
{
    CTransaction tx;
    tx.vin.emplace_back(COutPoint(HashOf(0x01), 0), ScriptOf({0x01, 0x01}));
    tx.vout.emplace_back(COIN, ScriptOf({0x51}));
    return tx;
}

std::string Repeat(const std::string& text, size_t nTimes)
{
    std::string result;
    for (size_t i = 0; i < nTimes; i++)
        result += text;
    return result;
}

CTransaction CoinbaseWithScriptSize(size_t nSize)
{
    CTransaction tx;
    // A single input with the null outpoint makes a coinbase. nSize is the length of the script
    // itself, without its length prefix.
    tx.vin.emplace_back(COutPoint(), ScriptOf(std::vector<unsigned char>(nSize, 0x07)));
    tx.vout.emplace_back(COIN, ScriptOf({0x51}));
    return tx;
}

// Logs to standard output so that a test can read the failure messages.
class CheckTransactionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The flags are global to the test process, so TearDown needs their old values. Without
        // timestamps the log line is fixed text that Refusals can compare exactly.
        fSavedConsole = fLogToConsole;
        fSavedTimestamps = fTimestampLog;
        fLogToConsole = true;
        fTimestampLog = false;
    }
    void TearDown() override
    {
        fLogToConsole = fSavedConsole;
        fTimestampLog = fSavedTimestamps;
    }

    // Runs the check on tx; returns its log output.
    std::string Check(const CTransaction& tx, CValidationState& state, bool& fResult)
    {
        testing::internal::CaptureStdout();
        fResult = tx.CheckTransaction(state);
        return testing::internal::GetCapturedStdout();
    }

private:
    bool fSavedConsole = false;
    bool fSavedTimestamps = false;
};


// A slow, plain encoder of the transaction form, to check the real one against.
class ReferenceEncoder
{
public:
    std::vector<unsigned char> bytes;

    // Appends the low nWidth bytes of n, least significant first: Le(0x203, 4) gives 03 02 00 00.
    // Callers cast signed fields to unsigned, so a version of -1 becomes ff ff ff ff.
    void Le(uint64_t n, int nWidth)
    {
        for (int i = 0; i < nWidth; i++)
            bytes.push_back(static_cast<unsigned char>(n >> (8 * i)));
    }
    // 252 gives fc, 253 gives fd fd 00 and 65536 gives fe 00 00 01 00. There is no 8-byte form, so
    // n must stay below 2^32.
    void CompactSize(uint64_t n)
    {
        if (n < 253) {
            Le(n, 1);
        } else if (n < 65536) {
            Le(253, 1);
            Le(n, 2);
        } else {
            Le(254, 1);
            Le(n, 4);
        }
    }
    void Script(const CScript& script)
    {
        CompactSize(script.size());
        bytes.insert(bytes.end(), script.begin(), script.end());
    }
    void Transaction(const CTransaction& tx)
    {
        Le(static_cast<uint32_t>(tx.nVersion), 4);
        CompactSize(tx.vin.size());
        for (const CTxIn& txin : tx.vin) {
            bytes.insert(bytes.end(), txin.prevout.hash.begin(), txin.prevout.hash.end());
            Le(txin.prevout.n, 4);
            Script(txin.scriptSig);
            Le(txin.nSequence, 4);
        }
        CompactSize(tx.vout.size());
        for (const CTxOut& txout : tx.vout) {
            Le(static_cast<uint64_t>(txout.nValue), 8);
            Script(txout.scriptPubKey);
        }
        Le(tx.nLockTime, 4);
    }
};

CScript RandomScript(std::mt19937_64& rng)
{
    // Mostly short scripts, sometimes across the 253 and 65536 length steps.
    static const size_t lengths[] = {0, 1, 25, 252, 253, 300, 65535, 65536};
    const size_t nLen = rng() % 4 != 0 ? rng() % 40 : lengths[rng() % std::size(lengths)];
    CScript script;
    for (size_t i = 0; i < nLen; i++)
        script.push_back(static_cast<unsigned char>(rng()));
    return script;
}

// Versions and amounts come from the full range and may be negative, and inputs or outputs may be
// absent: the byte form must carry even what CheckTransaction refuses.
CTransaction RandomTransaction(std::mt19937_64& rng)
{
    CTransaction tx;
    tx.nVersion = static_cast<int32_t>(rng());
    tx.nLockTime = static_cast<uint32_t>(rng());
    // One time in eight there are 253 inputs, the smallest count that takes three bytes; otherwise
    // 0 to 3.
    const size_t nIn = rng() % 8 == 0 ? 253 : rng() % 4;
    for (size_t i = 0; i < nIn; i++) {
        uint256 hash;
        for (unsigned char& byte : hash)
            byte = static_cast<unsigned char>(rng());
        // Inputs after the third get empty scripts, which keeps a 253-input transaction small. The
        // order in which the arguments call rng is up to the compiler, so the same seed may give
        // other transactions in another build; the comparison of the two encoders does not depend
        // on it.
        tx.vin.emplace_back(COutPoint(hash, static_cast<uint32_t>(rng())), i < 3 ? RandomScript(rng) : CScript(),
                            static_cast<uint32_t>(rng()));
    }
    for (size_t i = rng() % 4; i > 0; i--)
        tx.vout.emplace_back(static_cast<int64_t>(rng()), RandomScript(rng));
    return tx;
}

} // namespace

TEST(Transaction, SerializedFormKnownAnswer)
{
    const CTransaction tx = CraftedTransaction();
    EXPECT_EQ(ToHexForm(tx), CRAFTED_HEX);
    EXPECT_EQ(tx.GetSerializeSize(), 135u);
    EXPECT_EQ(FromHexForm(CRAFTED_HEX), tx);
    // The id is the double SHA-256 of the 135 bytes, printed in reverse byte order.
    EXPECT_EQ(tx.GetHash().ToHex(), "416f1b9bf34842e7b8b8402179202be42fc12050c1508cb74441ebab1a1ca3b4");
}

TEST(Transaction, SerializedFormMatchesReferenceOnRandomTransactions)
{
    std::mt19937_64 rng(3);
    for (int i = 0; i < (std::getenv("TOVALINE_SANITIZED") ? 50 : 200); i++) {
        const CTransaction tx = RandomTransaction(rng);
        ReferenceEncoder reference;
        reference.Transaction(tx);
        const std::string hex = ToHexForm(tx);
        ASSERT_EQ(hex, BytesToHex(reference.bytes)) << i;
        ASSERT_EQ(tx.GetSerializeSize(), reference.bytes.size()) << i;
        ASSERT_EQ(tx.GetHash(), Sha256d(reference.bytes.begin(), reference.bytes.end())) << i;
        ASSERT_EQ(FromHexForm(hex), tx) << i;
        // Found in raw bytes, whatever follows.
        std::vector<unsigned char> followed(reference.bytes.begin(), reference.bytes.end());
        // The result must be the size of the transaction alone, not that of the buffer.
        followed.push_back(0xfd);
        ASSERT_EQ(SerializedTransactionLength(followed.data(), followed.size()), reference.bytes.size()) << i;
    }
}

TEST(Transaction, NewTransactionAndNullForms)
{
    CTransaction tx = CraftedTransaction();
    tx.Reset();
    EXPECT_EQ(tx.nVersion, 1);
    EXPECT_TRUE(tx.vin.empty());
    EXPECT_TRUE(tx.vout.empty());
    EXPECT_EQ(tx.nLockTime, 0u);
    // Ten bytes: version 1, two zero counts and lock time 0.
    EXPECT_EQ(ToHexForm(tx), "01000000000000000000");

    EXPECT_TRUE(COutPoint().IsNull());
    // An outpoint is null only when the zero hash and NULL_INDEX come together. Likewise an output
    // of value 0 with an empty script is a real output, not the null one.
    EXPECT_FALSE(COutPoint(uint256(), 0).IsNull());
    EXPECT_FALSE(COutPoint(HashOf(1), COutPoint::NULL_INDEX).IsNull());
    EXPECT_TRUE(CTxOut().IsNull());
    EXPECT_FALSE(CTxOut(0, CScript()).IsNull());
}

TEST(Transaction, SerializeSizeMatchesSerializedBytes)
{
    // Script lengths on both sides of each compact-size width change.
    for (size_t nLen : {0u, 252u, 253u, 65535u, 65536u}) {
        CTransaction tx = SimpleTransaction();
        tx.vin[0].scriptSig = ScriptOf(std::vector<unsigned char>(nLen, 0x01));
        tx.vout[0].scriptPubKey = ScriptOf(std::vector<unsigned char>(nLen, 0x02));
        // The length prefix grows from 1 to 3 bytes at 253 and to 5 at 65536, so a size computed
        // with the wrong width differs from the bytes written. Each byte is two hex digits, hence
        // the factor 2.
        EXPECT_EQ(tx.GetSerializeSize() * 2, ToHexForm(tx).size()) << nLen;
        const std::vector<unsigned char> bytes = HexToBytes(ToHexForm(tx));
        EXPECT_EQ(SerializedTransactionLength(bytes.data(), bytes.size()), bytes.size()) << nLen;
    }
    CTransaction many = SimpleTransaction();
    // Here the output count itself takes three bytes: 4 + 1 + 43 + 3 + 253 * 9 + 4 = 2332 bytes.
    many.vout.assign(253, CTxOut(1, CScript()));
    EXPECT_EQ(many.GetSerializeSize() * 2, ToHexForm(many).size());
}

TEST(Transaction, TruncatedFormThrows)
{
    const std::vector<unsigned char> bytes = HexToBytes(CRAFTED_HEX);
    // Each prefix of 0 to 134 bytes must fail both ways: the raw scan returns 0 and the stream
    // throws. The full length is left out because it would succeed.
    for (size_t nKeep = 0; nKeep < bytes.size(); nKeep++) {
        EXPECT_EQ(SerializedTransactionLength(bytes.data(), nKeep), 0u) << nKeep;
        CDataStream ss(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
        ss.write(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(nKeep));
        CTransaction tx;
        EXPECT_THROW(ss >> tx, std::ios_base::failure) << nKeep;
    }
}

TEST(Transaction, IsCoinbaseTx)
{
    EXPECT_TRUE(CoinbaseWithScriptSize(2).IsCoinbaseTx());
    EXPECT_FALSE(SimpleTransaction().IsCoinbaseTx());
    CTransaction twoInputs = CoinbaseWithScriptSize(2);
    // The first prevout is still null; the second input alone ends the coinbase status.
    twoInputs.vin.emplace_back(COutPoint(HashOf(1), 0));
    EXPECT_FALSE(twoInputs.IsCoinbaseTx());
}

TEST(Transaction, GetValueOut)
{
    CTransaction tx = SimpleTransaction();
    tx.vout = {CTxOut(MAX_AMOUNT - 5, CScript()), CTxOut(5, CScript())};
    EXPECT_EQ(tx.GetValueOut(), MAX_AMOUNT);

    // {5, -1, 3} sums to 7, so it is refused only if each value is checked. {MAX_AMOUNT, 1} is the
    // reverse: each value is in range and the sum is not.
    const std::vector<std::vector<int64_t>> vBad = {{-1}, {MAX_AMOUNT + 1}, {MAX_AMOUNT, 1}, {5, -1, 3}};
    for (const auto& vValues : vBad) {
        tx.vout.clear();
        for (int64_t nValue : vValues)
            tx.vout.emplace_back(nValue, CScript());
        EXPECT_THROW((void)tx.GetValueOut(), std::runtime_error);
    }
}

TEST(Transaction, IsLockTimeFinal)
{
    // Lock times below 500000000 are compared with nHeight, the others with nTime, and are final
    // when strictly lower. In {100, 100, 0x7FFFFFFF} the time would pass, so the case shows that
    // the height is used. 0xFFFFFFFF read as a signed number would be -1 and lower than the time
    // in both of its cases.
    struct Case {
        uint32_t nLockTime;
        int nHeight;
        int64_t nTime;
        bool fFinal;          // with a non-final input
    } const cases[] = {
        {0, 1, 1, true},
        {100, 101, 0x7FFFFFFF, true},
        {100, 100, 0x7FFFFFFF, false}, // equal height is not yet final
        {499999999, 500000000, 0, true},
        {499999999, 499999999, 0x7FFFFFFF, false}, // still a height
        {500000000, 0x7FFFFFFF, 500000001, true}, // a time from here on
        {500000000, 0x7FFFFFFF, 500000000, false},
        {0xFFFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF, false},
        {0xFFFFFFFF, 1, 0x100000000, true}, // compared without sign
    };
    for (const Case& c : cases) {
        CTransaction tx = SimpleTransaction();
        tx.nLockTime = c.nLockTime;
        tx.vin[0].nSequence = 0;
        EXPECT_EQ(tx.IsLockTimeFinal(c.nHeight, c.nTime), c.fFinal) << c.nLockTime << " " << c.nHeight;
        // When every input is final the lock time no longer counts, even in the cases refused
        // above.
        tx.vin[0].nSequence = SEQUENCE_FINAL;
        EXPECT_TRUE(tx.IsLockTimeFinal(c.nHeight, c.nTime)) << c.nLockTime;
    }
}

TEST_F(CheckTransactionTest, Refusals)
{
    struct Case {
        const char* name;
        std::function<void(CTransaction&)> mutate;
        const char* message;
        int nScore;
    };
    const auto bigScript = [](CTransaction& tx, size_t nExtra) {
        // Pads the scriptSig so that the transaction is 200000 + nExtra bytes.
        tx.vin[0].scriptSig.clear();
        // The size already holds one length byte for the empty script, so four are added. For
        // nExtra = 1 the base is 61 + 4 = 65 bytes and the script 199936, which makes 200001.
        const uint32_t nBase = tx.GetSerializeSize() + 4; // 5-byte length prefix
        tx.vin[0].scriptSig = ScriptOf(std::vector<unsigned char>(MAX_TX_SIZE + nExtra - nBase, 0x01));
        ASSERT_EQ(tx.GetSerializeSize(), MAX_TX_SIZE + nExtra);
    };
    // The order of the checks is part of what is tested, since a transaction with two faults
    // reports the one found first. The last case needs its two inputs: a lone null prevout would
    // be a coinbase and fall under the script size rule instead.
    const Case cases[] = {
        {"no inputs", [](CTransaction& tx) { tx.vin.clear(); }, "vin empty", 10},
        {"no outputs", [](CTransaction& tx) { tx.vout.clear(); }, "vout empty", 10},
        {"first failure wins", [](CTransaction& tx) { tx.vin.clear(); tx.vout[0].nValue = -1; }, "vin empty", 10},
        {"too large", [&](CTransaction& tx) { bigScript(tx, 1); }, "size limits failed", 100},
        {"negative output", [](CTransaction& tx) { tx.vout[0].nValue = -1; }, "txout.nValue negative", 100},
        {"output too high", [](CTransaction& tx) { tx.vout[0].nValue = MAX_AMOUNT + 1; },
         "txout.nValue too high", 100},
        {"total too high",
         [](CTransaction& tx) {
             tx.vout[0].nValue = MAX_AMOUNT;
             tx.vout.emplace_back(1, CScript());
         },
         "txout total out of range", 100},
        {"sum checked before later sign",
         [](CTransaction& tx) {
             // The running total passes MAX_AMOUNT at the second output, before the -1 is reached,
             // although all three values sum to exactly MAX_AMOUNT.
             tx.vout[0].nValue = MAX_AMOUNT;
             tx.vout.emplace_back(1, CScript());
             tx.vout.emplace_back(-1, CScript());
         },
         "txout total out of range", 100},
        {"duplicate inputs",
         [](CTransaction& tx) {
             // Script and sequence are made to differ, so the two inputs share only their prevout,
             // and that is enough to be duplicates.
             tx.vin.push_back(tx.vin[0]);
             tx.vin[1].scriptSig = ScriptOf({0x02});
             tx.vin[1].nSequence = 7;
         },
         "duplicate inputs", 100},
        {"coinbase script 1 byte", [](CTransaction& tx) { tx = CoinbaseWithScriptSize(1); },
         "coinbase script size", 100},
        {"coinbase script 101 bytes", [](CTransaction& tx) { tx = CoinbaseWithScriptSize(101); },
         "coinbase script size", 100},
        {"null prevout outside a coinbase",
         [](CTransaction& tx) { tx.vin.emplace_back(COutPoint(), ScriptOf({0x01, 0x02})); },
         "prevout is null", 10},
    };
    for (const Case& c : cases) {
        CTransaction tx = SimpleTransaction();
        c.mutate(tx);
        CValidationState state;
        bool fResult = true;
        const std::string log = Check(tx, state, fResult);
        EXPECT_FALSE(fResult) << c.name;
        // The whole log is compared, so a refusal must write exactly one line.
        EXPECT_EQ(log, std::string("ERROR: CTransaction::CheckTransaction() : ") + c.message + "\n") << c.name;
        EXPECT_TRUE(state.IsInvalid()) << c.name;
        EXPECT_EQ(state.GetScore(), c.nScore) << c.name;
        EXPECT_FALSE(state.CorruptionPossible()) << c.name;
    }
}

TEST_F(CheckTransactionTest, Acceptances)
{
    CTransaction exactSize = SimpleTransaction();
    exactSize.vin[0].scriptSig = ScriptOf(std::vector<unsigned char>(199900, 0x01));
    // 199900 bytes already need the 5-byte length prefix, so growing the script does not widen it:
    // 65 + 199900 = 199965, and 35 more bytes reach the limit.
    exactSize.vin[0].scriptSig.resize(exactSize.vin[0].scriptSig.size() + MAX_TX_SIZE - exactSize.GetSerializeSize());
    ASSERT_EQ(exactSize.GetSerializeSize(), MAX_TX_SIZE);

    CTransaction maxOutput = SimpleTransaction();
    maxOutput.vout[0].nValue = MAX_AMOUNT;

    CTransaction zeroOutput = SimpleTransaction();
    zeroOutput.vout[0].nValue = 0;

    // These lie on the accepted side of the limits in Refusals: full size, highest and zero
    // amount, and coinbase scripts of 2 and 100 bytes.
    for (const CTransaction& tx :
         {SimpleTransaction(), exactSize, maxOutput, zeroOutput, CoinbaseWithScriptSize(2), CoinbaseWithScriptSize(100)}) {
        CValidationState state;
        bool fResult = false;
        EXPECT_EQ(Check(tx, state, fResult), "");
        EXPECT_TRUE(fResult);
        EXPECT_TRUE(state.IsValid());
        EXPECT_EQ(state.GetScore(), 0);
    }
}

TEST_F(CheckTransactionTest, ScoresAccumulateAndErrorModeSticks)
{
    CTransaction noInputs = SimpleTransaction();
    noInputs.vin.clear();
    bool fResult = true;

    CValidationState state;
    (void)Check(noInputs, state, fResult);
    (void)Check(noInputs, state, fResult);
    EXPECT_EQ(state.GetScore(), 20);

    CValidationState errorState;
    // A state in error mode takes no more refusals: the check still returns false, but the mode
    // stays and the score is not raised.
    EXPECT_FALSE(errorState.Error());
    (void)Check(noInputs, errorState, fResult);
    EXPECT_FALSE(fResult);
    EXPECT_TRUE(errorState.IsError());
    EXPECT_EQ(errorState.GetScore(), 0);
}

TEST(ValidationState, InvalidSetsAndClearsCorruption)
{
    CValidationState state;
    // Invalid returns its first argument, adds the second to the score and sets the corruption
    // flag to the third. The later call leaves the last two out, so it adds nothing and clears the
    // flag.
    EXPECT_TRUE(state.Invalid(true, 5, true));
    EXPECT_TRUE(state.IsInvalid());
    EXPECT_TRUE(state.CorruptionPossible());
    EXPECT_FALSE(state.Invalid(false));
    EXPECT_FALSE(state.CorruptionPossible());
    EXPECT_EQ(state.GetScore(), 5);
    EXPECT_EQ(state.GetMode(), CValidationState::MODE_INVALID);
}

TEST(Transaction, TextForm)
{
    const CTransaction tx = CraftedTransaction();
    // The pushed byte ab is 2b with the sign bit set, so it prints as -43. The final sequence of
    // the second input is not printed. The first output script is cut to 30 characters, and the
    // second output, with its one-byte script, prints as an error.
    const std::string expected =
        "CTransaction(hash=416f1b9bf34842e7b8b8402179202be42fc12050c1508cb74441ebab1a1ca3b4, ver=1, vin.size=2, "
        "vout.size=2, nLockTime=1193046)\n"
        "    CTxIn(COutPoint(1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100, 1), "
        "scriptSig=-43, nSequence=4294967294)\n"
        "    CTxIn(COutPoint(1111111111111111111111111111111111111111111111111111111111111111, 515), scriptSig=)\n"
        "    CTxOut(nValue=50.00000000, scriptPubKey=222222222222222222222222222222)\n"
        "    CTxOut(error)\n";
    EXPECT_EQ(tx.ToString(), expected);

    // A coinbase input shows its whole script in hex; another input at most
    // 24 characters of its script text.
    const CTransaction coinbase = CoinbaseWithScriptSize(40);
    EXPECT_EQ(coinbase.vin[0].ToString(),
              "CTxIn(COutPoint(0000000000000000000000000000000000000000000000000000000000000000, 4294967295), "
              "coinbase " + Repeat("07", 40) + ")");
    CTxIn longScript(COutPoint(HashOf(0x11), 0), ScriptOf(std::vector<unsigned char>(41, 0x07)));
    // Byte 0 becomes a push of the 40 bytes after it. Their text is 80 hex digits, of which 24 are
    // kept.
    longScript.scriptSig[0] = 40;
    EXPECT_EQ(longScript.ToString(),
              "CTxIn(COutPoint(1111111111111111111111111111111111111111111111111111111111111111, 0), scriptSig=" +
                  Repeat("07", 12) + ")");
    // The cut counts characters, not opcodes: four names with their spaces take 28 of the 30,
    // which leaves OP of the fifth.
    EXPECT_EQ(CTxOut(150000001, ScriptOf(std::vector<unsigned char>(6, OP_NOP))).ToString(),
              "CTxOut(nValue=1.50000001, scriptPubKey=OP_NOP OP_NOP OP_NOP OP_NOP OP)");
}

TEST(Transaction, CountLegacySigOps)
{
    CTransaction tx = SimpleTransaction();
    tx.vin[0].scriptSig = ScriptOf({OP_CHECKSIG, OP_CHECKSIGVERIFY});
    // 1-of-1 multisig: counted as 20 here, whatever its key count.
    std::vector<unsigned char> multisig = {OP_1, 0x14};
    multisig.insert(multisig.end(), 20, 0x33);
    multisig.insert(multisig.end(), {OP_1, OP_CHECKMULTISIG});
    tx.vout[0].scriptPubKey = ScriptOf(multisig);
    tx.vout.emplace_back(1, ScriptOf({0x4c})); // truncated push: nothing counted
    // Two from the input script, 20 from the multisig and none from the truncated push.
    EXPECT_EQ(CountLegacySigOps(tx), 22u);
}

TEST(ValidationState, AbortIsFatalAndKeepsTheScore)
{
    CValidationState state;
    (void)state.Invalid(false, 10);
    EXPECT_FALSE(state.Abort("Failed to write block"));
    EXPECT_TRUE(state.IsError());
    EXPECT_EQ(state.GetScore(), 10);
    EXPECT_TRUE(IsShutdownRequested());
    EXPECT_EQ(strStatusWarning.get(), "Failed to write block");
    (void)state.Invalid(false, 100); // error mode sticks
    EXPECT_TRUE(state.IsError());
    EXPECT_EQ(state.GetScore(), 10);
    // Both are global, and a shutdown request left set would be seen by tests that run later in
    // this process.
    fShutdownRequested = false;
    strStatusWarning = "";
}
