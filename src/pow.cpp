#include "pow.h"

#include "bignum.h"
#include "block.h"
#include "chain.h"
#include "chainparams.h"
#include "checkpoints.h"
#include "keccak.h"
#include "script.h"
#include "sync.h"
#include "timedata.h"
#include "ui_interface.h"
#include "util.h"
#include "wordsalad.h"

#include <secp256k1.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>
#include <variant>

std::map<uint256, uint256> hashToPointCache;
std::vector<uint32_t> vAceLightInstructions;

namespace {

constexpr std::array<unsigned char, 64> STRETCH_TABLE = {
    0,  0,  0,  1,  2,  3,  5,  7,  9,  12, 14, 17, 20, 23, 26, 30, 33, 36, 39, 42, 45, 48,
    51, 54, 56, 58, 60, 61, 63, 63, 64, 64, 64, 64, 63, 63, 61, 60, 58, 56, 54, 51, 48, 45,
    42, 39, 36, 33, 30, 26, 23, 20, 17, 14, 12, 9,  7,  5,  3,  2,  1,  0,  0,  0,
};

constexpr std::array<unsigned char, 256> MakeBitReverseTable()
{
    std::array<unsigned char, 256> table{};
    for (unsigned int v = 0; v < 256; ++v) {
        unsigned int reversed = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (v & (1u << bit))
                reversed |= 0x80u >> bit;
        table[v] = static_cast<unsigned char>(reversed);
    }
    return table;
}

constexpr std::array<unsigned char, 256> BIT_REVERSE_TABLE = MakeBitReverseTable();

// The header bytes the RID IRAZI register starts from, last first.
constexpr size_t REGISTER_LAST_HEADER_BYTE = 133;
// Register bytes fed into the first digest; the rest go into the second.
constexpr size_t REGISTER_FIRST_PART = 39;
constexpr unsigned int REGISTER_BITS = 8 * RID_IRAZI_REGISTER_SIZE;

// A Keccak-512 digest as a 512-bit number in eight 64-bit words, least
// significant first (on this little-endian host, also its bytes in order).
struct Digest512 {
    uint64_t w[8];

    const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(w); }
};
static_assert(sizeof(Digest512) == KECCAK512_DIGEST_SIZE);

Digest512 Finish(Keccak512Context& ctx)
{
    Digest512 d;
    Keccak512Final(ctx, reinterpret_cast<unsigned char*>(d.w));
    return d;
}

void Invert(Digest512& d)
{
    for (uint64_t& word : d.w)
        word = ~word;
}

// Rotation left by n bits, n < 512.
Digest512 RotateLeft(const Digest512& x, unsigned int n)
{
    const unsigned int words = n / 64, bits = n % 64;
    Digest512 y;
    for (unsigned int i = 0; i < 8; ++i) {
        const uint64_t high = x.w[(i - words) & 7];
        const uint64_t low = x.w[(i - words - 1) & 7];
        y.w[i] = bits == 0 ? high : (high << bits) | (low >> (64 - bits));
    }
    return y;
}

Digest512 RotateRight(const Digest512& x, unsigned int n)
{
    return RotateLeft(x, (512 - n) % 512);
}

// h1: the first digest, inverted at odd heights, turned left by b0.
Digest512 FinishFirstDigest(Keccak512Context& ctx, bool fOdd, unsigned char b0)
{
    Digest512 h1 = Finish(ctx);
    if (fOdd)
        Invert(h1);
    return RotateLeft(h1, b0);
}

// The stage result: the second digest, inverted at even heights, turned right
// by b1, cut to its low 256 bits.
uint256 FinishSecondDigest(Keccak512Context& ctx, bool fOdd, unsigned char b1)
{
    Digest512 h2 = Finish(ctx);
    if (!fOdd)
        Invert(h2);
    h2 = RotateRight(h2, b1);
    uint256 result;
    std::memcpy(result.begin(), h2.bytes(), uint256::size());
    return result;
}

