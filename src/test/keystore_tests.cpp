// GCC 12 with sanitizers misreads the empty slot group that signals2 builds
// in its own headers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "keystore.h"

#include "crypter.h"
#include "hash.h"
#include "strencodings.h"

#include <future>
#include <set>
#include <vector>

#include <gtest/gtest.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

// Gives the same key for the same n, so tests can rebuild a key instead of passing it around. The
// leading 0x5a keeps the big-endian secret nonzero and below the curve order, whatever n is.
CKey KeyFromNumber(unsigned char n)
{
    unsigned char secret[SECRET_SIZE] = {};
    secret[0] = 0x5a;
    secret[SECRET_SIZE - 1] = n;
    CKey key;
    key.SetSecret(secret);
    return key;
}

// Different fill bytes give different keys of the right length; the fixture encrypts with 7, so 8
// serves as a wrong key.
KeyMaterial MasterKey(unsigned char fill)
{
    return KeyMaterial(CIPHER_KEY_SIZE, fill);
}

// Stands in for the wallet: records what reaches its AddEncryptedKey
// override, can be told to refuse, and shows the store's inner state.
class RecordingWallet : public CCryptoKeyStore
{
public:
    // The store reaches this override from EncryptAllKeys, once per key, and from AddKey when
    // unlocked. The record is made before the base class stores the ciphertext, and a refusal is
    // neither recorded nor stored.
    bool AddEncryptedKey(const CPubKey& pubkey, const std::vector<unsigned char>& vchCiphertext) override
    {
        // Compares with the number of keys accepted so far: nRefuseAt = 1 lets the first through
        // and refuses the second. As a refusal does not raise the count, later calls are refused
        // too.
        if (nRefuseAt == vWritten.size())
            return false;
        vWritten.push_back(pubkey);
        return CCryptoKeyStore::AddEncryptedKey(pubkey, vchCiphertext);
    }

    size_t PlainKeyCount() const
    {
        SCOPED_LOCK(cs_KeyStore);
        return mapPlainKeys.size();
    }
    std::vector<unsigned char> Ciphertext(const CKeyID& keyId) const
    {
        SCOPED_LOCK(cs_KeyStore);
        // at() throws for an unknown id, so a missing record fails the test instead of yielding
        // empty data. The ciphertext is copied out while the lock is held.
        return mapEncryptedKeys.at(keyId).second;
    }
    // True when another thread could take cs_KeyStore right now.
    bool LockIsFree()
    {
        // The attempt has to come from another thread, because a thread that already holds the
        // mutex learns nothing about others from try_lock. The async policy forces a new thread,
        // where a deferred task would run on the caller inside get().
        return std::async(std::launch::async, [this] {
                   bool fFree = cs_KeyStore.try_lock();
                   if (fFree)
                       cs_KeyStore.unlock();
                   return fFree;
               })
            .get();
    }

    std::vector<CPubKey> vWritten;
    // The default is a count that vWritten cannot reach, so nothing is refused until a test sets
    // it.
    size_t nRefuseAt = SIZE_MAX;
};

std::set<CKeyID> Ids(const CKeyStore& store)
{
    std::set<CKeyID> ids;
    store.ListKeyIds(ids);
    return ids;
}

// Copies the digest in its written order and must not be given more than an id holds. A shorter
// one, such as "00", sets the leading bytes and leaves the rest as constructed.
CScriptID ScriptIdFromDigest(const char* hex)
{
    const std::vector<unsigned char> digest = HexToBytes(hex);
    CScriptID scriptId;
    std::copy(digest.begin(), digest.end(), scriptId.begin());
    return scriptId;
}

bool SameSecret(const CKey& a, const CKey& b)
{
    return std::equal(a.begin(), a.end(), b.begin());
}

