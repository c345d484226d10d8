#include "rpcnet.h"

#include "base58.h"
#include "key.h"
#include "net.h"
#include "sarvexrpc.h"
#include "strencodings.h"

#include <stdexcept>
#include <string>

JSONValue getconnectioncount(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || !params.empty())
        throw std::runtime_error("getconnectioncount\nReturns the number of connections to other nodes.");
    SCOPED_LOCK(cs_vNodes);
    return vNodes.size();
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
