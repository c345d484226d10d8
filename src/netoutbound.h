// Outbound connections: the connections the node opens itself.
//
// The outbound thread ("opencon") keeps up to eight connections to
// addresses of the address book, at most one per network group, or with
// "-connect" connects only to the given names. The added-node thread
// ("addcon") keeps the "-addnode" nodes (and those added over RPC)
// connected. The DNS-seed thread ("dnsseed") fills the book once from the
// seed hosts. One-shot targets are connected just long enough to collect
// addresses. Every path ends in ConnectSocket, which dials, creates the CNode
// and registers it in vNodes, where the socket handler takes over.
//
// A connection opened for a book address, an added node or a one-shot holds
// one unit of outboundSlots until the socket handler retires it, so at most
// min(nMaxPeerConnections, 8) such connections exist at a time. Waiting for
// a unit and every sleep here are interruption points.
//
// The built-in seed tables are empty: the project publishes no long-lived
// peers of its own, and an address the node made up would have it dial a
// stranger.
//
// Locking: cs_vOneShots guards vOneShots, cs_vAddedNodes vAddedNodes; both
// are taken alone. cs_vNodes is taken for each lookup and never held across a
// connect.
#ifndef TOVALINE_NETOUTBOUND_H
#define TOVALINE_NETOUTBOUND_H

#include "netbase.h"
#include "protocol.h"
#include "sync.h"

#include <deque>
#include <list>
#include <string>
#include <vector>

class CNode;
class CSlotGrant;

// Names to connect to once, first in first out.
extern std::deque<std::string> vOneShots;
extern CRecursiveMutex cs_vOneShots;

// The added nodes: "-addnode" values when the added-node thread starts,
// then as the "addnode" command changes them.
extern std::list<std::string> vAddedNodes;
extern CRecursiveMutex cs_vAddedNodes;

// Long-lived IPv4 peers of the main network, 4 bytes each in network order,
// given to an almost empty book; empty in this release.
extern const std::vector<uint32_t> vSeedAddresses;

// A DNS seed: a name for the logs and the host whose answers are peers.
struct CDnsSeed {
    const char* pszName;
    const char* pszHost;
};
// The current network's DNS seeds; none in this release.
[[nodiscard]] const std::vector<CDnsSeed>& DnsSeeds();

// The network's standard port: 51339, 61339 on the test network.
[[nodiscard]] int DefaultPort();

// Thread bodies; they return only by interruption (the DNS-seed thread
// also when done).
void OutboundConnectionsThread();
void AddedConnectionsThread();
void DnsSeedThread();

// Opens a connection to target (or, with pszName, to that name) unless one
// exists, it is ours or banned. The grant (may be null) moves to the new
// node. True when a new connection was opened.
bool OpenOutboundConnection(const CAddress& target, CSlotGrant* pGrant = nullptr, const char* pszName = nullptr,
                            bool fOneShot = false);

// Dials target (or pszName, filling target with the address reached),
// creates the node and adds it to vNodes; an existing node of the same
// address and port is returned instead. The caller receives one reference
// on the node, which it must drop (under cs_vNodes) when done; null when
// nothing was connected.
CNode* ConnectSocket(CAddress& target, const char* pszName = nullptr);

// Connects to the first queued one-shot name when a slot is free (the name
// is dropped when none is); a failed one goes back in the queue.
void ProcessOneShot();
void QueueOneShot(const std::string& strName);

// The first node of vNodes with that address (any port), peer name, or
// address and port; null when none. Takes cs_vNodes; the result is only
// safe to use while the caller holds cs_vNodes or a reference.
CNode* FindConnectedPeer(const CNetAddr& addr);
CNode* FindConnectedPeer(const std::string& strName);
CNode* FindConnectedPeer(const CService& addr);

#endif
