// Which transactions the wallet keeps, how they are merged, stored, ordered
// and timed, their spent flags, the rescan and re-acceptance at start-up,
// and the relay of the wallet's unconfirmed transactions.
#include "wallet.h"

#include "block.h"
#include "chain.h"
#include "coins.h"
#include "random.h"
#include "sign.h"
#include "strencodings.h"
#include "timedata.h"
#include "txdb.h"
#include "txrelay.h"
#include "util.h"

#include <algorithm>
#include <stdexcept>

namespace {

// Confirmations from which a transaction carries no ancestors.
constexpr int SUPPORT_COPY_DEPTH = 3;
// Tolerance of the smart time: history items later than this after the
// receive time are passed over.
constexpr int64_t SMART_TIME_TOLERANCE = 300;
// Resend passes are drawn within this interval, and a transaction is resent
// only when received this long before the tip arrived.
constexpr uint64_t RESEND_INTERVAL = 1800;
constexpr int64_t RESEND_MIN_AGE = 300;

// Leaves out the block hash, because AddToWallet compares and merges that field in a step of its
// own.
bool SameBranch(const CMerkleBranchTx& a, const CMerkleBranchTx& b)
{
    return a.vBranch == b.vBranch && a.nTxIndex == b.nTxIndex;
}

} // namespace

// ---------------------------------------------------------------------------
// Spent flags

bool CWalletTx::IsSpent(unsigned int nOut) const
{
    if (nOut >= vout.size())
        throw std::runtime_error("CWalletTx::IsSpent() : nOut out of range");
    // The flag vector may be shorter than vout, or empty; an output without a flag counts as
    // unspent.
    return nOut < vfOutputSpent.size() && vfOutputSpent[nOut] != 0;
}

void CWalletTx::MarkSpent(unsigned int nOut)
{
    if (nOut >= vout.size())
        throw std::runtime_error("CWalletTx::MarkSpent() : nOut out of range");
    // Gives every output a flag before indexing, new ones starting as unspent. The cached credit
    // is dropped only when a flag really changes.
    vfOutputSpent.resize(vout.size(), 0);
    if (!vfOutputSpent[nOut]) {
        vfOutputSpent[nOut] = 1;
        fHasAvailableCredit = false;
    }
}

// ---------------------------------------------------------------------------
// "-walletnotify"

CWalletNotifyQueue::~CWalletNotifyQueue()
{
    {
        std::lock_guard<std::mutex> lock(cs);
        // Set under the lock, so the worker cannot test its wait condition just before this and
        // then sleep through the notification.
        fStop = true;
        if (!queue.empty())
            WriteLog("walletnotify: %zu pending commands dropped at wallet close\n", queue.size());
        queue.clear();
    }
    cvWork.notify_all();
    // Joined after the lock is released, because Run needs cs again to leave its loop. A command
    // already running is waited for, not cut off.
    if (worker.joinable())
        worker.join();
}

// Starts the worker with the first command and does not wait for commands to finish, so
// AddToWallet can call this while holding cs_wallet.
void CWalletNotifyQueue::Push(const std::string& strCommand, const uint256& txid)
{
    std::lock_guard<std::mutex> lock(cs);
    if (fStop)
        return;
    if (!worker.joinable()) {
        try {
            worker = std::thread(&CWalletNotifyQueue::Run, this);
        } catch (const std::exception& e) {
            // This command is dropped; the next Push finds no joinable worker and tries to start
            // one again.
            WriteLog("Error creating thread: %s\n", e.what());
            return;
        }
    }
    queue.emplace_back(strCommand, txid);
    cvWork.notify_one();
}

// Returns at once if no worker was started. Otherwise an empty queue is not enough, since the last
// command taken from it may still be running.
void CWalletNotifyQueue::WaitIdle()
{
    std::unique_lock<std::mutex> lock(cs);
    cvIdle.wait(lock, [this] { return (queue.empty() && !fRunning) || !worker.joinable(); });
}

