/*
 * Checks the conversion of 64 bytes into a text of English words, from the word tables up to the
 * finished text. The table test fixes the contents and order of the words, since a word's position
 * decides which bytes select it. The known-answer tests then pin exact texts, and a slow reference
 * version built from the same tables is compared with the real one on pseudo-random input. The
 * last test covers a separate table of constant-filled 512-bit rows.
 */
#include "wordsalad.h"

#include "keccak.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The tables have different lengths and thus different types, so the parameter is left generic.
// Table order is kept, which the digests rely on.
std::vector<std::string> Words(const auto& table)
{
    std::vector<std::string> words;
    for (const SaladWord& word : table)
        words.emplace_back(word.text());
    return words;
}

// SHA-256 in hex of the words, each followed by a line feed.
std::string LinesDigest(const std::vector<std::string>& words)
{
    std::string list;
    for (const auto& word : words)
        list += word + "\n";
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(list.data()), list.size(), digest);
    std::string hex;
    // The high half of each byte comes first, so 0x2f becomes "2f".
    for (unsigned char b : digest)
        hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
    return hex;
}

// Straight from the rule, building the text word by word.
std::string ReferenceSalad(const Bytes& v)
{
    std::string s;
    // Each pass uses eight bytes and the length is tested only between passes. Four words of at
    // least three letters, each with a space, add at least 16 characters, so seven passes may
    // leave 112 but an eighth reaches 128. The index therefore never goes past byte 63.
    for (size_t k = 0; s.size() <= 120; k += 8) {
        // The lower-numbered byte is the low one: bytes 01 00 give index 1, while 00 01 give 256.
        // The remainder keeps the index inside the table, as in 65535 % 323 = 289.
        s += std::string(saladAdjectives[(v[k + 1] * 256 + v[k]) % 323].text()) + " ";
        s += std::string(saladNouns[(v[k + 3] * 256 + v[k + 2]) % 1222].text()) + " ";
        s += std::string(saladVerbs[(v[k + 5] * 256 + v[k + 4]) % 433].text()) + " ";
        s += std::string(saladAdverbs[v[k + 6] % 48].text()) + " ";
        // Values 32 to 223 add no joining word. At the edges, 31 % 15 picks preposition 1, 224 % 7
        // picks conjunction 0 and 255 % 7 picks conjunction 3.
        if (v[k + 7] <= 31)
            s += std::string(saladPrepositions[v[k + 7] % 15].text()) + " ";
        if (v[k + 7] >= 224)
            s += std::string(saladConjunctions[v[k + 7] % 7].text()) + " ";
    }
    return s;
}

// Only a bare pointer is passed on, so the vector must hold the full 64 bytes.
std::string Salad(const Bytes& v)
{
    return WordSalad(v.data());
}

// x rotated left by n bits as a 512-bit little-endian number.
Bytes Rotl512(const Bytes& x, unsigned n)
{
    Bytes out(64, 0);
    // Bit i sits in byte i / 8 at position i % 8. Rotated by 255, bit 0 lands in the top bit of
    // byte 31, and bit 257 wraps round to bit 0.
    for (unsigned i = 0; i < 512; ++i)
        if ((x[i / 8] >> (i % 8)) & 1) {
            const unsigned j = (i + n) % 512;
            out[j / 8] |= static_cast<unsigned char>(1 << (j % 8));
        }
    return out;
}

} // namespace

