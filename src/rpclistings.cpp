/*
 * Turns wallet transactions and account moves into JSON entries and serves them through three
 * commands. AppendWalletTxEntries is the shared core: it splits a transaction into sent and
 * received amounts, filters them by account and lets DescribeWalletTx add the details in long
 * form. listtransactions walks the ordered history from its newest end, listsinceblock filters the
 * whole wallet by depth, and gettransaction looks up one id. The code takes no locks, so chain
 * height and wallet must be kept still by the caller for the depths in one reply to agree.
 */
#include "rpclistings.h"

#include "base58.h"
#include "chain.h"
#include "rpcwallet.h"
#include "sarvexrpc.h"
#include "wallet.h"
#include "walletdb.h"

#include <algorithm>
#include <cstdint>
#include <list>
#include <stdexcept>

namespace {

const char* ReceiveCategory(const CWalletTx& wtx)
{
    if (!wtx.IsCoinbaseTx())
        return "receive";
    // A coinbase is never shown as unconfirmed: below depth 1 its block is not in the main chain.
    // From depth 1 on, the blocks left until maturity decide between immature and generate.
    if (wtx.ConfirmationDepth() < 1)
        return "orphan";
    return wtx.BlocksUntilMature() > 0 ? "immature" : "generate";
}

JSONValue SendEntry(const CWalletTx& wtx, const std::string& strSentAccount, const TxDestination& dest,
                    int64_t nAmount, int64_t nFee, bool fLong)
{
    JSONValue entry(JSONObject{});
    entry.push_back("account", strSentAccount);
    entry.push_back("address", AddressText(dest));
    entry.push_back("category", "send");
    // Amount and fee arrive as positive units and are negated here, so a send of 250000000 units
    // is listed as -2.5.
    entry.push_back("amount", AmountToJSON(-nAmount));
    entry.push_back("fee", AmountToJSON(-nFee));
    if (fLong)
        DescribeWalletTx(wtx, entry);
    return entry;
}

JSONValue ReceiveEntry(const CWalletTx& wtx, const std::string& strLabel, const TxDestination& dest,
                       int64_t nAmount, bool fLong)
{
    JSONValue entry(JSONObject{});
    entry.push_back("account", strLabel);
    entry.push_back("address", AddressText(dest));
    entry.push_back("category", ReceiveCategory(wtx));
    entry.push_back("amount", AmountToJSON(nAmount));
    if (fLong)
        DescribeWalletTx(wtx, entry);
    return entry;
}

// Appends the entries of history, newest first, until at least nWanted are
// collected.
void CollectNewestEntries(const HistoryItems& history, const std::string& strAccount, int64_t nWanted,
                          JSONArray& out)
{
    // The limit is tested after each history item, not each entry, so out can end up longer than
    // nWanted: one transaction may add several entries. Even with nWanted 0 the newest item is
    // still appended. The caller must cut the result to size.
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
        const auto& [pwtx, pentry] = it->second;
        if (pwtx != nullptr)
            AppendWalletTxEntries(*pwtx, strAccount, 0, true, out);
        if (pentry != nullptr)
            DescribeAccountingEntry(*pentry, strAccount, out);
        if (static_cast<int64_t>(out.size()) >= nWanted)
            break;
    }
}

// Where "listsinceblock" starts counting: the first main-chain block of the
// given block's locator, or the genesis block for an unknown id. For a
// side-chain block that is at or, past the locator's doubling steps, below
// the block where its branch left the main chain.
const CBlockIndex* SinceBlockStart(const uint256& hashBlock)
{
    const auto it = mapBlockIndex.find(hashBlock);
    if (it == mapBlockIndex.end())
        return pindexGenesisEntry;
    // The locator lists the block's own hash first and then its ancestors, so a main-chain block
    // finds itself.
    return CBlockLocator(it->second).FindFirstKnown();
}

// The block nTarget - 1 below the tip, or the zero id once that is below
// the genesis block.
uint256 SinceBlockLast(int nTarget)
{
    if (nTarget == 1)
        return hashBestChain;
    const CBlockIndex* pindex = pindexTip;
    // With the tip at height 100 and a target of 6, the walk stops at height 95, the newest block
    // with 6 confirmations. A target of 102 gives stop height -1, so the walk runs past the
    // genesis block to null and the zero id is returned.
    const int64_t nStopHeight = static_cast<int64_t>(nBestHeight) + 1 - nTarget;
    while (pindex != nullptr && pindex->nHeight > nStopHeight)
        pindex = pindex->pprev;
    return pindex != nullptr ? pindex->GetBlockHash() : uint256();
}

} // namespace