void CWalletNotifyQueue::Run()
{
    SetThreadName("sarvex-wltnotify");
    std::unique_lock<std::mutex> lock(cs);
    while (true) {
        cvWork.wait(lock, [this] { return fStop || !queue.empty(); });
        if (fStop)
            break;
        const auto [strCommand, txid] = queue.front();
        queue.pop_front();
        // Raised before the lock is released, so WaitIdle does not take an emptied queue for
        // finished work. The command itself runs unlocked, which lets Push add more meanwhile.
        fRunning = true;
        lock.unlock();
        // An exception leaving a thread function would end the process, so a failing command is
        // logged and the loop goes on.
        try {
            runCommandWithPlaceholder(strCommand, txid.ToHex());
        } catch (const std::exception& e) {
            WriteLog("walletnotify: %s\n", e.what());
        }
        lock.lock();
        fRunning = false;
        if (queue.empty())
            cvIdle.notify_all();
    }
    fRunning = false;
    cvIdle.notify_all();
}

// ---------------------------------------------------------------------------
// Adding and merging

int64_t CWallet::ComputeSmartTime(const CWalletTx& wtx, int64_t nBlockTime)
{
    std::list<CAccountingEntry> entries;
    if (fHasDbFile) {
        try {
            CWalletDB(strDbFile).ListAccountCreditDebit("", entries);
        } catch (const std::exception& e) {
            WriteLog("AddToWallet() : accounting entries not read: %s\n", e.what());
            entries.clear();
        }
    }
    std::vector<std::pair<int64_t, int64_t>> vEntries; // (position, time), highest position first
    for (const CAccountingEntry& entry : entries)
        vEntries.emplace_back(entry.nHistoryPos, entry.nEntryTime);
    std::stable_sort(vEntries.begin(), vEntries.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });

    int64_t nLatestNow = wtx.nReceivedTime;
    const int64_t nLatestTolerated = nLatestNow + SMART_TIME_TOLERANCE;
    int64_t nLatestEntry = 0;
    auto itTx = mapHistoryIndex.rbegin();
    auto itEntry = vEntries.begin();
    // Walks transactions and accounting entries together from the highest history position down,
    // the entry first on a tie, and stops at the first item within the tolerance.
    while (itTx != mapHistoryIndex.rend() || itEntry != vEntries.end()) {
        int64_t nTime;
        if (itEntry != vEntries.end() && (itTx == mapHistoryIndex.rend() || itEntry->first >= itTx->first)) {
            nTime = (itEntry++)->second;
        } else {
            const CWalletTx* pwtx = (itTx++)->second;
            // AddToWallet has already indexed wtx, so without this test it would be measured
            // against itself.
            if (pwtx == &wtx)
                continue;
            nTime = pwtx->nSmartTime != 0 ? pwtx->nSmartTime : pwtx->nReceivedTime;
        }
        if (nTime > nLatestTolerated)
            continue;
        nLatestEntry = nTime;
        nLatestNow = std::max(nLatestNow, nTime);
        break;
    }
    // The block time, capped at the later of the receive time and the item found, but never below
    // that item. Received at 1000 with an item at 950, a block time of 900 gives 950 and one of
    // 1200 gives 1000.
    return std::max(nLatestEntry, std::min(nBlockTime, nLatestNow));
}

