/*
 * Keeps private keys and redeem scripts in maps under their hash, with keys either in the clear or
 * encrypted under a master key. CCryptoKeyStore builds on CBasicKeyStore: its flag fEncrypted
 * decides whether a call goes to mapPlainKeys or to mapEncryptedKeys, which holds the public key
 * beside each ciphertext. Once encrypted, a store needs UnlockWith to supply vchMasterKey before
 * new plain secrets can be added, and Relock drops it again. The maps and the lock state are
 * guarded by cs_KeyStore, which must be re-entrant because locked methods call one another.
 */
#include "keystore.h"

#include "crypter.h"
#include "hash.h"

namespace {

// Each secret's IV comes from its public key, so it needs no storage.
uint256 SecretIvSeed(const CPubKey& pubkey)
{
    // Encryption and decryption must derive the same seed, so a change here would leave
    // ciphertexts already stored unreadable.
    return Sha256d(pubkey.begin(), pubkey.end());
}

bool EncryptKey(const KeyMaterial& vchMasterKey, const CKey& key, const CPubKey& pubkey,
                std::vector<unsigned char>& vchCiphertext)
{
    const KeyMaterial vchSecret(key.begin(), key.end());
    return EncryptKeySecret(vchMasterKey, vchSecret, SecretIvSeed(pubkey), vchCiphertext);
}

// Decrypts the secret stored for pubkey into keyOut; false when decryption
// fails or does not give a valid 32-byte secret.
bool DecryptKey(const KeyMaterial& vchMasterKey, const CPubKey& pubkey, const std::vector<unsigned char>& vchCiphertext,
                CKey& keyOut)
{
    KeyMaterial vchSecret;
    // The size test has to come before SetSecret, which copies 32 bytes whatever the length of its
    // source.
    if (!DecryptKeySecret(vchMasterKey, vchCiphertext, SecretIvSeed(pubkey), vchSecret) ||
        vchSecret.size() != SECRET_SIZE)
        return false;
    keyOut.SetSecret(vchSecret.data());
    return keyOut.IsValid();
}

// The master key opens the stored secret, and the secret is pubkey's.
bool MasterKeyOpens(const KeyMaterial& vchMasterKey, const CPubKey& pubkey,
                    const std::vector<unsigned char>& vchCiphertext)
{
    CKey key;
    // Nearly any 32 bytes form a valid secret, so a clean decryption alone does not prove the
    // master key right; deriving the public key does. DecryptKey goes first because GetPubKey
    // stops the process on an invalid key.
    return DecryptKey(vchMasterKey, pubkey, vchCiphertext, key) && key.GetPubKey() == pubkey;
}

} // namespace

bool CKeyStore::AddKey(const CKey& key)
{
    return key.IsValid() && AddKeyPair(key, key.GetPubKey());
}

bool CKeyStore::LookupPubKey(const CKeyID& keyId, CPubKey& pubkeyOut) const
{
    CKey key;
    if (!LookupKey(keyId, key))
        return false;
    pubkeyOut = key.GetPubKey();
    return true;
}

bool CKeyStore::IsMatchingPair(const CKey& key, const CPubKey& pubkey)
{
    // Validity is tested first since GetPubKey asserts it; an invalid key thus gives false instead
    // of ending the process.
    return key.IsValid() && key.GetPubKey() == pubkey;
}

bool CBasicKeyStore::AddKeyPair(const CKey& key, const CPubKey& pubkey)
{
    if (!IsMatchingPair(key, pubkey))
        return false;
    StorePlainKey(key, pubkey);
    return true;
}

void CBasicKeyStore::StorePlainKey(const CKey& key, const CPubKey& pubkey)
{
    SCOPED_LOCK(cs_KeyStore);
    // A key added twice replaces its own entry, so the map does not grow.
    mapPlainKeys[pubkey.ComputeKeyId()] = key;
}

bool CBasicKeyStore::HasKey(const CKeyID& keyId) const
{
    SCOPED_LOCK(cs_KeyStore);
    return mapPlainKeys.count(keyId) > 0;
}

