/*
 * Checks base58 text coding from the bottom up: plain bytes, then payloads with a version byte and
 * four check bytes, then addresses and secret keys built on those. Fixed texts pin the format, and
 * the same inputs recur at each level, so a payload text in one test is the address or secret text
 * in another. Which versions are accepted depends on the global fTestNetwork. Tests that need a
 * certain network set it through NetworkScope, which puts the old value back at the end of its
 * block.
 */
#include "base58.h"

#include "strencodings.h"
#include "ui_interface.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Exposes the protected setter so that payloads of any shape can be built.
struct TestPayload : CBase58Payload {
    TestPayload(unsigned char version, const std::vector<unsigned char>& bytes)
    {
        SetData(version, bytes.data(), bytes.data() + bytes.size());
    }
};

// Bytes 0 to 19, all different, so that a swapped or reversed order changes the text.
std::vector<unsigned char> Payload20()
{
    std::vector<unsigned char> v(20);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<unsigned char>(i);
    return v;
}

// Runs a test body on one network and restores the flag afterwards.
class NetworkScope
{
public:
    // The old flag is saved in the initializer, before the body overwrites it. Scopes can be
    // nested, as each one restores the value it found.
    explicit NetworkScope(bool fTest) : fSaved(fTestNetwork) { fTestNetwork = fTest; }
    ~NetworkScope() { fTestNetwork = fSaved; }

private:
    bool fSaved;
};

// Holds the bytes of Payload20 in the same order, so its addresses have the texts listed for those
// payloads.
uint160 Id20()
{
    uint160 id;
    const std::vector<unsigned char> bytes = Payload20();
    std::copy(bytes.begin(), bytes.end(), id.begin());
    return id;
}

// With a fill of 1 this is the 32-byte payload of version 209 in the payload test, and so gives
// the same text.
CKey KeyOfBytes(unsigned char fill)
{
    const std::vector<unsigned char> secret(32, fill);
    CKey key;
    key.SetSecret(secret.data());
    return key;
}

} // namespace

