/*
 * Runs the node's peer connections. One socket thread polls the wake event, the listening sockets
 * and the peers; it accepts, reads, writes and times out, then moves complete messages into
 * vRecvMsg under cs_vRecvMsg for the message handler. Senders build a message in ssSend between
 * BeginMessage and EndMessage, which queues it under cs_vSend and wakes the socket thread for what
 * is left. cs_vNodes guards vNodes, which nodes leave through lDroppedNodes to be deleted once
 * unreferenced. The rest tracks our own addresses, finds the external one, and starts and stops
 * the threads; NetworkCleanup has to come after they have ended.
 */
#include "net.h"

#include "addrfile.h"
#include "base58.h"
#include "chain.h"
#include "clientversion.h"
#include "netoutbound.h"
#include "netprocessing.h"
#include "random.h"
#include "strencodings.h"
#include "timedata.h"
#include "ui_interface.h"
#include "util.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

int nMaxPeerConnections = DEFAULT_MAX_PEER_CONNECTIONS;
bool fListenDisabled = false;
bool fDiscoverLocal = true;

// Guarded by cs_vNodes. AcceptConnection and AddConnectedNode take one reference for the list when
// they add a node, and RetireNodes gives it back when it takes the node out.
std::vector<CNode*> vNodes;
CRecursiveMutex cs_vNodes;
// The peer in the sync role, or null. It is a plain pointer without a reference, so
// CNode::CloseAndDisconnect clears it when that very node closes.
std::atomic<CNode*> pSyncNode{nullptr};
std::set<CNetAddr> setservAddNodeAddresses;
CRecursiveMutex cs_setservAddNodeAddresses;
std::vector<int> vListenSockets;
std::unique_ptr<CSemaphore> outboundSlots;

namespace {

// Nodes out of vNodes, waiting to be deleted (socket handler, under cs_vNodes).
std::list<CNode*> lDroppedNodes;

CRecursiveMutex cs_setBanned;
// Maps a host address to the time its ban ends. Ended entries are removed by IsBanned when it
// meets them and by Ban on each new entry, so the table does not grow with old bans.
std::map<CNetAddr, int64_t> setBanned;

CRecursiveMutex cs_nLastNodeId;
int nLastNodeId = 0;

int TakeNodeId()
{
    SCOPED_LOCK(cs_nLastNodeId);
    return nLastNodeId++;
}

} // namespace

// A larger message is written by the socket handler: the thread that made
// it goes on (taking the next one's checksum, say) while the kernel copies.
constexpr size_t SEND_AT_ONCE_BYTES = 65536;

// The buffer options count thousands of bytes: the default of 1000 gives 1,000,000 bytes here, and
// 5000 gives 5,000,000 for receiving. The hard limit adds MAX_SIZE, so that a queue just under the
// soft limit still has room for one message of the largest size before EndMessage disconnects the
// peer.
size_t SendBufferLimit() { return static_cast<size_t>(1000 * GetIntOption("-maxsendbuffer", 1000)); }
size_t SendQueueHardLimit() { return SendBufferLimit() + MAX_SIZE; }
size_t ReceiveBufferLimit() { return static_cast<size_t>(1000 * GetIntOption("-maxreceivebuffer", 5000)); }
int ListenPortNumber() { return static_cast<int>(GetIntOption("-port", fTestNetwork ? 61339 : 51339)); }

// ---------------------------------------------------------------------------
// Outbound slots

void CSemaphore::Wait()
{
    boost::unique_lock<boost::mutex> lock(mutex);
    // A loop rather than a single test, since a wait may end without a Post, or another thread may
    // take the slot first. An interruption thrown here leaves nValue untouched, so no slot is
    // lost.
    while (nValue < 1)
        condition.wait(lock); // an interruption point
    --nValue;
}

bool CSemaphore::TryWait()
{
    boost::unique_lock<boost::mutex> lock(mutex);
    if (nValue < 1)
        return false;
    --nValue;
    return true;
}

void CSemaphore::Post()
{
    {
        boost::unique_lock<boost::mutex> lock(mutex);
        // The count changes under the mutex, so a waiter cannot test nValue and fall asleep
        // between the change and the notification. Notifying after the unlock spares the woken
        // thread a second wait for the mutex.
        ++nValue;
    }
    condition.notify_one();
}

// With fTry the grant may come out empty, and the caller has to test for that; without it the
// constructor blocks until a slot is free. The semaphore is kept as a raw pointer and must outlive
// the grant.
CSlotGrant::CSlotGrant(CSemaphore& semaphoreIn, bool fTry) : pSemaphore(&semaphoreIn)
{
    if (fTry)
        static_cast<void>(TryAcquire());
    else
        Acquire();
}

// Does nothing when a slot is already held, so one grant takes at most one slot however often it
// is asked. Release posts only a held slot, which keeps the semaphore's count balanced when it is
// called twice.
void CSlotGrant::Acquire()
{
    if (fHaveSlot || pSemaphore == nullptr)
        return;
    pSemaphore->Wait();
    fHaveSlot = true;
}

bool CSlotGrant::TryAcquire()
{
    if (!fHaveSlot && pSemaphore != nullptr && pSemaphore->TryWait())
        fHaveSlot = true;
    return fHaveSlot;
}

void CSlotGrant::Release()
{
    if (!fHaveSlot)
        return;
    pSemaphore->Post();
    fHaveSlot = false;
}

// ---------------------------------------------------------------------------
// Received messages

CNetMessage::CNetMessage(int nTypeIn, int nVersionIn)
    : ssHeader(nTypeIn, nVersionIn), ssPayload(nTypeIn, nVersionIn, BufferWipe::No)
{
    // Fills ssHeader to its full size at once, because ReadHeaderBytes copies into it by index,
    // and header bytes may arrive in several pieces.
    const char zeros[CMessageHeader::HEADER_SIZE] = {};
    ssHeader.write(zeros, sizeof(zeros));
}

void CNetMessage::SetVersion(int nVersion)
{
    ssHeader.SetVersion(nVersion);
    ssPayload.SetVersion(nVersion);
}

// Takes only the bytes the header still lacks and returns how many it took, or -1 when the
// connection should end. With 10 bytes missing and 100 offered it takes 10, and ReadIncomingBytes
// passes the other 90 to the payload. Until the header is full nothing is parsed.
int CNetMessage::ReadHeaderBytes(const char* pch, unsigned int nBytes)
{
    const unsigned int nCopy = std::min(static_cast<unsigned int>(CMessageHeader::HEADER_SIZE) - nHeaderBytes, nBytes);
    std::memcpy(&ssHeader[nHeaderBytes], pch, nCopy);
    nHeaderBytes += nCopy;
    if (nHeaderBytes < CMessageHeader::HEADER_SIZE)
        return static_cast<int>(nCopy);

    try {
        ssHeader >> msgHeader;
    } catch (const std::exception&) {
        return -1;
    }
    if (!msgHeader.IsMessageStartValid()) {
        WriteLog("\n\nPROCESSMESSAGE: INVALID MESSAGESTART\n\n");
        return -1;
    }
    if (msgHeader.nMessageSize > MAX_SIZE) {
        static_cast<void>(msgHeader.IsValid()); // logs the size
        return -1;
    }
    // Refused before any payload byte is kept: a peer may not make us hold
    // more than its command can validly carry.
    if (msgHeader.nMessageSize > PayloadBound(msgHeader.GetCommand()).nMaxBytes) {
        fOversized = true;
        return -1;
    }
    // An unacceptable command does not end the connection. The message is marked dropped but its
    // payload is still counted off, otherwise the reader would lose the place where the next
    // header starts. No hasher is made for it, so later code must test fDrop before using pHasher.
    if (!msgHeader.IsCommandValid()) {
        WriteLog("\n\nPROCESSMESSAGE: ERRORS IN HEADER %s\n\n\n", msgHeader.GetCommand().c_str());
        fDrop = true;
    } else {
        pHasher = std::make_unique<CSha256dWriter>(SERIAL_NETWORK, ssPayload.GetVersion());
    }
    fPayloadPhase = true;
    // A message without payload is finished here, since no later byte belongs to it and
    // ReadPayloadBytes would not be reached. Its checksum is still verified, over empty data.
    if (msgHeader.nMessageSize == 0)
        FinishPayload();
    return static_cast<int>(nCopy);
}

// Copies and hashes in the same step, so the checksum needs no second walk over the payload when
// the last byte arrives. A dropped message only advances nPayloadBytes.
int CNetMessage::ReadPayloadBytes(const char* pch, unsigned int nBytes)
{
    const unsigned int nCopy = std::min(msgHeader.nMessageSize - nPayloadBytes, nBytes);
    if (!fDrop) {
        const size_t nNeeded = ssPayload.size() + nCopy;
        // Reserves in growing steps. With 1,000,000 bytes announced and a reserve of 4,000, a
        // piece that brings the payload to 5,000 raises the reserve to 20,000; near the end the
        // announced size caps it.
        if (nNeeded > nReserved) {
            // Room for at most four times what arrived, never past the
            // announced size: a peer cannot make us hold what it does not send.
            nReserved = std::min<size_t>(msgHeader.nMessageSize, 4 * nNeeded);
            ssPayload.reserve(nReserved);
        }
        ssPayload.write(pch, static_cast<int>(nCopy));
        pHasher->write(pch, nCopy);
    }
    nPayloadBytes += nCopy;
    if (nPayloadBytes == msgHeader.nMessageSize)
        FinishPayload();
    return static_cast<int>(nCopy);
}

