/*
 * Turns the messages peers send into changes to the chain, the transaction pool and the address
 * book, and sends back what peers are due. One thread repeats RunMessageHandlerPass, which for a
 * peer first runs ProcessMessages (pending getdata work, then one queued message through
 * ProcessMessage and DispatchMessage) and then RunPeerSendStep (ping, getblocks, addresses,
 * inventory, due getdata). An announced item travels from ProcessInv through ScheduleRequest into
 * the peer's schedule, out through SendDueRequests, and its request time is forgotten once the
 * item is accepted. Handlers run under cs_main, which also guards the request times and salts
 * here. A peer must complete "version" before other commands are handled.
 */
#include "netprocessing.h"

#include "addrman.h"
#include "alert.h"
#include "block.h"
#include "bloom.h"
#include "chain.h"
#include "clientversion.h"
#include "hash.h"
#include "main.h"
#include "merkleblock.h"
#include "net.h"
#include "random.h"
#include "strencodings.h"
#include "sync.h"
#include "timedata.h"
#include "txdb.h"
#include "txmempool.h"
#include "txorphans.h"
#include "txrelay.h"
#include "util.h"
#include "validationstate.h"
#include "walletregistry.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/thread/thread.hpp>

namespace {

// ---------------------------------------------------------------------------
// Process-wide state, all under cs_main

// The latest scheduled request time of each item, with a second index by
// time; a new item beyond the capacity pushes out the earliest other one.
class CRequestTimes
{
public:
    [[nodiscard]] int64_t Get(const CInv& inv) const
    {
        const auto it = mapByItem.find(inv);
        return it == mapByItem.end() ? 0 : it->second;
    }
    // Both maps must describe the same set of items. For a known item the old time is needed to
    // find its entry in the time index, so that entry goes before the stored time is overwritten;
    // the common last line adds the new one.
    void Set(const CInv& inv, int64_t nTime)
    {
        const auto it = mapByItem.find(inv);
        if (it != mapByItem.end()) {
            EraseFromTimeIndex(inv, it->second);
            it->second = nTime;
        } else {
            mapByItem.emplace(inv, nTime);
            // The new item is not in the time index yet, so it cannot evict itself. An insertion
            // that brings the count to MAX_REQUEST_TIMES removes the item with the earliest time,
            // leaving one less than that number.
            if (mapByItem.size() >= MAX_REQUEST_TIMES && !mapByTime.empty()) {
                // The item key is read through the time index, so this erase has to come before
                // the index entry itself is removed.
                mapByItem.erase(mapByTime.begin()->second);
                mapByTime.erase(mapByTime.begin());
            }
        }
        mapByTime.emplace(nTime, inv);
    }
    void Erase(const CInv& inv)
    {
        const auto it = mapByItem.find(inv);
        if (it == mapByItem.end())
            return;
        EraseFromTimeIndex(inv, it->second);
        mapByItem.erase(it);
    }
    [[nodiscard]] size_t size() const { return mapByItem.size(); }
    void clear()
    {
        mapByItem.clear();
        mapByTime.clear();
    }

private:
    // Several items may share one time, so the entries with that time are searched for the one
    // holding this item; the others must stay.
    void EraseFromTimeIndex(const CInv& inv, int64_t nTime)
    {
        auto [first, last] = mapByTime.equal_range(nTime);
        for (auto it = first; it != last; ++it)
            if (it->second == inv) {
                mapByTime.erase(it);
                return;
            }
    }

    std::map<CInv, int64_t> mapByItem;
    std::multimap<int64_t, CInv> mapByTime;
};

CRequestTimes requestTimes;
// In microseconds. ScheduleRequest raises it by at least one per request, so two requests do not
// get the same value from it and keep their order.
int64_t nLastRequestHandedOut = 0;
uint256 hashTrickleSalt;
uint256 hashAddressRelaySalt;
int64_t nLastAddressRebroadcast = 0;
int64_t nLastMessageStartPrint = 0;

// A salt still at its default value has not been drawn. The first use draws it, and later calls
// return the same value until ResetMessageProcessingState clears it, which keeps choices based on
// it stable while peers cannot predict them.
const uint256& DrawnSalt(uint256& salt)
{
    if (salt == uint256())
        salt = RandomHash256();
    return salt;
}

bool IsGetBlocksCandidate(const CNode* pnode)
{
    // The peer may have reported a chain up to 143 blocks shorter than ours: with nBestHeight
    // 1000, a start height of 857 still qualifies and 856 does not. Versions from 32000 up to but
    // not including 32400 are left out.
    return !pnode->fClientOnly && !pnode->fOneShotPeer && !pnode->fCloseRequested && pnode->fHandshakeDone &&
           pnode->nPeerStartHeight >= nBestHeight - 143 &&
           (pnode->nPeerVersion < 32000 || pnode->nPeerVersion >= 32400);
}

// Sends items in messages of at most 1000.
class CBatchSender
{
public:
    CBatchSender(CNode* pnodeIn, const char* pszCommandIn) : pnode(pnodeIn), pszCommand(pszCommandIn) {}
    // Whatever is left below a full batch goes out when the sender leaves scope, so callers need
    // no final Flush. Copying is deleted because a copy would send the same items again.
    ~CBatchSender() { Flush(); }
    CBatchSender(const CBatchSender&) = delete;
    CBatchSender& operator=(const CBatchSender&) = delete;

    void Add(const CInv& inv)
    {
        vItems.push_back(inv);
        // Flushing as soon as 1000 is reached keeps the limit exact: 2500 items leave as 1000,
        // 1000 and, from the destructor, 500.
        if (vItems.size() >= 1000)
            Flush();
    }
    void Flush()
    {
        if (vItems.empty())
            return;
        pnode->SendMessage(pszCommand, vItems);
        vItems.clear();
    }

private:
    CNode* pnode;
    const char* pszCommand;
    std::vector<CInv> vItems;
};

std::string UtcClockText(int64_t nTime)
{
    const std::time_t t = static_cast<std::time_t>(nTime);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof(buf), "%H:%M:%S", &tm);
    return buf;
}

// ---------------------------------------------------------------------------
// Handshake, addresses, ping, alerts

