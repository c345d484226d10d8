// Peer connections as the chain code sees them: the connected peers, their
// inventory announcements, block-chain requests and misbehaviour scores.
// Sockets and the wire framing live with the network threads; here an
// outgoing message is a command name and its serialized payload waiting in
// the peer's send queue.
//
//   SCOPED_LOCK(cs_vNodes);
//   for (CNode* pnode : vNodes)
//       pnode->QueueInventory(CInv(MSG_BLOCK, hash));
//
// Locking: cs_vNodes guards vNodes; a node's cs_inventory guards its known
// and pending inventory, cs_vSend its send queue. Lock order: cs_main, then
// cs_vNodes, then a node's locks.
#ifndef TOVALINE_NET_H
#define TOVALINE_NET_H

#include "protocol.h" // LoadMessageStart
#include "serialize.h"
#include "sync.h"
#include "uint256.h"

#include <set>
#include <string>
#include <vector>

class CBlockIndex;

// Inventory item types.
enum {
    MSG_TX = 1,
    MSG_BLOCK = 2,
};

// An inventory item: a transaction or block announced or asked for by id.
// Wire form: int32 type, 32-byte hash.
class CInv
{
public:
    int type = 0;
    uint256 hash;

    CInv() = default;
    CInv(int typeIn, const uint256& hashIn) : type(typeIn), hash(hashIn) {}

    friend bool operator<(const CInv& a, const CInv& b)
    {
        return a.type < b.type || (a.type == b.type && a.hash < b.hash);
    }
    friend bool operator==(const CInv& a, const CInv& b) { return a.type == b.type && a.hash == b.hash; }

    SERIALIZE_FIELDS(type, hash)
};

// A message waiting to be sent: its command and serialized payload.
struct CQueuedMessage {
    std::string strCommand;
    std::vector<unsigned char> vPayload;
};

// One connected peer.
class CNode
{
public:
    explicit CNode(const std::string& strPeerNameIn = "");

    CNode(const CNode&) = delete;
    CNode& operator=(const CNode&) = delete;

    const int nPeerId;             // unique per process, printed as "peer=%d"
    const std::string strPeerName; // the peer's address as text
    int nStartHeight = -1;         // height announced in its version message, -1 for none
    bool fCloseRequested = false;  // set once the peer is to be disconnected

    mutable CRecursiveMutex cs_inventory;
    std::set<CInv> setKnownInventory;    // items the peer is known to have
    std::vector<CInv> vPendingInventory; // items to announce at the next send step

    mutable CRecursiveMutex cs_vSend;
    std::vector<CQueuedMessage> vSendQueue; // oldest first

    // Queues inv for announcement unless the peer already knows it.
    void QueueInventory(const CInv& inv);

    // Queues "getblocks" (the locator from pindexBegin, null for the genesis
    // block alone, then hashEnd) unless it repeats the previous request.
    // True when queued.
    bool SendGetBlocks(const CBlockIndex* pindexBegin, const uint256& hashEnd);

    // Adds nHowMuch to the peer's misbehaviour score and queues "misbehave";
    // from the "-banscore" threshold (default 100) on, requests the peer's
    // disconnection. True when the threshold was reached.
    bool Misbehaving(int nHowMuch);

    [[nodiscard]] int GetMisbehaviourScore() const { return nMisbehaviourScore; }

    // Queues a message whose payload is the network form of values, in order.
    template <typename... Args>
    void PushMessage(const std::string& strCommand, const Args&... values)
    {
        CDataStream stream(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
        (stream << ... << values);
        SCOPED_LOCK(cs_vSend);
        vSendQueue.push_back({strCommand, std::vector<unsigned char>(stream.begin(), stream.end())});
    }

private:
    int nMisbehaviourScore = 0;
    const CBlockIndex* pLastLocatorStart = nullptr; // the previous "getblocks" request
    uint256 hashLastLocatorStop;
};

extern std::vector<CNode*> vNodes;
extern CRecursiveMutex cs_vNodes;

// Most peer connections at once ("-maxconnections", bounded by the open
// file limit); set by start-up before the network threads exist.
extern int nMaxPeerConnections;

#endif
