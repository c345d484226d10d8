// The wallet's key pool, its reservations and its address book.
#include "wallet.h"

#include "base58.h"
#include "chain.h"
#include "sign.h"
#include "timedata.h"
#include "util.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The pool size a refill keeps: "-keypool", negative counting as 0.
int64_t KeyPoolTarget() { return std::max<int64_t>(GetIntOption("-keypool", DEFAULT_KEYPOOL_SIZE), 0); }

} // namespace

// ---------------------------------------------------------------------------
// Key pool

int64_t CWallet::NextPoolIndex() const { return setKeyPool.empty() ? 1 : *setKeyPool.rbegin() + 1; }

// Runs the whole refill as one database transaction: old entries dropped when fReplace is set,
// then nCount new keys stored at consecutive indices from nFirstIndex. setKeyPool changes only
// after the commit succeeds, so on failure it still matches the file and the caller just gets
// false.
bool CWallet::WritePoolKeys(int64_t nFirstIndex, int64_t nCount, bool fReplace)
{
    AssertLockHeld(cs_wallet);
    if (!fHasDbFile) {
        // A scratch wallet has no records to keep a pool in.
        if (fReplace)
            setKeyPool.clear();
        return true;
    }
    CWalletDB walletdb(strDbFile);
    if (!walletdb.BeginTxn())
        return false;
    pdbBatch = &walletdb;
    bool fWritten = true;
    try {
        if (fReplace) {
            for (int64_t nIndex : setKeyPool)
                fWritten = fWritten && walletdb.DropPoolEntry(nIndex);
        }
        for (int64_t i = 0; i < nCount && fWritten; i++) {
            // Braces evaluate left to right, so the time is read before the key is generated.
            const CKeyPool entry{CurrentTime(), GenerateNewKey()};
            fWritten = walletdb.PutPoolEntry(nFirstIndex + i, entry);
        }
    } catch (const std::exception&) {
        // A key that cannot be stored fails the whole refill.
        fWritten = false;
    }
    // Reached on success and after an exception alike, which is why the catch block does not
    // return: walletdb is a local, and pdbBatch must not outlive it.
    pdbBatch = nullptr;
    // Closing the handle aborts an uncommitted transaction.
    if (!fWritten || !walletdb.CommitTxn())
        return false;
    if (fReplace)
        setKeyPool.clear();
    // Starting at index 5 with nCount 3, this adds 5, 6 and 7, the indices just committed.
    for (int64_t i = 0; i < nCount; i++)
        setKeyPool.insert(nFirstIndex + i);
    return true;
}

// Replaces the whole pool and restarts its indices at 1. While the secrets are unavailable no new
// key can be made, so the old pool is only discarded and the result is false; a failed write
// throws.
bool CWallet::NewKeyPool()
{
    SCOPED_LOCK(cs_wallet);
    const int64_t nCount = KeyPoolTarget();
    if (SecretsUnavailable()) {
        if (fHasDbFile) {
            CWalletDB walletdb(strDbFile);
            for (int64_t nIndex : setKeyPool)
                if (!walletdb.DropPoolEntry(nIndex))
                    LogFailure("CWallet::NewKeyPool() : dropping pool entry %lld failed", static_cast<long long>(nIndex));
        }
        setKeyPool.clear();
        return false;
    }
    if (!WritePoolKeys(1, nCount, true))
        throw std::runtime_error("NewKeyPool() : writing new key pool failed");
    WriteLog("CWallet::NewKeyPool wrote %lld new keys\n", static_cast<long long>(nCount));
    return true;
}

// Fills the pool to one more than "-keypool", so that ReserveKeyFromKeyPool, which tops up and
// then takes a key, still leaves the configured number. With "-keypool=100" and 98 keys held, the
// highest at index 120, it writes three entries at 121 to 123. False while the secrets are
// unavailable; a failed write throws.
bool CWallet::TopUpKeyPool()
{
    SCOPED_LOCK(cs_wallet);
    if (SecretsUnavailable())
        return false;
    const uint32_t nTarget = static_cast<uint32_t>(KeyPoolTarget() + 1);
    if (setKeyPool.size() >= nTarget)
        return true;
    const size_t nSizeBefore = setKeyPool.size();
    const int64_t nFirst = NextPoolIndex();
    const int64_t nCount = static_cast<int64_t>(nTarget - nSizeBefore);
    if (!WritePoolKeys(nFirst, nCount, false))
        throw std::runtime_error("TopUpKeyPool() : writing generated key failed");
    for (int64_t i = 0; i < nCount; i++)
        WriteLog("keypool added key %lld, size=%zu\n", static_cast<long long>(nFirst + i),
                 nSizeBefore + static_cast<size_t>(i) + 1);
    return true;
}

