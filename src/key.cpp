#include "key.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include "hash.h"
#include "random.h"

namespace {

// Curve numbers, 32 bytes big-endian, so that memcmp orders them.
const unsigned char CURVE_ORDER[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,
    0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48, 0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};
const unsigned char FIELD_PRIME[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFC, 0x2F};
// p - n: an r at or above it has no r + n below p.
const unsigned char PRIME_MINUS_ORDER[32] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
    0x45, 0x51, 0x23, 0x19, 0x50, 0xB7, 0x5F, 0xC4, 0x40, 0x2D, 0xA1, 0x72, 0x2F, 0xC9, 0xBA, 0xEE};

// Every input is checked before it reaches the library, so this fires only on
// a programming error; the call then fails instead of ending the process.
void IgnoreIllegalArgument(const char*, void*) {}

secp256k1_context* CreateContext()
{
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    secp256k1_context_set_illegal_callback(ctx, IgnoreIllegalArgument, nullptr);
    // Blinding against side channels; a failure leaves the context usable.
    unsigned char seed[32];
    RandomBytes(seed, sizeof(seed));
    if (!secp256k1_context_randomize(ctx, seed))
        std::fprintf(stderr, "key.cpp: secp256k1 context not randomized\n");
    OPENSSL_cleanse(seed, sizeof(seed));
    return ctx;
}

// One context for the process, never destroyed, so that no thread still
// signing at exit meets a freed one. The library's sign, recover and parse
// calls take it const and may run concurrently on it.
const secp256k1_context* Context()
{
    static const secp256k1_context* const ctx = CreateContext();
    return ctx;
}

bool IsZero32(const unsigned char* a)
{
    unsigned char any = 0;
    for (int i = 0; i < 32; ++i)
        any |= a[i];
    return any == 0;
}

// a = a + sign * n, big-endian; the caller keeps the result in [0, 2^256).
void AddOrder(unsigned char* a, int sign)
{
    int carry = 0;
    for (int i = 31; i >= 0; --i) {
        int v = a[i] + sign * CURVE_ORDER[i] + carry;
        carry = v < 0 ? -1 : (v > 255 ? 1 : 0);
        a[i] = static_cast<unsigned char>(v - carry * 256);
    }
}

CPubKey FromLibraryKey(const secp256k1_pubkey& key)
{
    unsigned char out[PUBLIC_KEY_SIZE];
    size_t nOut = sizeof(out);
    secp256k1_ec_pubkey_serialize(Context(), out, &nOut, &key, SECP256K1_EC_COMPRESSED);
    return CPubKey(out, out + nOut);
}

// Some curve point has x coordinate x (x < p).
bool HasCurvePoint(const unsigned char* x)
{
    unsigned char encoded[PUBLIC_KEY_SIZE] = {2};
    std::memcpy(encoded + 1, x, 32);
    secp256k1_pubkey key;
    return secp256k1_ec_pubkey_parse(Context(), &key, encoded, sizeof(encoded)) == 1;
}

struct BnCtxFree {
    void operator()(BN_CTX* p) const { BN_CTX_free(p); }
};

// Q = (-e * r^-1 mod n) * G: recovery when s = 0 mod n, which the library
// refuses. REQUIRES: 0 < r < n.
int RecoverWithZeroS(CPubKey& pubkey, const unsigned char* r, const unsigned char* hash)
{
    std::unique_ptr<BN_CTX, BnCtxFree> bnctx(BN_CTX_new());
    if (!bnctx)
        return -1;
    BN_CTX_start(bnctx.get());
    BIGNUM* bnR = BN_CTX_get(bnctx.get());
    BIGNUM* bnE = BN_CTX_get(bnctx.get());
    BIGNUM* bnOrder = BN_CTX_get(bnctx.get());
    BIGNUM* bnU = BN_CTX_get(bnctx.get());
    unsigned char scalar[32];
    bool fOk = bnU && BN_bin2bn(r, 32, bnR) && BN_bin2bn(hash, 32, bnE) &&
               BN_bin2bn(CURVE_ORDER, 32, bnOrder) && BN_mod_inverse(bnU, bnR, bnOrder, bnctx.get()) &&
               BN_mod_mul(bnU, bnU, bnE, bnOrder, bnctx.get()) &&
               (BN_is_zero(bnU) || BN_sub(bnU, bnOrder, bnU)) && BN_bn2binpad(bnU, scalar, 32) == 32;
    BN_CTX_end(bnctx.get());
    if (!fOk)
        return -1;
    if (IsZero32(scalar)) {
        pubkey = CPubKey(); // the point at infinity
        return 1;
    }
    secp256k1_pubkey key;
    if (!secp256k1_ec_pubkey_create(Context(), &key, scalar))
        return -1;
    pubkey = FromLibraryKey(key);
    return 1;
}