bool CBasicKeyStore::LookupKey(const CKeyID& keyId, CKey& keyOut) const
{
    SCOPED_LOCK(cs_KeyStore);
    auto it = mapPlainKeys.find(keyId);
    if (it == mapPlainKeys.end())
        return false;
    keyOut = it->second;
    return true;
}

void CBasicKeyStore::ListKeyIds(std::set<CKeyID>& setKeyIds) const
{
    SCOPED_LOCK(cs_KeyStore);
    // The caller's set is replaced, not added to.
    setKeyIds.clear();
    for (const auto& entry : mapPlainKeys)
        setKeyIds.insert(entry.first);
}

bool CBasicKeyStore::AddRedeemScript(const CScript& redeemScript)
{
    const CScriptID scriptId(Ripemd160Sha256(redeemScript.begin(), redeemScript.end()));
    SCOPED_LOCK(cs_KeyStore);
    mapRedeemScripts[scriptId] = redeemScript;
    return true;
}

bool CBasicKeyStore::HasRedeemScript(const CScriptID& scriptId) const
{
    SCOPED_LOCK(cs_KeyStore);
    return mapRedeemScripts.count(scriptId) > 0;
}

bool CBasicKeyStore::LookupRedeemScript(const CScriptID& scriptId, CScript& scriptOut) const
{
    SCOPED_LOCK(cs_KeyStore);
    auto it = mapRedeemScripts.find(scriptId);
    if (it == mapRedeemScripts.end())
        return false;
    scriptOut = it->second;
    return true;
}

bool CCryptoKeyStore::AddKeyPair(const CKey& key, const CPubKey& pubkey)
{
    return IsMatchingPair(key, pubkey) && AddMatchedKeyPair(key, pubkey);
}

// Relies on the caller having matched the pair, as AddKeyPair does. The lock is held from the mode
// check to the store, so encryption cannot be switched on in between and leave a plain key behind.
bool CCryptoKeyStore::AddMatchedKeyPair(const CKey& key, const CPubKey& pubkey)
{
    SCOPED_LOCK(cs_KeyStore);
    if (!fEncrypted) {
        StorePlainKey(key, pubkey);
        return true;
    }
    std::vector<unsigned char> vchCiphertext;
    if (SecretsUnavailable() || !EncryptKey(vchMasterKey, key, pubkey, vchCiphertext))
        return false;
    return AddEncryptedKey(pubkey, vchCiphertext);
}

// Needs no master key and does not test the ciphertext, so it also works while locked. On a store
// without plain keys the first call turns encryption on; with plain keys present it is refused.
bool CCryptoKeyStore::AddEncryptedKey(const CPubKey& pubkey, const std::vector<unsigned char>& vchCiphertext)
{
    SCOPED_LOCK(cs_KeyStore);
    if (!EnableEncryption())
        return false;
    mapEncryptedKeys[pubkey.ComputeKeyId()] = std::make_pair(pubkey, vchCiphertext);
    return true;
}

bool CCryptoKeyStore::HasKey(const CKeyID& keyId) const
{
    SCOPED_LOCK(cs_KeyStore);
    if (!fEncrypted)
        return CBasicKeyStore::HasKey(keyId);
    return mapEncryptedKeys.count(keyId) > 0;
}

bool CCryptoKeyStore::LookupKey(const CKeyID& keyId, CKey& keyOut) const
{
    SCOPED_LOCK(cs_KeyStore);
    if (!fEncrypted)
        return CBasicKeyStore::LookupKey(keyId, keyOut);
    auto it = mapEncryptedKeys.find(keyId);
    if (it == mapEncryptedKeys.end())
        return false;
    // If this fails, keyOut is either untouched or, when the decrypted bytes are no valid secret,
    // left invalid.
    return DecryptKey(vchMasterKey, it->second.first, it->second.second, keyOut);
}

