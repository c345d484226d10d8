/*
 * Reports balances, pays from the wallet and shifts money between accounts. An account's balance
 * combines two sources: the wallet's transactions, and the accounting entries in the wallet file
 * that transfers between accounts leave behind. The paying commands read their parameters first,
 * then require an unlocked wallet, then check the account's funds if one was named, and only then
 * create a transaction, so a bad parameter stops them before anything is spent. A transfer between
 * accounts creates no transaction and just writes a pair of entries.
 */
#include "rpcsend.h"

#include "base58.h"
#include "main.h"
#include "rpcwallet.h"
#include "sarvexrpc.h"
#include "script.h"
#include "timedata.h"
#include "wallet.h"
#include "walletdb.h"

#include <algorithm>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

// Payments and fees count at once, receipts only when deep enough, so the result can be negative.
// With nMinDepth 6, a receipt of 10 at depth 3 adds 0, and a payment of 4 with a fee of 1 at depth
// 0 subtracts 5, which gives -5.
int64_t TransactionsBalance(const std::string& strAccount, int nMinDepth)
{
    int64_t nBalance = 0;
    for (const auto& [txid, wtx] : pwalletMain->mapWallet) {
        // A transaction that is not final is left out whole, its payments as well as its receipts.
        if (!IsFinalAtTip(wtx))
            continue;
        int64_t nReceived = 0, nSent = 0, nFee = 0;
        wtx.GetAccountTotals(strAccount, nReceived, nSent, nFee);
        // The amount is tested first, so the depth is not worked out for transactions that bring
        // this account nothing.
        if (nReceived != 0 && wtx.ConfirmationDepth() >= nMinDepth)
            nBalance += nReceived;
        nBalance -= nSent + nFee;
    }
    return nBalance;
}

// Every account's settled money: received at nMinDepth, less all sent.
int64_t AllAccountsBalance(int nMinDepth)
{
    // Leaves out the accounting entries: the two halves that a move writes cancel each other in a
    // total over all accounts. Transactions are filtered by IsSettled here, not by IsFinalAtTip as
    // for a single account.
    int64_t nTotal = 0;
    for (const auto& [txid, wtx] : pwalletMain->mapWallet) {
        if (!wtx.IsSettled())
            continue;
        DestinationAmounts listReceived, listSent;
        int64_t nFee = 0;
        std::string strSentAccount;
        wtx.GetAmounts(listReceived, listSent, nFee, strSentAccount);
        if (wtx.ConfirmationDepth() >= nMinDepth)
            for (const auto& [dest, nAmount] : listReceived)
                nTotal += nAmount;
        for (const auto& [dest, nAmount] : listSent)
            nTotal -= nAmount;
        nTotal -= nFee;
    }
    return nTotal;
}

// Throws instead of returning a malformed address, so callers can use the result without testing
// it again.
CSarvexAddress AddressFromJSON(const JSONValue& value)
{
    CSarvexAddress address(value.getStr());
    if (!address.IsWellFormed())
        throw MakeRPCError(RPCFAULT_BAD_ADDRESS_OR_KEY, "Invalid Tovaline address");
    return address;
}

// Sets mapNotes[strKey] when params has a non-null, non-empty string there.
void NoteFromJSON(const JSONArray& params, size_t nIndex, const std::string& strKey, CWalletTx& wtx)
{
    if (params.size() > nIndex && !params[nIndex].isNull() && !params[nIndex].getStr().empty())
        wtx.mapNotes[strKey] = params[nIndex].getStr();
}

// An empty text from SendToDestination means success. The id is read only afterwards, because
// until then wtx holds just the notes and the account set by the handler.
JSONValue SendAndReport(const CSarvexAddress& address, int64_t nAmount, CWalletTx& wtx)
{
    const std::string strError = pwalletMain->SendToDestination(address.GetDestination(), nAmount, wtx, false);
    if (!strError.empty())
        throw MakeRPCError(RPCFAULT_WALLET, strError);
    return JSONValue(wtx.GetHash().ToHex());
}

// An amount equal to the balance passes. The fee is not part of the comparison, as it is not known
// until the transaction is built.
void RequireAccountFunds(const std::string& strAccount, int nMinDepth, int64_t nAmount)
{
    if (nAmount > AccountBalance(strAccount, nMinDepth))
        throw MakeRPCError(RPCFAULT_LOW_FUNDS, "Account has insufficient funds");
}

} // namespace

// For callers that already have the wallet file open: reading through their handle lets the
// balance belong to the same database work.
int64_t AccountBalance(CWalletDB& walletdb, const std::string& strAccount, int nMinDepth)
{
    AssertLockHeld(cs_main);
    AssertLockHeld(pwalletMain->cs_wallet);
    // Accounting entries have no depth, so nMinDepth does not apply to them. Transactions worth 2
    // and an incoming move of 3 give 5 at whatever minimum depth the 2 was reached.
    return TransactionsBalance(strAccount, nMinDepth) + walletdb.AccountCreditDebitTotal(strAccount);
}

