// secp256k1 keys and 65-byte recoverable compact signatures.
//
// The node uses one signature form only: the compact signature
//
//   byte 0      27 + recovery id (0 to 2 are accepted by recovery)
//   bytes 1-32  r, big-endian
//   bytes 33-64 s, big-endian
//
// A verifier never receives the signer's public key: it recovers the key from
// the signature and the signed hash and compares it (or its key id) with the
// key it expects. Which signatures recover which key is a consensus rule; it
// is fixed by RecoverPubKeyPoint below and must not change.
//
// Public keys are always compressed (33 bytes). Private key secrets live in
// page-locked memory that is wiped when released.
//
// Thread safety: no shared mutable state; every function may be called from
// any thread. Distinct objects need no synchronization; one object is owned
// by one thread at a time.
#ifndef TOVALINE_KEY_H
#define TOVALINE_KEY_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "allocators.h"
#include "serialize.h"
#include "uint256.h"

constexpr size_t COMPACT_SIGNATURE_SIZE = 65;
constexpr size_t PUBLIC_KEY_SIZE = 33;
constexpr size_t SECRET_SIZE = 32;

// HASH160 of a public key's bytes.
class CKeyID : public uint160 {
public:
    CKeyID() = default;
    explicit CKeyID(const uint160& in) : uint160(in) {}
};

// HASH160 of a redeem script's bytes.
class CScriptID : public uint160 {
public:
    CScriptID() = default;
    explicit CScriptID(const uint160& in) : uint160(in) {}
};

// A private key in the DER form of an SEC 1 ECPrivateKey (the wallet stores
// this form), kept in secure memory.
typedef std::vector<unsigned char, secure_allocator<unsigned char>> CPrivKey;

// A compressed public key: first byte 2 (y even) or 3 (y odd), then the
// 32-byte big-endian x coordinate. A first byte of 0xFF marks the invalid key,
// which is also the value of a new CPubKey; all invalid keys are equal.
class CPubKey {
public:
    CPubKey() { vch[0] = 0xFF; }

    // A key of the given bytes: valid only for 33 bytes starting with 2 or 3;
    // anything else gives the invalid key.
    explicit CPubKey(const std::vector<unsigned char>& vchIn);
    CPubKey(const unsigned char* pbegin, const unsigned char* pend);

    // First byte is 2 or 3. Says nothing about the curve; see IsValidPoint.
    [[nodiscard]] bool IsValid() const { return vch[0] == 2 || vch[0] == 3; }

    // 33 for a valid key, 0 otherwise.
    size_t size() const { return IsValid() ? PUBLIC_KEY_SIZE : 0; }
    const unsigned char* begin() const { return vch; }
    const unsigned char* end() const { return vch + size(); }
    unsigned char operator[](size_t i) const { return vch[i]; }

    // A valid key whose 33 bytes decode to a point of secp256k1.
    [[nodiscard]] bool IsValidPoint() const;

    // Makes this key the signer's key of a compact signature over hash.
    // Returns false (this key unchanged) unless sig is 65 bytes with header
    // 27, 28 or 29 and recovery succeeds. Returns true with the invalid key
    // when the recovered point is the point at infinity: callers test
    // IsValid of the result.
    [[nodiscard]] bool RecoverFromCompact(const uint256& hash, const std::vector<unsigned char>& sig);

    // This key is valid and sig recovers exactly this key over hash.
    [[nodiscard]] bool CheckCompactSignature(const uint256& hash, const std::vector<unsigned char>& sig) const;

    // HASH160 of the 33 bytes; of no bytes for an invalid key.
    CKeyID ComputeKeyId() const;

