// Wallet encryption: the master keys stored under a passphrase, unlocking
// and passphrase changes. No passphrase, master key or secret is ever logged.
#include "wallet.h"

#include "crypter.h"
#include "random.h"
#include "timedata.h"
#include "util.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>

namespace {

// Cuts a non-negative count toward zero into 32 bits, saturating.
uint32_t ToCount(double dCount)
{
    if (dCount >= static_cast<double>(std::numeric_limits<uint32_t>::max()))
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(dCount);
}

// A measurement for TimeDeriveIterations: one derivation from the passphrase.
std::function<int64_t(uint32_t)> DerivationTimer(const SecretString& strPassphrase, const CMasterKey& masterKey)
{
    return [&strPassphrase, &masterKey](uint32_t nRounds) {
        CPassphraseCipher cipher;
        const int64_t nStart = CurrentTimeMillis();
        (void)cipher.DeriveKeyFromPassphrase(strPassphrase, masterKey.vchSalt, nRounds, masterKey.nDerivationMethod);
        return CurrentTimeMillis() - nStart;
    };
}

// Encrypts vchMasterKey into masterKey under the passphrase with the entry's
// salt, rounds and method.
bool SealMasterKey(const SecretString& strPassphrase, const KeyMaterial& vchMasterKey, CMasterKey& masterKey)
{
    CPassphraseCipher cipher;
    return cipher.DeriveKeyFromPassphrase(strPassphrase, masterKey.vchSalt, masterKey.nDeriveIterations,
                                          masterKey.nDerivationMethod) &&
           cipher.EncryptData(vchMasterKey, masterKey.vchCryptedKey);
}

} // namespace

uint32_t TimeDeriveIterations(uint32_t c0, const std::function<int64_t(uint32_t)>& measure)
{
    const int64_t nFirstMs = measure(c0);
    if (nFirstMs <= 0)
        return MIN_DERIVE_ITERATIONS;
    const uint32_t c1 = ToCount(static_cast<double>(c0) * 100 / static_cast<double>(nFirstMs));
    const int64_t nSecondMs = measure(c1);
    if (nSecondMs <= 0)
        return MIN_DERIVE_ITERATIONS;
    // In floating point: a 32-bit product c1 * 100 would wrap for fast
    // machines and give far too few rounds.
    const double dAtSecondSpeed = static_cast<double>(c1) * 100 / static_cast<double>(nSecondMs);
    return std::max(ToCount((static_cast<double>(c1) + dAtSecondSpeed) * 0.5), MIN_DERIVE_ITERATIONS);
}

bool CWallet::OpenMasterKey(const CMasterKey& masterKey, const SecretString& strPassphrase, KeyMaterial& vchMasterKey)
{
    CPassphraseCipher cipher;
    if (!cipher.DeriveKeyFromPassphrase(strPassphrase, masterKey.vchSalt, masterKey.nDeriveIterations,
                                        masterKey.nDerivationMethod))
        return false;
    if (!cipher.DecryptData(masterKey.vchCryptedKey, vchMasterKey))
        return false;
    return UnlockWith(vchMasterKey);
}

