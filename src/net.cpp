#include "net.h"

#include "chain.h"
#include "util.h"

#include <atomic>

std::vector<CNode*> vNodes;
CRecursiveMutex cs_vNodes;
int nMaxPeerConnections = 125;

namespace {
std::atomic<int> nLastNodeId{0};
}

CNode::CNode(const std::string& strPeerNameIn) : nPeerId(nLastNodeId++), strPeerName(strPeerNameIn) {}

void CNode::QueueInventory(const CInv& inv)
{
    SCOPED_LOCK(cs_inventory);
    if (!setKnownInventory.count(inv))
        vPendingInventory.push_back(inv);
}

bool CNode::SendGetBlocks(const CBlockIndex* pindexBegin, const uint256& hashEnd)
{
    if (pindexBegin == pLastLocatorStart && hashEnd == hashLastLocatorStop)
        return false;
    pLastLocatorStart = pindexBegin;
    hashLastLocatorStop = hashEnd;
    PushMessage("getblocks", CBlockLocator(pindexBegin), hashEnd);
    return true;
}

bool CNode::Misbehaving(int nHowMuch)
{
    const int nOldScore = nMisbehaviourScore;
    nMisbehaviourScore += nHowMuch;
    PushMessage("misbehave", int32_t{nHowMuch});
    if (nMisbehaviourScore >= GetIntOption("-banscore", 100)) {
        WriteLog("Misbehaving: %s (%d -> %d) DISCONNECTING\n", strPeerName.c_str(), nOldScore, nMisbehaviourScore);
        fCloseRequested = true;
        return true;
    }
    WriteLog("Misbehaving: %s (%d -> %d)\n", strPeerName.c_str(), nOldScore, nMisbehaviourScore);
    return false;
}
