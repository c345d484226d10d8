/*
 * Checks the proof-of-work hash, its chain-dependent ingredients, the retarget rule and the header
 * checks. A slow reference built from bit sets and byte vectors is compared with the fast code,
 * and fixed hashes pin both down. The first tests pass ingredients in directly through
 * ContextFrom; the later ones build a small block index, so that ancestor bytes, curve point and
 * instruction words are looked up from the parent id. The chain tests share globals such as
 * nBestHeight, the point cache and the instruction vector. Signed blocks need the target limit
 * raised before their checks can pass.
 */
#include "pow.h"

#include "block.h"
#include "chain.h"
#include "chainparams.h"
#include "hash.h"
#include "key.h"
#include "keccak.h"
#include "script.h"
#include "timedata.h"
#include "ui_interface.h"
#include "util.h"
#include "wordsalad.h"
#include "test/sparsechain.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <array>
#include <bitset>
#include <deque>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using Header = std::array<unsigned char, 185>;
using Register = std::array<unsigned char, RID_IRAZI_REGISTER_SIZE>;

// The variable counts as set whatever its value is, even an empty one. Tests then run fewer random
// rounds.
bool Sanitized()
{
    return std::getenv("TOVALINE_SANITIZED") != nullptr;
}

uint256 FromHex(const char* text)
{
    uint256 v;
    v.FromHex(text);
    return v;
}

