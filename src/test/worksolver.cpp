/*
 * Solves a mining work reply on the CPU and returns the full header that meets its target.
 * SolveWork decodes the reply once into a shared, read-only problem, then lets threads take runs
 * of nonces from an atomic counter. SolveRun signs the block at the start of a run, hashes the
 * whole block and tries the nonces one by one. Separately, SecretFromReply computes the signing
 * key from the numbers in a reply.
 */
#include "test/worksolver.h"

#include "bignum.h"
#include "block.h"
#include "clientversion.h"
#include "minersign.h"
#include "pow.h"
#include "serialize.h"
#include "strencodings.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// A size of 0 accepts any length; otherwise a mismatch throws, so callers can index the result
// without further checks.
std::vector<unsigned char> DecodeHex(const std::string& text, size_t nSize)
{
    std::vector<unsigned char> bytes = HexToBytes(text);
    if (nSize != 0 && bytes.size() != nSize)
        throw std::runtime_error("work reply: a field has the wrong length");
    return bytes;
}

// A number written big-endian (most significant byte first).
CBigNum BigEndianNumber(const std::vector<unsigned char>& bytes)
{
    // The uint256 holds its least significant byte first, hence the reversal. The input must be
    // exactly 32 bytes, as the copy is bounded by the input and not by the destination.
    uint256 value;
    std::reverse_copy(bytes.begin(), bytes.end(), value.begin());
    return CBigNum(value);
}

// Unlike BigEndianNumber, this keeps the bytes as they come: text starting with 01 and followed by
// zeros is the number 1.
uint256 MemoryOrder(const std::string& text)
{
    const std::vector<unsigned char> bytes = DecodeHex(text, 32);
    uint256 value;
    std::copy(bytes.begin(), bytes.end(), value.begin());
    return value;
}

CPoWContext ContextFromReply(const CWorkReply& reply, uint32_t nHeight)
{
    CPoWContext ctx;
    ctx.nHeight = nHeight;
    // The two bytes are used only as a pair; if either is absent, both keep the context's
    // defaults.
    if (reply.strA && reply.strB) {
        ctx.b0 = DecodeHex(*reply.strA, 1)[0];
        ctx.b1 = DecodeHex(*reply.strB, 1)[0];
    }
    if (reply.strPrevHashBlock)
        ctx.point = MemoryOrder(*reply.strPrevHashBlock);
    if (reply.strRidIraziInstructions) {
        const std::vector<unsigned char> bytes = DecodeHex(*reply.strRidIraziInstructions, 0);
        std::vector<uint32_t> vWords;
        // Each word takes three bytes, low byte first: 01 02 03 gives 0x030201. One or two bytes
        // left at the end are ignored.
        for (size_t i = 0; i + 3 <= bytes.size(); i += 3)
            vWords.push_back(bytes[i] | (uint32_t{bytes[i + 1]} << 8) | (uint32_t{bytes[i + 2]} << 16));
        ctx.instructions.Compile(vWords.data(), vWords.size());
    }
    return ctx;
}

// s = h * kinv + prk mod n, big-endian into the signature's last 32 bytes.
void SignWithReply(CBlock& block, const CBigNum& bnKInv, const CBigNum& bnPrk)
{
    const uint256 hash = block.GetHashForSignature();
    const CBigNum bnHash = BigEndianNumber(std::vector<unsigned char>(hash.begin(), hash.end()));
    const CBigNum bnOrder(secp256k1Order);
    const uint256 s = ((bnHash * bnKInv + bnPrk) % bnOrder).ToUint256();
    // The last 32 bytes start at offset 33, after one leading byte and the 32 bytes of r.
    std::reverse_copy(s.begin(), s.end(), block.MinerSignature.begin() + 33);
}

// Everything a reply fixes; each solving thread works on its own copy of the block.
struct CWorkProblem {
    CBlock block;
    CBigNum bnKInv;
    CBigNum bnPrk;
    uint256 target;
    CPoWContext ctx;
};