// Runs once, when the last payload byte is in. A wrong checksum drops this message only: the
// payload is freed, ReadIncomingBytes removes the entry, and the connection goes on with the next
// header.
void CNetMessage::FinishPayload()
{
    if (fDrop)
        return;
    const uint32_t nChecksum = PayloadChecksum(pHasher->GetHash());
    pHasher.reset();
    if (nChecksum != msgHeader.nChecksum) {
        WriteLog("ProcessMessages(%s, %u bytes) : CHECKSUM ERROR nChecksum=%08x hdr.nChecksum=%08x\n",
                 msgHeader.GetCommand().c_str(), msgHeader.nMessageSize, nChecksum, msgHeader.nChecksum);
        fDrop = true;
        ssPayload.clear();
    }
}

// ---------------------------------------------------------------------------
// CNode

CNode::CNode(int hSocketIn, const CAddress& addrIn, const std::string& strNameIn, bool fInboundIn)
    : ssSend(SERIAL_NETWORK, INITIAL_PROTOCOL_VERSION, BufferWipe::No),
      nLastSendQueueEmpty(CurrentTime()),
      nConnectedSince(CurrentTime()),
      addrPeer(addrIn),
      strPeerName(strNameIn.empty() ? addrIn.AddressPortText() : strNameIn),
      fInboundPeer(fInboundIn),
      pBloomFilter(std::make_unique<CPeerBloomFilter>()),
      nPeerId(TakeNodeId()),
      setKnownInventory(static_cast<uint32_t>(GetIntOption("-maxsendbuffer", 1000)) * 1000u / 1000u),
      hPeerSocket(hSocketIn)
{
    // An outbound node announces itself while still being constructed, before it is in vNodes.
    // Inbound nodes, and nodes made with a negative socket, send nothing here.
    if (hSocketIn >= 0 && !fInboundIn)
        SendVersion();
}

CNode::~CNode()
{
    int hSocket = hPeerSocket.exchange(-1);
    CloseSocket(hSocket);
}

// Needs both locks, so that no thread is inside send or handling received messages on this socket
// while the descriptor is closed. The exchange with -1 makes a later close, such as the
// destructor's, find nothing, which matters because the system may already have given the number
// to another connection.
void CNode::CloseSocketDescriptor()
{
    AssertLockHeld(cs_vSend);
    AssertLockHeld(cs_vRecvMsg);
    int hSocket = hPeerSocket.exchange(-1);
    CloseSocket(hSocket);
}

namespace {

// Counts the header with each payload, so that many empty messages also add up towards the receive
// cap.
size_t QueuedBytes(const std::deque<CNetMessage>& messages)
{
    size_t nTotal = 0;
    for (const CNetMessage& msg : messages)
        nTotal += msg.ssPayload.size() + CMessageHeader::HEADER_SIZE;
    return nTotal;
}

} // namespace

// Cuts a stretch of bytes into messages, which may begin and end anywhere in it. It works on
// vRecvIncoming without cs_vRecvMsg, so only the thread that reads the socket may call it. On
// false the refused message stays at the back of the queue, where RefuseInput looks up its header.
bool CNode::ReadIncomingBytes(const char* pch, unsigned int nBytes)
{
    while (nBytes > 0) {
        if (vRecvIncoming.empty() || vRecvIncoming.back().IsComplete())
            vRecvIncoming.emplace_back(SERIAL_NETWORK, INITIAL_PROTOCOL_VERSION); // set at hand-over
        CNetMessage& msg = vRecvIncoming.back();
        const int nTaken = msg.fPayloadPhase ? msg.ReadPayloadBytes(pch, nBytes) : msg.ReadHeaderBytes(pch, nBytes);
        if (nTaken < 0)
            return false;
        pch += nTaken;
        nBytes -= static_cast<unsigned int>(nTaken);
        if (msg.IsComplete() && msg.IsDropped())
            vRecvIncoming.pop_back();
    }
    nIncomingBytes = QueuedBytes(vRecvIncoming);
    return true;
}

// Moves finished messages from the reader's queue to the shared one, in order, and stops at the
// first unfinished one. The caller must hold cs_vRecvMsg and be the reading thread, since both
// queues change. The two byte counts are stored so that ReadFromPeer can check the cap without the
// lock. Returns whether anything moved, the sign to wake the message handler.
bool CNode::HandOverMessages()
{
    AssertLockHeld(cs_vRecvMsg);
    bool fAny = false;
    for (; HasIncomingMessage(); fAny = true) {
        vRecvMsg.push_back(std::move(vRecvIncoming.front()));
        vRecvIncoming.pop_front();
        vRecvMsg.back().SetVersion(nReceiveVersion);
    }
    nIncomingBytes = QueuedBytes(vRecvIncoming);
    nHandedOverBytes = QueuedBytes(vRecvMsg);
    return fAny;
}

bool CNode::ReceiveBytes(const char* pch, unsigned int nBytes)
{
    AssertLockHeld(cs_vRecvMsg);
    const bool fSound = ReadIncomingBytes(pch, nBytes);
    HandOverMessages();
    return fSound;
}

bool CNode::HasIncomingMessage() const { return !vRecvIncoming.empty() && vRecvIncoming.front().IsComplete(); }

size_t CNode::QueuedReceiveBytes() const
{
    AssertLockHeld(cs_vRecvMsg);
    return QueuedBytes(vRecvMsg) + IncomingBytes();
}

// Messages already handed over were given the old version, so they are changed here as well. Those
// still in vRecvIncoming get nReceiveVersion when HandOverMessages moves them.
void CNode::SetReceiveVersion(int nVersion)
{
    nReceiveVersion = nVersion;
    for (CNetMessage& msg : vRecvMsg)
        msg.SetVersion(nVersion);
}

// Leaves cs_ssSend locked on return. Each call must be followed on the same thread by one
// EndMessage or DiscardMessage, which unlock it; until then other threads wait to build a message
// for this peer. The header is written with size 0, and FrameQueuedMessage fills in the size and
// checksum later.
void CNode::BeginMessage(const char* pszCommand)
{
    cs_ssSend.lock();
    ALWAYS_ASSERT(ssSend.size() == 0);
    ssSend << CMessageHeader(pszCommand, 0);
    if (fDebugOutput)
        WriteLog("sending: %s ", pszCommand);
}

void CNode::DiscardMessage()
{
    ssSend.clear();
    cs_ssSend.unlock();
    if (fDebugOutput)
        WriteLog("(aborted)\n");
}

void CNode::EndMessage()
{
    if (mapOptions.count("-dropmessagestest") && RandomBelow(GetIntOption("-dropmessagestest", 0)) == 0) {
        WriteLog("dropmessages DROPPING SEND MESSAGE\n");
        DiscardMessage();
        return;
    }
    ALWAYS_ASSERT(ssSend.size() >= CMessageHeader::CHECKSUM_OFFSET + sizeof(uint32_t));
    // Moves the finished bytes out and leaves ssSend empty, as the next BeginMessage asserts. From
    // the unlock on, vMessage belongs to this thread alone and needs no lock until it is queued.
    CSerializeData vMessage = ssSend.TakeContent();
    cs_ssSend.unlock();
    // The checksum is taken with the queue free, so the socket handler
    // goes on writing earlier messages meanwhile.
    FrameQueuedMessage(vMessage);
    bool fPending;
    {
        SCOPED_LOCK(cs_vSend);
        nSendSize += vMessage.size();
        const bool fWriteNow = vMessage.size() <= SEND_AT_ONCE_BYTES;
        vSendQueue.push_back(std::move(vMessage));
        // A queue length of 1 means nothing older is waiting, so a small message can be written at
        // once without overtaking another. With older messages queued, the socket handler writes
        // them in order when the socket takes more.
        if (vSendQueue.size() == 1 && fWriteNow)
            SocketSendData(this);
        // Ends a peer that does not read what we send, which would otherwise let the queue grow
        // without bound. The message just queued is counted as well. The test of fCloseRequested
        // keeps later messages from logging the same thing again.
        if (nSendSize > SendQueueHardLimit() && !fCloseRequested) {
            WriteLog("send queue of %u bytes over the limit, disconnecting peer=%d\n",
                     static_cast<unsigned int>(nSendSize), nPeerId);
            CloseAndDisconnect();
        }
        // Something is left when the kernel took only part, or when the message was too large to
        // be written here. The wake-up makes the handler build a new poll set that asks for
        // POLLOUT; without it the rest could wait for the current poll to time out.
        fPending = !vSendQueue.empty() && GetSocket() >= 0;
    }
    if (fPending)
        WakeSocketHandler();
}

// Patches size and checksum into the header that BeginMessage wrote. The buffer must hold at least
// a full header, or the size subtraction would wrap round. With 100 bytes after the header, nSize
// is 100 and the checksum covers just those 100.
void CNode::FrameQueuedMessage(CSerializeData& vMessage)
{
    const uint32_t nSize = static_cast<uint32_t>(vMessage.size() - CMessageHeader::HEADER_SIZE);
    const char* pPayload = vMessage.data() + CMessageHeader::HEADER_SIZE;
    const uint32_t nChecksum = PayloadChecksum(Sha256d(pPayload, pPayload + nSize));
    std::memcpy(vMessage.data() + CMessageHeader::MESSAGE_SIZE_OFFSET, &nSize, sizeof(nSize));
    std::memcpy(vMessage.data() + CMessageHeader::CHECKSUM_OFFSET, &nChecksum, sizeof(nChecksum));
    if (fDebugOutput)
        WriteLog("(%d bytes)\n", static_cast<int>(nSize));
}

