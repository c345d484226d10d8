// Peer connections and the threads that move their bytes.
//
// A CNode is one TCP peer: its socket, the framed messages waiting to be
// written (vSendQueue), the messages being received (vRecvMsg), the peer's
// announced identity, its inventory and address bookkeeping, its
// misbehaviour score and the reference count that keeps it alive while a
// thread uses it outside cs_vNodes. The socket handler thread
// (SocketHandlerThread, "net") accepts inbound peers, reads and writes every
// socket with poll(), closes silent peers, retires closed nodes and deletes
// them once nobody holds them.
//
//   SCOPED_LOCK(cs_vNodes);
//   for (CNode* pnode : vNodes)
//       pnode->QueueInventory(CInv(INV_BLOCK, hash));
//
//   pnode->SendMessage("ping", uint64_t{0});   // framed, queued, written at once when small
//
// Received bytes are checked as they arrive: the message start, command and
// size at the 24th header byte (a wrong start or an oversized message closes
// the connection; a bad command is read past and dropped), the checksum
// along with the payload (a mismatch drops the message). The socket handler
// reads into vRecvIncoming without cs_vRecvMsg, so the message handler takes
// messages meanwhile, and moves complete ones to vRecvMsg whenever
// cs_vRecvMsg is free: vRecvMsg holds only complete, sound messages.
//
// Locking: cs_vNodes guards vNodes and every nRefCount; it is taken before
// any lock of one node. A node's cs_ssSend guards ssSend (held from
// BeginMessage to EndMessage), cs_vSend the send queue (held while the socket
// handler writes, so a message is built meanwhile), cs_vRecvMsg the received messages
// and vGetDataQueue, cs_inventory its known and pending inventory, cs_filter
// its bloom filter. Only the socket handler closes a descriptor, holding
// cs_vSend and cs_vRecvMsg; every other thread asks for a close with
// CloseAndDisconnect, which shuts the socket down but keeps the descriptor
// (so its number cannot be reused under another peer) and leaves vRecvMsg
// alone (a handler may be holding one of its messages). The order of these
// locks among the node's others is the one of sync.h.
#ifndef TOVALINE_NET_H
#define TOVALINE_NET_H

#include "bloom.h"
#include "hash.h"
#include "netbase.h"
#include "protocol.h"
#include "serialize.h"
#include "sync.h"
#include "uint256.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

class CBlockIndex;

// ---------------------------------------------------------------------------
// Limits and settings

constexpr int MAX_OUTBOUND_PEERS = 8;
// Per-peer bounds of the address bookkeeping.
constexpr size_t MAX_KNOWN_ADDRESSES = 5000;
constexpr size_t MAX_PENDING_ADDRESSES = 2500;
constexpr int DEFAULT_MAX_PEER_CONNECTIONS = 125;
// Connection limit ("-maxconnections", lowered to what the descriptor limit
// allows); inbound peers get all but MAX_OUTBOUND_PEERS of it.
extern int nMaxPeerConnections;
// "-listen=0" sets it: peers are told no address of ours.
extern bool fListenDisabled;
// "-discover" (default on): register the addresses of our interfaces and binds.
extern bool fDiscoverLocal;

// "-maxsendbuffer" (default 1000) x 1000 bytes: past it a peer's requests wait.
[[nodiscard]] size_t SendBufferLimit();
// SendBufferLimit() + MAX_SIZE: a send queue beyond it disconnects the peer.
[[nodiscard]] size_t SendQueueHardLimit();
// "-maxreceivebuffer" (default 5000) x 1000 bytes: past it a peer is not read.
[[nodiscard]] size_t ReceiveBufferLimit();
// "-port", default 51339 (test network 61339).
[[nodiscard]] int ListenPortNumber();

// ---------------------------------------------------------------------------
// Outbound slots

// A counting semaphore whose waits are thread interruption points.
class CSemaphore
{
public:
    explicit CSemaphore(int nInitial) : nValue(nInitial) {}
    void Wait();
    [[nodiscard]] bool TryWait();
    void Post();

private:
    boost::mutex mutex;
    boost::condition_variable condition;
    int nValue;
};

