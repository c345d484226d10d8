/*
 * Answers RPC calls that report on peers, edit the list of added nodes and generate key pairs. A
 * help request or a wrong parameter count becomes an exception carrying the usage text. Peer
 * statistics and added names are copied out under their lock, so that slower work such as
 * resolving names runs without it. The Describe helpers turn the copies into JSON objects. The
 * table at the end binds the command names to their handlers and dispatch flags.
 */
#include "rpcnet.h"

#include "base58.h"
#include "key.h"
#include "net.h"
#include "netbase.h"
#include "netoutbound.h"
#include "sarvexrpc.h"
#include "strencodings.h"

#include <algorithm>
#include <list>
#include <stdexcept>
#include <string>
#include <vector>

// Takes the size of vNodes at the moment of the call, so inbound and outbound peers are counted
// together.
JSONValue getconnectioncount(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || !params.empty())
        throw std::runtime_error("getconnectioncount\nReturns the number of connections to other nodes.");
    SCOPED_LOCK(cs_vNodes);
    return vNodes.size();
}

namespace {

// Reads nothing but the snapshot it is given, so it needs no lock. The fields appear in the reply
// in the order they are pushed here.
JSONValue DescribePeer(const CPeerStats& stats)
{
    JSONValue peer(JSONObject{});
    peer.push_back("addr", stats.strAddressName);
    // Zero-padded to 16 hex digits: flags of 1 give "0000000000000001". The cast makes the
    // argument match %llx whatever integer type the field has.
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
    // The key is present just for a sync peer; clients must read its absence as false.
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
        // Sizing and filling happen under one hold of cs_vNodes. Released in between, the list
        // could change length and the shared index would no longer fit both vectors.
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

// Edits the list of added nodes, or dials once without touching that list. Success is answered
// with JSON null. "add" just records the name; no connection is opened here.
JSONValue addnode(const JSONArray& params, bool fWantHelp)
{
    // Read before the usage check, so the size test must guard the index. With any other count the
    // command stays empty, and the check below throws the usage text.
    const std::string strCommand = params.size() == 2 ? params[1].getStr() : std::string();
    if (fWantHelp || params.size() != 2 || (strCommand != "onetry" && strCommand != "add" && strCommand != "remove"))
        throw std::runtime_error("addnode <node> <add|remove|onetry>\nAttempts add or remove <node> from the addnode "
                                 "list or try a connection to <node> once.");
    const std::string strNode = params[0].getStr();
    // Handled before cs_vAddedNodes is taken, because connecting can block for a long time.
    if (strCommand == "onetry") {
        CAddress target;
        // A failed dial is not reported; a node that connected is left to
        // the socket handler, which keeps its own reference.
        if (CNode* pnode = ConnectSocket(target, strNode.c_str())) {
            SCOPED_LOCK(cs_vNodes);
            pnode->Release();
        }
        return nullptr;
    }
    SCOPED_LOCK(cs_vAddedNodes);
    // Names are compared as exact text, so "host" and "host:port" are two different entries. The
    // lock is held from this search to the push or erase, which keeps the iterator valid and stops
    // a second call from adding the same name in between.
    const auto it = std::find(vAddedNodes.begin(), vAddedNodes.end(), strNode);
    if (strCommand == "add") {
        if (it != vAddedNodes.end())
            throw MakeRPCError(RPCFAULT_NODE_ALREADY_ADDED, "Error: Node already added");
        vAddedNodes.push_back(strNode);
    } else {
        if (it == vAddedNodes.end())
            throw MakeRPCError(RPCFAULT_NODE_NOT_ADDED, "Error: Node has not been added.");
        vAddedNodes.erase(it);
    }
    return nullptr;
}

namespace {

// The added names the call asks about: all of them, or the one named.
std::vector<std::string> SelectAddedNodes(const JSONArray& params)
{
    // The names are returned as copies, so the caller can work through them after this lock is
    // gone.
    SCOPED_LOCK(cs_vAddedNodes);
    if (params.size() == 1)
        return {vAddedNodes.begin(), vAddedNodes.end()};
    const std::string& strNode = params[1].getStr();
    if (std::find(vAddedNodes.begin(), vAddedNodes.end(), strNode) == vAddedNodes.end())
        throw MakeRPCError(RPCFAULT_NODE_NOT_ADDED, "Error: Node has not been added.");
    return {strNode};
}

// Shared by resolved and unresolved names, so both give entries of the same shape. Here
// "connected" is a boolean, while inside "addresses" it is a string.
JSONValue DescribeAddedNode(const std::string& strNode, bool fConnected, JSONArray addresses)
{
    JSONValue entry(JSONObject{});
    entry.push_back("addednode", strNode);
    entry.push_back("connected", fConnected);
    entry.push_back("addresses", std::move(addresses));
    return entry;
}

// "inbound" or "outbound" after the first connected peer at that address
// and port, "false" when none; the caller holds cs_vNodes.
std::string ConnectionOf(const CService& service)
{
    // A linear search over the peers for each address asked about. The cast compares address and
    // port alone, leaving out whatever else addrPeer carries.
    for (const CNode* pnode : vNodes)
        if (static_cast<const CService&>(pnode->addrPeer) == service)
            return pnode->fInboundPeer ? "inbound" : "outbound";
    return "false";
}

} // namespace

// Works in three stages: copy the names, resolve them, then match the addresses against the peers.
// With dns false it stops after the first and answers with an object instead of an array.
JSONValue getaddednodeinfo(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.empty() || params.size() > 2)
        throw std::runtime_error(
            "getaddednodeinfo <dns> [node]\nReturns information about the given added node, or all added nodes\n"
            "(note that onetry addnodes are not listed here)\nIf dns is false, only a list of added nodes will be "
            "provided,\notherwise connected information will also be available.");
    const bool fDns = params[0].getBool();
    const std::vector<std::string> vNames = SelectAddedNodes(params);
    if (!fDns) {
        // One "addednode" pair per name: the object keeps repeated keys.
        JSONValue list(JSONObject{});
        for (const std::string& strName : vNames)
            list.push_back("addednode", strName);
        return list;
    }

    // Resolve with no lock held; unresolved names are answered first.
    JSONArray result;
    // Holds the names that resolved until cs_vNodes is taken, paired with their addresses. Because
    // failures go straight into the result, the reply need not follow the order of the added list.
    std::vector<std::pair<std::string, std::vector<CService>>> vResolved;
    for (const std::string& strName : vNames) {
        std::vector<CService> vServices;
        if (ResolveServices(strName, vServices, DefaultPort(), fResolveNames, 0))
            vResolved.emplace_back(strName, std::move(vServices));
        else
            result.push_back(DescribeAddedNode(strName, false, {}));
    }

    // Held for the whole loop, as ConnectionOf requires, so all entries describe the same set of
    // peers.
    SCOPED_LOCK(cs_vNodes);
    for (const auto& [strName, vServices] : vResolved) {
        bool fConnected = false;
        JSONArray addresses;
        for (const CService& service : vServices) {
            const std::string strConnection = ConnectionOf(service);
            // One connected address is enough for the node. If two addresses give "false" and
            // "outbound", the node is reported as connected.
            fConnected |= strConnection != "false";
            JSONValue address(JSONObject{});
            address.push_back("address", service.AsString());
            address.push_back("connected", strConnection);
            addresses.push_back(std::move(address));
        }
        result.push_back(DescribeAddedNode(strName, fConnected, std::move(addresses)));
    }
    return result;
}

// Searches by trial: a fresh key is generated until the hex text of its public key starts with the
// prefix. Without a prefix the first key matches.
JSONValue makekeypair(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.size() > 1)
        throw std::runtime_error("makekeypair [prefix]\nMake a public/private key pair.\n[prefix] is optional "
                                 "preferred prefix for the public key.\n");
    const std::string strPrefix = params.empty() ? std::string() : params[0].getStr();
    CKey key;
    // The limit keeps the call finite. Each further hex digit of prefix makes a match about 16
    // times rarer, so a long prefix will usually use up all the tries.
    for (int nTry = 0; nTry < MAKEKEYPAIR_MAX_TRIES; ++nTry) {
        key.GenerateNew();
        const CPubKey pubkey = key.GetPubKey();
        std::string strPubKey = BytesToHex(pubkey.begin(), pubkey.end());
        // A plain text comparison, so letter case matters. A prefix longer than the key text can't
        // match, since compare() stops at the end of the string.
        if (strPubKey.compare(0, strPrefix.size(), strPrefix) != 0)
            continue;
        JSONValue result(JSONObject{});
        result.push_back("PublicKey", std::move(strPubKey));
        result.push_back("PrivateKey", CSarvexSecret(key).ToString());
        return result;
    }
    // No key matched within the limit: the answer is null, not an error.
    return nullptr;
}

// ---------------------------------------------------------------------------
// Command rows

namespace {

// The two rows with fRunsUnlocked belong to handlers that may resolve names or connect, and that
// take their own locks. Adding a lock-dependent step to either handler means taking that lock
// there.
const CRPCMethod kNetCommands[] = {
    {.strName = "getconnectioncount", .pfnHandler = &getconnectioncount, .fAllowedInSafeMode = true},
    {.strName = "getpeerinfo", .pfnHandler = &getpeerinfo, .fAllowedInSafeMode = true},
    {.strName = "addnode", .pfnHandler = &addnode, .fAllowedInSafeMode = true, .fRunsUnlocked = true},
    {.strName = "getaddednodeinfo", .pfnHandler = &getaddednodeinfo, .fAllowedInSafeMode = true, .fRunsUnlocked = true},
    {.strName = "makekeypair", .pfnHandler = &makekeypair, .fAllowedInSafeMode = true, .fNeedsWallet = true},
};

} // namespace

// The span refers to a static array, so it stays valid for the life of the program.
std::span<const CRPCMethod> NetRPCCommands() { return kNetCommands; }