// Writes bytes in memory order. uint256::ToHex prints the last byte first, so the two must not be
// mixed in comparisons.
std::string HexBytes(const unsigned char* p, size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Stores the lowest byte first, as the header does with its integers: height 558075 is 0x000883FB
// and becomes FB 83 08 00.
void PutLE32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// N(h): nVersion 2, nHeight h, every other field zero, in the full form.
Header NullHeaderAt(uint32_t nHeight)
{
    Header H{};
    PutLE32(H.data(), 2);
    PutLE32(H.data() + 80, nHeight);
    return H;
}

// ---- A slow, literal reading of the proof-of-work stages ----

constexpr unsigned char STRETCH[64] = {0,  0,  0,  1,  2,  3,  5,  7,  9,  12, 14, 17, 20, 23, 26, 30,
                                       33, 36, 39, 42, 45, 48, 51, 54, 56, 58, 60, 61, 63, 63, 64, 64,
                                       64, 64, 63, 63, 61, 60, 58, 56, 54, 51, 48, 45, 42, 39, 36, 33,
                                       30, 26, 23, 20, 17, 14, 12, 9,  7,  5,  3,  2,  1,  0,  0,  0};

using Bits512 = std::bitset<512>;

// Bit i is bit i % 8 of byte i / 8, so the digest is read as a little-endian number and a left
// shift moves bits towards later bytes. ToBytes uses the same order; the rotations would be wrong
// if the two differed.
Bits512 ToBits(const Bytes& digest)
{
    Bits512 x;
    for (size_t i = 0; i < 512; ++i)
        x[i] = (digest[i / 8] >> (i % 8)) & 1;
    return x;
}

Bytes ToBytes(const Bits512& x)
{
    Bytes out(64, 0);
    for (size_t i = 0; i < 512; ++i)
        if (x[i])
            out[i / 8] |= static_cast<unsigned char>(1u << (i % 8));
    return out;
}

Bytes Keccak(const Bytes& message)
{
    Bytes digest(64);
    Keccak512(message.data(), message.size(), digest.data());
    return digest;
}

void Append(Bytes& to, const unsigned char* p, size_t n)
{
    to.insert(to.end(), p, p + n);
}

void AppendFill(Bytes& to, unsigned char v, size_t n)
{
    to.insert(to.end(), n, v);
}

// Expects n from 0 to 8. The byte is widened to int before shifting, and the cast drops the bits
// above eight. A left turn by 7 is a right turn by 1, which instruction 2 uses.
unsigned char RotlByte(unsigned char v, int n)
{
    return static_cast<unsigned char>((v << n) | (v >> (8 - n)));
}

unsigned char ReverseByte(unsigned char v)
{
    unsigned char r = 0;
    for (int i = 0; i < 8; ++i)
        if (v & (1 << i))
            r |= static_cast<unsigned char>(0x80 >> i);
    return r;
}

// The register program, one instruction at a time.
void RunInstructionsReference(Register& R, const std::vector<uint32_t>& words)
{
    // Bits 5 to 7 of a word select the operation, bits 8 to 15 and 16 to 23 give the two operands,
    // and the remaining bits have no effect. For example 0x00090500 is operation 0 with operands 5
    // and 9.
    for (uint32_t w : words) {
        const unsigned op = (w >> 5) & 7;
        const unsigned lb = (w >> 8) & 0xFF, rb = (w >> 16) & 0xFF;
        const unsigned l = lb % 46;
        unsigned r = rb % 46;
        // Exchange, complement and bit reversal would cancel out or do nothing if both operands
        // named one byte, so the second moves on by one, from 45 to 0. The turns are not adjusted
        // and then act twice on the same byte.
        if ((op == 0 || op == 3 || op == 7) && r == l)
            r = (l + 1) % 46;
        // The bit operations read both operand bytes as one number modulo the 368 bits of the
        // register, the left one being the high byte. Operands 0x01 and 0x70 give 0x0170 = 368,
        // which is bit 0.
        const unsigned p = (lb * 256 + rb) % 368;
        unsigned char& bitByte = R[p >> 3];
        const unsigned char bit = static_cast<unsigned char>(1 << (p & 7));
        switch (op) {
        case 0: std::swap(R[l], R[r]); break;
        case 1: R[l] = RotlByte(R[l], 1); R[r] = RotlByte(R[r], 1); break;
        case 2: R[l] = RotlByte(R[l], 7); R[r] = RotlByte(R[r], 7); break;
        case 3: R[l] = static_cast<unsigned char>(~R[l]); R[r] = static_cast<unsigned char>(~R[r]); break;
        case 4: bitByte |= bit; break;
        case 5: bitByte &= static_cast<unsigned char>(~bit); break;
        case 6: bitByte ^= bit; break;
        case 7: R[l] = ReverseByte(R[l]); R[r] = ReverseByte(R[r]); break;
        }
    }
}

// The register holds header bytes 88 to 133 backwards: the first 14 bytes of the miner signature
// come first, reversed, then the whole-block hash, reversed.
Register StartRegister(const Header& H)
{
    Register R;
    for (int j = 0; j < 46; ++j)
        R[j] = H[133 - j];
    return R;
}

// The defaults are the values used for a block whose ancestors are unknown or reach the genesis
// block, so a default object describes a header without a known chain. The words matter from
// height 555555 on.
struct Ingredients {
    unsigned char b0 = 0xFF;
    unsigned char b1 = 0xFF;
    uint256 point;
    std::vector<uint32_t> words;  // exactly the strength's words
};

// The stages change at these heights and each limit belongs to the upper band: 99999 is band 1 and
// 100000 is band 2. The reference code tests bands with >= where a later stage keeps an earlier
// addition.
int BandOf(uint32_t h)
{
    return h < 100000 ? 1 : h < 200000 ? 2 : h < 300000 ? 3 : h < 400000 ? 4 : h < 555555 ? 5 : 6;
}

// Band 2 repeats no header bytes. The later bands take the table entry for the height modulo 64.
unsigned StretchOf(uint32_t h)
{
    return BandOf(h) == 2 ? 0 : STRETCH[h % 64];
}

Register FinalRegister(const Header& H, const Ingredients& in)
{
    Register R = StartRegister(H);
    RunInstructionsReference(R, in.words);
    return R;
}

// h1 of the stages from height 100000 on.
Bytes FirstDigestReference(const Header& H, uint32_t h, const Ingredients& in)
{
    // The input is the 185 header bytes followed by their first T bytes again. In band 6 the fill
    // makes up for a short stretch, so the length is 185 + 64 + 39 = 288 bytes for every T.
    const unsigned T = StretchOf(h);
    Bytes first(H.begin(), H.end());
    Append(first, H.data(), T);
    if (BandOf(h) == 6) {
        AppendFill(first, in.b0, 64 - T);
        Append(first, FinalRegister(H, in).data(), 39);
    }
    Bits512 h1 = ToBits(Keccak(first));
    // Odd heights invert the first digest and even heights the second, so exactly one of them is
    // inverted at any height from 100000 on.
    if (h % 2 == 1)
        h1 = ~h1;
    // A left rotation by b0. Shifting a bitset by its full width gives zero, so b0 = 0 leaves the
    // digest as it is.
    h1 = (h1 << in.b0) | (h1 >> (512 - in.b0));
    return ToBytes(h1);
}

uint256 PoWHashReference(const Header& H, uint32_t h, const Ingredients& in)
{
    // The first band hashes the header twice and uses none of the ingredients. Its result is the
    // first half of the digest.
    if (h < 100000) {
        const Bytes d = Keccak(Keccak(Bytes(H.begin(), H.end())));
        uint256 r;
        std::memcpy(r.begin(), d.data(), 32);
        return r;
    }
    const int band = BandOf(h);
    const unsigned T = StretchOf(h);
    const bool odd = h % 2 == 1;
    const Register R = FinalRegister(H, in);
    const Bytes h1Bytes = FirstDigestReference(H, h, in);

    Bytes second;
    // Only the first 121 characters of the salad are used, so it must be at least that long. The
    // temporary string lives until the end of the Append call, which has copied the bytes by then.
    if (band >= 4)
        Append(second, reinterpret_cast<const unsigned char*>(WordSalad(h1Bytes.data()).data()), 121);
    Append(second, h1Bytes.data(), 64);
    if (band >= 5)
        Append(second, in.point.begin(), 32);
    if (band >= 3)
        Append(second, h1Bytes.data(), 64 - T);
    // The fill of T bytes balances the 64 - T bytes before it. Band 6 therefore hashes 121 + 64 +
    // 32 + 64 + 7 = 288 bytes whatever T is, and the last seven register bytes complete the 39
    // used in the first digest.
    if (band == 6) {
        AppendFill(second, in.b1, T);
        Append(second, R.data() + 39, 7);
    }
    Bits512 h2 = ToBits(Keccak(second));
    if (!odd)
        h2 = ~h2;
    // The second rotation goes right, the first one left. The inversion before it needs no special
    // order, since inverting and rotating can be exchanged.
    h2 = (h2 >> in.b1) | (h2 << (512 - in.b1));
    uint256 r;
    std::memcpy(r.begin(), ToBytes(h2).data(), 32);
    return r;
}

// Fills the context by hand, so the hash can be tested at any height with any ingredients and
// without a block index. The words are compiled here and need not outlive the call through this
// function.
CPoWContext ContextFrom(uint32_t h, const Ingredients& in)
{
    CPoWContext ctx;
    ctx.nHeight = h;
    ctx.b0 = in.b0;
    ctx.b1 = in.b1;
    ctx.point = in.point;
    ctx.instructions.Compile(in.words.data(), in.words.size());
    return ctx;
}

// v * G through OpenSSL, compressed, first 32 bytes read as a number; zero
// for the point at infinity.
uint256 CompressedPointReference(const uint256& v)
{
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_secp256k1);
    EC_POINT* P = EC_POINT_new(group);
    BN_CTX* bnCtx = BN_CTX_new();
    unsigned char be[32];
    // OpenSSL reads big-endian numbers, while uint256 keeps its lowest byte first.
    for (int i = 0; i < 32; ++i)
        be[i] = v.begin()[31 - i];
    BIGNUM* k = BN_bin2bn(be, 32, nullptr);
    // The two null arguments leave out the second product, so the result is k times the generator
    // alone. A k at or above the group order is accepted and has the same effect as its remainder.
    EXPECT_EQ(EC_POINT_mul(group, P, k, nullptr, nullptr, bnCtx), 1);
    uint256 result;
    // The point at infinity has a one-byte encoding, so the 33-byte check would fail for it. The
    // result stays zero instead. For other points the last of the 33 bytes is dropped and the
    // order reversed, which puts the 02 or 03 prefix at the top of the number.
    if (!EC_POINT_is_at_infinity(group, P)) {
        unsigned char enc[33];
        EXPECT_EQ(EC_POINT_point2oct(group, P, POINT_CONVERSION_COMPRESSED, enc, 33, bnCtx), 33u);
        for (int i = 0; i < 32; ++i)
            result.begin()[i] = enc[31 - i];
    }
    BN_free(k);
    BN_CTX_free(bnCtx);
    EC_POINT_free(P);
    EC_GROUP_free(group);
    return result;
}

// The order of secp256k1: multiplying the generator by it gives the point at infinity.
const char* const GROUP_ORDER = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
// The generator itself in compressed form: the prefix 02, then the first 31 bytes of its x
// coordinate.
const char* const POINT_OF_ONE = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f817";

} // namespace