// Holds at most one unit of a semaphore and gives it back when released or
// destroyed. Moving a grant transfers the unit.
class CSlotGrant
{
public:
    CSlotGrant() = default;
    // Takes a unit, waiting for one unless fTry (then OwnsSlot tells).
    explicit CSlotGrant(CSemaphore& semaphoreIn, bool fTry = false);
    CSlotGrant(CSlotGrant&& other) noexcept { MoveTo(*this, other); }
    CSlotGrant& operator=(CSlotGrant&& other) noexcept
    {
        if (this != &other) {
            Release();
            MoveTo(*this, other);
        }
        return *this;
    }
    CSlotGrant(const CSlotGrant&) = delete;
    CSlotGrant& operator=(const CSlotGrant&) = delete;
    ~CSlotGrant() { Release(); }

    void Acquire();
    [[nodiscard]] bool TryAcquire();
    void Release();
    [[nodiscard]] bool OwnsSlot() const { return fHaveSlot; }
    explicit operator bool() const { return fHaveSlot; }

private:
    static void MoveTo(CSlotGrant& to, CSlotGrant& from)
    {
        to.pSemaphore = from.pSemaphore;
        to.fHaveSlot = from.fHaveSlot;
        from.fHaveSlot = false;
    }

    CSemaphore* pSemaphore = nullptr;
    bool fHaveSlot = false;
};

// min(nMaxPeerConnections, 8) units, made by StartNetwork.
extern std::unique_ptr<CSemaphore> outboundSlots;

// ---------------------------------------------------------------------------
// Received messages

// One message being received. Header bytes collect in ssHeader; at the 24th
// its message start, command and size are checked. The payload then grows
// with the bytes that arrive (never reserved ahead of them) and is hashed
// along the way; once complete, the checksum is compared.
class CNetMessage
{
public:
    CNetMessage(int nTypeIn, int nVersionIn);

    // Header bytes taken from pch (at most what the header still lacks), or
    // -1 when the header has a wrong message start or a size above MAX_SIZE
    // or above what its command can carry (PayloadBound).
    int ReadHeaderBytes(const char* pch, unsigned int nBytes);
    // Payload bytes taken (at most what the payload still lacks).
    int ReadPayloadBytes(const char* pch, unsigned int nBytes);
    [[nodiscard]] bool IsComplete() const { return fPayloadPhase && nPayloadBytes == msgHeader.nMessageSize; }
    // A bad command or checksum: the message is dropped once complete.
    [[nodiscard]] bool IsDropped() const { return fDrop; }
    // The header announced more than its command can validly carry.
    [[nodiscard]] bool IsOversized() const { return fOversized; }
    void SetVersion(int nVersion);

    bool fPayloadPhase = false;
    CDataStream ssHeader;
    CMessageHeader msgHeader;
    unsigned int nHeaderBytes = 0;
    CDataStream ssPayload; // wire bytes only: not wiped when released
    unsigned int nPayloadBytes = 0;

private:
    void FinishPayload();

    bool fDrop = false;
    bool fOversized = false;
    size_t nReserved = 0;
    std::unique_ptr<CSha256dWriter> pHasher;
};

// ---------------------------------------------------------------------------
// Peer snapshot

struct CPeerStats {
    uint64_t nServiceFlags = 0;
    int64_t nLastSendTime = 0;
    int64_t nLastReceiveTime = 0;
    int64_t nConnectedSince = 0;
    std::string strAddressName;
    int nProtocolVersion = 0;
    std::string strUserAgent;
    bool fIsInbound = false;
    int nStartHeight = -1;
    int nBanScore = 0;
    uint64_t nBytesSent = 0;
    uint64_t nBytesReceived = 0;
    uint64_t nBlocksAsked = 0;
    bool fIsSyncPeer = false;
};

// A set that keeps at most nCapacity entries, dropping the oldest inserted.
template <typename T>
class CRecentSet
{
public:
    explicit CRecentSet(size_t nCapacityIn) : nCapacity(nCapacityIn) {}
    // True when newly inserted.
    bool insert(const T& value)
    {
        if (nCapacity == 0 || !set.insert(value).second)
            return false;
        order.push_back(value);
        if (order.size() > nCapacity) {
            set.erase(order.front());
            order.pop_front();
        }
        return true;
    }
    [[nodiscard]] size_t count(const T& value) const { return set.count(value); }
    [[nodiscard]] size_t size() const { return set.size(); }
    [[nodiscard]] size_t capacity() const { return nCapacity; }
    void clear()
    {
        set.clear();
        order.clear();
    }

private:
    size_t nCapacity;
    std::set<T> set;
    std::deque<T> order;
};

// ---------------------------------------------------------------------------
// Peer connection