// H, then its first T bytes again.
void AbsorbStretchedHeader(Keccak512Context& ctx, const unsigned char* H, unsigned int T)
{
    Keccak512Update(ctx, H, FULL_HEADER_SIZE);
    Keccak512Update(ctx, H, T);
}

// n bytes of value v.
void AbsorbFill(Keccak512Context& ctx, unsigned char v, unsigned int n)
{
    Keccak512Update(ctx, saladByteFill512[v].begin(), n);
}

// The final RID IRAZI register of H: the program run on header bytes 88 to
// 133, last first.
void RunRegister(const unsigned char* H, const CRidIraziProgram& instructions,
                 unsigned char R[RID_IRAZI_REGISTER_SIZE])
{
    unsigned char start[RID_IRAZI_REGISTER_SIZE];
    for (size_t j = 0; j < RID_IRAZI_REGISTER_SIZE; ++j)
        start[j] = H[REGISTER_LAST_HEADER_BYTE - j];
    instructions.Run(start, R);
}

// h1 of the stages from height 200000 on: H and its first T bytes and, in
// the last stage (R not null), b0 fill up to 64 bytes and the first register
// part. Leaves ctx ready for the second digest.
Digest512 StretchedFirstDigest(Keccak512Context& ctx, const unsigned char* H, bool fOdd, unsigned char b0,
                               unsigned int T, const unsigned char* R)
{
    Keccak512Init(ctx);
    AbsorbStretchedHeader(ctx, H, T);
    if (R != nullptr) {
        AbsorbFill(ctx, b0, KECCAK512_DIGEST_SIZE - T);
        Keccak512Update(ctx, R, REGISTER_FIRST_PART);
    }
    return FinishFirstDigest(ctx, fOdd, b0);
}

// The first 121 bytes of h1's word salad.
void AbsorbSalad(Keccak512Context& ctx, const Digest512& h1)
{
    char salad[WORD_SALAD_BUFFER_SIZE];
    (void)WriteWordSalad(h1.bytes(), salad);
    Keccak512Update(ctx, salad, WORD_SALAD_HASHED_LENGTH);
}

const secp256k1_context* PointContext()
{
    static secp256k1_context* const ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    return ctx;
}

const CBigNum& GroupOrder()
{
    static const CBigNum order = [] {
        uint256 n;
        n.FromHex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
        return CBigNum(n);
    }();
    return order;
}

} // namespace

uint256 UndefinedPoWHash()
{
    uint256 all;
    std::memset(all.begin(), 0xFF, uint256::size());
    return all;
}

uint32_t AceLightStrength(uint32_t nHeight)
{
    return (nHeight - POW_ALGO_COMPOSER_ENGINE_LIGHT_HEIGHT) / ACE_LIGHT_INSTRUCTION_SPACING + 1;
}

unsigned int StretchBytes(uint32_t nHeight)
{
    return STRETCH_TABLE[nHeight % 64];
}

CRidIraziProgram::CRidIraziProgram()
{
    Compile(nullptr, 0);
}