bool ProcessVersion(CNode* pfrom, CDataStream& vRecv)
{
    // A nonzero version means the handshake message was already taken. A second one costs a point
    // and changes none of the values negotiated by the first.
    if (pfrom->nPeerVersion != 0) {
        pfrom->Misbehaving(1);
        return false;
    }
    int32_t nVersion = 0;
    uint64_t nServices = 0;
    int64_t nPeerTime = 0;
    CAddress addrMe;
    // These four fields are required; a shorter message throws, and ProcessMessages catches and
    // logs it. The later fields are optional but ordered, so each is read only if bytes remain
    // after the one before.
    vRecv >> nVersion >> nServices >> nPeerTime >> addrMe;
    pfrom->nPeerVersion = nVersion;
    pfrom->nPeerServices = nServices;
    if (nVersion < MIN_PEER_PROTOCOL_VERSION) {
        WriteLog("partner %s using obsolete version %i; disconnecting\n", pfrom->addrPeer.AddressPortText().c_str(),
                 nVersion);
        pfrom->fCloseRequested = true;
        return false;
    }
    CAddress addrFrom;
    // The default of 1 stands for "no nonce given"; the self-connection test below only looks at
    // values above 1.
    uint64_t nNonce = 1;
    if (!vRecv.empty())
        vRecv >> addrFrom >> nNonce;
    if (!vRecv.empty()) {
        std::string strRaw;
        vRecv >> strRaw;
        if (strRaw.size() > MAX_USER_AGENT_LENGTH) {
            WriteLog("user agent of %u bytes from peer=%d, disconnecting\n", static_cast<unsigned int>(strRaw.size()),
                     pfrom->nPeerId);
            pfrom->fCloseRequested = true;
            return false;
        }
        pfrom->strUserAgentRaw = strRaw;
        pfrom->strUserAgent = StripUnsafeChars(strRaw);
    }
    if (!vRecv.empty()) {
        int32_t nStartHeight = 0;
        vRecv >> nStartHeight;
        pfrom->nPeerStartHeight = nStartHeight;
    }
    if (!vRecv.empty()) {
        uint8_t nRelay = 0;
        vRecv >> nRelay;
        pfrom->fRelayTransactions = nRelay != 0;
    } else {
        // A peer that does not send the relay byte gets transactions announced. Only an explicit
        // zero turns relay off, until a filterload or filterclear turns it on again.
        pfrom->fRelayTransactions = true;
    }

    // addrMe is the address under which the peer says it reached us. It is taken from inbound
    // peers only, and only if public.
    if (pfrom->fInboundPeer && addrMe.IsPublic()) {
        pfrom->addrOwnForPeer = addrMe;
        NoteLocalSeen(addrMe);
    }
    // Our own nonce coming back means that both ends are this node. The check precedes
    // SendVersion, so the inbound end closes without answering. Returning true keeps this from
    // being logged as a failed message, and DispatchMessage sees fCloseRequested and does not mark
    // the address as seen.
    if (nNonce > 1 && IsOwnVersionNonce(nNonce)) {
        WriteLog("connected to self at %s, disconnecting\n", pfrom->addrPeer.AddressPortText().c_str());
        pfrom->fCloseRequested = true;
        return true;
    }
    if (pfrom->fInboundPeer)
        pfrom->SendVersion();
    pfrom->fClientOnly = !(pfrom->nPeerServices & NODE_NETWORK);
    AddPeerTimeSample(pfrom->addrPeer.GetBytes(), nPeerTime);
    pfrom->SendMessage("verack");
    {
        SCOPED_LOCK(pfrom->cs_ssSend);
        // The send stream changes to the lower of both protocol versions only after "verack" has
        // been queued. The receive stream changes separately, when the peer's own "verack"
        // arrives.
        pfrom->ssSend.SetVersion(std::min(pfrom->nPeerVersion, PEER_PROTOCOL_VERSION));
    }
    if (!pfrom->fInboundPeer) {
        // Our own address is offered only on connections we opened, and only while we listen and
        // are past the initial sync; otherwise others would be sent to a node that cannot serve
        // them.
        if (!fListenDisabled && !IsInitialSync()) {
            const CAddress addrLocal = LocalAddressFor(&pfrom->addrPeer);
            if (addrLocal.IsPublic())
                pfrom->QueueAddress(addrLocal);
        }
        if (pfrom->fOneShotPeer || pfrom->nPeerVersion >= 31402 || peerAddresses.Size() < 1000) {
            pfrom->SendMessage("getaddr");
            // The flag tells ProcessAddr that the coming addresses are an answer, so they are
            // stored but not relayed further.
            pfrom->fAskedForAddresses = true;
        }
        peerAddresses.MarkGood(pfrom->addrPeer, GetNetworkTime());
    } else if (static_cast<const CNetAddr&>(addrFrom) == static_cast<const CNetAddr&>(pfrom->addrPeer)) {
        peerAddresses.Insert(addrFrom, addrFrom);
        peerAddresses.MarkGood(addrFrom, GetNetworkTime());
    }
    {
        SCOPED_LOCK(cs_mapAlerts);
        for (const auto& [hash, alert] : mapAlerts)
            alert.RelayTo(pfrom);
    }
    // From here on the peer can pass IsGetBlocksCandidate, so it may be sent the initial getblocks
    // or become the sync node.
    pfrom->fHandshakeDone = true;
    WriteLog("receive version message: %s: version %d, blocks=%d, us=%s, them=%s, peer=%d\n",
             pfrom->strUserAgent.c_str(), pfrom->nPeerVersion, pfrom->nPeerStartHeight,
             addrMe.AddressPortText().c_str(), addrFrom.AddressPortText().c_str(), pfrom->nPeerId);
    peerStartHeights.input(pfrom->nPeerStartHeight);
    return true;
}

// Queues addr to the one or two peers that its day's hash picks.
void RelayAddress(const CAddress& addr, bool fReachable)
{
    // The choice depends on the salt, the address and a day number, so hearing an address again
    // within the day sends it to the same peers instead of spreading it wider. Adding nHash before
    // dividing gives addresses different day boundaries: if nHash leaves a remainder of 3600
    // modulo 86400, the choice changes at 23:00 UTC, not at midnight.
    const uint64_t nHash = addr.HashCode();
    uint256 value = DrawnSalt(hashAddressRelaySalt);
    value ^= uint256(static_cast<uint64_t>(static_cast<uint32_t>(nHash)) << 32);
    value ^= uint256((static_cast<uint64_t>(CurrentTime()) + nHash) / 86400);
    value = Sha256d(value.begin(), value.end());

    SCOPED_LOCK(cs_vNodes);
    std::vector<std::pair<uint256, CNode*>> vKeyed;
    for (CNode* pnode : vNodes) {
        if (pnode->nPeerVersion < 31402)
            continue;
        // Mixing in the node's pointer gives the peers an order that differs from one address to
        // the next. The lowest one or two hashes win, and min() covers having fewer peers than
        // targets.
        const uint256 key =
            value ^ uint256(static_cast<uint64_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pnode))));
        vKeyed.emplace_back(Sha256d(key.begin(), key.end()), pnode);
    }
    std::sort(vKeyed.begin(), vKeyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const size_t nTargets = std::min<size_t>(fReachable ? 2 : 1, vKeyed.size());
    for (size_t i = 0; i < nTargets; ++i)
        vKeyed[i].second->QueueAddress(addr);
}

bool ProcessAddr(CNode* pfrom, CDataStream& vRecv)
{
    std::vector<CAddress> vAddr;
    vRecv >> vAddr;
    // Peers below 31402 are only listened to while the book is small. DispatchMessage repeats this
    // test to decide whether the address counts as seen, so the two must stay the same.
    if (pfrom->nPeerVersion < 31402 && peerAddresses.Size() > 1000)
        return true;
    if (vAddr.size() > MAX_ADDR_ITEMS) {
        pfrom->Misbehaving(20);
        return LogFailure("message addr size() = %zu", vAddr.size());
    }
    const int64_t nNow = GetNetworkTime();
    const int64_t nSince = nNow - 600;
    std::vector<CAddress> vKept;
    for (CAddress& addr : vAddr) {
        boost::this_thread::interruption_point();
        // A time that is implausibly old or more than ten minutes ahead is replaced by one five
        // days back (432000 seconds). The address can still be stored, but it then fails the
        // freshness test below and is not relayed.
        if (addr.nTime <= 100000000 || addr.nTime > nNow + 600)
            addr.nTime = static_cast<uint32_t>(nNow - 432000);
        {
            // The sender evidently knows this address, so SendAddressBatches must not send it
            // back.
            SCOPED_LOCK(pfrom->cs_addresses);
            pfrom->setKnownAddresses.insert(addr);
        }
        const bool fReachable = IsAddressReachable(addr);
        // Only fresh, unsolicited gossip travels on. A public address stamped five minutes ago in
        // a message of 3 is relayed; the same address in a message of 50, or in an answer to our
        // getaddr, is only stored.
        if (addr.nTime > nSince && !pfrom->fAskedForAddresses && vAddr.size() <= 10 && addr.IsPublic())
            RelayAddress(addr, fReachable);
        if (fReachable)
            vKept.push_back(addr);
    }
    peerAddresses.Insert(vKept, pfrom->addrPeer, 2 * 60 * 60);
    // A full message suggests that more of the answer follows, so the flag stays set. A shorter
    // one ends the answer, and later addresses may be relayed again.
    if (vAddr.size() < MAX_ADDR_ITEMS)
        pfrom->fAskedForAddresses = false;
    // A one-shot peer was connected only for its addresses, so the first accepted "addr" message
    // ends the connection, even if its list is empty.
    if (pfrom->fOneShotPeer) {
        WriteLog("OneShot. Disconnecting\n");
        pfrom->fCloseRequested = true;
    }
    return true;
}