class CNode
{
public:
    // hSocketIn may be -1 (a node without a socket keeps what it queues).
    // An outbound node with a socket sends our "version" at once.
    CNode(int hSocketIn, const CAddress& addrIn, const std::string& strNameIn = "", bool fInboundIn = false);
    ~CNode();
    CNode(const CNode&) = delete;
    CNode& operator=(const CNode&) = delete;

    // --- receiving (the socket handler's thread) ---
    // Appends received bytes to vRecvIncoming; false when a header is bad
    // (the caller closes the connection). Dropped messages leave it.
    bool ReadIncomingBytes(const char* pch, unsigned int nBytes);
    // Moves the complete messages of vRecvIncoming to vRecvMsg, in the
    // receive version, and notes vRecvMsg's bytes; true when any moved.
    // REQUIRES: cs_vRecvMsg held.
    bool HandOverMessages();
    // ReadIncomingBytes, then HandOverMessages. REQUIRES: cs_vRecvMsg held.
    bool ReceiveBytes(const char* pch, unsigned int nBytes);
    // True when vRecvIncoming holds a complete message.
    [[nodiscard]] bool HasIncomingMessage() const;
    // Unread payload bytes plus 24 for every message in vRecvIncoming; any thread.
    [[nodiscard]] size_t IncomingBytes() const { return nIncomingBytes.load(); }
    // The same for vRecvMsg, plus IncomingBytes. REQUIRES: cs_vRecvMsg held.
    [[nodiscard]] size_t QueuedReceiveBytes() const;
    // The stream version of received messages, present and future.
    void SetReceiveVersion(int nVersion);

    // --- sending ---
    // Locks cs_ssSend until EndMessage or DiscardMessage and starts a message.
    void BeginMessage(const char* pszCommand);
    // Releases cs_ssSend, frames the message and queues it; a small one is
    // written at once when it is the only one queued, a large one is left
    // to the socket handler.
    void EndMessage();
    void DiscardMessage();
    // A whole message of the values' network forms; nothing is queued when
    // serializing throws.
    template <typename... Args>
    void SendMessage(const char* pszCommand, const Args&... values)
    {
        BeginMessage(pszCommand);
        try {
            ((ssSend << values), ...);
        } catch (...) {
            DiscardMessage();
            throw;
        }
        EndMessage();
    }
    void SendVersion();
    // "getblocks" from pindexBegin (null: the genesis id alone) to hashEnd,
    // unless it repeats the previous one. True when sent.
    bool SendGetBlocks(const CBlockIndex* pindexBegin, const uint256& hashEnd);

    // Queues inv for the next "inv" unless the peer already knows it.
    void QueueInventory(const CInv& inv);
    void AddKnownInventory(const CInv& inv);
    // Queues a usable address not known to the peer for the next "addr";
    // dropped when MAX_PENDING_ADDRESSES wait already.
    void QueueAddress(const CAddress& addr);

    // Asks for the connection to end: marks it, shuts the socket down (the
    // socket handler closes the descriptor), drops it as sync peer.
    void CloseAndDisconnect();
    // Adds to the score (loopback peers are never scored), tells the peer,
    // and bans its address at "-banscore". True when banned.
    bool Misbehaving(int nDelta);
    [[nodiscard]] int GetMisbehaviourScore() const { return nMisbehaviourScore; }
    void CopyPeerStats(CPeerStats& stats) const;

    // True while a ban of the address (any port) has not ended.
    [[nodiscard]] static bool IsBanned(const CNetAddr& addr);
    // Bans until nBanEnd unless a ban already ends later.
    static void Ban(const CNetAddr& addr, int64_t nBanEnd);
    static void ClearBanned();

    // References of threads using the node outside cs_vNodes (taken and
    // dropped under cs_vNodes once the node is in vNodes).
    void AddRef() { ++nRefCount; }
    void Release() { --nRefCount; }

    // The socket descriptor, -1 once closed. Written only by the socket
    // handler under cs_vSend and cs_vRecvMsg.
    [[nodiscard]] int GetSocket() const { return hPeerSocket.load(); }
    // Closes the descriptor. REQUIRES: cs_vSend and cs_vRecvMsg held; only
    // the socket handler and clean-up call it.
    void CloseSocketDescriptor();

    std::atomic<uint64_t> nPeerServices{0};

    // The message being built (cs_ssSend, taken after cs_vSend).
    mutable CRecursiveMutex cs_ssSend;
    CDataStream ssSend; // wire bytes only: not wiped when released
    // Send queue (cs_vSend).
    mutable CRecursiveMutex cs_vSend;
    size_t nSendSize = 0;
    size_t nSendOffset = 0;
    uint64_t nSentBytes = 0;
    std::deque<CSerializeData> vSendQueue;

