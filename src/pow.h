// Proof of work: the height-banded proof-of-work hash, difficulty retargeting,
// block work and block time, and the header checks that tie them together.
//
// The proof-of-work hash of a header is built from Keccak-512 in six stages,
// one per band of heights. Apart from the 185-byte full header form H, a stage
// takes ingredients that depend only on the header's parent and height: two
// bytes from the ids of earlier blocks, a secp256k1 point derived from the
// parent id and, from height 555555 on, a small byte program read from ids on
// the main chain. A miner gathers them once per template and then hashes
// every nonce without a lock:
//
//   CPoWContext ctx;
//   if (!PreparePoWContext(block.hashPrevBlock, block.nHeight, ctx)) ...;
//   for (...) {
//       block.nNonce = ...;
//       uint256 hash = ComputePoWHash(ctx, block.SerializeFullHeader().begin());
//   }
//
// Locks: cs_main guards the block index read here and the two caches of this
// component (hashToPointCache, vAceLightInstructions). Functions that read
// them take cs_main themselves (it is recursive); ComputePoWHash and the stage
// functions touch no shared state.
#ifndef TOVALINE_POW_H
#define TOVALINE_POW_H

#include "uint256.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

class CBlock;
class CBlockIndex;

// Bytes of the RID IRAZI register: header bytes 88 to 133 reversed.
constexpr size_t RID_IRAZI_REGISTER_SIZE = 46;

// First height of each proof-of-work band after the first.
constexpr uint32_t POW_PRIME_GRADE_A_BEEF_HEIGHT = 100000;
constexpr uint32_t POW_STICKY_PUFFY_CHEESE_HEIGHT = 200000;
constexpr uint32_t POW_WORD_SALAD_HEIGHT = 300000;
constexpr uint32_t POW_SENORITA_BONITA_PEPITA_HEIGHT = 400000;
constexpr uint32_t POW_ALGO_COMPOSER_ENGINE_LIGHT_HEIGHT = 555555;

// Instruction word k comes from the main-chain block at this height + 360 k.
constexpr uint32_t ACE_LIGHT_FIRST_INSTRUCTION_HEIGHT = 554115;
constexpr uint32_t ACE_LIGHT_INSTRUCTION_SPACING = 360;

// The value GetPoWHash gives a header whose hash is undefined (its instructions
// need main-chain blocks that do not exist, or its parent id is 0 modulo the
// secp256k1 group order): above every target, so its proof of work fails.
[[nodiscard]] uint256 UndefinedPoWHash();

// Number of instruction words the last stage runs at height h >= 555555.
[[nodiscard]] uint32_t AceLightStrength(uint32_t nHeight);

// stretchTable[nHeight mod 64]: how many header bytes the first Keccak input
// repeats (0 to 64).
[[nodiscard]] unsigned int StretchBytes(uint32_t nHeight);

// The RID IRAZI instruction words of one strength, compiled: since no
// instruction moves a bit from one register byte to another except by
// exchanging whole bytes, every final register byte is a fixed function of
// one starting byte. Compiling costs a few hundred steps per word; running
// costs one table lookup per byte, whatever the strength.
class CRidIraziProgram
{
public:
    // The empty program: the register is left unchanged.
    CRidIraziProgram();

    // Replaces the program with the words [words, words + nCount) in order.
    void Compile(const uint32_t* words, size_t nCount);

    // Runs the program on the starting register, writing the final one.
    void Run(const unsigned char start[RID_IRAZI_REGISTER_SIZE],
             unsigned char out[RID_IRAZI_REGISTER_SIZE]) const;

private:
    std::array<unsigned char, RID_IRAZI_REGISTER_SIZE> source;
    std::array<std::array<unsigned char, 256>, RID_IRAZI_REGISTER_SIZE> byteMap;
};

// Everything the proof-of-work hash of a header takes besides the header's own
// bytes; it depends only on the parent id and the height. A filled context is
// read-only and may be shared by threads.
struct CPoWContext {
    uint32_t nHeight = 0;
    unsigned char b0 = 0xFF;        // bytes 0 and 1 of GetPowAncestorBytes (height 100000 on)
    unsigned char b1 = 0xFF;
    uint256 point;                  // HashToCompressedPoint(hashPrevBlock) (height 400000 on)
    CRidIraziProgram instructions;  // the strength's instruction words (height 555555 on)
};

// Fills ctx for headers with this parent and height. Takes cs_main for the
// block-index lookups and the caches. Returns false when such headers have no
// defined hash (see UndefinedPoWHash); ctx is then not to be used.
[[nodiscard]] bool PreparePoWContext(const uint256& hashPrevBlock, uint32_t nHeight, CPoWContext& ctx);