// --- DER form of SEC 1 ECPrivateKey -----------------------------------------
//
// ECPrivateKey ::= SEQUENCE { version INTEGER 1, privateKey OCTET STRING,
//                             [0] parameters OPTIONAL, [1] publicKey BIT STRING OPTIONAL }
// Written with explicit curve parameters and compressed points (214 bytes), as
// wallets have always stored keys; read with named or explicit parameters.

const unsigned char DER_INTEGER = 0x02, DER_BIT_STRING = 0x03, DER_OCTET_STRING = 0x04, DER_OID = 0x06,
                    DER_SEQUENCE = 0x30, DER_PARAMETERS = 0xA0, DER_PUBLIC_KEY = 0xA1;

const unsigned char OID_SECP256K1[] = {0x2B, 0x81, 0x04, 0x00, 0x0A};                   // 1.3.132.0.10
const unsigned char OID_PRIME_FIELD[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x01, 0x01};     // 1.2.840.10045.1.1
const unsigned char GENERATOR[PUBLIC_KEY_SIZE] = {
    0x02, 0x79, 0xBE, 0x66, 0x7E, 0xF9, 0xDC, 0xBB, 0xAC, 0x55, 0xA0, 0x62, 0x95, 0xCE, 0x87, 0x0B, 0x07,
    0x02, 0x9B, 0xFC, 0xDB, 0x2D, 0xCE, 0x28, 0xD9, 0x59, 0xF2, 0x81, 0x5B, 0x16, 0xF8, 0x17, 0x98};
const unsigned char ONE[] = {1};
const unsigned char ZERO[] = {0};
const unsigned char SEVEN[] = {7};

size_t DerLengthSize(size_t n) { return n < 0x80 ? 1 : (n < 0x100 ? 2 : 3); }
size_t DerSize(size_t nContent) { return 1 + DerLengthSize(nContent) + nContent; }

template <typename Bytes>
void AppendDerHeader(Bytes& out, unsigned char tag, size_t nContent)
{
    out.push_back(tag);
    if (nContent >= 0x100) {
        out.push_back(0x82);
        out.push_back(static_cast<unsigned char>(nContent >> 8));
    } else if (nContent >= 0x80) {
        out.push_back(0x81);
    }
    out.push_back(static_cast<unsigned char>(nContent));
}

template <typename Bytes>
void AppendDer(Bytes& out, unsigned char tag, const unsigned char* p, size_t n)
{
    AppendDerHeader(out, tag, n);
    out.insert(out.end(), p, p + n);
}

// A non-negative big-endian number as a DER INTEGER.
void AppendDerInteger(std::vector<unsigned char>& out, const unsigned char* p, size_t n)
{
    while (n > 1 && p[0] == 0)
        ++p, --n;
    std::vector<unsigned char> content;
    if (p[0] & 0x80)
        content.push_back(0);
    content.insert(content.end(), p, p + n);
    AppendDer(out, DER_INTEGER, content.data(), content.size());
}