TEST(WordSalad, TablesPartitionTheEnglishList)
{
    // The order matters below: index 1 is the verbs, indexes 4 and 5 are the short joining words,
    // and the digests follow the same sequence.
    const std::vector<std::vector<std::string>> tables = {
        Words(saladNouns),   Words(saladVerbs),        Words(saladAdjectives),
        Words(saladAdverbs), Words(saladPrepositions), Words(saladConjunctions),
    };
    std::vector<std::string> all;
    for (const auto& table : tables)
        all.insert(all.end(), table.begin(), table.end());
    ASSERT_EQ(all.size(), 2048u);
    // A set drops repeats, so an equal count rules out duplicates within a table as well as
    // between tables.
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 2048u) << "tables overlap";

    // The union, sorted, one word a line, is the English mnemonic list itself.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(LinesDigest(all), "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda");

    for (size_t t = 0; t < tables.size(); ++t) {
        // These limits bound the text length. A pass adds at most four words of eight letters and
        // one of seven, with spaces 44 characters, so a text that stood at 120 ends at 164 or
        // less.
        const size_t longest = t >= 4 ? 7 : 8;
        const size_t shortest = t >= 4 ? 4 : 3;
        for (const auto& word : tables[t]) {
            EXPECT_TRUE(word.size() >= shortest && word.size() <= longest) << word;
            EXPECT_TRUE(std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; })) << word;
        }
        if (t != 1) {
            EXPECT_TRUE(std::is_sorted(tables[t].begin(), tables[t].end())) << t;
        }
    }

    // The verbs are alphabetical but for two words placed after others.
    auto verbs = tables[1];
    for (auto [before, misplaced] : {std::pair{"assume", "assault"}, std::pair{"use", "urge"}}) {
        const auto at = std::find(verbs.begin(), verbs.end(), before);
        ASSERT_NE(at + 1, verbs.end());
        EXPECT_EQ(*(at + 1), misplaced);
        // Taking out each misplaced word must leave a fully sorted list, which shows that there
        // are no other exceptions.
        verbs.erase(at + 1);
    }
    EXPECT_TRUE(std::is_sorted(verbs.begin(), verbs.end()));

    // Each table's words in table order, one a line: a word moved between
    // two tables keeps every count and the union, but not these.
    const char* const tableDigests[] = {
        "57b00a06c13513be88e7cdabdd3cbbbdbfcf79fe178876aab334542e69d96a58",
        "208f57b956152419cd0d81bd7e6c881393b40716e2105af19fa5968658b29f8b",
        "bf71312ce0d861338dc99a2bca05fc544368112f106489eee2fbd52489345195",
        "aab347d2875fc2f782e0c28730775c0435a4d8110600ff248692cdf43e6d8ca4",
        "cca92efd5a90f4adff6be9a40e8633f3d586c9854d80f83c7cf96c1024310d59",
        "8f00a647fbe3a3cec3027b09a036c915d6cea67826a25ffa73844fe0f0e1bfd0",
    };
    for (size_t t = 0; t < tables.size(); ++t)
        EXPECT_EQ(LinesDigest(tables[t]), tableDigests[t]) << t;
}

TEST(WordSalad, KnownSalads)
{
    std::string zeros, ones;
    // One pass gives 33 characters for zeros and 34 for ones. Three passes make 99 and 102, not
    // yet above 120, so both texts need a fourth.
    for (int i = 0; i < 4; ++i) {
        zeros += "able ability abandon again about ";
        ones += "unusual pave enlist later neither ";
    }
    EXPECT_EQ(Salad(Bytes(64, 0x00)), zeros);
    EXPECT_EQ(zeros.size(), 132u);
    // The prefix is 121 characters long and may end inside a word: here it keeps just the first
    // letter of "again".
    EXPECT_EQ(zeros.substr(0, WORD_SALAD_HASHED_LENGTH).substr(112), "abandon a");
    EXPECT_EQ(Salad(Bytes(64, 0xFF)), ones);
    EXPECT_EQ(ones.size(), 136u);

    // Index bytes: the higher-numbered byte is the high byte.
    Bytes v(64, 0);
    v[0] = 0x01;
    EXPECT_EQ(Salad(v).substr(0, 7), "absent ");
    v[0] = 0x00;
    v[1] = 0x01;
    EXPECT_EQ(Salad(v).substr(0, 6), "spare ");

    // The eighth byte of a pass adds a preposition, nothing, or a conjunction.
    const struct {
        unsigned char joiner;
        const char* firstPass;
    } joiners[] = {
        {0, "able ability abandon again about "},   {31, "able ability abandon again above "},
        {32, "able ability abandon again able "},   {223, "able ability abandon again able "},
        {224, "able ability abandon again because "}, {255, "able ability abandon again neither "},
    };
    // Only the first pass gets the joiner byte. For 32 and 223 the next word is already the "able"
    // that opens the second pass.
    for (const auto& c : joiners) {
        Bytes w(64, 0);
        w[7] = c.joiner;
        EXPECT_EQ(Salad(w).substr(0, std::string(c.firstPass).size()), c.firstPass) << int(c.joiner);
    }
}