void ProcessGetAddr(CNode* pfrom)
{
    // One answer is given per connection. A peer that could repeat the question would collect
    // sample after sample of the book.
    if (pfrom->fGetAddrAnswered) {
        WriteLog("ignoring repeated getaddr peer=%d\n", pfrom->nPeerId);
        return;
    }
    pfrom->fGetAddrAnswered = true;
    {
        SCOPED_LOCK(pfrom->cs_addresses);
        // Addresses still waiting are discarded so that the sample makes up the answer. It is
        // queued, not sent here, and leaves in SendAddressBatches on a pass where this peer is the
        // trickle peer.
        pfrom->vAddressesToSend.clear();
    }
    for (const CAddress& addr : peerAddresses.SampleAddresses())
        pfrom->QueueAddress(addr);
}

void ProcessAlert(CNode* pfrom, CDataStream& vRecv)
{
    CAlert alert;
    vRecv >> alert;
    const uint256 hash = alert.PayloadHash();
    // A repeated alert that was accepted earlier ends here at no cost. A rejected one is not
    // remembered, so sending it again costs another 10 points.
    if (pfrom->setKnownHashes.count(hash))
        return;
    if (alert.AcceptAlert(true)) {
        pfrom->setKnownHashes.insert(hash);
        SCOPED_LOCK(cs_vNodes);
        for (CNode* pnode : vNodes)
            alert.RelayTo(pnode);
    } else {
        pfrom->Misbehaving(10);
    }
}

// ---------------------------------------------------------------------------
// Inventory, data and filters

bool ProcessInv(CNode* pfrom, CDataStream& vRecv)
{
    std::vector<CInv> vInv;
    vRecv >> vInv;
    if (vInv.size() > MAX_INV_ITEMS) {
        pfrom->Misbehaving(20);
        return LogFailure("message inv size() = %zu", vInv.size());
    }
    // The list's size means "no block in it", which no index of the loop below can equal.
    // Otherwise this is the position of the last block, the only place where a known block leads
    // to a further getblocks.
    size_t nLastBlock = vInv.size();
    for (size_t i = vInv.size(); i-- > 0;)
        if (vInv[i].type == INV_BLOCK) {
            nLastBlock = i;
            break;
        }
    for (size_t i = 0; i < vInv.size(); ++i) {
        const CInv& inv = vInv[i];
        boost::this_thread::interruption_point();
        pfrom->AddKnownInventory(inv);
        const bool fHave = HaveInventory(inv);
        if (fDebugOutput)
            WriteLog("  got inventory: %s  %s\n", inv.AsString().c_str(), fHave ? "have" : "new");
        if (!fHave) {
            // During an import or reindex nothing is requested, as "block" messages are not
            // processed then either.
            if (!fImporting && !fReindexing)
                ScheduleRequest(pfrom, inv);
        } else if (inv.type == INV_BLOCK && mapOrphanBlocksByHash.count(inv.hash)) {
            // The block is here but its ancestors are not. The range between our tip and the root
            // of the orphan chain is requested, since asking for the block itself would bring
            // nothing new.
            if (pfrom->SendGetBlocks(pindexTip, GetOrphanChainRoot(mapOrphanBlocksByHash[inv.hash])))
                WriteLog("send getblocks for %s peer=%d\n", inv.hash.ToHex().c_str(), pfrom->nPeerId);
        } else if (i == nLastBlock) {
            // When the last announced block is known, the peer is asked to continue from it;
            // without this a batch holding nothing new would stall the sync. HaveInventory
            // returned true and the orphan case was handled above, so the entry exists in
            // mapBlockIndex and operator[] does not insert a null one.
            if (pfrom->SendGetBlocks(mapBlockIndex[inv.hash], uint256()))
                WriteLog("send last getblocks for %s peer=%d\n", inv.hash.ToHex().c_str(), pfrom->nPeerId);
            if (fDebugOutput)
                WriteLog("force request: %s\n", inv.AsString().c_str());
        }
        NoteWalletTxRequest(inv.hash);
    }
    return true;
}

bool ProcessGetDataMessage(CNode* pfrom, CDataStream& vRecv)
{
    std::vector<CInv> vInv;
    vRecv >> vInv;
    if (vInv.size() > MAX_INV_ITEMS) {
        pfrom->Misbehaving(20);
        return LogFailure("message getdata size() = %zu", vInv.size());
    }
    if (vInv.size() != 1 || fDebugNetOutput)
        WriteLog("received getdata (%zu invsz) peer=%d\n", vInv.size(), pfrom->nPeerId);
    if (vInv.size() == 1 || (fDebugNetOutput && !vInv.empty()))
        WriteLog("received getdata for: %s peer=%d\n", vInv[0].AsString().c_str(), pfrom->nPeerId);
    {
        // ProcessMessages already holds this lock when a message arrives here, and ProcessGetData
        // takes it once more, so the mutex has to stay recursive.
        SCOPED_LOCK(pfrom->cs_vRecvMsg);
        pfrom->vGetDataQueue.insert(pfrom->vGetDataQueue.end(), vInv.begin(), vInv.end());
    }
    // Answering starts at once but may stop early, on a full send buffer or after one block. The
    // rest stays in vGetDataQueue, and ProcessMessages resumes it before taking the peer's next
    // message.
    ProcessGetData(pfrom);
    return true;
}

// The main-chain entry after the first known locator id, among its first
// MAX_LOCATOR_IDS; null when that entry is the tip.
CBlockIndex* LocatorSuccessor(CBlockLocator& locator)
{
    // Cutting the list before the search bounds the work a long locator can cause. Known ids
    // beyond the cut are not considered.
    if (locator.vHave.size() > MAX_LOCATOR_IDS)
        locator.vHave.resize(MAX_LOCATOR_IDS);
    CBlockIndex* pindex = locator.FindFirstKnown();
    return pindex != nullptr ? pindex->pNextOnMain : nullptr;
}

void ProcessGetBlocks(CNode* pfrom, CDataStream& vRecv)
{
    CBlockLocator locator;
    uint256 hashStop;
    vRecv >> locator >> hashStop;
    CBlockIndex* pindex = LocatorSuccessor(locator);
    WriteLog("getblocks %d to %s limit %d peer=%d\n", pindex != nullptr ? pindex->nHeight : -1,
             hashStop == uint256() ? "0" : hashStop.ToHex().c_str(), GETBLOCKS_LIMIT, pfrom->nPeerId);
    // Hashes are queued from the successor up to, but not including, hashStop, or until the budget
    // runs out. With no successor nothing is queued and the peer gets no answer.
    for (int nBudget = GETBLOCKS_LIMIT; pindex != nullptr; pindex = pindex->pNextOnMain) {
        const uint256 hash = pindex->GetBlockHash();
        if (hash == hashStop) {
            WriteLog("  getblocks stopping at %d %s\n", pindex->nHeight, hash.ToHex().c_str());
            break;
        }
        pfrom->QueueInventory(CInv(INV_BLOCK, hash));
        if (--nBudget == 0) {
            WriteLog("  getblocks stopping at limit %d %s\n", pindex->nHeight, hash.ToHex().c_str());
            // Remembering the last hash of a full batch lets the sync continue: when the peer asks
            // for this block, ProcessGetData also announces our best block, which prompts the peer
            // to send its next getblocks.
            pfrom->hashContinueAfter = hash;
            break;
        }
    }
}

// A header followed by an empty transaction list, as "headers" carries it.
struct CHeaderOnlyBlock {
    CBlockHeader header;
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        ::Serialize(s, header);
        EmitCompactSize(s, 0);
    }
};