// ECParameters of secp256k1 with the compressed generator.
std::vector<unsigned char> ExplicitCurveParameters()
{
    std::vector<unsigned char> field, curve, content, out;
    AppendDer(field, DER_OID, OID_PRIME_FIELD, sizeof(OID_PRIME_FIELD));
    AppendDerInteger(field, FIELD_PRIME, 32);
    AppendDer(curve, DER_OCTET_STRING, ZERO, 1);
    AppendDer(curve, DER_OCTET_STRING, SEVEN, 1);
    AppendDerInteger(content, ONE, 1);
    AppendDer(content, DER_SEQUENCE, field.data(), field.size());
    AppendDer(content, DER_SEQUENCE, curve.data(), curve.size());
    AppendDer(content, DER_OCTET_STRING, GENERATOR, sizeof(GENERATOR));
    AppendDerInteger(content, CURVE_ORDER, 32);
    AppendDerInteger(content, ONE, 1);
    AppendDer(out, DER_SEQUENCE, content.data(), content.size());
    return out;
}

// Reads DER elements in order from a byte range; definite lengths only.
class DerReader
{
public:
    DerReader() = default;
    DerReader(const unsigned char* pIn, size_t nIn) : p(pIn), n(nIn) {}

    bool AtEnd() const { return n == 0; }
    bool NextIs(unsigned char tag) const { return n > 0 && p[0] == tag; }

    // Reads the next element, which must carry tag, into content.
    bool Read(unsigned char tag, DerReader& content)
    {
        if (!NextIs(tag) || n < 2)
            return false;
        size_t nHeader = 2, nLen = p[1];
        if (nLen & 0x80) {
            size_t nLenBytes = nLen & 0x7F;
            if (nLenBytes == 0 || nLenBytes > 4 || n < 2 + nLenBytes)
                return false;
            nLen = 0;
            for (size_t i = 0; i < nLenBytes; ++i)
                nLen = (nLen << 8) | p[2 + i];
            nHeader += nLenBytes;
        }
        if (nLen > n - nHeader)
            return false;
        content = DerReader(p + nHeader, nLen);
        p += nHeader + nLen;
        n -= nHeader + nLen;
        return true;
    }

    // The content read as an unsigned big-endian number equals value[0..nValue).
    bool NumberEquals(const unsigned char* value, size_t nValue) const
    {
        DerReader a = WithoutLeadingZeros(), b = DerReader(value, nValue).WithoutLeadingZeros();
        return a.n == b.n && std::memcmp(a.p, b.p, a.n) == 0;
    }
    // A DER INTEGER content that is non-negative and equals value.
    bool IntegerEquals(const unsigned char* value, size_t nValue) const
    {
        return n > 0 && !(p[0] & 0x80) && NumberEquals(value, nValue);
    }
    bool BytesEqual(const unsigned char* value, size_t nValue) const
    {
        return n == nValue && std::memcmp(p, value, n) == 0;
    }
    DerReader WithoutLeadingZeros() const
    {
        DerReader r = *this;
        while (r.n > 0 && r.p[0] == 0)
            ++r.p, --r.n;
        return r;
    }

    const unsigned char* p = nullptr;
    size_t n = 0;
};

// Whether the SEC 1 encoding p[0..n) stands for point (a valid one). A
// compressed encoding is canonical, so equal bytes are the check; parsing it
// first would check again what the equality checks.
bool EncodesPoint(const unsigned char* p, size_t n, const CPubKey& point)
{
    if (n == PUBLIC_KEY_SIZE)
        return std::memcmp(p, point.begin(), PUBLIC_KEY_SIZE) == 0;
    secp256k1_pubkey key;
    return secp256k1_ec_pubkey_parse(Context(), &key, p, n) && FromLibraryKey(key) == point;
}

bool IsCurveGenerator(const DerReader& encoded)
{
    return EncodesPoint(encoded.p, encoded.n, CPubKey(GENERATOR, GENERATOR + sizeof(GENERATOR)));
}

