#include "test/worksolver.h"

#include "bignum.h"
#include "block.h"
#include "clientversion.h"
#include "minersign.h"
#include "pow.h"
#include "serialize.h"
#include "strencodings.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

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
    uint256 value;
    std::reverse_copy(bytes.begin(), bytes.end(), value.begin());
    return CBigNum(value);
}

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
    if (reply.strA && reply.strB) {
        ctx.b0 = DecodeHex(*reply.strA, 1)[0];
        ctx.b1 = DecodeHex(*reply.strB, 1)[0];
    }
    if (reply.strPrevHashBlock)
        ctx.point = MemoryOrder(*reply.strPrevHashBlock);
    if (reply.strRidIraziInstructions) {
        const std::vector<unsigned char> bytes = DecodeHex(*reply.strRidIraziInstructions, 0);
        std::vector<uint32_t> vWords;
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
    std::reverse_copy(s.begin(), s.end(), block.MinerSignature.begin() + 33);
}

} // namespace

std::optional<std::vector<unsigned char>> SolveWork(const CWorkReply& reply, uint32_t nMaxNonces)
{
    CBlock block;
    CDataStream header(DecodeHex(reply.strData, FULL_HEADER_SIZE), SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    block.ReadFromStream(header);
    CDataStream txs(DecodeHex(reply.strTx, 0), SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    txs >> block.vtx;
    const CBigNum bnKInv = BigEndianNumber(DecodeHex(reply.strKInv, 32));
    const CBigNum bnPrk = BigEndianNumber(DecodeHex(reply.strPrk, 32));
    const uint256 target = MemoryOrder(reply.strTarget);
    const CPoWContext ctx = ContextFromReply(reply, block.nHeight);

    for (uint32_t nNonce = 0; nNonce < nMaxNonces; ++nNonce) {
        block.nNonce = nNonce;
        if (nNonce % NONCES_PER_SIGNATURE == 0) {
            SignWithReply(block, bnKInv, bnPrk);
            auto buffer = std::make_unique<CWholeBlockBuffer>();
            block.SerializeWholeBlock(*buffer);
            block.hashWholeBlock = HashWholeBlockBuffer(*buffer);
        }
        const CBufferStream<FULL_HEADER_SIZE> full = block.SerializeFullHeader();
        if (ComputePoWHash(ctx, full.begin()) <= target)
            return std::vector<unsigned char>(full.begin(), full.end());
    }
    return std::nullopt;
}

std::vector<unsigned char> SecretFromReply(const CWorkReply& reply)
{
    const std::vector<unsigned char> data = DecodeHex(reply.strData, FULL_HEADER_SIZE);
    const std::vector<unsigned char> r(data.begin() + 120 + 1, data.begin() + 120 + 33);
    const CBigNum bnOrder(secp256k1Order);
    // r^-1 = r^(n-2) mod n (n is prime).
    CBigNum bnInverse(1u);
    CBigNum bnBase = BigEndianNumber(r);
    CBigNum bnExp = bnOrder - CBigNum(2u);
    while (!bnExp.IsZero()) {
        if ((bnExp % CBigNum(2u)) == CBigNum(1u))
            bnInverse = bnInverse * bnBase % bnOrder;
        bnBase = bnBase * bnBase % bnOrder;
        bnExp >>= 1;
    }
    const uint256 d = (BigEndianNumber(DecodeHex(reply.strPmr, 32)) * bnInverse % bnOrder).ToUint256();
    std::vector<unsigned char> secret(32);
    std::reverse_copy(d.begin(), d.end(), secret.begin());
    return secret;
}