void DescribeWalletTx(const CWalletTx& wtx, JSONValue& entry)
{
    CBlockIndex* pindex = nullptr;
    // This overload also reports the containing block through pindex. The pointer is used below
    // only when the depth is not 0, since it may still be null otherwise.
    const int nDepth = wtx.ConfirmationDepth(pindex);
    entry.push_back("confirmations", nDepth);
    if (wtx.IsCoinbaseTx())
        entry.push_back("generated", true);
    if (nDepth != 0) {
        entry.push_back("blockhash", wtx.hashContainingBlock.ToHex());
        entry.push_back("blockindex", wtx.nTxIndex);
        entry.push_back("blocktime", pindex->nTime);
    }
    entry.push_back("txid", wtx.GetHash().ToHex());
    entry.push_back("time", wtx.GetDisplayTime());
    entry.push_back("timereceived", wtx.nReceivedTime);
    // Notes come last and are appended under their own keys, after the fixed members.
    for (const auto& [strKey, strNote] : wtx.mapNotes)
        entry.push_back(strKey, strNote);
}

void AppendWalletTxEntries(const CWalletTx& wtx, const std::string& strAccount, int nMinDepth, bool fLong,
                           JSONArray& out)
{
    DestinationAmounts listReceived, listSent;
    int64_t nFee = 0;
    std::string strSentAccount;
    // Splits the transaction once for both halves below; nFee and strSentAccount belong to the
    // transaction as a whole, so each send entry repeats them.
    wtx.GetAmounts(listReceived, listSent, nFee, strSentAccount);
    const bool fAll = strAccount == "*";

    // The account test is made once for the whole send side, while received outputs are tested one
    // by one, as each address may have its own label. nMinDepth restricts only the receive side.
    if (!listSent.empty() && (fAll || strAccount == strSentAccount)) {
        for (const auto& [dest, nAmount] : listSent)
            out.push_back(SendEntry(wtx, strSentAccount, dest, nAmount, nFee, fLong));
    }
    if (!listReceived.empty() && wtx.ConfirmationDepth() >= nMinDepth) {
        for (const auto& [dest, nAmount] : listReceived) {
            const std::string strLabel = AccountOfDestination(dest);
            if (fAll || strLabel == strAccount)
                out.push_back(ReceiveEntry(wtx, strLabel, dest, nAmount, fLong));
        }
    }
}

void DescribeAccountingEntry(const CAccountingEntry& entry, const std::string& strAccount, JSONArray& out)
{
    if (strAccount != "*" && strAccount != entry.strAccountName)
        return;
    JSONValue move(JSONObject{});
    move.push_back("account", entry.strAccountName);
    move.push_back("category", "move");
    move.push_back("time", entry.nEntryTime);
    move.push_back("amount", AmountToJSON(entry.nAmount));
    move.push_back("otheraccount", entry.strCounterAccount);
    move.push_back("comment", entry.strNote);
    out.push_back(std::move(move));
}

JSONValue listtransactions(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.size() > 3)
        throw std::runtime_error("listtransactions [account] [count=10] [from=0]\n"
                                 "Returns up to [count] most recent transactions skipping the first [from] "
                                 "transactions for account [account].");
    const std::string strAccount = params.size() > 0 ? params[0].getStr() : "*";
    const int nCount = params.size() > 1 ? ClampedIntFromJSON(params[1]) : 10;
    const int nFrom = params.size() > 2 ? ClampedIntFromJSON(params[2]) : 0;
    if (nCount < 0)
        throw MakeRPCError(RPCFAULT_BAD_PARAMETER, "Negative count");
    if (nFrom < 0)
        throw MakeRPCError(RPCFAULT_BAD_PARAMETER, "Negative from");

    std::list<CAccountingEntry> entries;
    const HistoryItems history = pwalletMain->BuildOrderedHistory(entries, strAccount);
    JSONArray newestFirst;
    // The sum is formed in 64 bits, because both values may be as large as the int maximum.
    CollectNewestEntries(history, strAccount, int64_t{nCount} + nFrom, newestFirst);

    const int64_t nSize = static_cast<int64_t>(newestFirst.size());
    // Both ends are clamped to what was collected. With count 10, from 5 and 12 entries, the slice
    // is 5 to 12 and seven entries return; with from 20 it is empty. The skip counts entries, not
    // transactions.
    const int64_t nBegin = std::min<int64_t>(nFrom, nSize);
    const int64_t nEnd = std::min<int64_t>(nBegin + nCount, nSize);
    JSONArray result(std::make_move_iterator(newestFirst.begin() + nBegin),
                     std::make_move_iterator(newestFirst.begin() + nEnd));
    // Collected newest first so that the skip and the limit apply to the newest entries; the reply
    // lists the oldest first.
    std::reverse(result.begin(), result.end());
    return result;
}

