// The miner's block signature: an ECDSA signature split into an expensive
// preparation, done once per block template, and a cheap signing step, done
// for every signing hash (every 64 nonces).
//
//   CMinerSigner signer;
//   signer.Prepare(key.begin(), block.MinerSignature);   // recovery byte and r
//   ...
//   signer.Sign(block.GetHashForSignature(), block.MinerSignature);  // s only
//
// Every signature after one Prepare shares the nonce k, r and the recovery
// byte, and is an ordinary compact signature: CPubKey::RecoverFromCompact
// gives the signer's key. The prepared numbers bear the secret (with the
// public r, d*r alone reveals d), so they live only inside the signer and are
// wiped when it is released or destroyed.
//
// Not synchronised: a signer is used by one thread at a time.
#ifndef TOVALINE_MINERSIGN_H
#define TOVALINE_MINERSIGN_H

#include <memory>

#include "bignum.h"
#include "uint256.h"

// The order n of the secp256k1 group.
extern const uint256 secp256k1Order;

class CMinerSigner
{
public:
    CMinerSigner();
    ~CMinerSigner();
    CMinerSigner(const CMinerSigner&) = delete;
    CMinerSigner& operator=(const CMinerSigner&) = delete;

    // Draws the nonce k for secret d and writes sig[0] (27 when R has even y,
    // 28 when odd) and r into sig[1..33); zeroes sig[33..65). Replaces an
    // earlier preparation. Throws bignum_error when OpenSSL fails; nothing
    // the call made survives the throw.
    // REQUIRES: secret is a valid 32-byte secret (CKey::IsValidSecret); sig
    // has 65 bytes.
    void Prepare(const unsigned char* secret, unsigned char* sig);

    // Writes s = k^-1 * (e + d*r) mod n for the hash (read as a big-endian
    // number in its memory order) into sig[33..65), right-aligned; touches
    // nothing else. s is neither checked for zero nor normalised.
    // REQUIRES: IsPrepared(); sig is the buffer given to Prepare.
    void Sign(const uint256& hash, unsigned char* sig);

    // Wipes and frees the prepared numbers; the signer may be prepared again.
    void Release();

    [[nodiscard]] bool IsPrepared() const { return prepared != nullptr; }

    // The prepared numbers, for handing work to an outside miner.
    // REQUIRES: IsPrepared().
    const CBigNum& GetKInv() const; // k^-1 mod n
    const CBigNum& GetPmr() const;  // d*r mod n
    const CBigNum& GetPrk() const;  // d*r*k^-1 mod n

private:
    struct Prepared;
    std::unique_ptr<Prepared> prepared;
};

#endif
