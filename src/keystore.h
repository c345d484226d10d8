// Key stores: private keys by key id and redeem scripts by script id, for
// the signer and the wallet.
//
// CKeyStore is the interface; CBasicKeyStore keeps keys in memory;
// CCryptoKeyStore adds encryption: once on, every secret is held only as
// ciphertext under a 32-byte master key, which is in memory only while the
// store is unlocked, while public keys stay available when it is locked.
//
//   CCryptoKeyStore store;
//   CKey key;
//   key.GenerateNew();
//   if (!store.AddKey(key)) ...
//   if (!store.EncryptAllKeys(vchMasterKey)) ...   // now encrypted and locked
//   if (!store.UnlockWith(vchMasterKey)) ...       // secrets available again
//
// The wallet derives from CCryptoKeyStore and overrides AddKeyPair,
// AddEncryptedKey and AddRedeemScript to also write its records; the store calls these virtually,
// so the overrides run when the store itself adds or encrypts a key.
//
// Each secret's IV is not stored: it is the first 16 bytes of the Sha256d of
// the public key's 33 bytes.
//
// Thread safety: every operation takes cs_KeyStore (recursive) for its reads
// and changes, and may call the wallet's overrides while holding it. Lock
// order: a caller that can reach a wallet override holds cs_wallet first.
// Secrets live only in page-locked memory that is wiped when released.
#ifndef TOVALINE_KEYSTORE_H
#define TOVALINE_KEYSTORE_H

#include "allocators.h"
#include "key.h"
#include "script.h"
#include "sync.h"

#include <map>
#include <set>
#include <utility>
#include <vector>

#include <boost/signals2/signal.hpp>

// What the signer asks of a store of keys and scripts; the wallet and the
// in-memory stores answer it.
class CKeyStore
{
public:
    virtual ~CKeyStore() = default;

    // Adds key under the id of pubkey, replacing an entry of that id.
    // False when key is invalid or pubkey is not key's own public key (such a
    // pair could never be decrypted and checked again), or when the store
    // cannot take secrets now.
    [[nodiscard]] virtual bool AddKeyPair(const CKey& key, const CPubKey& pubkey) = 0;

    // AddKeyPair with the key's own public key; false for an invalid key.
    [[nodiscard]] virtual bool AddKey(const CKey& key);

    [[nodiscard]] virtual bool HasKey(const CKeyID& keyId) const = 0;

    // Copies the key of keyId into keyOut; false when absent or unavailable.
    [[nodiscard]] virtual bool LookupKey(const CKeyID& keyId, CKey& keyOut) const = 0;

    // Replaces the contents of setKeyIds with the ids of all keys held.
    virtual void ListKeyIds(std::set<CKeyID>& setKeyIds) const = 0;

    // The public key of keyId; false when absent or unavailable.
    [[nodiscard]] virtual bool LookupPubKey(const CKeyID& keyId, CPubKey& pubkeyOut) const;

    // Whether secrets are held but locked away (LookupKey then fails).
    [[nodiscard]] virtual bool SecretsUnavailable() const { return false; }

    // Adds a redeem script under its script id (HASH160 of its bytes),
    // replacing an equal script.
    [[nodiscard]] virtual bool AddRedeemScript(const CScript& redeemScript) = 0;
    [[nodiscard]] virtual bool HasRedeemScript(const CScriptID& scriptId) const = 0;
    // Copies the script of scriptId into scriptOut; false when absent.
    [[nodiscard]] virtual bool LookupRedeemScript(const CScriptID& scriptId, CScript& scriptOut) const = 0;

protected:
    // True when key is valid and pubkey is its public key.
    [[nodiscard]] static bool IsMatchingPair(const CKey& key, const CPubKey& pubkey);
};

// Keys and redeem scripts in memory, in maps guarded by cs_KeyStore. Used
// alone as a temporary store, and as the base of CCryptoKeyStore.
class CBasicKeyStore : public CKeyStore
{
public:
    [[nodiscard]] bool AddKeyPair(const CKey& key, const CPubKey& pubkey) override;
    [[nodiscard]] bool HasKey(const CKeyID& keyId) const override;
    [[nodiscard]] bool LookupKey(const CKeyID& keyId, CKey& keyOut) const override;
    void ListKeyIds(std::set<CKeyID>& setKeyIds) const override;
    // Always succeeds: no size limit applies here.
    [[nodiscard]] bool AddRedeemScript(const CScript& redeemScript) override;
    [[nodiscard]] bool HasRedeemScript(const CScriptID& scriptId) const override;
    [[nodiscard]] bool LookupRedeemScript(const CScriptID& scriptId, CScript& scriptOut) const override;

protected:
    // Stores key under the id of pubkey. REQUIRES: IsMatchingPair(key, pubkey).
    void StorePlainKey(const CKey& key, const CPubKey& pubkey);