// A default key that got paid is no longer fresh: a pool key labelled ""
// takes its place, once for each output paying it.
void CWallet::ReplacePaidDefaultKey(const CWalletTx& wtx)
{
    if (!pubkeyDefault.IsValid())
        return;
    // Built once before the loop, so every output is compared with the key that was the default on
    // entry, even after a replacement.
    CScript scriptDefault;
    scriptDefault.PayTo(pubkeyDefault.ComputeKeyId());
    for (const CTxOut& txout : wtx.vout) {
        if (txout.scriptPubKey != scriptDefault)
            continue;
        CPubKey pubkeyNew;
        if (!TakeKeyFromPool(pubkeyNew, false))
            continue;
        // A failed write keeps the paid key as the default; its next
        // payment tries again.
        if (!ChangeDefaultKey(pubkeyNew))
            LogFailure("ReplacePaidDefaultKey() : writing the new default key failed");
        if (!SetAddressLabel(pubkeyNew.ComputeKeyId(), "") && fHasDbFile)
            LogFailure("ReplacePaidDefaultKey() : writing the new default key's label failed");
    }
}

// Inserts a new record or merges news into the stored one, then saves it before any follow-up
// work: default key, spent flags of the coins it uses, change signal and notify command.
bool CWallet::AddToWallet(const CWalletTx& wtxIn)
{
    SCOPED_LOCK(cs_wallet);
    const uint256 txid = wtxIn.GetHash();
    const auto [it, fInserted] = mapWallet.insert({txid, wtxIn});
    CWalletTx& wtx = it->second;
    wtx.AttachToWallet(this);
    bool fUpdated = false;
    if (fInserted) {
        wtx.nReceivedTime = GetNetworkTime();
        wtx.nHistoryPos = TakeNextOrderPos(nullptr);
        wtx.nSmartTime = wtx.nReceivedTime;
        // The insertion above made mapWallet one larger than a complete index, so adding one entry
        // is enough. With 5 records and 4 indexed the new one is added; with 3 indexed the whole
        // index is rebuilt.
        if (mapHistoryIndex.size() + 1 == mapWallet.size()) {
            mapHistoryIndex.emplace(wtx.nHistoryPos, &wtx);
        } else {
            mapHistoryIndex.clear();
            for (const auto& [id, record] : mapWallet)
                mapHistoryIndex.emplace(record.nHistoryPos, &record);
        }
        // Without a known block there is no block time to weigh, and the smart time stays at the
        // receive time set above.
        if (!(wtxIn.hashContainingBlock == 0)) {
            const auto itBlock = mapBlockIndex.find(wtxIn.hashContainingBlock);
            if (itBlock == mapBlockIndex.end())
                WriteLog("AddToWallet() : found %s in block %s not in index\n", txid.ToHex().c_str(),
                         wtxIn.hashContainingBlock.ToHex().c_str());
            else
                wtx.nSmartTime = ComputeSmartTime(wtx, itBlock->second->nTime);
        }
    } else {
        // A zero hash in the incoming copy never replaces a stored one, so seeing the transaction
        // again outside a block does not erase its block.
        if (!(wtxIn.hashContainingBlock == 0) && wtxIn.hashContainingBlock != wtx.hashContainingBlock) {
            wtx.hashContainingBlock = wtxIn.hashContainingBlock;
            fUpdated = true;
        }
        if (wtxIn.nTxIndex != -1 && !SameBranch(wtxIn, wtx)) {
            wtx.vBranch = wtxIn.vBranch;
            wtx.nTxIndex = wtxIn.nTxIndex;
            fUpdated = true;
        }
        if (wtxIn.fSentByUs && wtxIn.fSentByUs != wtx.fSentByUs) {
            wtx.fSentByUs = wtxIn.fSentByUs;
            fUpdated = true;
        }
        // Flags are only ever raised here: stored 1,0 merged with incoming 0,1 becomes 1,1. If
        // either side has no flags at all, the stored ones stay as they are.
        if (!wtxIn.vfOutputSpent.empty() && !wtx.vfOutputSpent.empty()) {
            for (size_t i = 0; i < wtxIn.vfOutputSpent.size() && i < wtx.vfOutputSpent.size(); ++i) {
                if (wtxIn.vfOutputSpent[i] && !wtx.vfOutputSpent[i]) {
                    wtx.vfOutputSpent[i] = 1;
                    wtx.fHasAvailableCredit = false;
                    fUpdated = true;
                }
            }
        }
    }

    WriteLog("AddToWallet %s  %s%s\n", txid.ToHex().c_str(), fInserted ? "new" : "", fUpdated ? "update" : "");
    // When saving fails the record stays in memory, but the follow-up steps below, including the
    // signal and the notify command, are skipped.
    if ((fInserted || fUpdated) && !wtx.SaveToFile())
        return false;
    if (fReplacePaidDefaultKey)
        ReplacePaidDefaultKey(wtx);
    WalletUpdateSpent(wtx);
    TransactionChanged(this, txid, fInserted ? CT_NEW : CT_UPDATED);
    const std::string strNotify = GetOption("-walletnotify", "");
    if (!strNotify.empty())
        notifyQueue.Push(strNotify, txid);
    return true;
}