void CRidIraziProgram::Compile(const uint32_t* words, size_t nCount)
{
    for (unsigned int j = 0; j < RID_IRAZI_REGISTER_SIZE; ++j) {
        source[j] = static_cast<unsigned char>(j);
        for (unsigned int v = 0; v < 256; ++v)
            byteMap[j][v] = static_cast<unsigned char>(v);
    }
    auto apply = [this](unsigned int j, auto f) {
        for (unsigned char& value : byteMap[j])
            value = f(value);
    };
    auto rotateLeft = [](unsigned char v) { return std::rotl(v, 1); };
    auto rotateRight = [](unsigned char v) { return std::rotr(v, 1); };
    auto invert = [](unsigned char v) { return static_cast<unsigned char>(~v); };
    auto reverse = [](unsigned char v) { return BIT_REVERSE_TABLE[v]; };

    for (size_t n = 0; n < nCount; ++n) {
        const uint32_t w = words[n];
        const unsigned int op = (w >> 5) & 7;
        const unsigned int left = (w >> 8) & 0xFF, right = (w >> 16) & 0xFF;
        const unsigned int l = left % RID_IRAZI_REGISTER_SIZE;
        unsigned int r = right % RID_IRAZI_REGISTER_SIZE;
        if ((op == 0 || op == 3 || op == 7) && r == l)
            r = (l + 1) % RID_IRAZI_REGISTER_SIZE;
        const unsigned int p = (left * 256 + right) % REGISTER_BITS;
        const unsigned int byte = p >> 3;
        const unsigned char bit = static_cast<unsigned char>(1u << (p & 7));
        switch (op) {
        case 0:
            std::swap(source[l], source[r]);
            std::swap(byteMap[l], byteMap[r]);
            break;
        case 1:
            apply(l, rotateLeft);
            apply(r, rotateLeft);
            break;
        case 2:
            apply(l, rotateRight);
            apply(r, rotateRight);
            break;
        case 3:
            apply(l, invert);
            apply(r, invert);
            break;
        case 4:
            apply(byte, [bit](unsigned char v) { return static_cast<unsigned char>(v | bit); });
            break;
        case 5:
            apply(byte, [bit](unsigned char v) { return static_cast<unsigned char>(v & ~bit); });
            break;
        case 6:
            apply(byte, [bit](unsigned char v) { return static_cast<unsigned char>(v ^ bit); });
            break;
        default:
            apply(l, reverse);
            apply(r, reverse);
            break;
        }
    }
}

void CRidIraziProgram::Run(const unsigned char start[RID_IRAZI_REGISTER_SIZE],
                           unsigned char out[RID_IRAZI_REGISTER_SIZE]) const
{
    for (unsigned int j = 0; j < RID_IRAZI_REGISTER_SIZE; ++j)
        out[j] = byteMap[j][start[source[j]]];
}

uint256 PowSpreadDoubleKetchup(const unsigned char* H)
{
    Keccak512Context ctx;
    Keccak512Init(ctx);
    Keccak512Update(ctx, H, FULL_HEADER_SIZE);
    const Digest512 inner = Finish(ctx);
    Keccak512Update(ctx, inner.bytes(), KECCAK512_DIGEST_SIZE);
    const Digest512 outer = Finish(ctx);
    uint256 result;
    std::memcpy(result.begin(), outer.bytes(), uint256::size());
    return result;
}

uint256 PowPrimeGradeABeef(const unsigned char* H, bool fOdd, unsigned char b0, unsigned char b1)
{
    Keccak512Context ctx;
    Keccak512Init(ctx);
    Keccak512Update(ctx, H, FULL_HEADER_SIZE);
    const Digest512 h1 = FinishFirstDigest(ctx, fOdd, b0);
    Keccak512Update(ctx, h1.bytes(), KECCAK512_DIGEST_SIZE);
    return FinishSecondDigest(ctx, fOdd, b1);
}

uint256 PowStickyPuffyCheese(const unsigned char* H, bool fOdd, unsigned char b0, unsigned char b1, unsigned int T)
{
    Keccak512Context ctx;
    const Digest512 h1 = StretchedFirstDigest(ctx, H, fOdd, b0, T, nullptr);
    Keccak512Update(ctx, h1.bytes(), KECCAK512_DIGEST_SIZE);
    Keccak512Update(ctx, h1.bytes(), KECCAK512_DIGEST_SIZE - T);
    return FinishSecondDigest(ctx, fOdd, b1);
}

uint256 PowWordSalad(const unsigned char* H, bool fOdd, unsigned char b0, unsigned char b1, unsigned int T)
{
    Keccak512Context ctx;
    const Digest512 h1 = StretchedFirstDigest(ctx, H, fOdd, b0, T, nullptr);
    AbsorbSalad(ctx, h1);
    Keccak512Update(ctx, h1.bytes(), KECCAK512_DIGEST_SIZE);
    Keccak512Update(ctx, h1.bytes(), KECCAK512_DIGEST_SIZE - T);
    return FinishSecondDigest(ctx, fOdd, b1);
}

