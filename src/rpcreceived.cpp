/*
 * Answers queries about what the wallet received, per address and per account, and about account
 * balances. Results are worked out anew on each call by scanning the wallet's transactions, so no
 * totals are kept that could go stale. The two list commands share one pass that tallies outputs
 * by destination and then walk the address book to attach labels or fold the tallies by account.
 * The two single queries scan directly and sum the matching outputs. The account balances take a
 * separate path that also subtracts payments and fees and adds accounting entries, so they can
 * differ from the received totals.
 */
#include "rpcreceived.h"

#include "base58.h"
#include "main.h"
#include "rpcwallet.h"
#include "sarvexrpc.h"
#include "sign.h"
#include "timedata.h"
#include "uint256.h"
#include "wallet.h"
#include "walletdb.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <list>
#include <map>
#include <stdexcept>
#include <vector>

namespace {

// Stands for "no transaction counted" in a tally's confirmations.
constexpr int NO_CONFIRMATIONS = std::numeric_limits<int>::max();

// Received outputs count only from final, non-coinbase transactions.
bool CountsAsReceived(const CWalletTx& wtx) { return !wtx.IsCoinbaseTx() && IsFinalAtTip(wtx); }

// The destination of txout when it has one the wallet owns.
bool OwnDestination(const CTxOut& txout, TxDestination& dest)
{
    // The order matters: GetScriptDestination fills dest, and IsMine may read it only after that
    // succeeded. An output whose script yields no destination counts as not owned.
    return GetScriptDestination(txout.scriptPubKey, dest) && IsMine(*pwalletMain, dest);
}

// A fresh tally is neutral for both ways of combining: 0 for the sum and the largest int for the
// minimum. Depths 12 and then 3 take nConfirmations from the maximum to 12 and then to 3.
struct ReceivedTally {
    int64_t nAmount = 0;
    int nConfirmations = NO_CONFIRMATIONS;
    // Ids are not made unique: a transaction with two outputs to the same destination is listed
    // twice.
    std::vector<uint256> vTxids; // one per counted output
};

// Applied only when an entry is written out. Turning the marker into 0 any earlier would make 0
// win the later minimum and hide the real depth of the other addresses in an account.
int ReportedConfirmations(int nConfirmations) { return nConfirmations == NO_CONFIRMATIONS ? 0 : nConfirmations; }

// What every own destination received at nMinDepth. Keyed by destination:
// an address object per output would take locked memory for each.
std::map<TxDestination, ReceivedTally> TallyByAddress(int nMinDepth)
{
    // A destination gets a key here only once an output to it has counted, even one of value zero.
    // ListReceivedTotals relies on this to tell addresses without receipts from the rest.
    std::map<TxDestination, ReceivedTally> mapTally;
    for (const auto& [txid, wtx] : pwalletMain->mapWallet) {
        if (!CountsAsReceived(wtx))
            continue;
        const int nDepth = wtx.ConfirmationDepth();
        if (nDepth < nMinDepth)
            continue;
        for (const CTxOut& txout : wtx.vout) {
            TxDestination dest;
            if (!OwnDestination(txout, dest))
                continue;
            ReceivedTally& item = mapTally[dest];
            item.nAmount += txout.nValue;
            // The smallest depth belongs to the most recent transaction, which is what the listing
            // reports.
            item.nConfirmations = std::min(item.nConfirmations, nDepth);
            item.vTxids.push_back(txid);
        }
    }
    return mapTally;
}

// The label comes from the caller because the tally knows destinations only, not address-book
// entries.
JSONValue AddressEntry(const TxDestination& dest, const std::string& strLabel, const ReceivedTally& item)
{
    JSONArray txids;
    for (const uint256& txid : item.vTxids)
        txids.emplace_back(txid.ToHex());
    JSONValue entry(JSONObject{});
    entry.push_back("address", AddressText(dest));
    entry.push_back("account", strLabel);
    entry.push_back("amount", AmountToJSON(item.nAmount));
    entry.push_back("confirmations", ReportedConfirmations(item.nConfirmations));
    entry.push_back("txids", std::move(txids));
    return entry;
}

// Has no list of ids, since the folding in ListReceivedTotals carries over just the amount and the
// depth.
JSONValue AccountEntry(const std::string& strAccount, const ReceivedTally& item)
{
    JSONValue entry(JSONObject{});
    entry.push_back("account", strAccount);
    entry.push_back("amount", AmountToJSON(item.nAmount));
    entry.push_back("confirmations", ReportedConfirmations(item.nConfirmations));
    return entry;
}

// Every account's balance from the wallet's transactions: own labels start
// at 0, payments and fees are charged at any depth, receipts at nMinDepth.
std::map<std::string, int64_t> TransactionBalances(int nMinDepth)
{
    std::map<std::string, int64_t> mapBalance;
    // This assigns rather than adds, so it has to run before the transactions are booked; later it
    // would wipe their sums. It gives accounts without any transaction a row of 0.
    for (const auto& [dest, strLabel] : pwalletMain->mapAddressBook)
        if (IsMine(*pwalletMain, dest))
            mapBalance[strLabel] = 0;
    for (const auto& [txid, wtx] : pwalletMain->mapWallet) {
        DestinationAmounts listReceived, listSent;
        int64_t nFee = 0;
        std::string strSentAccount;
        wtx.GetAmounts(listReceived, listSent, nFee, strSentAccount);
        // The lookup inserts a missing account, so the name GetAmounts reports gets a row even if
        // the fee and the sent list turn out empty.
        int64_t& nSentBalance = mapBalance[strSentAccount];
        nSentBalance -= nFee;
        for (const auto& [dest, nAmount] : listSent)
            nSentBalance -= nAmount;
        // The depth limits receipts alone. With minconf 6, a payment of 3 with a fee of 1 at depth
        // 1 lowers its account by 4 at once, while a receipt of 5 at depth 1 adds nothing yet.
        if (wtx.ConfirmationDepth() >= nMinDepth)
            for (const auto& [dest, nAmount] : listReceived)
                mapBalance[AccountOfDestination(dest)] += nAmount;
    }
    return mapBalance;
}

// Brings in transfers between accounts, which leave no trace in the transactions. A move of 5 is
// stored as -5 for one account and +5 for the other, so the sum over all accounts stays the same.
void AddAccountingEntries(std::map<std::string, int64_t>& mapBalance)
{
    // A scratch wallet has no file and so no entries.
    if (!pwalletMain->fHasDbFile)
        return;
    std::list<CAccountingEntry> entries;
    CWalletDB walletdb(pwalletMain->strDbFile);
    walletdb.ListAccountCreditDebit("*", entries);
    for (const CAccountingEntry& entry : entries)
        mapBalance[entry.strAccountName] += entry.nAmount;
}

} // namespace