TEST(Base58, KnownAnswers)
{
    struct Case {
        const char* hex;
        const char* text;
    };
    // Each leading zero byte becomes a '1', and the rest is one big number in base 58. The digit
    // '1' stands for 0 and '2' for 1, so 0x3a = 58 = 1 * 58 + 0 gives "21", and 0xff = 255 = 4 *
    // 58 + 23 gives "5Q".
    const Case cases[] = {
        {"", ""},
        {"00", "1"},
        {"0000", "11"},
        {"000001", "112"},
        {"39", "z"},
        {"3a", "21"},
        {"0039", "1z"},
        {"ff", "5Q"},
        {"000000ff00", "111LQX"},
        {"546f76616c696e65", "F88VTX3ZS3E"},
        {"0102030405060708090a", "4HUtbHhN2TkpR"},
        {"ffffffffffffffffffffffffffffffff", "YcVfxkQb6JRzqk5kF2tNLv"},
        {"00000000000000000000", "1111111111"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::vector<unsigned char> bytes = HexToBytes(c.hex);
        EXPECT_EQ(EncodeBase58(bytes), c.text);
        // Starts with a byte in it, so that decoding must replace the contents and not append to
        // them.
        std::vector<unsigned char> decoded{0xaa};
        ASSERT_TRUE(DecodeBase58(c.text, decoded));
        EXPECT_EQ(decoded, bytes);
    }
}

TEST(Base58, DecodeWhiteSpaceAndBadCharacters)
{
    struct Case {
        std::string text;
        bool ok;
        const char* hex;
    };
    const Case cases[] = {
        {"", true, ""},
        {" \t\n ", true, ""},
        {" \t112\n ", true, "000001"},
        {"112 ", true, "000001"},
        {"1 12", false, ""},
        {"11 2 ", false, ""},
        {"0", false, ""},
        {"O", false, ""},
        {"I", false, ""},
        {"l", false, ""},
        {"2g+", false, ""},
        {std::string("2g\0zz", 5), true, "61"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<unsigned char> decoded{0xaa};
        // Passing a C string ends the text at its first NUL, so the last row is read as "2g" = 1 *
        // 58 + 39 = 97 = 0x61.
        EXPECT_EQ(DecodeBase58(c.text.c_str(), decoded), c.ok);
        if (c.ok) {
            EXPECT_EQ(decoded, HexToBytes(c.hex));
        }
    }
}

TEST(Base58, DecodeRefusesOverlongText)
{
    std::vector<unsigned char> decoded;
    // 'z' is the highest digit, 57, so this is the largest number a text of the allowed length can
    // hold.
    EXPECT_TRUE(DecodeBase58(std::string(MAX_BASE58_TEXT_LENGTH, 'z'), decoded));
    EXPECT_EQ(decoded.size(), 750u); // 58^1024 - 1 needs 750 bytes
    // The vector still holds the 750 bytes of the call before, so the check after this shows that
    // a refusal empties it.
    EXPECT_FALSE(DecodeBase58(std::string(MAX_BASE58_TEXT_LENGTH + 1, 'z'), decoded));
    EXPECT_TRUE(decoded.empty());
    // Blanks count towards the length, so even a trailing one that is otherwise ignored takes the
    // text over the limit.
    EXPECT_FALSE(DecodeBase58(std::string(MAX_BASE58_TEXT_LENGTH, '1') + " ", decoded));
}

TEST(Base58, RoundTripsRandomBytes)
{
    // A fixed seed makes a failure repeatable.
    std::mt19937 rng(7);
    for (int i = 0; i < 300; ++i) {
        // Up to 7 zeros in front and up to 49 random bytes behind them, including the empty input
        // when both are 0.
        std::vector<unsigned char> bytes(rng() % 8, 0); // leading zeros
        const size_t tail = rng() % 50;
        for (size_t j = 0; j < tail; ++j)
            bytes.push_back(static_cast<unsigned char>(rng()));
        std::vector<unsigned char> decoded;
        ASSERT_TRUE(DecodeBase58(EncodeBase58(bytes), decoded));
        ASSERT_EQ(decoded, bytes);
    }
}

TEST(Base58, PayloadKnownAnswersAndRoundTrip)
{
    struct Case {
        unsigned char version;
        std::vector<unsigned char> payload;
        const char* text;
    };
    // The last row has no payload at all: only the version byte and its check bytes, which is
    // still valid.
    const Case cases[] = {
        {81, Payload20(), "ZbNsxpixqxaSa5Ma3fhEsah95YbvW991JB"},
        {5, Payload20(), "31h38a54tFMrR8kzBnP2241MFD2EUHtGha"},
        {111, Payload20(), "mfWyW5fc9NUj75YAnFgoRLrjxgLDn2MMth"},
        {196, Payload20(), "2MsFFCK16VhsCcvPXruztdzzcTZEQCbNKjJ"},
        {209, std::vector<unsigned char>(32, 1), "81H2WoeT9PWoytSAyvfLTcGiP92CAqVadzq7GWdKv41K1cUmAjK"},
        {0, {}, "1Wh4bh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const TestPayload payload(c.version, c.payload);
        EXPECT_EQ(payload.Encode(), c.text);
        EXPECT_EQ(payload.ToString(), c.text);
        CBase58Payload parsed;
        ASSERT_TRUE(parsed.ParseString(std::string(" ") + c.text + "\n"));
        EXPECT_EQ(parsed.GetVersion(), c.version);
        EXPECT_EQ(std::vector<unsigned char>(parsed.GetPayload().begin(), parsed.GetPayload().end()), c.payload);
        EXPECT_EQ(parsed, payload);
    }
}

TEST(Base58, PayloadParseFailuresLeaveItEmpty)
{
    const std::string good = "ZbNsxpixqxaSa5Ma3fhEsah95YbvW991JB";
    std::vector<std::string> bad = {
        "3QJmnh", // only the 4 check bytes of an empty string
        "",       // too short
        "2g",
        good.substr(0, good.size() - 1),
        good + "0", // bad character
    };
    // Each position in turn gets a different but valid digit, so the text still decodes and the
    // check bytes have to catch it. A 'z' becomes 'y', as otherwise it would stay unchanged.
    for (size_t i = 0; i < good.size(); ++i) {
        std::string changed = good;
        changed[i] = changed[i] == 'z' ? 'y' : 'z';
        bad.push_back(changed);
    }
    for (const std::string& text : bad) {
        SCOPED_TRACE(text);
        CBase58Payload parsed;
        // Filled with good data first, so that the failure has something to clear.
        ASSERT_TRUE(parsed.ParseString(good));
        EXPECT_FALSE(parsed.ParseString(text));
        EXPECT_EQ(parsed.GetVersion(), 0);
        EXPECT_TRUE(parsed.GetPayload().empty());
    }
}

TEST(Base58, PayloadOrdering)
{
    const TestPayload v5(5, Payload20());
    const TestPayload v81(81, Payload20());
    EXPECT_LT(v5, v81); // version first, whatever the bytes
    // Compare looks at the payload bytes alone, while the operators put the version first.
    EXPECT_EQ(v5.Compare(v81), 0);

    // When one payload is the start of the other, the shorter one sorts first, even if the extra
    // byte is 0.
    const TestPayload shortPrefix(81, {1, 2});
    const TestPayload longer(81, {1, 2, 0});
    const TestPayload high(81, {0xff});
    EXPECT_EQ(shortPrefix.Compare(longer), -1);
    EXPECT_EQ(longer.Compare(shortPrefix), 1);
    EXPECT_EQ(high.Compare(longer), 1); // unsigned bytes
    EXPECT_LT(shortPrefix, longer);
    EXPECT_LT(longer, high);
    EXPECT_EQ(CBase58Payload(), TestPayload(0, {}));
}

TEST(Base58, AddressVersionsOnBothNetworks)
{
    struct Case {
        bool fTest;
        TxDestination dest;
        unsigned char version;
        const char* text;
    };
    const Case cases[] = {
        {false, CKeyID(Id20()), 81, "ZbNsxpixqxaSa5Ma3fhEsah95YbvW991JB"},
        {false, CScriptID(Id20()), 5, "31h38a54tFMrR8kzBnP2241MFD2EUHtGha"},
        {true, CKeyID(Id20()), 111, "mfWyW5fc9NUj75YAnFgoRLrjxgLDn2MMth"},
        {true, CScriptID(Id20()), 196, "2MsFFCK16VhsCcvPXruztdzzcTZEQCbNKjJ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        {
            // The inner block puts the flag back before the other network is chosen below.
            NetworkScope network(c.fTest);
            const CSarvexAddress address(c.dest);
            EXPECT_EQ(address.GetVersion(), c.version);
            EXPECT_EQ(address.ToString(), c.text);
            EXPECT_EQ(AddressText(c.dest), c.text);
            const CSarvexAddress parsed(c.text);
            EXPECT_TRUE(parsed.IsWellFormed());
            EXPECT_EQ(parsed.GetDestination(), c.dest);
        }
        // The other network refuses it.
        NetworkScope other(!c.fTest);
        // The check bytes are right on either network, so the text parses and keeps its version.
        // Only the version is foreign, which makes the address not well formed and gives no
        // destination.
        const CSarvexAddress parsed(c.text);
        EXPECT_EQ(parsed.GetVersion(), c.version);
        EXPECT_FALSE(parsed.IsWellFormed());
        EXPECT_EQ(parsed.GetDestination(), TxDestination(CNoDestination()));
    }
    // No destination: version 0 and no payload, as an empty address shows.
    EXPECT_EQ(AddressText(CNoDestination()), CSarvexAddress().ToString());
    EXPECT_EQ(AddressText(CNoDestination()), EncodeBase58(HexToBytes("00" "1406e058")));
}

TEST(Base58, MalformedAddresses)
{
    NetworkScope network(false);
    std::vector<unsigned char> bytes21 = Payload20();
    bytes21.push_back(0);
    // Right version and valid check bytes, but 21 bytes where an address has 20.
    const std::string text21 = TestPayload(PUBKEY_ADDRESS, bytes21).Encode();
    // The opposite case: the right length with a version that the main network does not use for
    // addresses.
    const std::string wrongVersion = TestPayload(82, Payload20()).Encode();
    for (const std::string& text : {text21, wrongVersion, std::string("not base58 0OIl"), std::string()}) {
        SCOPED_TRACE(text);
        const CSarvexAddress address(text);
        EXPECT_FALSE(address.IsWellFormed());
        EXPECT_EQ(address.GetDestination(), TxDestination(CNoDestination()));
    }

    CSarvexAddress address{TxDestination(CKeyID(Id20()))};
    ASSERT_TRUE(address.IsWellFormed());
    // Setting no destination must also drop the old version and bytes, or the address would not
    // equal an empty one.
    address.SetDestination(CNoDestination());
    EXPECT_FALSE(address.IsWellFormed());
    EXPECT_EQ(address, CSarvexAddress());
}

TEST(Base58, SecretsOnBothNetworks)
{
    const CKey key = KeyOfBytes(1);
    ASSERT_TRUE(key.IsValid());
    for (bool fTest : {false, true}) {
        SCOPED_TRACE(fTest);
        std::string text;
        {
            NetworkScope network(fTest);
            const CSarvexSecret secret(key);
            EXPECT_EQ(secret.GetVersion(), fTest ? SECRET_KEY_TEST : SECRET_KEY);
            text = secret.ToString();
            EXPECT_EQ(text, fTest ? "91bMom7Qi9oc2VsLBKHK5EFwrZVjfxmrFAxLb1GDjiCwpGS6u85"
                                  : "81H2WoeT9PWoytSAyvfLTcGiP92CAqVadzq7GWdKv41K1cUmAjK");
            CSarvexSecret parsed;
            ASSERT_TRUE(parsed.ParseString(text));
            ASSERT_TRUE(parsed.IsWellFormed());
            // Done inside the scope, because ToKey gives a valid key only while the network
            // matches the version.
            const CKey back = parsed.ToKey();
            ASSERT_TRUE(back.IsValid());
            EXPECT_TRUE(std::equal(back.begin(), back.end(), key.begin()));
        }
        NetworkScope other(!fTest);
        CSarvexSecret parsed;
        ASSERT_TRUE(parsed.ParseString(text));
        EXPECT_FALSE(parsed.IsWellFormed());
        EXPECT_FALSE(parsed.ToKey().IsValid());
    }
}

TEST(Base58, MalformedSecrets)
{
    NetworkScope network(false);
    std::vector<unsigned char> bytes33(32, 1);
    bytes33.push_back(1); // a compression marker has no place here
    std::vector<unsigned char> zeros(32, 0);
    // The order of the secp256k1 group. Valid secrets run from 1 to one less than this, so zero
    // and this value lie just outside either end.
    const std::vector<unsigned char> order = HexToBytes("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");

    CSarvexSecret secret;
    ASSERT_TRUE(secret.ParseString(TestPayload(SECRET_KEY, bytes33).Encode()));
    EXPECT_FALSE(secret.IsWellFormed());
    EXPECT_FALSE(secret.ToKey().IsValid());
    // Well-formed texts whose 32 bytes are no valid secret give an invalid key.
    for (const std::vector<unsigned char>& bytes : {zeros, order}) {
        ASSERT_TRUE(secret.ParseString(TestPayload(SECRET_KEY, bytes).Encode()));
        // Being well formed covers version and length only; whether the number is a usable secret
        // shows in ToKey.
        EXPECT_TRUE(secret.IsWellFormed());
        EXPECT_FALSE(secret.ToKey().IsValid());
    }
    // Building a secret from an invalid key ends the process, so it runs in a child process here.
    EXPECT_DEATH(CSarvexSecret{CKey()}, "IsValid");
}