// A wallet with keys 1 to 3, all encrypted under MasterKey(7), locked.
class EncryptedStore : public testing::Test
{
protected:
    // The keys go in while the store is still plain, which bypasses the override, so vWritten
    // holds just the three entries made by EncryptAllKeys. The ids are taken before that call, for
    // comparison afterwards.
    void SetUp() override
    {
        for (unsigned char n = 1; n <= 3; ++n) {
            vKeys.push_back(KeyFromNumber(n));
            ASSERT_TRUE(wallet.AddKey(vKeys.back()));
        }
        idsBefore = Ids(wallet);
        ASSERT_TRUE(wallet.EncryptAllKeys(MasterKey(7)));
    }

    RecordingWallet wallet;
    std::vector<CKey> vKeys;
    std::set<CKeyID> idsBefore;
};

} // namespace

TEST(KeyStore, AddLookupAndList)
{
    CBasicKeyStore basic;
    CCryptoKeyStore plainCrypto;
    // Runs through the common interface, as a CCryptoKeyStore without encryption has to behave
    // like the basic store.
    for (CKeyStore* store : std::vector<CKeyStore*>{&basic, &plainCrypto}) {
        const CKey key = KeyFromNumber(1);
        const CKeyID keyId = key.GetPubKey().ComputeKeyId();
        EXPECT_FALSE(store->HasKey(keyId));
        ASSERT_TRUE(store->AddKey(key));
        // Adding the same key again succeeds and creates no second entry; the id set below still
        // has two members.
        ASSERT_TRUE(store->AddKey(key));
        ASSERT_TRUE(store->AddKeyPair(KeyFromNumber(2), KeyFromNumber(2).GetPubKey()));

        EXPECT_TRUE(store->HasKey(keyId));
        CKey found;
        ASSERT_TRUE(store->LookupKey(keyId, found));
        EXPECT_TRUE(SameSecret(found, key));
        CPubKey pubkey;
        ASSERT_TRUE(store->LookupPubKey(keyId, pubkey));
        EXPECT_EQ(pubkey, key.GetPubKey());
        EXPECT_EQ(Ids(*store), (std::set<CKeyID>{keyId, KeyFromNumber(2).GetPubKey().ComputeKeyId()}));

        const CKeyID unknown = KeyFromNumber(9).GetPubKey().ComputeKeyId();
        EXPECT_FALSE(store->HasKey(unknown));
        EXPECT_FALSE(store->LookupKey(unknown, found));
        EXPECT_FALSE(store->LookupPubKey(unknown, pubkey));
    }
}

TEST(KeyStore, MismatchedOrInvalidPairRefused)
{
    const CKey key = KeyFromNumber(1);
    const CPubKey otherPubkey = KeyFromNumber(2).GetPubKey();
    const CKey invalid;

    CBasicKeyStore basic;
    RecordingWallet plain;
    RecordingWallet unlocked;
    // Unlocking an empty plain store switches encryption on, so this one covers the path on which
    // AddKeyPair would encrypt.
    ASSERT_TRUE(unlocked.UnlockWith(MasterKey(7)));
    for (CKeyStore* store : std::vector<CKeyStore*>{&basic, &plain, &unlocked}) {
        EXPECT_FALSE(store->AddKeyPair(key, otherPubkey));
        EXPECT_FALSE(store->AddKeyPair(key, CPubKey()));
        EXPECT_FALSE(store->AddKeyPair(invalid, otherPubkey));
        EXPECT_FALSE(store->AddKey(invalid));
        EXPECT_TRUE(Ids(*store).empty());
    }
    // The pair is checked before anything is encrypted, so not even the override sees a bad one.
    EXPECT_TRUE(unlocked.vWritten.empty());
}