int64_t AccountBalance(const std::string& strAccount, int nMinDepth)
{
    // A scratch wallet has no file and so no entries.
    if (!pwalletMain->fHasDbFile)
        return TransactionsBalance(strAccount, nMinDepth);
    CWalletDB walletdb(pwalletMain->strDbFile);
    return AccountBalance(walletdb, strAccount, nMinDepth);
}

JSONValue getbalance(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.size() > 2)
        throw std::runtime_error("getbalance [account] [minconf=1]\n"
                                 "If [account] is not specified, returns the server's total available balance.\n"
                                 "If [account] is specified, returns the balance in the account.");
    // Without an account the wallet's own confirmed total is returned, and neither the accounting
    // entries nor a minimum depth come into it.
    if (params.empty())
        return AmountToJSON(pwalletMain->ConfirmedBalance());
    const int nMinDepth = MinDepthFromJSON(params, 1);
    // Tested before the text is read as an account name, so it selects all accounts together.
    if (params[0].getStr() == "*")
        return AmountToJSON(AllAccountsBalance(nMinDepth));
    return AmountToJSON(AccountBalance(AccountNameFromJSON(params[0]), nMinDepth));
}

JSONValue sendtoaddress(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.size() < 2 || params.size() > 4)
        throw std::runtime_error("sendtoaddress <tovalineaddress> <amount> [comment] [comment-to]\n"
                                 "<amount> is a real and is rounded to the nearest 0.00000001" +
                                 PassphraseHelpSuffix());
    const CSarvexAddress address = AddressFromJSON(params[0]);
    const int64_t nAmount = AmountFromJSON(params[1]);
    CWalletTx wtx;
    NoteFromJSON(params, 2, "comment", wtx);
    NoteFromJSON(params, 3, "to", wtx);
    // Comes after the parameters are read, so a malformed address or amount is reported even while
    // the wallet is locked. No account is named in this command, so no account balance is checked.
    RequireUnlockedWallet();
    return SendAndReport(address, nAmount, wtx);
}

JSONValue sendfrom(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.size() < 3 || params.size() > 6)
        throw std::runtime_error(
            "sendfrom <fromaccount> <totovalineaddress> <amount> [minconf=1] [comment] [comment-to]\n"
            "<amount> is a real and is rounded to the nearest 0.00000001" +
            PassphraseHelpSuffix());
    const std::string strAccount = AccountNameFromJSON(params[0]);
    const CSarvexAddress address = AddressFromJSON(params[1]);
    const int64_t nAmount = AmountFromJSON(params[2]);
    const int nMinDepth = MinDepthFromJSON(params, 3);
    CWalletTx wtx;
    // Must be set before sending, so that the transaction is stored with the account that its
    // amount and fee are charged to.
    wtx.strSendingAccount = strAccount;
    NoteFromJSON(params, 4, "comment", wtx);
    NoteFromJSON(params, 5, "to", wtx);
    RequireUnlockedWallet();
    // This check is the one place where minconf matters here; it is not passed on to SendAndReport
    // and does not limit which coins are spent.
    RequireAccountFunds(strAccount, nMinDepth, nAmount);
    return SendAndReport(address, nAmount, wtx);
}

JSONValue sendmany(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.size() < 2 || params.size() > 4)
        throw std::runtime_error("sendmany <fromaccount> {address:amount,...} [minconf=1] [comment]\n"
                                 "amounts are double-precision floating point numbers" +
                                 PassphraseHelpSuffix());
    const std::string strAccount = AccountNameFromJSON(params[0]);
    const JSONObject& recipients = params[1].getObj();
    const int nMinDepth = MinDepthFromJSON(params, 2);
    CWalletTx wtx;
    wtx.strSendingAccount = strAccount;
    NoteFromJSON(params, 3, "comment", wtx);

    // Compares addresses, not their text, and turns a repeated recipient into an error rather than
    // adding up or replacing its amount.
    std::set<CSarvexAddress> setSeen;
    std::vector<std::pair<CScript, int64_t>> vecSend;
    int64_t nTotal = 0;
    for (const JSONMember& member : recipients) {
        const CSarvexAddress address(member.name);
        if (!address.IsWellFormed())
            throw MakeRPCError(RPCFAULT_BAD_ADDRESS_OR_KEY, "Invalid Tovaline address: " + member.name);
        if (!setSeen.insert(address).second)
            throw MakeRPCError(RPCFAULT_BAD_PARAMETER, "Invalid parameter, duplicated address: " + member.name);
        CScript script;
        script.PayTo(address.GetDestination());
        const int64_t nAmount = AmountFromJSON(member.value);
        // Saturates past any balance, so thousands of members cannot wrap
        // the total around to an amount the account seems to have.
        nTotal = std::min(nTotal + nAmount, MAX_AMOUNT + 1);
        // The exact amount is kept for the payment; the capped nTotal serves the funds check
        // alone.
        vecSend.emplace_back(script, nAmount);
    }
    // Reached only when all recipients were accepted, so one bad member stops the whole payment
    // and no partial one is made.
    RequireUnlockedWallet();
    RequireAccountFunds(strAccount, nMinDepth, nTotal);

    // Has to live across both calls below, since creating and committing must work with the same
    // reserved key.
    CWalletReserveKey reservekey(pwalletMain);
    int64_t nFeeRequired = 0;
    std::string strFailReason;
    // Whatever the cause, a failure here is reported under the low-funds code; strFailReason tells
    // the cases apart.
    if (!pwalletMain->CreateTransaction(vecSend, wtx, reservekey, nFeeRequired, strFailReason, nullptr))
        throw MakeRPCError(RPCFAULT_LOW_FUNDS, strFailReason);
    if (!pwalletMain->CommitTransaction(wtx, reservekey))
        throw MakeRPCError(RPCFAULT_WALLET, "Transaction commit failed");
    return JSONValue(wtx.GetHash().ToHex());
}