bool CWallet::AddIfRelevant(const uint256& txid, const CTransaction& tx, const CBlock* pblock, bool fUpdate,
                            bool /*fFindBlock*/)
{
    SCOPED_LOCK(cs_wallet);
    const bool fExisted = mapWallet.count(txid) != 0;
    // With fUpdate false a known transaction is not merged again and does not count as added,
    // which RescanBlocks relies on for its count.
    if (fExisted && !fUpdate)
        return false;
    if (!fExisted) {
        // A payment to the wallet below nMinCoinValue does not by itself make a transaction worth
        // keeping.
        const auto itPaying = std::find_if(tx.vout.begin(), tx.vout.end(), [this](const CTxOut& txout) {
            return txout.nValue >= nMinCoinValue && IsMine(*this, txout.scriptPubKey);
        });
        if (itPaying == tx.vout.end() && GetDebit(tx) <= 0) {
            // The transaction is not kept, yet its inputs are still checked against the wallet's
            // coins.
            WalletUpdateSpent(tx);
            return false;
        }
    }
    CWalletTx wtx(tx);
    wtx.AttachToWallet(this);
    // Done on the local copy, so that AddToWallet receives the block details together with the
    // transaction and can merge them into a stored record.
    if (pblock != nullptr)
        (void)wtx.SetMerkleBranch(pblock);
    return AddToWallet(wtx);
}

void CWallet::WalletUpdateSpent(const CTransaction& tx)
{
    SCOPED_LOCK(cs_wallet);
    for (const CTxIn& txin : tx.vin) {
        const auto it = mapWallet.find(txin.prevout.hash);
        if (it == mapWallet.end())
            continue;
        CWalletTx& wtx = it->second;
        // Checked before IsSpent, which throws for an index beyond vout.
        if (txin.prevout.n >= wtx.vout.size()) {
            WriteLog("WalletUpdateSpent: bad wtx %s\n", wtx.GetHash().ToHex().c_str());
            continue;
        }
        if (wtx.IsSpent(txin.prevout.n) || !IsMine(*this, wtx.vout[txin.prevout.n].scriptPubKey))
            continue;
        WriteLog("WalletUpdateSpent found spent coin %ssvq %s\n", FormatAmount(wtx.CreditAmount()).c_str(),
                 wtx.GetHash().ToHex().c_str());
        wtx.MarkSpent(txin.prevout.n);
        wtx.SaveSpentFlags();
        // The signal names the transaction whose coin was spent, not the one spending it.
        TransactionChanged(this, txin.prevout.hash, CT_UPDATED);
    }
}

void CWallet::NotifyTxUpdated(const uint256& txid)
{
    SCOPED_LOCK(cs_wallet);
    if (mapWallet.count(txid) != 0)
        TransactionChanged(this, txid, CT_UPDATED);
}

