/*
 * Tests the bloom filter that peers send, from its hash function up to transaction matching.
 * Murmur3Hash is checked against known values first, because the later tests rely on it to choose
 * bits. Filters are then built with Add or read from hex, and compared in serialized form to pin
 * down the exact bits set. The matching tests pass whole transactions to MatchAndUpdate, which can
 * also add outpoints to the filter, so a transaction checked later may match because of an earlier
 * one.
 */
#include "bloom.h"

#include "clientversion.h"
#include "random.h"
#include "script.h"
#include "serialize.h"
#include "strencodings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ios>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes TextBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// The serialized form shows the full state: data bytes, function count, tweak and update flags.
// Equal bytes before and after a call mean that it changed none of them.
Bytes Serialized(const CPeerBloomFilter& filter)
{
    CDataStream ss(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    ss << filter;
    return Bytes(ss.begin(), ss.end());
}

// Takes the same path as a filter read from the network and lets the stream's exception through
// when the bytes run out.
CPeerBloomFilter FilterFromHex(const std::string& hex)
{
    CDataStream ss(HexToBytes(hex), SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    CPeerBloomFilter filter;
    ss >> filter;
    return filter;
}

// With all bytes equal, the value reads the same in either byte order.
uint256 Filled(unsigned char fill)
{
    uint256 value;
    for (unsigned char& b : value)
        b = fill;
    return value;
}

uint160 Filled160(unsigned char fill)
{
    uint160 value;
    for (unsigned char& b : value)
        b = fill;
    return value;
}

Bytes BytesOf(const uint160& value)
{
    return Bytes(value.begin(), value.end());
}

CScript PayToKey(const CKeyID& keyId)
{
    CScript script;
    script.PayTo(keyId);
    return script;
}

// With no inputs given, a transaction can match through its own id or its outputs alone.
CTransaction TxPaying(const std::vector<CScript>& outputs, const std::vector<CTxIn>& inputs = {})
{
    CTransaction tx;
    tx.vin = inputs;
    for (const CScript& script : outputs)
        tx.vout.emplace_back(COIN, script);
    return tx;
}

// Large enough that the handful of entries below gives no false positives.
CPeerBloomFilter RoomyFilter(unsigned char nUpdateFlags)
{
    // That is 32000 bits with 10 functions. The fixed tweak keeps the chosen bits the same on
    // every run.
    return CPeerBloomFilter(4000, 10, 0x5eed, nUpdateFlags);
}

} // namespace

TEST(Murmur3Hash, PublishedTestValues)
{
    struct Case {
        uint32_t nSeed;
        Bytes data;
        uint32_t nExpected;
    };
    // Lengths that are not a multiple of four exercise the tail handling with one, two and three
    // leftover bytes. The runs of zeros differ only in length and still have to hash differently.
    const std::vector<Case> cases = {
        {0, {}, 0},
        {1, {}, 0x514E28B7},
        {0xFFFFFFFF, {}, 0x81F16F39},
        {0, {0, 0, 0, 0}, 0x2362F9DE},
        {0, {0xFF, 0xFF, 0xFF, 0xFF}, 0x76293B50},
        {0, {0x21, 0x43, 0x65, 0x87}, 0xF55B516B},
        {0x5082EDEE, {0x21, 0x43, 0x65, 0x87}, 0x2362F9DE},
        {0, {0x21, 0x43, 0x65}, 0x7E4A8634},
        {0, {0x21, 0x43}, 0xA0F7B07A},
        {0, {0x21}, 0x72661CF4},
        {0, {0, 0, 0}, 0x85F0B427},
        {0, {0, 0}, 0x30F4C306},
        {0, {0}, 0x514E28B7},
        {0x9747B28C, TextBytes("a"), 0x7FA09EA6},
        {0x9747B28C, TextBytes("ab"), 0x74875592},
        {0x9747B28C, TextBytes("abc"), 0xC84A62DD},
        {0x9747B28C, TextBytes("abcd"), 0xF0478627},
        {0x9747B28C, TextBytes("aaaa"), 0x5A97808A},
        {0x9747B28C, TextBytes("Hello, world!"), 0x24884CBA},
        {0x9747B28C, TextBytes("The quick brown fox jumps over the lazy dog"), 0x2FA826CD},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Murmur3Hash(c.nSeed, c.data), c.nExpected) << "seed " << c.nSeed << " data " << BytesToHex(c.data);
}

// The published verification value: key i is the bytes 0..i-1 hashed with
// seed 256 - i, for i from 0 to 255; the 256 results, little-endian, hashed
// with seed 0. Covers every tail length and block count up to 63.
TEST(Murmur3Hash, VerificationValue)
{
    Bytes results;
    Bytes key;
    for (uint32_t i = 0; i < 256; ++i) {
        // Hashing comes before the key grows, so round i sees exactly i bytes: round 0 hashes an
        // empty key with seed 256, round 255 hashes 255 bytes with seed 1.
        const uint32_t h = Murmur3Hash(256 - i, key);
        // Written out by shifts so that the byte order does not depend on the machine. The 256
        // results make 1024 bytes.
        for (int j = 0; j < 4; ++j)
            results.push_back(static_cast<unsigned char>(h >> (8 * j)));
        key.push_back(static_cast<unsigned char>(i));
    }
    EXPECT_EQ(Murmur3Hash(0, results), 0xB0F57EE3u);
}

// Expected bytes from an independent implementation of the bit layout.
TEST(PeerBloomFilter, SerializedBitsKnownAnswers)
{
    uint256 countingHash;
    for (unsigned int i = 0; i < countingHash.size(); ++i)
        countingHash.begin()[i] = static_cast<unsigned char>(i);
    const COutPoint outpoint(Filled(0x11), 7);

    // The expected text is a length byte 08, eight data bytes, then function count, tweak and
    // flags. Three items with five functions make 15 bit settings, of which two coincide, leaving
    // 14 bits set.
    CPeerBloomFilter first(8, 5, 0, UPDATE_EVERY_MATCH);
    first.Add(TextBytes("tovaline"));
    first.Add(countingHash);
    first.Add(outpoint);
    EXPECT_EQ(BytesToHex(Serialized(first)), "0880a4020a80580007050000000000000001");

    // Tweak 0x80000001: the seeds of functions 1 and 2 wrap modulo 2^32.
    CPeerBloomFilter second(5, 3, 0x80000001, UPDATE_KEYHASH_MULTISIG);
    second.Add(Bytes{1, 2, 3});
    second.Add(Bytes{});
    EXPECT_EQ(BytesToHex(Serialized(second)), "051a01000004030000000100008002");

    CPeerBloomFilter loaded = FilterFromHex("0880a4020a80580007050000000000000001");
    EXPECT_TRUE(loaded.MayContain(TextBytes("tovaline")));
    EXPECT_TRUE(loaded.MayContain(countingHash));
    EXPECT_TRUE(loaded.MayContain(outpoint));
    // Same transaction id with the next output index: the index is part of what is hashed, so this
    // is a different item.
    EXPECT_FALSE(loaded.MayContain(COutPoint(Filled(0x11), 8)));
    EXPECT_EQ(BytesToHex(Serialized(loaded)), "0880a4020a80580007050000000000000001");
}

TEST(PeerBloomFilter, Limits)
{
    struct Case {
        unsigned int nBytes;
        uint32_t nHashCount;
        bool fFits;
    };
    // Both limits are inclusive, and each failing case goes just one past one of them.
    for (const Case& c : std::vector<Case>{{36000, 50, true}, {36001, 50, false}, {36000, 51, false}, {0, 0, true}}) {
        EXPECT_EQ(CPeerBloomFilter(c.nBytes, c.nHashCount, 0, UPDATE_NOTHING).FitsLimits(), c.fFits)
            << c.nBytes << " bytes, " << c.nHashCount << " functions";
    }
    // There are no data bytes here, but the function count is 0xffffffff. Being empty does not
    // excuse a filter from the count limit.
    EXPECT_FALSE(FilterFromHex("00ffffffff0000000000").FitsLimits());
}

// An empty filter must match everything and never compute a bit index
// (which would divide by zero), however it came about.
TEST(PeerBloomFilter, EmptyFilterMatchesEverything)
{
    const CTransaction tx = TxPaying({PayToKey(CKeyID(Filled160(0x42)))});
    // Starts with eight data bytes and is then overwritten by an empty filter, so anything
    // remembered from the earlier size would show up as a failed match.
    CPeerBloomFilter reloaded(8, 3, 0, UPDATE_NOTHING);
    CDataStream ss(HexToBytes("00050000000100000001"), SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    ss >> reloaded;
    std::vector<CPeerBloomFilter> filters = {CPeerBloomFilter(), CPeerBloomFilter(0, 7, 1, UPDATE_EVERY_MATCH),
                                             FilterFromHex("00050000000100000001"), reloaded};
    for (CPeerBloomFilter& filter : filters) {
        const Bytes before = Serialized(filter);
        filter.Add(TextBytes("anything"));
        EXPECT_TRUE(filter.MayContain(TextBytes("something else")));
        EXPECT_TRUE(filter.MatchAndUpdate(tx, tx.GetHash()));
        filter.RefreshFullEmpty();
        EXPECT_TRUE(filter.MayContain(Filled(0x01)));
        // Neither Add nor a match wrote anything, even in the filters whose flags ask for every
        // match to be added.
        EXPECT_EQ(Serialized(filter), before);
    }
}

TEST(PeerBloomFilter, AllClearAndAllSetBytes)
{
    const CTransaction tx = TxPaying({PayToKey(CKeyID(Filled160(0x42)))});

    // No hash functions would make every lookup succeed; all-clear wins.
    CPeerBloomFilter clear(16, 0, 0, UPDATE_NOTHING);
    EXPECT_FALSE(clear.MayContain(tx.GetHash()));
    EXPECT_FALSE(clear.MatchAndUpdate(tx, tx.GetHash()));

    // Two data bytes with every bit set, ten functions and the update-every-match flag. Any lookup
    // succeeds, and adding an outpoint can set no new bit, so the bytes stay as they were.
    CPeerBloomFilter full = FilterFromHex("02ffff0a0000000000000001");
    EXPECT_TRUE(full.MatchAndUpdate(tx, tx.GetHash()));
    EXPECT_EQ(BytesToHex(Serialized(full)), "02ffff0a0000000000000001");

    // Bit 8 clear, one hash function with seed 0: lookups follow the bits again.
    CPeerBloomFilter nearlyFull = FilterFromHex("02fffe010000000000000000");
    for (unsigned char i = 0; i < 64; ++i) {
        const uint256 item = Filled(i);
        // Recomputes the one bit the filter looks at: 16 bits in total, so the index is the hash
        // modulo 16. Bit 8 is the lowest bit of the second byte, the one that 0xfe leaves clear.
        const bool fOnBit8 = Murmur3Hash(0, {item.begin(), item.size()}) % 16 == 8;
        EXPECT_EQ(nearlyFull.MayContain(item), !fOnBit8);
    }
}

TEST(PeerBloomFilter, UpdateModesAddMatchingOutpoints)
{
    const CKeyID keyId(Filled160(0xA1));
    const CScriptID scriptId(Filled160(0xB2));
    const CKeyID multisigKey(Filled160(0xC3));
    const Bytes dataPush = TextBytes("carried data");
    CScript scriptHashOut;
    scriptHashOut.PayTo(scriptId);
    CScript multisigOut;
    // Only the second of the two keys goes into the filter, so a match has to look past the first
    // key.
    multisigOut.MakeMultisig(1, {CKeyID(Filled160(0xD4)), multisigKey});
    CScript dataOut;
    dataOut << OP_RETURN << dataPush;
    const CTransaction funding = TxPaying({PayToKey(keyId), scriptHashOut, multisigOut, dataOut});
    const uint256 fundingId = funding.GetHash();

    struct Case {
        unsigned char nUpdateFlags;
        std::vector<bool> vAdded; // per output of funding
    };
    // The columns follow the outputs: key hash, script hash, multisig, data. Value 3 adds nothing,
    // while 0x04 on top of UPDATE_EVERY_MATCH changes nothing.
    const std::vector<Case> cases = {
        {UPDATE_NOTHING, {false, false, false, false}},
        {UPDATE_EVERY_MATCH, {true, true, true, true}},
        {UPDATE_KEYHASH_MULTISIG, {true, false, true, false}},
        {3, {false, false, false, false}},
        {UPDATE_EVERY_MATCH | 0x04, {true, true, true, true}},
    };
    for (const Case& c : cases) {
        CPeerBloomFilter filter = RoomyFilter(c.nUpdateFlags);
        filter.Add(BytesOf(keyId));
        filter.Add(BytesOf(scriptId));
        filter.Add(BytesOf(multisigKey));
        filter.Add(dataPush);
        // The funding transaction matches in every mode. The flags decide only which outpoints are
        // added, and this call has to come first because it does the adding.
        EXPECT_TRUE(filter.MatchAndUpdate(funding, fundingId));
        for (uint32_t i = 0; i < c.vAdded.size(); ++i) {
            EXPECT_EQ(filter.MayContain(COutPoint(fundingId, i)), c.vAdded[i])
                << "flags " << int(c.nUpdateFlags) << " output " << i;
            // The output is a bare OP_1 and the input script is empty, so the spent outpoint is
            // the one thing that can make this transaction match.
            const CTransaction spender = TxPaying({CScript() << OP_1}, {CTxIn(COutPoint(fundingId, i))});
            EXPECT_EQ(filter.MatchAndUpdate(spender, spender.GetHash()), c.vAdded[i]);
        }
    }
}

TEST(PeerBloomFilter, MatchesThroughIdSpentOutpointAndInputScript)
{
    const COutPoint spent(Filled(0x77), 3);
    const Bytes sigPush = TextBytes("a signature push");
    // Each of the next three transactions shares one thing with the filter, so a broken route
    // cannot be hidden by another. The unrelated one spends output 4 of the same transaction id
    // where the filter holds output 3.
    CTransaction byId = TxPaying({CScript() << OP_1});
    CTransaction bySpent = TxPaying({CScript() << OP_1}, {CTxIn(spent)});
    CTransaction byInputScript = TxPaying({CScript() << OP_1}, {CTxIn(COutPoint(Filled(0x78), 0), CScript() << OP_0 << sigPush)});
    CTransaction unrelated = TxPaying({PayToKey(CKeyID(Filled160(0x99)))}, {CTxIn(COutPoint(Filled(0x77), 4))});

    CPeerBloomFilter filter = RoomyFilter(UPDATE_EVERY_MATCH);
    filter.Add(byId.GetHash());
    filter.Add(spent);
    filter.Add(sigPush);
    for (const CTransaction* tx : {&byId, &bySpent, &byInputScript})
        EXPECT_TRUE(filter.MatchAndUpdate(*tx, tx->GetHash()));
    EXPECT_FALSE(filter.MatchAndUpdate(unrelated, unrelated.GetHash()));
}

TEST(PeerBloomFilter, EmptyAndTruncatedPushesAreNeverLookedUp)
{
    const Bytes keyBytes = BytesOf(Filled160(0x5A));
    CScript truncated;
    truncated.push_back(0x15); // claims 21 bytes, 20 follow
    truncated.insert(truncated.end(), keyBytes.begin(), keyBytes.end());
    CScript truncatedLength;
    // This opcode takes a two-byte length but only one byte follows, so the script ends inside the
    // length itself.
    truncatedLength.push_back(OP_PUSHDATA2);
    truncatedLength.push_back(0x14);
    const CTransaction tx =
        TxPaying({CScript() << OP_0, truncated, truncatedLength}, {CTxIn(COutPoint(Filled(0x01), 0), CScript() << OP_0)});

    CPeerBloomFilter filter = RoomyFilter(UPDATE_EVERY_MATCH);
    // The empty item and the key are both in the filter on purpose: looking up the empty push or
    // the 20 bytes of the cut-off push would match, so a false result shows that neither was
    // looked up.
    filter.Add(Bytes{});
    filter.Add(keyBytes);
    EXPECT_FALSE(filter.MatchAndUpdate(tx, tx.GetHash()));

    // The same key as a whole push, after a non-push opcode, matches.
    CScript whole;
    whole << OP_DUP << keyBytes;
    const CTransaction matching = TxPaying({whole});
    EXPECT_TRUE(filter.MatchAndUpdate(matching, matching.GetHash()));
}

// Filters arrive from peers: any bytes either fail to read or give a filter
// whose operations are safe once it fits the limits.
TEST(PeerBloomFilter, HostileFilterBytes)
{
    // The prefix fe announces a four-byte length, here 0x02000000 or 33554432 bytes, but a single
    // byte follows, so the read has to throw.
    EXPECT_THROW(FilterFromHex("fe00000002ff"), std::ios_base::failure);
    const CTransaction tx = TxPaying({PayToKey(CKeyID(Filled160(0x42)))}, {CTxIn(COutPoint(Filled(0x02), 1), CScript() << OP_1)});
    for (int i = 0; i < 500; ++i) {
        // The added one keeps bytes[0] valid when the random draw is zero.
        Bytes bytes(1 + RandomBelow(40));
        RandomBytes(bytes.data(), bytes.size());
        // A small first byte is a one-byte length that the buffer can often satisfy. Length 29
        // needs 39 bytes in all: 1 + 29 + 4 + 4 + 1.
        bytes[0] = static_cast<unsigned char>(RandomBelow(30));
        CDataStream ss(bytes, SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
        CPeerBloomFilter filter;
        try {
            ss >> filter;
        } catch (const std::ios_base::failure&) {
            // Running out of bytes is an accepted outcome. Another kind of exception would leave
            // the loop and fail the test.
            continue;
        }
        if (!filter.FitsLimits())
            continue;
        // The result for random bits means nothing, so it is not checked. The test is that these
        // calls finish without throwing or crashing.
        filter.Add(Bytes{1, 2});
        (void)filter.MatchAndUpdate(tx, tx.GetHash());
    }
}