// Throws when the record cannot be read or when the wallet does not hold its key, so no caller is
// handed a pool key foreign to the wallet. pszWhere only prefixes the message.
CKeyPool CWallet::ReadPoolEntry(CWalletDB& walletdb, int64_t nIndex, const char* pszWhere)
{
    CKeyPool keypool;
    if (!walletdb.GetPoolEntry(nIndex, keypool))
        throw std::runtime_error(std::string(pszWhere) + " : read failed");
    if (!HasKey(keypool.vchPubKey.ComputeKeyId()))
        throw std::runtime_error(std::string(pszWhere) + " : unknown key in key pool");
    return keypool;
}

// Takes the lowest index out of setKeyPool but leaves its record in the file, so a return needs
// only the index put back, and KeepPoolKey drops the record later. nIndex stays -1 when the pool
// is empty, and also when reading the entry throws, since it is set last.
void CWallet::ReserveKeyFromKeyPool(int64_t& nIndex, CKeyPool& keypool)
{
    nIndex = -1;
    keypool.vchPubKey = CPubKey();
    SCOPED_LOCK(cs_wallet);
    // With the secrets unavailable, keys already in the pool are still handed out; only the refill
    // is skipped.
    if (!SecretsUnavailable())
        TopUpKeyPool();
    if (setKeyPool.empty())
        return;
    const int64_t nTaken = *setKeyPool.begin();
    setKeyPool.erase(setKeyPool.begin());
    CWalletDB walletdb(strDbFile);
    keypool = ReadPoolEntry(walletdb, nTaken, "ReserveKeyFromKeyPool()");
    nIndex = nTaken;
    WriteLog("keypool reserve %lld\n", static_cast<long long>(nIndex));
}

// The index left setKeyPool when the key was reserved, so only the file record remains to be
// dropped. A failed drop is logged and not reported to the caller.
void CWallet::KeepPoolKey(int64_t nIndex)
{
    if (fHasDbFile && !CWalletDB(strDbFile).DropPoolEntry(nIndex))
        LogFailure("CWallet::KeepPoolKey() : dropping pool entry %lld failed", static_cast<long long>(nIndex));
    WriteLog("keypool keep %lld\n", static_cast<long long>(nIndex));
}

// The set is ordered, so a returned low index is the next one to be reserved again.
void CWallet::ReturnPoolKey(int64_t nIndex)
{
    {
        SCOPED_LOCK(cs_wallet);
        setKeyPool.insert(nIndex);
    }
    WriteLog("keypool return %lld\n", static_cast<long long>(nIndex));
}

// Tries the pool, then the default key if reuse is allowed, then a newly generated key. An
// unlocked wallet with a file refills its pool during the reservation, so the later choices serve
// a pool that is empty because the secrets are unavailable or there is no file.
bool CWallet::TakeKeyFromPool(CPubKey& pubkeyOut, bool fAllowReuse)
{
    SCOPED_LOCK(cs_wallet);
    int64_t nIndex = -1;
    CKeyPool keypool;
    ReserveKeyFromKeyPool(nIndex, keypool);
    if (nIndex != -1) {
        KeepPoolKey(nIndex);
        pubkeyOut = keypool.vchPubKey;
        return true;
    }
    if (fAllowReuse && pubkeyDefault.IsValid()) {
        pubkeyOut = pubkeyDefault;
        return true;
    }
    if (SecretsUnavailable())
        return false;
    pubkeyOut = GenerateNewKey();
    return true;
}

// Reserves the lowest entry only to read its time, then gives it back; the reservation may top up
// the pool on the way. An empty pool reports the current time.
int64_t CWallet::OldestPoolKeyTime()
{
    int64_t nIndex = -1;
    CKeyPool keypool;
    ReserveKeyFromKeyPool(nIndex, keypool);
    if (nIndex == -1)
        return CurrentTime();
    ReturnPoolKey(nIndex);
    return keypool.nCreatedTime;
}