JSONValue listsinceblock(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp)
        throw std::runtime_error("listsinceblock [blockhash] [target-confirmations]\n"
                                 "Get all transactions in blocks since block [blockhash], or all transactions if "
                                 "omitted");
    const CBlockIndex* pindexStart = nullptr;
    if (!params.empty()) {
        uint256 hashBlock;
        hashBlock.FromHex(params[0].getStr());
        pindexStart = SinceBlockStart(hashBlock);
    }
    int nTarget = 1;
    if (params.size() > 1) {
        nTarget = ClampedIntFromJSON(params[1]);
        if (nTarget < 1)
            throw MakeRPCError(RPCFAULT_BAD_PARAMETER, "Invalid parameter");
    }
    // The depth of the start block itself serves as an exclusive limit. With the tip at 100 and a
    // start at 90 the limit is 11: transactions in block 90 have depth 11 and are left out, those
    // in block 91 have depth 10 and are listed, as are unconfirmed ones at depth 0. Without a
    // start block, -1 lists everything.
    const int nDepthLimit = pindexStart != nullptr ? nBestHeight + 1 - pindexStart->nHeight : -1;

    JSONArray transactions;
    for (const auto& [txid, wtx] : pwalletMain->mapWallet) {
        if (nDepthLimit == -1 || wtx.ConfirmationDepth() < nDepthLimit)
            AppendWalletTxEntries(wtx, "*", 0, true, transactions);
    }
    JSONValue result(JSONObject{});
    result.push_back("transactions", std::move(transactions));
    result.push_back("lastblock", SinceBlockLast(nTarget).ToHex());
    return result;
}

JSONValue gettransaction(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 1)
        throw std::runtime_error("gettransaction <txid>\n"
                                 "Get detailed information about in-wallet transaction <txid>");
    uint256 txid;
    txid.FromHex(params[0].getStr());
    const auto it = pwalletMain->mapWallet.find(txid);
    if (it == pwalletMain->mapWallet.end())
        throw MakeRPCError(RPCFAULT_BAD_ADDRESS_OR_KEY, "Invalid or non-wallet transaction id");
    const CWalletTx& wtx = it->second;

    const int64_t nCredit = wtx.CreditAmount();
    const int64_t nDebit = wtx.DebitAmount();
    // Outputs minus inputs, hence zero or negative for a transaction that spends more than it pays
    // out. With a debit of 100, outputs of 98 and a credit of 40, the fee is -2 and the amount is
    // 40 - 100 + 2 = -58, the sum sent without the fee.
    const int64_t nFee = nDebit > 0 ? wtx.GetValueOut() - nDebit : 0;
    JSONValue result(JSONObject{});
    result.push_back("amount", AmountToJSON(nCredit - nDebit - nFee));
    if (nDebit > 0)
        result.push_back("fee", AmountToJSON(nFee));
    DescribeWalletTx(wtx, result);
    JSONArray details;
    AppendWalletTxEntries(wtx, "*", 0, false, details);
    result.push_back("details", std::move(details));
    return result;
}

// ---------------------------------------------------------------------------
// Command rows

namespace {

const CRPCMethod kListingsCommands[] = {
    {.strName = "listtransactions", .pfnHandler = &listtransactions, .fNeedsWallet = true},
    {.strName = "listsinceblock", .pfnHandler = &listsinceblock, .fNeedsWallet = true},
    {.strName = "gettransaction", .pfnHandler = &gettransaction, .fNeedsWallet = true},
};

} // namespace

// The span points into the static array, so it stays valid for the life of the program.
std::span<const CRPCMethod> ListingsRPCCommands() { return kListingsCommands; }
