#include "minersign.h"

#include <cstring>

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include "allocators.h"
#include "key.h"

const uint256 secp256k1Order = [] {
    uint256 n;
    n.FromHex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141");
    return n;
}();

struct CMinerSigner::Prepared {
    CAutoBN_CTX ctx;
    CBigNum bnOrder{secp256k1Order};
    CBigNum bnKInv; // k^-1 mod n
    CBigNum bnPmr;  // d*r mod n
    CBigNum bnPrk;  // d*r*k^-1 mod n
};

namespace {

void Check(int fOk, const char* what)
{
    if (!fOk)
        throw bignum_error(std::string("CMinerSigner : ") + what + " failed");
}

// Draws k in [1, n) and computes R = k * G, until R's x coordinate is below n:
// otherwise r = x - n and a recovery byte of 27 or 28 would name another
// point. x = 0 has no point, so r is never 0. Returns r (= x) and R's
// compressed form in pointR.
void DrawNonce(const CBigNum& bnOrder, CBigNum& k, CBigNum& r, CPubKey& pointR)
{
    BN_set_flags(k.get(), BN_FLG_CONSTTIME);
    do {
        do {
            Check(BN_rand_range(k.get(), bnOrder.get()), "BN_rand_range");
        } while (BN_is_zero(k.get()));
        CKey keyK;
        unsigned char nonce[32];
        int nLen = BN_bn2binpad(k.get(), nonce, 32);
        keyK.SetSecret(nonce);
        OPENSSL_cleanse(nonce, sizeof(nonce));
        Check(nLen == 32 && keyK.IsValid(), "BN_bn2binpad");
        pointR = keyK.GetPubKey();
        Check(BN_bin2bn(pointR.begin() + 1, 32, r.get()) != nullptr, "BN_bin2bn");
    } while (BN_cmp(r.get(), bnOrder.get()) >= 0);
}

} // namespace

CMinerSigner::CMinerSigner() = default;
CMinerSigner::~CMinerSigner() = default;

void CMinerSigner::Release()
{
    prepared.reset(); // CBigNum clears its digits when destroyed
}

void CMinerSigner::Prepare(const unsigned char* secret, unsigned char* sig)
{
    Release();
    auto p = std::make_unique<Prepared>();
    CBigNum d, k, r;
    BN_set_flags(d.get(), BN_FLG_CONSTTIME);
    Check(BN_bin2bn(secret, 32, d.get()) != nullptr, "BN_bin2bn");

    CPubKey pointR;
    DrawNonce(p->bnOrder, k, r, pointR);
    Check(BN_mod_inverse(p->bnKInv.get(), k.get(), p->bnOrder.get(), p->ctx) != nullptr, "BN_mod_inverse");
    Check(BN_mod_mul(p->bnPmr.get(), d.get(), r.get(), p->bnOrder.get(), p->ctx), "BN_mod_mul");
    Check(BN_mod_mul(p->bnPrk.get(), p->bnPmr.get(), p->bnKInv.get(), p->bnOrder.get(), p->ctx), "BN_mod_mul");

    std::memset(sig, 0, COMPACT_SIGNATURE_SIZE);
    sig[0] = pointR[0] == 3 ? 28 : 27;
    std::memcpy(sig + 1, pointR.begin() + 1, 32);
    prepared = std::move(p);
}

void CMinerSigner::Sign(const uint256& hash, unsigned char* sig)
{
    ALWAYS_ASSERT(prepared);
    Prepared& p = *prepared;
    BN_CTX_start(p.ctx);
    BIGNUM* s = BN_CTX_get(p.ctx);
    bool fOk = s && BN_bin2bn(hash.begin(), 32, s) && BN_mod_add(s, s, p.bnPmr.get(), p.bnOrder.get(), p.ctx) &&
               BN_mod_mul(s, s, p.bnKInv.get(), p.bnOrder.get(), p.ctx) && BN_bn2binpad(s, sig + 33, 32) == 32;
    BN_CTX_end(p.ctx);
    Check(fOk, "Sign");
}

const CBigNum& CMinerSigner::GetKInv() const
{
    return prepared->bnKInv;
}

const CBigNum& CMinerSigner::GetPmr() const
{
    return prepared->bnPmr;
}

const CBigNum& CMinerSigner::GetPrk() const
{
    return prepared->bnPrk;
}
