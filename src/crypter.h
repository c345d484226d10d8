// The passphrase cipher: AES-256-CBC with PKCS#7 padding, keyed directly or
// from a passphrase, and the two helpers that apply a wallet's master key to
// one key secret.
//
// Wallet encryption has two layers: a random 32-byte master key encrypts each
// private-key secret, and the master key itself is stored encrypted under a
// key derived from the user's passphrase.
//
//   CPassphraseCipher cipher;
//   if (!cipher.DeriveKeyFromPassphrase(passphrase, salt, nRounds, 0)) ...
//   std::vector<unsigned char> ciphertext;
//   if (!cipher.EncryptData(masterKey, ciphertext)) ...
//
// Key and IV stay in page-locked memory for the life of a cipher and are wiped
// when it is destroyed. Every refusal is a false result. A cipher belongs to
// one thread; it is neither copied nor moved.
#ifndef TOVALINE_CRYPTER_H
#define TOVALINE_CRYPTER_H

#include "allocators.h"
#include "uint256.h"

#include <cstddef>
#include <vector>

// Length of the salt of a passphrase derivation.
constexpr size_t CIPHER_SALT_SIZE = 8;
// Length of a cipher key and of a wallet master key.
constexpr size_t CIPHER_KEY_SIZE = 32;
// Length of the IV buffer; AES-256-CBC uses its first 16 bytes.
constexpr size_t CIPHER_IV_SIZE = 32;
// The only passphrase derivation method: EVP_BytesToKey with SHA-512.
constexpr unsigned int CIPHER_DERIVE_SHA512 = 0;

class CPassphraseCipher
{
public:
    CPassphraseCipher();
    ~CPassphraseCipher();
    CPassphraseCipher(const CPassphraseCipher&) = delete;
    CPassphraseCipher& operator=(const CPassphraseCipher&) = delete;

    // Derives key and IV from the passphrase: D = SHA-512(passphrase || salt),
    // then nRounds - 1 times D = SHA-512(D); key = D[0..32), IV = D[32..48).
    // False, leaving key and IV untouched, when nRounds is 0 or the salt is not
    // 8 bytes; false with key and IV wiped for an unknown nMethod.
    [[nodiscard]] bool DeriveKeyFromPassphrase(const SecretString& strPassphrase,
                                               const std::vector<unsigned char>& vchSalt, unsigned int nRounds,
                                               unsigned int nMethod);

    // Sets key and IV directly. REQUIRES: both 32 bytes, else false and
    // nothing changes.
    [[nodiscard]] bool SetKeyMaterial(const KeyMaterial& vchKey, const std::vector<unsigned char>& vchIV);

    // Encrypts the plaintext; the ciphertext is its length rounded up to the
    // next multiple of 16, plus 16 when it is one already. False without a key.
    [[nodiscard]] bool EncryptData(const KeyMaterial& vchPlaintext, std::vector<unsigned char>& vchCiphertext) const;

    // Decrypts into secure memory and removes the padding. False without a key,
    // for a length that is not a positive multiple of 16, and for bad padding
    // (the usual sign of a wrong key); the output is then to be discarded.
    [[nodiscard]] bool DecryptData(const std::vector<unsigned char>& vchCiphertext, KeyMaterial& vchPlaintext) const;

private:
    void Wipe();

    unsigned char chKey[CIPHER_KEY_SIZE];
    unsigned char chIV[CIPHER_IV_SIZE];
    bool fHasKey;
};

// Encrypts one key secret under the master key with the 32 bytes of ivSeed
// (memory order) as the IV buffer. False when the master key is not 32 bytes,
// e.g. the empty key of a locked store.
[[nodiscard]] bool EncryptKeySecret(const KeyMaterial& vchMasterKey, const KeyMaterial& vchSecret,
                                    const uint256& ivSeed, std::vector<unsigned char>& vchCiphertext);

// The inverse of EncryptKeySecret.
[[nodiscard]] bool DecryptKeySecret(const KeyMaterial& vchMasterKey, const std::vector<unsigned char>& vchCiphertext,
                                    const uint256& ivSeed, KeyMaterial& vchSecret);

#endif