// Changes the books only: no coins move, no unlocked wallet is needed and the source balance is
// not checked, so it may go negative. Moving 5 stores -5 for strFrom and +5 for strTo.
JSONValue moveamount(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.size() < 3 || params.size() > 5)
        throw std::runtime_error("move <fromaccount> <toaccount> <amount> [minconf=1] [comment]\n"
                                 "Move from one account in your wallet to another.");
    const std::string strFrom = AccountNameFromJSON(params[0]);
    const std::string strTo = AccountNameFromJSON(params[1]);
    const int64_t nAmount = AmountFromJSON(params[2]);
    // The number is read and then dropped; it has no influence on the transfer.
    if (params.size() > 3)
        (void)params[3].getInt64();
    const std::string strNote = params.size() > 4 ? params[4].getStr() : std::string();

    // The entries live only in the wallet file, so without one the command fails rather than
    // report a move that was not recorded.
    if (!pwalletMain->fHasDbFile)
        throw MakeRPCError(RPCFAULT_DATABASE, "database error");
    CWalletDB walletdb(pwalletMain->strDbFile);
    if (!walletdb.BeginTxn())
        throw MakeRPCError(RPCFAULT_DATABASE, "database error");
    // Taken once, so both halves carry the same time.
    const int64_t nNow = GetNetworkTime();
    // Both halves in one file transaction: a failed write aborts the pair,
    // so no entry is ever stored without its counterpart.
    const auto writeEntry = [&](const std::string& strAccount, int64_t nValue, const std::string& strCounter) {
        CAccountingEntry entry;
        // Each half takes its own position, and the handle is passed along so that the file work
        // happens through the connection with the open transaction.
        entry.nHistoryPos = pwalletMain->TakeNextOrderPos(&walletdb);
        entry.strAccountName = strAccount;
        entry.nEntryTime = nNow;
        entry.nAmount = nValue;
        entry.strCounterAccount = strCounter;
        entry.strNote = strNote;
        return walletdb.PutAccountingEntry(entry);
    };
    // The debit is written first and so takes the earlier position. If it fails, the credit is not
    // attempted.
    const bool fWritten = writeEntry(strFrom, -nAmount, strTo) && writeEntry(strTo, nAmount, strFrom);
    if (!fWritten) {
        // Either way nothing of the move is committed.
        (void)walletdb.AbortTxn();
        throw MakeRPCError(RPCFAULT_DATABASE, "database error");
    }
    // Neither half is permanent before this succeeds, so true is returned only after it.
    if (!walletdb.CommitTxn())
        throw MakeRPCError(RPCFAULT_DATABASE, "database error");
    return JSONValue(true);
}

JSONValue setmininput(const JSONArray& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 1)
        throw std::runtime_error("setmininput <amount>\n"
                                 "<amount> is a real and is rounded to the nearest 0.00000001");
    // Zero is stored directly, without passing through AmountFromJSON, while other numbers are
    // subject to its checks. The value goes into a global that outlasts this call.
    nMinCoinValue = params[0].getReal() == 0.0 ? 0 : AmountFromJSON(params[0]);
    return JSONValue(true);
}

// ---------------------------------------------------------------------------
// Command rows

namespace {

// The last row leaves fNeedsWallet unset because its handler does not touch pwalletMain; the
// others do.
const CRPCMethod kSendCommands[] = {
    {.strName = "getbalance", .pfnHandler = &getbalance, .fNeedsWallet = true},
    {.strName = "sendtoaddress", .pfnHandler = &sendtoaddress, .fNeedsWallet = true},
    {.strName = "sendfrom", .pfnHandler = &sendfrom, .fNeedsWallet = true},
    {.strName = "sendmany", .pfnHandler = &sendmany, .fNeedsWallet = true},
    {.strName = "move", .pfnHandler = &moveamount, .fNeedsWallet = true},
    {.strName = "setmininput", .pfnHandler = &setmininput},
};

} // namespace

std::span<const CRPCMethod> SendRPCCommands() { return kSendCommands; }