TEST(PoWHash, ReferenceValuesOfTheNullHeaders)
{
    struct Case {
        uint32_t height;
        uint64_t prev;
        const char* hash;
    } cases[] = {
        {100000, 0, "0472329554e7f23873fb3bb88300f12bbbafa98b546b2896b312260979d1443a"},
        {200010, 0, "56e3dc27fc6e7fe05ceb0f2e2bf06744ea6ecf3977738565a2a849bfbd11e2da"},
        {300010, 0, "becf40449aa760dee9642fb3488ba0caf26766c23da829108f226c0820cafd47"},
        {400010, 1, "e3b69216bf41a8f6c244e8e71b2d0a743398b3453006a65552b4b903d7e6ef16"},
    };
    // Byte 4 is the lowest byte of the previous block's id. Checking both implementations against
    // the fixed hash also catches a mistake that they share, which comparing them with each other
    // would miss.
    for (const Case& c : cases) {
        Header H = NullHeaderAt(c.height);
        H[4] = static_cast<unsigned char>(c.prev);
        Ingredients in;
        if (c.height >= 400000)
            in.point = HashToCompressedPoint(uint256(c.prev));
        EXPECT_EQ(ComputePoWHash(ContextFrom(c.height, in), H.data()).ToHex(), c.hash) << c.height;
        EXPECT_EQ(PoWHashReference(H, c.height, in).ToHex(), c.hash) << c.height;
    }
}

TEST(PoWHash, WordSaladOfTheNullHeaderAt300010)
{
    // h1 of PowWordSalad for N(300010): T = 48, even height, b0 = 0xFF.
    const Header H = NullHeaderAt(300010);
    EXPECT_EQ(StretchBytes(300010), 48u);
    Bytes first(H.begin(), H.end());
    Append(first, H.data(), 48);
    Bits512 h1 = ToBits(Keccak(first));
    h1 = (h1 << 0xFF) | (h1 >> (512 - 0xFF));
    const std::string salad = WordSalad(ToBytes(h1).data());
    EXPECT_EQ(salad, "unusual kidney route easily until mad puppy sustain tonight brown cereal confirm also absent "
                     "slice forward second about simple pudding shed sure until ");
    // The salad may be longer than the 121 characters that the hash takes from it.
    EXPECT_EQ(salad.size(), 151u);
}

TEST(PoWHash, SaladDigestIsTheFirstDigestOfTheSaladStages)
{
    const Header H = NullHeaderAt(300010);
    const uint512 h1 = ComputeSaladDigest(ContextFrom(300010, Ingredients()), H.data());
    EXPECT_EQ(WordSalad(h1.begin()),
              "unusual kidney route easily until mad puppy sustain tonight brown cereal confirm also absent "
              "slice forward second about simple pudding shed sure until ");

    std::mt19937_64 rng(20261226);
    // Band edges come first, then 555914 and 555915, where the number of instruction words rises
    // from one to two, and heights whose stretch is 0 or 64.
    std::vector<uint32_t> heights = {300000, 399999, 400000, 555554, 555555, 555914, 555915, 300031, 300064, 600061};
    for (int i = 0; i < 40; ++i)
        heights.push_back(300000 + static_cast<uint32_t>(rng() % 400000));
    for (uint32_t h : heights) {
        Header header;
        for (auto& b : header)
            b = static_cast<unsigned char>(rng());
        PutLE32(header.data() + 80, h);
        Ingredients in;
        // Every fifth height tests a rotation by zero, which shift-based code can get wrong.
        in.b0 = h % 5 == 0 ? 0 : static_cast<unsigned char>(rng());
        in.b1 = static_cast<unsigned char>(rng());
        if (h >= 555555)
            for (uint32_t k = 0; k < AceLightStrength(h); ++k)
                in.words.push_back(static_cast<uint32_t>(rng()));
        const uint512 digest = ComputeSaladDigest(ContextFrom(h, in), header.data());
        EXPECT_EQ(Bytes(digest.begin(), digest.end()), FirstDigestReference(header, h, in)) << h;
    }
}

TEST(PoWHash, LastStageReferenceWithGivenIngredients)
{
    Header H{};
    PutLE32(H.data(), 2);
    H[4] = 1;
    PutLE32(H.data() + 80, 558075);
    for (int i = 0; i < 32; ++i)
        H[88 + i] = static_cast<unsigned char>(i);
    for (int i = 0; i < 65; ++i)
        H[120 + i] = static_cast<unsigned char>(0x20 + i);
    EXPECT_EQ(StretchBytes(558075), 2u);
    EXPECT_EQ(AceLightStrength(558075), 8u);

    Ingredients in;
    in.b0 = 0x12;
    in.b1 = 0x34;
    in.point = FromHex(POINT_OF_ONE);
    // The start register is R[j] = 45 - j. The words exchange bytes 5 and 9, turn byte 7 left by
    // two (26 to 98 in hex), turn bytes 3 and 4 right by one (2a to 15, 29 to 94), invert bytes 45
    // and 0, set bit 261 (byte 32, 0d to 2d), clear bit 0, which is clear already, and flip bit
    // 160 (byte 20, 19 to 18). The last reverses bytes 0 and 1: d2 becomes 4b and 2c becomes 34.
    in.words = {0x00090500, 0x00070720, 0x00040340, 0x002D2D60, 0x00050180, 0x000000A0, 0x001002C0, 0xAB5C2EFF};

    Register start = StartRegister(H);
    for (int j = 0; j < 46; ++j)
        ASSERT_EQ(start[j], 45 - j);
    const char* finalRegister =
        "4b342b15942427982528232221201f1e1d1c1b1a181817161514131211100f0e2d0c0b0a090807060504030201ff";
    Register R = start;
    RunInstructionsReference(R, in.words);
    EXPECT_EQ(HexBytes(R.data(), 46), finalRegister);
    CRidIraziProgram program;
    program.Compile(in.words.data(), in.words.size());
    Register compiled;
    program.Run(start.data(), compiled.data());
    EXPECT_EQ(HexBytes(compiled.data(), 46), finalRegister);

    const char* result = "b0e5b42c9b6f4664ca52ecc12cf3c617825a04e983823398f2bc7bfdc4378bc5";
    // The engine called directly, the dispatch by height and the slow reference must all give one
    // hash, so a failure of just one of them shows where the fault lies.
    EXPECT_EQ(PowAlgoComposerEngineLight(H.data(), true, 0x12, 0x34, 2, in.point, program).ToHex(), result);
    EXPECT_EQ(ComputePoWHash(ContextFrom(558075, in), H.data()).ToHex(), result);
    EXPECT_EQ(PoWHashReference(H, 558075, in).ToHex(), result);
}

TEST(PoWHash, GenesisHeaderHashesOverAllItsBytes)
{
    Header H{};
    PutLE32(H.data(), 1);
    const uint256 merkleRoot = FromHex("14bb0d6aad09c0c67fab1c4a0c8c230be18c11d2a0fcd4040be3048c2cbcaff2");
    std::memcpy(H.data() + 36, merkleRoot.begin(), 32);
    PutLE32(H.data() + 68, 0x5ababd60);
    PutLE32(H.data() + 76, 0x1e0fffff);
    // A default context stands for height 0 and takes the double hash of the first band. The
    // fields left at zero still count, because all 185 bytes are hashed.
    EXPECT_EQ(ComputePoWHash(CPoWContext(), H.data()).ToHex(),
              "816ea54471cd3ac8a05edfe2dc34d1d335352ff07b9ec25c39b0542ce8f1ce86");
}