// The [0] parameters name secp256k1, by OID or by explicit values.
bool IsSecp256k1Parameters(DerReader params)
{
    DerReader oid, ecParameters, version, field, fieldType, prime, curve, a, b, base, order, cofactor;
    if (params.NextIs(DER_OID))
        return params.Read(DER_OID, oid) && params.AtEnd() && oid.BytesEqual(OID_SECP256K1, sizeof(OID_SECP256K1));
    if (!params.Read(DER_SEQUENCE, ecParameters) || !params.AtEnd())
        return false;
    if (!ecParameters.Read(DER_INTEGER, version) || !version.IntegerEquals(ONE, 1))
        return false;
    if (!ecParameters.Read(DER_SEQUENCE, field) || !field.Read(DER_OID, fieldType) || !field.Read(DER_INTEGER, prime) ||
        !field.AtEnd() || !fieldType.BytesEqual(OID_PRIME_FIELD, sizeof(OID_PRIME_FIELD)) ||
        !prime.IntegerEquals(FIELD_PRIME, 32))
        return false;
    if (!ecParameters.Read(DER_SEQUENCE, curve) || !curve.Read(DER_OCTET_STRING, a) || !curve.Read(DER_OCTET_STRING, b) ||
        !a.NumberEquals(ZERO, 1) || !b.NumberEquals(SEVEN, 1))
        return false; // an optional seed may follow a and b
    if (!ecParameters.Read(DER_OCTET_STRING, base) || !IsCurveGenerator(base))
        return false;
    if (!ecParameters.Read(DER_INTEGER, order) || !order.IntegerEquals(CURVE_ORDER, 32))
        return false;
    if (ecParameters.NextIs(DER_INTEGER) && (!ecParameters.Read(DER_INTEGER, cofactor) || !cofactor.IntegerEquals(ONE, 1)))
        return false;
    return ecParameters.AtEnd();
}

// The [1] content is a BIT STRING holding the point d * G in any SEC 1 form.
bool IsStoredPoint(DerReader wrapped, const CPubKey& derived)
{
    DerReader bits;
    if (!wrapped.Read(DER_BIT_STRING, bits) || !wrapped.AtEnd() || bits.n < 1 || bits.p[0] != 0)
        return false;
    return EncodesPoint(bits.p + 1, bits.n - 1, derived);
}

} // namespace

int RecoverPubKeyPoint(CPubKey& pubkey, const unsigned char* rIn, const unsigned char* sIn,
                       const unsigned char* hash, int nRecId)
{
    if (nRecId < 0 || nRecId > 3)
        return 0;
    unsigned char r[32], s[32];
    std::memcpy(r, rIn, 32);
    std::memcpy(s, sIn, 32);

    // x = r + (nRecId / 2) * n must lie below p. An r in [n, p) names the
    // same x as r - n with the high recovery bit, and the same scalar mod n.
    if (nRecId >= 2) {
        if (std::memcmp(r, PRIME_MINUS_ORDER, 32) >= 0)
            return 0;
    } else {
        if (std::memcmp(r, FIELD_PRIME, 32) >= 0)
            return 0;
        if (std::memcmp(r, CURVE_ORDER, 32) >= 0) {
            AddOrder(r, -1);
            nRecId += 2;
        }
    }
    unsigned char x[32];
    std::memcpy(x, r, 32);
    if (nRecId >= 2)
        AddOrder(x, 1);

    if (IsZero32(r)) // r has no inverse mod n
        return HasCurvePoint(x) ? -1 : 0;
    if (std::memcmp(s, CURVE_ORDER, 32) >= 0)
        AddOrder(s, -1);
    if (IsZero32(s))
        return HasCurvePoint(x) ? RecoverWithZeroS(pubkey, r, hash) : 0;

    unsigned char compact[64];
    std::memcpy(compact, r, 32);
    std::memcpy(compact + 32, s, 32);
    secp256k1_ecdsa_recoverable_signature sig;
    if (!secp256k1_ecdsa_recoverable_signature_parse_compact(Context(), &sig, compact, nRecId))
        return -1; // cannot happen: r and s are below n
    secp256k1_pubkey key;
    if (secp256k1_ecdsa_recover(Context(), &key, &sig, hash)) {
        pubkey = FromLibraryKey(key);
        return 1;
    }
    // The library refuses both a missing R and a Q at infinity; only the
    // first is a failure here.
    if (!HasCurvePoint(x))
        return 0;
    pubkey = CPubKey();
    return 1;
}

