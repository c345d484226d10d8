// The paying and balance commands through the node's command table, on a
// real test chain with the node's wallet in a real wallet file.
#include "rpcsend.h"

#include "base58.h"
#include "interpreter.h"
#include "policy.h"
#include "sarvexrpc.h"
#include "sign.h"
#include "txmempool.h"
#include "ui_interface.h"
#include "wallet.h"
#include "walletdb.h"

#include "test/chainfixture.h"
#include "test/rpctestutil.h"
#include "test/walletfixture.h"
#include "test/walletrpcfixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::string LOCKED_TEXT = "Error: Please enter the wallet passphrase with walletpassphrase first.";

class SendRPC : public WalletRPCTest
{
};

} // namespace

TEST_F(SendRPC, BalancesByAccountAndDepth)
{
    Fund({{3 * COIN, ""}, {2 * COIN, "alice"}}, 1);
    // Unconfirmed, as the pool hands it on.
    const CTransaction txPending = FundingTx({{COIN / 2, "alice"}});
    ASSERT_TRUE(pwallet->AddIfRelevant(txPending.GetHash(), txPending, nullptr, true, false));

    EXPECT_EQ(Balance("[]"), 5.0);
    EXPECT_EQ(Balance(R"([""])"), 3.0);
    EXPECT_EQ(Balance(R"(["alice"])"), 2.0);
    EXPECT_EQ(Balance(R"(["alice", 0])"), 2.5);
    EXPECT_EQ(Balance(R"(["alice", 3])"), 0.0);
    // A minconf past the int range is the largest depth, never wrapped to 1.
    EXPECT_EQ(Balance(R"(["alice", 4294967297])"), 0.0);
    EXPECT_EQ(Balance(R"(["*"])"), 5.0);
    // Others' unconfirmed payments are not settled, whatever minconf.
    EXPECT_EQ(Balance(R"(["*", 0])"), 5.0);
    EXPECT_EQ(Balance(R"(["nobody"])"), 0.0);
    EXPECT_EQ(AccountBalance("alice", -1), 5 * COIN / 2);

    const std::string strHelp = "getbalance [account] [minconf=1]\n"
                                "If [account] is not specified, returns the server's total available balance.\n"
                                "If [account] is specified, returns the balance in the account.";
    ExpectFaults({
        {"getbalance", R"(["", 1, 2])", {-1, strHelp}},
        {"getbalance", "[5]", {-1, "value is type int, expected str"}},
        {"getbalance", R"(["", 1.5])", {-1, "value is type real, expected int"}},
        {"getbalance", R"(["", "1"])", {-1, "value is type str, expected int"}},
    });
}

TEST_F(SendRPC, SendToAddressPaysAndKeepsTheNotes)
{
    Fund({{5 * COIN, ""}}, 1);
    const std::string strTo = ForeignAddress();
    const JSONValue txid = CallRPC("sendtoaddress", Params("[" + Quoted(strTo) + R"(, 1.25, "", "bob"])"));
    ASSERT_EQ(txid.getStr().size(), 64u);
    const CWalletTx& wtx = WalletTx(txid);
    EXPECT_EQ(wtx.mapNotes.count("comment"), 0u);
    EXPECT_EQ(wtx.mapNotes.at("to"), "bob");
    EXPECT_TRUE(mempool.exists(wtx.GetHash()));
    bool fPaid = false;
    for (const CTxOut& txout : wtx.vout)
        fPaid |= txout.nValue == 125000000 && txout.scriptPubKey == [&] {
            CScript script;
            script.PayTo(CSarvexAddress(strTo).GetDestination());
            return script;
        }();
    EXPECT_TRUE(fPaid);

    const JSONValue txid2 = CallRPC("sendtoaddress", Params("[" + Quoted(strTo) + R"(, 0.5, "rent", null])"));
    EXPECT_EQ(WalletTx(txid2).mapNotes.at("comment"), "rent");
    EXPECT_EQ(WalletTx(txid2).mapNotes.count("to"), 0u);

    fTestNetwork = true;
    CKey key;
    key.GenerateNew();
    const std::string strTestnet = CSarvexAddress(key.GetPubKey().ComputeKeyId()).ToString();
    fTestNetwork = false;
    const std::string strHelp = "sendtoaddress <tovalineaddress> <amount> [comment] [comment-to]\n"
                                "<amount> is a real and is rounded to the nearest 0.00000001";
    ExpectFaults({
        {"sendtoaddress", "[" + Quoted(strTo) + "]", {-1, strHelp}},
        {"sendtoaddress", "[" + Quoted(strTo) + R"(, 1, "", "", 5])", {-1, strHelp}},
        {"sendtoaddress", R"(["nonsense", 1])", {-5, "Invalid Tovaline address"}},
        {"sendtoaddress", "[" + Quoted(strTestnet) + ", 1]", {-5, "Invalid Tovaline address"}},
        {"sendtoaddress", "[" + Quoted(strTo) + ", 0]", {-3, "Invalid amount"}},
        {"sendtoaddress", "[" + Quoted(strTo) + ", -1]", {-3, "Invalid amount"}},
        {"sendtoaddress", "[" + Quoted(strTo) + R"(, "1"])", {-1, "value is type str, expected real"}},
        {"sendtoaddress", "[5, 1]", {-1, "value is type int, expected str"}},
        // Three coins at most are left, and the fee comes on top.
        {"sendtoaddress", "[" + Quoted(strTo) + ", 4]", {-4, "Insufficient funds"}},
    });
}