bool ProcessGetHeaders(CNode* pfrom, CDataStream& vRecv)
{
    CBlockLocator locator;
    uint256 hashStop;
    vRecv >> locator >> hashStop;
    CBlockIndex* pindex = nullptr;
    // With an empty locator hashStop names the wanted block itself. The loop below then stops
    // right after its first entry, so the answer is that single header.
    if (locator.vHave.empty()) {
        const auto it = mapBlockIndex.find(hashStop);
        if (it == mapBlockIndex.end())
            return false; // no answer, and no last-seen step
        pindex = it->second;
    } else {
        pindex = LocatorSuccessor(locator);
    }
    WriteLog("getheaders %d to %s\n", pindex != nullptr ? pindex->nHeight : -1, hashStop.ToHex().c_str());
    std::vector<CHeaderOnlyBlock> vHeaders;
    for (; pindex != nullptr; pindex = pindex->pNextOnMain) {
        vHeaders.push_back({pindex->GetBlockHeader()});
        // Both ends are checked after the header has been added, so unlike in ProcessGetBlocks the
        // stop block is part of the answer. With nothing to offer, an empty list is still sent.
        if (vHeaders.size() >= static_cast<size_t>(GETHEADERS_LIMIT) || pindex->GetBlockHash() == hashStop)
            break;
    }
    pfrom->SendMessage("headers", vHeaders);
    return true;
}

// Offers the orphans that spend outputs of txid (and, in turn, of every
// orphan accepted) to the pool; accepted ones are relayed.
void AcceptOrphansOf(const uint256& txid)
{
    // vWork grows while it is walked, which is why the loop uses an index. If B spends A and C
    // spends B, starting from A accepts B, appends it, and the next round finds C.
    std::vector<uint256> vWork{txid};
    // txid itself is on the list in case it had been stored as an orphan before it was accepted.
    // Dropping is left to the end, and ids already listed are skipped by the walk.
    std::vector<uint256> vDrop{txid};
    for (size_t i = 0; i < vWork.size(); ++i) {
        const auto itSpenders = mapOrphanByPrevout.find(vWork[i]);
        if (itSpenders == mapOrphanByPrevout.end())
            continue;
        const std::set<uint256> setSpenders = itSpenders->second; // the walk may change the store
        for (const uint256& orphanId : setSpenders) {
            const auto itOrphan = mapOrphan.find(orphanId);
            if (itOrphan == mapOrphan.end() || std::count(vDrop.begin(), vDrop.end(), orphanId))
                continue;
            const CTransaction orphan = itOrphan->second;
            // A separate state per orphan keeps its failure from being charged to the peer whose
            // transaction started the walk.
            CValidationState stateOrphan;
            bool fMissing = false;
            if (AcceptToMemoryPool(orphan, stateOrphan, true, true, &fMissing)) {
                WriteLog("   accepted orphan tx %s\n", orphanId.ToHex().c_str());
                BroadcastTransaction(orphan, orphanId);
                ForgetRequestTime(CInv(INV_TX, orphanId));
                vWork.push_back(orphanId);
                vDrop.push_back(orphanId);
            } else if (!fMissing) {
                // Rejected for another reason than missing inputs, so waiting longer will not
                // help. An orphan that still lacks inputs is on neither list and stays in the
                // store.
                vDrop.push_back(orphanId);
                WriteLog("   removed orphan tx %s\n", orphanId.ToHex().c_str());
            }
        }
    }
    for (const uint256& id : vDrop)
        DropOrphanTx(id);
}

void ProcessTx(CNode* pfrom, CDataStream& vRecv)
{
    CTransaction tx;
    vRecv >> tx;
    const uint256 txid = tx.GetHash();
    const CInv inv(INV_TX, txid);
    pfrom->AddKnownInventory(inv);
    CValidationState state;
    bool fMissingInputs = false;
    if (AcceptToMemoryPool(tx, state, true, true, &fMissingInputs)) {
        BroadcastTransaction(tx, txid);
        // Only acceptance clears the request time. After a rejection the old time remains, and
        // ScheduleRequest places another request for the same item at least two minutes after it.
        ForgetRequestTime(inv);
        WriteLog("AcceptToMemoryPool: %s %s : accepted %s (poolsz %zu)\n", pfrom->addrPeer.AddressPortText().c_str(),
                 pfrom->strUserAgent.c_str(), txid.ToHex().c_str(), mempool.size());
        AcceptOrphansOf(txid);
    } else if (fMissingInputs) {
        // The transaction may spend outputs of one not yet received, so it is kept for
        // AcceptOrphansOf to retry. Trimming right after the insertion holds the store to
        // MAX_ORPHAN_TRANSACTIONS.
        StoreOrphanTx(tx);
        const unsigned int nEvicted = TrimOrphanPool(MAX_ORPHAN_TRANSACTIONS);
        if (nEvicted > 0)
            WriteLog("mapOrphan overflow, removed %u tx\n", nEvicted);
    }
    if (state.IsInvalid()) {
        WriteLog("%s from %s %s was not accepted into the memory pool\n", txid.ToHex().c_str(),
                 pfrom->addrPeer.AddressPortText().c_str(), pfrom->strUserAgent.c_str());
        if (state.GetScore() > 0)
            pfrom->Misbehaving(state.GetScore());
    }
}

void ProcessBlockMessage(CNode* pfrom, CDataStream& vRecv)
{
    CBlock block;
    vRecv >> block;
    const uint256 hash = block.GetHash();
    WriteLog("received block with height %d and hash %s from peer=%d (your current bestHeight: %d)\n",
             static_cast<int>(block.nHeight), hash.ToHex().c_str(), pfrom->nPeerId, nBestHeight);
    const CInv inv(INV_BLOCK, hash);
    pfrom->AddKnownInventory(inv);
    CValidationState state;
    // If the data may have been corrupted on the way, the hash says nothing against the real
    // block, so the request time is cleared and the block can be requested again without delay.
    // Other rejected blocks keep theirs.
    if (ProcessBlock(state, pfrom, &block, nullptr) || state.CorruptionPossible())
        ForgetRequestTime(inv);
    if (state.IsInvalid() && state.GetScore() > 0)
        pfrom->Misbehaving(state.GetScore());
}

void ProcessMempool(CNode* pfrom)
{
    const int64_t nNow = CurrentTime();
    // Zero means that no answer has been given yet, so the first request passes. An ignored
    // request does not move the time, so asking repeatedly does not extend the wait.
    if (pfrom->nLastMempoolAnswer != 0 && nNow - pfrom->nLastMempoolAnswer < MEMPOOL_ANSWER_INTERVAL) {
        WriteLog("ignoring mempool request within a minute of the last peer=%d\n", pfrom->nPeerId);
        return;
    }
    pfrom->nLastMempoolAnswer = nNow;
    std::vector<CInv> vInv;
    {
        SCOPED_LOCK(mempool.cs);
        // The pool's lock comes before the filter's. The filter lock is needed throughout because
        // matching may change the filter and the filter commands replace it. The inventory is sent
        // only after both are released.
        SCOPED_LOCK(pfrom->cs_filter);
        std::vector<uint256> vTxIds;
        mempool.ListTxIds(vTxIds);
        for (const uint256& txid : vTxIds) {
            if (vInv.size() >= MAX_INV_ITEMS)
                break;
            const auto it = mempool.mapTransactions.find(txid);
            if (it != mempool.mapTransactions.end() && pfrom->pBloomFilter->MatchAndUpdate(it->second, txid))
                vInv.emplace_back(INV_TX, txid);
        }
    }
    if (!vInv.empty())
        pfrom->SendMessage("inv", vInv);
}

