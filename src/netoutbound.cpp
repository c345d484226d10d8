/*
 * Chooses which peers this node dials and turns each successful dial into a node. One loop dials
 * fixed names or picks from the address book, another keeps added nodes connected, and a DNS pass
 * fills the book or queues one-shot names. All of these go through one opening step that turns
 * away duplicates, then dials, marks the attempt in the book and shares the new node. A slot grant
 * is obtained before a dial that needs one, and passes to the node only if a new node is made. The
 * name lists are locked just long enough to copy or change them, not during a dial.
 */
#include "netoutbound.h"

#include "addrman.h"
#include "net.h"
#include "random.h"
#include "timedata.h"
#include "ui_interface.h"
#include "util.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>

std::deque<std::string> vOneShots;
CRecursiveMutex cs_vOneShots;
// Replaced with the "-addnode" values when AddedConnectionsThread starts. That thread copies the
// list anew each round, so later changes take effect in the next round.
std::list<std::string> vAddedNodes;
CRecursiveMutex cs_vAddedNodes;

// Values are stored into s_addr unchanged, so each must already be in network byte order.
const std::vector<uint32_t> vSeedAddresses = {};

const std::vector<CDnsSeed>& DnsSeeds()
{
    static const std::vector<CDnsSeed> mainSeeds;
    static const std::vector<CDnsSeed> testSeeds;
    return fTestNetwork ? testSeeds : mainSeeds;
}

int DefaultPort()
{
    return fTestNetwork ? 61339 : 51339;
}