// The salad of the header with version 2, height 300010 and every other
// field zero: the Keccak-512 of its 185 bytes followed by their first 48,
// rotated left by 0xFF bits (its height is even, so not inverted).
TEST(WordSalad, SaladOfHeightBandHeader)
{
    Bytes header(185, 0);
    header[0] = 2;
    const uint32_t height = 300010;
    // The height is stored low byte first: 300010 is 0x0493EA, so bytes 80 to 83 become EA 93 04
    // 00.
    for (int i = 0; i < 4; ++i)
        header[80 + i] = static_cast<unsigned char>(height >> (8 * i));
    Keccak512Context ctx;
    Keccak512Init(ctx);
    Keccak512Update(ctx, header.data(), header.size());
    // Continues the same hash, so the digest covers 233 bytes in one message.
    Keccak512Update(ctx, header.data(), 48);
    Bytes h1(64);
    Keccak512Final(ctx, h1.data());

    const std::string salad = Salad(Rotl512(h1, 0xFF));
    EXPECT_EQ(salad, "unusual kidney route easily until mad puppy sustain tonight brown cereal confirm also absent "
                     "slice forward second about simple pudding shed sure until ");
    EXPECT_EQ(salad.size(), 151u);
}

TEST(WordSalad, MatchesReference)
{
    // The fixed seed gives the same inputs on each run, so a failure can be repeated.
    std::mt19937_64 rng(7);
    const int count = std::getenv("TOVALINE_SANITIZED") ? 2000 : 20000;
    // Both start at the opposite extreme, so that the first sample replaces them.
    size_t shortest = WORD_SALAD_MAX_LENGTH, longest = 0;
    for (int i = 0; i < count; ++i) {
        Bytes v(64);
        for (auto& b : v)
            b = static_cast<unsigned char>(rng());
        char buffer[WORD_SALAD_BUFFER_SIZE];
        const size_t length = WriteWordSalad(v.data(), buffer);
        const std::string expected = ReferenceSalad(v);
        // The string is built from the returned length and so does not rely on a terminator in the
        // buffer.
        ASSERT_EQ(std::string(buffer, length), expected);
        ASSERT_EQ(Salad(v), expected);
        ASSERT_EQ(expected.back(), ' ');
        shortest = std::min(shortest, length);
        longest = std::max(longest, length);
    }
    // No text may be shorter than the prefix, or the prefix could not be taken in full.
    EXPECT_GE(shortest, WORD_SALAD_HASHED_LENGTH);
    EXPECT_LE(longest, WORD_SALAD_MAX_LENGTH);
}

TEST(WordSalad, ByteFillRows)
{
    for (int v = 0; v < 256; ++v) {
        const uint512& row = saladByteFill512[v];
        ASSERT_TRUE(std::all_of(row.begin(), row.end(), [v](unsigned char b) { return b == v; })) << v;
    }
    uint512 fromText;
    // 128 digits make 64 bytes of 0xAA. All bytes are equal, so the order in which the text is
    // read does not matter.
    fromText.FromHex(std::string(128, 'a'));
    EXPECT_EQ(saladByteFill512[0xAA], fromText);
}