    // Receive side (cs_vRecvMsg).
    mutable CRecursiveMutex cs_vRecvMsg;
    std::deque<CInv> vGetDataQueue;
    std::deque<CNetMessage> vRecvMsg;
    int nReceiveVersion = INITIAL_PROTOCOL_VERSION;
    // The messages being read, complete ones first, and the bytes of
    // vRecvMsg when last handed over to (an upper bound: only the message
    // handler takes from it); the socket handler's own.
    std::deque<CNetMessage> vRecvIncoming;
    size_t nHandedOverBytes = 0;
    std::atomic<size_t> nIncomingBytes{0};
    std::atomic<uint64_t> nReceivedBytes{0};

    std::atomic<int64_t> nLastSendTime{0};
    std::atomic<int64_t> nLastReceiveTime{0};
    std::atomic<int64_t> nLastSendQueueEmpty;
    const int64_t nConnectedSince;
    uint64_t nBlocksAsked = 0;
    const CAddress addrPeer;
    const std::string strPeerName;
    CService addrOwnForPeer;
    int nPeerVersion = 0;
    std::string strUserAgentRaw;
    std::string strUserAgent;
    bool fOneShotPeer = false;
    bool fClientOnly = false;
    const bool fInboundPeer;
    bool fOpenedByUs = false;
    bool fHandshakeDone = false;
    std::atomic<bool> fCloseRequested{false};
    bool fInitialGetBlocksSent = false;
    // Read by relay on any thread.
    std::atomic<bool> fRelayTransactions{false};
    CSlotGrant outboundGrant;

    mutable CRecursiveMutex cs_filter;
    std::unique_ptr<CPeerBloomFilter> pBloomFilter;

    std::atomic<int> nRefCount{0};
    const int nPeerId;
    // The nonce of the "version" we sent on this connection.
    std::atomic<uint64_t> nOwnVersionNonce{0};

    uint256 hashContinueAfter;
    int nPeerStartHeight = -1;
    // cs_addresses guards the addresses known to and waiting for the peer;
    // taken innermost (message handling, the send step, AdvertiseLocal).
    mutable CRecursiveMutex cs_addresses;
    std::vector<CAddress> vAddressesToSend;
    CRecentSet<CAddress> setKnownAddresses{MAX_KNOWN_ADDRESSES};
    bool fAskedForAddresses = false;
    bool fGetAddrAnswered = false;    // only a connection's first "getaddr" is answered
    int64_t nLastMempoolAnswer = 0;   // "mempool" is answered once a minute
    std::set<uint256> setKnownHashes;

    mutable CRecursiveMutex cs_inventory;
    CRecentSet<CInv> setKnownInventory;
    std::vector<CInv> vPendingInventory;

    // Scheduled "getdata" requests by time in microseconds, and the items
    // among them (each scheduled once); cs_main.
    std::multimap<int64_t, CInv> mapRequestSchedule;
    std::set<CInv> setScheduledRequests;

private:
    // Writes the payload size and checksum into a queued message's header.
    static void FrameQueuedMessage(CSerializeData& vMessage);

    std::atomic<int> hPeerSocket;
    std::atomic<bool> fSocketShutDown{false};
    std::atomic<int> nMisbehaviourScore{0}; // the socket handler scores too
    const CBlockIndex* pLastLocatorStart = nullptr;
    uint256 hashLastLocatorStop;
};

// Writes queued buffers without waiting. REQUIRES: cs_vSend held.
void SocketSendData(CNode* pnode);

// True when nNonce is the "version" nonce of one of our open outbound
// connections: the peer is ourselves.
[[nodiscard]] bool IsOwnVersionNonce(uint64_t nNonce);

extern std::vector<CNode*> vNodes;
extern CRecursiveMutex cs_vNodes;
// The chosen sync peer, or null; cleared when that node closes.
extern std::atomic<CNode*> pSyncNode;
// Addresses (no ports) of the added nodes; an inbound peer from one of them
// is served even when the inbound slots are full.
extern std::set<CNetAddr> setservAddNodeAddresses;
extern CRecursiveMutex cs_setservAddNodeAddresses;

// ---------------------------------------------------------------------------
// Socket handler and listening sockets