CPubKey::CPubKey(const unsigned char* pbegin, const unsigned char* pend)
{
    if (pend - pbegin == static_cast<std::ptrdiff_t>(PUBLIC_KEY_SIZE) && (pbegin[0] == 2 || pbegin[0] == 3))
        std::memcpy(vch, pbegin, PUBLIC_KEY_SIZE);
    else
        vch[0] = 0xFF;
}

CPubKey::CPubKey(const std::vector<unsigned char>& vchIn) : CPubKey(vchIn.data(), vchIn.data() + vchIn.size()) {}

bool CPubKey::IsValidPoint() const
{
    secp256k1_pubkey key;
    return IsValid() && secp256k1_ec_pubkey_parse(Context(), &key, vch, PUBLIC_KEY_SIZE) == 1;
}

bool CPubKey::RecoverFromCompact(const uint256& hash, const std::vector<unsigned char>& sig)
{
    if (sig.size() != COMPACT_SIGNATURE_SIZE)
        return false;
    int nHeader = sig[0];
    // Header 30 (recovery id 3) is refused although a signer could produce it.
    if (nHeader < 27 || nHeader > 29)
        return false;
    CPubKey recovered;
    if (RecoverPubKeyPoint(recovered, &sig[1], &sig[33], hash.begin(), nHeader - 27) != 1)
        return false;
    *this = recovered;
    return true;
}

bool CPubKey::CheckCompactSignature(const uint256& hash, const std::vector<unsigned char>& sig) const
{
    if (!IsValid())
        return false;
    CPubKey recovered;
    return recovered.RecoverFromCompact(hash, sig) && recovered == *this;
}

CKeyID CPubKey::ComputeKeyId() const
{
    return CKeyID(Ripemd160Sha256(begin(), end()));
}

bool operator==(const CPubKey& a, const CPubKey& b)
{
    return a.vch[0] == b.vch[0] && (!a.IsValid() || std::memcmp(a.vch, b.vch, PUBLIC_KEY_SIZE) == 0);
}

CKey::CKey()
{
    LockedPageManager::Instance().RetainRange(vch, sizeof(vch));
    std::memset(vch, 0, sizeof(vch));
}

CKey::CKey(const CKey& other) : fValid(other.fValid)
{
    LockedPageManager::Instance().RetainRange(vch, sizeof(vch));
    std::memcpy(vch, other.vch, sizeof(vch));
}

CKey& CKey::operator=(const CKey& other)
{
    if (this != &other) {
        fValid = other.fValid;
        std::memcpy(vch, other.vch, sizeof(vch));
    }
    return *this;
}

CKey::~CKey()
{
    OPENSSL_cleanse(vch, sizeof(vch));
    LockedPageManager::Instance().UnlockRange(vch, sizeof(vch));
}

bool CKey::IsValidSecret(const unsigned char* secret)
{
    return secp256k1_ec_seckey_verify(Context(), secret) == 1;
}

void CKey::SetSecret(const unsigned char* secret)
{
    std::memcpy(vch, secret, sizeof(vch));
    fValid = IsValidSecret(vch);
}

void CKey::GenerateNew()
{
    do {
        RandomBytes(vch, sizeof(vch));
    } while (!IsValidSecret(vch));
    fValid = true;
}

bool CKey::SetFromPrivKey(const CPrivKey& der) { return LoadPrivKey(der, nullptr); }

bool CKey::SetFromPrivKey(const CPrivKey& der, CPubKey& pubkeyOut) { return LoadPrivKey(der, &pubkeyOut); }