void ProcessFilterLoad(CNode* pfrom, CDataStream& vRecv)
{
    CPeerBloomFilter filter;
    vRecv >> filter;
    if (!filter.FitsLimits()) {
        pfrom->Misbehaving(100);
    } else {
        SCOPED_LOCK(pfrom->cs_filter);
        pfrom->pBloomFilter = std::make_unique<CPeerBloomFilter>(filter);
        pfrom->pBloomFilter->RefreshFullEmpty();
    }
    // A filter implies that the peer wants matching transactions, so this overrides a zero relay
    // byte in its "version" message.
    pfrom->fRelayTransactions = true;
}

void ProcessFilterAdd(CNode* pfrom, CDataStream& vRecv)
{
    std::vector<unsigned char> vData;
    vRecv >> vData;
    if (vData.size() > MAX_BLOOM_ADD_SIZE) {
        pfrom->Misbehaving(100);
        return;
    }
    SCOPED_LOCK(pfrom->cs_filter);
    pfrom->pBloomFilter->Add(vData);
}

void ProcessFilterClear(CNode* pfrom)
{
    {
        SCOPED_LOCK(pfrom->cs_filter);
        // Clearing installs a default filter and not a null pointer, because ProcessMempool and
        // ProcessGetData dereference pBloomFilter without testing it.
        pfrom->pBloomFilter = std::make_unique<CPeerBloomFilter>();
    }
    pfrom->fRelayTransactions = true;
}

bool IsFilterCommand(const std::string& strCommand)
{
    return strCommand == "filterload" || strCommand == "filteradd" || strCommand == "filterclear";
}

// Runs the handler of the command. fMarkSeen tells whether the peer's
// address is marked as connected afterwards.
bool DispatchMessage(CNode* pfrom, const std::string& strCommand, CDataStream& vRecv, bool& fMarkSeen)
{
    fMarkSeen = true;
    if (strCommand == "version") {
        const bool fOk = ProcessVersion(pfrom, vRecv);
        fMarkSeen = !pfrom->fCloseRequested; // not after a self-connection
        return fOk;
    }
    // Anything sent before "version" costs a point and is not handled, since the handlers rely on
    // the peer's version and services being set.
    if (pfrom->nPeerVersion == 0) {
        pfrom->Misbehaving(1);
        return false;
    }
    if (strCommand == "verack") {
        pfrom->SetReceiveVersion(std::min(pfrom->nPeerVersion, PEER_PROTOCOL_VERSION));
    } else if (strCommand == "misbehave") {
        int32_t nScore = 0;
        vRecv >> nScore;
        WriteLog("peer=%d says we are misbehaving %d\n", pfrom->nPeerId, nScore);
    } else if (strCommand == "addr") {
        // Decided before ProcessAddr runs, because that call can itself grow the book past 1000
        // and change the result.
        if (pfrom->nPeerVersion < 31402 && peerAddresses.Size() > 1000)
            fMarkSeen = false;
        return ProcessAddr(pfrom, vRecv);
    } else if (strCommand == "inv") {
        return ProcessInv(pfrom, vRecv);
    } else if (strCommand == "getdata") {
        return ProcessGetDataMessage(pfrom, vRecv);
    } else if (strCommand == "getblocks") {
        ProcessGetBlocks(pfrom, vRecv);
    } else if (strCommand == "getheaders") {
        if (!ProcessGetHeaders(pfrom, vRecv))
            fMarkSeen = false;
    } else if (strCommand == "tx") {
        ProcessTx(pfrom, vRecv);
    } else if (strCommand == "block") {
        if (!fImporting && !fReindexing)
            ProcessBlockMessage(pfrom, vRecv);
    } else if (strCommand == "getaddr") {
        ProcessGetAddr(pfrom);
    } else if (strCommand == "mempool") {
        ProcessMempool(pfrom);
    } else if (strCommand == "ping") {
        uint64_t nNonce = 0;
        vRecv >> nNonce;
        pfrom->SendMessage("pong", nNonce);
    } else if (strCommand == "alert") {
        // This test must stay ahead of the three filter branches, which do not check the option
        // themselves. Commands that match no branch are ignored and count as handled.
        ProcessAlert(pfrom, vRecv);
    } else if (IsFilterCommand(strCommand) && !fAllowBloomFilters) {
        pfrom->CloseAndDisconnect();
        return LogFailure("peer %s attempted to set a bloom filter even though we do not advertise that service",
                          pfrom->addrPeer.AddressPortText().c_str());
    } else if (strCommand == "filterload") {
        ProcessFilterLoad(pfrom, vRecv);
    } else if (strCommand == "filteradd") {
        ProcessFilterAdd(pfrom, vRecv);
    } else if (strCommand == "filterclear") {
        ProcessFilterClear(pfrom);
    }
    return true;
}

bool IsLastSeenCommand(const std::string& strCommand)
{
    return strCommand == "version" || strCommand == "addr" || strCommand == "inv" || strCommand == "getdata" ||
           strCommand == "ping";
}

// ---------------------------------------------------------------------------
// Send step

void SendAddressBatches(CNode* pto)
{
    std::vector<CAddress> vBatch;
    std::vector<CAddress> vToSend;
    {
        SCOPED_LOCK(pto->cs_addresses);
        // Taking the queue in one swap keeps cs_addresses held only briefly and lets the messages
        // go out without it. Inserting into the known set doubles as the filter: an address the
        // peer already has, or a duplicate in the queue, is dropped.
        vToSend.swap(pto->vAddressesToSend);
        for (const CAddress& addr : vToSend)
            if (pto->setKnownAddresses.insert(addr))
                vBatch.push_back(addr);
    }
    for (size_t i = 0; i < vBatch.size(); i += 1000) {
        const size_t nEnd = std::min(vBatch.size(), i + 1000);
        pto->SendMessage("addr", std::vector<CAddress>(vBatch.begin() + i, vBatch.begin() + nEnd));
    }
}

// Whether a transaction item waits for the trickle peer.
bool WaitsForTrickle(const CInv& inv)
{
    const uint256 value = inv.hash ^ DrawnSalt(hashTrickleSalt);
    const uint256 hash = Sha256d(value.begin(), value.end());
    // Three of four transactions wait. A first hash byte of 0x08 has its low two bits clear and
    // may go at once; 0x0A leaves 2 and waits. The shared salt makes the answer the same for all
    // peers, so a waiting item does not leak out early through another one.
    if ((hash.begin()[0] & 3) != 0)
        return true;
    // The node's own transactions wait even when the hash would let them go, which makes it harder
    // to tell where they started.
    return IsSentByOwnWallet(inv.hash);
}

void SendPendingInventory(CNode* pto, bool fTrickle)
{
    std::vector<CInv> vPending;
    {
        SCOPED_LOCK(pto->cs_inventory);
        // The queue is emptied under the lock, judged without it, and the lock is then taken again
        // to sort items into sent and kept. Other threads may queue items or learn of inventory in
        // between.
        vPending.swap(pto->vPendingInventory);
    }
    // Asked before cs_inventory is taken again: the wallet's lock comes first.
    std::vector<char> vfWaits(vPending.size(), 0);
    for (size_t i = 0; i < vPending.size(); ++i)
        vfWaits[i] = vPending[i].type == INV_TX && !fTrickle && WaitsForTrickle(vPending[i]);
    std::vector<CInv> vBatch;
    {
        SCOPED_LOCK(pto->cs_inventory);
        std::vector<CInv> vKept;
        for (size_t i = 0; i < vPending.size(); ++i) {
            const CInv& inv = vPending[i];
            // Checked now and not at the swap, since the peer may have announced the item in the
            // meantime. Known items are dropped, even those that were waiting for the trickle
            // turn.
            if (pto->setKnownInventory.count(inv))
                continue;
            if (vfWaits[i]) {
                vKept.push_back(inv);
                continue;
            }
            if (pto->setKnownInventory.insert(inv))
                vBatch.push_back(inv);
        }
        // Items queued meanwhile follow the kept ones.
        vKept.insert(vKept.end(), pto->vPendingInventory.begin(), pto->vPendingInventory.end());
        pto->vPendingInventory.swap(vKept);
    }
    CBatchSender sender(pto, "inv");
    for (const CInv& inv : vBatch)
        sender.Add(inv);
}

