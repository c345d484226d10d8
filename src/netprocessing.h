// Peer message processing: the dispatcher that hands each complete message
// of a peer to its handler, the per-peer send step (keep-alive, first
// "getblocks", rebroadcasts, the trickle of addresses and inventory, the
// scheduled "getdata" requests), the answering of "getdata", and the
// message handler thread ("msghand") that drives both for every peer.
//
//   SCOPED_TRY_LOCK(pnode->cs_vRecvMsg, lockRecv);
//   if (lockRecv.OwnsLock() && !ProcessMessages(pnode))
//       pnode->CloseAndDisconnect();
//
// The socket handler has already checked every received header (message
// start, command, size) and checksum, so vRecvMsg holds only sound messages.
//
// Per-peer state is bounded: a user agent of at most 256 bytes (longer
// closes the connection), at most 5000 known and 2500 pending addresses,
// 50000 scheduled requests (an item scheduled once per peer), one answered
// "getaddr" per connection, one answered "mempool" a minute, 101 locator ids
// looked at.
//
// Locking: ProcessMessages runs with the peer's cs_vRecvMsg held and takes
// cs_main around each handler; RunPeerSendStep runs with cs_vSend held and
// takes cs_main by trying once. The request schedule, the request times,
// the salts and the rebroadcast time are touched only under cs_main. Inside
// cs_main: cs_vNodes, then a peer's cs_filter, cs_inventory, cs_addresses;
// cs_mapRelay and mempool.cs innermost.
#ifndef TOVALINE_NETPROCESSING_H
#define TOVALINE_NETPROCESSING_H

#include "protocol.h"
#include "serialize.h"

#include <cstddef>
#include <cstdint>
#include <string>

class CNode;

constexpr size_t MAX_USER_AGENT_LENGTH = 256;
constexpr size_t MAX_INV_ITEMS = 50000;
constexpr size_t MAX_ADDR_ITEMS = 1000;
constexpr size_t MAX_SCHEDULED_REQUESTS = 50000;
constexpr size_t MAX_REQUEST_TIMES = 50000;
constexpr size_t MAX_LOCATOR_IDS = 101;
// Locator entries a "getblocks" or "getheaders" may carry (a real peer sends
// a few dozen; only the first MAX_LOCATOR_IDS are looked at).
constexpr size_t MAX_LOCATOR_ENTRIES = 2000;
constexpr int GETBLOCKS_LIMIT = 500;
constexpr int GETHEADERS_LIMIT = 2000;
constexpr int64_t MEMPOOL_ANSWER_INTERVAL = 60; // seconds

// The largest payload a message of this command can validly carry (an
// unknown command: that of a block), and the misbehaviour points for a header
// that announces more.
struct CPayloadBound {
    uint32_t nMaxBytes;
    int nMisbehaviour;
};
[[nodiscard]] CPayloadBound PayloadBound(const std::string& strCommand);

// Processes at most one complete message of the peer (after its pending
// "getdata" items). False only when the peer must be disconnected.
// REQUIRES: the peer's cs_vRecvMsg held.
bool ProcessMessages(CNode* pfrom);

// Handles one message; false when it was refused. A payload shorter than
// its fields throws. REQUIRES: cs_main held.
bool ProcessMessage(CNode* pfrom, const std::string& strCommand, CDataStream& vRecv);

// Answers the peer's queued "getdata" items: stops at a full send buffer,
// at 80 sent bytes per asked block, and after one block.
void ProcessGetData(CNode* pfrom);

// The send step of one peer; fTrickle for the pass's randomly chosen peer.
// Always true. REQUIRES: the peer's cs_vSend held (or no other sender).
bool RunPeerSendStep(CNode* pto, bool fTrickle);

// Whether the node already has the item (pool, orphans, coins, blocks);
// items of other types count as had. REQUIRES: cs_main held.
[[nodiscard]] bool HaveInventory(const CInv& inv);

// Schedules a "getdata" of inv from the peer: now, or two minutes after the
// item's previous request from any peer. REQUIRES: cs_main held.
void ScheduleRequest(CNode* pnode, const CInv& inv);

// The time of the item's latest scheduled request, 0 when none; the
// number of items with a time. REQUIRES: cs_main held.
[[nodiscard]] int64_t LastRequestTime(const CInv& inv);
[[nodiscard]] size_t RequestTimeCount();
// Forgets the item's request time (it arrived). REQUIRES: cs_main held.
void ForgetRequestTime(const CInv& inv);

// Body of the "msghand" thread; returns only by interruption.
void MessageHandlerThread();

// One pass of the message handler over every node: the milliseconds it
// should nap (0 when more work is waiting).
int64_t RunMessageHandlerPass();

// Forgets the process-wide processing state (tests).
void ResetMessageProcessingState();

#endif
