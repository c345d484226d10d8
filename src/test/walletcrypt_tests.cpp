// Wallet encryption, unlocking and passphrase changes on real wallet files,
// including processes killed in the middle of them.
#include "wallet.h"

#include "crypter.h"
#include "timedata.h"
#include "walletfixture.h"

#include <gtest/gtest.h>

#include <random>

namespace fs = boost::filesystem;

namespace {

TEST(DeriveIterations, RoundCountsFromMeasuredTimes)
{
    struct Case {
        uint32_t c0;
        int64_t nFirstMs, nSecondMs;
        // Zero leaves the rounds of a second call unchecked.
        uint32_t nExpectedSecondRounds, nResult;
    };
    // The second call should ask for c1 = c0 * 100 / first time, the rounds that fit in 100 ms.
    // The result is the mean of c1 and c1 * 100 / second time, and not below 25000. In the last
    // case c1 is 2500000 and the second estimate 5000000, so the mean is 3750000.
    const Case cases[] = {
        {25000, 10, 10, 250000, 1375000},     // (250000 + 2500000) / 2
        {25000, 0, 10, 0, 25000},             // too fast to measure
        {25000, 10, 0, 250000, 25000},
        {25000, 1000, 1000, 2500, 25000},     // (2500 + 250) / 2 is raised to the floor
        {50000000, 100, 100, 50000000, 50000000}, // c1 * 100 does not wrap at 32 bits
        {2500000, 100, 50, 2500000, 3750000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.c0);
        std::vector<uint32_t> vRounds;
        // Replaces the real measurement: it notes the rounds asked for and answers with the times
        // of the case. The push comes first, so a size of 1 means the first call.
        const uint32_t nResult = TimeDeriveIterations(c.c0, [&](uint32_t nRounds) {
            vRounds.push_back(nRounds);
            return vRounds.size() == 1 ? c.nFirstMs : c.nSecondMs;
        });
        EXPECT_EQ(nResult, c.nResult);
        ASSERT_GE(vRounds.size(), 1u);
        EXPECT_EQ(vRounds[0], c.c0);
        if (c.nExpectedSecondRounds != 0) {
            ASSERT_EQ(vRounds.size(), 2u);
            EXPECT_EQ(vRounds[1], c.nExpectedSecondRounds);
        }
    }
}

size_t CountRecords(const std::string& strFile, const std::string& strType)
{
    size_t nCount = 0;
    // The prefix includes the length byte, so "key" (03...) does not match the records of "ckey",
    // "mkey" or "wkey" (04...).
    const std::string strPrefix = HexOfObject(strType);
    for (const auto& record : RawRecords(strFile))
        nCount += record.first.compare(0, strPrefix.size(), strPrefix) == 0 ? 1 : 0;
    return nCount;
}

// The secret of every key the wallet holds, by id. REQUIRES: unlocked.
std::map<CKeyID, std::vector<unsigned char>> Secrets(const CWallet& wallet)
{
    std::map<CKeyID, std::vector<unsigned char>> secrets;
    std::set<CKeyID> setIds;
    wallet.ListKeyIds(setIds);
    for (const CKeyID& keyId : setIds) {
        CKey key;
        // A key that cannot be read is left out, so callers notice it as a missing id or a smaller
        // map.
        if (wallet.LookupKey(keyId, key))
            secrets[keyId].assign(key.begin(), key.end());
    }
    return secrets;
}

// True when some file under dir holds the bytes.
bool AnyFileHolds(const fs::path& dir, const std::vector<unsigned char>& vchBytes)
{
    // The string keeps zero bytes, so raw secrets can be searched for. An empty needle would match
    // the first regular file.
    const std::string strNeedle(vchBytes.begin(), vchBytes.end());
    for (fs::recursive_directory_iterator it(dir), end; it != end; ++it) {
        if (fs::is_regular_file(it->path()) && ReadWholeFile(it->path()).find(strNeedle) != std::string::npos)
            return true;
    }
    return false;
}

class WalletCryptTest : public WalletDirTest
{
protected:
    std::unique_ptr<CWallet> LoadWallet(const std::string& strFile = "wallet.dat")
    {
        auto pwallet = std::make_unique<CWallet>(strFile);
        bool fFirstRun = false;
        // A failed load is recorded but the wallet is still returned, since ASSERT cannot be used
        // in a function that returns a value.
        EXPECT_EQ(pwallet->LoadWalletFile(fFirstRun), LOAD_OK);
        return pwallet;
    }
    // A wallet of nKeys keys: nKeys - 101 loose ones and a full pool.
    std::unique_ptr<CWallet> WalletWithKeys(int nKeys)
    {
        auto pwallet = LoadWallet();
        // For 120 this makes 19 keys and the pool adds 101. For 101 the loop makes none; a smaller
        // number would still end with 101 keys.
        for (int i = 0; i < nKeys - 101; i++)
            (void)pwallet->GenerateNewKey();
        EXPECT_TRUE(pwallet->TopUpKeyPool());
        return pwallet;
    }
};

TEST_F(WalletCryptTest, EncryptionStoresOnlyEncryptedKeysAndANewPool)
{
    auto pwallet = WalletWithKeys(120);
    // Taken while the wallet is plain, as the reference for every later comparison of secrets.
    const auto secretsBefore = Secrets(*pwallet);
    ASSERT_EQ(secretsBefore.size(), 120u);
    int nSignals = 0;
    pwallet->LockStateChanged.connect([&](CCryptoKeyStore*) { nSignals++; });

    ASSERT_TRUE(pwallet->EncryptWithPassphrase("correct horse"));
    EXPECT_TRUE(pwallet->IsEncrypted());
    EXPECT_TRUE(pwallet->SecretsUnavailable());
    // The handler may run more than once during encryption, so only a lower bound is checked.
    EXPECT_GE(nSignals, 1);
    // The batch used for the conversion must not stay open after it.
    EXPECT_EQ(pwallet->pdbBatch, nullptr);
    EXPECT_EQ(pwallet->nWalletFormat, FORMAT_NEWEST);
    EXPECT_EQ(pwallet->setKeyPool.size(), 100u);
    EXPECT_EQ(*pwallet->setKeyPool.begin(), 1);
    ASSERT_EQ(pwallet->mapEncryptionKeys.size(), 1u);
    EXPECT_GE(pwallet->mapEncryptionKeys.begin()->second.nDeriveIterations, MIN_DERIVE_ITERATIONS);
    EXPECT_FALSE(pwallet->EncryptWithPassphrase("another")); // once only

    EXPECT_EQ(CountRecords("wallet.dat", "mkey"), 1u);
    EXPECT_EQ(CountRecords("wallet.dat", "key"), 0u);
    EXPECT_EQ(CountRecords("wallet.dat", "wkey"), 0u);
    // The 120 former keys in encrypted form plus the 100 keys of the new pool.
    EXPECT_EQ(CountRecords("wallet.dat", "ckey"), 220u);
    EXPECT_EQ(CountRecords("wallet.dat", "pool"), 100u);
    std::set<CKeyID> setPoolIds;
    pwallet->GetAllReserveKeys(setPoolIds);
    for (const CKeyID& keyId : setPoolIds)
        EXPECT_EQ(secretsBefore.count(keyId), 0u); // none of the old keys is handed out again

    EXPECT_FALSE(pwallet->UnlockWithPassphrase("wrong horse"));
    // A wrong passphrase must leave the wallet locked, or the next unlock would be refused as a
    // second one.
    EXPECT_TRUE(pwallet->SecretsUnavailable());
    ASSERT_TRUE(pwallet->UnlockWithPassphrase("correct horse"));
    EXPECT_FALSE(pwallet->UnlockWithPassphrase("correct horse")); // already unlocked
    auto secretsAfter = Secrets(*pwallet);
    for (const auto& [keyId, vchSecret] : secretsBefore)
        EXPECT_EQ(secretsAfter[keyId], vchSecret);

    // A fresh process: the file alone opens under the passphrase.
    pwallet.reset();
    // Closing the environment as well makes the next load read from the files instead of from
    // pages still in memory.
    ShutDownWalletEnvironment();
    auto preloaded = LoadWallet();
    EXPECT_TRUE(preloaded->SecretsUnavailable());
    ASSERT_TRUE(preloaded->UnlockWithPassphrase("correct horse"));
    secretsAfter = Secrets(*preloaded);
    for (const auto& [keyId, vchSecret] : secretsBefore)
        EXPECT_EQ(secretsAfter[keyId], vchSecret);
    // The wallet goes before the environment is closed below, so that nothing still uses the file
    // when the directory is searched.
    preloaded.reset();

    // After a clean close no file of the data directory holds a former
    // secret or the passphrase (the debug log included).
    ShutDownWalletEnvironment();
    for (const auto& [keyId, vchSecret] : secretsBefore)
        EXPECT_FALSE(AnyFileHolds(GetDataDirectory(true), vchSecret));
    const std::string strPassphrase = "correct horse";
    EXPECT_FALSE(AnyFileHolds(GetDataDirectory(true), std::vector<unsigned char>(strPassphrase.begin(), strPassphrase.end())));
    EXPECT_NE(LogText().find("Encrypting Wallet with an nDeriveIterations of "), std::string::npos);
}

TEST_F(WalletCryptTest, AMasterKeyThatCannotBeStoredLeavesTheWalletPlain)
{
    auto pwallet = WalletWithKeys(101);
    const auto secretsBefore = Secrets(*pwallet);
    // Raw bytes of all records, to show later that the failed attempt wrote nothing.
    const auto recordsBefore = RawRecords("wallet.dat");

    // Only the encryption call runs with writes refused; the setup before it and the reads after
    // it need a working file.
    MakeFileRefuseWrites("wallet.dat");
    EXPECT_FALSE(pwallet->EncryptWithPassphrase("never stored"));
    MakeFileTakeWrites("wallet.dat");

    EXPECT_FALSE(pwallet->IsEncrypted());
    EXPECT_TRUE(pwallet->mapEncryptionKeys.empty());
    // The id counter must be back at 0 too, so that the later success gets id 1 and not 2.
    EXPECT_EQ(pwallet->nLastEncryptionKeyId, 0u);
    EXPECT_EQ(pwallet->pdbBatch, nullptr);
    EXPECT_EQ(Secrets(*pwallet), secretsBefore);
    EXPECT_EQ(RawRecords("wallet.dat"), recordsBefore);
    // Still usable, and encrypts once the file takes writes.
    (void)pwallet->GenerateNewKey();
    EXPECT_TRUE(pwallet->EncryptWithPassphrase("stored"));
    EXPECT_EQ(pwallet->nLastEncryptionKeyId, 1u);
}

TEST_F(WalletCryptTest, PassphraseChangesKeepTheLockStateAndTheFile)
{
    auto pwallet = WalletWithKeys(101);
    ASSERT_TRUE(pwallet->EncryptWithPassphrase("old"));
    // A copy, not a reference, because the entry in the map is replaced below.
    const CMasterKey masterBefore = pwallet->mapEncryptionKeys.at(1);

    EXPECT_FALSE(pwallet->ReplacePassphrase("not old", "new"));
    EXPECT_TRUE(pwallet->SecretsUnavailable());
    EXPECT_EQ(pwallet->mapEncryptionKeys.at(1), masterBefore);

    ASSERT_TRUE(pwallet->ReplacePassphrase("old", "new"));
    EXPECT_TRUE(pwallet->SecretsUnavailable()); // locked before, locked after
    // The key is encrypted anew under the new passphrase, so its stored form must differ.
    EXPECT_NE(pwallet->mapEncryptionKeys.at(1).vchCryptedKey, masterBefore.vchCryptedKey);
    EXPECT_FALSE(pwallet->UnlockWithPassphrase("old"));
    ASSERT_TRUE(pwallet->UnlockWithPassphrase("new"));

    ASSERT_TRUE(pwallet->ReplacePassphrase("new", "newer"));
    EXPECT_FALSE(pwallet->SecretsUnavailable()); // unlocked before, unlocked after
    EXPECT_NE(LogText().find("Wallet passphrase changed to an nDeriveIterations of "), std::string::npos);

    // A change that cannot be written: false, the entry and the lock as before.
    ASSERT_TRUE(pwallet->Relock());
    // Taken after the last good change, since this is the state the failed change has to leave
    // behind.
    const CMasterKey masterNewer = pwallet->mapEncryptionKeys.at(1);
    MakeFileRefuseWrites("wallet.dat");
    EXPECT_FALSE(pwallet->ReplacePassphrase("newer", "lost"));
    MakeFileTakeWrites("wallet.dat");
    EXPECT_EQ(pwallet->mapEncryptionKeys.at(1), masterNewer);
    EXPECT_TRUE(pwallet->SecretsUnavailable());

    pwallet.reset();
    auto preloaded = LoadWallet();
    // The passphrases expected to fail come first: after a success the wallet is unlocked and any
    // further attempt returns false, whatever the passphrase.
    EXPECT_FALSE(preloaded->UnlockWithPassphrase("new"));
    EXPECT_FALSE(preloaded->UnlockWithPassphrase("lost"));
    EXPECT_TRUE(preloaded->UnlockWithPassphrase("newer"));

    // On a wallet that was never encrypted, both calls refuse and do not turn it into an encrypted
    // one.
    CWallet plain("plain.dat");
    EXPECT_FALSE(plain.ReplacePassphrase("old", "new"));
    EXPECT_FALSE(plain.UnlockWithPassphrase("old"));
    EXPECT_FALSE(plain.IsEncrypted());
}

// Master keys are tried in id order, and one that does not open (bad
// padding) or opens to a wrong master key does not end the search.
TEST_F(WalletCryptTest, EveryMasterKeyIsTried)
{
    auto pwallet = WalletWithKeys(101);
    // Encryption takes the next number, which leaves ids 1 and 2 free for entries that are tried
    // before the real one.
    pwallet->nLastEncryptionKeyId = 2; // the real master key becomes id 3
    ASSERT_TRUE(pwallet->EncryptWithPassphrase("pass"));
    ASSERT_EQ(pwallet->mapEncryptionKeys.count(3), 1u);

    // id 1: another passphrase's; id 2: the same passphrase over a wrong key.
    for (uint32_t nId : {1u, 2u}) {
        // Copied from the real entry so that salt, rounds and method fit; only the encrypted key
        // is exchanged.
        CMasterKey decoy = pwallet->mapEncryptionKeys.at(3);
        // The right length with the wrong content, each byte being 1 or 2.
        KeyMaterial vchWrongKey(CIPHER_KEY_SIZE, static_cast<unsigned char>(nId));
        CPassphraseCipher cipher;
        // Under "pass", entry 1 does not decrypt, while entry 2 decrypts to a key that fits none
        // of the wallet's keys. Both ways of failing have to lead on to entry 3.
        ASSERT_TRUE(cipher.DeriveKeyFromPassphrase(nId == 1 ? "other" : "pass", decoy.vchSalt, decoy.nDeriveIterations,
                                                   decoy.nDerivationMethod));
        ASSERT_TRUE(cipher.EncryptData(vchWrongKey, decoy.vchCryptedKey));
        // Set in memory only; the file still holds just the master key with id 3.
        pwallet->mapEncryptionKeys[nId] = decoy;
    }
    EXPECT_TRUE(pwallet->UnlockWithPassphrase("pass"));
    ASSERT_TRUE(pwallet->Relock());
    ASSERT_TRUE(pwallet->ReplacePassphrase("pass", "changed"));
    EXPECT_TRUE(pwallet->UnlockWithPassphrase("changed"));
    CMasterKey stored;
    // Reads the record back to show that the change was written under id 3, the entry that opened,
    // and not under a decoy's id.
    ASSERT_TRUE(CWalletDB("wallet.dat", "r").Fetch(std::make_pair(std::string("mkey"), 3u), stored));
    EXPECT_EQ(stored, pwallet->mapEncryptionKeys.at(3));
}

// Encryption and passphrase changes killed at random moments: the reopened
// wallet is whole, with every key plain, or every key opening under the old
// or the new passphrase.
class WalletCryptCrashTest : public WalletCryptTest
{
protected:
    void SetUp() override
    {
        WalletCryptTest::SetUp();
        // Seeded from the clock, so each run of the test tries other moments. The trace in
        // KillAtRandomMoments reports the delay of a failing run.
        rng.seed(static_cast<unsigned>(CurrentTimeMicros()));
    }

