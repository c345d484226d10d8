// OpenSSL's EC_KEY codec serves as an outside oracle for the DER form.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "key.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>
#include <gtest/gtest.h>

#include "serialize.h"
#include "strencodings.h"

namespace {

typedef std::vector<unsigned char> Bytes;

// Any value of the variable counts, even an empty one. RecoveryMatchesReference reads it to cut
// its random rounds from 60 to 8, since slow instrumented builds pay for every curve operation.
bool Sanitized()
{
    return std::getenv("TOVALINE_SANITIZED") != nullptr;
}

// Left-pads to 32 big-endian bytes, so "01" becomes 31 zero bytes and a 1. The input may decode to
// 32 bytes at most: beyond that the unsigned subtraction in the insert count would wrap around to
// a huge number.
Bytes Hex32(const char* hex)
{
    Bytes b = HexToBytes(hex);
    b.insert(b.begin(), 32 - b.size(), 0);
    return b;
}

// The order n of the secp256k1 group and the prime p of its field, with n below p. Both are
// full-width big-endian, so comparing them with another 32-byte vector gives the numeric order.
const Bytes ORDER = Hex32("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141");
const Bytes PRIME = Hex32("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F");

// Thin owners of OpenSSL objects for the reference code.
struct BnCtxFree { void operator()(BN_CTX* p) const { BN_CTX_free(p); } };
// BN_clear_free wipes the number before releasing it, which matters because these owners also hold
// private keys, as in OpenSslPrivKey.
struct BnFree { void operator()(BIGNUM* p) const { BN_clear_free(p); } };
struct GroupFree { void operator()(EC_GROUP* p) const { EC_GROUP_free(p); } };
struct PointFree { void operator()(EC_POINT* p) const { EC_POINT_free(p); } };
struct EcKeyFree { void operator()(EC_KEY* p) const { EC_KEY_free(p); } };
typedef std::unique_ptr<BIGNUM, BnFree> Bn;

Bn BnFrom(const Bytes& be) { return Bn(BN_bin2bn(be.data(), static_cast<int>(be.size()), nullptr)); }
// This overload reads exactly 32 bytes, as a bare pointer carries no length; the caller must
// guarantee that many.
Bn BnFrom(const unsigned char* be) { return Bn(BN_bin2bn(be, 32, nullptr)); }

Bytes BytesOf(const BIGNUM* bn)
{
    Bytes out(32);
    // BN_bn2binpad fills the front with zeros, so small numbers keep the fixed width, and returns
    // -1 for a number wider than 32 bytes. The check turns such a value into a test failure.
    EXPECT_EQ(BN_bn2binpad(bn, out.data(), 32), 32);
    return out;
}

// (a + b) mod 2^256, big-endian; for building values next to n or p.
Bytes Add(const Bytes& a, int b)
{
    Bn sum = BnFrom(a);
    if (b >= 0)
        BN_add_word(sum.get(), b);
    else
        BN_sub_word(sum.get(), -b);
    // Drops a carry beyond bit 255, which BytesOf could not fit into its 32 bytes. Sums that are
    // already short enough stay as they are.
    BN_mask_bits(sum.get(), 256);
    return BytesOf(sum.get());
}

// Public-key recovery as SEC 1 v2, 4.1.6 writes it, over OpenSSL's generic
// curve arithmetic. Slow and literal: the yardstick for RecoverPubKeyPoint.
int ReferenceRecover(Bytes& point, const unsigned char* r32, const unsigned char* s32, const unsigned char* hash32,
                     int i)
{
    // The result is 1 with the encoded key in point, 0 when r and i name no curve point, and -1
    // when the arithmetic itself fails. ExpectSameRecovery compares these numbers exactly, so the
    // order of the steps counts: r = 0 with i = 0 ends as 0 at the point lookup, because x = 0 is
    // not on the curve, before its missing inverse could make it -1.
    std::unique_ptr<EC_GROUP, GroupFree> group(EC_GROUP_new_by_curve_name(NID_secp256k1));
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    Bn order(BN_new()), prime(BN_new()), a(BN_new()), b(BN_new());
    EC_GROUP_get_order(group.get(), order.get(), ctx.get());
    EC_GROUP_get_curve(group.get(), prime.get(), a.get(), b.get(), ctx.get());

    // 1. x = r + (i / 2) * n
    Bn r = BnFrom(r32), s = BnFrom(s32), e = BnFrom(hash32), x(BN_dup(r.get()));
    // Ids 2 and 3 stand for an x coordinate that was n or more before it was reduced to r. That
    // needs r below p - n: with r = p - n - 1 the sum is p - 1 and passes the next test, with r =
    // p - n it is p and is refused.
    if (i / 2)
        BN_add(x.get(), x.get(), order.get());
    // 2. x must be a field element
    if (BN_cmp(x.get(), prime.get()) >= 0)
        return 0;
    // 3. R = the point with x and y parity i mod 2
    std::unique_ptr<EC_POINT, PointFree> R(EC_POINT_new(group.get()));
    // Fails when x^3 + 7 has no square root mod p, an ordinary outcome for a random x. OpenSSL
    // still queues an error for it, which is cleared so that it cannot surface in a later,
    // unrelated call.
    if (!EC_POINT_set_compressed_coordinates(group.get(), R.get(), x.get(), i % 2, ctx.get())) {
        ERR_clear_error();
        return 0;
    }
    // 4. n * R is always the point at infinity on a curve of cofactor 1.
    // 5-6. Q = (-e * r^-1 mod n) * G + (s * r^-1 mod n) * R
    Bn rInv(BN_new()), u1(BN_new()), u2(BN_new()), zero(BN_new());
    BN_zero(zero.get());
    // As n is prime, the inverse is missing just when r is a multiple of n, which for 32-byte
    // values means 0 or n.
    if (!BN_mod_inverse(rInv.get(), r.get(), order.get(), ctx.get())) {
        ERR_clear_error();
        return -1;
    }
    BN_mod_mul(u1.get(), e.get(), rInv.get(), order.get(), ctx.get());
    // Subtracting from zero negates within the range 0 to n - 1. With 7 in place of n, a product
    // of 3 becomes 0 - 3 = 4 mod 7.
    BN_mod_sub(u1.get(), zero.get(), u1.get(), order.get(), ctx.get());
    BN_mod_mul(u2.get(), s.get(), rInv.get(), order.get(), ctx.get());
    std::unique_ptr<EC_POINT, PointFree> Q(EC_POINT_new(group.get()));
    if (!EC_POINT_mul(group.get(), Q.get(), u1.get(), R.get(), u2.get(), ctx.get()))
        return -1;
    // 7. the compressed encoding; the point at infinity encodes as one 0 byte
    point.resize(65);
    // The buffer starts at 65 bytes, the longest point encoding, and is then cut to the length
    // written: 33 for an ordinary point, 1 at infinity. The tally in ExpectSameRecovery recognises
    // infinity by that length of 1.
    point.resize(EC_POINT_point2oct(group.get(), Q.get(), POINT_CONVERSION_COMPRESSED, point.data(), point.size(),
                                    ctx.get()));
    return 1;
}

// Each field must hold exactly 32 big-endian bytes, because both recoveries receive bare pointers
// and take the width for granted.
struct RecoveryCase {
    Bytes r, s, hash;
};

// Most random inputs come from RAND_bytes without a seed, so a failing case cannot be produced
// again by rerunning. This text puts the full input into the failure message.
std::string Describe(const RecoveryCase& c, int nRecId)
{
    return "r=" + BytesToHex(c.r) + " s=" + BytesToHex(c.s) + " hash=" + BytesToHex(c.hash) +
           " recid=" + std::to_string(nRecId);
}

// Recoveries seen on the paths the library alone cannot take.
struct RecoveryTally {
    // Counts successful recoveries by kind. RecoveryMatchesReference demands that each count is
    // above zero, so the comparison cannot pass while quietly missing these paths.
    int nInfinity = 0, nRAboveOrder = 0, nZeroS = 0;
};

// Production and reference agree on the verdict and on the key, for the raw
// recovery and for the compact-signature entry point.
void ExpectSameRecovery(const RecoveryCase& c, RecoveryTally& tally)
{
    uint256 hash;
    std::memcpy(hash.begin(), c.hash.data(), 32);
    for (int nRecId = 0; nRecId < 4; ++nRecId) {
        SCOPED_TRACE(Describe(c, nRecId));
        Bytes expected;
        int nExpected = ReferenceRecover(expected, c.r.data(), c.s.data(), c.hash.data(), nRecId);
        CPubKey got;
        int nGot = RecoverPubKeyPoint(got, c.r.data(), c.s.data(), c.hash.data(), nRecId);
        // Being fatal, this leaves the function at the first difference; the caller wraps the call
        // in ASSERT_NO_FATAL_FAILURE to stop its own loop as well.
        ASSERT_EQ(nGot, nExpected);
        if (nGot == 1) {
            ASSERT_EQ(got, CPubKey(expected));
            // A verdict of 1 includes Q at infinity, where expected is the single byte 0. The
            // comparisons below add 0 or 1 to their counters, and an s of 0 or n counts as zero
            // because both vanish mod n.
            tally.nInfinity += expected.size() == 1;
            tally.nRAboveOrder += c.r >= ORDER;
            tally.nZeroS += c.s == Bytes(32, 0) || c.s == ORDER;
        }

        // Builds the compact layout: one header byte of 27 plus the recovery id, then r at offset
        // 1 and s at offset 33. The fill value survives in byte 0 alone, as the two copies
        // overwrite the other 64.
        Bytes sig(65, static_cast<unsigned char>(27 + nRecId));
        std::copy(c.r.begin(), c.r.end(), sig.begin() + 1);
        std::copy(c.s.begin(), c.s.end(), sig.begin() + 33);
        CPubKey recovered;
        // The compact form stops at header 29, so id 3, header 30, must be refused even where the
        // raw recovery above yields a key.
        bool fExpected = nRecId < 3 && nExpected == 1;
        ASSERT_EQ(recovered.RecoverFromCompact(hash, sig), fExpected);
        if (fExpected) {
            ASSERT_EQ(recovered, CPubKey(expected));
        } else {
            ASSERT_FALSE(recovered.IsValid()); // left unchanged
        }
    }
}

Bytes RandomBytes32()
{
    Bytes b(32);
    RAND_bytes(b.data(), 32);
    return b;
}

uint256 RandomHash()
{
    uint256 h;
    RAND_bytes(h.begin(), 32);
    return h;
}

Bytes SignatureR(const Bytes& sig) { return Bytes(sig.begin() + 1, sig.begin() + 33); }
// Takes all that follows r, so the result is 32 bytes wide just for a signature of the full 65
// bytes.
Bytes SignatureS(const Bytes& sig) { return Bytes(sig.begin() + 33, sig.end()); }
Bytes HashBytes(const uint256& h) { return Bytes(h.begin(), h.end()); }

// n - a, for 0 < a < n: the other s of a signature.
Bytes NegateModOrder(const Bytes& a)
{
    Bn negated(BN_new());
    // The temporaries from BnFrom live until the end of this statement, so their raw pointers stay
    // valid during the call. An a of 0 would give n, not 0, hence the range stated above.
    BN_sub(negated.get(), BnFrom(ORDER).get(), BnFrom(a).get());
    return BytesOf(negated.get());
}

// (a * b) mod n.
Bytes MulModOrder(const Bytes& a, const Bytes& b)
{
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    Bn product(BN_new());
    BN_mod_mul(product.get(), BnFrom(a).get(), BnFrom(b).get(), BnFrom(ORDER).get(), ctx.get());
    return BytesOf(product.get());
}

// SetSecret leaves the key invalid when the secret is out of range. SecretValidity depends on
// this, as it passes bad secrets through here and expects IsValid to be false.
CKey KeyWithSecret(const Bytes& secret)
{
    CKey key;
    key.SetSecret(secret.data());
    return key;
}

} // namespace

