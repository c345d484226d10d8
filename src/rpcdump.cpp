#include "rpcdump.h"

#include "base58.h"
#include "key.h"
#include "sarvexrpc.h"
#include "wallet.h"
#include "walletinterface.h"

#include <stdexcept>
#include <variant>

JSONValue dumpprivkey(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 1)
        throw std::runtime_error("dumpprivkey <tovalineaddress>\n"
                                 "Reveals the private key corresponding to <tovalineaddress>.");
    const std::string& strAddress = params[0].getStr();
    CSarvexAddress address;
    if (!address.ParseString(strAddress))
        throw MakeRPCError(RPCFAULT_BAD_ADDRESS_OR_KEY, "Invalid Tovaline address");
    const TxDestination dest = address.IsWellFormed() ? address.GetDestination() : TxDestination{};
    const CKeyID* pkeyId = std::get_if<CKeyID>(&dest);
    if (pkeyId == nullptr)
        throw MakeRPCError(RPCFAULT_WRONG_TYPE, "Address does not refer to a key");
    // Only through the key store: a locked wallet yields no secret.
    CKey key;
    if (!pwalletMain->LookupKey(*pkeyId, key))
        throw MakeRPCError(RPCFAULT_WALLET, "Private key for address " + strAddress + " is not known");
    return CSarvexSecret(key).ToString();
}