namespace {

constexpr int PASS_PAUSE_MS = 500;
constexpr int ADDED_NODE_PERIOD_MS = 120000;
// In seconds, unlike the two periods above, because it is compared with CurrentTime differences.
constexpr int64_t SEED_FALLBACK_DELAY = 20;
constexpr int MAX_CANDIDATES = 100;

// The values of a repeatable option, in order.
std::vector<std::string> OptionValues(const std::string& strName)
{
    // Uses find because operator[] would add an empty entry to the shared map for an option that
    // was not given.
    const auto it = mapMultiOptions.find(strName);
    return it == mapMultiOptions.end() ? std::vector<std::string>() : it->second;
}

// REQUIRES: cs_vNodes held.
CNode* FindPeerLocked(const CService& addr)
{
    // The pointer returned carries no reference, so the caller must keep the lock until it has
    // finished with the node or called AddRef.
    AssertLockHeld(cs_vNodes);
    for (CNode* pnode : vNodes)
        if (static_cast<const CService&>(pnode->addrPeer) == addr)
            return pnode;
    return nullptr;
}

// Gives an almost empty book of the main network the built-in seeds, once
// the node has been looking for peers for a while.
void SeedAlmostEmptyBook(int64_t nStart)
{
    // The delay must be exceeded: after 20 seconds this still returns, after 21 it goes on.
    if (peerAddresses.Size() > 2 || CurrentTime() - nStart <= SEED_FALLBACK_DELAY || fTestNetwork)
        return;
    std::vector<CAddress> vAdd;
    for (uint32_t nIP : vSeedAddresses) {
        in_addr ip;
        ip.s_addr = nIP;
        CAddress addr(CService(ip, 51339), NODE_NETWORK);
        // Dates the seed one to two weeks back: 604800 seconds is seven days, plus a random part
        // of up to seven more.
        addr.nTime = static_cast<uint32_t>(GetNetworkTime() - static_cast<int64_t>(RandomBelow(604800)) - 604800);
        vAdd.push_back(addr);
    }
    if (!vAdd.empty())
        peerAddresses.Insert(vAdd, CNetAddr("127.0.0.1", false));
}

// A group key as a set element.
std::string GroupOf(const CNetAddr& addr)
{
    const std::vector<unsigned char> vchGroup = addr.GroupKey();
    // Built from the byte range, so zero bytes inside a key are kept and do not cut it short.
    return std::string(vchGroup.begin(), vchGroup.end());
}

// Groups of the outbound peers, and how many there are.
std::set<std::string> OutboundGroups(int& nOutbound)
{
    std::set<std::string> setGroups;
    // The caller passes an uninitialised variable. The count can exceed the size of the set, since
    // two peers of one group add one key but count twice.
    nOutbound = 0;
    SCOPED_LOCK(cs_vNodes);
    for (const CNode* pnode : vNodes) {
        if (!pnode->fInboundPeer) {
            setGroups.insert(GroupOf(pnode->addrPeer));
            ++nOutbound;
        }
    }
    return setGroups;
}

// A book address worth dialling: usable, of a group not yet connected, not
// ours; preferably reachable, not tried in the last ten minutes and on the
// standard port.
std::optional<CAddress> ChooseCandidate(const std::set<std::string>& setGroups, int nOutbound)
{
    const int64_t nNow = GetNetworkTime();
    for (int nTaken = 1; nTaken <= MAX_CANDIDATES; ++nTaken) {
        // The argument is 10 with no outbound peers and grows by 10 for each one, up to
        // MAX_OUTBOUND_PEERS.
        const CAddress addr = peerAddresses.PickAddress(10 + 10 * std::min(nOutbound, MAX_OUTBOUND_PEERS));
        // Ends the search instead of picking again. The calling loop then pauses and starts over
        // with freshly computed groups.
        if (!addr.IsUsable() || setGroups.count(GroupOf(addr)) || IsLocalAddress(addr))
            return std::nullopt;
        if (IsNetworkLimited(addr))
            continue;
        // The preferences relax as picks are used up: a recently tried address is accepted from
        // pick 30, another port from pick 50. At pick 35, an address tried two minutes ago passes
        // if it uses the standard port. A limited network is refused at every pick.
        if (nNow - addr.nLastTry < 600 && nTaken < 30)
            continue;
        if (addr.PortNumber() != DefaultPort() && nTaken < 50)
            continue;
        return addr;
    }
    return std::nullopt;
}

// ConnectSocket, and for a new node the grant and one-shot flag, set before
// any other thread sees it. *pfNew tells whether the node is new.
CNode* ConnectNode(CAddress& target, const char* pszName, CSlotGrant* pGrant, bool fOneShot, bool* pfNew)
{
    if (pfNew)
        *pfNew = false;
    // A named target has no known address yet, so this check applies to plain addresses only;
    // OpenOutboundConnection compares names before it gets here.
    if (!pszName) {
        if (IsLocalAddress(target))
            return nullptr;
        SCOPED_LOCK(cs_vNodes);
        if (CNode* pnode = FindPeerLocked(target)) {
            // Taken under the lock that found the node. Every non-null result carries one
            // reference, which the caller must release.
            pnode->AddRef();
            return pnode;
        }
    }
    const std::string strTarget = pszName ? pszName : target.AddressPortText();
    WriteLog("trying connection %s lastseen=%.1fdays\n", strTarget.c_str(),
             pszName ? 0.0 : static_cast<double>(GetNetworkTime() - static_cast<int64_t>(target.nTime)) / 86400);
    int hSocket = -1;
    const bool fConnected = pszName ? ConnectToName(target, hSocket, pszName, DefaultPort(), nConnectTimeout)
                                    : ConnectToService(target, hSocket, nConnectTimeout);
    // A failed dial counts as an attempt too, so that a dead address loses
    // its chance of being chosen again.
    peerAddresses.MarkAttempt(target, GetNetworkTime());
    if (!fConnected)
        return nullptr;
    WriteLog("connected %s\n", strTarget.c_str());
    if (!SetSocketNonBlocking(hSocket, true))
        WriteLog("ConnectSocket() : fcntl non-blocking setting failed, error %d\n", errno);

    CNode* pnode = new CNode(hSocket, target, pszName ? pszName : "", false);
    // Moved only now, so on every earlier return the grant still belongs to the caller.
    if (pGrant)
        pnode->outboundGrant = std::move(*pGrant);
    pnode->fOneShotPeer = fOneShot;
    // The caller's reference is taken before the node is shared: a peer that
    // fails at once could otherwise be retired and freed before it.
    pnode->AddRef();
    AddConnectedNode(pnode); // the node's own reference, dropped when it is retired
    if (pfNew)
        *pfNew = true;
    return pnode;
}

} // namespace

// Matches on any port. The lock is gone on return and no reference is taken;
// OpenOutboundConnection uses the result only as a yes or no.
CNode* FindConnectedPeer(const CNetAddr& addr)
{
    SCOPED_LOCK(cs_vNodes);
    for (CNode* pnode : vNodes)
        if (static_cast<const CNetAddr&>(pnode->addrPeer) == addr)
            return pnode;
    return nullptr;
}