namespace {

// The "-donation" address as the user agent's comment, when it is a valid
// address of this network.
std::vector<std::string> UserAgentComments()
{
    const std::string strDonation = StripUnsafeChars(GetOption("-donation", ""));
    if (strDonation.empty())
        return {};
    const CSarvexAddress address(strDonation);
    if (!address.IsWellFormed())
        return {};
    return {strDonation};
}

} // namespace

void CNode::SendVersion()
{
    const int64_t nTime = fInboundPeer ? GetNetworkTime() : CurrentTime();
    // A peer that is not public, or is reached as a proxy, is told the zero address in place of
    // its own.
    const CAddress addrYou = addrPeer.IsPublic() && !IsProxyAddress(addrPeer)
                                 ? addrPeer
                                 : CAddress(CService("0.0.0.0:0", false), NODE_NETWORK);
    const CAddress addrMe = LocalAddressFor(&addrPeer);
    uint64_t nNonce;
    RandomBytes(reinterpret_cast<unsigned char*>(&nNonce), sizeof(nNonce));
    // Remembered so that IsOwnVersionNonce can recognise this number when it comes back in a
    // version message. It is stored before the message goes out, because the answer may arrive at
    // once.
    nOwnVersionNonce = nNonce;
    int nHeight;
    {
        // cs_main is held just to read the height and is free again before SendMessage takes the
        // node's send locks.
        SCOPED_LOCK(cs_main);
        nHeight = nBestHeight;
    }
    WriteLog("send version message: version %d, blocks=%d, us=%s, them=%s, peer=%d\n", PEER_PROTOCOL_VERSION, nHeight,
             addrMe.AddressPortText().c_str(), addrYou.AddressPortText().c_str(), nPeerId);
    const std::string strUserAgent = BuildUserAgent(ClientName, CLIENT_RELEASE_VERSION, UserAgentComments());
    SendMessage("version", int32_t{PEER_PROTOCOL_VERSION}, OwnServices(), nTime, addrYou, addrMe, nNonce,
                strUserAgent, int32_t{nHeight});
}

// Returns false, sending nothing, when the start and stop are the same as in the last request to
// this peer. This keeps repeated triggers from asking for the same blocks again; a change in
// either value sends a new request.
bool CNode::SendGetBlocks(const CBlockIndex* pindexBegin, const uint256& hashEnd)
{
    if (pindexBegin == pLastLocatorStart && hashEnd == hashLastLocatorStop)
        return false;
    pLastLocatorStart = pindexBegin;
    hashLastLocatorStop = hashEnd;
    SendMessage("getblocks", CBlockLocator(pindexBegin), hashEnd);
    return true;
}

void CNode::QueueInventory(const CInv& inv)
{
    SCOPED_LOCK(cs_inventory);
    if (!setKnownInventory.count(inv))
        vPendingInventory.push_back(inv);
}

void CNode::AddKnownInventory(const CInv& inv)
{
    SCOPED_LOCK(cs_inventory);
    setKnownInventory.insert(inv);
}

// Addresses that are unusable, already known to the peer or beyond MAX_PENDING_ADDRESSES are left
// out silently, so callers cannot count on delivery.
void CNode::QueueAddress(const CAddress& addr)
{
    SCOPED_LOCK(cs_addresses);
    if (addr.IsUsable() && !setKnownAddresses.count(addr) && vAddressesToSend.size() < MAX_PENDING_ADDRESSES)
        vAddressesToSend.push_back(addr);
}

// Asks for the close but does not do it: shutdown wakes both directions while the descriptor
// number stays taken, so a thread still using it cannot hit a new connection. DeleteDroppedNodes
// closes it later. May be called repeatedly and from any thread; the exchange lets just the first
// call log and shut down.
void CNode::CloseAndDisconnect()
{
    fCloseRequested = true;
    const int hSocket = GetSocket();
    if (hSocket >= 0 && !fSocketShutDown.exchange(true)) {
        WriteLog("disconnecting node %s\n", strPeerName.c_str());
        shutdown(hSocket, SHUT_RDWR);
    }
    CNode* pSelf = this;
    // Clears pSyncNode only when it still points to this node, so that another peer which has
    // taken the role meanwhile keeps it.
    pSyncNode.compare_exchange_strong(pSelf, nullptr);
    WakeSocketHandler();
}

// Adds to the peer's score and returns true only when that led to a ban. With the default limit of
// 100, a score of 90 and a delta of 20 give 110: the address is banned for 3600 seconds and the
// node closed. Loopback peers are logged but not scored, so a local program cannot get its own
// host banned.
bool CNode::Misbehaving(int nDelta)
{
    if (addrPeer.IsLoopbackOrZero()) {
        WriteLog("Warning: Local node %s misbehaving (delta: %d)!\n", strPeerName.c_str(), nDelta);
        return false;
    }
    const int nNewScore = (nMisbehaviourScore += nDelta);
    const int nOldScore = nNewScore - nDelta;
    SendMessage("misbehave", int32_t{nDelta});
    if (nNewScore >= GetIntOption("-banscore", 100)) {
        const int64_t nBanEnd = CurrentTime() + GetIntOption("-bantime", 3600);
        WriteLog("Misbehaving: %s (%d -> %d) DISCONNECTING\n", addrPeer.AddressPortText().c_str(), nOldScore,
                 nNewScore);
        Ban(addrPeer, nBanEnd);
        CloseAndDisconnect();
        return true;
    }
    WriteLog("Misbehaving: %s (%d -> %d)\n", addrPeer.AddressPortText().c_str(), nOldScore, nNewScore);
    return false;
}

bool CNode::IsBanned(const CNetAddr& addr)
{
    SCOPED_LOCK(cs_setBanned);
    const auto it = setBanned.find(addr);
    if (it == setBanned.end())
        return false;
    if (CurrentTime() < it->second)
        return true;
    setBanned.erase(it); // an ended ban leaves the table
    return false;
}

void CNode::Ban(const CNetAddr& addr, int64_t nBanEnd)
{
    SCOPED_LOCK(cs_setBanned);
    const int64_t nNow = CurrentTime();
    // Clears out ended bans before adding the new one. An end time equal to now counts as over,
    // matching the strict comparison in IsBanned.
    std::erase_if(setBanned, [nNow](const auto& entry) { return entry.second <= nNow; });
    int64_t& nEnd = setBanned[CNetAddr(addr)];
    // A new entry starts at 0, so the maximum simply sets it. For an existing ban the later end
    // wins: a ban until 5000 is not shortened by a new one until 4000.
    nEnd = std::max(nEnd, nBanEnd);
}

void CNode::ClearBanned()
{
    SCOPED_LOCK(cs_setBanned);
    setBanned.clear();
}

void CNode::CopyPeerStats(CPeerStats& stats) const
{
    stats.nServiceFlags = nPeerServices;
    stats.nLastSendTime = nLastSendTime;
    stats.nLastReceiveTime = nLastReceiveTime;
    stats.nConnectedSince = nConnectedSince;
    stats.strAddressName = strPeerName;
    stats.nProtocolVersion = nPeerVersion;
    stats.strUserAgent = strUserAgent;
    stats.fIsInbound = fInboundPeer;
    stats.nStartHeight = nPeerStartHeight;
    stats.nBanScore = nMisbehaviourScore;
    {
        // Does not wait for a busy sender. When the lock is taken, nBytesSent keeps the value the
        // caller put there, so the caller should initialise it.
        SCOPED_TRY_LOCK(cs_vSend, lockSend);
        if (lockSend.OwnsLock())
            stats.nBytesSent = nSentBytes;
    }
    stats.nBytesReceived = nReceivedBytes;
    stats.nBlocksAsked = nBlocksAsked;
    stats.fIsSyncPeer = pSyncNode.load() == this;
}

// Writes queued messages until the queue is empty or the kernel takes no more. Requires cs_vSend,
// and never blocks thanks to MSG_DONTWAIT. nSendOffset is the part of the front message already
// sent: if 60,000 of 100,000 bytes go out, the next call continues with the remaining 40,000.
void SocketSendData(CNode* pnode)
{
    AssertLockHeld(pnode->cs_vSend);
    const int hSocket = pnode->GetSocket();
    if (hSocket < 0 || pnode->fCloseRequested)
        return;
    while (!pnode->vSendQueue.empty()) {
        const CSerializeData& data = pnode->vSendQueue.front();
        assert(data.size() > pnode->nSendOffset);
        const ssize_t n = send(hSocket, data.data() + pnode->nSendOffset, data.size() - pnode->nSendOffset,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
        // A full kernel buffer or an interrupted call is no failure: the queue stays as it is and
        // is tried again on the next POLLOUT. Other errors close the connection.
        if (n <= 0) {
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EMSGSIZE && errno != EINTR &&
                errno != EINPROGRESS) {
                WriteLog("socket send error %d\n", errno);
                pnode->CloseAndDisconnect();
            }
            return;
        }
        pnode->nLastSendTime = CurrentTime();
        pnode->nSentBytes += static_cast<uint64_t>(n);
        pnode->nSendOffset += static_cast<size_t>(n);
        if (pnode->nSendOffset < data.size())
            return;
        pnode->nSendOffset = 0;
        // nSendSize falls only when a whole message has gone, so a partly sent one still counts in
        // full towards the limit. The pop comes last because data refers to the front element.
        pnode->nSendSize -= data.size();
        pnode->vSendQueue.pop_front();
    }
}