void SendDueRequests(CNode* pto)
{
    // Schedule times are in microseconds. The schedule is ordered by time, so the loop ends at the
    // first request that is not yet due.
    const int64_t nNow = CurrentTime() * 1000000;
    CBatchSender sender(pto, "getdata");
    while (!pto->mapRequestSchedule.empty() && pto->mapRequestSchedule.begin()->first <= nNow) {
        const CInv inv = pto->mapRequestSchedule.begin()->second;
        pto->mapRequestSchedule.erase(pto->mapRequestSchedule.begin());
        // The entry leaves both the schedule and the set together; if it stayed in the set,
        // ScheduleRequest would refuse this item from this peer from then on.
        pto->setScheduledRequests.erase(inv);
        // Another peer may have delivered the item since it was scheduled, and then no request is
        // needed.
        if (HaveInventory(inv))
            continue;
        if (fDebugNetOutput)
            WriteLog("sending getdata: %s peer=%d\n", inv.AsString().c_str(), pto->nPeerId);
        sender.Add(inv);
    }
}

void RebroadcastOwnAddress()
{
    // Called in the send step of single peers but acting on all of them, so the time check makes
    // it run about once a day. The initial zero lets it run as soon as the initial sync is over.
    const int64_t nNow = CurrentTime();
    if (IsInitialSync() || nNow - nLastAddressRebroadcast <= 24 * 60 * 60)
        return;
    SCOPED_LOCK(cs_vNodes);
    for (CNode* pnode : vNodes) {
        // From the second round on the known sets are emptied, because otherwise
        // SendAddressBatches would drop our address as already sent.
        if (nLastAddressRebroadcast != 0) {
            SCOPED_LOCK(pnode->cs_addresses);
            pnode->setKnownAddresses.clear();
        }
        if (!fListenDisabled) {
            const CAddress addrLocal = LocalAddressFor(&pnode->addrPeer);
            if (addrLocal.IsPublic())
                pnode->QueueAddress(addrLocal);
        }
    }
    nLastAddressRebroadcast = nNow;
}

// ---------------------------------------------------------------------------
// Message handler

// The qualifying peer of the copy that was heard from longest ago.
CNode* ChooseSyncNode(const std::vector<CNode*>& vCopy)
{
    CNode* pBest = nullptr;
    double dBestScore = 0;
    for (CNode* pnode : vCopy) {
        if (!IsGetBlocksCandidate(pnode))
            continue;
        // The score is the negated receive time, so a peer last heard from at 1000 beats one at
        // 2000. Scores are not positive, so the starting value of 0 cannot be beaten; the null
        // test is what admits the first candidate. On a tie the earlier peer stays.
        const double dScore = -static_cast<double>(pnode->nLastReceiveTime.load());
        if (pBest == nullptr || dScore > dBestScore) {
            pBest = pnode;
            dBestScore = dScore;
        }
    }
    return pBest;
}

} // namespace

// ---------------------------------------------------------------------------

bool ProcessMessages(CNode* pfrom)
{
    AssertLockHeld(pfrom->cs_vRecvMsg);
    // Answers come in the order of the requests: while getdata items remain, no new message of
    // this peer is processed. The caller must hold cs_vRecvMsg throughout, as msg below refers
    // into the queue.
    if (!pfrom->vGetDataQueue.empty()) {
        ProcessGetData(pfrom);
        if (!pfrom->vGetDataQueue.empty())
            return true;
    }
    if (pfrom->fCloseRequested || pfrom->vRecvMsg.empty())
        return true;
    CNetMessage& msg = pfrom->vRecvMsg.front();
    {
        SCOPED_LOCK(pfrom->cs_vSend);
        // A peer that does not read its answers gets no more work done for it; its messages wait
        // until the send buffer drains.
        if (pfrom->nSendSize >= SendBufferLimit())
            return true;
    }
    if (!msg.IsComplete())
        return true;

    const std::string strCommand = msg.msgHeader.GetCommand();
    const unsigned int nMessageSize = msg.msgHeader.nMessageSize;
    bool fOk = false;
    try {
        {
            SCOPED_LOCK(cs_main);
            fOk = ProcessMessage(pfrom, strCommand, msg.ssPayload);
        }
        boost::this_thread::interruption_point();
    } catch (const boost::thread_interrupted&) {
        // Rethrown so that the thread can be stopped; the catch-all below would otherwise swallow
        // the interruption. Other exceptions end up as a logged failure of this one message.
        throw;
    } catch (const std::ios_base::failure& e) {
        const std::string strWhat = e.what();
        if (strWhat.find("end of data") != std::string::npos)
            WriteLog("ProcessMessages(%s, %u bytes) : Exception '%s' caught, normally caused by a message being "
                     "shorter than its stated length\n",
                     strCommand.c_str(), nMessageSize, e.what());
        else if (strWhat.find("size too large") != std::string::npos)
            WriteLog("ProcessMessages(%s, %u bytes) : Exception '%s' caught\n", strCommand.c_str(), nMessageSize,
                     e.what());
        else
            LogException(&e, "ProcessMessages()");
    } catch (const std::exception& e) {
        LogException(&e, "ProcessMessages()");
    } catch (...) {
        LogException(nullptr, "ProcessMessages()");
    }
    if (!fOk)
        WriteLog("ProcessMessage(%s, %u bytes) FAILED\n", strCommand.c_str(), nMessageSize);

    // The message is removed even if its handler failed or threw, or it would be tried again on
    // each pass.
    if (!pfrom->fCloseRequested) {
        // Measured before the message is removed, since removing it may bring the total under the
        // limit and hide that reading had been held back.
        const bool fWasAtCap = pfrom->QueuedReceiveBytes() > ReceiveBufferLimit();
        pfrom->vRecvMsg.pop_front();
        if (fWasAtCap)
            WakeSocketHandler(); // the socket handler reads this peer again
    }
    return true;
}

CPayloadBound PayloadBound(const std::string& strCommand)
{
    // The figures follow the wire layout. An address is 8 bytes of services, 16 of IP and 2 of
    // port, plus 4 for the time; in "version" it has no time, hence 26. An inventory item is a
    // 4-byte type and a 32-byte hash, 36 together. Changing a message's format means changing its
    // bound here.
    constexpr uint32_t ADDRESS_BYTES = 30;        // with its time, after the handshake
    constexpr uint32_t HEADERS_ENTRY_BYTES = 186; // full header and an empty transaction list
    constexpr uint32_t INV_LIST_BYTES = CompactSizeWidth(MAX_INV_ITEMS) + MAX_INV_ITEMS * 36;
    constexpr uint32_t LOCATOR_BYTES = 4 + CompactSizeWidth(MAX_LOCATOR_ENTRIES) + MAX_LOCATOR_ENTRIES * 32 + 32;
    // The terms are in the order ProcessVersion reads them: version, services, time, two
    // addresses, nonce, user agent with its length, start height and relay byte.
    constexpr uint32_t VERSION_BYTES =
        4 + 8 + 8 + 26 + 26 + 8 + CompactSizeWidth(MAX_USER_AGENT_LENGTH) + MAX_USER_AGENT_LENGTH + 4 + 1;
    static const std::map<std::string, CPayloadBound> mapBounds = {
        {"version", {VERSION_BYTES, 20}},
        {"verack", {0, 20}},
        {"addr", {CompactSizeWidth(MAX_ADDR_ITEMS) + MAX_ADDR_ITEMS * ADDRESS_BYTES, 20}},
        {"inv", {INV_LIST_BYTES, 20}},
        {"getdata", {INV_LIST_BYTES, 20}},
        {"notfound", {INV_LIST_BYTES, 20}},
        {"getblocks", {LOCATOR_BYTES, 20}},
        {"getheaders", {LOCATOR_BYTES, 20}},
        {"headers", {CompactSizeWidth(GETHEADERS_LIMIT) + GETHEADERS_LIMIT * HEADERS_ENTRY_BYTES, 20}},
        {"tx", {MAX_BLOCK_SIZE, 20}},
        {"block", {MAX_BLOCK_SIZE, 20}},
        {"merkleblock", {MAX_BLOCK_SIZE, 20}},
        {"getaddr", {0, 20}},
        {"mempool", {0, 20}},
        {"ping", {8, 20}},
        {"pong", {8, 20}},
        {"alert", {MAX_BLOCK_SIZE, 20}}, // its format sets no smaller bound
        // The handlers give an oversized filter or item 100 points.
        {"filterload", {CompactSizeWidth(MAX_BLOOM_FILTER_SIZE) + MAX_BLOOM_FILTER_SIZE + 4 + 4 + 1, 100}},
        {"filteradd", {CompactSizeWidth(MAX_BLOOM_ADD_SIZE) + MAX_BLOOM_ADD_SIZE, 100}},
        {"filterclear", {0, 20}},
        {"misbehave", {4, 20}},
    };
    const auto it = mapBounds.find(strCommand);
    // A command not in the table may be as large as a block, so unknown messages are still
    // bounded.
    return it != mapBounds.end() ? it->second : CPayloadBound{MAX_BLOCK_SIZE, 20};
}

