// The listing commands through the node's command table, on a real test
// chain (with side branches) and the node's wallet in a real wallet file.
#include "rpclistings.h"

#include "base58.h"
#include "chain.h"
#include "sarvexrpc.h"
#include "txmempool.h"
#include "wallet.h"

#include "test/chainfixture.h"
#include "test/rpctestutil.h"
#include "test/walletrpcfixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The full member list of a confirmed receipt. It is compared as a vector, so order counts as much
// as presence. A receipt has no "fee", and the three block members appear only when the
// transaction is in the main chain.
const std::vector<std::string> RECEIVE_MEMBERS_CONFIRMED = {
    "account", "address", "category", "amount", "confirmations", "blockhash",
    "blockindex", "blocktime", "txid", "time", "timereceived"};

// Wraps the listing commands and the choice of who gets the mining reward. The chain, the wallet
// and the funding helpers come from the base class. The miner key is state of the builder: it
// stays in force until MineToWallet or MineToOthers replaces it.
class ListingsRPC : public WalletRPCTest
{
protected:
    // strParams is the text of the whole JSON parameter array, so "[]" is a call without
    // parameters.
    static JSONValue List(const std::string& strParams) { return CallRPC("listtransactions", Params(strParams)); }
    static JSONValue Since(const std::string& strParams) { return CallRPC("listsinceblock", Params(strParams)); }

    static std::vector<std::string> Column(const JSONValue& entries, const char* pszMember)
    {
        std::vector<std::string> values;
        for (const JSONValue& entry : entries.getArray())
            values.push_back(entry[pszMember].getStr());
        return values;
    }

    // For comparisons that must not depend on the order in which the wallet lists its
    // transactions.
    static std::vector<std::string> SortedTxids(const JSONValue& entries)
    {
        std::vector<std::string> txids = Column(entries, "txid");
        std::sort(txids.begin(), txids.end());
        return txids;
    }

    static std::string HexOfBlock(const CBlock& block) { return block.GetHash().ToHex(); }

    // Blocks mined from now on pay their coinbase to a new key of the wallet.
    void MineToWallet()
    {
        // The wallet makes the key and hands back only its public half, so the private key is
        // looked up by its id for the builder. Both steps run under one hold of the wallet lock.
        SCOPED_LOCK(pwallet->cs_wallet);
        const CPubKey pubkey = pwallet->GenerateNewKey();
        CKey key;
        ASSERT_TRUE(pwallet->LookupKey(pubkey.ComputeKeyId(), key));
        builder.UseMinerKey(key);
    }

    // Blocks mined from now on pay a key that is not the wallet's.
    void MineToOthers()
    {
        CKey key;
        key.GenerateNew();
        builder.UseMinerKey(key);
    }

    // Returns a reference into the wallet's map, so a test can alter the stored transaction. at()
    // throws for an unknown id, where operator[] would quietly add an empty entry.
    CWalletTx& WalletTxOf(const JSONValue& txid)
    {
        uint256 hash;
        hash.FromHex(txid.getStr());
        return pwallet->mapWallet.at(hash);
    }
};

} // namespace