// Compares the text exactly, so "host" and "host:51339" count as different peers.
CNode* FindConnectedPeer(const std::string& strName)
{
    SCOPED_LOCK(cs_vNodes);
    for (CNode* pnode : vNodes)
        if (pnode->strPeerName == strName)
            return pnode;
    return nullptr;
}

CNode* FindConnectedPeer(const CService& addr)
{
    SCOPED_LOCK(cs_vNodes);
    return FindPeerLocked(addr);
}

// Takes no outbound slot. The caller owns one reference to the returned node, whether it is new or
// was already connected.
CNode* ConnectSocket(CAddress& target, const char* pszName)
{
    return ConnectNode(target, pszName, nullptr, false, nullptr);
}

bool OpenOutboundConnection(const CAddress& target, CSlotGrant* pGrant, const char* pszName, bool fOneShot)
{
    boost::this_thread::interruption_point();
    if (pszName) {
        if (FindConnectedPeer(std::string(pszName)))
            return false;
    } else if (IsLocalAddress(target) || FindConnectedPeer(static_cast<const CNetAddr&>(target)) ||
               CNode::IsBanned(target) || FindConnectedPeer(target.AddressPortText())) {
        return false;
    }
    // A copy, because ConnectNode may overwrite the address with the one a name resolved to.
    CAddress addr = target;
    bool fNew = false;
    CNode* pnode = ConnectNode(addr, pszName, pGrant, fOneShot, &fNew);
    if (pnode) {
        SCOPED_LOCK(cs_vNodes);
        // Drops only the reference ConnectNode took for its caller; the node lives on through its
        // own.
        pnode->Release();
    }
    boost::this_thread::interruption_point();
    // True only for a newly made node; finding an existing one gives false, just like a failed
    // dial.
    return fNew;
}

void QueueOneShot(const std::string& strName)
{
    SCOPED_LOCK(cs_vOneShots);
    vOneShots.push_back(strName);
}

void ProcessOneShot()
{
    std::string strName;
    {
        // The inner scope releases the lock before the dial, which can last as long as the connect
        // time-out, and before QueueOneShot locks again.
        SCOPED_LOCK(cs_vOneShots);
        if (vOneShots.empty())
            return;
        strName = vOneShots.front();
        vOneShots.pop_front();
    }
    CSlotGrant grant;
    // Tries for a slot without waiting, so that a full set of peers does not hold up the calling
    // loop here.
    if (outboundSlots)
        grant = CSlotGrant(*outboundSlots, true);
    if (!grant)
        return; // no slot free: the name is dropped
    if (!OpenOutboundConnection(CAddress(), &grant, strName.c_str(), true))
        QueueOneShot(strName);
}

void OutboundConnectionsThread()
{
    const std::vector<std::string> vConnect = OptionValues("-connect");
    // With "-connect" this loop never ends, so the address book is not used to choose peers. These
    // dials take no slot.
    if (!vConnect.empty()) {
        for (int64_t nPass = 0;; ++nPass) {
            ProcessOneShot();
            for (const std::string& strName : vConnect) {
                OpenOutboundConnection(CAddress(), nullptr, strName.c_str());
                // The pause after each name grows with the passes: none on pass 0, 1.5 seconds on
                // pass 3, and 5 seconds from pass 10 on.
                for (int64_t i = 0; i < 10 && i < nPass; ++i)
                    InterruptibleSleep(PASS_PAUSE_MS);
            }
            InterruptibleSleep(PASS_PAUSE_MS);
        }
    }

    const int64_t nStart = CurrentTime();
    for (;;) {
        ProcessOneShot();
        InterruptibleSleep(PASS_PAUSE_MS);
        // Waiting can take long, so the groups and the candidate are worked out afterwards, from
        // the peers connected by then. The grant is local to the pass and is destroyed at its end
        // unless a new node took it.
        CSlotGrant grant(*outboundSlots); // waits: an interruption point
        boost::this_thread::interruption_point();
        SeedAlmostEmptyBook(nStart);
        int nOutbound;
        const std::set<std::string> setGroups = OutboundGroups(nOutbound);
        if (const std::optional<CAddress> candidate = ChooseCandidate(setGroups, nOutbound))
            OpenOutboundConnection(*candidate, &grant);
    }
}