bool ProcessMessage(CNode* pfrom, const std::string& strCommand, CDataStream& vRecv)
{
    AssertLockHeld(cs_main);
    AddPeriodicEntropy();
    if (fDebugOutput)
        WriteLog("received: %s (%zu bytes)\n", strCommand.c_str(), vRecv.size());
    // Drops on average one message in n for testing: with the option at 50, about 2 percent. A
    // dropped message counts as handled.
    if (mapOptions.count("-dropmessagestest") && RandomBelow(GetIntOption("-dropmessagestest", 0)) == 0) {
        WriteLog("dropmessagestest DROPPING RECV MESSAGE\n");
        return true;
    }
    if (fDebugOutput && GetBoolOption("-printmessagestart", false) &&
        GetNetworkTime() - nLastMessageStartPrint > 30) {
        unsigned char messageStart[MESSAGE_START_SIZE];
        LoadMessageStart(messageStart);
        WriteLog("ProcessMessages : AdjustedTime=%lld MessageStart=%s\n", static_cast<long long>(GetNetworkTime()),
                 BytesToHex(messageStart, messageStart + MESSAGE_START_SIZE, false).c_str());
        nLastMessageStartPrint = GetNetworkTime();
    }
    bool fMarkSeen = true;
    if (!DispatchMessage(pfrom, strCommand, vRecv, fMarkSeen))
        return false;
    // Only connections we opened refresh the address book's time, and only after the handler
    // succeeded; a handler that throws skips this too.
    if (fMarkSeen && pfrom->fOpenedByUs && IsLastSeenCommand(strCommand))
        MarkAddressConnected(pfrom->addrPeer);
    return true;
}