TEST_F(EncryptedStore, EncryptsEveryKeyThroughTheOverride)
{
    EXPECT_TRUE(wallet.IsEncrypted());
    EXPECT_TRUE(wallet.SecretsUnavailable());
    EXPECT_EQ(wallet.PlainKeyCount(), 0u);
    EXPECT_EQ(Ids(wallet), idsBefore);

    // Written once each, in key-id order.
    ASSERT_EQ(wallet.vWritten.size(), 3u);
    // A std::set iterates in sorted order, which is the order the store must follow. The size
    // check above keeps the iterator from running past the end.
    std::set<CKeyID>::const_iterator id = idsBefore.begin();
    for (const CPubKey& pubkey : wallet.vWritten)
        EXPECT_EQ(pubkey.ComputeKeyId(), *id++);

    // The secret is encrypted under the master key with its public key's IV.
    const CPubKey pubkey = vKeys[0].GetPubKey();
    KeyMaterial vchSecret;
    ASSERT_TRUE(DecryptKeySecret(MasterKey(7), wallet.Ciphertext(pubkey.ComputeKeyId()),
                                 Sha256d(pubkey.begin(), pubkey.end()), vchSecret));
    // With both end iterators given, a secret of another length fails as well.
    EXPECT_TRUE(std::equal(vchSecret.begin(), vchSecret.end(), vKeys[0].begin(), vKeys[0].end()));

    // An encrypted store refuses a second encryption, even with the same master key.
    EXPECT_FALSE(wallet.EncryptAllKeys(MasterKey(7)));
}

TEST_F(EncryptedStore, LockedStoreAnswersPublicQuestionsOnly)
{
    for (const CKey& key : vKeys) {
        const CKeyID keyId = key.GetPubKey().ComputeKeyId();
        EXPECT_TRUE(wallet.HasKey(keyId));
        CPubKey pubkey;
        ASSERT_TRUE(wallet.LookupPubKey(keyId, pubkey));
        EXPECT_EQ(pubkey, key.GetPubKey());
        CKey found;
        EXPECT_FALSE(wallet.LookupKey(keyId, found));
    }
    // Without the master key a new secret cannot be encrypted, so the store refuses it before
    // calling the override, and the count stays at 3.
    EXPECT_FALSE(wallet.AddKey(KeyFromNumber(4)));
    EXPECT_EQ(wallet.vWritten.size(), 3u);
}

TEST_F(EncryptedStore, UnlocksOnlyWithTheRightMasterKey)
{
    EXPECT_FALSE(wallet.UnlockWith(MasterKey(8)));
    // A key of the wrong length, here empty or 16 bytes, is an ordinary refusal and leaves the
    // store locked.
    EXPECT_FALSE(wallet.UnlockWith(KeyMaterial()));
    EXPECT_FALSE(wallet.UnlockWith(KeyMaterial(16, 7)));
    EXPECT_TRUE(wallet.SecretsUnavailable());

    ASSERT_TRUE(wallet.UnlockWith(MasterKey(7)));
    EXPECT_FALSE(wallet.SecretsUnavailable());
    for (const CKey& key : vKeys) {
        CKey found;
        ASSERT_TRUE(wallet.LookupKey(key.GetPubKey().ComputeKeyId(), found));
        EXPECT_TRUE(SameSecret(found, key));
    }

    ASSERT_TRUE(wallet.Relock());
    EXPECT_TRUE(wallet.SecretsUnavailable());
    CKey found;
    EXPECT_FALSE(wallet.LookupKey(vKeys[0].GetPubKey().ComputeKeyId(), found));
}