CWorkProblem ProblemFromReply(const CWorkReply& reply)
{
    CWorkProblem problem;
    CDataStream header(DecodeHex(reply.strData, FULL_HEADER_SIZE), SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    problem.block.ReadFromStream(header);
    CDataStream txs(DecodeHex(reply.strTx, 0), SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    txs >> problem.block.vtx;
    problem.bnKInv = BigEndianNumber(DecodeHex(reply.strKInv, 32));
    problem.bnPrk = BigEndianNumber(DecodeHex(reply.strPrk, 32));
    problem.target = MemoryOrder(reply.strTarget);
    // Must come after the header is read, since the height is taken from it.
    problem.ctx = ContextFromReply(reply, problem.block.nHeight);
    return problem;
}

// The first nonce of [nFirst, nEnd) whose header meets the target; the
// signature and whole-block hash are those of the run's first nonce, as a
// run starts on a multiple of NONCES_PER_SIGNATURE.
std::optional<uint32_t> SolveRun(const CWorkProblem& problem, CBlock& block, uint32_t nFirst, uint32_t nEnd)
{
    // The order is fixed: the signature is made with the first nonce in place, the whole-block
    // hash covers that signature, and the header hashed below carries both.
    block.nNonce = nFirst;
    SignWithReply(block, problem.bnKInv, problem.bnPrk);
    auto buffer = std::make_unique<CWholeBlockBuffer>();
    block.SerializeWholeBlock(*buffer);
    block.hashWholeBlock = HashWholeBlockBuffer(*buffer);
    for (uint32_t nNonce = nFirst; nNonce < nEnd; ++nNonce) {
        block.nNonce = nNonce;
        // A hash equal to the target counts as solved. The temporary header lives until the
        // comparison is done, so the pointer into it stays valid.
        if (ComputePoWHash(problem.ctx, block.SerializeFullHeader().begin()) <= problem.target)
            return nNonce;
    }
    return std::nullopt;
}

} // namespace

// Runs of NONCES_PER_SIGNATURE nonces are handed out in order to one thread
// per core; the lowest solving nonce wins, so the answer is the one a single
// thread trying every nonce in turn would give.
std::optional<std::vector<unsigned char>> SolveWork(const CWorkReply& reply, uint32_t nMaxNonces)
{
    const CWorkProblem problem = ProblemFromReply(reply);
    // Both counters are 64 bits wide. Threads can step past the last 32-bit nonce without wrapping
    // round, and UINT64_MAX can stand for "none found".
    std::atomic<uint64_t> nNextRun{0};
    std::atomic<uint64_t> nBest{UINT64_MAX};
    auto solve = [&] {
        // SolveRun writes the nonce, signature and hash into the block, so threads cannot share
        // one.
        CBlock block = problem.block;
        for (;;) {
            const uint64_t nFirst = nNextRun.fetch_add(NONCES_PER_SIGNATURE);
            // Runs are handed out in rising order, so every run below the best nonce already has a
            // thread that will finish it. A run starting at or above it cannot improve the answer.
            if (nFirst >= nMaxNonces || nFirst >= nBest.load())
                return;
            const uint64_t nEnd = std::min<uint64_t>(nFirst + NONCES_PER_SIGNATURE, nMaxNonces);
            if (const auto nFound = SolveRun(problem, block, static_cast<uint32_t>(nFirst), static_cast<uint32_t>(nEnd))) {
                uint64_t nSeen = nBest.load();
                // A failed exchange reloads the current best and the test is repeated. With 40
                // found and 25 stored meanwhile by another thread, the loop ends and 25 stays.
                while (*nFound < nSeen && !nBest.compare_exchange_weak(nSeen, *nFound)) {
                }
                return;
            }
        }
    };
    std::vector<std::thread> threads;
    // Counting starts at 1 because the calling thread works too. The core count may be reported as
    // 0, which is treated as one.
    for (unsigned i = 1; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
        threads.emplace_back(solve);
    solve();
    // The threads use locals of this function by reference, and the best nonce is final only once
    // all have ended.
    for (std::thread& thread : threads)
        thread.join();
    if (nBest.load() == UINT64_MAX)
        return std::nullopt;
    CBlock block = problem.block;
    const uint32_t nNonce = static_cast<uint32_t>(nBest.load());
    // The winning thread's block is gone, so its run is repeated from the start to rebuild the
    // same signature and whole-block hash. If runs were 64 long, nonce 70 would restart at 64 and
    // stop after 70.
    SolveRun(problem, block, nNonce - nNonce % NONCES_PER_SIGNATURE, nNonce + 1);
    const CBufferStream<FULL_HEADER_SIZE> full = block.SerializeFullHeader();
    return std::vector<unsigned char>(full.begin(), full.end());
}

std::vector<unsigned char> SecretFromReply(const CWorkReply& reply)
{
    const std::vector<unsigned char> data = DecodeHex(reply.strData, FULL_HEADER_SIZE);
    // The signature starts at byte 120 of the header; r follows its first byte.
    const std::vector<unsigned char> r(data.begin() + 120 + 1, data.begin() + 120 + 33);
    const CBigNum bnOrder(secp256k1Order);
    // r^-1 = r^(n-2) mod n (n is prime).
    CBigNum bnInverse(1u);
    CBigNum bnBase = BigEndianNumber(r);
    CBigNum bnExp = bnOrder - CBigNum(2u);
    // Takes the exponent's bits from the lowest up, squaring the base each time. For an exponent
    // of 5, binary 101, the result is the base times its fourth power.
    while (!bnExp.IsZero()) {
        if ((bnExp % CBigNum(2u)) == CBigNum(1u))
            bnInverse = bnInverse * bnBase % bnOrder;
        bnBase = bnBase * bnBase % bnOrder;
        bnExp >>= 1;
    }
    // The reply's value is the key times r modulo n, so multiplying by the inverse of r leaves the
    // key.
    const uint256 d = (BigEndianNumber(DecodeHex(reply.strPmr, 32)) * bnInverse % bnOrder).ToUint256();
    std::vector<unsigned char> secret(32);
    // Written most significant byte first, always 32 bytes, with leading zeros kept.
    std::reverse_copy(d.begin(), d.end(), secret.begin());
    return secret;
}