// Adds to whatever setDest already holds. Ownership is not checked, so labelled addresses of other
// people are included and the caller has to filter them.
void AccountDestinations(const std::string& strAccount, std::set<TxDestination>& setDest)
{
    AssertLockHeld(pwalletMain->cs_wallet);
    for (const auto& [dest, strLabel] : pwalletMain->mapAddressBook)
        if (strLabel == strAccount)
            setDest.insert(dest);
}

// The address book drives the listing, so tallied destinations without an entry drop out. Rows
// follow address-book order by address, or the sorted order of names by account.
JSONValue ListReceivedTotals(const JSONArray& params, bool fByAccounts)
{
    AssertLockHeld(cs_main);
    AssertLockHeld(pwalletMain->cs_wallet);
    const int nMinDepth = MinDepthFromJSON(params, 0);
    const bool fIncludeEmpty = params.size() > 1 && params[1].getBool();

    const std::map<TxDestination, ReceivedTally> mapTally = TallyByAddress(nMinDepth);
    // Stands in for addresses without receipts. It outlives the loop below, which binds references
    // to it.
    const ReceivedTally empty;
    JSONArray result;
    std::map<std::string, ReceivedTally> mapAccountTally;
    for (const auto& [dest, strLabel] : pwalletMain->mapAddressBook) {
        const auto it = mapTally.find(dest);
        // Without includeempty, an account whose addresses all lack receipts gets no row either,
        // because its map element is created further down.
        if (it == mapTally.end() && !fIncludeEmpty)
            continue;
        const ReceivedTally& item = it != mapTally.end() ? it->second : empty;
        if (fByAccounts) {
            ReceivedTally& account = mapAccountTally[strLabel];
            account.nAmount += item.nAmount;
            // An address without receipts holds the marker value and cannot lower the minimum: 7
            // confirmations folded with an empty tally stay 7.
            account.nConfirmations = std::min(account.nConfirmations, item.nConfirmations);
        } else {
            result.push_back(AddressEntry(dest, strLabel, item));
        }
    }
    // In address mode this map is empty and the loop adds nothing.
    for (const auto& [strAccount, item] : mapAccountTally)
        result.push_back(AccountEntry(strAccount, item));
    return result;
}