TEST_F(ListingsRPC, EntriesKeepTheirMemberOrder)
{
    const CTransaction txFund = Fund({{5 * COIN, ""}}, 1);
    // The second argument of Fund puts one more block on top, so the funding block is the tip's
    // parent and the receipt has two confirmations.
    const CBlockIndex* pindexFund = Tip()->pprev;
    const std::string strTo = ForeignAddress();
    const JSONValue txid = CallRPC("sendtoaddress", Params("[" + Quoted(strTo) + R"(, 1.5, "rent", "landlord"])"));
    // A note named like a member is one more member of that name.
    WalletTxOf(txid).mapNotes["txid"] = "a note";

    JSONValue entries = List("[]");
    // The listing runs from oldest to newest: the receipt comes first and the payment second.
    ASSERT_EQ(entries.getArray().size(), 2u);
    const JSONValue& receive = entries.getArray()[0];
    EXPECT_EQ(MemberNames(receive), RECEIVE_MEMBERS_CONFIRMED);
    EXPECT_EQ(receive["account"].getStr(), "");
    EXPECT_EQ(receive["category"].getStr(), "receive");
    EXPECT_EQ(receive["amount"], JSONValue(5.0));
    EXPECT_EQ(receive["confirmations"], JSONValue(2));
    EXPECT_EQ(receive["blockhash"].getStr(), pindexFund->GetBlockHash().ToHex());
    // Position 0 in a block belongs to the coinbase, so the funding transaction, the only other
    // one, is at 1.
    EXPECT_EQ(receive["blockindex"], JSONValue(1));
    EXPECT_EQ(receive["blocktime"], JSONValue(pindexFund->nTime));
    EXPECT_EQ(receive["txid"].getStr(), txFund.GetHash().ToHex());

    const JSONValue& send = entries.getArray()[1];
    // An unconfirmed payment has no block members. Its notes follow the times, and the one named
    // "txid" comes last as a second member of that name instead of replacing the first.
    const std::vector<std::string> sendUnconfirmed = {"account", "address", "category", "amount",
                                                      "fee", "confirmations", "txid", "time",
                                                      "timereceived", "comment", "to", "txid"};
    EXPECT_EQ(MemberNames(send), sendUnconfirmed);
    EXPECT_EQ(send["address"].getStr(), strTo);
    EXPECT_EQ(send["category"].getStr(), "send");
    EXPECT_EQ(send["amount"], JSONValue(-1.5));
    EXPECT_EQ(send["fee"].type(), JSON_REAL);
    EXPECT_LT(send["fee"].getReal(), 0.0);
    EXPECT_EQ(send["confirmations"], JSONValue(0));
    // Lookup by name finds the first of the two "txid" members, the real id; the note is reached
    // only through the last position.
    EXPECT_EQ(send["txid"], txid);
    EXPECT_EQ(send["comment"].getStr(), "rent");
    EXPECT_EQ(send["to"].getStr(), "landlord");
    EXPECT_EQ(send.getObj().back(), (JSONMember{"txid", JSONValue("a note")}));
    EXPECT_EQ(send["time"].type(), JSON_INT);
    EXPECT_EQ(send["timereceived"].type(), JSON_INT);

    // Confirmed, the block members come in after the depth.
    const CBlock block = MineAndProcess(Tip(), {WalletTxOf(txid)});
    // This assignment replaces the array that receive and send refer into, so neither may be used
    // from here on.
    entries = List("[]");
    const JSONValue& sendConfirmed = entries.getArray()[1];
    EXPECT_EQ(sendConfirmed["confirmations"], JSONValue(1));
    EXPECT_EQ(sendConfirmed["blockhash"].getStr(), HexOfBlock(block));
    EXPECT_EQ(sendConfirmed["blockindex"], JSONValue(1));
    EXPECT_EQ(sendConfirmed["blocktime"], JSONValue(block.nTime));
    // "fee" holds position 4 of a send entry, which puts "confirmations" at 5 and the first block
    // member right behind it.
    EXPECT_EQ(MemberNames(sendConfirmed)[5], "confirmations");
    EXPECT_EQ(MemberNames(sendConfirmed)[6], "blockhash");
}

