#include "pow.h"

#include "keccak.h"
#include "wordsalad.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <array>
#include <bitset>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using Header = std::array<unsigned char, 185>;
using Register = std::array<unsigned char, RID_IRAZI_REGISTER_SIZE>;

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
    for (uint32_t w : words) {
        const unsigned op = (w >> 5) & 7;
        const unsigned lb = (w >> 8) & 0xFF, rb = (w >> 16) & 0xFF;
        const unsigned l = lb % 46;
        unsigned r = rb % 46;
        if ((op == 0 || op == 3 || op == 7) && r == l)
            r = (l + 1) % 46;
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

Register StartRegister(const Header& H)
{
    Register R;
    for (int j = 0; j < 46; ++j)
        R[j] = H[133 - j];
    return R;
}

struct Ingredients {
    unsigned char b0 = 0xFF;
    unsigned char b1 = 0xFF;
    uint256 point;
    std::vector<uint32_t> words;  // exactly the strength's words
};

uint256 PoWHashReference(const Header& H, uint32_t h, const Ingredients& in)
{
    Bytes first(H.begin(), H.end());
    if (h < 100000) {
        const Bytes d = Keccak(Keccak(first));
        uint256 r;
        std::memcpy(r.begin(), d.data(), 32);
        return r;
    }
    const int band = h < 200000 ? 2 : h < 300000 ? 3 : h < 400000 ? 4 : h < 555555 ? 5 : 6;
    const unsigned T = band == 2 ? 0 : STRETCH[h % 64];
    const bool odd = h % 2 == 1;
    Register R = StartRegister(H);
    RunInstructionsReference(R, in.words);

    Append(first, H.data(), T);
    if (band == 6) {
        AppendFill(first, in.b0, 64 - T);
        Append(first, R.data(), 39);
    }
    Bits512 h1 = ToBits(Keccak(first));
    if (odd)
        h1 = ~h1;
    h1 = (h1 << in.b0) | (h1 >> (512 - in.b0));
    const Bytes h1Bytes = ToBytes(h1);

    Bytes second;
    if (band >= 4)
        Append(second, reinterpret_cast<const unsigned char*>(WordSalad(h1Bytes.data()).data()), 121);
    Append(second, h1Bytes.data(), 64);
    if (band >= 5)
        Append(second, in.point.begin(), 32);
    if (band >= 3)
        Append(second, h1Bytes.data(), 64 - T);
    if (band == 6) {
        AppendFill(second, in.b1, T);
        Append(second, R.data() + 39, 7);
    }
    Bits512 h2 = ToBits(Keccak(second));
    if (!odd)
        h2 = ~h2;
    h2 = (h2 >> in.b1) | (h2 << (512 - in.b1));
    uint256 r;
    std::memcpy(r.begin(), ToBytes(h2).data(), 32);
    return r;
}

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
    for (int i = 0; i < 32; ++i)
        be[i] = v.begin()[31 - i];
    BIGNUM* k = BN_bin2bn(be, 32, nullptr);
    EXPECT_EQ(EC_POINT_mul(group, P, k, nullptr, nullptr, bnCtx), 1);
    uint256 result;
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

const char* const GROUP_ORDER = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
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
    EXPECT_EQ(salad.size(), 151u);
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
    EXPECT_EQ(ComputePoWHash(CPoWContext(), H.data()).ToHex(),
              "816ea54471cd3ac8a05edfe2dc34d1d335352ff07b9ec25c39b0542ce8f1ce86");
}

TEST(PoWHash, FastPathMatchesReferenceAcrossBands)
{
    std::mt19937_64 rng(20260101);
    std::vector<uint32_t> heights = {0,      99999,  100000, 199999, 200000, 299999, 300000, 399999,
                                     400000, 555554, 555555, 555914, 555915, 600000, 600030, 600061};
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
    auto randomRegister = [&rng] {
        Register R;
        for (auto& b : R)
            b = static_cast<unsigned char>(rng());
        return R;
    };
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

TEST(HashToCompressedPoint, GeneratorMultiplesAndTheGroupOrder)
{
    EXPECT_EQ(HashToCompressedPoint(uint256(1)).ToHex(), POINT_OF_ONE);
    const uint256 n = FromHex(GROUP_ORDER);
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
