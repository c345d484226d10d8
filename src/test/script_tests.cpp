/*
 * Checks script building, parsing and classification against literal byte strings. Small helpers
 * build scripts either from raw hex, which allows malformed input, or from key IDs filled with one
 * repeated byte, so that expected contents are easy to state. The tests go from single pushes and
 * opcodes to output templates, destinations and signature counts, then to text output, pattern
 * removal and stack numbers. Many cases sit on a length limit or end in a truncated push, where
 * the parser has to stop without reading on.
 */
#include "script.h"

#include "strencodings.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The bytes are taken over as they are, with no push opcode added, so truncated and otherwise
// invalid scripts can be built.
CScript ScriptFromHex(const std::string& hex)
{
    valtype bytes = HexToBytes(hex);
    return CScript(bytes.data(), bytes.data() + bytes.size());
}

valtype Bytes(size_t n, unsigned char fill)
{
    return valtype(n, fill);
}

CKeyID KeyIdOf(unsigned char fill)
{
    CKeyID id;
    for (unsigned char& b : id)
        b = fill;
    return id;
}

// Must give the same 20 bytes as KeyIdOf for the same fill, since tests build a script from one
// and compare its pushes with the other.
valtype KeyIdBytes(unsigned char fill)
{
    return Bytes(20, fill);
}

TxOutType TypeOf(const CScript& script, std::vector<valtype>* solutionsOut = nullptr)
{
    TxOutType type = OUT_KEYHASH;
    std::vector<valtype> solutions;
    bool fMatched = MatchTemplate(script, type, solutions);
    // A failed match must leave no solutions behind. The exception is a script shaped like
    // multisig with bad counts, for which MatchTemplate returns false but still sets OUT_MULTISIG.
    if (!fMatched && type != OUT_MULTISIG) {
        EXPECT_TRUE(solutions.empty());
    }
    if (solutionsOut)
        *solutionsOut = solutions;
    // A failed match is folded into OUT_NONSTANDARD, which hides the type that was set. Tests that
    // care about that type call MatchTemplate directly.
    return fMatched ? type : OUT_NONSTANDARD;
}

// The number of keys pushed and the number declared are separate, so inconsistent scripts can be
// made: Multisig(1, 2, 3) pushes two keys and declares three. The keys are filled with 1, 2 and so
// on, in order.
CScript Multisig(int m, int nKeys, int n)
{
    CScript script;
    script << CScript::EncodeOP_N(m);
    for (int i = 0; i < nKeys; ++i)
        script << KeyIdBytes(static_cast<unsigned char>(i + 1));
    script << CScript::EncodeOP_N(n) << OP_CHECKMULTISIG;
    return script;
}

} // namespace

TEST(Script, PushFormsAreShortest)
{
    struct Case {
        size_t nSize;
        std::string prefixHex;
    };
    // Up to 75 bytes the length is itself the opcode. From 76 on, 4c takes one length byte, from
    // 256 on 4d takes two, and from 65536 on 4e takes four, low byte first. So 256 is written as
    // 4d 00 01.
    const Case cases[] = {
        {0, "00"}, {1, "01"}, {75, "4b"}, {76, "4c4c"}, {255, "4cff"}, {256, "4d0001"}, {65535, "4dffff"},
        {65536, "4e00000100"},
    };
    for (const Case& c : cases) {
        CScript script;
        script << Bytes(c.nSize, 0xab);
        const valtype prefix = HexToBytes(c.prefixHex);
        ASSERT_EQ(script.size(), prefix.size() + c.nSize) << c.nSize;
        EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), script.begin())) << c.nSize;

        CScript::const_iterator pc = script.begin();
        opcodetype opcode;
        valtype data;
        ASSERT_TRUE(script.ReadOp(pc, opcode, data)) << c.nSize;
        EXPECT_EQ(data, Bytes(c.nSize, 0xab));
        EXPECT_EQ(pc, script.end());
    }
    // A one-byte value that has its own number opcode is still written as a plain push of length
    // 1.
    CScript five;
    five << valtype{0x05};
    EXPECT_EQ(BytesToHex(five), "0105");
}