TEST(PoWHash, FastPathMatchesReferenceAcrossBands)
{
    std::mt19937_64 rng(20260101);
    // Band edges, then T = 64 and T = 0 in each band after the first.
    std::vector<uint32_t> heights = {0,      99999,  100000, 199999, 200000, 299999, 300000, 399999, 400000,
                                     555554, 555555, 555914, 555915, 200030, 200063, 300031, 300064, 400032,
                                     400062, 600030, 600000, 600061};
    const int nRandom = Sanitized() ? 20 : 300;
    for (int i = 0; i < nRandom; ++i)
        heights.push_back(static_cast<uint32_t>(rng() % 700000));
    for (uint32_t h : heights) {
        Header H;
        for (auto& b : H)
            b = static_cast<unsigned char>(rng());
        PutLE32(H.data() + 80, h);
        Ingredients in;
        in.b0 = static_cast<unsigned char>(rng());
        in.b1 = static_cast<unsigned char>(rng());
        if (h % 7 == 0)
            in.b0 = in.b1 = 0;  // rotations by 0
        // The point is only hashed as bytes, so it need not lie on the curve.
        for (int k = 0; k < 4; ++k)
            in.point.pn[k] = static_cast<uint32_t>(rng());
        if (h >= 555555)
            for (uint32_t k = 0; k < AceLightStrength(h); ++k)
                in.words.push_back(static_cast<uint32_t>(rng()));
        EXPECT_EQ(ComputePoWHash(ContextFrom(h, in), H.data()), PoWHashReference(H, h, in)) << h;
    }
}

TEST(RidIraziProgram, CompiledProgramMatchesStepwiseRun)
{
    // Crafted words first: op 1 with l = r turns a byte by two; op 0 with
    // l = r = 45 pairs 45 with 0; 0x0170 and 0x0008 address bits 0 and 8.
    const std::vector<std::vector<uint32_t>> crafted = {
        {0x00050520}, {0x002D2D00}, {0x00700180}, {0x000800C0}, {0x000800A0, 0x00700180}, {},
    };
    std::mt19937 rng(7);
    // Captures the generator by reference, so each call advances the shared sequence. The fixed
    // seed makes a failing round repeatable.
    auto randomRegister = [&rng] {
        Register R;
        for (auto& b : R)
            b = static_cast<unsigned char>(rng());
        return R;
    };
    // The empty program in the list must copy the register unchanged.
    for (const auto& words : crafted) {
        const Register start = randomRegister();
        Register expected = start;
        RunInstructionsReference(expected, words);
        CRidIraziProgram program;
        program.Compile(words.data(), words.size());
        Register got;
        program.Run(start.data(), got.data());
        EXPECT_EQ(got, expected);
    }
    // 0x81 turned left by two is 0x06: the top bit moves round to the bottom and both set bits end
    // up next to each other.
    Register R{};
    R[5] = 0x81;
    CRidIraziProgram turnByTwo;
    const uint32_t turn = 0x00050520;
    turnByTwo.Compile(&turn, 1);
    Register out;
    turnByTwo.Run(R.data(), out.data());
    EXPECT_EQ(out[5], 0x06);

    const int nRounds = Sanitized() ? 20 : 200;
    for (int round = 0; round < nRounds; ++round) {
        std::vector<uint32_t> words(rng() % 600);
        for (auto& w : words)
            w = rng();
        CRidIraziProgram program;
        program.Compile(words.data(), words.size());
        // One compiled program runs on three registers, so nothing that depends on the register
        // may be fixed while compiling.
        for (int k = 0; k < 3; ++k) {
            const Register start = randomRegister();
            Register expected = start;
            RunInstructionsReference(expected, words);
            Register got;
            program.Run(start.data(), got.data());
            ASSERT_EQ(got, expected) << "round " << round;
        }
    }
}

TEST(RidIraziProgram, SingleInstructionsOnACountingRegister)
{
    // R[j] = j before each word; each case lists the bytes the word changes.
    const struct {
        uint32_t word;
        std::vector<std::pair<int, unsigned char>> changed;
    } cases[] = {
        {0x00090500, {{5, 9}, {9, 5}}},            // op 0 exchanges
        {0x002D2D00, {{45, 0}, {0, 45}}},          // op 0, l = r = 45: R[45] and R[0]
        {0x00050520, {{5, 20}}},                   // op 1, l = r: turned left by two
        {0x00050340, {{3, 0x81}, {5, 0x82}}},      // op 2: turned right by one
        {0x00040460, {{4, 0xFB}, {5, 0xFA}}},      // op 3, l = r: r becomes l + 1
        {0x00700180, {{0, 1}}},                    // op 4: bit 0x0170 mod 368 = 0, of R[0]
        {0x000800A0, {{1, 0}}},                    // op 5: bit 8, bit 0 of R[1]
        {0x000800C0, {{1, 0}}},                    // op 6: bit 8 inverted
        {0x000202E0, {{2, 0x40}, {3, 0xC0}}},      // op 7, l = r: bits reversed
        {0x000101E0, {{1, 0x80}, {2, 0x40}}},
        {0xFF2E2E1F, {{0, 1}, {1, 0}}},            // op 0 (unused bits set), l = r = 46 mod 46
    };
    for (const auto& c : cases) {
        Register start;
        for (int j = 0; j < 46; ++j)
            start[j] = static_cast<unsigned char>(j);
        // Bytes that a case does not list must keep their value, so an instruction that touches a
        // wrong byte fails as well.
        Register expected = start;
        for (const auto& [index, value] : c.changed)
            expected[index] = value;
        CRidIraziProgram program;
        program.Compile(&c.word, 1);
        Register got;
        program.Run(start.data(), got.data());
        EXPECT_EQ(got, expected) << std::hex << c.word;
    }
}

TEST(PoWHash, StretchTable)
{
    for (uint32_t i = 0; i < 64; ++i) {
        EXPECT_EQ(StretchBytes(i), STRETCH[i]) << i;
        EXPECT_EQ(StretchBytes(64 * 8719 + i), STRETCH[i]) << i;  // indexed by the height mod 64
    }
    for (uint32_t h : {0u, 1u, 2u, 61u, 62u, 63u})
        EXPECT_EQ(StretchBytes(h), 0u) << h;
    for (uint32_t h : {30u, 31u, 32u, 33u})
        EXPECT_EQ(StretchBytes(h), 64u) << h;
    EXPECT_EQ(StretchBytes(200010), 14u);
    EXPECT_EQ(StretchBytes(400010), 14u);
}