uint256 PowSenoritaBonitaPepita(const unsigned char* H, bool fOdd, unsigned char b0, unsigned char b1,
                                unsigned int T, const uint256& point)
{
    Keccak512Context ctx;
    const Digest512 h1 = StretchedFirstDigest(ctx, H, fOdd, b0, T, nullptr);
    AbsorbSalad(ctx, h1);
    Keccak512Update(ctx, h1.bytes(), KECCAK512_DIGEST_SIZE);
    Keccak512Update(ctx, point.begin(), uint256::size());
    Keccak512Update(ctx, h1.bytes(), KECCAK512_DIGEST_SIZE - T);
    return FinishSecondDigest(ctx, fOdd, b1);
}

uint256 PowAlgoComposerEngineLight(const unsigned char* H, bool fOdd, unsigned char b0, unsigned char b1,
                                   unsigned int T, const uint256& point, const CRidIraziProgram& instructions)
{
    unsigned char R[RID_IRAZI_REGISTER_SIZE];
    RunRegister(H, instructions, R);
    Keccak512Context ctx;
    const Digest512 h1 = StretchedFirstDigest(ctx, H, fOdd, b0, T, R);
    AbsorbSalad(ctx, h1);
    Keccak512Update(ctx, h1.bytes(), KECCAK512_DIGEST_SIZE);
    Keccak512Update(ctx, point.begin(), uint256::size());
    Keccak512Update(ctx, h1.bytes(), KECCAK512_DIGEST_SIZE - T);
    AbsorbFill(ctx, b1, T);
    Keccak512Update(ctx, R + REGISTER_FIRST_PART, RID_IRAZI_REGISTER_SIZE - REGISTER_FIRST_PART);
    return FinishSecondDigest(ctx, fOdd, b1);
}

uint256 ComputePoWHash(const CPoWContext& ctx, const unsigned char* H)
{
    const uint32_t h = ctx.nHeight;
    const bool fOdd = (h & 1) != 0;
    const unsigned int T = StretchBytes(h);
    if (h < POW_PRIME_GRADE_A_BEEF_HEIGHT)
        return PowSpreadDoubleKetchup(H);
    if (h < POW_STICKY_PUFFY_CHEESE_HEIGHT)
        return PowPrimeGradeABeef(H, fOdd, ctx.b0, ctx.b1);
    if (h < POW_WORD_SALAD_HEIGHT)
        return PowStickyPuffyCheese(H, fOdd, ctx.b0, ctx.b1, T);
    if (h < POW_SENORITA_BONITA_PEPITA_HEIGHT)
        return PowWordSalad(H, fOdd, ctx.b0, ctx.b1, T);
    if (h < POW_ALGO_COMPOSER_ENGINE_LIGHT_HEIGHT)
        return PowSenoritaBonitaPepita(H, fOdd, ctx.b0, ctx.b1, T, ctx.point);
    return PowAlgoComposerEngineLight(H, fOdd, ctx.b0, ctx.b1, T, ctx.point, ctx.instructions);
}

uint512 ComputeSaladDigest(const CPoWContext& ctx, const unsigned char* H)
{
    const uint32_t h = ctx.nHeight;
    unsigned char R[RID_IRAZI_REGISTER_SIZE];
    const bool fLastStage = h >= POW_ALGO_COMPOSER_ENGINE_LIGHT_HEIGHT;
    if (fLastStage)
        RunRegister(H, ctx.instructions, R);
    Keccak512Context keccak;
    const Digest512 h1 =
        StretchedFirstDigest(keccak, H, (h & 1) != 0, ctx.b0, StretchBytes(h), fLastStage ? R : nullptr);
    uint512 result;
    std::memcpy(result.begin(), h1.bytes(), uint512::size());
    return result;
}