    // Copies the current wallet file (environment shut down) aside.
    void SaveTemplate()
    {
        // The environment is closed first so that the file is complete without the log files.
        ShutDownWalletEnvironment();
        fs::copy_file(PathOf("wallet.dat"), PathOf("template.bin"), fs::copy_option::overwrite_if_exists);
    }
    void RestoreTemplate()
    {
        ShutDownWalletEnvironment();
        // The logs of the killed child belong to the file being replaced and must not be applied
        // to the restored one.
        fs::remove_all(PathOf("database"));
        fs::copy_file(PathOf("template.bin"), PathOf("wallet.dat"), fs::copy_option::overwrite_if_exists);
    }

    // Runs operation in children killed at random moments of its run and
    // checks the reopened wallet after each.
    void KillAtRandomMoments(const std::function<bool(CWallet&)>& operation, int nRuns)
    {
        // Loading is part of the child's work, so a kill can also fall before the operation
        // starts. The exit status is 0 when the operation succeeds and 1 when it refuses.
        const auto body = [&] {
            auto pwallet = LoadWallet();
            return operation(*pwallet) ? 0 : 1;
        };
        RestoreTemplate();
        // One undisturbed run shows that the operation works and gives the range for the random
        // delays.
        const int64_t nStart = CurrentTimeMicros();
        ASSERT_EQ(RunInChild(body), 0);
        const int64_t nFullRunMicros = CurrentTimeMicros() - nStart;
        int nKilled = 0;
        for (int nRun = 0; nRun < nRuns; nRun++) {
            RestoreTemplate();
            const int64_t nDelay = std::uniform_int_distribution<int64_t>(0, nFullRunMicros)(rng);
            SCOPED_TRACE(FormatString("run %d killed after %lld of %lld us", nRun, static_cast<long long>(nDelay),
                                      static_cast<long long>(nFullRunMicros)));
            // 128 + SIGKILL is the status of a child that was really killed. One that finished
            // first is not counted, but the wallet is checked all the same.
            nKilled += RunInChildKilledAfter(body, nDelay) == 128 + SIGKILL ? 1 : 0;
            ExpectWhole();
        }
        // If no child had been killed, the runs would have proved nothing about interruption.
        EXPECT_GT(nKilled, 0);
    }

