#include "rpcnet.h"

#include "base58.h"
#include "key.h"
#include "net.h"
#include "sarvexrpc.h"
#include "strencodings.h"

#include <stdexcept>
#include <string>
#include <vector>

JSONValue getconnectioncount(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || !params.empty())
        throw std::runtime_error("getconnectioncount\nReturns the number of connections to other nodes.");
    SCOPED_LOCK(cs_vNodes);
    return vNodes.size();
}

namespace {

JSONValue DescribePeer(const CPeerStats& stats)
{
    JSONValue peer(JSONObject{});
    peer.push_back("addr", stats.strAddressName);
    peer.push_back("services", FormatString("%08llx", static_cast<unsigned long long>(stats.nServiceFlags)));
    peer.push_back("lastsend", stats.nLastSendTime);
    peer.push_back("lastrecv", stats.nLastReceiveTime);
    peer.push_back("bytessent", stats.nBytesSent);
    peer.push_back("bytesrecv", stats.nBytesReceived);
    peer.push_back("blocksrequested", stats.nBlocksAsked);
    peer.push_back("conntime", stats.nConnectedSince);
    peer.push_back("version", stats.nProtocolVersion);
    peer.push_back("subver", stats.strUserAgent);
    peer.push_back("inbound", stats.fIsInbound);
    peer.push_back("startingheight", stats.nStartHeight);
    peer.push_back("banscore", stats.nBanScore);
    if (stats.fIsSyncPeer)
        peer.push_back("syncnode", true);
    return peer;
}

} // namespace

JSONValue getpeerinfo(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || !params.empty())
        throw std::runtime_error("getpeerinfo\nReturns data about each connected network node.");
    // Snapshots first, so no peer lock is held while the reply is built.
    std::vector<CPeerStats> vStats;
    {
        SCOPED_LOCK(cs_vNodes);
        vStats.resize(vNodes.size());
        for (size_t i = 0; i < vNodes.size(); ++i)
            vNodes[i]->CopyPeerStats(vStats[i]);
    }
    JSONArray peers;
    peers.reserve(vStats.size());
    for (const CPeerStats& stats : vStats)
        peers.push_back(DescribePeer(stats));
    return peers;
}

JSONValue makekeypair(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.size() > 1)
        throw std::runtime_error("makekeypair [prefix]\nMake a public/private key pair.\n[prefix] is optional "
                                 "preferred prefix for the public key.\n");
    const std::string strPrefix = params.empty() ? std::string() : params[0].getStr();
    CKey key;
    for (int nTry = 0; nTry < MAKEKEYPAIR_MAX_TRIES; ++nTry) {
        key.GenerateNew();
        const CPubKey pubkey = key.GetPubKey();
        std::string strPubKey = BytesToHex(pubkey.begin(), pubkey.end());
        if (strPubKey.compare(0, strPrefix.size(), strPrefix) != 0)
            continue;
        JSONValue result(JSONObject{});
        result.push_back("PublicKey", std::move(strPubKey));
        result.push_back("PrivateKey", CSarvexSecret(key).ToString());
        return result;
    }
    return nullptr;
}