TEST(Key, SecretValidity)
{
    // Valid secrets are 1 to n - 1. The table probes both sides of each end: 0 and 1, then n - 1,
    // n and n + 1.
    const struct {
        Bytes secret;
        bool fValid;
    } cases[] = {
        {Bytes(32, 0), false},
        {Hex32("01"), true},
        {Add(ORDER, -1), true},
        {ORDER, false},
        {Add(ORDER, 1), false},
        {Bytes(32, 0xFF), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(BytesToHex(c.secret));
        EXPECT_EQ(CKey::IsValidSecret(c.secret.data()), c.fValid);
        EXPECT_EQ(KeyWithSecret(c.secret).IsValid(), c.fValid);
    }
    CKey key;
    EXPECT_FALSE(key.IsValid());
    key.GenerateNew();
    EXPECT_TRUE(key.IsValid());
}

TEST(Key, SecretIsPageLocked)
{
    auto key = std::make_unique<CKey>();
    // Other locked objects may share the page, so the test compares the count before and after
    // rather than expecting 1 and then 0. The key lives on the heap so that reset() decides when
    // its destructor runs.
    int nUses = LockedPageManager::Instance().GetPageUseCount(key->begin());
    EXPECT_GE(nUses, 1);
    const unsigned char* page = key->begin();
    key.reset();
    // The key is gone by now; page serves as a plain address to look up and is not read through.
    EXPECT_EQ(LockedPageManager::Instance().GetPageUseCount(page), nUses - 1);
}

TEST(Key, PublicKeyKnownAnswer)
{
    // With secret 1 the public key is the curve's generator itself, whose encoding is published
    // and needs no other code to compute.
    CKey key = KeyWithSecret(Hex32("01"));
    CPubKey pub = key.GetPubKey();
    EXPECT_EQ(BytesToHex(pub.begin(), pub.end()),
              "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
    CKeyID id = pub.ComputeKeyId();
    EXPECT_EQ(BytesToHex(id.begin(), id.end()), "751e76e8199196d454941c45d1b3a323f1433bd6");
    // An id is serialized as its bare 20 bytes in memory order, without a length prefix or byte
    // reversal.
    CDataStream ss(SERIAL_DISK, CLIENT_RELEASE_VERSION);
    ss << id;
    EXPECT_EQ(BytesToHex(ss.begin(), ss.end()), "751e76e8199196d454941c45d1b3a323f1433bd6");
    // An invalid key has an id too. It is the same digest that the keystore tests expect for an
    // empty script, which is what hashing no bytes at all gives.
    CKeyID invalidId = CPubKey().ComputeKeyId();
    EXPECT_EQ(BytesToHex(invalidId.begin(), invalidId.end()), "b472a266d0bd89c13706a4132ccfb16f7c3b9fcb");
}

TEST(PubKey, ValidityAndEquality)
{
    CPubKey none;
    EXPECT_FALSE(none.IsValid());
    EXPECT_EQ(none.size(), 0u);
    // Bytes of a wrong length construct the one invalid key, which equals a default-constructed
    // key whatever the bytes were.
    EXPECT_EQ(none, CPubKey(Bytes{4, 1, 2}));
    EXPECT_FALSE(none.IsValidPoint());

    Bytes g = HexToBytes("0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
    EXPECT_TRUE(CPubKey(g).IsValidPoint());
    EXPECT_EQ(CPubKey(g).size(), 33u);
    // Prefix 2 or 3 tells the parity of y. Changing it names the generator's mirror image, which
    // has the same x and lies on the curve too, yet is a different key.
    Bytes odd = g;
    odd[0] = 3;
    EXPECT_TRUE(CPubKey(odd).IsValidPoint());
    EXPECT_NE(CPubKey(g), CPubKey(odd));

    Bytes uncompressed = g;
    uncompressed[0] = 4;
    EXPECT_FALSE(CPubKey(uncompressed).IsValidPoint());
    // Separates the two checks: IsValid accepts this key by its form, whereas IsValidPoint
    // requires that x belongs to a point on the curve.
    Bytes offCurve(33, 0);
    offCurve[0] = 2; // x = 0: 7 is not a square mod p
    EXPECT_TRUE(CPubKey(offCurve).IsValid());
    EXPECT_FALSE(CPubKey(offCurve).IsValidPoint());
    // Filling with 2 sets the prefix byte; the 32 bytes after it are then replaced by p, the
    // smallest value that is no longer a field element.
    Bytes tooLarge(33, 2);
    std::copy(PRIME.begin(), PRIME.end(), tooLarge.begin() + 1); // x = p
    EXPECT_FALSE(CPubKey(tooLarge).IsValidPoint());
    Bytes longer = g;
    longer.push_back(0);
    EXPECT_FALSE(CPubKey(longer).IsValid());
}

TEST(Key, SignCompactRecoversSigner)
{
    CKey invalid;
    // Preset contents show that a failed signing does not touch the output vector.
    Bytes untouched{1, 2, 3};
    EXPECT_FALSE(invalid.SignCompact(RandomHash(), untouched));
    EXPECT_EQ(untouched, (Bytes{1, 2, 3}));

    for (int i = 0; i < 20; ++i) {
        CKey key;
        key.GenerateNew();
        CPubKey pub = key.GetPubKey();
        uint256 hash = RandomHash();
        Bytes sig, sig2;
        ASSERT_TRUE(key.SignCompact(hash, sig));
        ASSERT_TRUE(key.SignCompact(hash, sig2));
        ASSERT_EQ(sig.size(), 65u);
        EXPECT_GE(sig[0], 27);
        // Headers 27 to 29 carry the recovery ids 0 to 2, the same range that RecoverFromCompact
        // accepts.
        EXPECT_LE(sig[0], 29);
        EXPECT_NE(sig, sig2); // a fresh nonce each time

        CPubKey recovered;
        ASSERT_TRUE(recovered.RecoverFromCompact(hash, sig));
        EXPECT_EQ(recovered, pub);
        EXPECT_TRUE(pub.CheckCompactSignature(hash, sig));
        EXPECT_TRUE(pub.CheckCompactSignature(hash, sig2));
        EXPECT_FALSE(pub.CheckCompactSignature(RandomHash(), sig));
        EXPECT_FALSE(CPubKey().CheckCompactSignature(hash, sig));

        // (r, n - s) with the other y parity is the same signature.
        Bytes negated = sig;
        Bn s = BnFrom(SignatureS(sig)), ns(BN_new());
        BN_sub(ns.get(), BnFrom(ORDER).get(), s.get());
        Bytes nsBytes = BytesOf(ns.get());
        std::copy(nsBytes.begin(), nsBytes.end(), negated.begin() + 33);
        // The points R and -R share x and differ in the parity of y, and negating s corresponds to
        // switching between them. The 27 has to come off before the lowest bit is flipped: header
        // 27 becomes id 0, then 1, then 28, while 27 ^ 1 directly would be 26.
        negated[0] = static_cast<unsigned char>(27 + ((sig[0] - 27) ^ 1));
        EXPECT_TRUE(pub.CheckCompactSignature(hash, negated));
    }
}

TEST(PubKey, RecoverRefusesMalformedSignatures)
{
    CKey key;
    key.GenerateNew();
    uint256 hash = RandomHash();
    Bytes sig;
    ASSERT_TRUE(key.SignCompact(hash, sig));
    // One byte short, one byte long, and r = 0, which no signature can have. The headers below
    // cover both neighbours of the accepted range 27 to 29 and the extremes of a byte.
    Bytes shorter(sig.begin(), sig.end() - 1), longer = sig, zeroR = sig;
    longer.push_back(0);
    std::fill(zeroR.begin() + 1, zeroR.begin() + 33, 0);
    std::vector<Bytes> refused{shorter, longer, zeroR, Bytes{}};
    for (int nHeader : {0, 26, 30, 31, 255}) {
        refused.push_back(sig);
        refused.back()[0] = static_cast<unsigned char>(nHeader);
    }
    for (const Bytes& bad : refused) {
        SCOPED_TRACE(BytesToHex(bad));
        // Starts from a valid key, so that the equality below proves a refused signature leaves
        // the old key in place.
        CPubKey pub = key.GetPubKey();
        EXPECT_FALSE(pub.RecoverFromCompact(hash, bad));
        EXPECT_EQ(pub, key.GetPubKey());
        EXPECT_FALSE(pub.CheckCompactSignature(hash, bad));
    }
    // A recovery id the library does not take never reaches it: no key, and
    // no internal failure.
    for (int nRecId : {-1, 4, 255}) {
        CPubKey pub = key.GetPubKey();
        // The r, s and hash come from a genuine signature, so the id is the sole reason for the
        // refusal. The result has to be 0, as -1 would report an internal failure.
        EXPECT_EQ(RecoverPubKeyPoint(pub, &sig[1], &sig[33], hash.begin(), nRecId), 0) << nRecId;
        EXPECT_EQ(pub, key.GetPubKey());
    }
}

// Random signatures, random garbage, and every boundary of r, s and the hash
// that the library itself would refuse.
TEST(PubKey, RecoveryMatchesReference)
{
    // Each round adds three cases. With 4 cases for infinity and the grid of 16 * 7 * 5 = 560, a
    // normal run has 180 + 4 + 560 = 744 cases and a sanitized one 588, each tried with four
    // recovery ids.
    const int nRandom = Sanitized() ? 8 : 60;
    std::vector<RecoveryCase> cases;
    Bytes validR, validS;
    for (int i = 0; i < nRandom; ++i) {
        CKey key;
        key.GenerateNew();
        uint256 hash = RandomHash();
        Bytes sig;
        ASSERT_TRUE(key.SignCompact(hash, sig));
        cases.push_back({SignatureR(sig), SignatureS(sig), HashBytes(hash)});
        // The library signs with low s only; the high-s twin recovers too.
        cases.push_back({SignatureR(sig), NegateModOrder(SignatureS(sig)), HashBytes(hash)});
        // About half of all x values belong to no curve point, so random r values exercise the
        // verdict 0 as well as 1.
        cases.push_back({RandomBytes32(), RandomBytes32(), RandomBytes32()});
        validR = SignatureR(sig);
        validS = SignatureS(sig);
    }

    // Q at infinity: with R = k * G and e = s * k mod n, s * R = e * G.
    for (int i = 0; i < 4; ++i) {
        Bytes k = RandomBytes32();
        CPubKey R = KeyWithSecret(k).GetPubKey();
        Bytes s = RandomBytes32();
        // The prefix byte of R is dropped, leaving x as r. Then Q = r^-1 * (s * R - e * G) = r^-1
        // * (s * k - s * k) * G, which is infinity. This holds for the id whose parity matches R;
        // the other one recovers from -R and gives an ordinary point.
        cases.push_back({Bytes(R.begin() + 1, R.end()), s, MulModOrder(s, k)});
    }

    const Bytes PRIME_MINUS_ORDER = Hex32("014551231950B75FC4402DA1722FC9BAEE");
    // Several neighbours above n are listed because any single x may miss the curve, and the tally
    // needs at least one hit with r above n. The last two entries straddle the limit for ids 2 and
    // 3, where r + n reaches p.
    const std::vector<Bytes> rs{
        Bytes(32, 0), Hex32("01"), Hex32("02"), Hex32("03"), validR, Add(ORDER, -1), ORDER, Add(ORDER, 1),
        Add(ORDER, 2), Add(ORDER, 3), Add(ORDER, 4), Add(PRIME, -1), PRIME, Bytes(32, 0xFF),
        Add(PRIME_MINUS_ORDER, -1), PRIME_MINUS_ORDER};
    // An s of 0 or n makes the factor of R zero, which leaves a multiple of G. Together with a
    // hash of 0 or n both factors are zero, a second way to reach infinity.
    const std::vector<Bytes> ss{Bytes(32, 0), Hex32("01"), validS, Add(ORDER, -1), ORDER,
                                Add(ORDER, 1), Bytes(32, 0xFF)};
    const std::vector<Bytes> hashes{Bytes(32, 0), Hex32("01"), ORDER, Bytes(32, 0xFF), RandomBytes32()};
    for (const Bytes& r : rs)
        for (const Bytes& s : ss)
            for (const Bytes& h : hashes)
                cases.push_back({r, s, h});

    RecoveryTally tally;
    for (const RecoveryCase& c : cases)
        ASSERT_NO_FATAL_FAILURE(ExpectSameRecovery(c, tally));
    EXPECT_GT(tally.nInfinity, 0);
    EXPECT_GT(tally.nRAboveOrder, 0);
    EXPECT_GT(tally.nZeroS, 0);
}

namespace {

// OpenSSL's DER private key for a secret.
Bytes OpenSslPrivKey(const CKey& key, bool fExplicit, point_conversion_form_t form)
{
    std::unique_ptr<EC_KEY, EcKeyFree> eckey(EC_KEY_new_by_curve_name(NID_secp256k1));
    // Borrowed from eckey, which keeps ownership, so it must not be freed here or used after eckey
    // is gone.
    const EC_GROUP* group = EC_KEY_get0_group(eckey.get());
    Bn d(BN_bin2bn(key.begin(), 32, nullptr));
    std::unique_ptr<EC_POINT, PointFree> pub(EC_POINT_new(group));
    EC_POINT_mul(group, pub.get(), d.get(), nullptr, nullptr, nullptr);
    // OpenSSL stores copies of the secret and the point, so d and pub are still released by their
    // own owners.
    EC_KEY_set_private_key(eckey.get(), d.get());
    EC_KEY_set_public_key(eckey.get(), pub.get());
    EC_KEY_set_conv_form(eckey.get(), form);
    if (fExplicit)
        EC_KEY_set_asn1_flag(eckey.get(), OPENSSL_EC_EXPLICIT_CURVE);
    // The first call, with a null output, just measures the encoding; the second writes it. That
    // call advances the pointer it is given, hence the separate p instead of the vector's own
    // data.
    Bytes der(i2d_ECPrivateKey(eckey.get(), nullptr));
    unsigned char* p = der.data();
    EXPECT_EQ(i2d_ECPrivateKey(eckey.get(), &p), static_cast<int>(der.size()));
    return der;
}

CPrivKey Secure(const Bytes& b) { return CPrivKey(b.begin(), b.end()); }

// Returns false both when the DER is refused and when it loads as a different secret, so a refusal
// test needs SetFromPrivKey itself to tell the two apart.
bool Loads(const Bytes& der, const CKey& expected)
{
    CKey loaded;
    if (!loaded.SetFromPrivKey(Secure(der)))
        return false;
    EXPECT_TRUE(loaded.IsValid());
    return std::equal(loaded.begin(), loaded.end(), expected.begin());
}

} // namespace

// What OpenSSL reads from a DER private key: secret, compressed point, curve.
void ExpectOpenSslReads(const CPrivKey& der, const CKey& key)
{
    const unsigned char* p = der.data();
    std::unique_ptr<EC_KEY, EcKeyFree> eckey(d2i_ECPrivateKey(nullptr, &p, static_cast<long>(der.size())));
    ASSERT_TRUE(eckey);
    // d2i_ECPrivateKey moves p past what it has parsed; ending exactly at the end shows that no
    // trailing bytes were written.
    EXPECT_EQ(p, der.data() + der.size());
    // Checks that the point is on the curve and that it equals the secret times the generator, so
    // a mismatched pair would fail here.
    EXPECT_EQ(EC_KEY_check_key(eckey.get()), 1);
    EXPECT_EQ(BytesOf(EC_KEY_get0_private_key(eckey.get())), Bytes(key.begin(), key.end()));
    std::unique_ptr<EC_GROUP, GroupFree> secp256k1(EC_GROUP_new_by_curve_name(NID_secp256k1));
    // EC_GROUP_cmp returns 0 for equal groups.
    EXPECT_EQ(EC_GROUP_cmp(EC_KEY_get0_group(eckey.get()), secp256k1.get(), nullptr), 0);
    EXPECT_EQ(EC_KEY_get_conv_form(eckey.get()), POINT_CONVERSION_COMPRESSED);
    Bytes point(33);
    EC_POINT_point2oct(EC_KEY_get0_group(eckey.get()), EC_KEY_get0_public_key(eckey.get()),
                       POINT_CONVERSION_COMPRESSED, point.data(), point.size(), nullptr);
    EXPECT_EQ(CPubKey(point), key.GetPubKey());
}

TEST(Key, PrivKeyForm)
{
    // Explicit parameters with a and b in their shortest form, compressed
    // generator and public point.
    CPrivKey one = KeyWithSecret(Hex32("01")).GetPrivKey();
    // The outer length d3 is 211: 3 bytes of version, 34 of secret, 136 of curve parameters and 38
    // of public key. With the 3 header bytes that makes the 214 expected of every key below.
    EXPECT_EQ(BytesToHex(one.begin(), one.end()),
              "3081d30201010420" "0000000000000000000000000000000000000000000000000000000000000001"
              "a08185308182020101302c06072a8648ce3d0101022100"
              "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f"
              "3006040100040107" "0421" "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
              "022100" "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141" "020101"
              "a124032200" "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");

    // Secrets 1 and 255 have long runs of leading zeros, which have to be written out for the size
    // to stay constant; n - 1 is the largest valid secret.
    std::vector<CKey> keys{KeyWithSecret(Hex32("01")), KeyWithSecret(Hex32("00FF")), KeyWithSecret(Add(ORDER, -1))};
    for (int i = 0; i < 5; ++i) {
        keys.emplace_back();
        keys.back().GenerateNew();
    }
    for (const CKey& key : keys) {
        SCOPED_TRACE(BytesToHex(key.begin(), key.end()));
        CPrivKey der = key.GetPrivKey();
        EXPECT_EQ(der.size(), 214u);
        EXPECT_TRUE(key.GetPrivKey(key.GetPubKey()) == der); // the known-public-key form gives the same bytes
        ExpectOpenSslReads(der, key);
        EXPECT_TRUE(Loads(Bytes(der.begin(), der.end()), key));
        // OpenSSL's own layouts load too: named curve, padded explicit
        // parameters, uncompressed points.
        for (bool fExplicit : {false, true})
            for (auto form : {POINT_CONVERSION_COMPRESSED, POINT_CONVERSION_UNCOMPRESSED})
                EXPECT_TRUE(Loads(OpenSslPrivKey(key, fExplicit, form), key)) << fExplicit << form;
    }
}

TEST(Key, PrivKeyRefusesInconsistentOrForeignKeys)
{
    CKey key = KeyWithSecret(Hex32("1234"));
    CPrivKey good = key.GetPrivKey();
    const Bytes der(good.begin(), good.end());
    const size_t nSecretAt = 8; // after 30 81 D3, 02 01 01, 04 20
    // The public point is the last field, so its 33 bytes end the encoding. The table below also
    // counts back from here to reach the generator.
    const size_t nPoint = der.size() - 33;

    auto withByte = [&](size_t pos, unsigned char v) {
        Bytes b = der;
        b[pos] = v;
        return b;
    };
    auto withSecret = [&](const Bytes& secret) {
        Bytes b = der;
        std::copy(secret.begin(), secret.end(), b.begin() + nSecretAt);
        return b;
    };
    Bytes otherPoint = der;
    CPubKey other = KeyWithSecret(Hex32("1235")).GetPubKey();
    std::copy(other.begin(), other.end(), otherPoint.begin() + nPoint);
    Bytes namedCurve = OpenSslPrivKey(key, false, POINT_CONVERSION_COMPRESSED);
    // The secret as a 33-byte octet string: 30 74 02 01 01 04 21 lead <32 bytes> ...
    auto widenedSecret = [&](unsigned char lead) {
        Bytes b = namedCurve;
        // Two lengths must grow along with the inserted byte: the outer sequence at index 1 and
        // the secret's octet string at index 6. This works on the named-curve form because its
        // outer length fits in a single byte; in the explicit form a length marker takes index 1.
        b[1] += 1;
        b[6] = 0x21;
        b.insert(b.begin() + 7, lead);
        return b;
    };
    // A leading zero does not change the number and is accepted. The table below inserts a 1
    // instead, which makes the value too large.
    EXPECT_TRUE(Loads(widenedSecret(0), key));
    Bytes wrongCurve = namedCurve;
    // Searches for the body of the curve's object identifier and changes its last component.
    // memcmp with an explicit length is needed because the pattern contains a zero byte, and
    // testing i + 5 keeps the comparison inside the vector.
    for (size_t i = 0; i + 5 <= wrongCurve.size(); ++i)
        if (std::memcmp(&wrongCurve[i], "\x2B\x81\x04\x00\x0A", 5) == 0)
            wrongCurve[i + 4] = 0x22; // secp384r1

    // Index 5 is the version value. Before nPoint lie 5 bytes of public-key header, 3 of cofactor,
    // 35 of order and then the 33-byte generator, so nPoint - 76 is the generator's prefix and
    // nPoint - 60 a byte within its x. Flipping the lowest bit of a prefix swaps 2 and 3, which
    // negates the point.
    const struct {
        const char* what;
        Bytes der;
    } refused[] = {
        {"empty", {}},
        {"truncated", Bytes(der.begin(), der.end() - 1)},
        {"other public point", otherPoint},
        {"point not on the curve", withByte(nPoint + 32, der[nPoint + 32] ^ 1)},
        {"negated point", withByte(nPoint, der[nPoint] ^ 1)},
        {"zero secret", withSecret(Bytes(32, 0))},
        {"secret n", withSecret(ORDER)},
        {"33-byte secret", widenedSecret(1)},
        {"version 2", withByte(5, 2)},
        {"wrong generator", withByte(nPoint - 60, der[nPoint - 60] ^ 1)},
        {"negated generator", withByte(nPoint - 76, der[nPoint - 76] ^ 1)},
        {"other curve", wrongCurve},
        {"not a sequence", withByte(0, 0x31)},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        // Begins as a valid key, so the last check proves that a failed load invalidates the
        // object. This differs from RecoverFromCompact, which keeps the old key on failure.
        CKey loaded = KeyWithSecret(Hex32("05"));
        EXPECT_FALSE(loaded.SetFromPrivKey(Secure(c.der)));
        EXPECT_FALSE(loaded.IsValid());
    }
}

TEST(PubKey, SerializedForm)
{
    CPubKey g(HexToBytes("0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"));
    CDataStream ss(SERIAL_DISK, CLIENT_RELEASE_VERSION);
    ss << g << CPubKey();
    EXPECT_EQ(BytesToHex(ss.begin(), ss.end()),
              "21" "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798" "00");
    // b starts out valid, so reading the single 00 byte has to overwrite it and not just leave a
    // default in place.
    CPubKey a, b = g;
    ss >> a >> b;
    EXPECT_EQ(a, g);
    EXPECT_FALSE(b.IsValid());

    // Other lengths are skipped whole, and 33 bytes that are no valid key
    // read as the invalid key; what follows still reads.
    std::vector<unsigned char> longer = HexToBytes("fd2c01"); // 300 bytes follow
    longer.resize(3 + 300, 0xAB);
    // The length of 33 is right but the prefix 4 is not one of a compressed key, so this reaches
    // the validity check instead of the length check.
    std::vector<unsigned char> uncompressedHead = HexToBytes("21" "04");
    uncompressedHead.resize(1 + 33, 0x11);
    for (std::vector<unsigned char> bytes : {HexToBytes("00"), HexToBytes("020279"), longer, uncompressedHead}) {
        SCOPED_TRACE(bytes.size());
        // A marker after the key. Reading it back as 7 shows that exactly the announced number of
        // bytes was consumed.
        bytes.push_back(7);
        CDataStream in(bytes, SERIAL_DISK, CLIENT_RELEASE_VERSION);
        CPubKey pub = g;
        unsigned char nNext = 0;
        in >> pub >> nNext;
        EXPECT_EQ(pub, CPubKey());
        EXPECT_EQ(nNext, 7);
    }
    // Announces 33 bytes and supplies 3. Running out of data is an error of the stream, unlike a
    // complete but invalid key, which reads quietly.
    CDataStream in(HexToBytes("21" "0279be"), SERIAL_DISK, CLIENT_RELEASE_VERSION);
    CPubKey pub;
    EXPECT_THROW(in >> pub, std::ios_base::failure);
}