extern std::vector<int> vListenSockets;
// Opens, binds and listens (non-blocking); a public address is registered
// at LOCAL_BIND. On failure strError says why (also logged).
bool OpenListenSocket(const CService& addrBind, std::string& strError);
// Body of the "net" thread; returns only by interruption.
void SocketHandlerThread();
// Wakes the socket handler from its wait: a send queue turned non-empty or
// receive space was freed.
void WakeSocketHandler();
// Ends the message handler's nap early: a message is complete or a peer has
// work.
void WakeMessageHandler();
// The message handler's nap: up to nMilliseconds, shorter when woken. An
// interruption point.
void MessageHandlerNap(int64_t nMilliseconds);
// Adds a node of an established connection to vNodes, holding the
// reference that retirement drops.
void AddConnectedNode(CNode* pnode);

// ---------------------------------------------------------------------------
// Local addresses, external address and UPnP

enum {
    LOCAL_NONE = 0,
    LOCAL_IF = 1,     // a local interface
    LOCAL_BIND = 2,   // "-bind"
    LOCAL_UPNP = 3,   // the UPnP gateway
    LOCAL_WEB = 4,    // an external-IP web service
    LOCAL_MANUAL = 5, // "-externalip"
};

struct CLocalAddressInfo {
    int nScore = 0;
    int nPort = 0;
};

bool AddLocal(const CService& addr, int nScore);
bool AddLocal(const CNetAddr& addr, int nScore);
// Our best address for pPeer (none: any); false with listening disabled or no entry.
bool GetBestLocal(CService& addrOut, const CNetAddr* pPeer);
// Our address to advertise to pPeer, with our services and the network time;
// the zero address without services when there is none.
[[nodiscard]] CAddress LocalAddressFor(const CNetAddr* pPeer);
void SetNetworkReachable(Network net, bool fReachable);
void SetNetworkLimited(Network net, bool fLimited);
[[nodiscard]] bool IsNetworkLimited(Network net);
[[nodiscard]] bool IsNetworkLimited(const CNetAddr& addr);
[[nodiscard]] bool IsAddressReachable(const CNetAddr& addr);
// The address (port ignored) is one of ours.
[[nodiscard]] bool IsLocalAddress(const CNetAddr& addr);
// A peer reported this address of ours: its score rises.
bool NoteLocalSeen(const CService& addr);
// Queues our changed best address to every peer past the handshake.
void AdvertiseLocal();
// Registers the addresses of the local interfaces (loopback excepted).
void DiscoverLocalAddresses();
// The local address table (a copy).
[[nodiscard]] std::map<CNetAddr, CLocalAddressInfo> LocalAddresses();
// Forgets local addresses and network flags (tests and clean-up).
void ClearLocalAddresses();

// Reads one line (ended by CR, or cut at 9000 characters); LF is skipped.
bool RecvTextLine(int hSocket, std::string& strLine);
// Asks an HTTP service for our address: the first body line (pszKeyword
// null) or the text after the keyword on the first line holding it. The
// answer is read within nConnectTimeout and at most 64 KiB; only a numeric,
// usable, public address is taken.
bool GetMyExternalIP(const CService& addrServer, const std::string& strRequest, const char* pszKeyword,
                     CNetAddr& addrOut);
bool FindExternalAddress(CNetAddr& addrOut);
// "-queryexternalip" (default off): ask the web services, register at LOCAL_IF.
void ExternalAddressThread();

// Starts (true) or stops the UPnP thread; stopping removes the mapping.
// Without a port mapper (a program built without UPnP) it only logs.
void UpnpMapPort(bool fOn);
// Installs the UPnP component's mapper (see upnp.h); null removes it.
void SetUpnpPortMapper(void (*pMapper)(bool));

// ---------------------------------------------------------------------------
// Start and stop

// Creates the outbound slots, discovers local addresses, starts the address
// lookup and UPnP, and in threadGroup the threads "dnsseed" (unless
// "-dnsseed=0"), "net", "addcon", "opencon", "msghand" and "dumpaddr".
void StartNetwork(boost::thread_group& threadGroup);
// Stops UPnP and the address lookup, wakes slot waiters and writes
// "peers.dat" when start-up loaded it; always true.
bool StopNode();
// Closes every socket and frees every node; called once at exit, after the
// threads are joined and Shutdown has run.
void NetworkCleanup();

// Thread wrappers: "sarvex-<name>", start and end logged.
void TracedThreadMain(const char* pszName, const std::function<void()>& func);
void PeriodicThreadMain(const char* pszName, const std::function<void()>& func, int64_t nPeriodMs);

#endif