    void ExpectWhole()
    {
        // Opens what the killed child left behind, its log files included.
        auto pwallet = LoadWallet();
        std::set<CKeyID> setPoolIds;
        EXPECT_NO_THROW(pwallet->GetAllReserveKeys(setPoolIds));
        if (pwallet->IsEncrypted()) {
            EXPECT_EQ(CountRecords("wallet.dat", "key"), 0u);
            EXPECT_EQ(pwallet->mapEncryptionKeys.size(), 1u);
            // A failed first attempt leaves the wallet locked for the second. The success also
            // unlocks it, which Secrets needs below.
            EXPECT_TRUE(pwallet->UnlockWithPassphrase("old") || pwallet->UnlockWithPassphrase("new"));
        } else {
            EXPECT_EQ(CountRecords("wallet.dat", "ckey"), 0u);
        }
        const auto secrets = Secrets(*pwallet);
        // Only the original keys are compared, so new pool keys made before the kill do no harm.
        for (const auto& [keyId, vchSecret] : originalSecrets) {
            auto it = secrets.find(keyId);
            EXPECT_TRUE(it != secrets.end() && it->second == vchSecret);
        }
    }

    std::mt19937 rng;
    std::map<CKeyID, std::vector<unsigned char>> originalSecrets;
};

TEST_F(WalletCryptCrashTest, EncryptionKilledAtAnyMoment)
{
    // The wallet is a temporary and is gone at the end of this statement, before SaveTemplate
    // closes the environment.
    originalSecrets = Secrets(*WalletWithKeys(200));
    ASSERT_EQ(originalSecrets.size(), 200u);
    SaveTemplate();
    KillAtRandomMoments([](CWallet& wallet) { return wallet.EncryptWithPassphrase("old"); }, 12);
}

TEST_F(WalletCryptCrashTest, PassphraseChangeKilledAtAnyMoment)
{
    {
        // The inner scope closes the wallet before the template is copied. Unlocking is needed to
        // read the secrets and is not stored, so the children load a locked wallet.
        auto pwallet = WalletWithKeys(200);
        ASSERT_TRUE(pwallet->EncryptWithPassphrase("old"));
        ASSERT_TRUE(pwallet->UnlockWithPassphrase("old"));
        originalSecrets = Secrets(*pwallet);
    }
    SaveTemplate();
    KillAtRandomMoments([](CWallet& wallet) { return wallet.ReplacePassphrase("old", "new"); }, 12);
}

} // namespace