TEST_F(EncryptedStore, UnlockedStoreKeepsNewKeysEncrypted)
{
    ASSERT_TRUE(wallet.UnlockWith(MasterKey(7)));
    const CKey key = KeyFromNumber(4);
    ASSERT_TRUE(wallet.AddKey(key));
    EXPECT_EQ(wallet.PlainKeyCount(), 0u);
    ASSERT_EQ(wallet.vWritten.size(), 4u);
    EXPECT_EQ(wallet.vWritten.back(), key.GetPubKey());
    // The 32-byte secret is stored as 48 bytes of ciphertext. The damaged record in
    // CorruptCiphertextFailsItsLookupOnly has the same length, so its size does not give it away.
    EXPECT_EQ(wallet.Ciphertext(key.GetPubKey().ComputeKeyId()).size(), 48u);

    // A refusal of the override is the store's refusal.
    wallet.nRefuseAt = wallet.vWritten.size();
    EXPECT_FALSE(wallet.AddKey(KeyFromNumber(5)));
    EXPECT_FALSE(wallet.HasKey(KeyFromNumber(5).GetPubKey().ComputeKeyId()));

    // Locking and unlocking again proves that the added key was encrypted under the same master
    // key as the rest.
    ASSERT_TRUE(wallet.Relock());
    CKey found;
    ASSERT_TRUE(wallet.UnlockWith(MasterKey(7)));
    ASSERT_TRUE(wallet.LookupKey(key.GetPubKey().ComputeKeyId(), found));
    EXPECT_TRUE(SameSecret(found, key));
}

TEST_F(EncryptedStore, CorruptCiphertextFailsItsLookupOnly)
{
    // Sort so that the damaged record is not the one UnlockWith tests.
    const CPubKey last = KeyFromNumber(9).GetPubKey();
    ASSERT_LT(*idsBefore.begin(), last.ComputeKeyId());
    // A ciphertext is accepted unseen, even by a locked store, so damage shows up no earlier than
    // the first decryption.
    ASSERT_TRUE(wallet.AddEncryptedKey(last, std::vector<unsigned char>(48, 0xab)));
    ASSERT_TRUE(wallet.UnlockWith(MasterKey(7)));
    CKey found;
    EXPECT_FALSE(wallet.LookupKey(last.ComputeKeyId(), found));
    EXPECT_TRUE(wallet.LookupKey(*idsBefore.begin(), found));
}

TEST(KeyStore, EncryptionStateTransitions)
{
    // An empty store encrypts to an empty locked store that any key opens.
    CCryptoKeyStore empty;
    ASSERT_TRUE(empty.EncryptAllKeys(MasterKey(1)));
    EXPECT_TRUE(empty.SecretsUnavailable());
    EXPECT_TRUE(empty.UnlockWith(MasterKey(2)));

    // Unlock, relock and the first encrypted key turn on a store without keys.
    CCryptoKeyStore byUnlock, byRelock, byEncryptedKey;
    EXPECT_TRUE(byUnlock.UnlockWith(MasterKey(1)));
    EXPECT_TRUE(byRelock.Relock());
    // Encrypts a secret by hand, the way a wallet would have written it, to feed AddEncryptedKey
    // without going through a store.
    std::vector<unsigned char> vchCiphertext;
    const CKey key = KeyFromNumber(1);
    const CPubKey pubkey = key.GetPubKey();
    ASSERT_TRUE(EncryptKeySecret(MasterKey(1), KeyMaterial(key.begin(), key.end()),
                                 Sha256d(pubkey.begin(), pubkey.end()), vchCiphertext));
    EXPECT_TRUE(byEncryptedKey.AddEncryptedKey(pubkey, vchCiphertext));
    for (CCryptoKeyStore* store : {&byUnlock, &byRelock, &byEncryptedKey})
        EXPECT_TRUE(store->IsEncrypted());
    // A loaded encrypted key opens with its master key.
    ASSERT_TRUE(byEncryptedKey.UnlockWith(MasterKey(1)));
    CKey found;
    ASSERT_TRUE(byEncryptedKey.LookupKey(key.GetPubKey().ComputeKeyId(), found));
    EXPECT_TRUE(SameSecret(found, key));

    // A store holding plain keys refuses all of them and stays plain.
    CCryptoKeyStore plain;
    ASSERT_TRUE(plain.AddKey(key));
    EXPECT_FALSE(plain.UnlockWith(MasterKey(1)));
    EXPECT_FALSE(plain.Relock());
    EXPECT_FALSE(plain.EnableEncryption());
    EXPECT_FALSE(plain.AddEncryptedKey(key.GetPubKey(), vchCiphertext));
    EXPECT_FALSE(plain.IsEncrypted());
    EXPECT_TRUE(plain.LookupKey(key.GetPubKey().ComputeKeyId(), found));
}

