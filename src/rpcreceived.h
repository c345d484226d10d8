// The wallet's received-amount commands: "getreceivedbyaddress",
// "getreceivedbyaccount", "listreceivedbyaddress", "listreceivedbyaccount"
// and "listaccounts", with the account membership and the received tally
// they share.
//
// What counts as received: outputs of final, non-coinbase transactions at
// least minconf deep whose destination the wallet owns. An account's
// addresses are the address-book entries carrying its label; an address
// without an entry belongs to no account for these tallies, though
// "listaccounts" books its receipts to the default account "". Outputs to
// own addresses without an entry (change) are tallied but never reported.
//
// Locking: the handlers run with cs_main and the wallet's cs_wallet held by
// the dispatcher. None of them writes to the wallet.
#ifndef TOVALINE_RPCRECEIVED_H
#define TOVALINE_RPCRECEIVED_H

#include "json.h"
#include "script.h"

#include <set>
#include <string>

// Inserts into setDest the destination of every address-book entry whose
// label is exactly strAccount; unlabelled destinations are in no account.
// REQUIRES: a wallet, cs_wallet held.
void AccountDestinations(const std::string& strAccount, std::set<TxDestination>& setDest);

// The body of "listreceivedbyaddress" (fByAccounts false) and
// "listreceivedbyaccount" (true): params are minconf and includeempty.
// REQUIRES: a wallet, cs_main and cs_wallet held.
[[nodiscard]] JSONValue ListReceivedTotals(const JSONArray& params, bool fByAccounts);

JSONValue getreceivedbyaddress(const JSONArray& params, bool fWantHelp);
JSONValue getreceivedbyaccount(const JSONArray& params, bool fWantHelp);
JSONValue listreceivedbyaddress(const JSONArray& params, bool fWantHelp);
JSONValue listreceivedbyaccount(const JSONArray& params, bool fWantHelp);
JSONValue listaccounts(const JSONArray& params, bool fWantHelp);

#endif
