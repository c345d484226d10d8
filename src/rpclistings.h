// The wallet's history over RPC: the entries that describe a wallet
// transaction or an accounting entry, and the commands "listtransactions",
// "listsinceblock" and "gettransaction" that return them.
//
// Entries are JSON objects whose member order is part of the interface:
//   send:    account, address, category "send", amount (negative), fee
//            (negative, the same on every send entry of a transaction)
//   receive: account (the address's label, "" without one), address,
//            category ("receive"; "orphan", "immature" or "generate" for a
//            coinbase), amount
//   move:    account, category "move", time, amount, otheraccount, comment
// The long form of a send or receive entry adds DescribeWalletTx's members.
// A note of the transaction whose key repeats a member name ("txid", say)
// becomes a second member of that name.
//
// Received outputs belong to their address's label, sends and fees to the
// transaction's sending account; "*" stands for every account.
//
// Locking: everything here runs with cs_main and the wallet's cs_wallet held
// (the dispatcher takes them for the commands).
#ifndef TOVALINE_RPCLISTINGS_H
#define TOVALINE_RPCLISTINGS_H

#include "json.h"

#include <string>

class CAccountingEntry;
class CWalletTx;

// Appends to out the send entries of wtx when they are charged to
// strAccount, then its receive entries (at depth >= nMinDepth) whose label
// is strAccount; both in output order, with DescribeWalletTx in long form.
// REQUIRES: wtx belongs to pwalletMain.
void AppendWalletTxEntries(const CWalletTx& wtx, const std::string& strAccount, int nMinDepth, bool fLong,
                           JSONArray& out);

// Appends to the object entry: confirmations, generated (coinbase only),
// blockhash, blockindex and blocktime (only when confirmed), txid, time,
// timereceived, then the notes in key order.
void DescribeWalletTx(const CWalletTx& wtx, JSONValue& entry);

// Appends the move entry of entry to out when strAccount is "*" or the
// entry's account.
void DescribeAccountingEntry(const CAccountingEntry& entry, const std::string& strAccount, JSONArray& out);

// "listtransactions [account] [count=10] [from=0]": up to count entries,
// skipping the from newest, oldest first.
JSONValue listtransactions(const JSONArray& params, bool fWantHelp);
// "listsinceblock [blockhash] [target-confirmations]": the entries of every
// transaction not in or below the given block, and the block to ask from
// next time.
JSONValue listsinceblock(const JSONArray& params, bool fWantHelp);
// "gettransaction <txid>": one wallet transaction with its net amount, fee
// and short-form entries.
JSONValue gettransaction(const JSONArray& params, bool fWantHelp);

#endif