TEST(HashToCompressedPoint, GeneratorMultiplesAndTheGroupOrder)
{
    EXPECT_EQ(HashToCompressedPoint(uint256(1)).ToHex(), POINT_OF_ONE);
    const uint256 n = FromHex(GROUP_ORDER);
    // Both the order and zero give the point at infinity, which is reported as zero. One more than
    // the order is the generator again.
    EXPECT_EQ(HashToCompressedPoint(n), uint256());
    EXPECT_EQ(HashToCompressedPoint(uint256()), uint256());
    EXPECT_EQ(HashToCompressedPoint(n + uint256(1)).ToHex(), POINT_OF_ONE);
    const uint256 top = UndefinedPoWHash();  // 2^256 - 1, reduced below n
    EXPECT_EQ(HashToCompressedPoint(top), CompressedPointReference(top));

    std::mt19937 rng(3);
    for (int i = 0; i < (Sanitized() ? 5 : 40); ++i) {
        uint256 v;
        for (auto& word : v.pn)
            word = rng();
        if (i % 2)
            v.pn[7] = 0xFFFFFFFF;  // often at or above n
        EXPECT_EQ(HashToCompressedPoint(v), CompressedPointReference(v)) << v.ToHex();
    }
}

namespace {

// A block index built by hand (test/sparsechain.h), fresh for each test.
class ChainFixture : public testing::Test, protected CSparseChain
{
};

// Captures what the debug log receives while f runs.
std::string CaptureLog(const std::function<void()>& f)
{
    // The time stamp setting is left alone, so callers search the text for a message and do not
    // compare it as a whole. The console flag is turned off at the end, whatever it was before.
    fLogToConsole = true;
    testing::internal::CaptureStdout();
    f();
    std::string text = testing::internal::GetCapturedStdout();
    fLogToConsole = false;
    return text;
}

} // namespace

using PoWChain = ChainFixture;

TEST_F(PoWChain, AncestorBytesFromTheBlockIndexAndOrphans)
{
    // Low bytes of the ids at heights 0 to 9.
    BuildChain({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99});
    // A block at height 8: 2, 3, 5 and 7 back are heights 6, 5, 3 and 1.
    const int32_t b0 = (0x66 + 0x55) & 0xFF, b1 = (0x33 + 0x11) & 0xFF;
    // The lowest byte is b0 = 0xBB, the next is b1 = 0x44, and the third is their sum 0xFF. The
    // low-bytes walk instead packs the four ancestors themselves, the nearest in the lowest byte.
    EXPECT_EQ(GetPowAncestorBytes(IdAt(7)), b0 | b1 << 8 | ((b0 + b1) & 0xFF) << 16);
    EXPECT_EQ(GetAncestorLowBytes(IdAt(7)), 0x11335566u);
    // Heights 1 to 7 reach the genesis block.
    for (int h = 0; h <= 6; ++h)
        EXPECT_EQ(GetPowAncestorBytes(IdAt(h)), 0xFFFFFF) << h;
    EXPECT_EQ(GetPowAncestorBytes(FromHex("1234")), 0xFFFFFF);
    // Past the genesis block the low-bytes walk keeps returning its id.
    EXPECT_EQ(GetAncestorLowBytes(IdAt(2)), 0x00000011u);

    // An orphan on top of height 9: its child's walk continues into the index.
    CBlock& orphan = orphans.emplace_back();
    orphan.hashPrevBlock = IdAt(9);
    const uint256 orphanId = FromHex("abcdef");
    {
        // The orphan map and the parent lookup are used under cs_main; the walk after this block
        // runs without it held here.
        SCOPED_LOCK(cs_main);
        mapOrphanBlocksByHash.emplace(orphanId, &orphan);
        EXPECT_EQ(GetParentHash(orphanId), IdAt(9));
        // The genesis block counts as its own parent, which is why a walk that is too long stays
        // there.
        EXPECT_EQ(GetParentHash(IdAt(0)), hashGenesisBlock);
    }
    // The child would be at height 11, so 2, 3, 5 and 7 back are heights 9, 8, 6 and 4.
    EXPECT_EQ(GetAncestorLowBytes(orphanId), 0x44668899u);
}

TEST_F(PoWChain, HeaderHashesThroughTheChainIngredients)
{
    CBlock genesis;
    CreateGenesisBlock(genesis);
    EXPECT_EQ(genesis.GetPoWHash().ToHex(), "816ea54471cd3ac8a05edfe2dc34d1d335352ff07b9ec25c39b0542ce8f1ce86");
    // Above its own target: only its id lets it pass.
    EXPECT_GT(genesis.GetPoWHash(), CBigNum().SetFromCompact(genesis.nBits).ToUint256());
    EXPECT_TRUE(CheckSignature(genesis));

    // Unknown parents: ancestor bytes 0xFF, and the point is not cached.
    CBlockHeader header;
    header.nHeight = 400010;
    header.hashPrevBlock = uint256(1);
    // The default header has the same bytes as the null header at this height with previous id 1,
    // so the hash equals the one in the table of reference values.
    EXPECT_EQ(header.GetPoWHash().ToHex(), "e3b69216bf41a8f6c244e8e71b2d0a743398b3453006a65552b4b903d7e6ef16");
    header.hashPrevBlock = uint256();
    header.nHeight = 100000;
    EXPECT_EQ(header.GetPoWHash().ToHex(), "0472329554e7f23873fb3bb88300f12bbbafa98b546b2896b312260979d1443a");
    EXPECT_TRUE(hashToPointCache.empty());

    // The last-stage reference: parent id 1 in the index with ancestors giving
    // b0 = 0x11 + 0x01 = 0x12 and b1 = 0x14 + 0x20 = 0x34, and an instruction
    // vector already long enough, which is used as it is.
    BuildChain({0x00, 0x20, 0x03, 0x14, 0x05, 0x01, 0x11});
    Extend(uint256(1), 7);
    // Height 558075 uses eight words. The ninth must not affect the hash, and the vector must keep
    // its nine entries.
    vAceLightInstructions = {0x00090500, 0x00070720, 0x00040340, 0x002D2D60,
                             0x00050180, 0x000000A0, 0x001002C0, 0xAB5C2EFF, 0x12345678};
    header.hashPrevBlock = uint256(1);
    // The hash goes by the height in the header, so it need not be one more than the parent's
    // height of 7 in the index.
    header.nHeight = 558075;
    for (int i = 0; i < 32; ++i)
        header.hashWholeBlock.begin()[i] = static_cast<unsigned char>(i);
    for (int i = 0; i < 65; ++i)
        header.MinerSignature[i] = static_cast<unsigned char>(0x20 + i);
    EXPECT_EQ(GetPowAncestorBytes(uint256(1)) & 0xFFFF, 0x3412);
    EXPECT_EQ(header.GetPoWHash().ToHex(), "b0e5b42c9b6f4664ca52ecc12cf3c617825a04e983823398f2bc7bfdc4378bc5");
    EXPECT_EQ(vAceLightInstructions.size(), 9u);
    // This must be certain before the next line, because the index operator would insert an empty
    // entry for a missing key.
    ASSERT_EQ(hashToPointCache.count(uint256(1)), 1u);
    EXPECT_EQ(hashToPointCache[uint256(1)].ToHex(), POINT_OF_ONE);
}