// A match means that the version message came from ourselves, over one of our own outbound
// connections. Inbound nodes are left out because the nonce to look for is one we sent when
// opening a connection.
bool IsOwnVersionNonce(uint64_t nNonce)
{
    SCOPED_LOCK(cs_vNodes);
    for (const CNode* pnode : vNodes)
        if (!pnode->fInboundPeer && !pnode->fCloseRequested && pnode->nOwnVersionNonce == nNonce)
            return true;
    return false;
}

// ---------------------------------------------------------------------------
// Socket handler

namespace {

// The running socket handler's wake-up call, an eventfd in its every poll
// set; -1 while none runs. Made by the thread itself, so a forked process
// never shares its parent's.
std::atomic<int> hWakeEvent{-1};

// Reading an eventfd returns its counter and resets it to zero, so the next read fails and ends
// the loop. The event has to be non-blocking, or that last read would hang the socket thread.
void DrainWakeEvent(int hEvent)
{
    uint64_t nCount;
    while (read(hEvent, &nCount, sizeof(nCount)) > 0) {
    }
}

// The longest a poll waits with nothing ready. It also bounds how late timeouts, and changes that
// come without a wake-up, are noticed.
constexpr int POLL_TIMEOUT_MS = 50;
constexpr int64_t IDLE_PAUSE_US = 10000;
// A handler holds a node's lock only briefly: try again soon.
constexpr int64_t BUSY_PAUSE_US = 200;
constexpr size_t RECEIVE_CHUNK = 65536;

// Moves closed and unused nodes out of vNodes. REQUIRES: cs_vNodes held.
void RetireNodes()
{
    AssertLockHeld(cs_vNodes);
    // Walks a copy, since the loop erases from vNodes.
    const std::vector<CNode*> vCopy = vNodes;
    for (CNode* pnode : vCopy) {
        bool fUnused = false;
        if (!pnode->fCloseRequested && pnode->nRefCount == 0) {
            // Only tries the locks: waiting for a node here would hold up everyone who needs
            // cs_vNodes. A node counts as unused only if all three locks were free and nothing is
            // queued in either direction; otherwise a later pass looks again.
            SCOPED_TRY_LOCK(pnode->cs_vSend, lockSend);
            SCOPED_TRY_LOCK(pnode->cs_ssSend, lockBuild);
            SCOPED_TRY_LOCK(pnode->cs_vRecvMsg, lockRecv);
            fUnused = lockSend.OwnsLock() && lockBuild.OwnsLock() && lockRecv.OwnsLock() && pnode->vRecvMsg.empty() &&
                      pnode->vRecvIncoming.empty() && pnode->nSendSize == 0 && pnode->ssSend.empty();
        }
        if (!pnode->fCloseRequested && !fUnused)
            continue;
        vNodes.erase(std::remove(vNodes.begin(), vNodes.end(), pnode), vNodes.end());
        // Gives the outbound slot back now rather than at deletion, so a replacement connection
        // need not wait until the last reference to this node is gone.
        pnode->outboundGrant.Release();
        pnode->CloseAndDisconnect();
        if (pnode->fOpenedByUs || pnode->fInboundPeer)
            pnode->Release();
        lDroppedNodes.push_back(pnode);
    }
}

// Closes and deletes dropped nodes nobody holds. REQUIRES: cs_vNodes held.
void DeleteDroppedNodes()
{
    AssertLockHeld(cs_vNodes);
    for (auto it = lDroppedNodes.begin(); it != lDroppedNodes.end();) {
        CNode* pnode = *it;
        bool fDelete = false;
        // Waits until nobody else holds the node, then needs all three locks at once to show that
        // no thread is inside it. A node that fails either test stays in the list for the next
        // pass.
        if (pnode->nRefCount <= 0) {
            SCOPED_TRY_LOCK(pnode->cs_vSend, lockSend);
            SCOPED_TRY_LOCK(pnode->cs_vRecvMsg, lockRecv);
            SCOPED_TRY_LOCK(pnode->cs_inventory, lockInv);
            if (lockSend.OwnsLock() && lockRecv.OwnsLock() && lockInv.OwnsLock()) {
                pnode->CloseSocketDescriptor();
                fDelete = true;
            }
        }
        // The deletion stands outside the block above so that its locks are released first;
        // destroying a node while its mutexes are locked would be undefined behaviour.
        if (fDelete) {
            it = lDroppedNodes.erase(it);
            delete pnode;
        } else {
            ++it;
        }
    }
}

// Nodes whose socket takes part in this pass, and the poll set: the wake
// event, the listening sockets, then one entry per node.
struct PollSet {
    std::vector<pollfd> vFds;
    // Entry i belongs to vFds[nFirstNode + i]. With a wake event and two listening sockets
    // nFirstNode is 3, so the first node's result is in vFds[3]. Each node here carries a
    // reference until the pass ends.
    std::vector<CNode*> vNodesPolled;
    size_t nFirstNode = 0;
};

// REQUIRES: cs_vNodes held.
void PreparePoll(PollSet& set)
{
    AssertLockHeld(cs_vNodes);
    set.vFds.clear();
    set.vNodesPolled.clear();
    // Always entry 0, which SocketHandlerPass relies on. If no event could be made the descriptor
    // is -1, which poll ignores, and the handler falls back on its timeout.
    set.vFds.push_back({hWakeEvent.load(), POLLIN, 0});
    for (int hListen : vListenSockets)
        set.vFds.push_back({hListen, POLLIN, 0});
    set.nFirstNode = set.vFds.size();
    const size_t nReceiveLimit = ReceiveBufferLimit();
    for (CNode* pnode : vNodes) {
        const int hSocket = pnode->GetSocket();
        if (hSocket < 0)
            continue;
        short nEvents = 0;
        {
            SCOPED_TRY_LOCK(pnode->cs_vSend, lockSend);
            if (lockSend.OwnsLock() && !pnode->vSendQueue.empty())
                nEvents |= POLLOUT;
        }
        {
            // Read even with output pending: two peers sending each other
            // large messages must not wait on each other. A node busy
            // elsewhere is watched too, or its input would wait a whole poll.
            SCOPED_TRY_LOCK(pnode->cs_vRecvMsg, lockRecv);
            if (lockRecv.OwnsLock() && pnode->HandOverMessages())
                WakeMessageHandler();
            // Stops watching for input only when the message handler has messages to work on and
            // the peer is over its cap; TCP then slows the sender down. With nothing handed over,
            // reading goes on, since the first message may need more bytes to become complete.
            if (!lockRecv.OwnsLock() || !(!pnode->vRecvMsg.empty() && pnode->QueuedReceiveBytes() > nReceiveLimit))
                nEvents |= POLLIN;
        }
        // Keeps the node from being deleted while cs_vNodes is free during the poll and the
        // serving. SocketHandlerPass releases it at the end. Both lists grow together here, after
        // the skip for closed sockets, so their positions stay matched.
        pnode->AddRef();
        set.vNodesPolled.push_back(pnode);
        set.vFds.push_back({hSocket, nEvents, 0});
    }
}

// Inbound peers of the same public network group as addr, leaving out those
// already closing (a banned peer must not hold its group's place until the
// socket thread gets round to removing it). REQUIRES: cs_vNodes held.
int CountInboundInGroup(const CNetAddr& addr)
{
    AssertLockHeld(cs_vNodes);
    const std::vector<unsigned char> vGroup = addr.GroupKey();
    return static_cast<int>(std::count_if(vNodes.begin(), vNodes.end(), [&](const CNode* pnode) {
        return pnode->fInboundPeer && !pnode->fCloseRequested && pnode->addrPeer.GroupKey() == vGroup;
    }));
}

// Decides whether an accepted socket becomes a node; closes it otherwise.
void AcceptConnection(int hSocket, const CAddress& addr)
{
    // Takes over the socket and on every path either closes it or gives it to a node. Addresses
    // from setservAddNodeAddresses pass the slot limit and the group limit, but a ban stops them
    // too. With 100 inbound slots a group may hold 100 / 8 = 12, so a thirteenth peer from it is
    // turned away; below 8 slots the limit is 1.
    const std::string strAddr = addr.AddressPortText();
    const int nInboundSlots = std::max(0, nMaxPeerConnections - MAX_OUTBOUND_PEERS);
    bool fAddedNode;
    {
        SCOPED_LOCK(cs_setservAddNodeAddresses);
        fAddedNode = setservAddNodeAddresses.count(addr) > 0;
    }
    int nInbound, nInGroup;
    {
        SCOPED_LOCK(cs_vNodes);
        nInbound = static_cast<int>(
            std::count_if(vNodes.begin(), vNodes.end(), [](const CNode* pnode) { return pnode->fInboundPeer; }));
        nInGroup = addr.IsPublic() ? CountInboundInGroup(addr) : 0;
    }
    if (nInbound >= nInboundSlots && !fAddedNode) {
        CloseSocket(hSocket);
        return;
    }
    if (CNode::IsBanned(addr)) {
        WriteLog("connection from %s dropped (banned)\n", strAddr.c_str());
        CloseSocket(hSocket);
        return;
    }
    // One operator's addresses may not take more than an eighth of the slots.
    if (!fAddedNode && addr.IsPublic() && nInGroup >= std::max(1, nInboundSlots / 8)) {
        WriteLog("connection from %s dropped (network group full)\n", strAddr.c_str());
        CloseSocket(hSocket);
        return;
    }
    WriteLog("accepted connection %s\n", strAddr.c_str());
    SetSocketNoDelay(hSocket);
    CNode* pnode = new CNode(hSocket, addr, "", true);
    // The reference that stands for the entry in vNodes. It is taken before the node is published,
    // so no other thread sees the node with a count of zero and takes it for unused.
    pnode->AddRef();
    SCOPED_LOCK(cs_vNodes);
    vNodes.push_back(pnode);
}

// Accepts what the listening socket has waiting; true when anything came.
bool AcceptWaiting(int hListen)
{
    bool fAny = false;
    // Takes everything that is waiting in one go. The loop ends when accept4 fails, which for an
    // empty queue is EAGAIN; this needs the listening socket to be non-blocking, as
    // OpenListenSocket sets it.
    for (;;) {
        sockaddr_storage sockaddr;
        socklen_t nLen = sizeof(sockaddr);
        const int hSocket = accept4(hListen, reinterpret_cast<struct sockaddr*>(&sockaddr), &nLen, SOCK_CLOEXEC);
        if (hSocket < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                WriteLog("socket error accept failed: %d\n", errno);
            return fAny;
        }
        fAny = true;
        CAddress addr;
        if (!addr.FromSockAddr(reinterpret_cast<const struct sockaddr*>(&sockaddr)))
            WriteLog("Warning: Unknown socket family\n");
        AcceptConnection(hSocket, addr);
    }
}

// Closes a peer whose header ReadIncomingBytes refused; one that announced
// more than its command can carry is scored too.
void RefuseInput(CNode* pnode)
{
    if (!pnode->vRecvIncoming.empty() && pnode->vRecvIncoming.back().IsOversized()) {
        const CMessageHeader& header = pnode->vRecvIncoming.back().msgHeader;
        const CPayloadBound bound = PayloadBound(header.GetCommand());
        WriteLog("oversized message %s of %u bytes (at most %u) from peer=%d, disconnecting\n",
                 StripUnsafeChars(header.GetCommand()).c_str(), header.nMessageSize, bound.nMaxBytes, pnode->nPeerId);
        // The score depends on the command, as PayloadBound gives it, and may bring a ban. The
        // close below follows in either case, because after a refused header there is no known
        // place to resume reading.
        pnode->Misbehaving(bound.nMisbehaviour);
    }
    pnode->CloseAndDisconnect();
}

// Input the message handler cannot take (the first message is unfinished)
// beyond the receive cap: pausing would not help, so the peer goes.
void RefuseUnfinishedInput(CNode* pnode, size_t nLimit)
{
    WriteLog("receive buffer of peer=%d over %zu bytes, disconnecting\n", pnode->nPeerId, nLimit);
    pnode->CloseAndDisconnect();
}

// A recv that gave nothing (n <= 0): a closed socket or an error closes the
// connection; no data for now leaves it.
void NoteReceiveEnd(CNode* pnode, ssize_t n)
{
    if (n == 0) {
        if (!pnode->fCloseRequested)
            WriteLog("socket closed\n");
        pnode->CloseAndDisconnect();
        return;
    }
    // Saved first, as later calls such as logging may change errno.
    const int nError = errno;
    if (nError != EAGAIN && nError != EWOULDBLOCK && nError != EMSGSIZE && nError != EINTR && nError != EINPROGRESS) {
        if (!pnode->fCloseRequested)
            WriteLog("socket recv error %d\n", nError);
        pnode->CloseAndDisconnect();
    }
}

// Hands the complete messages read over, unless cs_vRecvMsg is busy.
void TryHandOver(CNode* pnode)
{
    SCOPED_TRY_LOCK(pnode->cs_vRecvMsg, lockRecv);
    if (!lockRecv.OwnsLock())
        return;
    if (pnode->HandOverMessages())
        WakeMessageHandler();
}

// Reads until the socket has nothing more or the receive cap is reached,
// also while the message handler holds cs_vRecvMsg; true when bytes came.
// fBusy when complete messages wait for cs_vRecvMsg.
bool ReadFromPeer(CNode* pnode, std::vector<char>& vBuffer, bool& fBusy)
{
    const size_t nLimit = ReceiveBufferLimit();
    TryHandOver(pnode);
    bool fAny = false;
    while (!pnode->fCloseRequested) {
        const size_t nHandedOver = pnode->nHandedOverBytes;
        // Counts both queues against the cap. The reading stops when there is finished work for
        // the message handler, because its progress will make room; the rest stays in the kernel's
        // buffer.
        const size_t nQueued = nHandedOver + pnode->IncomingBytes();
        if ((nHandedOver > 0 || pnode->HasIncomingMessage()) && nQueued > nLimit)
            break;
        // One byte past the cap at most: enough to see that it is exceeded.
        const size_t nRoom = nQueued <= nLimit ? nLimit + 1 - nQueued : 1;
        // The read is limited to the room left. With a cap of 5,000,000 and 4,999,000 bytes
        // queued, nRoom is 1,001, so the total can reach 5,000,001 and show that the cap is
        // passed.
        const ssize_t n = recv(pnode->GetSocket(), vBuffer.data(), std::min(vBuffer.size(), nRoom), MSG_DONTWAIT);
        if (n <= 0) {
            NoteReceiveEnd(pnode, n);
            break;
        }
        fAny = true;
        pnode->nLastReceiveTime = CurrentTime();
        pnode->nReceivedBytes += static_cast<uint64_t>(n);
        if (!pnode->ReadIncomingBytes(vBuffer.data(), static_cast<unsigned int>(n)))
            RefuseInput(pnode);
        else if (pnode->HasIncomingMessage())
            TryHandOver(pnode);
        else if (nHandedOver == 0 && pnode->IncomingBytes() > nLimit)
            RefuseUnfinishedInput(pnode, nLimit);
    }
    // Finished messages are still here when the message handler held cs_vRecvMsg. Reporting that
    // as busy makes the next try come after the short pause instead of the long one.
    fBusy |= pnode->HasIncomingMessage();
    return fAny;
}

// Checks nothing in the first 60 seconds. After that a peer must have both sent and received
// something, and 90 * 60 = 5400 seconds without input ends it. Missing output counts only if the
// send queue has also not been seen empty for that long, so having nothing to send is no reason to
// disconnect.
void CheckTimeouts(CNode* pnode)
{
    const int64_t nNow = CurrentTime();
    {
        SCOPED_TRY_LOCK(pnode->cs_vSend, lockSend);
        if (lockSend.OwnsLock() && pnode->vSendQueue.empty())
            pnode->nLastSendQueueEmpty = nNow;
    }
    if (nNow - pnode->nConnectedSince <= 60)
        return;
    if (pnode->nLastReceiveTime == 0 || pnode->nLastSendTime == 0) {
        WriteLog("socket no message in first 60 seconds, %d %d\n", pnode->nLastReceiveTime != 0,
                 pnode->nLastSendTime != 0);
        pnode->CloseAndDisconnect();
    } else if (nNow - pnode->nLastSendTime > 90 * 60 && nNow - pnode->nLastSendQueueEmpty > 90 * 60) {
        WriteLog("socket not sending\n");
        pnode->CloseAndDisconnect();
    } else if (nNow - pnode->nLastReceiveTime > 90 * 60) {
        WriteLog("socket inactivity timeout\n");
        pnode->CloseAndDisconnect();
    }
}

// What a pass achieved: bytes moved, or a ready socket whose node was busy;
// fReady when poll reported anything (else it waited its full time already).
struct PassResult {
    bool fWork = false;
    bool fBusy = false;
    bool fReady = false;
};

// Pauses up to nMicros, ended early by the wake event: a send queued or receive
// space freed meanwhile is served at once. The event is drained by the
// next pass's poll.
void WaitForWake(int64_t nMicros)
{
    pollfd pfd{hWakeEvent.load(), POLLIN, 0};
    // Splits the pause into seconds and nanoseconds: 10,000 microseconds become 0 seconds and
    // 10,000,000 nanoseconds.
    const timespec timeout{static_cast<time_t>(nMicros / 1000000), static_cast<long>(nMicros % 1000000) * 1000};
    // If ppoll itself fails, a plain sleep takes its place, so the handler does not spin. It is
    // rounded up to whole milliseconds: 200 microseconds become 1 ms.
    if (ppoll(&pfd, 1, &timeout, nullptr) < 0 && errno != EINTR)
        InterruptibleSleep(nMicros / 1000 + 1);
    boost::this_thread::interruption_point();
}

// Reads, writes and checks one node after poll.
void ServeNode(CNode* pnode, short nReady, std::vector<char>& vBuffer, PassResult& result)
{
    if (pnode->GetSocket() < 0)
        return;
    // Complete messages still to hand over are tried again each pass.
    if (((nReady & (POLLIN | POLLERR | POLLHUP)) || pnode->HasIncomingMessage()) && !pnode->fCloseRequested)
        result.fWork |= ReadFromPeer(pnode, vBuffer, result.fBusy);
    if ((nReady & POLLOUT) && !pnode->fCloseRequested) {
        SCOPED_TRY_LOCK(pnode->cs_vSend, lockSend);
        if (lockSend.OwnsLock()) {
            const uint64_t nBefore = pnode->nSentBytes;
            // Whether this achieved anything is read from nSentBytes, since SocketSendData returns
            // nothing. A socket reported ready that took no byte does not count as work, and so
            // leads to a pause.
            SocketSendData(pnode);
            result.fWork |= pnode->nSentBytes != nBefore;
        } else {
            result.fBusy = true;
        }
    }
    if (!pnode->fCloseRequested)
        CheckTimeouts(pnode);
}

// One pass of the socket handler.
PassResult SocketHandlerPass(PollSet& set, std::vector<char>& vBuffer, size_t& nLastCount)
{
    {
        SCOPED_LOCK(cs_vNodes);
        // Retiring comes before deleting, so a closed node that nobody uses can go in the same
        // pass. Both come before PreparePoll, which then leaves out the nodes just removed.
        RetireNodes();
        DeleteDroppedNodes();
        if (vNodes.size() != nLastCount) {
            nLastCount = vNodes.size();
            uiSignals.ConnectionCountChanged(static_cast<int>(nLastCount));
        }
        PreparePoll(set);
    }
    const int nReady = poll(set.vFds.data(), set.vFds.size(), POLL_TIMEOUT_MS);
    if (nReady < 0 && errno != EINTR)
        WriteLog("socket poll error %d\n", errno);
    PassResult result;
    // A failed poll also counts as ready: it may have returned at once, and the pause this leads
    // to keeps the loop from spinning.
    result.fReady = nReady != 0;
    if (nReady > 0) {
        if (set.vFds[0].revents) {
            DrainWakeEvent(set.vFds[0].fd);
            result.fWork = true; // something changed: poll again at once
        }
        for (size_t i = 1; i < set.nFirstNode; ++i)
            if (set.vFds[i].revents & POLLIN)
                result.fWork |= AcceptWaiting(set.vFds[i].fd);
    }
    // Nodes are visited even when poll reported nothing, with 0 as their result, because timeouts
    // must be checked and finished messages may still wait to be handed over.
    for (size_t i = 0; i < set.vNodesPolled.size(); ++i) {
        boost::this_thread::interruption_point();
        ServeNode(set.vNodesPolled[i], nReady > 0 ? set.vFds[set.nFirstNode + i].revents : 0, vBuffer, result);
    }
    SCOPED_LOCK(cs_vNodes);
    for (CNode* pnode : set.vNodesPolled)
        pnode->Release();
    set.vNodesPolled.clear();
    return result;
}

} // namespace