TEST_F(ListingsRPC, GetTransactionNetsCreditDebitAndFee)
{
    const CTransaction txFund = Fund({{6 * COIN, "alice"}}, 1);
    const std::string strA = ForeignAddress(), strB = ForeignAddress();
    const JSONValue txid =
        CallRPC("sendmany", Params(R"(["alice", {)" + Quoted(strA) + ": 1, " + Quoted(strB) + R"(: 2}])"));
    const CWalletTx& wtx = WalletTxOf(txid);
    // The outputs include the change, so what the debit has beyond them is the fee: 6 coins in, 1
    // + 2 paid out and 3 less the fee returned as change.
    const int64_t nFee = pwallet->GetDebit(wtx) - wtx.GetValueOut();
    ASSERT_GT(nFee, 0);

    // The fee, negative, on every send entry.
    const JSONValue sends = List(R"(["alice", 2])");
    // One transaction with two recipients gives two entries, and the count applies to entries.
    // Each carries the whole fee, so adding up the entries would count it twice.
    ASSERT_EQ(sends.getArray().size(), 2u);
    for (const JSONValue& send : sends.getArray()) {
        EXPECT_EQ(send["category"].getStr(), "send");
        EXPECT_EQ(send["account"].getStr(), "alice");
        EXPECT_EQ(send["fee"], AmountToJSON(-nFee));
    }

    const JSONValue sent = CallRPC("gettransaction", {txid});
    const std::vector<std::string> sentMembers = {"amount", "fee", "confirmations", "txid", "time", "timereceived",
                                                  "details"};
    EXPECT_EQ(MemberNames(sent), sentMembers);
    // The amount is the 1 + 2 coins paid, without the fee, which has its own member. The change
    // does not appear in the details either, as the two entries below show.
    EXPECT_EQ(sent["amount"], JSONValue(-3.0));
    EXPECT_EQ(sent["fee"], AmountToJSON(-nFee));
    const JSONArray& details = sent["details"].getArray();
    ASSERT_EQ(details.size(), 2u);
    // A detail entry leaves out depth, id and times because the enclosing object already carries
    // them once.
    const std::vector<std::string> shortSend = {"account", "address", "category", "amount", "fee"};
    EXPECT_EQ(MemberNames(details[0]), shortSend);
    // Short form, in output order.
    EXPECT_EQ(Column(sent["details"], "address"), (std::vector<std::string>{strA, strB}));

    // The wallet did not pay for this transaction, so neither the result nor its detail entry has
    // a "fee".
    const JSONValue received = CallRPC("gettransaction", {JSONValue(txFund.GetHash().ToHex())});
    const std::vector<std::string> receivedMembers = {"amount", "confirmations", "blockhash", "blockindex",
                                                      "blocktime", "txid", "time", "timereceived", "details"};
    EXPECT_EQ(MemberNames(received), receivedMembers);
    EXPECT_EQ(received["amount"], JSONValue(6.0));
    ASSERT_EQ(received["details"].getArray().size(), 1u);
    EXPECT_EQ(MemberNames(received["details"].getArray()[0]),
              (std::vector<std::string>{"account", "address", "category", "amount"}));
    EXPECT_EQ(received["details"].getArray()[0]["account"].getStr(), "alice");

    // A payment to the wallet's own labelled address is sent and received;
    // the listing shows the receipt first.
    const std::string strSelf = NewAddress("self");
    // Both sides of this payment belong to the wallet: the receipt goes to the label of the
    // address and the send to the default account "".
    const JSONValue txidSelf = CallRPC("sendtoaddress", Params("[" + Quoted(strSelf) + ", 0.25]"));
    const JSONValue newest = List(R"(["*", 2])");
    EXPECT_EQ(Column(newest, "category"), (std::vector<std::string>{"receive", "send"}));
    EXPECT_EQ(Column(newest, "txid"), (std::vector<std::string>{txidSelf.getStr(), txidSelf.getStr()}));
    EXPECT_EQ(newest.getArray()[0]["account"].getStr(), "self");
    EXPECT_EQ(newest.getArray()[1]["account"].getStr(), "");
    const JSONValue self = CallRPC("gettransaction", {txidSelf});
    // Credit and debit cancel out and the fee is kept apart, leaving 0. The details name the send
    // first, the reverse of the listing above.
    EXPECT_EQ(self["amount"], JSONValue(0.0));
    EXPECT_EQ(Column(self["details"], "category"), (std::vector<std::string>{"send", "receive"}));

    const std::string strHelp = "gettransaction <txid>\nGet detailed information about in-wallet transaction <txid>";
    // A wrong number of parameters answers with the help text under code -1. A well-formed but
    // unknown id and a text that is not hex share one message, while a value that is no string
    // fails on its type.
    ExpectFaults({
        {"gettransaction", "[]", {-1, strHelp}},
        {"gettransaction", "[" + Quoted(txid.getStr()) + ", 1]", {-1, strHelp}},
        {"gettransaction", "[" + Quoted(std::string(64, '0')) + "]", {-5, "Invalid or non-wallet transaction id"}},
        {"gettransaction", R"(["not hex"])", {-5, "Invalid or non-wallet transaction id"}},
        {"gettransaction", "[5]", {-1, "value is type int, expected str"}},
    });
}