bool CWallet::RemoveWalletTx(const uint256& txid)
{
    if (!fHasDbFile)
        return false;
    SCOPED_LOCK(cs_wallet);
    const auto it = mapWallet.find(txid);
    if (it != mapWallet.end()) {
        // The index holds pointers into mapWallet, so the entry must go before the record is
        // erased. It is found by address, which identifies this very record whatever its position.
        for (auto itIndex = mapHistoryIndex.begin(); itIndex != mapHistoryIndex.end(); ++itIndex) {
            if (itIndex->second == &it->second) {
                mapHistoryIndex.erase(itIndex);
                break;
            }
        }
        mapWallet.erase(it);
        try {
            if (!CWalletDB(strDbFile).DropWalletTx(txid))
                LogFailure("RemoveWalletTx() : dropping %s from the file failed", txid.ToHex().c_str());
        } catch (const std::exception& e) {
            WriteLog("RemoveWalletTx() : %s\n", e.what());
        }
    }
    // Also reached when the txid is unknown or the file step failed, which is only logged; false
    // means the wallet has no file.
    return true;
}

bool CWallet::FindWalletTx(const uint256& txid, CWalletTx& wtxOut) const
{
    SCOPED_LOCK(cs_wallet);
    const auto it = mapWallet.find(txid);
    if (it == mapWallet.end())
        return false;
    // Copied under the lock, so the caller can go on reading its own copy after cs_wallet is
    // released.
    wtxOut = it->second;
    return true;
}

bool CWallet::IsSentByUs(const uint256& txid) const
{
    SCOPED_LOCK(cs_wallet);
    const auto it = mapWallet.find(txid);
    return it != mapWallet.end() && it->second.fSentByUs != 0;
}

// ---------------------------------------------------------------------------
// Rescan and re-acceptance

int CWallet::RescanBlocks(CBlockIndex* pindexStart, bool fUpdate)
{
    // The caller brings cs_main, and cs_wallet is taken after it; ReacceptWalletTransactions and
    // ResendWalletTransactions use the same order.
    AssertLockHeld(cs_main);
    SCOPED_LOCK(cs_wallet);
    int nCount = 0;
    for (CBlockIndex* pindex = pindexStart; pindex != nullptr; pindex = pindex->pNextOnMain) {
        CBlock block;
        if (!block.ReadFromDisk(pindex)) {
            WriteLog("RescanBlocks() : block %s at height %d cannot be read; its wallet transactions may be missing\n",
                     pindex->GetBlockHash().ToHex().c_str(), pindex->nHeight);
            // An unreadable block does not end the scan; the counter records that the result may
            // be incomplete.
            ++nRescanUnreadableBlocks;
            continue;
        }
        for (const CTransaction& tx : block.vtx) {
            if (AddIfRelevant(tx.GetHash(), tx, &block, fUpdate, false))
                ++nCount;
        }
    }
    return nCount;
}

void CWallet::ReacceptWalletTransactions()
{
    AssertLockHeld(cs_main);
    bool fRepeat = true;
    // Each pass may discover spends the wallet does not know; the rescan can then add transactions
    // that need the same treatment, so passes repeat until a rescan adds nothing.
    while (fRepeat) {
        SCOPED_LOCK(cs_wallet);
        fRepeat = false;
        bool fMissing = false;
        for (auto& [txid, wtx] : mapWallet) {
            if (wtx.IsCoinbaseTx() && wtx.IsSpent(0))
                continue;
            CCoins coins;
            const bool fInCoins = pCoinsCache->GetCoins(txid, coins);
            // Neither in the coin set nor confirmed, so the transaction is offered to the memory
            // pool again. A coinbase is left out because it is valid only inside a block.
            if (!fInCoins && wtx.ConfirmationDepth() <= 0) {
                // Input checks on: a stored record is not known to be valid,
                // and a double spend must not sit in the pool.
                if (!wtx.IsCoinbaseTx())
                    (void)ResubmitToMemoryPool(wtx, wtx.vSupportTxs, true);
                continue;
            }
            bool fUpdated = false;
            for (unsigned int i = 0; i < wtx.vout.size(); ++i) {
                if (wtx.IsSpent(i))
                    continue;
                // The wallet's flag says unspent but the coin set no longer has the output, so a
                // transaction missing from the wallet must have spent it. The flag is corrected
                // here and fMissing asks for a rescan.
                if (!coins.IsAvailable(i) && IsMine(*this, wtx.vout[i].scriptPubKey)) {
                    wtx.MarkSpent(i);
                    fUpdated = true;
                    fMissing = true;
                }
            }
            if (fUpdated) {
                WriteLog("ReacceptWalletTransactions found spent coin %ssvq %s\n",
                         FormatAmount(wtx.CreditAmount()).c_str(), txid.ToHex().c_str());
                wtx.ForgetAmounts();
                wtx.SaveSpentFlags();
            }
        }
        // Runs after the loop over mapWallet, since it may insert records. Passing false makes the
        // result count additions only, which lets the outer loop end.
        if (fMissing)
            fRepeat = RescanBlocks(pindexGenesisEntry, false) != 0;
    }
}