// The proof-of-work hash of the full header form H (185 bytes).
// REQUIRES: ctx was prepared for H's parent and height. Takes no lock.
[[nodiscard]] uint256 ComputePoWHash(const CPoWContext& ctx, const unsigned char* H);

// h1 of the stages that hash a word salad (height 300000 on): the 512-bit
// value, bytes 0 to 63, whose WordSalad (wordsalad.h) the proof of work of H
// hashes. The stages compute it through the same code.
// REQUIRES: ctx was prepared for H's parent and a height of 300000 or more.
// Takes no lock.
[[nodiscard]] uint512 ComputeSaladDigest(const CPoWContext& ctx, const unsigned char* H);

// The stages. H is the 185-byte full form; fOdd is the parity of the height;
// T is StretchBytes(height); point is fed as its 32 bytes in memory order.
[[nodiscard]] uint256 PowSpreadDoubleKetchup(const unsigned char* H);
[[nodiscard]] uint256 PowPrimeGradeABeef(const unsigned char* H, bool fOdd, unsigned char b0, unsigned char b1);
[[nodiscard]] uint256 PowStickyPuffyCheese(const unsigned char* H, bool fOdd, unsigned char b0, unsigned char b1,
                                           unsigned int T);
[[nodiscard]] uint256 PowWordSalad(const unsigned char* H, bool fOdd, unsigned char b0, unsigned char b1,
                                   unsigned int T);
[[nodiscard]] uint256 PowSenoritaBonitaPepita(const unsigned char* H, bool fOdd, unsigned char b0, unsigned char b1,
                                              unsigned int T, const uint256& point);
[[nodiscard]] uint256 PowAlgoComposerEngineLight(const unsigned char* H, bool fOdd, unsigned char b0,
                                                 unsigned char b1, unsigned int T, const uint256& point,
                                                 const CRidIraziProgram& instructions);

// The id of the parent of a known block: from the block index, else from the
// orphan blocks, else (and for the genesis block) hashGenesisBlock.
// REQUIRES: cs_main held.
[[nodiscard]] uint256 GetParentHash(const uint256& hash);

// b0 + 256 b1 + 65536 b2 from the low bytes of the ids 2, 3, 5 and 7 blocks
// back from a block with this parent; 0xFFFFFF when the walk reaches
// hashGenesisBlock. Takes cs_main.
[[nodiscard]] int32_t GetPowAncestorBytes(const uint256& hashPrevBlock);

// The low bytes of the ids 2, 3, 5 and 7 blocks back, packed lowest first.
// Takes cs_main.
[[nodiscard]] uint32_t GetAncestorLowBytes(const uint256& hashPrevBlock);

// v times the secp256k1 generator (v taken modulo the group order), in
// compressed form without its last byte, read as a number whose most
// significant byte is the 0x02/0x03 prefix. Zero when v is 0 modulo the group
// order: the point at infinity has no compressed form.
[[nodiscard]] uint256 HashToCompressedPoint(const uint256& v);

// Parent id -> HashToCompressedPoint, for parents in the block index only (so
// outside input cannot grow it). Guarded by cs_main; never shrinks.
extern std::map<uint256, uint256> hashToPointCache;

// Entry k: low 32 bits of the id of the main-chain block at height
// 554115 + 360 k. Grows on demand, re-reading every entry when it grows, and
// never past the main chain. Guarded by cs_main.
extern std::vector<uint32_t> vAceLightInstructions;

// Target (compact form) of the block after pindexLast's successor: callers
// pass a new block's parent as (parent->pprev, parent->nHeight). The limit up
// to nHeight 362, then the harmonic mean of the 360 targets from pindexLast
// down, scaled by their time span (clamped to a factor of three) and capped at
// the limit. REQUIRES: 361 entries at and below pindexLast when nHeight > 362.
[[nodiscard]] uint32_t ComputeNextTarget(const CBlockIndex* pindexLast, int nHeight);

// Sets the time of a block being built on pindexParent: the later of the
// network time and the parent's median past time + 1; on the test network also
// nBits. REQUIRES: pindexParent is not null.
void UpdateBlockTime(CBlock& block, const CBlockIndex* pindexParent);

// Target, proof-of-work hash and, above height 0, the coinbase and the miner
// signature of the block. Logs the failure and returns false.
[[nodiscard]] bool CheckSignature(const CBlock& block);

#endif