uint256 HashToCompressedPoint(const uint256& v)
{
    // The library refuses a scalar at or above the group order; the point is
    // that of the scalar reduced.
    const uint256 reduced = (CBigNum(v) % GroupOrder()).ToUint256();
    unsigned char scalar[32];
    for (size_t i = 0; i < 32; ++i)
        scalar[i] = reduced.begin()[31 - i];
    secp256k1_pubkey point;
    if (!secp256k1_ec_pubkey_create(PointContext(), &point, scalar))
        return uint256();
    unsigned char encoded[33];
    size_t nEncoded = sizeof(encoded);
    secp256k1_ec_pubkey_serialize(PointContext(), encoded, &nEncoded, &point, SECP256K1_EC_COMPRESSED);
    uint256 result;
    for (size_t i = 0; i < 32; ++i)
        result.begin()[i] = encoded[31 - i];
    return result;
}

namespace {

// HashToCompressedPoint(hashPrevBlock), from the cache when it is there; the
// elliptic-curve work runs without the lock. False for the point at infinity.
bool LookUpPoint(const uint256& hashPrevBlock, uint256& point)
{
    {
        SCOPED_LOCK(cs_main);
        auto it = hashToPointCache.find(hashPrevBlock);
        if (it != hashToPointCache.end()) {
            point = it->second;
            return true;
        }
    }
    point = HashToCompressedPoint(hashPrevBlock);
    if (point == 0)
        return false;
    SCOPED_LOCK(cs_main);
    if (mapBlockIndex.count(hashPrevBlock))
        hashToPointCache.emplace(hashPrevBlock, point);
    return true;
}

// The first nStrength instruction words, growing vAceLightInstructions when it
// is too short. False when growing needs main-chain heights above the tip.
bool GetAceLightInstructions(uint32_t nStrength, std::vector<uint32_t>& words)
{
    SCOPED_LOCK(cs_main);
    if (vAceLightInstructions.size() < nStrength) {
        const int64_t nTopHeight = ACE_LIGHT_FIRST_INSTRUCTION_HEIGHT +
                                   int64_t{ACE_LIGHT_INSTRUCTION_SPACING} * (nStrength - 1);
        if (pindexTip == nullptr || nTopHeight > nBestHeight)
            return false;
        vAceLightInstructions.resize(nStrength);
        for (uint32_t k = 0; k < nStrength; ++k) {
            const uint32_t nHeight = ACE_LIGHT_FIRST_INSTRUCTION_HEIGHT + ACE_LIGHT_INSTRUCTION_SPACING * k;
            vAceLightInstructions[k] = GetBlockIndexAtHeight(static_cast<int>(nHeight))->GetBlockHash().pn[0];
        }
    }
    words.assign(vAceLightInstructions.begin(), vAceLightInstructions.begin() + nStrength);
    return true;
}

// The ids 1 to 7 blocks back; false when one of the ids 2 to 7 back is
// hashGenesisBlock and stopAtGenesis is set. REQUIRES: cs_main held.
bool WalkAncestors(const uint256& hashPrevBlock, bool stopAtGenesis, uint256 (&back)[8])
{
    AssertLockHeld(cs_main);
    back[1] = hashPrevBlock;
    for (int k = 2; k <= 7; ++k) {
        back[k] = GetParentHash(back[k - 1]);
        if (stopAtGenesis && back[k] == hashGenesisBlock)
            return false;
    }
    return true;
}

unsigned char LowByte(const uint256& id)
{
    return id.begin()[0];
}

} // namespace

uint256 GetParentHash(const uint256& hash)
{
    AssertLockHeld(cs_main);
    auto entry = mapBlockIndex.find(hash);
    if (entry != mapBlockIndex.end())
        return entry->second->pprev ? entry->second->pprev->GetBlockHash() : hashGenesisBlock;
    auto orphan = mapOrphanBlocksByHash.find(hash);
    if (orphan != mapOrphanBlocksByHash.end())
        return orphan->second->hashPrevBlock;
    return hashGenesisBlock;
}