bool CKey::LoadPrivKey(const CPrivKey& der, CPubKey* pDerived)
{
    fValid = false;
    DerReader input(der.data(), der.size()), key, version, secret, params, pub;
    // Bytes after the structure are ignored.
    if (!input.Read(DER_SEQUENCE, key) || !key.Read(DER_INTEGER, version) || !version.IntegerEquals(ONE, 1) ||
        !key.Read(DER_OCTET_STRING, secret))
        return false;
    if (key.NextIs(DER_PARAMETERS) && (!key.Read(DER_PARAMETERS, params) || !IsSecp256k1Parameters(params)))
        return false;
    if (key.NextIs(DER_PUBLIC_KEY) && !key.Read(DER_PUBLIC_KEY, pub))
        return false;
    if (!key.AtEnd())
        return false;
    // A scalar of more than 32 bytes, or one not below n, is refused rather
    // than reduced.
    DerReader digits = secret.WithoutLeadingZeros();
    if (digits.n > SECRET_SIZE)
        return false;
    std::memset(vch, 0, sizeof(vch));
    std::memcpy(vch + SECRET_SIZE - digits.n, digits.p, digits.n);
    fValid = IsValidSecret(vch);
    if (fValid && (pub.p != nullptr || pDerived != nullptr)) {
        secp256k1_pubkey derived;
        fValid = secp256k1_ec_pubkey_create(Context(), &derived, vch);
        const CPubKey pubkey = fValid ? FromLibraryKey(derived) : CPubKey();
        fValid = fValid && (pub.p == nullptr || IsStoredPoint(pub, pubkey));
        if (fValid && pDerived != nullptr)
            *pDerived = pubkey;
    }
    if (!fValid)
        OPENSSL_cleanse(vch, sizeof(vch));
    return fValid;
}

CPrivKey CKey::GetPrivKey() const
{
    return GetPrivKey(GetPubKey()); // checks fValid
}

CPrivKey CKey::GetPrivKey(const CPubKey& pub) const
{
    ALWAYS_ASSERT(fValid && pub.IsValid());
    static const std::vector<unsigned char> params = ExplicitCurveParameters();
    const unsigned char version[] = {DER_INTEGER, 1, 1};
    unsigned char bits[1 + PUBLIC_KEY_SIZE] = {0};
    std::memcpy(bits + 1, pub.begin(), PUBLIC_KEY_SIZE);

    size_t nContent = sizeof(version) + DerSize(SECRET_SIZE) + DerSize(params.size()) + DerSize(DerSize(sizeof(bits)));
    CPrivKey der;
    der.reserve(DerSize(nContent));
    AppendDerHeader(der, DER_SEQUENCE, nContent);
    der.insert(der.end(), version, version + sizeof(version));
    AppendDer(der, DER_OCTET_STRING, vch, SECRET_SIZE);
    AppendDer(der, DER_PARAMETERS, params.data(), params.size());
    AppendDerHeader(der, DER_PUBLIC_KEY, DerSize(sizeof(bits)));
    AppendDer(der, DER_BIT_STRING, bits, sizeof(bits));
    return der;
}

CPubKey CKey::GetPubKey() const
{
    ALWAYS_ASSERT(fValid);
    secp256k1_pubkey key;
    bool fCreated = secp256k1_ec_pubkey_create(Context(), &key, vch);
    ALWAYS_ASSERT(fCreated);
    return FromLibraryKey(key);
}

bool CKey::SignCompact(const uint256& hash, std::vector<unsigned char>& sig) const
{
    if (!fValid)
        return false;
    secp256k1_ecdsa_recoverable_signature rsig;
    unsigned char compact[64];
    int nRecId = -1;
    // Recovery refuses id 3 (R.x >= n, about one signature in 2^127): sign
    // again with another nonce.
    do {
        unsigned char extra[32];
        RandomBytes(extra, sizeof(extra));
        if (!secp256k1_ecdsa_sign_recoverable(Context(), &rsig, hash.begin(), vch,
                                              secp256k1_nonce_function_rfc6979, extra))
            return false;
        secp256k1_ecdsa_recoverable_signature_serialize_compact(Context(), compact, &nRecId, &rsig);
    } while (nRecId == 3);
    ALWAYS_ASSERT(nRecId >= 0);
    sig.resize(COMPACT_SIGNATURE_SIZE);
    sig[0] = static_cast<unsigned char>(27 + nRecId);
    std::memcpy(&sig[1], compact, 64);
    return true;
}
