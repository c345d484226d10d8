/*
 * Checks passphrase key derivation and AES-256-CBC encryption against independently computed
 * values, along with the refusals around them. A CPassphraseCipher gets its key from
 * DeriveKeyFromPassphrase or SetKeyMaterial and must have one before EncryptData or DecryptData
 * succeeds. The tests do not read the key back; they compare ciphers by encrypting the same
 * plaintext. EncryptKeySecret and DecryptKeySecret instead take the key and an IV seed on each
 * call.
 */
#include "crypter.h"
#include "strencodings.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

KeyMaterial Secret(const std::string& hex)
{
    std::vector<unsigned char> bytes = HexToBytes(hex);
    return KeyMaterial(bytes.begin(), bytes.end());
}

// The table holds the 16 IV bytes that AES uses, but SetKeyMaterial refuses a buffer of that size,
// so the rest is filled with zeros up to CIPHER_IV_SIZE.
std::vector<unsigned char> IvBuffer(const std::string& hex16)
{
    std::vector<unsigned char> iv = HexToBytes(hex16);
    iv.resize(CIPHER_IV_SIZE, 0);
    return iv;
}

const std::vector<unsigned char> SALT = HexToBytes("0102030405060708");
const std::string PLAIN32 = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// Key and IV computed independently as SHA-512(passphrase || salt), then
// SHA-512 applied rounds - 1 more times; key = bytes 0-31, IV = bytes 32-47.
struct DerivationCase {
    const char* passphrase;
    const char* salt;
    unsigned int rounds;
    const char* key;
    const char* iv;
};
const DerivationCase DERIVATIONS[] = {
    {"correct horse battery staple", "0102030405060708", 1,
     "f503ae483c5ef7e0f47613f71853d05add56a8f2e5425070538701896934b840", "c7f38e7d2ce9346c9489660f5a9dfb91"},
    {"correct horse battery staple", "0102030405060708", 25000,
     "cc820455994a170fb1b741699c165e0804b63027a549ddbd5bf78376bf6986f1", "b2cc8a5b935dfc41119934c572d6057a"},
    {"correct horse battery staple", "a1b2c3d4e5f60718", 1,
     "c54304487d79ecdd6122eaff99c89e7f73fb3a0f42b8e72bc36ecf9aeee9318a", "909dc219cb0805dcfcfbdfba71728b55"},
    {"", "a1b2c3d4e5f60718", 2, "688a2e91661956c3ceb1711979a39a4ccb3fb399f0c257e42ee17a11760b2215",
     "ffaebba32cf064e8c2ae9a06522db81b"},
};

} // namespace

TEST(Crypter, DerivationMatchesKnownKeyAndIv)
{
    for (const auto& c : DERIVATIONS) {
        SCOPED_TRACE(c.rounds);
        CPassphraseCipher derived;
        ASSERT_TRUE(derived.DeriveKeyFromPassphrase(c.passphrase, HexToBytes(c.salt), c.rounds, 0));
        CPassphraseCipher direct;
        ASSERT_TRUE(direct.SetKeyMaterial(Secret(c.key), IvBuffer(c.iv)));

        // For one plaintext, CBC gives equal ciphertexts when key and IV agree, so a wrong byte in
        // either would show here.
        std::vector<unsigned char> fromDerived, fromDirect;
        ASSERT_TRUE(derived.EncryptData(Secret(PLAIN32), fromDerived));
        ASSERT_TRUE(direct.EncryptData(Secret(PLAIN32), fromDirect));
        EXPECT_EQ(fromDerived, fromDirect);
    }
}

TEST(Crypter, EncryptionMatchesKnownCiphertext)
{
    // AES-256-CBC with PKCS#7 padding, computed independently.
    const struct {
        const char* plain;
        const char* cipher;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "4fcb90fc40db1cdb5d7195aaae9a4558b356fbdd342d29c8878518dbe7e91039763d2c25133b844750c5a6539b7eaf40"},
        {"", "c10dd5e014cd63216c649eb6a01051fd"},
        {"746f76616e", "fe97a31ee2423468d0e52d23aa16c4bb"},
    };
    CPassphraseCipher cipher;
    // One derived key serves all the cases, so each EncryptData must start again from the same IV;
    // if chaining went on from the previous message, the later cases would not match.
    ASSERT_TRUE(cipher.DeriveKeyFromPassphrase("correct horse battery staple", SALT, 25000, 0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        std::vector<unsigned char> ciphertext;
        ASSERT_TRUE(cipher.EncryptData(Secret(c.plain), ciphertext));
        EXPECT_EQ(BytesToHex(ciphertext), c.cipher);
        KeyMaterial plain;
        ASSERT_TRUE(cipher.DecryptData(ciphertext, plain));
        EXPECT_EQ(plain, Secret(c.plain));
    }
}

TEST(Crypter, DerivationRefusals)
{
    CPassphraseCipher cipher;
    ASSERT_TRUE(cipher.DeriveKeyFromPassphrase("pass", SALT, 3, 0));
    std::vector<unsigned char> before, after;
    ASSERT_TRUE(cipher.EncryptData(Secret(PLAIN32), before));

    // Bad rounds or salt leave the key in place.
    EXPECT_FALSE(cipher.DeriveKeyFromPassphrase("other", SALT, 0, 0));
    EXPECT_FALSE(cipher.DeriveKeyFromPassphrase("other", HexToBytes("01020304050607"), 3, 0));
    EXPECT_FALSE(cipher.DeriveKeyFromPassphrase("other", HexToBytes("010203040506070809"), 3, 0));
    // The refused calls used another passphrase, so a key replaced by one of them would make the
    // two ciphertexts differ.
    ASSERT_TRUE(cipher.EncryptData(Secret(PLAIN32), after));
    EXPECT_EQ(before, after);

    // An unknown method wipes the key.
    EXPECT_FALSE(cipher.DeriveKeyFromPassphrase("pass", SALT, 3, 1));
    EXPECT_FALSE(cipher.EncryptData(Secret(PLAIN32), after));
}