void CWallet::GetAllReserveKeys(std::set<CKeyID>& setAddress)
{
    setAddress.clear();
    // The locks come before the handle: a backup or rewrite holding them
    // waits for every handle on the file to close.
    SCOPED_LOCK(cs_main);
    SCOPED_LOCK(cs_wallet);
    CWalletDB walletdb(strDbFile);
    // A key reserved at the moment is not listed, because its index has left setKeyPool.
    for (int64_t nIndex : setKeyPool)
        setAddress.insert(ReadPoolEntry(walletdb, nIndex, "GetAllReserveKeyHashes()").vchPubKey.ComputeKeyId());
}

// Appends behind the highest index, so the key is handed out after those already pooled.
// UndoRefusedCommit uses it to give back a change key whose old record is gone. Throws for a
// wallet without a file.
int64_t CWallet::AddReserveKey(const CKeyPool& keypool)
{
    SCOPED_LOCK(cs_main);
    SCOPED_LOCK(cs_wallet);
    const int64_t nIndex = NextPoolIndex();
    if (!fHasDbFile || !WriteRecord([&](CWalletDB& walletdb) { return walletdb.PutPoolEntry(nIndex, keypool); }))
        throw std::runtime_error("AddReserveKey() : writing added key failed");
    setKeyPool.insert(nIndex);
    return nIndex;
}

std::unique_ptr<CReserveKey> CWallet::NewReserveKey() { return std::make_unique<CWalletReserveKey>(this); }

// ---------------------------------------------------------------------------
// CWalletReserveKey

bool CWalletReserveKey::GetReservedKey(CPubKey& pubkey)
{
    // An index of -1 means no pool key is held. It stays -1 when the default key is used, so
    // keeping or returning leaves the pool alone and the next call tries the pool again.
    if (nPoolIndex == -1) {
        CKeyPool keypool;
        pOwnerWallet->ReserveKeyFromKeyPool(nPoolIndex, keypool);
        if (nPoolIndex != -1) {
            vchPubKey = keypool.vchPubKey;
        } else if (pOwnerWallet->pubkeyDefault.IsValid()) {
            WriteLog("CReserveKey::GetReservedKey(): Warning: Using default key instead of a new key, top up your "
                     "keypool!\n");
            vchPubKey = pOwnerWallet->pubkeyDefault;
        } else {
            return false;
        }
    }
    pubkey = vchPubKey;
    return true;
}

void CWalletReserveKey::KeepReserved()
{
    if (nPoolIndex != -1)
        pOwnerWallet->KeepPoolKey(nPoolIndex);
    // Clearing the index makes a later ReturnReserved do nothing; otherwise a key already used
    // would go back into the pool.
    nPoolIndex = -1;
    vchPubKey = CPubKey();
}

void CWalletReserveKey::ReturnReserved()
{
    if (nPoolIndex != -1)
        pOwnerWallet->ReturnPoolKey(nPoolIndex);
    nPoolIndex = -1;
    vchPubKey = CPubKey();
}

// ---------------------------------------------------------------------------
// Address book

bool CWallet::SetAddressLabel(const TxDestination& address, const std::string& strLabel)
{
    // Must be read before operator[] below, which creates a missing entry and would make every
    // change look like an update.
    const bool fExisted = mapAddressBook.count(address) != 0;
    mapAddressBook[address] = strLabel;
    AddressBookChanged(this, address, strLabel, IsMine(*this, address), fExisted ? CT_UPDATED : CT_NEW);
    // The label and the signal have already taken effect in memory; false here says only that
    // nothing was written.
    if (!fHasDbFile)
        return false;
    const std::string strAddress = CSarvexAddress(address).ToString();
    return WriteRecord([&](CWalletDB& walletdb) { return walletdb.PutLabel(strAddress, strLabel); });
}

// Signals the deletion even when the address had no entry. As in SetAddressLabel, false means the
// file was not changed, not that the entry is still in memory.
bool CWallet::RemoveAddressLabel(const TxDestination& address)
{
    mapAddressBook.erase(address);
    AddressBookChanged(this, address, "", IsMine(*this, address), CT_DELETED);
    if (!fHasDbFile)
        return false;
    const std::string strAddress = CSarvexAddress(address).ToString();
    return WriteRecord([&](CWalletDB& walletdb) { return walletdb.DropLabel(strAddress); });
}
