// The network commands of the RPC server: the connected peers, the list of
// added nodes the node keeps connected, one-off connections, and the key
// pair generator "makekeypair".
//
// The handlers keep the contract of sarvexrpc.h.
//
// Locking: "getconnectioncount" and "getpeerinfo" take cs_vNodes; "addnode"
// and "getaddednodeinfo" run without the dispatcher's locks and take
// cs_vAddedNodes and cs_vNodes themselves, never both at once and never
// while resolving a name or connecting. "makekeypair" touches no shared
// state.
#ifndef TOVALINE_RPCNET_H
#define TOVALINE_RPCNET_H

#include "json.h"

// Most keys "makekeypair" generates looking for its prefix.
constexpr int MAKEKEYPAIR_MAX_TRIES = 10000;

JSONValue getconnectioncount(const JSONArray& params, bool fWantHelp);
JSONValue getpeerinfo(const JSONArray& params, bool fWantHelp);
JSONValue addnode(const JSONArray& params, bool fWantHelp);
JSONValue getaddednodeinfo(const JSONArray& params, bool fWantHelp);
JSONValue makekeypair(const JSONArray& params, bool fWantHelp);

#endif