// ---------------------------------------------------------------------------
// Relay, ancestors and request counts

void CWalletTx::AttachPrevTxs()
{
    AssertLockHeld(cs_main);
    vSupportTxs.clear();
    // The call refreshes the branch and returns the depth. At 3 or more the list stays empty, as
    // cleared above.
    if (SetMerkleBranch(nullptr) >= SUPPORT_COPY_DEPTH)
        return;
    std::vector<uint256> vQueue;
    for (const CTxIn& txin : vin)
        vQueue.push_back(txin.prevout.hash);

    SCOPED_LOCK(pwallet->cs_wallet);
    std::set<uint256> setDone;
    std::map<uint256, const CMerkleBranchTx*> mapAncestors;
    // The queue grows while it is walked, hence the index loop and the copied hash: push_back may
    // move the elements. setDone keeps an ancestor shared by several inputs from being handled
    // twice.
    for (size_t i = 0; i < vQueue.size(); ++i) {
        const uint256 hash = vQueue[i];
        if (!setDone.insert(hash).second)
            continue;
        CMerkleBranchTx copy;
        const auto itWallet = pwallet->mapWallet.find(hash);
        if (itWallet != pwallet->mapWallet.end()) {
            copy = itWallet->second;
            // Ancestors stored with a wallet record become a second source for hashes the wallet
            // lacks. The pointers lead into that record, so cs_wallet stays held for the whole
            // walk.
            for (const CMerkleBranchTx& support : itWallet->second.vSupportTxs)
                mapAncestors[support.GetHash()] = &support;
        } else if (const auto itAncestor = mapAncestors.find(hash); itAncestor != mapAncestors.end()) {
            copy = *itAncestor->second;
        } else {
            continue;
        }
        const int nDepth = copy.SetMerkleBranch(nullptr);
        // An ancestor at depth 2 is kept and its inputs are followed; one at depth 3 is kept too,
        // but the walk stops there.
        if (nDepth < SUPPORT_COPY_DEPTH) {
            for (const CTxIn& txin : copy.vin)
                vQueue.push_back(txin.prevout.hash);
        }
        vSupportTxs.push_back(std::move(copy));
    }
    // The walk finds the nearest ancestors first. For a plain chain, parent then grandparent
    // becomes grandparent then parent, so Rebroadcast sends each before its spender.
    std::reverse(vSupportTxs.begin(), vSupportTxs.end());
}

void CWalletTx::Rebroadcast() const
{
    AssertLockHeld(cs_main);
    AssertLockHeld(pwallet->cs_wallet);
    for (const CMerkleBranchTx& tx : vSupportTxs) {
        // Only a depth of exactly 0 is relayed; confirmed ancestors and those with a negative
        // depth are passed over.
        if (tx.vin.empty() || tx.IsCoinbaseTx() || tx.ConfirmationDepth() != 0)
            continue;
        BroadcastTransaction(tx, tx.GetHash());
    }
    if (IsCoinbaseTx() || ConfirmationDepth() != 0)
        return;
    const uint256 txid = GetHash();
    WriteLog("Relaying wtx %s\n", txid.ToHex().c_str());
    BroadcastTransaction(*this, txid);
}

