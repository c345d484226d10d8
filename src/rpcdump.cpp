/*
 * Converts between wallet keys and their base58 text, one key per call. Export goes from address
 * to key id to the key store, import from secret to public key to label to wallet. Usage mistakes
 * throw a runtime_error with the help text, refusals an error object with its code. Both rows are
 * marked fNeedsWallet because the handlers use pwalletMain without testing it.
 */
#include "rpcdump.h"

#include "base58.h"
#include "chain.h"
#include "key.h"
#include "rpcwallet.h"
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
    // get_if gives null for a destination of another kind, such as a script's, so the id is
    // dereferenced only for a key address.
    const CKeyID* pkeyId = std::get_if<CKeyID>(&dest);
    if (pkeyId == nullptr)
        throw MakeRPCError(RPCFAULT_WRONG_TYPE, "Address does not refer to a key");
    // Only through the key store: a locked wallet yields no secret.
    CKey key;
    if (!pwalletMain->LookupKey(*pkeyId, key))
        throw MakeRPCError(RPCFAULT_WALLET, "Private key for address " + strAddress + " is not known");
    return CSarvexSecret(key).ToString();
}

JSONValue importprivkey(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.empty() || params.size() > 3)
        throw std::runtime_error("importprivkey <tovalineprivkey> [label] [rescan=true]\n"
                                 "Adds a private key (as returned by dumpprivkey) to your wallet.");
    const std::string& strSecret = params[0].getStr();
    const std::string strLabel = params.size() > 1 ? params[1].getStr() : std::string();
    const bool fRescan = params.size() > 2 ? params[2].getBool() : true;
    CSarvexSecret secret;
    const bool fDecoded = secret.ParseString(strSecret) && secret.IsWellFormed();
    // ToKey runs only on a decoded, well-formed secret; otherwise the default key fails the
    // validity test, so every kind of bad text gives the same error.
    const CKey key = fDecoded ? secret.ToKey() : CKey();
    if (!key.IsValid())
        throw MakeRPCError(RPCFAULT_BAD_ADDRESS_OR_KEY, "Invalid private key");
    const CPubKey pubkey = key.GetPubKey();
    // Taken in the order cs_main, then cs_wallet, and held to the end, so other threads see label,
    // key and rescan as one step. Both locks are recursive, so a caller may already hold them.
    SCOPED_LOCK(cs_main);
    SCOPED_LOCK(pwalletMain->cs_wallet);
    pwalletMain->ClearCachedAmounts();
    // The label stays even when the key is refused: callers rely on it.
    StoreAddressLabel(pubkey.ComputeKeyId(), strLabel);
    if (!pwalletMain->AddKeyPair(key, pubkey))
        throw MakeRPCError(RPCFAULT_WALLET, "Error adding key to wallet");
    if (fRescan) {
        (void)pwalletMain->RescanBlocks(pindexGenesisEntry, true);
        pwalletMain->ReacceptWalletTransactions();
    }
    return JSONValue();
}

// ---------------------------------------------------------------------------
// Command rows

namespace {

const CRPCMethod kDumpCommands[] = {
    {.strName = "dumpprivkey", .pfnHandler = &dumpprivkey, .fAllowedInSafeMode = true, .fNeedsWallet = true},
    {.strName = "importprivkey", .pfnHandler = &importprivkey, .fNeedsWallet = true},
};

} // namespace

std::span<const CRPCMethod> DumpRPCCommands() { return kDumpCommands; }