TEST(Script, OpcodeAppendRejectsValuesAbove255)
{
    CScript script;
    script << OP_DUP << OP_CHECKSIG;
    EXPECT_EQ(BytesToHex(script), "76ac");
    EXPECT_THROW(script << static_cast<opcodetype>(256), std::runtime_error);
    // The refused append must leave the script as it was, with its two opcodes.
    EXPECT_EQ(script.size(), 2U);
}

TEST(Script, ReadOpFailsOnTruncatedPushes)
{
    // Each script promises more than it has. "4c02ff" claims two bytes and holds one, and
    // "4e000000" ends inside its four-byte length.
    const char* const truncated[] = {"01", "4c", "4c02ff", "4d01", "4d0200ff", "4e000000", "4e01000000"};
    for (const char* hex : truncated) {
        CScript script = ScriptFromHex(hex);
        CScript::const_iterator pc = script.begin();
        // The outputs start with other values, so the checks show that a failed read overwrites
        // them.
        opcodetype opcode = OP_0;
        valtype data{1};
        EXPECT_FALSE(script.ReadOp(pc, opcode, data)) << hex;
        EXPECT_EQ(opcode, OP_INVALIDOPCODE) << hex;
        EXPECT_TRUE(data.empty()) << hex;
        // The position has moved past the opcode byte only, not to the end of the script.
        EXPECT_EQ(pc, script.begin() + 1) << hex;
    }
    CScript empty;
    CScript::const_iterator pc = empty.begin();
    opcodetype opcode;
    EXPECT_FALSE(empty.ReadOp(pc, opcode));
}

