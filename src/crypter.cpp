/*
 * Implements the passphrase cipher and the two key-secret helpers on top of OpenSSL's EVP
 * interface. A key enters through DeriveKeyFromPassphrase or SetKeyMaterial, which set fHasKey,
 * and EncryptData and DecryptData refuse to work until then. Both pass their buffers to RunCipher,
 * which does the whole operation in one call. EncryptKeySecret and DecryptKeySecret build a
 * short-lived cipher for each secret.
 */
#include "crypter.h"

#include <algorithm>
#include <climits>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace {

// Padding adds 1 to 16 bytes, so output buffers are given one block more than the input.
constexpr int AES_BLOCK = 16;

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Runs one whole AES-256-CBC pass (encrypt or decrypt) of `in` into `out`,
// which must have room for in.size() + 16 bytes; gives the bytes produced,
// or -1 when a step fails.
int RunCipher(bool fEncrypt, const unsigned char* key, const unsigned char* iv, const unsigned char* in,
              size_t nIn, unsigned char* out)
{
    CipherContext ctx(EVP_CIPHER_CTX_new());
    // The limit keeps both the cast to int and the sum nUpdate + nFinal within int.
    if (!ctx || nIn > static_cast<size_t>(INT_MAX - AES_BLOCK))
        return -1;
    int nUpdate = 0;
    int nFinal = 0;
    // The final call writes the padded last block when encrypting and checks the padding when
    // decrypting. Encrypting 32 bytes gives 32 from the update and 16 from the final call, 48 in
    // all.
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv, fEncrypt ? 1 : 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), out, &nUpdate, in, static_cast<int>(nIn)) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out + nUpdate, &nFinal) != 1)
        return -1;
    return nUpdate + nFinal;
}

} // namespace

CPassphraseCipher::CPassphraseCipher() : fHasKey(false)
{
    // The pages are locked before any key can be written to them, so key bytes do not reach swap.
    LockedPageManager::Instance().RetainRange(chKey, sizeof(chKey));
    LockedPageManager::Instance().RetainRange(chIV, sizeof(chIV));
    OPENSSL_cleanse(chKey, sizeof(chKey));
    OPENSSL_cleanse(chIV, sizeof(chIV));
}

CPassphraseCipher::~CPassphraseCipher()
{
    // Wiping comes before unlocking; in the other order the key would sit for a moment in pages
    // that can be swapped out.
    Wipe();
    LockedPageManager::Instance().UnlockRange(chKey, sizeof(chKey));
    LockedPageManager::Instance().UnlockRange(chIV, sizeof(chIV));
}

void CPassphraseCipher::Wipe()
{
    // OPENSSL_cleanse is used because a plain memset of memory about to die may be optimised away.
    OPENSSL_cleanse(chKey, sizeof(chKey));
    OPENSSL_cleanse(chIV, sizeof(chIV));
    fHasKey = false;
}

bool CPassphraseCipher::DeriveKeyFromPassphrase(const SecretString& strPassphrase,
                                                const std::vector<unsigned char>& vchSalt, unsigned int nRounds,
                                                unsigned int nMethod)
{
    // EVP_BytesToKey reads 8 salt bytes through a bare pointer, so a shorter vector would be read
    // past its end.
    if (nRounds < 1 || vchSalt.size() != CIPHER_SALT_SIZE)
        return false;
    if (nMethod != CIPHER_DERIVE_SHA512) {
        Wipe();
        return false;
    }
    // One SHA-512 digest covers the 32 key bytes and the 16 IV bytes AES uses;
    // the rest of the IV buffer is left as it is.
    int nKeyBytes = EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha512(), vchSalt.data(),
                                   reinterpret_cast<const unsigned char*>(strPassphrase.data()),
                                   static_cast<int>(strPassphrase.size()), static_cast<int>(nRounds), chKey, chIV);
    // By now the buffers may have been overwritten, so a failure wipes them and no earlier key
    // survives.
    if (nKeyBytes != static_cast<int>(CIPHER_KEY_SIZE)) {
        Wipe();
        return false;
    }
    fHasKey = true;
    return true;
}

bool CPassphraseCipher::SetKeyMaterial(const KeyMaterial& vchKey, const std::vector<unsigned char>& vchIV)
{
    // Both lengths are checked before either copy, so a refusal cannot leave a new key beside an
    // old IV.
    if (vchKey.size() != CIPHER_KEY_SIZE || vchIV.size() != CIPHER_IV_SIZE)
        return false;
    std::copy(vchKey.begin(), vchKey.end(), chKey);
    std::copy(vchIV.begin(), vchIV.end(), chIV);
    fHasKey = true;
    return true;
}

bool CPassphraseCipher::EncryptData(const KeyMaterial& vchPlaintext, std::vector<unsigned char>& vchCiphertext) const
{
    if (!fHasKey)
        return false;
    // Sized for the worst case and then cut to the real length: 20 plaintext bytes get a buffer of
    // 36 and end as 32.
    vchCiphertext.assign(vchPlaintext.size() + AES_BLOCK, 0);
    int nLen = RunCipher(true, chKey, chIV, vchPlaintext.data(), vchPlaintext.size(), vchCiphertext.data());
    if (nLen < 0)
        return false;
    vchCiphertext.resize(nLen);
    return true;
}

bool CPassphraseCipher::DecryptData(const std::vector<unsigned char>& vchCiphertext, KeyMaterial& vchPlaintext) const
{
    if (!fHasKey || vchCiphertext.empty() || vchCiphertext.size() % AES_BLOCK != 0)
        return false;
    // RunCipher asks for a spare block here too: 48 bytes get a buffer of 64, and a 32-byte secret
    // remains after the resize.
    vchPlaintext.assign(vchCiphertext.size() + AES_BLOCK, 0);
    int nLen = RunCipher(false, chKey, chIV, vchCiphertext.data(), vchCiphertext.size(), vchPlaintext.data());
    if (nLen < 0)
        return false;
    vchPlaintext.resize(nLen);
    return true;
}

namespace {

// A uint256 gives exactly the 32 bytes SetKeyMaterial asks of an IV, so only the master key's
// length can cause a refusal.
bool SetMasterKey(CPassphraseCipher& cipher, const KeyMaterial& vchMasterKey, const uint256& ivSeed)
{
    return cipher.SetKeyMaterial(vchMasterKey, std::vector<unsigned char>(ivSeed.begin(), ivSeed.end()));
}

} // namespace

bool EncryptKeySecret(const KeyMaterial& vchMasterKey, const KeyMaterial& vchSecret, const uint256& ivSeed,
                      std::vector<unsigned char>& vchCiphertext)
{
    // The local cipher's copy of the master key is wiped on return, whatever the result. A refused
    // key stops the chain before anything is encrypted.
    CPassphraseCipher cipher;
    return SetMasterKey(cipher, vchMasterKey, ivSeed) && cipher.EncryptData(vchSecret, vchCiphertext);
}

bool DecryptKeySecret(const KeyMaterial& vchMasterKey, const std::vector<unsigned char>& vchCiphertext,
                      const uint256& ivSeed, KeyMaterial& vchSecret)
{
    CPassphraseCipher cipher;
    return SetMasterKey(cipher, vchMasterKey, ivSeed) && cipher.DecryptData(vchCiphertext, vchSecret);
}