// Adds 1 to the event's counter, which makes poll return. Wakes add up: three calls before the
// next poll give a counter of 3, cleared by one read. Does nothing while no socket handler runs.
void WakeSocketHandler()
{
    const int hEvent = hWakeEvent.load();
    const uint64_t nOne = 1;
    if (hEvent >= 0)
        static_cast<void>(write(hEvent, &nOne, sizeof(nOne)));
}

namespace {

boost::mutex csMessageHandlerNap;
boost::condition_variable condMessageHandlerNap;
// Remembers a wake-up that comes while the message handler is not napping. Without it such a
// notification would be lost and the new message would wait out the whole next nap.
bool fMessageHandlerWoken = false;

} // namespace

void WakeMessageHandler()
{
    {
        boost::lock_guard<boost::mutex> lock(csMessageHandlerNap);
        fMessageHandlerWoken = true;
    }
    condMessageHandlerNap.notify_one();
}

// Sleeps until woken or until the time is up, and returns at once if a wake-up came since the last
// nap. The deadline is fixed before the loop, so waking without cause does not lengthen the nap.
// Clearing the flag on the way out uses up all wake-ups so far in one go.
void MessageHandlerNap(int64_t nMilliseconds)
{
    boost::unique_lock<boost::mutex> lock(csMessageHandlerNap);
    // The posix_time form needs no Boost.Chrono library at link time.
    const boost::system_time deadline = boost::get_system_time() + boost::posix_time::milliseconds(nMilliseconds);
    while (!fMessageHandlerWoken)
        if (!condMessageHandlerNap.timed_wait(lock, deadline))
            break;
    fMessageHandlerWoken = false;
}