TEST_F(PoWChain, InstructionsComeFromTheMainChainAndNeverPastIt)
{
    // A sparse main chain: the genesis entry, then the instruction heights.
    BuildChain({0x00});
    // Word i is the low 32 bits of the main-chain id at height 554115 + 360 * i, and 554115 is
    // 1440 below the start of band 6. The different upper digits show that the rest of the id is
    // ignored.
    Extend(FromHex("aaaa0000000000000000000000000000000000000000000000000000c0de0001"), 554115);
    Extend(FromHex("bbbb0000000000000000000000000000000000000000000000000000c0de0002"), 554475);
    CBlockHeader header;
    header.hashPrevBlock = IdAt(2);
    auto expectedHash = [&](const std::vector<uint32_t>& words) {
        // b0 and b1 keep their defaults of 0xFF, because the walk back from this parent reaches
        // the genesis entry after two steps. The header is captured by reference, so the lambda
        // follows later changes of its height.
        Ingredients in;
        in.point = HashToCompressedPoint(header.hashPrevBlock);
        in.words = words;
        auto H = header.SerializeFullHeader();
        Header bytes;
        std::copy(H.begin(), H.end(), bytes.begin());
        return PoWHashReference(bytes, header.nHeight, in);
    };

    header.nHeight = 555555 + 359;  // strength 1
    EXPECT_EQ(header.GetPoWHash(), expectedHash({0xc0de0001}));
    header.nHeight = 555555 + 360;  // strength 2
    EXPECT_EQ(header.GetPoWHash(), expectedHash({0xc0de0001, 0xc0de0002}));
    EXPECT_EQ(vAceLightInstructions, (std::vector<uint32_t>{0xc0de0001, 0xc0de0002}));

    // Strength 3 needs height 554835, above the tip: no hash, no growth.
    header.nHeight = 555555 + 720;
    CPoWContext ctx;
    EXPECT_FALSE(PreparePoWContext(header.hashPrevBlock, header.nHeight, ctx));
    EXPECT_EQ(header.GetPoWHash(), UndefinedPoWHash());
    EXPECT_EQ(vAceLightInstructions.size(), 2u);
    // Without any chain at all.
    Forget();
    EXPECT_EQ(header.GetPoWHash(), UndefinedPoWHash());
}

TEST(ProofWork, WorkOfOneBlock)
{
    struct Case {
        uint32_t nBits;
        int64_t work;
    } cases[] = {
        {0x1e0fffff, 1048577},  // 2^256 / (2^236 - 2^216 + 1)
        {0x1d00ffff, 4295032833},
        {0x00000000, 0},
        {0x1d80ffff, 0},        // negative
        {0x01003456, 0},        // mantissa shifted out
    };
    // Work is 2^256 / (target + 1). Targets that are zero or negative count as no work; otherwise
    // a zero target would give the largest work of all.
    for (const Case& c : cases) {
        CBlockIndex entry;
        entry.nBits = c.nBits;
        EXPECT_EQ(entry.GetProofWork(), CBigNum(c.work)) << std::hex << c.nBits;
    }
}

namespace {

// 361 entries below a new block's parent: nBits of the 180 newest and of the
// rest, and nTime making the window's span (last minus first) `span`.
struct RetargetWindow {
    // The entries point into this vector, so it must not be resized, and a copy of the object
    // would still link to the entries of the original.
    std::vector<CBlockIndex> entries = std::vector<CBlockIndex>(361);

    RetargetWindow(uint32_t newerBits, uint32_t olderBits, int64_t span)
    {
        for (size_t i = 0; i < entries.size(); ++i) {  // entries[0] is the newest
            entries[i].pprev = i + 1 < entries.size() ? &entries[i + 1] : nullptr;
            entries[i].nBits = i < 180 ? newerBits : olderBits;
            entries[i].nTime = 1600000000;
        }
        // Only the newest time moves, so the difference to entry 360 is exactly span. That last
        // entry supplies a time; the targets come from the 360 entries before it, half from each
        // group.
        entries[0].nTime += span;
    }
    const CBlockIndex* Last() const { return &entries[0]; }
};

} // namespace

TEST(Retarget, ReferenceWindows)
{
    struct Case {
        uint32_t newer, older;
        int64_t span;
        int nHeight;
        uint32_t expected;
    } cases[] = {
        {0x1d00ffff, 0x1d00ffff, 21600, 1000, 0x1d00ffff},
        {0x1d00ffff, 0x1d00ffff, 43200, 1000, 0x1d01fffe},
        {0x1d00ffff, 0x1d00ffff, 100000, 1000, 0x1d02fffd},  // counted as 64800
        {0x1d00ffff, 0x1d00ffff, 0, 1000, 0x1c555500},       // counted as 7200
        {0x1d00ffff, 0x1d00ffff, -5000, 1000, 0x1c555500},   // backwards
        {0x1e0fffff, 0x1e0fffff, 21600, 1000, 0x1e0fffff},
        {0x1e0fffff, 0x1e0fffff, 7200, 1000, 0x1e055555},
        {0x1e0fffff, 0x1e0fffff, 10000, 1000, 0x1e07684b},
        {0x1e0fffff, 0x1e0fffff, 64800, 1000, 0x1e0fffff},   // capped at the limit
        {0x1d00ffff, 0x1c7fffff, 21600, 1000, 0x1d00aaaa},   // harmonic mean
        {0x1d00ffff, 0x1d00ffff, 43200, 362, 0x1e0fffff},    // below the first computed height
        {0x1d00ffff, 0x1d00ffff, 43200, 363, 0x1d01fffe},
    };
    // The new target is the mean target times span / 21600, with the span held between 7200 and
    // 64800. For 10000 seconds 0x0fffff becomes 1048575 * 10000 / 21600 = 485451, which is
    // 0x07684b. With one target half the other, the harmonic mean is two thirds of the larger,
    // 0xaaaa; an arithmetic mean would be three quarters.
    for (const Case& c : cases) {
        const RetargetWindow window(c.newer, c.older, c.span);
        EXPECT_EQ(ComputeNextTarget(window.Last(), c.nHeight), c.expected)
            << std::hex << c.newer << " " << std::dec << c.span << " " << c.nHeight;
    }
    // Only the low 32 bits of the times count.
    RetargetWindow wrapped(0x1d00ffff, 0x1d00ffff, 43200);
    // If the upper bits counted, the span would be cut to 64800 and the target would triple to
    // 0x1d02fffd instead of doubling.
    wrapped.entries[0].nTime += int64_t{1} << 32;
    EXPECT_EQ(ComputeNextTarget(wrapped.Last(), 1000), 0x1d01fffeu);
}