bool CWallet::EncryptWithPassphrase(const SecretString& strPassphrase)
{
    if (IsEncrypted())
        return false;

    KeyMaterial vchMasterKey(CIPHER_KEY_SIZE);
    AddPeriodicEntropy();
    RandomBytes(vchMasterKey.data(), vchMasterKey.size());

    CMasterKey masterKey;
    AddPeriodicEntropy();
    masterKey.vchSalt.resize(CIPHER_SALT_SIZE);
    RandomBytes(masterKey.vchSalt.data(), masterKey.vchSalt.size());
    masterKey.nDerivationMethod = CIPHER_DERIVE_SHA512;
    masterKey.nDeriveIterations =
        TimeDeriveIterations(MIN_DERIVE_ITERATIONS, DerivationTimer(strPassphrase, masterKey));
    WriteLog("Encrypting Wallet with an nDeriveIterations of %i\n", static_cast<int>(masterKey.nDeriveIterations));
    if (!SealMasterKey(strPassphrase, vchMasterKey, masterKey))
        return false;

    {
        SCOPED_LOCK(cs_wallet);
        const uint32_t nId = nLastEncryptionKeyId + 1;
        std::unique_ptr<CWalletDB> pwalletdb;
        if (fHasDbFile) {
            // Without its master key on file the encrypted keys could never
            // be opened again: nothing is encrypted unless it is stored.
            // Closing the handle aborts the transaction.
            pwalletdb = std::make_unique<CWalletDB>(strDbFile);
            if (!pwalletdb->BeginTxn() || !pwalletdb->PutMasterKey(nId, masterKey)) {
                WriteLog("EncryptWithPassphrase: the master key could not be stored; wallet left unencrypted\n");
                return false;
            }
            pdbBatch = pwalletdb.get();
        }
        nLastEncryptionKeyId = nId;
        mapEncryptionKeys[nId] = masterKey;

        if (!EncryptAllKeys(vchMasterKey)) {
            // Memory is half converted; the file keeps its plain keys.
            // Exiting anyway: an abort that fails leaves the environment's
            // recovery to undo the transaction at the next open.
            if (pwalletdb)
                (void)pwalletdb->AbortTxn();
            WriteLog("EncryptWithPassphrase: encrypting the keys failed; stopping\n");
            std::exit(1);
        }
        RequireMinVersion(FORMAT_ENCRYPTION, pdbBatch, true);
        if (pwalletdb) {
            if (!pwalletdb->CommitTxn()) {
                WriteLog("EncryptWithPassphrase: committing the encrypted keys failed; stopping\n");
                std::exit(1);
            }
            pdbBatch = nullptr;
            pwalletdb.reset();
        }

        // The pool keys were made before encryption and may sit in earlier
        // copies of the file: hand out new ones.
        (void)Relock();
        if (UnlockWithPassphrase(strPassphrase)) {
            try {
                (void)NewKeyPool();
            } catch (const std::exception& e) {
                WriteLog("EncryptWithPassphrase: %s\n", e.what());
            }
        }
        (void)Relock();

        // A fresh copy of the file leaves no page with a plain key behind.
        if (fHasDbFile && !CDB::RewriteFile(strDbFile))
            WriteLog("EncryptWithPassphrase: rewriting %s failed\n", strDbFile.c_str());
    }
    LockStateChanged(this);
    return true;
}

bool CWallet::UnlockWithPassphrase(const SecretString& strPassphrase)
{
    if (!IsEncrypted() || !SecretsUnavailable())
        return false;
    KeyMaterial vchMasterKey;
    SCOPED_LOCK(cs_wallet);
    for (const auto& [nId, masterKey] : mapEncryptionKeys) {
        if (OpenMasterKey(masterKey, strPassphrase, vchMasterKey))
            return true;
    }
    return false;
}

bool CWallet::ReplacePassphrase(const SecretString& strOld, const SecretString& strNew)
{
    if (!IsEncrypted())
        return false;
    const bool fWasLocked = SecretsUnavailable();
    SCOPED_LOCK(cs_wallet);
    (void)Relock();
    KeyMaterial vchMasterKey;
    for (auto& [nId, masterKey] : mapEncryptionKeys) {
        if (!OpenMasterKey(masterKey, strOld, vchMasterKey))
            continue;
        // The entry changes only once its new form is on file.
        CMasterKey updated = masterKey;
        updated.nDeriveIterations = TimeDeriveIterations(masterKey.nDeriveIterations, DerivationTimer(strNew, updated));
        WriteLog("Wallet passphrase changed to an nDeriveIterations of %i\n",
                 static_cast<int>(updated.nDeriveIterations));
        const uint32_t nEntryId = nId;
        const bool fStored =
            SealMasterKey(strNew, vchMasterKey, updated) &&
            WriteRecord([&](CWalletDB& walletdb) { return walletdb.PutMasterKey(nEntryId, updated); });
        if (fStored)
            masterKey = updated;
        // A failed change must not leave a locked wallet open.
        if (fWasLocked)
            (void)Relock();
        return fStored;
    }
    return false;
}
