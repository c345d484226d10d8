// The wallet's paying and balance commands: "getbalance", "sendtoaddress",
// "sendfrom", "sendmany", "move" and "setmininput", with the account
// balance that "sendfrom" and "sendmany" check before paying.
//
// An account's balance: what its addresses received in final transactions
// at least minconf deep, less what payments charged to it sent and paid
// in fees (at any depth), plus its "move" entries. It may be negative.
//
// Locking: the handlers run with cs_main and the wallet's cs_wallet held by
// the dispatcher; "move" also holds one wallet-file transaction.
#ifndef TOVALINE_RPCSEND_H
#define TOVALINE_RPCSEND_H

#include "json.h"

#include <cstdint>
#include <string>

class CWalletDB;

// The balance of strAccount at nMinDepth; the entries are read through
// walletdb. REQUIRES: a wallet, cs_main and cs_wallet held.
[[nodiscard]] int64_t AccountBalance(CWalletDB& walletdb, const std::string& strAccount, int nMinDepth);
// The same through a handle of its own (no entries on a wallet without a file).
[[nodiscard]] int64_t AccountBalance(const std::string& strAccount, int nMinDepth);

JSONValue getbalance(const JSONArray& params, bool fWantHelp);
JSONValue sendtoaddress(const JSONArray& params, bool fWantHelp);
JSONValue sendfrom(const JSONArray& params, bool fWantHelp);
JSONValue sendmany(const JSONArray& params, bool fWantHelp);
JSONValue moveamount(const JSONArray& params, bool fWantHelp);
JSONValue setmininput(const JSONArray& params, bool fWantHelp);

#endif