namespace {

// Every service each added name resolves to, recorded in
// setservAddNodeAddresses; names that do not resolve are left out.
std::list<std::vector<CService>> ResolveAddedNodes(const std::list<std::string>& lNames)
{
    std::list<std::vector<CService>> lResolved;
    for (const std::string& strName : lNames) {
        std::vector<CService> vServices;
        if (!ResolveServices(strName, vServices, DefaultPort(), fResolveNames, 0))
            continue;
        lResolved.push_back(vServices);
        // Locked only after the lookup, so a slow DNS answer does not block other users of the
        // set.
        SCOPED_LOCK(cs_setservAddNodeAddresses);
        for (const CService& service : vServices)
            setservAddNodeAddresses.insert(service);
    }
    return lResolved;
}

// Drops the entries that hold the address and port of a connected node.
void DropConnected(std::list<std::vector<CService>>& lResolved)
{
    SCOPED_LOCK(cs_vNodes);
    for (const CNode* pnode : vNodes) {
        // One matching service removes the whole entry: a name that resolves to A and B is not
        // dialled while B is connected.
        lResolved.remove_if([pnode](const std::vector<CService>& vServices) {
            return std::find(vServices.begin(), vServices.end(), static_cast<const CService&>(pnode->addrPeer)) !=
                   vServices.end();
        });
    }
}

std::list<std::string> AddedNodesCopy()
{
    SCOPED_LOCK(cs_vAddedNodes);
    return vAddedNodes;
}

} // namespace

void AddedConnectionsThread()
{
    {
        const std::vector<std::string> vOption = OptionValues("-addnode");
        SCOPED_LOCK(cs_vAddedNodes);
        vAddedNodes.assign(vOption.begin(), vOption.end());
    }

    // Names are then left for the proxy to resolve, so there are no addresses to compare with
    // connected nodes; the name check in OpenOutboundConnection skips those already connected.
    if (HasHostnameProxy()) {
        for (;;) {
            for (const std::string& strName : AddedNodesCopy()) {
                CSlotGrant grant(*outboundSlots);
                OpenOutboundConnection(CAddress(), &grant, strName.c_str());
                InterruptibleSleep(PASS_PAUSE_MS);
            }
            InterruptibleSleep(ADDED_NODE_PERIOD_MS);
        }
    }

    for (unsigned int nPass = 0;; ++nPass) {
        std::list<std::vector<CService>> lResolved = ResolveAddedNodes(AddedNodesCopy());
        DropConnected(lResolved);
        for (const std::vector<CService>& vServices : lResolved) {
            CSlotGrant grant(*outboundSlots);
            // Tries one service per round: with three services, rounds 0 to 3 use indexes 0, 1, 2
            // and 0. The remainder needs a non-empty list, which holds because unresolved names
            // were left out.
            OpenOutboundConnection(CAddress(vServices[nPass % vServices.size()]), &grant);
            InterruptibleSleep(PASS_PAUSE_MS);
        }
        InterruptibleSleep(ADDED_NODE_PERIOD_MS);
    }
}

void DnsSeedThread()
{
    WriteLog("Loading addresses from DNS seeds (could take a while)\n");
    int nFound = 0;
    for (const CDnsSeed& seed : DnsSeeds()) {
        // No local lookup is made in this case. The seed is dialled later as a one-shot peer and
        // adds nothing to nFound.
        if (HasHostnameProxy()) {
            QueueOneShot(seed.pszHost);
            continue;
        }
        std::vector<CNetAddr> vIPs;
        std::vector<CAddress> vAdd;
        if (ResolveHost(seed.pszHost, vIPs, 0, true)) {
            for (const CNetAddr& ip : vIPs) {
                CAddress addr(CService(ip, static_cast<uint16_t>(DefaultPort())), NODE_NETWORK);
                // Dates each address three to seven days back: 259200 seconds plus a random part
                // of up to 345600.
                addr.nTime = static_cast<uint32_t>(GetNetworkTime() - 3 * 86400 - static_cast<int64_t>(RandomBelow(4 * 86400)));
                vAdd.push_back(addr);
                ++nFound;
            }
        }
        // The seed's own name is resolved to give the source address, which is all zero if that
        // lookup fails.
        peerAddresses.Insert(vAdd, CNetAddr(seed.pszName, true));
    }
    WriteLog("%d addresses found from DNS seeds\n", nFound);
}