    mutable CRecursiveMutex cs_KeyStore;
    std::map<CKeyID, CKey> mapPlainKeys;           // guarded by cs_KeyStore
    std::map<CScriptID, CScript> mapRedeemScripts; // guarded by cs_KeyStore
};

// A key store whose secrets can be encrypted under a master key.
//
// States: plain (keys in mapPlainKeys); encrypted and locked (keys only in
// mapEncryptedKeys, no master key); encrypted and unlocked (master key held,
// each secret decrypted on lookup). Encryption, once on, stays on.
class CCryptoKeyStore : public CBasicKeyStore
{
public:
    // Encrypts the secret when encryption is on (false while locked) and
    // stores it through AddEncryptedKey; otherwise stores it in plain.
    [[nodiscard]] bool AddKeyPair(const CKey& key, const CPubKey& pubkey) override;

    // AddKeyPair for a pair already known to match, without deriving the
    // public key again. REQUIRES: pubkey == key.GetPubKey().
    [[nodiscard]] bool AddMatchedKeyPair(const CKey& key, const CPubKey& pubkey);

    // Stores the ciphertext of pubkey's secret under pubkey's id, turning
    // encryption on; false while plain keys are present. This is how the
    // wallet loads its encrypted keys, before any unlock.
    [[nodiscard]] virtual bool AddEncryptedKey(const CPubKey& pubkey, const std::vector<unsigned char>& vchCiphertext);

    [[nodiscard]] bool HasKey(const CKeyID& keyId) const override;
    // While encrypted: decrypts under the master key; false while locked or
    // when the plaintext is not a valid 32-byte secret.
    [[nodiscard]] bool LookupKey(const CKeyID& keyId, CKey& keyOut) const override;
    void ListKeyIds(std::set<CKeyID>& setKeyIds) const override;
    // While encrypted: the stored public key, available while locked.
    [[nodiscard]] bool LookupPubKey(const CKeyID& keyId, CPubKey& pubkeyOut) const override;

    [[nodiscard]] bool IsEncrypted() const;

    // Turns encryption on for a store without plain keys; true when it is on.
    [[nodiscard]] bool EnableEncryption();

    // Encrypted and locked: no secret can be read or added.
    [[nodiscard]] bool SecretsUnavailable() const override;

    // Encrypts every plain key under vchMasterKey (32 bytes) through
    // AddEncryptedKey, in key-id order, then drops the plain keys; the store
    // is then encrypted and locked. False when already encrypted, or at the
    // first failure, which leaves encryption on with the keys handled so far
    // in both maps.
    [[nodiscard]] bool EncryptAllKeys(const KeyMaterial& vchMasterKey);

    // Keeps vchMasterKey once it opens the first encrypted key (smallest id)
    // to a secret of that key's public key; any key opens an empty store.
    // Turns encryption on for an empty plain store; false for a store with
    // plain keys. Raises LockStateChanged on success.
    [[nodiscard]] bool UnlockWith(const KeyMaterial& vchMasterKey);

    // Wipes the master key and raises LockStateChanged. Turns encryption on
    // for an empty plain store; false for a store with plain keys.
    [[nodiscard]] bool Relock();

    // Raised after every unlock and relock, outside cs_KeyStore, on the
    // calling thread.
    boost::signals2::signal<void(CCryptoKeyStore* pStore)> LockStateChanged;

protected:
    // id -> (public key, ciphertext of its secret); guarded by cs_KeyStore.
    std::map<CKeyID, std::pair<CPubKey, std::vector<unsigned char>>> mapEncryptedKeys;

private:
    KeyMaterial vchMasterKey; // empty while locked; guarded by cs_KeyStore
    bool fEncrypted = false;  // false -> true only; guarded by cs_KeyStore
};

#endif