int32_t GetPowAncestorBytes(const uint256& hashPrevBlock)
{
    SCOPED_LOCK(cs_main);
    uint256 back[8];
    if (!WalkAncestors(hashPrevBlock, true, back))
        return 0xFFFFFF;
    const unsigned int b0 = (LowByte(back[2]) + LowByte(back[3])) & 0xFF;
    const unsigned int b1 = (LowByte(back[5]) + LowByte(back[7])) & 0xFF;
    const unsigned int b2 = (b0 + b1) & 0xFF;
    return static_cast<int32_t>(b0 | b1 << 8 | b2 << 16);
}

uint32_t GetAncestorLowBytes(const uint256& hashPrevBlock)
{
    SCOPED_LOCK(cs_main);
    uint256 back[8];
    (void)WalkAncestors(hashPrevBlock, false, back);
    return uint32_t{LowByte(back[2])} | uint32_t{LowByte(back[3])} << 8 | uint32_t{LowByte(back[5])} << 16 |
           uint32_t{LowByte(back[7])} << 24;
}

bool PreparePoWContext(const uint256& hashPrevBlock, uint32_t nHeight, CPoWContext& ctx)
{
    ctx.nHeight = nHeight;
    if (nHeight < POW_PRIME_GRADE_A_BEEF_HEIGHT)
        return true;
    const int32_t ancestorBytes = GetPowAncestorBytes(hashPrevBlock);
    ctx.b0 = static_cast<unsigned char>(ancestorBytes);
    ctx.b1 = static_cast<unsigned char>(ancestorBytes >> 8);
    if (nHeight >= POW_SENORITA_BONITA_PEPITA_HEIGHT && !LookUpPoint(hashPrevBlock, ctx.point))
        return false;
    if (nHeight >= POW_ALGO_COMPOSER_ENGINE_LIGHT_HEIGHT) {
        std::vector<uint32_t> words;
        if (!GetAceLightInstructions(AceLightStrength(nHeight), words))
            return false;
        ctx.instructions.Compile(words.data(), words.size());
    }
    return true;
}

uint256 CBlockHeader::GetPoWHash() const
{
    CPoWContext ctx;
    if (!PreparePoWContext(hashPrevBlock, nHeight, ctx))
        return UndefinedPoWHash();
    return ComputePoWHash(ctx, SerializeFullHeader().begin());
}

namespace {

constexpr int RETARGET_WINDOW = 360;
constexpr int RETARGET_FIRST_COMPUTED_HEIGHT = 363;  // as nHeight: the parent's height
constexpr int64_t TARGET_SPAN = 21600;
constexpr int64_t MIN_SPAN = TARGET_SPAN / 3;
constexpr int64_t MAX_SPAN = TARGET_SPAN * 3;

// About 2^256 / target of nBits, to the 23-bit precision of a compact number.
// A zero mantissa (never in a checked entry) contributes nothing.
CBigNum ApproximateWork(uint32_t nBits)
{
    const uint64_t mantissa = nBits & 0x7FFFFF;
    if (mantissa == 0)
        return CBigNum();
    uint64_t q = (uint64_t{1} << 40) / mantissa;
    unsigned char size = static_cast<unsigned char>(33 - (nBits >> 24));
    while (q > 0x7FFFFF) {
        q >>= 8;
        ++size;
    }
    CBigNum work;
    work.SetFromCompact(uint32_t{size} << 24 | static_cast<uint32_t>(q));
    return work;
}

} // namespace