// Puts a node made elsewhere under the socket handler's care. fOpenedByUs tells RetireNodes to
// give back the list's reference taken here. The wake-up gets the new socket into the poll set
// without waiting for the running poll to end.
void AddConnectedNode(CNode* pnode)
{
    if (!pnode->fInboundPeer)
        pnode->fOpenedByUs = true;
    {
        SCOPED_LOCK(cs_vNodes);
        pnode->AddRef();
        vNodes.push_back(pnode);
    }
    WakeSocketHandler();
}

namespace {

// Owns the wake-up eventfd for the life of the socket handler thread.
struct CWakeEventHolder {
    CWakeEventHolder() { hWakeEvent = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }
    ~CWakeEventHolder()
    {
        // Sets hWakeEvent to -1 before closing, so that later WakeSocketHandler calls find no
        // event and do not write to a closed number.
        int hEvent = hWakeEvent.exchange(-1);
        CloseSocket(hEvent);
    }
};

} // namespace

void SocketHandlerThread()
{
    const CWakeEventHolder wakeEvent;
    PollSet set;
    std::vector<char> vBuffer(RECEIVE_CHUNK);
    size_t nLastCount = 0;
    for (;;) {
        const PassResult result = SocketHandlerPass(set, vBuffer, nLastCount);
        // Goes straight into the next pass after work was done, or after a poll that already
        // waited its full time. The pause is for sockets that stay ready without progress, which
        // would otherwise keep the thread running flat out.
        boost::this_thread::interruption_point();
        // A node busy in another thread is tried again soon, not after the pause.
        if (!result.fWork && result.fReady)
            WaitForWake(result.fBusy ? BUSY_PAUSE_US : IDLE_PAUSE_US);
    }
}