TEST(Crypter, RefusesWithoutKeyOrWithBadSizes)
{
    CPassphraseCipher cipher;
    std::vector<unsigned char> ciphertext;
    KeyMaterial plain;
    EXPECT_FALSE(cipher.EncryptData(Secret(PLAIN32), ciphertext));
    EXPECT_FALSE(cipher.DecryptData(std::vector<unsigned char>(16), plain));

    // One wrong size at a time: a 32-byte key with a 16-byte IV, then a 2-byte key with a 32-byte
    // IV. Neither call may leave a usable key behind.
    EXPECT_FALSE(cipher.SetKeyMaterial(Secret(PLAIN32), std::vector<unsigned char>(16)));
    EXPECT_FALSE(cipher.SetKeyMaterial(Secret("0001"), std::vector<unsigned char>(32)));
    EXPECT_FALSE(cipher.EncryptData(Secret(PLAIN32), ciphertext));
}

// A wrong key turns the last block into noise, and the PKCS#7 padding check is what notices. Noise
// passes as padding about once in 256 keys. With these fixed inputs the outcome is the same on
// every run, but a new passphrase, salt or round count could land on a key that passes.
TEST(Crypter, WrongPassphraseFailsCleanly)
{
    CPassphraseCipher right, wrong;
    ASSERT_TRUE(right.DeriveKeyFromPassphrase("correct horse battery staple", SALT, 10, 0));
    ASSERT_TRUE(wrong.DeriveKeyFromPassphrase("correct horse battery stapler", SALT, 10, 0));
    std::vector<unsigned char> ciphertext;
    ASSERT_TRUE(right.EncryptData(Secret(PLAIN32), ciphertext));
    KeyMaterial plain;
    EXPECT_FALSE(wrong.DecryptData(ciphertext, plain));
}

TEST(Crypter, TruncatedOrGarbageCiphertextRefused)
{
    CPassphraseCipher cipher;
    ASSERT_TRUE(cipher.DeriveKeyFromPassphrase("pass", SALT, 1, 0));
    std::vector<unsigned char> ciphertext;
    ASSERT_TRUE(cipher.EncryptData(Secret(PLAIN32), ciphertext));
    // The 32 plaintext bytes fill two blocks and PKCS#7 adds a whole third one; the cuts and the
    // flip at byte 47 below count on this length.
    ASSERT_EQ(ciphertext.size(), 48u);

    // Lengths 47 and 15 are not multiples of the 16-byte block. The 48 bytes of 0xab have a valid
    // length and can fail only on their padding.
    std::vector<std::vector<unsigned char>> bad = {
        {},
        std::vector<unsigned char>(ciphertext.begin(), ciphertext.begin() + 47),
        std::vector<unsigned char>(ciphertext.begin(), ciphertext.begin() + 15),
        std::vector<unsigned char>(ciphertext.begin() + 1, ciphertext.end()),
        std::vector<unsigned char>(48, 0xab),
    };
    // A flip in the last block scrambles that whole block on decryption, padding included. In the
    // block before it, the flip would change just one bit of the padding block.
    std::vector<unsigned char> lastBlockFlipped = ciphertext;
    lastBlockFlipped.at(47) ^= 0x01;
    bad.push_back(lastBlockFlipped);
    for (const auto& c : bad) {
        SCOPED_TRACE(BytesToHex(c));
        KeyMaterial plain;
        EXPECT_FALSE(cipher.DecryptData(c, plain));
    }
}

TEST(Crypter, KeySecretRoundTripWithPerKeyIv)
{
    const KeyMaterial master = Secret("8f1da3e9ab77fd9ee4d04ef514320b698df477cfe3cae39c0d911f0736a84db1");
    const KeyMaterial secret = Secret(PLAIN32);
    uint256 seedA, seedB;
    seedA.begin()[0] = 1;
    seedB.begin()[0] = 2;
    // Only the first 16 bytes of the seed reach AES.
    uint256 seedAHigh = seedA;
    // Byte 31 lies outside the first 16, so this seed must give the same ciphertext as seedA,
    // while seedB differs in byte 0 and must not.
    seedAHigh.begin()[31] = 0xff;

    std::vector<unsigned char> ctA, ctB, ctAHigh;
    ASSERT_TRUE(EncryptKeySecret(master, secret, seedA, ctA));
    ASSERT_TRUE(EncryptKeySecret(master, secret, seedB, ctB));
    ASSERT_TRUE(EncryptKeySecret(master, secret, seedAHigh, ctAHigh));
    EXPECT_EQ(ctA.size(), 48u);
    EXPECT_NE(ctA, ctB);
    EXPECT_EQ(ctA, ctAHigh);

    KeyMaterial back;
    ASSERT_TRUE(DecryptKeySecret(master, ctB, seedB, back));
    EXPECT_EQ(back, secret);

    // A locked store passes an empty master key.
    EXPECT_FALSE(EncryptKeySecret(KeyMaterial(), secret, seedA, ctA));
    EXPECT_FALSE(DecryptKeySecret(KeyMaterial(), ctB, seedB, back));
}