TEST(Script, OpcodeNames)
{
    struct Case {
        int opcode;
        const char* name;
    };
    // Direct pushes (1 to 75) have no name, 79 and 81 to 96 are shown as the numbers they push,
    // and values outside one byte, such as 256 and -1, are accepted and give OP_UNKNOWN.
    const Case cases[] = {
        {0, "0"}, {1, "OP_UNKNOWN"}, {75, "OP_UNKNOWN"}, {76, "OP_PUSHDATA1"}, {78, "OP_PUSHDATA4"},
        {79, "-1"}, {80, "OP_RESERVED"}, {81, "1"}, {96, "16"}, {97, "OP_NOP"}, {106, "OP_RETURN"},
        {130, "OP_SIZE"}, {146, "OP_0NOTEQUAL"}, {165, "OP_WITHIN"}, {169, "OP_HASH160"},
        {175, "OP_CHECKMULTISIGVERIFY"}, {176, "OP_NOP1"}, {185, "OP_NOP10"}, {186, "OP_UNKNOWN"},
        {0xfa, "OP_UNKNOWN"}, {0xfb, "OP_UNKNOWN"}, {0xfd, "OP_PUBKEYHASH"}, {0xff, "OP_INVALIDOPCODE"},
        {256, "OP_UNKNOWN"}, {-1, "OP_UNKNOWN"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(OpcodeName(c.opcode), c.name) << c.opcode;
    EXPECT_STREQ(TxOutTypeName(OUT_NONSTANDARD), "nonstandard");
    EXPECT_STREQ(TxOutTypeName(OUT_KEYHASH), "pubkeyhash");
    EXPECT_STREQ(TxOutTypeName(OUT_SCRIPTHASH), "scripthash");
    EXPECT_STREQ(TxOutTypeName(OUT_MULTISIG), "multisig");
    // An unlisted type gives a null pointer and not a text, so it must be tested before it is
    // printed.
    EXPECT_EQ(TxOutTypeName(4), nullptr);
}

TEST(Script, TemplatesMatchByPushedLength)
{
    CScript keyHash;
    keyHash.PayTo(KeyIdOf(7));
    // The key hash output is a 20-byte push (14 hex) followed directly by OP_CHECKSIG, with no
    // OP_DUP or OP_HASH160 in front.
    EXPECT_EQ(BytesToHex(keyHash), "14" + BytesToHex(KeyIdBytes(7)) + "ac");
    std::vector<valtype> solutions;
    EXPECT_EQ(TypeOf(keyHash, &solutions), OUT_KEYHASH);
    EXPECT_EQ(solutions, std::vector<valtype>{KeyIdBytes(7)});

    // The same 20 bytes pushed through OP_PUSHDATA1 still match: the template looks at the length
    // of the data and not at how the push is encoded.
    CScript pushData1Form = ScriptFromHex("4c14" + BytesToHex(KeyIdBytes(7)) + "ac");
    EXPECT_EQ(TypeOf(pushData1Form), OUT_KEYHASH);

    CScript scriptHash;
    scriptHash.PayTo(CScriptID(KeyIdOf(9)));
    ASSERT_EQ(scriptHash.size(), 23U);
    EXPECT_TRUE(scriptHash.IsScriptHashOutput());
    EXPECT_EQ(TypeOf(scriptHash, &solutions), OUT_SCRIPTHASH);
    EXPECT_EQ(solutions, std::vector<valtype>{KeyIdBytes(9)});

    std::vector<valtype> multisigSolutions;
    EXPECT_EQ(TypeOf(Multisig(1, 2, 2), &multisigSolutions), OUT_MULTISIG);
    // The solutions begin with the required count and end with the key count, each as one byte,
    // with the keys between them in script order.
    EXPECT_EQ(multisigSolutions, (std::vector<valtype>{{1}, KeyIdBytes(1), KeyIdBytes(2), {2}}));

    struct Case {
        const char* what;
        CScript script;
    };
    // Each of these differs from a template in one respect. The first holds 21 bytes, one more
    // than a key ID.
    CScript oneByteShort, publicKey, dataCarrier, trailing;
    oneByteShort << Bytes(21, 1) << OP_CHECKSIG;
    publicKey << Bytes(33, 2) << OP_CHECKSIG;
    dataCarrier << OP_RETURN << Bytes(20, 1);
    trailing = keyHash;
    trailing << OP_NOP;
    const Case nonstandard[] = {
        {"21-byte push", oneByteShort}, {"public key", publicKey}, {"data carrier", dataCarrier},
        {"trailing opcode", trailing}, {"empty", CScript()},
    };
    for (const Case& c : nonstandard)
        EXPECT_EQ(TypeOf(c.script), OUT_NONSTANDARD) << c.what;

    // In order: more keys declared than pushed, none required, more required than present, and no
    // keys at all.
    const CScript badMultisig[] = {Multisig(1, 2, 3), Multisig(0, 2, 2), Multisig(2, 1, 1), Multisig(1, 0, 0)};
    for (const CScript& script : badMultisig) {
        TxOutType type;
        EXPECT_FALSE(MatchTemplate(script, type, solutions)) << script.ToAsmString();
        // The type names multisig although the match failed, so callers must go by the return
        // value.
        EXPECT_EQ(type, OUT_MULTISIG) << script.ToAsmString();
    }
}

TEST(Script, StandardOutputsAndSigArgs)
{
    EXPECT_TRUE(IsStandardOutputScript(Multisig(3, 3, 3)));
    EXPECT_TRUE(IsStandardOutputScript(Multisig(1, 3, 3)));
    // Three keys is the most a standard multisig output may have.
    EXPECT_FALSE(IsStandardOutputScript(Multisig(1, 4, 4)));
    EXPECT_FALSE(IsStandardOutputScript(ScriptFromHex("51")));

    std::vector<valtype> solutions;
    TxOutType type;
    ASSERT_TRUE(MatchTemplate(Multisig(2, 3, 3), type, solutions));
    // Two signatures plus the extra stack element that OP_CHECKMULTISIG consumes make three.
    EXPECT_EQ(SigArgsExpected(type, solutions), 3);
    EXPECT_EQ(SigArgsExpected(OUT_KEYHASH, {}), 1);
    EXPECT_EQ(SigArgsExpected(OUT_SCRIPTHASH, {}), 1);
    // Without solutions the required count is unknown, and the answer is -1.
    EXPECT_EQ(SigArgsExpected(OUT_MULTISIG, {}), -1);
    EXPECT_EQ(SigArgsExpected(OUT_NONSTANDARD, solutions), -1);
}

TEST(Script, Destinations)
{
    CScript script;
    TxDestination dest;
    script.PayTo(KeyIdOf(3));
    ASSERT_TRUE(GetScriptDestination(script, dest));
    EXPECT_EQ(dest, TxDestination(KeyIdOf(3)));
    script.PayTo(CScriptID(KeyIdOf(4)));
    ASSERT_TRUE(GetScriptDestination(script, dest));
    EXPECT_EQ(dest, TxDestination(CScriptID(KeyIdOf(4))));
    // PayTo replaces the earlier content, so paying to no destination leaves an empty script.
    script.PayTo(CNoDestination());
    EXPECT_TRUE(script.empty());

    dest = KeyIdOf(5);
    EXPECT_FALSE(GetScriptDestination(Multisig(1, 2, 2), dest));
    // A multisig script has no single destination, and the failed call must leave the caller's
    // value alone.
    EXPECT_EQ(dest, TxDestination(KeyIdOf(5)));

    CScript multisig;
    multisig.MakeMultisig(2, {KeyIdOf(1), KeyIdOf(2), KeyIdOf(3)});
    EXPECT_EQ(multisig, Multisig(2, 3, 3));
    TxOutType type;
    // Starts with an entry that must be gone after the call.
    std::vector<TxDestination> dests{CNoDestination()};
    int nRequired = 0;
    ASSERT_TRUE(GetScriptDestinations(multisig, type, dests, nRequired));
    EXPECT_EQ(type, OUT_MULTISIG);
    EXPECT_EQ(nRequired, 2);
    EXPECT_EQ(dests, (std::vector<TxDestination>{KeyIdOf(1), KeyIdOf(2), KeyIdOf(3)}));

    // The script is empty at this point and matches nothing. Unlike GetScriptDestination, this
    // function clears its output on failure.
    EXPECT_FALSE(GetScriptDestinations(script, type, dests, nRequired));
    EXPECT_TRUE(dests.empty());
    script.PayTo(KeyIdOf(8));
    ASSERT_TRUE(GetScriptDestinations(script, type, dests, nRequired));
    EXPECT_EQ(nRequired, 1);
    EXPECT_EQ(dests, std::vector<TxDestination>{KeyIdOf(8)});
}

TEST(Script, CountSigOps)
{
    CScript multisig = Multisig(2, 3, 3);
    EXPECT_EQ(multisig.CountSigOps(true), 3U);
    // The flag true reads the key count in front of OP_CHECKMULTISIG. With false, and also when
    // that count is missing or zero, 20 is assumed.
    EXPECT_EQ(multisig.CountSigOps(false), 20U);
    EXPECT_EQ(ScriptFromHex("ae").CountSigOps(true), 20U);
    EXPECT_EQ(ScriptFromHex("00ae").CountSigOps(true), 20U);
    EXPECT_EQ(ScriptFromHex("acad76ac").CountSigOps(false), 3U);
    // A truncated push stops the count.
    EXPECT_EQ(ScriptFromHex("acac4c05acac").CountSigOps(true), 2U);

    CScript redeem = multisig;
    CScript p2sh;
    p2sh.PayTo(CScriptID(KeyIdOf(1)));
    CScript scriptSig;
    scriptSig << OP_0 << Bytes(66, 1) << valtype(redeem.begin(), redeem.end());
    // The last push of scriptSig is taken as the redeem script, and its operations are counted by
    // their real key count.
    EXPECT_EQ(p2sh.CountP2SHSigOps(scriptSig), 3U);
    CScript withDup = scriptSig;
    withDup << OP_DUP;
    // Any operation in scriptSig that is not a push makes the count zero.
    EXPECT_EQ(p2sh.CountP2SHSigOps(withDup), 0U);
    EXPECT_EQ(p2sh.CountP2SHSigOps(ScriptFromHex("51")), 0U);
    EXPECT_EQ(p2sh.CountP2SHSigOps(ScriptFromHex("4c")), 0U);
    // A script that is not a script hash output gives its own count, whatever scriptSig holds.
    EXPECT_EQ(multisig.CountP2SHSigOps(CScript()), 3U);
}

TEST(Script, PushOnly)
{
    EXPECT_TRUE(ScriptFromHex("").IsPushOnly());
    // Everything up to 60 hex counts as a push, including OP_RESERVED (50 hex). The next opcode,
    // 61 hex, does not.
    EXPECT_TRUE(ScriptFromHex("004f505160020102").IsPushOnly());
    EXPECT_FALSE(ScriptFromHex("0061").IsPushOnly());
    EXPECT_FALSE(ScriptFromHex("004c").IsPushOnly());
}

TEST(Script, AsmText)
{
    struct Case {
        const char* hex;
        const char* text;
    };
    // Pushes of up to four bytes are shown as signed numbers and longer ones as hex. In
    // "04ffffffff" the top bit is the sign, which gives -2147483647, and "020080" is a negative
    // zero. A truncated push prints [error] and ends the text.
    const Case cases[] = {
        {"0181", "-1"},
        {"00", "0"},
        {"4f", "-1"},
        {"5160", "1 16"},
        {"04ffffff7f", "2147483647"},
        {"04ffffffff", "-2147483647"},
        {"020080", "0"},
        {"0501020304ff", "01020304ff"},
        {"4c", "[error]"},
        {"514d01", "1 [error]"},
        {"76a9", "OP_DUP OP_HASH160"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScriptFromHex(c.hex).ToAsmString(), c.text) << c.hex;
    CScript keyHash;
    keyHash.PayTo(KeyIdOf(0xab));
    EXPECT_EQ(keyHash.ToAsmString(), BytesToHex(KeyIdBytes(0xab)) + " OP_CHECKSIG");
}

TEST(Script, EraseAllOnlyAtOperationBoundaries)
{
    struct Case {
        const char* script;
        const char* pattern;
        int nRemoved;
        const char* result;
    };
    // The pattern is compared only where an operation starts. In "ab02abab76ab" the first and last
    // ab are removed, while the two inside the push stay.
    const Case cases[] = {
        {"01ab01ab", "01ab", 2, ""},
        {"0201ab", "01ab", 0, "0201ab"},
        {"ab02abab76ab", "ab", 2, "02abab76"},
        {"7601ab01ab76", "01ab", 2, "7676"},
        {"01ab", "", 0, "01ab"},
        {"4c01ab", "ab", 0, "4c01ab"},
        // The walk stops at a truncated push.
        {"4cab", "ab", 0, "4cab"},
    };
    for (const Case& c : cases) {
        CScript script = ScriptFromHex(c.script);
        EXPECT_EQ(script.EraseAll(ScriptFromHex(c.pattern)), c.nRemoved) << c.script;
        EXPECT_EQ(BytesToHex(script), c.result) << c.script;
    }
}

TEST(Script, NumbersFromStackValues)
{
    struct Case {
        const char* hex;
        int64_t value;
    };
    // Values are low byte first, and the top bit of the last byte is the sign. So "80" is negative
    // zero, and 128 needs a second byte, as in "8000". Padding is accepted: "0100" is still 1.
    const Case cases[] = {
        {"", 0}, {"80", 0}, {"0080", 0}, {"000000", 0}, {"81", -1}, {"01", 1}, {"7f", 127}, {"8000", 128},
        {"ff", -127}, {"ffffff7f", 2147483647}, {"ffffffff", -2147483647}, {"0100", 1}, {"0180", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CastToBigNum(HexToBytes(c.hex)).GetInt64(), c.value) << c.hex;
    // Five bytes are refused for their length alone, although the value would be zero.
    EXPECT_THROW((void)CastToBigNum(Bytes(5, 0)), std::runtime_error);
}

TEST(Script, ScriptFromStackPushesBottomFirst)
{
    const std::vector<valtype> stack = {{}, {0x05}, Bytes(80, 7)};
    CScript script = ScriptFromStack(stack);
    std::vector<valtype> read;
    CScript::const_iterator pc = script.begin();
    opcodetype opcode;
    valtype data;
    while (script.ReadOp(pc, opcode, data))
        read.push_back(data);
    EXPECT_EQ(read, stack);
    // The empty value takes 1 byte, the single byte takes 2, and the 80 bytes need a two-byte
    // OP_PUSHDATA1 prefix, which makes 82.
    EXPECT_EQ(script.size(), 1U + 2U + 82U);
}
