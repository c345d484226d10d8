// Base58 text, check-summed payloads, addresses and private-key secrets.
//
// The alphabet leaves out 0, O, I and l; each leading zero byte is written
// as '1'. A check-summed payload is a version byte and payload bytes
// followed by the first 4 bytes of their Sha256d, all in base58:
//
//   CSarvexAddress address(keyID);               // version 81 (test network 111)
//   std::string text = address.ToString();
//   CSarvexAddress parsed(text);
//   if (parsed.IsWellFormed()) use(parsed.GetDestination());
//
// Bad text never throws: decoding returns false and a parsed payload is left
// empty. Payload bytes live in secure memory, since a secret's payload is a
// private key. Base58 conversion is quadratic in the text length, so
// decoding refuses texts longer than MAX_BASE58_TEXT_LENGTH.
//
// Addresses and secrets are made and accepted for the network that
// fTestNetwork selects only. Values are not synchronised; fTestNetwork must
// not change while they are used.
#ifndef TOVALINE_BASE58_H
#define TOVALINE_BASE58_H

#include "allocators.h"
#include "key.h"
#include "script.h"

#include <compare>
#include <cstddef>
#include <string>
#include <vector>

// Longest text DecodeBase58 accepts, white space included.
inline constexpr size_t MAX_BASE58_TEXT_LENGTH = 1024;

// Base58 text of the bytes [pbegin, pend).
[[nodiscard]] std::string EncodeBase58(const unsigned char* pbegin, const unsigned char* pend);
[[nodiscard]] std::string EncodeBase58(const std::vector<unsigned char>& vch);

// Decodes base58 text into vchRet, skipping leading and trailing white space.
// Returns false for a character outside the alphabet (white space between
// digits included) or a text longer than MAX_BASE58_TEXT_LENGTH.
[[nodiscard]] bool DecodeBase58(const char* psz, std::vector<unsigned char>& vchRet);
[[nodiscard]] bool DecodeBase58(const char* psz, KeyMaterial& vchRet);
[[nodiscard]] bool DecodeBase58(const std::string& str, std::vector<unsigned char>& vchRet);

// A version byte and payload bytes with their base58-check text form.
// A new payload has version 0 and no bytes.
class CBase58Payload
{
public:
    CBase58Payload() = default;

    // Decodes check-summed text. On a bad character, a text shorter than the
    // 4 check bytes or a wrong check, leaves version 0 and no bytes and
    // returns false.
    [[nodiscard]] bool ParseString(const char* psz);
    [[nodiscard]] bool ParseString(const std::string& str) { return ParseString(str.c_str()); }

    // The check-summed base58 text.
    [[nodiscard]] std::string Encode() const;
    [[nodiscard]] std::string ToString() const { return Encode(); }

    // Orders the payload bytes alone (-1, 0 or 1): unsigned lexicographic,
    // a prefix first. Callers compare versions first.
    [[nodiscard]] int Compare(const CBase58Payload& b) const;

    // By version, then by payload bytes.
    [[nodiscard]] friend bool operator==(const CBase58Payload& a, const CBase58Payload& b)
    {
        return a.nVersion == b.nVersion && a.Compare(b) == 0;
    }
    [[nodiscard]] friend std::strong_ordering operator<=>(const CBase58Payload& a, const CBase58Payload& b)
    {
        if (a.nVersion != b.nVersion)
            return a.nVersion <=> b.nVersion;
        return a.Compare(b) <=> 0;
    }

    unsigned char GetVersion() const { return nVersion; }
    const KeyMaterial& GetPayload() const { return vchData; }

protected:
    void SetData(unsigned char nVersionIn, const unsigned char* pbegin, const unsigned char* pend);
    void Clear();

    unsigned char nVersion = 0;
    KeyMaterial vchData;
};

// Version bytes of the main and the test network.
inline constexpr unsigned char PUBKEY_ADDRESS = 81;
inline constexpr unsigned char SCRIPT_ADDRESS = 5;
inline constexpr unsigned char SECRET_KEY = 209;
inline constexpr unsigned char PUBKEY_ADDRESS_TEST = 111;
inline constexpr unsigned char SCRIPT_ADDRESS_TEST = 196;
inline constexpr unsigned char SECRET_KEY_TEST = 239;

// The text form of a destination: a key id or a script id with the version
// of the current network and a 20-byte payload.
class CSarvexAddress : public CBase58Payload
{
public:
    CSarvexAddress() = default;
    explicit CSarvexAddress(const TxDestination& dest) { SetDestination(dest); }
    // Parses text; a failed parse leaves the empty, not well-formed address.
    explicit CSarvexAddress(const std::string& str) { (void)ParseString(str); }
    explicit CSarvexAddress(const char* psz) { (void)ParseString(psz); }

    // Version and payload of dest for the current network; no destination
    // leaves the address empty.
    void SetDestination(const TxDestination& dest);

    // A key-id or script-id version of the current network and 20 bytes.
    [[nodiscard]] bool IsWellFormed() const;

    // The key id or script id; no destination unless well-formed.
    [[nodiscard]] TxDestination GetDestination() const;
};

// CSarvexAddress(dest).ToString(), assembled in plain memory: an address is
// no secret, and a listing of thousands of them should not lock and unlock
// a page for each.
[[nodiscard]] std::string AddressText(const TxDestination& dest);

// The text form of a private key: the secret's version of the current
// network and exactly the 32 secret bytes (every key is compressed, so there
// is no compression marker).
//
//   CSarvexSecret secret;
//   if (secret.ParseString(text) && secret.IsWellFormed()) {
//       CKey key = secret.ToKey();
//       if (key.IsValid()) ...              // the 32 bytes may be no valid secret
//   }
class CSarvexSecret : public CBase58Payload
{
public:
    CSarvexSecret() = default;
    explicit CSarvexSecret(const CKey& key) { SetKey(key); }

    // REQUIRES: key.IsValid() (the process stops otherwise).
    void SetKey(const CKey& key);

    // The secret version of the current network and a 32-byte payload.
    [[nodiscard]] bool IsWellFormed() const;

    // The key of the 32 payload bytes: invalid when the secret is not
    // well-formed or the bytes are not a valid secret.
    [[nodiscard]] CKey ToKey() const;
};

#endif