JSONValue getreceivedbyaddress(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.empty() || params.size() > 2)
        throw std::runtime_error("getreceivedbyaddress <tovalineaddress> [minconf=1]\n"
                                 "Returns the total amount received by <tovalineaddress> in transactions with at "
                                 "least [minconf] confirmations.");
    const CSarvexAddress address(params[0].getStr());
    if (!address.IsWellFormed())
        throw MakeRPCError(RPCFAULT_BAD_ADDRESS_OR_KEY, "Invalid Tovaline address");
    CScript script;
    // Outputs are matched below by comparing whole scripts with this one, not by extracting their
    // destination as the account query does. An output that reaches the same destination through
    // another form of script is not summed.
    script.PayTo(address.GetDestination());
    // Another's address received nothing of ours; minconf is not even read.
    if (!IsMine(*pwalletMain, script))
        return AmountToJSON(0);
    const int nMinDepth = MinDepthFromJSON(params, 1);

    int64_t nTotal = 0;
    for (const auto& [txid, wtx] : pwalletMain->mapWallet) {
        if (!CountsAsReceived(wtx) || wtx.ConfirmationDepth() < nMinDepth)
            continue;
        for (const CTxOut& txout : wtx.vout)
            if (txout.scriptPubKey == script)
                nTotal += txout.nValue;
    }
    return AmountToJSON(nTotal);
}

JSONValue getreceivedbyaccount(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.empty() || params.size() > 2)
        throw std::runtime_error("getreceivedbyaccount <account> [minconf=1]\n"
                                 "Returns the total amount received by addresses with <account> in transactions "
                                 "with at least [minconf] confirmations.");
    const int nMinDepth = MinDepthFromJSON(params, 1);
    std::set<TxDestination> setDest;
    // The set is built once, before the scan, so each output costs one lookup instead of a walk
    // through the address book.
    AccountDestinations(AccountNameFromJSON(params[0]), setDest);

    int64_t nTotal = 0;
    for (const auto& [txid, wtx] : pwalletMain->mapWallet) {
        if (!CountsAsReceived(wtx) || wtx.ConfirmationDepth() < nMinDepth)
            continue;
        for (const CTxOut& txout : wtx.vout) {
            TxDestination dest;
            // OwnDestination goes first because it fills dest, and it also keeps out labelled
            // addresses that the wallet does not own.
            if (OwnDestination(txout, dest) && setDest.count(dest) != 0)
                nTotal += txout.nValue;
        }
    }
    return AmountToJSON(nTotal);
}

JSONValue listreceivedbyaddress(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.size() > 2)
        throw std::runtime_error(
            "listreceivedbyaddress [minconf=1] [includeempty=false]\n"
            "[minconf] is the minimum number of confirmations before payments are included.\n"
            "[includeempty] whether to include addresses that haven't received any payments.\n"
            "Returns an array of objects containing:\n"
            "  \"address\" : receiving address\n"
            "  \"account\" : the account of the receiving address\n"
            "  \"amount\" : total amount received by the address\n"
            "  \"confirmations\" : number of confirmations of the most recent transaction included\n"
            "  \"txids\" : list of transactions with outputs to the address\n");
    return ListReceivedTotals(params, false);
}

JSONValue listreceivedbyaccount(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.size() > 2)
        throw std::runtime_error(
            "listreceivedbyaccount [minconf=1] [includeempty=false]\n"
            "[minconf] is the minimum number of confirmations before payments are included.\n"
            "[includeempty] whether to include accounts that haven't received any payments.\n"
            "Returns an array of objects containing:\n"
            "  \"account\" : the account of the receiving addresses\n"
            "  \"amount\" : total amount received by addresses with this account\n"
            "  \"confirmations\" : number of confirmations of the most recent transaction included\n");
    return ListReceivedTotals(params, true);
}

JSONValue listaccounts(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.size() > 1)
        throw std::runtime_error("listaccounts [minconf=1]\n"
                                 "Returns Object that has account names as keys, account balances as values.");
    std::map<std::string, int64_t> mapBalance = TransactionBalances(MinDepthFromJSON(params, 0));
    // Has to follow TransactionBalances, which resets own labels to 0 while it builds the map.
    AddAccountingEntries(mapBalance);
    JSONValue result(JSONObject{});
    for (const auto& [strAccount, nBalance] : mapBalance)
        result.push_back(strAccount, AmountToJSON(nBalance));
    return result;
}

// ---------------------------------------------------------------------------
// Command rows

namespace {

// The handlers use pwalletMain without testing it for null, so each row must keep fNeedsWallet
// set.
const CRPCMethod kReceivedCommands[] = {
    {.strName = "getreceivedbyaddress", .pfnHandler = &getreceivedbyaddress, .fNeedsWallet = true},
    {.strName = "getreceivedbyaccount", .pfnHandler = &getreceivedbyaccount, .fNeedsWallet = true},
    {.strName = "listreceivedbyaddress", .pfnHandler = &listreceivedbyaddress, .fNeedsWallet = true},
    {.strName = "listreceivedbyaccount", .pfnHandler = &listreceivedbyaccount, .fNeedsWallet = true},
    {.strName = "listaccounts", .pfnHandler = &listaccounts, .fNeedsWallet = true},
};

} // namespace

// The span refers to the static table and copies nothing, so it stays valid while the program
// runs.
std::span<const CRPCMethod> ReceivedRPCCommands() { return kReceivedCommands; }