TEST(Retarget, FirstComputedTargetIsForHeight364)
{
    // Heights 0 to 363, two minutes apart: heights 2 and 362 are 43200 seconds
    // apart, and only the entries of heights 3 to 362 are 0x1d00ffff, so a
    // window or a span one entry off gives another target.
    std::vector<CBlockIndex> chain(364);
    // The vector has its final size already, so the links to earlier elements stay valid.
    for (int h = 0; h < 364; ++h) {
        chain[h].nHeight = h;
        chain[h].pprev = h > 0 ? &chain[h - 1] : nullptr;
        chain[h].nTime = 1600000000 + 120 * h;
        chain[h].nBits = h >= 3 && h <= 362 ? 0x1d00ffff : 0x1c7fffff;
    }
    // Callers pass a new block's parent as (parent->pprev, parent->nHeight).
    EXPECT_EQ(ComputeNextTarget(chain[362].pprev, chain[362].nHeight), 0x1e0fffffu);  // new height 363
    EXPECT_EQ(ComputeNextTarget(chain[363].pprev, chain[363].nHeight), 0x1d01fffeu);  // new height 364
}

TEST_F(PoWChain, BlockTimeFollowsMedianAndNetworkTime)
{
    BuildChain({0, 1, 2, 3});
    for (int h = 0; h < 4; ++h)
        owned[h].nTime = 2000000000 + h;  // median of the four: 2000000002
    CBlock block;
    // With the network clock behind the chain, the block gets the median plus one second. With an
    // even number of entries the upper of the two middle times is the median.
    SetTimeOverride(1900000000);
    UpdateBlockTime(block, pindexTip);
    EXPECT_EQ(block.nTime, 2000000003);
    SetTimeOverride(2100000000);
    UpdateBlockTime(block, pindexTip);
    EXPECT_EQ(block.nTime, GetNetworkTime());
    // Turns the override off again, since it is global and would reach later tests.
    SetTimeOverride(0);
}

TEST_F(PoWChain, BlockTimeSetsTheTargetOnTheTestNetworkOnly)
{
    BuildChain({0, 1, 2, 3});
    CBlock block;
    block.nBits = 0x1d00ffff;
    // Off the test network the block keeps the target it was given. On it the target is computed
    // again, and with four blocks that is the limit, 0x1e0fffff.
    UpdateBlockTime(block, pindexTip);
    EXPECT_EQ(block.nBits, 0x1d00ffffu);
    fTestNetwork = true;
    UpdateBlockTime(block, pindexTip);
    fTestNetwork = false;
    EXPECT_EQ(block.nBits, 0x1e0fffffu);
}

namespace {

// Every 0x2100ffff target (0xffff * 2^240) is met by almost any hash.
constexpr uint32_t EASY_BITS = 0x2100ffff;

// A block at nHeight whose coinbase pays key and whose header key signed,
// with a nonce that meets EASY_BITS for the given hashWholeBlock.
CBlock SignedBlock(uint32_t nHeight, const CKey& key, const uint256& hashWholeBlock = uint256())
{
    CBlock block;
    block.nHeight = nHeight;
    block.hashWholeBlock = hashWholeBlock;
    block.nBits = EASY_BITS;
    block.nTime = 1600000000;
    CTransaction coinbase;
    coinbase.vin.resize(1);
    coinbase.vout.resize(1);
    coinbase.vout[0].nValue = 1000;
    coinbase.vout[0].scriptPubKey.PayTo(key.GetPubKey().ComputeKeyId());
    block.vtx.push_back(coinbase);
    // The root needs the finished coinbase, and it must be set before signing because it is part
    // of the header.
    block.hashMerkleRoot = block.ComputeMerkleTree();
    CBigNum target;
    target.SetFromCompact(EASY_BITS);
    // The signature leaves out the low six nonce bits, so a step of 64 starts a new batch and
    // needs a new signature. The signature is itself hashed for the proof of work, so each round
    // gives a new hash. About one hash in 65536 misses this target, so the first round nearly
    // always suffices.
    for (block.nNonce = 0;; block.nNonce += 64) {
        std::vector<unsigned char> sig;
        EXPECT_TRUE(key.SignCompact(block.GetHashForSignature(), sig));
        std::copy(sig.begin(), sig.end(), block.MinerSignature.begin());
        if (block.GetPoWHash() <= target.ToUint256())
            return block;
    }
}

// After a header change: the low six nonce bits (the signed batch stays)
// that meet EASY_BITS again.
void MeetEasyTargetInBatch(CBlock& block)
{
    const uint256 target = CBigNum().SetFromCompact(EASY_BITS).ToUint256();
    // Starts at the first nonce of the batch, which keeps the signature's message unchanged while
    // the loop stays below 64 steps.
    block.nNonce &= SIGNED_NONCE_MASK;
    while (block.GetPoWHash() > target)
        ++block.nNonce;
}

} // namespace

