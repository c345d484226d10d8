/*
 * Checks the miner's signer against the signature equation it has to satisfy. Prepare writes the
 * header byte and r into a 65-byte buffer and leaves s zero; Sign then fills in s for one hash, so
 * the tests pass the same buffer to both, in that order. The expected s is recomputed with OpenSSL
 * big numbers from the values the signer exposes, and the public key is recovered from the
 * finished signature.
 */
#include "minersign.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <openssl/bn.h>
#include <gtest/gtest.h>

#include "key.h"
#include "random.h"

namespace {

// Byte 0 is the header, bytes 1 to 32 hold r and bytes 33 to 64 hold s, both big-endian.
typedef std::array<unsigned char, 65> Signature;

std::vector<unsigned char> AsVector(const Signature& sig)
{
    return std::vector<unsigned char>(sig.begin(), sig.end());
}

// (a * b + c) mod n over the signer's own order.
CBigNum MulAddModOrder(const CBigNum& a, const CBigNum& b, const CBigNum& c)
{
    CAutoBN_CTX ctx;
    CBigNum n(secp256k1Order), out;
    EXPECT_EQ(BN_mod_mul(out.get(), a.get(), b.get(), n.get(), ctx), 1);
    EXPECT_EQ(BN_mod_add(out.get(), out.get(), c.get(), n.get(), ctx), 1);
    return out;
}

CBigNum FromBigEndian(const unsigned char* p)
{
    CBigNum out;
    BN_bin2bn(p, 32, out.get());
    return out;
}

// The hash, as a big-endian number in memory order, whose signature under
// the prepared signer has the given s: e = s * k - d*r mod n.
uint256 HashForS(const CMinerSigner& signer, const CBigNum& s)
{
    CAutoBN_CTX ctx;
    // n minus d*r stands for -d*r and keeps the sum below non-negative.
    CBigNum n(secp256k1Order), k, minusPmr = CBigNum(secp256k1Order) - signer.GetPmr();
    EXPECT_NE(BN_mod_inverse(k.get(), signer.GetKInv().get(), n.get(), ctx), nullptr);
    CBigNum e = MulAddModOrder(s, k, minusPmr);
    uint256 hash;
    // Padding to 32 bytes keeps the leading zeros of a small e, so its low byte stays in the last
    // place.
    EXPECT_EQ(BN_bn2binpad(e.get(), hash.begin(), 32), 32);
    return hash;
}

} // namespace

TEST(MinerSigner, OrderConstant)
{
    EXPECT_EQ(secp256k1Order.ToHex(), "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
}

TEST(MinerSigner, SignaturesRecoverTheMinerKey)
{
    for (int nKey = 0; nKey < 4; ++nKey) {
        CKey key;
        key.GenerateNew();
        CMinerSigner signer;
        Signature sig;
        // Start from non-zero bytes, so that the zero s seen below must have been written by
        // Prepare.
        sig.fill(0xAA);
        signer.Prepare(key.begin(), sig.data());
        ASSERT_TRUE(signer.IsPrepared());
        EXPECT_TRUE(sig[0] == 27 || sig[0] == 28);
        EXPECT_TRUE(std::all_of(sig.begin() + 33, sig.end(), [](unsigned char c) { return c == 0; }));
        const Signature prepared = sig;

        for (int i = 0; i < 8; ++i) {
            uint256 hash = RandomHash256();
            signer.Sign(hash, sig.data());
            EXPECT_TRUE(std::equal(sig.begin(), sig.begin() + 33, prepared.begin())); // r and header kept
            CPubKey recovered;
            ASSERT_TRUE(recovered.RecoverFromCompact(hash, AsVector(sig)));
            EXPECT_EQ(recovered, key.GetPubKey());
            // s = e * k^-1 + d*r*k^-1 mod n, the identity a work receiver uses.
            CBigNum e = FromBigEndian(hash.begin());
            EXPECT_EQ(FromBigEndian(&sig[33]), MulAddModOrder(e, signer.GetKInv(), signer.GetPrk()));
        }
        EXPECT_EQ(signer.GetPrk(), MulAddModOrder(signer.GetPmr(), signer.GetKInv(), CBigNum(0)));
    }
}

TEST(MinerSigner, ShortNumbersAreRightAligned)
{
    CKey key;
    key.GenerateNew();
    CMinerSigner signer;
    Signature sig;
    // About one nonce in 256 gives an r with a leading zero byte.
    int nTries = 0;
    // 5000 tries all miss with a chance of (255/256)^5000, about 3 in a billion.
    do {
        signer.Prepare(key.begin(), sig.data());
    } while (sig[1] != 0 && ++nTries < 5000);
    ASSERT_EQ(sig[1], 0);

    // Both values fit in two bytes, so the first 30 of the 32 bytes of s must be zero. A number
    // written from the left instead would put 0x1234 into sig[33] and sig[34].
    for (uint64_t nS : {1ull, 0x1234ull}) {
        uint256 hash = HashForS(signer, CBigNum(nS));
        signer.Sign(hash, sig.data());
        CBigNum s = FromBigEndian(&sig[33]);
        EXPECT_EQ(s, CBigNum(nS));
        EXPECT_TRUE(std::all_of(sig.begin() + 33, sig.end() - 2, [](unsigned char c) { return c == 0; }));
        CPubKey recovered;
        ASSERT_TRUE(recovered.RecoverFromCompact(hash, AsVector(sig)));
        EXPECT_EQ(recovered, key.GetPubKey());
    }
}

TEST(MinerSigner, ReleaseAndPrepareAgain)
{
    CKey key;
    key.GenerateNew();
    CMinerSigner signer;
    EXPECT_FALSE(signer.IsPrepared());
    Signature first, second;
    signer.Prepare(key.begin(), first.data());
    signer.Release();
    EXPECT_FALSE(signer.IsPrepared());
    signer.Prepare(key.begin(), second.data());
    // Only r is compared, because the header has just two possible values and may well repeat.
    EXPECT_NE(std::vector<unsigned char>(first.begin() + 1, first.begin() + 33),
              std::vector<unsigned char>(second.begin() + 1, second.begin() + 33)); // a fresh nonce
    uint256 hash = RandomHash256();
    signer.Sign(hash, second.data());
    CPubKey recovered;
    ASSERT_TRUE(recovered.RecoverFromCompact(hash, AsVector(second)));
    EXPECT_EQ(recovered, key.GetPubKey());
}