void CCryptoKeyStore::ListKeyIds(std::set<CKeyID>& setKeyIds) const
{
    SCOPED_LOCK(cs_KeyStore);
    if (!fEncrypted) {
        CBasicKeyStore::ListKeyIds(setKeyIds);
        return;
    }
    setKeyIds.clear();
    for (const auto& entry : mapEncryptedKeys)
        setKeyIds.insert(entry.first);
}

bool CCryptoKeyStore::LookupPubKey(const CKeyID& keyId, CPubKey& pubkeyOut) const
{
    SCOPED_LOCK(cs_KeyStore);
    if (!fEncrypted)
        return CKeyStore::LookupPubKey(keyId, pubkeyOut);
    auto it = mapEncryptedKeys.find(keyId);
    if (it == mapEncryptedKeys.end())
        return false;
    // The public key is stored in the clear, so this answers while the store is locked, where
    // LookupKey would need the master key.
    pubkeyOut = it->second.first;
    return true;
}

bool CCryptoKeyStore::IsEncrypted() const
{
    SCOPED_LOCK(cs_KeyStore);
    return fEncrypted;
}

bool CCryptoKeyStore::EnableEncryption()
{
    SCOPED_LOCK(cs_KeyStore);
    if (fEncrypted)
        return true;
    // Plain keys must go through EncryptAllKeys: with the flag set, lookups would no longer see
    // them. An empty store switches at once, and no method here switches back.
    if (!mapPlainKeys.empty())
        return false;
    fEncrypted = true;
    return true;
}

bool CCryptoKeyStore::SecretsUnavailable() const
{
    SCOPED_LOCK(cs_KeyStore);
    return fEncrypted && vchMasterKey.empty();
}

bool CCryptoKeyStore::EncryptAllKeys(const KeyMaterial& vchNewMasterKey)
{
    SCOPED_LOCK(cs_KeyStore);
    if (!mapEncryptedKeys.empty() || fEncrypted)
        return false;
    // Set before the loop because AddEncryptedKey calls EnableEncryption, which refuses while
    // mapPlainKeys has entries. With two plain keys and the flag still false, the first one would
    // already fail.
    fEncrypted = true;
    for (const auto& [keyId, key] : mapPlainKeys) {
        const CPubKey pubkey = key.GetPubKey();
        std::vector<unsigned char> vchCiphertext;
        if (!EncryptKey(vchNewMasterKey, key, pubkey, vchCiphertext) || !AddEncryptedKey(pubkey, vchCiphertext))
            return false;
    }
    // Reached only after each key has its ciphertext; destroying the CKey objects wipes their
    // secrets. vchMasterKey is not set here, so the store is now locked until UnlockWith.
    mapPlainKeys.clear();
    return true;
}

bool CCryptoKeyStore::UnlockWith(const KeyMaterial& vchNewMasterKey)
{
    {
        SCOPED_LOCK(cs_KeyStore);
        if (!EnableEncryption())
            return false;
        // Only the first key is tested: enough to tell a wrong passphrase.
        if (!mapEncryptedKeys.empty() && !MasterKeyOpens(vchNewMasterKey, mapEncryptedKeys.begin()->second.first,
                                                          mapEncryptedKeys.begin()->second.second))
            return false;
        // With no encrypted keys there is nothing to test against, and whatever master key is
        // given becomes the one used for keys added later.
        vchMasterKey = vchNewMasterKey;
    }
    // Raised after the inner scope ends, so that listeners do not run under the lock taken here.
    LockStateChanged(this);
    return true;
}

bool CCryptoKeyStore::Relock()
{
    {
        SCOPED_LOCK(cs_KeyStore);
        // Relocking an empty plain store also makes it encrypted, after which AddKeyPair refuses
        // keys until UnlockWith.
        if (!EnableEncryption())
            return false;
        // Release the storage itself: the allocator wipes it on the way out.
        KeyMaterial().swap(vchMasterKey);
    }
    LockStateChanged(this);
    return true;
}