TEST_F(PoWChain, HeaderChecksRefuseEachFaultWithItsMessage)
{
    // The easy target lies far above the normal limit, so without this each signed block would be
    // refused for its nBits.
    SetPowLimitForTesting(CBigNum(UndefinedPoWHash()));
    CKey key, other;
    key.GenerateNew();
    other.GenerateNew();
    const CBlock good = SignedBlock(5, key);
    nBestHeight = 2;  // height 5 is above the whole-block hash window
    EXPECT_TRUE(CheckSignature(good));
    EXPECT_TRUE(good.CheckProofOfWork());

    // Two outputs for neighbouring checks: the first has the wrong length, the second has the
    // right length of 22 bytes but not the form that pays a key.
    CScript scriptIdOutput;
    scriptIdOutput.PayTo(CScriptID(uint160(7)));
    CScript oddOutput;
    oddOutput.assign(22, 0x51);
    struct Case {
        const char* message;
        std::function<void(CBlock&)> fault;
    } cases[] = {
        {"nBits below minimum work", [](CBlock& b) { b.nBits = 0x1d000000; }},
        {"nBits below minimum work", [](CBlock& b) { b.nBits = 0x1d80ffff; }},
        {"nBits below minimum work", [](CBlock& b) { b.nBits = 0x2200ffff; }},
        {"hash doesn't match nBits. This block height = 5, your current nBestHeight = 2",
         [](CBlock& b) { b.nBits = 0x03000001; }},
        {"CheckSignature() : no coinbase transaction", [](CBlock& b) { b.vtx.clear(); }},
        {"CheckSignature() : first transaction is not coinbase",
         [](CBlock& b) { b.vtx[0].vin[0].prevout.n = 0; }},
        {"CheckSignature() : coinbase doesn't have exactly one output",
         [](CBlock& b) { b.vtx[0].vout.push_back(b.vtx[0].vout[0]); }},
        {"CheckSignature() : coinbase nLockTime != 0", [](CBlock& b) { b.vtx[0].nLockTime = 1; }},
        {"CheckSignature() : coinbase OutScript.size() != 22",
         [&](CBlock& b) { b.vtx[0].vout[0].scriptPubKey = scriptIdOutput; }},
        {"CheckSignature() : coinbase has non-standard output",
         [&](CBlock& b) { b.vtx[0].vout[0].scriptPubKey = oddOutput; }},
        {"CheckSignature() : incorrect signature",
         [&](CBlock& b) { b.vtx[0].vout[0].scriptPubKey.PayTo(other.GetPubKey().ComputeKeyId()); }},
        {"CheckSignature() : incorrect signature",
         [](CBlock& b) {
             b.MinerSignature.fill(0);
             MeetEasyTargetInBatch(b);
         }},
    };
    // Each case starts from the good block. Faults in the coinbase leave the header and its stored
    // merkle root alone, so the proof of work still holds and the intended check is reached. The
    // cleared signature changes the hash, so that case searches for a nonce again.
    for (const Case& c : cases) {
        CBlock block = good;
        c.fault(block);
        bool fResult = true;
        const std::string log = CaptureLog([&] { fResult = block.CheckProofOfWork(); });
        EXPECT_FALSE(fResult) << c.message;
        EXPECT_NE(log.find(c.message), std::string::npos) << c.message << " / " << log;
    }

    // Height 0 needs no coinbase; only the genesis id may miss its target.
    CBlock genesis;
    CreateGenesisBlock(genesis);
    // The exception goes by the block id. Setting the nonce to 1 below gives another id, and then
    // the hash has to meet the target like any other.
    hashGenesisBlock = genesis.GetHash();
    EXPECT_TRUE(CheckSignature(genesis));
    genesis.nNonce = 1;
    EXPECT_FALSE(CheckSignature(genesis));
    CBlock bare = genesis;
    bare.nNonce = 0;
    bare.nBits = EASY_BITS;
    for (; bare.GetPoWHash() > CBigNum().SetFromCompact(EASY_BITS).ToUint256(); ++bare.nNonce) {
    }
    bare.vtx.clear();
    EXPECT_TRUE(CheckSignature(bare));
}

TEST_F(PoWChain, UnrecoverableSignatureMatchesOnlyTheKeyIdOfNoBytes)
{
    // An invalid recovered key is hashed as no bytes at all, so a coinbase
    // paying that key id (which no key can spend) needs no valid signature.
    SetPowLimitForTesting(CBigNum(UndefinedPoWHash()));
    CKey key;
    key.GenerateNew();
    CBlock block = SignedBlock(5, key);
    nBestHeight = 2;
    const std::array<unsigned char, 1> none{};
    // Equal begin and end pointers make an empty range; the single element is there to give a
    // valid pointer.
    block.vtx[0].vout[0].scriptPubKey.PayTo(CKeyID(Ripemd160Sha256(none.begin(), none.begin())));
    block.MinerSignature.fill(0);
    MeetEasyTargetInBatch(block);
    // The rest of the test depends on this signature yielding no key.
    ASSERT_FALSE(block.RecoverMinerKey().IsValid());
    EXPECT_TRUE(CheckSignature(block));
    // The merkle root is not computed again, so the header hash still meets its target and only
    // the key comparison can fail.
    block.vtx[0].vout[0].scriptPubKey.PayTo(key.GetPubKey().ComputeKeyId());
    EXPECT_FALSE(CheckSignature(block));
}

TEST_F(PoWChain, WholeBlockHashIsCheckedUpToTwoAboveTheTip)
{
    SetPowLimitForTesting(CBigNum(UndefinedPoWHash()));
    CKey key;
    key.GenerateNew();
    // A wrong whole-block hash fails only inside the window. At start-up
    // nBestHeight is -1: compared unsigned, the window is height 1 alone.
    const struct {
        int32_t nBest;
        uint32_t nHeight;
        bool fChecked;
    } cases[] = {
        {-1, 1, true}, {-1, 2, false}, {0, 2, true}, {0, 3, false}, {1000, 1002, true}, {1000, 1003, false},
    };
    for (const auto& c : cases) {
        nBestHeight = c.nBest;
        // The block is signed and meets its target with the wrong hash already in place, so just
        // the whole-block comparison can refuse it.
        const CBlock wrong = SignedBlock(c.nHeight, key, uint256(99));
        EXPECT_EQ(wrong.CheckProofOfWork(), !c.fChecked) << c.nBest << " " << c.nHeight;
    }

    nBestHeight = 1000;
    CBlock block = SignedBlock(1002, key);
    CWholeBlockBuffer buffer;
    // The hash is taken from the finished block and stored afterwards. The signature is not
    // renewed, because it does not cover this field.
    block.SerializeWholeBlock(buffer);
    block.hashWholeBlock = HashWholeBlockBuffer(buffer);
    // hashWholeBlock is in the full form, so the proof of work changes with it.
    MeetEasyTargetInBatch(block);
    EXPECT_TRUE(block.CheckProofOfWork());
}

TEST_F(PoWChain, UndefinedHashesFailTheProofOfWork)
{
    // Even with the highest limit the undefined hash must fail: it is 2^256 - 1, above the easy
    // target of 2^256 - 2^240.
    SetPowLimitForTesting(CBigNum(UndefinedPoWHash()));
    CBlock block;
    block.nBits = EASY_BITS;
    block.nHeight = 450000;
    block.hashPrevBlock = FromHex(GROUP_ORDER);  // the point at infinity
    EXPECT_EQ(block.GetPoWHash(), UndefinedPoWHash());
    EXPECT_FALSE(CheckSignature(block));

    // Band 6 with no main chain at all, and with one too short.
    block.hashPrevBlock = uint256(5);
    block.nHeight = 600000;
    EXPECT_FALSE(CheckSignature(block));
    BuildChain({0, 1, 2});
    EXPECT_FALSE(CheckSignature(block));
    EXPECT_TRUE(vAceLightInstructions.empty());
}

TEST_F(PoWChain, TargetRangeEndsAtTheLimit)
{
    CBlock block;
    block.nHeight = 7;
    auto failure = [&](uint32_t nBits) {
        // The message tells which check refused the block. 0x1e100000 is one step above the limit
        // and fails for its nBits; 0x1e0fffff is the limit itself, passes that check and fails
        // later on the hash.
        block.nBits = nBits;
        return CaptureLog([&] { EXPECT_FALSE(CheckSignature(block)); });
    };
    EXPECT_NE(failure(0x1e100000).find("nBits below minimum work"), std::string::npos);  // 2^236
    EXPECT_NE(failure(0x1e0fffff).find("hash doesn't match nBits"), std::string::npos);
}