TEST_F(ListingsRPC, ListTransactionsPagesFromTheNewest)
{
    std::vector<std::string> txids; // in history order
    for (int i = 1; i <= 5; ++i)
        txids.push_back(Fund({{i * COIN, ""}}).GetHash().ToHex());
    // A half-open range of the history, with index 0 the oldest, so Slice(2, 5) is the newest
    // three.
    const auto Slice = [&](size_t nBegin, size_t nEnd) {
        return std::vector<std::string>(txids.begin() + nBegin, txids.begin() + nEnd);
    };

    struct Case {
        std::string strParams;
        std::vector<std::string> expected;
    };
    // [from] skips entries at the newest end, [count] takes the ones before them, and the result
    // is still listed oldest first. With five entries, count 2 and from 1 skip index 4 and give
    // indexes 2 and 3. A count of 2147483647 with from 1 adds up to more than an int holds and
    // must still give the remaining four. Cut to 32 bits, 4294967296 would become 0 and list
    // nothing.
    const std::vector<Case> cases = {
        {"[]", Slice(0, 5)},
        {R"(["*", 0])", {}},
        {R"(["*", 3])", Slice(2, 5)},
        {R"(["*", 2, 1])", Slice(2, 4)},
        {R"(["*", 2147483647, 1])", Slice(0, 4)},
        {R"(["*", 3, 4])", Slice(0, 1)},
        {R"(["*", 2, 10])", {}},
        // Read whole and clamped: neither wraps to a small number.
        {R"(["*", 4294967296])", Slice(0, 5)},
        {R"(["*", 1, 4294967296])", {}},
        {R"(["", 2])", Slice(3, 5)},
        {R"(["nobody"])", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Column(List(c.strParams), "txid"), c.expected) << c.strParams;

    const std::string strHelp = "listtransactions [account] [count=10] [from=0]\n"
                                "Returns up to [count] most recent transactions skipping the first [from] "
                                "transactions for account [account].";
    // The count is checked before the start, so two negative values complain about the count.
    // -4294967296 is refused as well, though its low 32 bits are 0. Numbers are not converted: a
    // string and a real both fail where an int is expected.
    ExpectFaults({
        {"listtransactions", R"(["*", -1])", {-8, "Negative count"}},
        {"listtransactions", R"(["*", -1, -1])", {-8, "Negative count"}},
        {"listtransactions", R"(["*", 10, -1])", {-8, "Negative from"}},
        {"listtransactions", R"(["*", -4294967296])", {-8, "Negative count"}},
        {"listtransactions", R"(["*", 1, 2, 3])", {-1, strHelp}},
        {"listtransactions", "[5]", {-1, "value is type int, expected str"}},
        {"listtransactions", R"(["*", "1"])", {-1, "value is type str, expected int"}},
        {"listtransactions", R"(["*", 1.5])", {-1, "value is type real, expected int"}},
    });
}

TEST_F(ListingsRPC, AccountViewShowsItsMovesSendsAndReceipts)
{
    // One transaction with an output for each account, so each view has to pick out its own
    // receipt.
    Fund({{3 * COIN, "a"}, {2 * COIN, "b"}}, 1);
    ASSERT_EQ(CallRPC("move", Params(R"(["a", "b", 1, 1, "lunch"])")), JSONValue(true));
    const JSONValue txid = CallRPC("sendfrom", Params(R"(["a", )" + Quoted(ForeignAddress()) + ", 0.5]"));

    // The three kinds of entry are merged in the order in which they happened, even though a move
    // is not a transaction.
    const JSONValue listA = List(R"(["a"])");
    EXPECT_EQ(Column(listA, "category"), (std::vector<std::string>{"receive", "move", "send"}));
    EXPECT_EQ(Column(listA, "account"), (std::vector<std::string>{"a", "a", "a"}));
    const JSONValue& move = listA.getArray()[1];
    // A move only shifts balance between accounts of the wallet, so its entry has no address,
    // depth or transaction id.
    EXPECT_EQ(MemberNames(move),
              (std::vector<std::string>{"account", "category", "time", "amount", "otheraccount", "comment"}));
    EXPECT_EQ(move["amount"], JSONValue(-1.0));
    EXPECT_EQ(move["otheraccount"].getStr(), "b");
    EXPECT_EQ(move["comment"].getStr(), "lunch");
    EXPECT_EQ(move["time"].type(), JSON_INT);
    EXPECT_EQ(listA.getArray()[2]["txid"], txid);

    // The receipt on "b" is not a's; b sees the credit of the move.
    const JSONValue listB = List(R"(["b"])");
    EXPECT_EQ(Column(listB, "category"), (std::vector<std::string>{"receive", "move"}));
    // The same move seen from the other side: the sign is reversed and "otheraccount" names the
    // giver.
    EXPECT_EQ(listB.getArray()[1]["amount"], JSONValue(1.0));
    EXPECT_EQ(listB.getArray()[1]["otheraccount"].getStr(), "a");

    const std::vector<std::string> all = Column(List(R"(["*"])"), "category");
    // Two receipts, one send and two entries for the single move, since its debit and its credit
    // are listed separately.
    EXPECT_EQ(all.size(), 5u);
    EXPECT_EQ(std::count(all.begin(), all.end(), "move"), 2);
}

// Follows one coinbase through a change of branch and back. The category depends on whether its
// block is in the main chain and how deep it lies, so the same wallet entry reads "immature",
// "orphan", "immature" again and at last "generate".
TEST_F(ListingsRPC, CoinbaseIsImmatureOrphanThenGenerated)
{
    // Kept as the parent of the wallet's block, so that a competing branch can later start beside
    // it.
    const CBlockIndex* pindexFork = Tip();
    MineToWallet();
    const CBlock block = MineAndProcess(pindexFork);
    const std::string strTxid = block.vtx[0].GetHash().ToHex();
    // Without this the blocks mined later would pay the wallet too, and the listing would no
    // longer hold the single entry that Only expects.
    MineToOthers();

    // Checks that there is exactly one entry and returns it by value. For an empty listing it
    // returns null instead of indexing into nothing, so the failure is reported and the test can
    // go on.
    const auto Only = [&] {
        const JSONValue entries = List("[]");
        EXPECT_EQ(entries.getArray().size(), 1u);
        return entries.getArray().empty() ? JSONValue() : entries.getArray()[0];
    };
    JSONValue entry = Only();
    EXPECT_EQ(entry["category"].getStr(), "immature");
    EXPECT_EQ(entry["generated"], JSONValue(true));
    // A receipt has no "fee", so "confirmations" is at position 4 and "generated" directly after
    // it.
    EXPECT_EQ(MemberNames(entry)[5], "generated");
    EXPECT_EQ(entry["confirmations"], JSONValue(1));
    const JSONValue immature = CallRPC("gettransaction", Params("[" + Quoted(strTxid) + "]"));
    // An immature reward does not count towards the amount yet, although the listing already shows
    // the entry.
    EXPECT_EQ(immature["amount"], JSONValue(0.0));
    EXPECT_EQ(immature.find("fee"), nullptr);
    EXPECT_EQ(immature["generated"], JSONValue(true));

    // A longer branch leaves the block: no depth, no block members, and
    // "listsinceblock" of the new tip still lists it.
    const std::vector<CBlock> branch = MineBranch(pindexFork, 2);
    // Two blocks on the branch outweigh the single block of the wallet, so the chain has switched
    // away from it.
    entry = Only();
    EXPECT_EQ(entry["category"].getStr(), "orphan");
    EXPECT_EQ(entry["confirmations"], JSONValue(0));
    EXPECT_EQ(entry.find("blockhash"), nullptr);
    EXPECT_EQ(Column(Since("[" + Quoted(HexOfBlock(branch.back())) + "]")["transactions"], "txid"),
              std::vector<std::string>{strTxid});

    // Back on the main chain, and buried until it matures.
    const std::vector<CBlock> back = MineBranch(Entry(block), 2);
    ASSERT_EQ(Tip(), Entry(back.back()));
    // The block and the two on top of it give depth 3. Adding COINBASE_MATURITY_DEPTH - 4 more
    // makes COINBASE_MATURITY_DEPTH - 1, the last depth that is still immature; the single block
    // after that reaches the limit exactly.
    ASSERT_TRUE(builder.Extend(COINBASE_MATURITY_DEPTH - 4));
    EXPECT_EQ(Only()["category"].getStr(), "immature");
    ASSERT_TRUE(builder.Extend(1));
    entry = Only();
    EXPECT_EQ(entry["category"].getStr(), "generate");
    EXPECT_EQ(entry["confirmations"], JSONValue(COINBASE_MATURITY_DEPTH));
}

// Puts one payment into each of three blocks in a row, F, 1 and 2, plus one that is in no block,
// so the listed ids show where the count began. The starting block itself is excluded.
TEST_F(ListingsRPC, ListSinceBlockCountsFromTheBlocksMainChainAncestor)
{
    const std::string strF = Fund({{COIN, ""}}).GetHash().ToHex();
    const CBlockIndex* pindexF = Tip();
    const std::string str1 = Fund({{COIN, ""}}).GetHash().ToHex();
    const CBlockIndex* pindex1 = Tip();
    const std::string str2 = Fund({{COIN, ""}}).GetHash().ToHex();
    const CBlockIndex* pindex2 = Tip();
    // A side block beside block 1, below the main chain's work.
    const std::string strSide = HexOfBlock(MineAndProcess(pindexF));
    // The side block ends one height below the tip, so it must not have become the main chain; the
    // expectations below depend on that.
    ASSERT_EQ(Tip(), pindex2);
    const CTransaction txPending = FundingTx({{COIN, ""}});
    // The wallet is handed the transaction with no block, which makes it an unconfirmed entry.
    // Such an entry is listed whatever the starting block, as str3 in each case shows.
    ASSERT_TRUE(pwallet->AddIfRelevant(txPending.GetHash(), txPending, nullptr, true, false));
    const std::string str3 = txPending.GetHash().ToHex();
    const std::string strTip = Tip()->GetBlockHash().ToHex();
    const std::string strGenesis = pindexGenesisEntry->GetBlockHash().ToHex();

    const auto Sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    struct Case {
        std::string strParams;
        std::vector<std::string> expected;
    };
    // A hash that names no block and a text that is not a hash are no errors: both list
    // everything, like a call without parameters. Counting from the genesis block gives the same
    // list here, since the wallet has nothing in that block.
    const std::vector<Case> cases = {
        {"[]", Sorted({strF, str1, str2, str3})},
        {"[" + Quoted(strTip) + "]", {str3}},
        {"[" + Quoted(pindex1->GetBlockHash().ToHex()) + "]", Sorted({str2, str3})},
        // The side block counts from where its branch left the main chain.
        {"[" + Quoted(strSide) + "]", Sorted({str1, str2, str3})},
        {"[" + Quoted(strGenesis) + "]", Sorted({strF, str1, str2, str3})},
        {"[" + Quoted(std::string(63, '0') + "1") + "]", Sorted({strF, str1, str2, str3})},
        {R"(["not a block"])", Sorted({strF, str1, str2, str3})},
        // Only the first two parameters are read.
        {"[" + Quoted(strTip) + R"(, 1, "more", 4])", {str3}},
    };
    for (const Case& c : cases) {
        const JSONValue result = Since(c.strParams);
        EXPECT_EQ(MemberNames(result), (std::vector<std::string>{"transactions", "lastblock"})) << c.strParams;
        EXPECT_EQ(SortedTxids(result["transactions"]), c.expected) << c.strParams;
        // Without a target, "lastblock" is the tip, even when the starting block is unknown or on
        // a side branch.
        EXPECT_EQ(result["lastblock"].getStr(), strTip) << c.strParams;
    }
    // Entries are the long form.
    EXPECT_EQ(MemberNames(Since("[" + Quoted(strTip) + "]")["transactions"].getArray()[0]).size(), 8u);

    const std::string strTipQ = Quoted(strTip);
    const int nTipHeight = Tip()->nHeight;
    // The tip itself has one confirmation, so the block with six is five steps below it.
    const CBlockIndex* pindexFiveDown = Tip();
    for (int i = 0; i < 5; ++i)
        pindexFiveDown = pindexFiveDown->pprev;
    struct LastCase {
        std::string strTarget;
        std::string expected;
    };
    // The target asks for the block that has that many confirmations. The genesis block, at height
    // 0, has nTipHeight + 1 of them, so this is the largest target with an answer; one more gives
    // a hash of zeros instead of an error.
    const std::vector<LastCase> lastCases = {
        {"1", strTip},
        {"6", pindexFiveDown->GetBlockHash().ToHex()},
        {std::to_string(nTipHeight + 1), strGenesis},
        {std::to_string(nTipHeight + 2), std::string(64, '0')},
        {"2147483647", std::string(64, '0')},
        // Clamped, not wrapped to 1.
        {"4294967297", std::string(64, '0')},
    };
    for (const LastCase& c : lastCases)
        EXPECT_EQ(Since("[" + strTipQ + ", " + c.strTarget + "]")["lastblock"].getStr(), c.expected) << c.strTarget;

    // Targets below 1 are refused. -4294967295 would turn into 1 if cut to 32 bits and pass as
    // valid, so it shows that the check sees the whole number. 1.0 is refused for its type, though
    // its value is whole.
    ExpectFaults({
        {"listsinceblock", "[" + strTipQ + ", 0]", {-8, "Invalid parameter"}},
        {"listsinceblock", "[" + strTipQ + ", -4294967295]", {-8, "Invalid parameter"}},
        {"listsinceblock", "[5]", {-1, "value is type int, expected str"}},
        {"listsinceblock", "[" + strTipQ + ", 1.0]", {-1, "value is type real, expected int"}},
    });
}

TEST_F(ListingsRPC, ListSinceASideBlockStartsAtItsLocatorsFirstMainChainEntry)
{
    // Block L holds txLow, block L + 3 = F holds txF; a side branch of 14
    // blocks leaves the main chain at F, which runs one block longer.
    const std::string strLow = Fund({{COIN, ""}}, 2).GetHash().ToHex();
    // The 2 above put two empty blocks over L, so this payment lands in L + 3.
    const std::string strF = Fund({{COIN, ""}}).GetHash().ToHex();
    const CBlockIndex* pindexF = Tip();
    ASSERT_TRUE(builder.Extend(15));
    // The length is chosen so that the locator's steps have grown beyond one before they reach F:
    // it goes from F + 1 straight to F - 3 and misses the real fork point.
    const std::vector<CBlock> side = MineBranch(pindexF, 14);
    // With 15 blocks against 14 the main chain must still be the active one, or the side tip would
    // count from itself.
    ASSERT_EQ(Tip()->nHeight, pindexF->nHeight + 15);

    // The side tip's locator names the 11 blocks from it one apart, then
    // F + 3, F + 1 and F - 3 = L: the first on the main chain. Counting from
    // L lists txF (above L) but not txLow (in L).
    EXPECT_EQ(Column(Since("[" + Quoted(HexOfBlock(side.back())) + "]")["transactions"], "txid"),
              std::vector<std::string>{strF});
    // From the side block beside F + 1 the walk meets F itself.
    EXPECT_EQ(Column(Since("[" + Quoted(HexOfBlock(side.front())) + "]")["transactions"], "txid"),
              std::vector<std::string>{});
    // From the genesis block both are listed, in txid order.
    std::vector<std::string> both = {strLow, strF};
    // The order of two hashes has nothing to do with the order of their blocks, so the expected
    // pair is sorted to match the listing.
    std::sort(both.begin(), both.end());
    EXPECT_EQ(Column(Since("[" + Quoted(pindexGenesisEntry->GetBlockHash().ToHex()) + "]")["transactions"], "txid"),
              both);
}

// The help text is taken from the handler directly, while the flags are read from the node's own
// command table, where the dispatcher finds them.
TEST_F(ListingsRPC, HelpTextsAndCommandRows)
{
    EXPECT_EQ(RPCFaultOf([] { return listsinceblock({}, true); }),
              (CRPCFaultSeen{-1, "listsinceblock [blockhash] [target-confirmations]\n"
                                 "Get all transactions in blocks since block [blockhash], or all transactions if "
                                 "omitted"}));
    for (const char* pszName : {"listtransactions", "listsinceblock", "gettransaction"}) {
        const CRPCMethod* pRow = rpc_command_table.Find(pszName);
        // Has to be an ASSERT, because the checks below dereference the row.
        ASSERT_NE(pRow, nullptr) << pszName;
        EXPECT_FALSE(pRow->fAllowedInSafeMode) << pszName;
        EXPECT_FALSE(pRow->fRunsUnlocked) << pszName;
        EXPECT_TRUE(pRow->fNeedsWallet) << pszName;
    }
    // A wallet without history gives an empty array, not null and not an error.
    EXPECT_EQ(List("[]"), JSONValue(JSONArray{}));
}