void ProcessGetData(CNode* pfrom)
{
    // As the message handler takes them (sync.h): the receive lock, then cs_main.
    SCOPED_LOCK(pfrom->cs_vRecvMsg);
    SCOPED_LOCK(cs_main);
    std::vector<CInv> vNotFound;
    size_t nConsumed = 0;
    auto& queue = pfrom->vGetDataQueue;
    while (nConsumed < queue.size()) {
        {
            SCOPED_LOCK(pfrom->cs_vSend);
            // Stops on a full send buffer, or when the peer has asked for blocks faster than it
            // takes data: after 10 block requests at least 800 bytes must have been sent before
            // more items are served. Unserved items remain queued.
            if (pfrom->nSendSize >= SendBufferLimit() || 80 * pfrom->nBlocksAsked > pfrom->nSentBytes)
                break;
        }
        boost::this_thread::interruption_point();
        const CInv inv = queue[nConsumed++];
        const bool fBlockItem = inv.type == INV_BLOCK || inv.type == INV_FILTERED_BLOCK;
        if (fBlockItem) {
            ++pfrom->nBlocksAsked;
            const auto it = mapBlockIndex.find(inv.hash);
            if (it != mapBlockIndex.end()) {
                CBlock block;
                if (block.ReadFromDisk(it->second)) {
                    if (inv.type == INV_BLOCK) {
                        pfrom->SendMessage("block", block);
                    } else {
                        SCOPED_LOCK(pfrom->cs_filter);
                        const CFilteredBlock filtered(block, *pfrom->pBloomFilter);
                        pfrom->SendMessage("merkleblock", filtered);
                        // The matched transactions follow their merkleblock so that the peer need
                        // not ask for them. Those it is known to have are left out.
                        for (const auto& [nIndex, txid] : filtered.vMatched) {
                            bool fKnown;
                            {
                                SCOPED_LOCK(pfrom->cs_inventory);
                                fKnown = pfrom->setKnownInventory.count(CInv(INV_TX, txid)) > 0;
                            }
                            if (!fKnown)
                                pfrom->SendMessage("tx", block.vtx[nIndex]);
                        }
                    }
                }
                if (inv.hash == pfrom->hashContinueAfter) {
                    // This answers the last block of a full getblocks batch. It is sent directly,
                    // not through the pending inventory, which would drop the hash if the peer
                    // already knew it. Clearing the mark makes it happen once per batch.
                    pfrom->SendMessage("inv", std::vector<CInv>{CInv(INV_BLOCK, hashBestChain)});
                    pfrom->hashContinueAfter = uint256();
                }
            }
        } else if (inv.type == INV_TX) {
            CDataStream ssTx(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
            // Recently relayed data is tried first and can still be there when the pool no longer
            // has the transaction. Only if both lack it does the item go into "notfound"; other
            // types are not reported that way.
            if (FindRelayedData(inv, ssTx)) {
                pfrom->BeginMessage(inv.GetCommand());
                pfrom->ssSend.write(ssTx.data(), static_cast<int>(ssTx.size()));
                pfrom->EndMessage();
            } else {
                bool fFound = false;
                {
                    SCOPED_LOCK(mempool.cs);
                    const auto it = mempool.mapTransactions.find(inv.hash);
                    if (it != mempool.mapTransactions.end()) {
                        CDataStream ss(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
                        ss << it->second;
                        pfrom->BeginMessage("tx");
                        pfrom->ssSend.write(ss.data(), static_cast<int>(ss.size()));
                        pfrom->EndMessage();
                        fFound = true;
                    }
                }
                if (!fFound)
                    vNotFound.push_back(inv);
            }
        }
        NoteWalletTxRequest(inv.hash);
        // One block item per call, found or not, so that a long list of blocks does not hold
        // cs_main while other peers wait.
        if (fBlockItem)
            break;
    }
    // Served items are removed in one go at the end. nConsumed counts them whether or not they
    // could be answered, so an unanswerable item does not block the queue.
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(nConsumed));
    if (!vNotFound.empty())
        pfrom->SendMessage("notfound", vNotFound);
}

bool RunPeerSendStep(CNode* pto, bool fTrickle)
{
    // The message handler calls this with cs_vSend held, while ProcessGetData takes cs_main first
    // and cs_vSend second. Waiting here could deadlock, so the step is skipped and left to a later
    // pass.
    SCOPED_TRY_LOCK(cs_main, lockMain);
    if (!lockMain.OwnsLock())
        return true;
    if (pto->nPeerVersion == 0)
        return true;

    const int64_t nLastSend = pto->nLastSendTime;
    bool fQueueEmpty;
    {
        SCOPED_LOCK(pto->cs_vSend);
        fQueueEmpty = pto->vSendQueue.empty();
    }
    // Keeps an idle connection alive after 30 minutes without sending. Queued data makes a ping
    // pointless, and a last send time of zero means that nothing has been sent yet.
    if (nLastSend != 0 && CurrentTime() - nLastSend > 30 * 60 && fQueueEmpty)
        pto->SendMessage("ping", uint64_t{0});

    if (!pto->fInitialGetBlocksSent && !fImporting && !fReindexing && IsGetBlocksCandidate(pto)) {
        // Set before the attempt and whatever its result, so a peer gets this request at most once
        // per connection.
        pto->fInitialGetBlocksSent = true;
        if (pto->SendGetBlocks(pindexTip, uint256()))
            WriteLog("send initial getblocks peer=%d\n", pto->nPeerId);
    }
    if (!fReindexing && !fImporting && !IsInitialSync())
        ResendWalletsTransactions();
    // Runs before the address batches so that our address, once queued, can leave in this same
    // step if the peer is the trickle peer.
    RebroadcastOwnAddress();
    if (fTrickle)
        SendAddressBatches(pto);
    SendPendingInventory(pto, fTrickle);
    SendDueRequests(pto);
    return true;
}

bool HaveInventory(const CInv& inv)
{
    AssertLockHeld(cs_main);
    switch (inv.type) {
    case INV_TX: {
        {
            SCOPED_LOCK(mempool.cs);
            if (mempool.exists(inv.hash))
                return true;
        }
        if (mapOrphan.count(inv.hash))
            return true;
        // Finds confirmed transactions that still have coins; a fully spent one is not recognized
        // and counts as new. The cache pointer may be null, which reads as "not there".
        return pCoinsCache != nullptr && pCoinsCache->HasCoins(inv.hash);
    }
    case INV_BLOCK:
        return mapBlockIndex.count(inv.hash) > 0 || mapOrphanBlocksByHash.count(inv.hash) > 0;
    default:
        // Unknown types count as present, so that they are not requested.
        return true;
    }
}

void ScheduleRequest(CNode* pnode, const CInv& inv)
{
    AssertLockHeld(cs_main);
    // An item already scheduled with this peer is not added twice, and beyond the cap further
    // announcements are dropped to bound what a single peer can make us store.
    if (pnode->setScheduledRequests.count(inv) || pnode->mapRequestSchedule.size() >= MAX_SCHEDULED_REQUESTS)
        return;
    const int64_t nLast = requestTimes.Get(inv);
    if (fDebugNetOutput)
        WriteLog("askfor %s   %lld (%s)\n", inv.AsString().c_str(), static_cast<long long>(nLast),
                 UtcClockText(nLast / 1000000).c_str());
    // Starting one second back keeps new requests due at once even though each gets a distinct
    // microsecond: up to a million can be handed out before their times reach the present.
    const int64_t nNow = (CurrentTime() - 1) * 1000000;
    nLastRequestHandedOut = std::max(nLastRequestHandedOut + 1, nNow);
    // At second 1000, an item not requested before gets about 999000000 and is due right away. If
    // a second peer announces it, its request falls 120000000 later, two minutes on, and a third
    // peer's two minutes after that. If the item arrives first, SendDueRequests drops the spare
    // requests.
    const int64_t nTime = std::max(nLast + 120000000, nLastRequestHandedOut);
    requestTimes.Set(inv, nTime);
    pnode->mapRequestSchedule.emplace(nTime, inv);
    pnode->setScheduledRequests.insert(inv);
}

int64_t LastRequestTime(const CInv& inv)
{
    AssertLockHeld(cs_main);
    return requestTimes.Get(inv);
}

size_t RequestTimeCount()
{
    AssertLockHeld(cs_main);
    return requestTimes.size();
}

// Without a stored time the next announcement can be requested at once instead of two minutes
// after the last request. Entries already in the peers' schedules are not touched.
void ForgetRequestTime(const CInv& inv)
{
    AssertLockHeld(cs_main);
    requestTimes.Erase(inv);
}

int64_t RunMessageHandlerPass()
{
    std::vector<CNode*> vCopy;
    bool fSyncNodePresent = false;
    {
        SCOPED_LOCK(cs_vNodes);
        vCopy = vNodes;
        for (CNode* pnode : vCopy) {
            // The references keep the nodes alive while the pass works through its copy without
            // cs_vNodes. They are dropped at the end for the whole copy, including peers skipped
            // because they are closing.
            pnode->AddRef();
            // The pointer is only compared, not followed, since the sync node may be gone from
            // vNodes. If it is, a new one is chosen below, or null when no peer qualifies, and the
            // next pass tries again.
            fSyncNodePresent |= pnode == pSyncNode.load();
        }
    }
    bool fSleep = true;
    bool fBusyPeer = false; // a peer whose input the socket handler was reading
    if (!vCopy.empty()) {
        if (!fSyncNodePresent && !fImporting && !fReindexing) {
            SCOPED_LOCK(cs_main); // nBestHeight
            pSyncNode = ChooseSyncNode(vCopy);
        }
        CNode* pTrickle = vCopy[RandomBelow(vCopy.size())];
        const size_t nSendLimit = SendBufferLimit();
        for (CNode* pnode : vCopy) {
            if (pnode->fCloseRequested)
                continue;
            {
                // Only tried, so that a peer whose input is being read does not hold up the
                // others; it is noted in fBusyPeer and shortens the nap.
                SCOPED_TRY_LOCK(pnode->cs_vRecvMsg, lockRecv);
                fBusyPeer |= !lockRecv.OwnsLock();
                if (lockRecv.OwnsLock()) {
                    if (!ProcessMessages(pnode))
                        pnode->CloseAndDisconnect();
                    size_t nSendSize;
                    {
                        SCOPED_LOCK(pnode->cs_vSend);
                        nSendSize = pnode->nSendSize;
                    }
                    // The pass repeats without a nap only if work is left that can proceed. A peer
                    // with a full send buffer is not counted, or the thread would spin until it
                    // drained.
                    if (nSendSize < nSendLimit &&
                        (!pnode->vGetDataQueue.empty() ||
                         (!pnode->vRecvMsg.empty() && pnode->vRecvMsg.front().IsComplete())))
                        fSleep = false;
                }
            }
            boost::this_thread::interruption_point();
            {
                // If another thread is using the send side, this peer's send step waits for a
                // later pass.
                SCOPED_TRY_LOCK(pnode->cs_vSend, lockSend);
                if (lockSend.OwnsLock())
                    RunPeerSendStep(pnode, pnode == pTrickle);
            }
            boost::this_thread::interruption_point();
        }
    }
    SCOPED_LOCK(cs_vNodes);
    for (CNode* pnode : vCopy)
        pnode->Release();
    if (!fSleep)
        return 0;
    // The socket handler holds a peer's input only while it reads: look again
    // soon, or a peer sending many small messages is served one per nap.
    return fBusyPeer ? 1 : 100;
}

void MessageHandlerThread()
{
    // Only this thread: the nice value of a Linux thread is its own.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 2);
    for (;;) {
        // Zero means that work is left and the next pass starts at once. The interruption point
        // after it is needed for that case, where no nap would let the thread be stopped.
        if (const int64_t nNapMs = RunMessageHandlerPass())
            MessageHandlerNap(nNapMs);
        boost::this_thread::interruption_point();
    }
}

void ResetMessageProcessingState()
{
    // Brings the state back to that of a fresh start; the salts are drawn anew at their next use.
    // The schedules kept in the nodes themselves are not cleared here.
    SCOPED_LOCK(cs_main);
    requestTimes.clear();
    nLastRequestHandedOut = 0;
    hashTrickleSalt = uint256();
    hashAddressRelaySalt = uint256();
    nLastAddressRebroadcast = 0;
    nLastMessageStartPrint = 0;
}