TEST_F(SendRPC, LockedWalletChecksComeAfterAddressAndAmount)
{
    Fund({{5 * COIN, "alice"}}, 1);
    ASSERT_EQ(CallRPC("encryptwallet", Params(R"(["secret"])")).type(), JSON_STR);
    fShutdownRequested = false;
    ASSERT_TRUE(pwallet->IsEncrypted() && pwallet->SecretsUnavailable());
    const std::string strTo = ForeignAddress();
    ExpectFaults({
        {"sendtoaddress", R"(["nonsense", 1])", {-5, "Invalid Tovaline address"}},
        {"sendtoaddress", "[" + Quoted(strTo) + ", 0]", {-3, "Invalid amount"}},
        {"sendtoaddress", "[" + Quoted(strTo) + ", 1]", {-13, LOCKED_TEXT}},
        // Locked before insufficient funds.
        {"sendfrom", R"(["alice", )" + Quoted(strTo) + ", 50]", {-13, LOCKED_TEXT}},
        {"sendmany", R"(["alice", {)" + Quoted(strTo) + ": 50}]", {-13, LOCKED_TEXT}},
    });
    const std::string strHelp = RPCFaultOf("sendtoaddress", {}).strMessage;
    EXPECT_TRUE(strHelp.ends_with("\nrequires wallet passphrase to be set with walletpassphrase first")) << strHelp;
}

TEST_F(SendRPC, SendFromChecksTheAccountBalance)
{
    Fund({{3 * COIN, "alice"}, {4 * COIN, ""}}, 1);
    const std::string strTo = ForeignAddress();
    ExpectFaults({
        {"sendfrom", R"(["*", )" + Quoted(strTo) + ", 1]", {-11, "Invalid account name"}},
        {"sendfrom", R"(["alice", "nonsense", 1])", {-5, "Invalid Tovaline address"}},
        {"sendfrom", R"(["alice", )" + Quoted(strTo) + ", 3.00000001]", {-6, "Account has insufficient funds"}},
        {"sendfrom", R"(["alice", )" + Quoted(strTo) + ", 1, 3]", {-6, "Account has insufficient funds"}},
        {"sendfrom", R"(["alice", )" + Quoted(strTo) + R"(, 1, "1"])", {-1, "value is type str, expected int"}},
    });
    const JSONValue txid = CallRPC("sendfrom", Params(R"(["alice", )" + Quoted(strTo) + R"(, 3, 1, "c", "t"])"));
    const CWalletTx& wtx = WalletTx(txid);
    EXPECT_EQ(wtx.strSendingAccount, "alice");
    EXPECT_EQ(wtx.mapNotes.at("comment"), "c");
    EXPECT_EQ(wtx.mapNotes.at("to"), "t");
    // The payment and its fee are charged to alice at once.
    EXPECT_LT(Balance(R"(["alice"])"), 0.0);
    EXPECT_EQ(Balance(R"([""])"), 4.0);
}

TEST_F(SendRPC, SendManyPaysEveryRecipientInOneTransaction)
{
    Fund({{6 * COIN, "alice"}}, 1);
    const std::string strA = ForeignAddress(), strB = ForeignAddress();
    ExpectFaults({
        {"sendmany", R"(["alice", {)" + Quoted(strA) + ": 1, " + Quoted(strA) + ": 2}]",
         {-8, "Invalid parameter, duplicated address: " + strA}},
        {"sendmany", R"(["alice", {)" + Quoted(strA) + ": 1, " + Quoted(strB) + ": 0}]", {-3, "Invalid amount"}},
        {"sendmany", R"(["alice", {"nonsense": 1}])", {-5, "Invalid Tovaline address: nonsense"}},
        {"sendmany", R"(["alice", {}])", {-6, "Transaction amounts must be positive"}},
        {"sendmany", R"(["alice", {)" + Quoted(strA) + ": 7}]", {-6, "Account has insufficient funds"}},
        {"sendmany", R"(["alice", []])", {-1, "value is type array, expected obj"}},
    });
    EXPECT_EQ(mempool.size(), 0u);

    const JSONValue txid =
        CallRPC("sendmany", Params(R"(["alice", {)" + Quoted(strA) + ": 1, " + Quoted(strB) + R"(: 2}, 1, "both"])"));
    const CWalletTx& wtx = WalletTx(txid);
    EXPECT_EQ(wtx.strSendingAccount, "alice");
    EXPECT_EQ(wtx.mapNotes.at("comment"), "both");
    EXPECT_EQ(wtx.mapNotes.count("to"), 0u);
    EXPECT_TRUE(mempool.exists(wtx.GetHash()));
    int64_t nPaid = 0;
    for (const CTxOut& txout : wtx.vout)
        if (!pwallet->IsChangeOutput(txout))
            nPaid += txout.nValue;
    EXPECT_EQ(nPaid, 3 * COIN);
    EXPECT_LT(Balance(R"(["alice"])"), 3.0);
}