// Opens, binds and listens, and on failure closes the socket and puts a message in strError. It
// adds to vListenSockets without a lock while PreparePoll reads that list, so it must be called
// before the socket handler runs.
bool OpenListenSocket(const CService& addrBind, std::string& strError)
{
    strError.clear();
    sockaddr_storage sockaddr;
    socklen_t nLen = sizeof(sockaddr);
    if (!addrBind.ToSockAddr(reinterpret_cast<struct sockaddr*>(&sockaddr), &nLen)) {
        strError = FormatString("Error: bind address family for %s not supported", addrBind.AddressPortText().c_str());
        WriteLog("%s\n", strError.c_str());
        return false;
    }
    int hListen = socket(sockaddr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (hListen < 0) {
        strError = FormatString("Error: Couldn't open socket for incoming connections (socket returned error %d)", errno);
        WriteLog("%s\n", strError.c_str());
        return false;
    }
    // SO_REUSEADDR lets a restarted node bind its port while connections of the previous run are
    // still in TIME_WAIT.
    const int nOne = 1;
    setsockopt(hListen, SOL_SOCKET, SO_REUSEADDR, &nOne, sizeof(nOne));
    if (!SetSocketNonBlocking(hListen, true)) {
        strError = FormatString("Error: Couldn't set properties on socket for incoming connections (error %d)", errno);
        WriteLog("%s\n", strError.c_str());
        CloseSocket(hListen);
        return false;
    }
    // Keeps the IPv6 socket from also claiming IPv4, so that a separate IPv4 socket can bind the
    // same port.
    if (addrBind.IsIPv6())
        setsockopt(hListen, IPPROTO_IPV6, IPV6_V6ONLY, &nOne, sizeof(nOne));
    if (bind(hListen, reinterpret_cast<struct sockaddr*>(&sockaddr), nLen) != 0) {
        const int nError = errno;
        if (nError == EADDRINUSE)
            strError = FormatString(Localize("Unable to bind to %s on this computer. Tovaline is probably already running.").c_str(),
                                    addrBind.AddressPortText().c_str());
        else
            strError = FormatString(Localize("Unable to bind to %s on this computer (bind returned error %d, %s)").c_str(),
                                    addrBind.AddressPortText().c_str(), nError, std::strerror(nError));
        WriteLog("%s\n", strError.c_str());
        CloseSocket(hListen);
        return false;
    }
    WriteLog("Bound to %s\n", addrBind.AddressPortText().c_str());
    if (listen(hListen, 128) != 0) {
        strError = FormatString("Error: Listening for incoming connections failed (listen returned error %d)", errno);
        WriteLog("%s\n", strError.c_str());
        CloseSocket(hListen);
        return false;
    }
    vListenSockets.push_back(hListen);
    if (addrBind.IsPublic() && fDiscoverLocal)
        AddLocal(addrBind, LOCAL_BIND);
    return true;
}

// ---------------------------------------------------------------------------
// Local addresses

namespace {

CRecursiveMutex cs_mapLocalHost;
std::map<CNetAddr, CLocalAddressInfo> mapLocalHost;
bool vfNetworkReachable[NET_MAX] = {};
bool vfNetworkLimited[NET_MAX] = {};

} // namespace

// Records an address under which we may be reached; a higher score means more trust in it. An
// address seen again with a score at least as high gets that score plus one and the new port:
// stored 1, given 1, gives 2. A lower score changes nothing. With discovery off, only scores from
// LOCAL_MANUAL up are taken.
bool AddLocal(const CService& addr, int nScore)
{
    if (!addr.IsPublic())
        return false;
    if (!fDiscoverLocal && nScore < LOCAL_MANUAL)
        return false;
    if (IsNetworkLimited(addr))
        return false;
    WriteLog("AddLocal(%s,%i)\n", addr.AddressPortText().c_str(), nScore);
    {
        SCOPED_LOCK(cs_mapLocalHost);
        const auto it = mapLocalHost.find(addr);
        if (it == mapLocalHost.end())
            mapLocalHost[addr] = CLocalAddressInfo{nScore, addr.PortNumber()};
        else if (nScore >= it->second.nScore)
            it->second = CLocalAddressInfo{nScore + 1, addr.PortNumber()};
        SetNetworkReachable(addr.NetworkOf(), true);
    }
    // Called after cs_mapLocalHost is free. AdvertiseLocal takes cs_vNodes and then, through
    // GetBestLocal, cs_mapLocalHost; calling it with the map locked would take the two in the
    // opposite order and could deadlock.
    AdvertiseLocal();
    return true;
}

bool AddLocal(const CNetAddr& addr, int nScore)
{
    return AddLocal(CService(addr, static_cast<uint16_t>(ListenPortNumber())), nScore);
}

bool GetBestLocal(CService& addrOut, const CNetAddr* pPeer)
{
    if (fListenDisabled)
        return false;
    int nBestReachability = -1, nBestScore = -1;
    bool fFound = false;
    SCOPED_LOCK(cs_mapLocalHost);
    for (const auto& [addr, info] : mapLocalHost) {
        const int nReachability = addr.ReachabilityFrom(pPeer);
        // Reachability from the peer decides first and the score only breaks ties: reachability 3
        // with score 1 beats reachability 2 with score 9. On a full tie the earlier map entry
        // stays. Both bests start at -1, so values of 0 can still win.
        if (nReachability > nBestReachability || (nReachability == nBestReachability && info.nScore > nBestScore)) {
            addrOut = CService(addr, static_cast<uint16_t>(info.nPort));
            nBestReachability = nReachability;
            nBestScore = info.nScore;
            fFound = true;
        }
    }
    return fFound;
}

// Never fails: without a suitable local address it returns the zero address with no services,
// which callers such as AdvertiseLocal must test for.
CAddress LocalAddressFor(const CNetAddr* pPeer)
{
    CService addrLocal;
    if (!GetBestLocal(addrLocal, pPeer))
        return CAddress(CService("0.0.0.0:0", false), 0);
    CAddress addr(addrLocal, OwnServices());
    addr.nTime = static_cast<uint32_t>(GetNetworkTime());
    return addr;
}

void SetNetworkReachable(Network net, bool fReachable)
{
    if (net < 0 || net >= NET_MAX)
        return;
    SCOPED_LOCK(cs_mapLocalHost);
    vfNetworkReachable[net] = fReachable;
    // Works one way only: making IPv6 reachable also makes IPv4 reachable, but withdrawing IPv6
    // leaves IPv4 as it is.
    if (net == NETWORK_IPV6 && fReachable)
        vfNetworkReachable[NETWORK_IPV4] = true;
}

void SetNetworkLimited(Network net, bool fLimited)
{
    if (net == NETWORK_UNROUTABLE || net < 0 || net >= NET_MAX)
        return;
    SCOPED_LOCK(cs_mapLocalHost);
    vfNetworkLimited[net] = fLimited;
}

bool IsNetworkLimited(Network net)
{
    if (net < 0 || net >= NET_MAX)
        return false;
    SCOPED_LOCK(cs_mapLocalHost);
    return vfNetworkLimited[net];
}

bool IsNetworkLimited(const CNetAddr& addr) { return IsNetworkLimited(addr.NetworkOf()); }

bool IsAddressReachable(const CNetAddr& addr)
{
    const Network net = addr.NetworkOf();
    SCOPED_LOCK(cs_mapLocalHost);
    return vfNetworkReachable[net] && !vfNetworkLimited[net];
}

bool IsLocalAddress(const CNetAddr& addr)
{
    SCOPED_LOCK(cs_mapLocalHost);
    return mapLocalHost.count(CNetAddr(addr)) > 0;
}

// Raises the score of an address we already hold, so that GetBestLocal comes to prefer it. Unknown
// addresses are not added, so this cannot put new entries in the map. The port plays no part in
// the lookup.
bool NoteLocalSeen(const CService& addr)
{
    {
        SCOPED_LOCK(cs_mapLocalHost);
        const auto it = mapLocalHost.find(addr);
        if (it == mapLocalHost.end())
            return false;
        ++it->second.nScore;
    }
    AdvertiseLocal();
    return true;
}

void AdvertiseLocal()
{
    SCOPED_LOCK(cs_vNodes);
    for (CNode* pnode : vNodes) {
        if (!pnode->fHandshakeDone)
            continue;
        const CAddress addrLocal = LocalAddressFor(&pnode->addrPeer);
        // addrOwnForPeer remembers what this peer was last told, so repeated calls queue the
        // address again only after it has changed.
        if (addrLocal.IsPublic() && static_cast<const CService&>(addrLocal) != pnode->addrOwnForPeer) {
            pnode->QueueAddress(addrLocal);
            pnode->addrOwnForPeer = addrLocal;
        }
    }
}

void DiscoverLocalAddresses()
{
    ifaddrs* pList = nullptr;
    if (getifaddrs(&pList) != 0)
        return;
    for (const ifaddrs* p = pList; p != nullptr; p = p->ifa_next) {
        if (p->ifa_addr == nullptr || !(p->ifa_flags & IFF_UP))
            continue;
        if (std::strcmp(p->ifa_name, "lo") == 0 || std::strcmp(p->ifa_name, "lo0") == 0)
            continue;
        if (p->ifa_addr->sa_family == AF_INET) {
            const CNetAddr addr(reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr);
            if (AddLocal(addr, LOCAL_IF))
                WriteLog("IPv4 %s: %s\n", p->ifa_name, addr.IPText().c_str());
        } else if (p->ifa_addr->sa_family == AF_INET6) {
            const CNetAddr addr(reinterpret_cast<const sockaddr_in6*>(p->ifa_addr)->sin6_addr);
            if (AddLocal(addr, LOCAL_IF))
                WriteLog("IPv6 %s: %s\n", p->ifa_name, addr.IPText().c_str());
        }
    }
    freeifaddrs(pList);
}

std::map<CNetAddr, CLocalAddressInfo> LocalAddresses()
{
    SCOPED_LOCK(cs_mapLocalHost);
    return mapLocalHost;
}

void ClearLocalAddresses()
{
    SCOPED_LOCK(cs_mapLocalHost);
    mapLocalHost.clear();
    std::fill(std::begin(vfNetworkReachable), std::end(vfNetworkReachable), false);
    std::fill(std::begin(vfNetworkLimited), std::end(vfNetworkLimited), false);
}

// ---------------------------------------------------------------------------
// External address

namespace {

// Two limits work together: a line longer than 9000 characters is returned in pieces, and the
// whole answer may not pass 64 * 1024 = 65,536 bytes.
constexpr size_t MAX_LINE_LENGTH = 9000;
constexpr size_t MAX_EXTERNAL_IP_ANSWER = 64 * 1024;

// Reads one line under a deadline and a cap on the whole answer.
bool RecvBoundedLine(int hSocket, std::string& strLine, int64_t nDeadlineMs, size_t& nBudget)
{
    strLine.clear();
    for (;;) {
        boost::this_thread::interruption_point();
        const int64_t nLeft = nDeadlineMs - CurrentTimeMillis();
        if (nLeft <= 0 || nBudget == 0)
            return LogFailure("GetMyExternalIP() : answer too slow or too long");
        pollfd pfd{hSocket, POLLIN, 0};
        // Waits in slices of at most 100 ms, so that the interruption point above is reached often
        // and StopNode need not wait for the full deadline.
        const int nReady = poll(&pfd, 1, static_cast<int>(std::min<int64_t>(nLeft, 100)));
        if (nReady == 0 || (nReady < 0 && errno == EINTR))
            continue;
        char c;
        // Reads one byte at a time so that nothing beyond the line is taken from the socket; the
        // next call goes on exactly where this one stopped.
        const ssize_t n = nReady < 0 ? -1 : recv(hSocket, &c, 1, MSG_DONTWAIT);
        if (n > 0) {
            --nBudget;
            // A carriage return ends the line and a line feed is skipped, so CR LF gives one line
            // end, and a blank line comes back as true with an empty string.
            if (c == '\n')
                continue;
            if (c == '\r')
                return true;
            strLine += c;
            if (strLine.size() >= MAX_LINE_LENGTH)
                return true;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR || errno == EWOULDBLOCK))
            continue;
        // When the stream ends in the middle of a line, what was read still counts as a line. The
        // failure is reported by the next call, which finds nothing.
        if (!strLine.empty())
            return true;
        if (n == 0)
            WriteLog("socket closed\n");
        else
            WriteLog("recv failed: %d\n", errno);
        return false;
    }
}

// Cuts the text at the first tag and strips white space from both ends: " x </body>" first becomes
// " x " and then "x". Text with nothing but white space becomes empty.
std::string TrimExternalIPText(std::string strText)
{
    const size_t nTag = strText.find('<');
    if (nTag != std::string::npos)
        strText.erase(nTag);
    const size_t nStart = strText.find_first_not_of(" \t\r\n");
    strText.erase(0, nStart == std::string::npos ? strText.size() : nStart);
    const size_t nEnd = strText.find_last_not_of(" \t\r\n\v\f");
    strText.erase(nEnd == std::string::npos ? 0 : nEnd + 1);
    return strText;
}

struct ExternalIPService {
    const char* pszAddress;
    const char* pszHost;
    const char* pszPath;
    const char* pszKeyword;
};

const ExternalIPService externalIPServices[] = {
    {"216.146.43.70", "checkip.dyndns.org", "/", "Address:"},
    {"", "www.showmyip.com", "/simple/", nullptr}, // no fixed address: looked up in the second pass
};

} // namespace