// Gives -1 when no count is being kept. A coinbase is never relayed alone, so only the count of
// its block is used.
int CWalletTx::RequestCount() const
{
    SCOPED_LOCK(pwallet->cs_wallet);
    const std::map<uint256, int>& mapRequests = pwallet->mapRelayRequests;
    const auto itBlock = (hashContainingBlock == 0) ? mapRequests.end() : mapRequests.find(hashContainingBlock);
    if (IsCoinbaseTx())
        return itBlock != mapRequests.end() ? itBlock->second : -1;
    const auto it = mapRequests.find(GetHash());
    if (it == mapRequests.end())
        return -1;
    // A transaction with no requests of its own falls back to its block: a block count of 4 gives
    // 4, and a block without a count gives 1.
    if (it->second > 0 || (hashContainingBlock == 0))
        return it->second;
    return itBlock != mapRequests.end() ? itBlock->second : 1;
}

void CWalletTx::SaveSpentFlags() const
{
    if (!SaveToFile())
        LogFailure("CWalletTx::SaveSpentFlags() : writing the spent flags of %s failed", GetHash().ToHex().c_str());
}

bool CWalletTx::SaveToFile() const
{
    // A scratch wallet has no file to write to.
    if (!pwallet->fHasDbFile)
        return true;
    // Turns a database exception into false, so callers have a single failure path to handle.
    try {
        return CWalletDB(pwallet->strDbFile).PutWalletTx(GetHash(), *this);
    } catch (const std::exception& e) {
        WriteLog("CWalletTx::SaveToFile() : %s\n", e.what());
        return false;
    }
}

void CWallet::ResendWalletTransactions()
{
    const int64_t nNow = CurrentTime();
    if (nNow < nNextResendTime)
        return;
    // The first call only draws a time and sends nothing, so a start is not followed at once by a
    // resend.
    const bool fFirst = nNextResendTime == 0;
    nNextResendTime = nNow + static_cast<int64_t>(RandomBelow(RESEND_INTERVAL));
    if (fFirst)
        return;

    SCOPED_LOCK(cs_main);
    // Without a new tip since the last pass there was no fresh chance to confirm, so nothing is
    // sent again.
    if (nTipReceivedTime < nLastResendTime)
        return;
    nLastResendTime = CurrentTime();
    WriteLog("ResendWalletTransactions()\n");
    SCOPED_LOCK(cs_wallet);
    // Ordered by receive time, so older transactions go out before newer ones that may spend them;
    // equal times are all kept.
    std::multimap<uint32_t, const CWalletTx*> mapDue;
    for (const auto& [txid, wtx] : mapWallet) {
        // With the tip at 10000, a transaction received at 9700 is not yet due, while one received
        // at 9699 is.
        if (nTipReceivedTime - wtx.nReceivedTime > RESEND_MIN_AGE)
            mapDue.emplace(static_cast<uint32_t>(wtx.nReceivedTime), &wtx);
    }
    for (const auto& [nTime, pwtx] : mapDue)
        pwtx->Rebroadcast();
}

void CWallet::LogBlockCredit(const CBlock& block)
{
    SCOPED_LOCK(cs_wallet);
    if (!block.vtx.empty()) {
        // Looks up the block's first transaction, the coinbase, so other wallet transactions in
        // the block are not reported.
        const auto it = mapWallet.find(block.vtx[0].GetHash());
        if (it != mapWallet.end())
            WriteLog("    mine:  %d  %d  %lld", it->second.ConfirmationDepth(), it->second.BlocksUntilMature(),
                     static_cast<long long>(it->second.CreditAmount()));
    }
    // Written in every case, because the text above carries no line end of its own.
    WriteLog("\n");
}