TEST_F(SendRPC, MoveWritesTwoEntriesThatShiftTheBalance)
{
    Fund({{2 * COIN, "alice"}}, 1);
    EXPECT_EQ(CallRPC("move", Params(R"(["alice", "bob", 0.5, 1, "lunch"])")), JSONValue(true));
    EXPECT_EQ(Balance(R"(["alice"])"), 1.5);
    EXPECT_EQ(Balance(R"(["bob"])"), 0.5);
    // No balance check: bob may go below zero; a move to oneself cancels.
    EXPECT_EQ(CallRPC("move", Params(R"(["bob", "carol", 3])")), JSONValue(true));
    EXPECT_EQ(Balance(R"(["bob"])"), -2.5);
    EXPECT_EQ(CallRPC("move", Params(R"(["carol", "carol", 1])")), JSONValue(true));
    EXPECT_EQ(Balance(R"(["carol"])"), 3.0);

    std::list<CAccountingEntry> entries;
    {
        CWalletDB walletdb(pwallet->strDbFile);
        walletdb.ListAccountCreditDebit("*", entries);
    }
    ASSERT_EQ(entries.size(), 6u);
    const auto itDebit = std::find_if(entries.begin(), entries.end(),
                                      [](const CAccountingEntry& e) { return e.strAccountName == "alice"; });
    ASSERT_NE(itDebit, entries.end());
    const CAccountingEntry& debit = *itDebit;
    EXPECT_EQ(debit.strAccountName, "alice");
    EXPECT_EQ(debit.nAmount, -COIN / 2);
    EXPECT_EQ(debit.strCounterAccount, "bob");
    EXPECT_EQ(debit.strNote, "lunch");

    ExpectFaults({
        {"move", R"(["*", "bob", 1])", {-11, "Invalid account name"}},
        {"move", R"(["bob", "*", 1])", {-11, "Invalid account name"}},
        {"move", R"(["bob", "alice", 1, "x"])", {-1, "value is type str, expected int"}},
        {"move", R"(["bob", "alice", 0])", {-3, "Invalid amount"}},
    });
    entries.clear();
    CWalletDB walletdb(pwallet->strDbFile);
    walletdb.ListAccountCreditDebit("*", entries);
    EXPECT_EQ(entries.size(), 6u);
}

TEST_F(SendRPC, MinimumInputKeepsSmallOutputsOutOfPayments)
{
    Fund({{COIN * 4 / 10, ""}, {COIN * 4 / 10, ""}}, 1);
    const std::string strTo = ForeignAddress();
    EXPECT_EQ(CallRPC("setmininput", Params("[0.5]")), JSONValue(true));
    EXPECT_EQ(nMinCoinValue, COIN / 2);
    EXPECT_EQ(RPCFaultOf("sendtoaddress", Params("[" + Quoted(strTo) + ", 0.1]")).nCode, -4);
    EXPECT_EQ(CallRPC("setmininput", Params("[0]")), JSONValue(true));
    EXPECT_EQ(nMinCoinValue, 0);
    EXPECT_EQ(CallRPC("sendtoaddress", Params("[" + Quoted(strTo) + ", 0.1]")).type(), JSON_STR);
    ExpectFaults({
        {"setmininput", "[-1]", {-3, "Invalid amount"}},
        {"setmininput", R"(["1"])", {-1, "value is type str, expected real"}},
        {"setmininput", "[]",
         {-1, "setmininput <amount>\n<amount> is a real and is rounded to the nearest 0.00000001"}},
    });
}

// A move whose records cannot be written stores neither half.
TEST_F(SendRPC, MoveThatCannotWriteStoresNothing)
{
    Fund({{2 * COIN, "alice"}}, 1);
    MakeFileRefuseWrites("wallet.dat");
    EXPECT_EQ(RPCFaultOf("move", Params(R"(["alice", "bob", 1])")), (CRPCFaultSeen{-20, "database error"}));
    MakeFileTakeWrites("wallet.dat");
    std::list<CAccountingEntry> entries;
    {
        CWalletDB walletdb(pwallet->strDbFile);
        walletdb.ListAccountCreditDebit("*", entries);
    }
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(Balance(R"(["alice"])"), 2.0);
    EXPECT_EQ(Balance(R"(["bob"])"), 0.0);
}