    // A compact size and the bytes: 33 and the key for a valid key, 0 and
    // nothing otherwise.
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        EmitCompactSize(s, size());
        s.write(reinterpret_cast<const char*>(vch), static_cast<int>(size()));
    }

    // A length of 33 reads the 33 bytes; any other length is skipped, bytes
    // and all. Anything but a valid key reads as the invalid key.
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        uint64_t nLen = ReadCompactSize(s);
        if (nLen == PUBLIC_KEY_SIZE) {
            s.read(reinterpret_cast<char*>(vch), PUBLIC_KEY_SIZE);
            if (!IsValid())
                vch[0] = 0xFF;
            return;
        }
        vch[0] = 0xFF;
        char skipped[256];
        for (uint64_t nLeft = nLen; nLeft > 0;) {
            int nChunk = static_cast<int>(std::min<uint64_t>(nLeft, sizeof(skipped)));
            s.read(skipped, nChunk);
            nLeft -= nChunk;
        }
    }

    friend bool operator==(const CPubKey& a, const CPubKey& b);
    friend bool operator!=(const CPubKey& a, const CPubKey& b) { return !(a == b); }

private:
    unsigned char vch[PUBLIC_KEY_SIZE] = {};
};

// Public-key recovery (SEC 1 v2, 4.1.6) with the node's exact acceptance set.
// r, s and hash are 32-byte big-endian numbers, taken at any value (s and the
// hash are used modulo n); nRecId is 0 to 3.
//   x = r + (nRecId / 2) * n; no key when x >= p or no curve point has x;
//   R = that point with y parity nRecId % 2;
//   Q = (-e * r^-1 mod n) * G + (s * r^-1 mod n) * R; no key when r = 0 mod n.
// Returns 1 and sets pubkey to Q compressed (the invalid key when Q is the
// point at infinity), 0 when there is no key, negative on an internal failure.
[[nodiscard]] int RecoverPubKeyPoint(CPubKey& pubkey, const unsigned char* r, const unsigned char* s,
                                     const unsigned char* hash, int nRecId);

// A secp256k1 private key: a 32-byte big-endian secret d, valid when
// 1 <= d <= n - 1. The secret is page-locked for the object's whole life and
// wiped when it is destroyed or overwritten.
class CKey {
public:
    CKey();
    CKey(const CKey& other);
    CKey& operator=(const CKey& other);
    ~CKey();

    // 1 <= big-endian value of secret[0..32) <= n - 1.
    [[nodiscard]] static bool IsValidSecret(const unsigned char* secret);

    [[nodiscard]] bool IsValid() const { return fValid; }

    // Copies 32 bytes; the key is valid exactly when they form a valid secret.
    void SetSecret(const unsigned char* secret);

    // A fresh random valid secret.
    void GenerateNew();

    // Loads a DER private key (named-curve or explicit-parameter layout).
    // Returns false, this key left invalid, unless the structure parses, names
    // secp256k1, holds a valid secret, and any public point it holds is d * G.
    [[nodiscard]] bool SetFromPrivKey(const CPrivKey& der);
    // The same, also giving the public key (derived once, for the point check
    // too) in pubkeyOut when it returns true.
    [[nodiscard]] bool SetFromPrivKey(const CPrivKey& der, CPubKey& pubkeyOut);

    // The DER private key (explicit curve parameters, compressed points).
    // REQUIRES: IsValid() (checked: the process stops).
    CPrivKey GetPrivKey() const;
    // The same with the public key already known, so it is not derived again.
    // REQUIRES: IsValid() and pubkey == GetPubKey().
    CPrivKey GetPrivKey(const CPubKey& pubkey) const;

    // The compressed public key. REQUIRES: IsValid() (checked: the process
    // stops).
    CPubKey GetPubKey() const;

    // A 65-byte compact signature of hash into sig, with header 27 to 29 and a
    // fresh nonce each call (two signatures of one hash differ). Returns false,
    // sig untouched, when the key is not valid.
    [[nodiscard]] bool SignCompact(const uint256& hash, std::vector<unsigned char>& sig) const;

    // The 32 secret bytes.
    const unsigned char* begin() const { return vch; }
    const unsigned char* end() const { return vch + SECRET_SIZE; }

private:
    // SetFromPrivKey; derives d * G only when the DER holds a point or
    // pDerived asks for it.
    [[nodiscard]] bool LoadPrivKey(const CPrivKey& der, CPubKey* pDerived);

    bool fValid = false;
    unsigned char vch[SECRET_SIZE];
};

#endif