TEST(KeyStore, FailedEncryptionStopsAtTheRefusedKey)
{
    RecordingWallet wallet;
    for (unsigned char n = 1; n <= 3; ++n)
        ASSERT_TRUE(wallet.AddKey(KeyFromNumber(n)));
    // The first key is written, then the count equals nRefuseAt and the second is refused. The
    // store is left marked as encrypted with one ciphertext, but all three plain keys remain: they
    // are dropped after every key has been written, so a failure loses no secret.
    wallet.nRefuseAt = 1;
    EXPECT_FALSE(wallet.EncryptAllKeys(MasterKey(7)));
    EXPECT_TRUE(wallet.IsEncrypted());
    EXPECT_EQ(wallet.vWritten.size(), 1u);
    EXPECT_EQ(wallet.PlainKeyCount(), 3u);
}

TEST_F(EncryptedStore, LockStateSignalFiresOutsideTheLock)
{
    std::vector<bool> vLockedAtSignal;
    std::vector<bool> vLockFreeAtSignal;
    // The handler captures locals by reference while the wallet outlives the test body, so the
    // store must not change its lock state after this test returns.
    wallet.LockStateChanged.connect([&](CCryptoKeyStore* pStore) {
        EXPECT_EQ(pStore, &wallet);
        vLockedAtSignal.push_back(pStore->SecretsUnavailable());
        // If the signal were raised with cs_KeyStore held, the probing thread would fail to take
        // it and record false. A handler may therefore let other threads use the store.
        vLockFreeAtSignal.push_back(wallet.LockIsFree());
    });

    // A failed unlock changes nothing and must not signal. The two successful steps then give one
    // signal each, and the handler sees the new state: unlocked, then locked.
    EXPECT_FALSE(wallet.UnlockWith(MasterKey(8)));
    EXPECT_TRUE(vLockedAtSignal.empty());
    ASSERT_TRUE(wallet.UnlockWith(MasterKey(7)));
    ASSERT_TRUE(wallet.Relock());
    EXPECT_EQ(vLockedAtSignal, (std::vector<bool>{false, true}));
    EXPECT_EQ(vLockFreeAtSignal, (std::vector<bool>{true, true}));
}

// Scripts are not secrets: a locked store takes and gives them as well.
TEST_F(EncryptedStore, RedeemScriptsByScriptId)
{
    // Script ids are HASH160 of the script bytes, computed independently.
    const std::vector<unsigned char> bytes = HexToBytes("5121aa");
    const CScript script(bytes.data(), bytes.data() + bytes.size());
    const CScriptID scriptId = ScriptIdFromDigest("0b0b4a10f5c0f7864ede1c8f6b5411b997e191a3");
    const CScriptID emptyId = ScriptIdFromDigest("b472a266d0bd89c13706a4132ccfb16f7c3b9fcb");

    CBasicKeyStore basic;
    // The fixture leaves wallet encrypted and locked, so one loop covers a plain store and a
    // locked one.
    for (CKeyStore* store : std::vector<CKeyStore*>{&basic, &wallet}) {
        EXPECT_FALSE(store->HasRedeemScript(scriptId));
        ASSERT_TRUE(store->AddRedeemScript(script));
        // Adding an equal script again succeeds, and the empty script is accepted under an id of
        // its own.
        ASSERT_TRUE(store->AddRedeemScript(CScript(script)));
        ASSERT_TRUE(store->AddRedeemScript(CScript()));
        EXPECT_TRUE(store->HasRedeemScript(scriptId));
        EXPECT_TRUE(store->HasRedeemScript(emptyId));

        CScript found;
        ASSERT_TRUE(store->LookupRedeemScript(scriptId, found));
        EXPECT_EQ(found, script);
        EXPECT_FALSE(store->LookupRedeemScript(ScriptIdFromDigest("00"), found));
    }
}