bool RecvTextLine(int hSocket, std::string& strLine)
{
    size_t nBudget = MAX_EXTERNAL_IP_ANSWER;
    return RecvBoundedLine(hSocket, strLine, CurrentTimeMillis() + nConnectTimeout, nBudget);
}

// Sends one HTTP request and takes an address out of the answer. The headers are skipped up to the
// first blank line; then the first body line is used, or with a keyword the text after its first
// occurrence. One deadline and one byte budget cover all the reading, so a slow server cannot
// stretch it line by line. addrOut is written only on success.
bool GetMyExternalIP(const CService& addrServer, const std::string& strRequest, const char* pszKeyword,
                     CNetAddr& addrOut)
{
    int hSocket = -1;
    if (!ConnectToService(addrServer, hSocket, nConnectTimeout))
        return LogFailure("GetMyExternalIP() : connection to %s failed", addrServer.AddressPortText().c_str());
    const int64_t nDeadline = CurrentTimeMillis() + nConnectTimeout;
    size_t nBudget = MAX_EXTERNAL_IP_ANSWER;
    send(hSocket, strRequest.data(), strRequest.size(), MSG_NOSIGNAL);

    std::string strLine;
    do {
        if (!RecvBoundedLine(hSocket, strLine, nDeadline, nBudget)) {
            CloseSocket(hSocket);
            return LogFailure("GetMyExternalIP() : connection closed");
        }
    } while (!strLine.empty());

    std::string strText;
    for (;;) {
        if (!RecvBoundedLine(hSocket, strLine, nDeadline, nBudget)) {
            CloseSocket(hSocket);
            return false;
        }
        if (pszKeyword == nullptr) {
            strText = strLine;
            break;
        }
        const size_t nFound = strLine.find(pszKeyword);
        if (nFound != std::string::npos) {
            strText = strLine.substr(nFound + std::strlen(pszKeyword));
            break;
        }
    }
    CloseSocket(hSocket);
    strText = TrimExternalIPText(strText);
    // The answer is taken only as an address literal, never looked up.
    const CService addr(strText, 0, false);
    WriteLog("GetMyExternalIP() received [%s] %s\n", strText.c_str(), addr.AddressPortText().c_str());
    if (!addr.IsUsable() || !addr.IsPublic())
        return false;
    addrOut = addr;
    return true;
}

// The first pass uses the fixed addresses and so needs no name lookup. The second looks up the
// host names, and falls back on the fixed address where that gives nothing usable. Stops at the
// first service that answers with a public address.
bool FindExternalAddress(CNetAddr& addrOut)
{
    for (int nPass = 0; nPass < 2; ++nPass) {
        for (const ExternalIPService& service : externalIPServices) {
            CService addrServer(service.pszAddress, 80, false);
            if (nPass == 1) {
                const CService addrResolved(service.pszHost, 80, fResolveNames);
                if (addrResolved.IsUsable())
                    addrServer = addrResolved;
            }
            if (!addrServer.IsUsable())
                continue;
            const std::string strRequest = FormatString(
                "GET %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1)\r\n"
                "Connection: close\r\n\r\n",
                service.pszPath, service.pszHost);
            if (GetMyExternalIP(addrServer, strRequest, service.pszKeyword, addrOut))
                return true;
        }
    }
    return false;
}

void ExternalAddressThread()
{
    SetThreadName("sarvex-ext-ip");
    CNetAddr addr;
    if (FindExternalAddress(addr)) {
        WriteLog("GetMyExternalIP() returned %s\n", addr.IPText().c_str());
        // An echo of where our packets came from is no better than an interface.
        AddLocal(addr, LOCAL_IF);
    }
}

// ---------------------------------------------------------------------------
// UPnP

namespace {

std::atomic<void (*)(bool)> pUpnpPortMapper{nullptr};

} // namespace

void SetUpnpPortMapper(void (*pMapper)(bool)) { pUpnpPortMapper = pMapper; }

void UpnpMapPort(bool fOn)
{
    // Loads the pointer once and calls that copy, so a change by SetUpnpPortMapper between the
    // test and the call does no harm.
    if (void (*pMapper)(bool) = pUpnpPortMapper.load())
        pMapper(fOn);
    else if (fOn)
        WriteLog("UPnP is not part of this build\n");
}

// ---------------------------------------------------------------------------
// Start and stop

namespace {

std::unique_ptr<boost::thread> pExternalAddressThread;

} // namespace

// Names the thread, logs its start and end, and keeps exceptions from passing unrecorded. An
// interruption is the normal way to stop and is logged and passed on; anything else goes to
// ReportExceptionAndRethrow.
void TracedThreadMain(const char* pszName, const std::function<void()>& func)
{
    SetThreadName(("sarvex-" + std::string(pszName)).c_str());
    try {
        WriteLog("%s thread start\n", pszName);
        func();
        WriteLog("%s thread exit\n", pszName);
    } catch (const boost::thread_interrupted&) {
        WriteLog("%s thread interrupt\n", pszName);
        throw;
    } catch (const std::exception& e) {
        ReportExceptionAndRethrow(&e, pszName);
    } catch (...) {
        ReportExceptionAndRethrow(nullptr, pszName);
    }
}

// Sleeps before each run, so the first call of func comes one period after the start; for the
// address dump that is 15 * 60 * 1000 = 900,000 ms. The try block encloses the whole loop, so an
// exception from func ends the thread instead of skipping one run.
void PeriodicThreadMain(const char* pszName, const std::function<void()>& func, int64_t nPeriodMs)
{
    SetThreadName(("sarvex-" + std::string(pszName)).c_str());
    try {
        WriteLog("%s thread start\n", pszName);
        for (;;) {
            InterruptibleSleep(nPeriodMs);
            func();
        }
    } catch (const boost::thread_interrupted&) {
        WriteLog("%s thread stop\n", pszName);
        throw;
    } catch (const std::exception& e) {
        ReportExceptionAndRethrow(&e, pszName);
    } catch (...) {
        ReportExceptionAndRethrow(nullptr, pszName);
    }
}

void StartNetwork(boost::thread_group& threadGroup)
{
    // Made before any thread starts, and kept if it already exists. The smaller of the two limits
    // applies: with 5 connections allowed and, say, 8 outbound ones at most, there are 5 slots.
    if (!outboundSlots)
        outboundSlots = std::make_unique<CSemaphore>(std::min(nMaxPeerConnections, MAX_OUTBOUND_PEERS));
    if (fDiscoverLocal) {
        DiscoverLocalAddresses();
        // Asking a web service who we are reveals us to it: only on request.
        if (!IsNetworkLimited(NETWORK_IPV4) && GetBoolOption("-queryexternalip", false) && !pExternalAddressThread)
            pExternalAddressThread = std::make_unique<boost::thread>(ExternalAddressThread);
    }
    if (GetBoolOption("-dnsseed", true))
        threadGroup.create_thread([] { TracedThreadMain("dnsseed", DnsSeedThread); });
    else
        WriteLog("DNS seeding disabled\n");
    UpnpMapPort(GetBoolOption("-upnp", false));
    threadGroup.create_thread([] { TracedThreadMain("net", SocketHandlerThread); });
    threadGroup.create_thread([] { TracedThreadMain("addcon", AddedConnectionsThread); });
    threadGroup.create_thread([] { TracedThreadMain("opencon", OutboundConnectionsThread); });
    threadGroup.create_thread([] { TracedThreadMain("msghand", MessageHandlerThread); });
    threadGroup.create_thread([] { PeriodicThreadMain("dumpaddr", DumpPeerAddresses, 15 * 60 * 1000); });
}

bool StopNode()
{
    WriteLog("StopNode()\n");
    UpnpMapPort(false);
    // This thread is not in the caller's thread group, so it has to be interrupted and joined
    // here.
    if (pExternalAddressThread) {
        pExternalAddressThread->interrupt();
        pExternalAddressThread->join();
        pExternalAddressThread.reset();
    }
    ++nPoolUpdateCount;
    // Releases any thread blocked in CSemaphore::Wait for an outbound slot. The count is too high
    // for normal use afterwards; NetworkCleanup drops the semaphore, and StartNetwork then makes a
    // new one.
    if (outboundSlots)
        for (int i = 0; i < MAX_OUTBOUND_PEERS; ++i)
            outboundSlots->Post();
    InterruptibleSleep(50);
    // A start-up that ended before reading the book must not overwrite it.
    if (fPeerAddressesLoaded)
        DumpPeerAddresses();
    return true;
}

// Deletes every node whatever its reference count, so it may run only when no other thread can
// still touch one. A node is in vNodes or in lDroppedNodes but not in both, since RetireNodes
// moves it, so none is deleted twice.
void NetworkCleanup()
{
    SCOPED_LOCK(cs_vNodes);
    for (CNode* pnode : vNodes)
        delete pnode; // closes its socket
    vNodes.clear();
    for (CNode* pnode : lDroppedNodes)
        delete pnode;
    lDroppedNodes.clear();
    for (int& hListen : vListenSockets)
        if (!CloseSocket(hListen))
            WriteLog("closesocket(hListenSocket) failed with error %d\n", errno);
    vListenSockets.clear();
    // Comes after the nodes are gone, because each node's outboundGrant may point to this
    // semaphore.
    outboundSlots.reset();
    pSyncNode = nullptr;
}