uint32_t ComputeNextTarget(const CBlockIndex* pindexLast, int nHeight)
{
    if (nHeight < RETARGET_FIRST_COMPUTED_HEIGHT)
        return bnPowLimit.ToCompact();
    CBigNum sum;
    const CBlockIndex* first = pindexLast;
    for (int i = 0; i < RETARGET_WINDOW; ++i) {
        sum += ApproximateWork(first->nBits);
        first = first->pprev;
    }
    const CBigNum average = (CBigNum(RETARGET_WINDOW) << 256) / sum;
    const int32_t rawSpan = static_cast<int32_t>(static_cast<uint32_t>(pindexLast->nTime) -
                                                 static_cast<uint32_t>(first->nTime));
    const int64_t span = std::clamp<int64_t>(rawSpan, MIN_SPAN, MAX_SPAN);
    CBigNum target = average * CBigNum(span) / CBigNum(TARGET_SPAN);
    if (target > bnPowLimit)
        target = bnPowLimit;
    return target.ToCompact();
}

CBigNum CBlockIndex::GetProofWork() const
{
    CBigNum target;
    target.SetFromCompact(nBits);
    if (target <= CBigNum())
        return CBigNum();
    return (CBigNum(1) << 256) / (target + CBigNum(1));
}

void UpdateBlockTime(CBlock& block, const CBlockIndex* pindexParent)
{
    block.nTime = std::max(pindexParent->MedianPastTime() + 1, GetNetworkTime());
    if (fTestNetwork)
        block.nBits = ComputeNextTarget(pindexParent->pprev, pindexParent->nHeight);
}

namespace {

// The coinbase pays exactly one key id, whose key made MinerSignature.
bool CheckMinerSignature(const CBlock& block)
{
    if (block.vtx.empty())
        return LogFailure("CheckSignature() : no coinbase transaction");
    const CTransaction& coinbase = block.vtx[0];
    if (!coinbase.IsCoinbaseTx())
        return LogFailure("CheckSignature() : first transaction is not coinbase");
    if (coinbase.vout.size() != 1)
        return LogFailure("CheckSignature() : coinbase doesn't have exactly one output");
    if (coinbase.nLockTime != 0)
        return LogFailure("CheckSignature() : coinbase nLockTime != 0");
    const CScript& script = coinbase.vout[0].scriptPubKey;
    if (script.size() != 22)
        return LogFailure("CheckSignature() : coinbase OutScript.size() != 22");
    TxDestination destination;
    if (!GetScriptDestination(script, destination))
        return LogFailure("CheckSignature() : coinbase has non-standard output");
    // A 22-byte script with a destination is always the key-id template.
    const CKeyID* keyId = std::get_if<CKeyID>(&destination);
    if (keyId == nullptr || block.RecoverMinerKey().ComputeKeyId() != *keyId)
        return LogFailure("CheckSignature() : incorrect signature");
    return true;
}

int32_t BestHeight()
{
    SCOPED_LOCK(cs_main);
    return nBestHeight;
}

} // namespace

bool CheckSignature(const CBlock& block)
{
    CBigNum target;
    target.SetFromCompact(block.nBits);
    if (target <= CBigNum() || target > bnPowLimit)
        return LogFailure("CheckProofOfWork() : nBits below minimum work");
    if (block.GetPoWHash() > target.ToUint256() && block.GetHash() != hashGenesisBlock)
        return LogFailure("CheckProofOfWork() : hash doesn't match nBits. This block height = %d, your current "
                          "nBestHeight = %d",
                          static_cast<int>(block.nHeight), BestHeight());
    if (block.nHeight == 0 || int64_t{block.nHeight} < GetMinerSignatureHeight())
        return true;
    return CheckMinerSignature(block);
}
bool CBlock::CheckProofOfWork() const
{
    if (!CheckSignature(*this))
        return false;
    const uint32_t nWindowTop = static_cast<uint32_t>(BestHeight()) + 2;
    if (nHeight != 0 && int64_t{nHeight} >= GetMinerSignatureHeight() && nHeight <= nWindowTop)
        return CheckWholeBlockHash();
    return true;
}
