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

#include <boost/signals2/connection.hpp>

#include <algorithm>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace {

// Compared in full, code and text, for the three paying commands in the locked wallet test, so one
// wording must serve them all.
const std::string LOCKED_TEXT = "Error: Please enter the wallet passphrase with walletpassphrase first.";

// Adds two helpers to the wallet fixture: one plants a conflicting spend in the pool, the other
// lets a test listen to the wallet's change signal. The tests on refused and accepted commits are
// built on them.
class SendRPC : public WalletRPCTest
{
protected:
    // Output n of txFunds spent into the pool without the wallet hearing
    // of it, as a copy of the wallet elsewhere would spend it.
    void SpendBehindTheWalletsBack(const CTransaction& txFunds, uint32_t n)
    {
        // The whole output goes to one new output less COIN / 100, which is left as the fee: a 4
        // coin output pays 3.99. The receiving key is made on the spot and never given to the
        // wallet, so the wallet cannot count the payment as its own.
        CTransaction conflict;
        conflict.vin.emplace_back(COutPoint(txFunds.GetHash(), n));
        conflict.vout.emplace_back(txFunds.vout[n].nValue - COIN / 100,
                                   PayToKey([] {
                                       CKey key;
                                       key.GenerateNew();
                                       return key.GetPubKey();
                                   }()));
        {
            // The block gives the wallet lock back before cs_main is taken below.
            // BalancesByAccountAndDepth takes cs_main first and the wallet lock second, and
            // holding them here the other way round would break that order.
            SCOPED_LOCK(pwallet->cs_wallet);
            // A failed ASSERT leaves this helper but not the test that called it.
            ASSERT_TRUE(SignSignature(*pwallet, txFunds, conflict, 0, HASHTYPE_ALL));
        }
        // While the wallet is detached the pool cannot tell it about the conflict, so it goes on
        // thinking output n unspent. It must be attached again afterwards, or it would miss the
        // payments the test makes next.
        DetachWallet(pwallet.get());
        {
            SCOPED_LOCK(cs_main);
            CValidationState state;
            // EXPECT and not ASSERT, because an ASSERT would return here and leave the wallet
            // detached.
            EXPECT_TRUE(AcceptToMemoryPool(conflict, state, true, false, nullptr));
        }
        AttachWallet(pwallet.get());
    }

    // onChange hears every change of the wallet's records while the
    // connection lasts.
    boost::signals2::connection WatchChanges(const std::function<void(const uint256&, ChangeType)>& onChange)
    {
        // The plain connection returned here does not end by itself. Callers keep it in a
        // scoped_connection declared after the variables their callback captures, so the callback
        // is cut off before those variables go.
        return pwallet->TransactionChanged.connect(
            [onChange](CWallet*, const uint256& txid, ChangeType status) { onChange(txid, status); });
    }
};

} // namespace

TEST_F(SendRPC, BalancesByAccountAndDepth)
{
    // These outputs are deep enough for the default minconf of 1 and not for 3, which is what
    // separates the figures below.
    Fund({{3 * COIN, ""}, {2 * COIN, "alice"}}, 1);
    // Unconfirmed, as the pool hands it on.
    const CTransaction txPending = FundingTx({{COIN / 2, "alice"}});
    ASSERT_TRUE(pwallet->AddIfRelevant(txPending.GetHash(), txPending, nullptr, true, false));

    EXPECT_EQ(Balance("[]"), 5.0);
    EXPECT_EQ(Balance(R"([""])"), 3.0);
    EXPECT_EQ(Balance(R"(["alice"])"), 2.0);
    // Alice's 2 confirmed coins plus the 0.5 still pending; the line above, at the default depth,
    // leaves the pending half coin out.
    EXPECT_EQ(Balance(R"(["alice", 0])"), 2.5);
    EXPECT_EQ(Balance(R"(["alice", 3])"), 0.0);
    // A minconf past the int range is the largest depth, never wrapped to 1.
    EXPECT_EQ(Balance(R"(["alice", 4294967297])"), 0.0);
    EXPECT_EQ(Balance(R"(["*"])"), 5.0);
    // Others' unconfirmed payments are not settled, whatever minconf.
    EXPECT_EQ(Balance(R"(["*", 0])"), 5.0);
    EXPECT_EQ(Balance(R"(["nobody"])"), 0.0);
    {
        // AccountBalance is called directly here, without the command in between, so the test
        // takes both locks itself, cs_main first. A depth of -1 counts the pending payment as 0
        // does: 5 * COIN / 2 is 2.5 coins.
        SCOPED_LOCK(cs_main);
        SCOPED_LOCK(pwallet->cs_wallet);
        EXPECT_EQ(AccountBalance("alice", -1), 5 * COIN / 2);
    }

    const std::string strHelp = "getbalance [account] [minconf=1]\n"
                                "If [account] is not specified, returns the server's total available balance.\n"
                                "If [account] is specified, returns the balance in the account.";
    // A wrong number of parameters is answered with the help text as the error message. The type
    // checks tell 1.5 from an integer and do not turn the string "1" into a number.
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
    // Of the two notes passed here the wallet keeps the second under "to" and makes no "comment"
    // entry at all for the first.
    const JSONValue txid = CallRPC("sendtoaddress", Params("[" + Quoted(strTo) + R"(, 1.25, "", "bob"])"));
    // A transaction id is 256 bits, written as 64 hex digits. The check is an ASSERT because the
    // lookup that follows needs a real id.
    ASSERT_EQ(txid.getStr().size(), 64u);
    const CWalletTx& wtx = WalletTx(txid);
    EXPECT_EQ(wtx.mapNotes.count("comment"), 0u);
    EXPECT_EQ(wtx.mapNotes.at("to"), "bob");
    EXPECT_TRUE(mempool.exists(wtx.GetHash()));
    // The transaction may also carry a change output, and its place is not fixed, so all outputs
    // are searched for one with both the right amount and the right script. 1.25 coins are
    // 125000000 units.
    bool fPaid = false;
    for (const CTxOut& txout : wtx.vout)
        fPaid |= txout.nValue == 125000000 && txout.scriptPubKey == [&] {
            CScript script;
            script.PayTo(CSarvexAddress(strTo).GetDestination());
            return script;
        }();
    EXPECT_TRUE(fPaid);

    // A null in an optional place counts as left out, so the trailing null stores no "to" note.
    const JSONValue txid2 = CallRPC("sendtoaddress", Params("[" + Quoted(strTo) + R"(, 0.5, "rent", null])"));
    EXPECT_EQ(WalletTx(txid2).mapNotes.at("comment"), "rent");
    EXPECT_EQ(WalletTx(txid2).mapNotes.count("to"), 0u);

    // The address text depends on this global flag, so the key is encoded while it is on. It goes
    // off again before the commands run, because the refusal below is that of a main network node
    // given a test network address.
    fTestNetwork = true;
    CKey key;
    key.GenerateNew();
    const std::string strTestnet = CSarvexAddress(key.GetPubKey().ComputeKeyId()).ToString();
    fTestNetwork = false;
    const std::string strHelp = "sendtoaddress <tovalineaddress> <amount> [comment] [comment-to]\n"
                                "<amount> is a real and is rounded to the nearest 0.00000001";
    // After the two payments 5 - 1.25 - 0.5 = 3.25 coins are left before fees, so asking for 4
    // must fail. 0.000000004 coins are 0.4 units, which round to 0 and are refused like a plain 0.
    ExpectFaults({
        {"sendtoaddress", "[" + Quoted(strTo) + "]", {-1, strHelp}},
        {"sendtoaddress", "[" + Quoted(strTo) + R"(, 1, "", "", 5])", {-1, strHelp}},
        {"sendtoaddress", R"(["nonsense", 1])", {-5, "Invalid Tovaline address"}},
        {"sendtoaddress", "[" + Quoted(strTestnet) + ", 1]", {-5, "Invalid Tovaline address"}},
        {"sendtoaddress", "[" + Quoted(strTo) + ", 0]", {-3, "Invalid amount"}},
        {"sendtoaddress", "[" + Quoted(strTo) + ", -1]", {-3, "Invalid amount"}},
        // Rounds to 0 units.
        {"sendtoaddress", "[" + Quoted(strTo) + ", 0.000000004]", {-3, "Invalid amount"}},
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
    // Cleared in case encrypting the wallet asked the node to stop, so the rest of the test does
    // not run under a shutdown request.
    fShutdownRequested = false;
    ASSERT_TRUE(pwallet->IsEncrypted() && pwallet->SecretsUnavailable());
    const std::string strTo = ForeignAddress();
    // The order of the checks shows in which error wins. A bad address or a zero amount is named
    // even while the wallet is locked, but a request for 50 from alice, who has 5, hears of the
    // lock and not of the balance.
    ExpectFaults({
        {"sendtoaddress", R"(["nonsense", 1])", {-5, "Invalid Tovaline address"}},
        {"sendtoaddress", "[" + Quoted(strTo) + ", 0]", {-3, "Invalid amount"}},
        {"sendtoaddress", "[" + Quoted(strTo) + ", 1]", {-13, LOCKED_TEXT}},
        // Locked before insufficient funds.
        {"sendfrom", R"(["alice", )" + Quoted(strTo) + ", 50]", {-13, LOCKED_TEXT}},
        {"sendmany", R"(["alice", {)" + Quoted(strTo) + ": 50}]", {-13, LOCKED_TEXT}},
    });
    // Called without parameters the command answers with its help. For an encrypted wallet that
    // text ends with a passphrase line, which the plain wallet's help in
    // SendToAddressPaysAndKeepsTheNotes does not have.
    const std::string strHelp = RPCFaultOf("sendtoaddress", {}).strMessage;
    EXPECT_TRUE(strHelp.ends_with("\nrequires wallet passphrase to be set with walletpassphrase first")) << strHelp;
}

TEST_F(SendRPC, SendFromChecksTheAccountBalance)
{
    // The wallet holds 7 coins but alice only 3, so a refusal of 3.00000001 can come only from the
    // account check, not from a lack of coins.
    Fund({{3 * COIN, "alice"}, {4 * COIN, ""}}, 1);
    const std::string strTo = ForeignAddress();
    ExpectFaults({
        {"sendfrom", R"(["*", )" + Quoted(strTo) + ", 1]", {-11, "Invalid account name"}},
        {"sendfrom", R"(["alice", "nonsense", 1])", {-5, "Invalid Tovaline address"}},
        {"sendfrom", R"(["alice", )" + Quoted(strTo) + ", 3.00000001]", {-6, "Account has insufficient funds"}},
        {"sendfrom", R"(["alice", )" + Quoted(strTo) + ", 1, 3]", {-6, "Account has insufficient funds"}},
        // A minconf past the int range is the largest depth, not 1 after truncation.
        {"sendfrom", R"(["alice", )" + Quoted(strTo) + ", 1, 4294967297]", {-6, "Account has insufficient funds"}},
        {"sendfrom", R"(["alice", )" + Quoted(strTo) + R"(, 1, "1"])", {-1, "value is type str, expected int"}},
    });
    // Exactly the balance is accepted, because the check does not add the fee. The fee then takes
    // alice below zero.
    const JSONValue txid = CallRPC("sendfrom", Params(R"(["alice", )" + Quoted(strTo) + R"(, 3, 1, "c", "t"])"));
    const CWalletTx& wtx = WalletTx(txid);
    EXPECT_EQ(wtx.strSendingAccount, "alice");
    EXPECT_EQ(wtx.mapNotes.at("comment"), "c");
    EXPECT_EQ(wtx.mapNotes.at("to"), "t");
    // The payment and its fee are charged to alice at once.
    EXPECT_LT(Balance(R"(["alice"])"), 0.0);
    // Alice's 3 coin output cannot cover 3 coins and a fee, so the 4 coin output has to be spent
    // too. The other account still shows 4: accounts are bookkeeping and do not own particular
    // coins.
    EXPECT_EQ(Balance(R"([""])"), 4.0);
}

TEST_F(SendRPC, SendManyPaysEveryRecipientInOneTransaction)
{
    Fund({{6 * COIN, "alice"}}, 1);
    const std::string strA = ForeignAddress(), strB = ForeignAddress();
    // The repeated address can only be found if the parser keeps both members of the object
    // instead of letting the second replace the first. An empty object is refused by its total, as
    // nothing would be paid.
    ExpectFaults({
        {"sendmany", R"(["alice", {)" + Quoted(strA) + ": 1, " + Quoted(strA) + ": 2}]",
         {-8, "Invalid parameter, duplicated address: " + strA}},
        {"sendmany", R"(["alice", {)" + Quoted(strA) + ": 1, " + Quoted(strB) + ": 0}]", {-3, "Invalid amount"}},
        {"sendmany", R"(["alice", {)" + Quoted(strA) + ": 0.000000004}]", {-3, "Invalid amount"}},
        {"sendmany", R"(["alice", {)" + Quoted(strA) + ": 1}, 4294967297]", {-6, "Account has insufficient funds"}},
        {"sendmany", R"(["alice", {"nonsense": 1}])", {-5, "Invalid Tovaline address: nonsense"}},
        {"sendmany", R"(["alice", {}])", {-6, "Transaction amounts must be positive"}},
        {"sendmany", R"(["alice", {)" + Quoted(strA) + ": 7}]", {-6, "Account has insufficient funds"}},
        {"sendmany", R"(["alice", []])", {-1, "value is type array, expected obj"}},
    });
    // None of the refused calls above may have put a transaction into the pool.
    EXPECT_EQ(mempool.size(), 0u);

    // 3100 members of the largest amount add up past the int64 range.
    std::string strHuge = R"(["alice", {)";
    // 3100 * 30000000 coins are 9.3e18 units, just above the int64 limit of about 9.22e18. A
    // wrapped sum would be negative and slip under alice's balance. The addresses all differ
    // because a repeated one would be refused first.
    for (int i = 0; i < 3100; ++i)
        strHuge += (i ? ", " : "") + Quoted(ForeignAddress()) + ": 30000000";
    ExpectFaults({{"sendmany", strHuge + "}]", {-6, "Account has insufficient funds"}}});

    const JSONValue txid =
        CallRPC("sendmany", Params(R"(["alice", {)" + Quoted(strA) + ": 1, " + Quoted(strB) + R"(: 2}, 1, "both"])"));
    const CWalletTx& wtx = WalletTx(txid);
    EXPECT_EQ(wtx.strSendingAccount, "alice");
    EXPECT_EQ(wtx.mapNotes.at("comment"), "both");
    EXPECT_EQ(wtx.mapNotes.count("to"), 0u);
    EXPECT_TRUE(mempool.exists(wtx.GetHash()));
    // Change goes back to the wallet and is left out, so what remains must be exactly the 1 and 2
    // coins asked for.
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
    // One move books -0.5 to alice and +0.5 to bob, so 2 coins become 1.5 and 0.5 without a
    // transaction.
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
    // Three moves at two entries each, including the one from carol to herself, whose two halves
    // cancel out in the balance but are both stored.
    ASSERT_EQ(entries.size(), 6u);
    // The order of the listing is not relied on. Alice took part in one move, so the first entry
    // under her name is its debit half.
    const auto itDebit = std::find_if(entries.begin(), entries.end(),
                                      [](const CAccountingEntry& e) { return e.strAccountName == "alice"; });
    ASSERT_NE(itDebit, entries.end());
    const CAccountingEntry& debit = *itDebit;
    EXPECT_EQ(debit.strAccountName, "alice");
    // The debit half carries the negative amount, -50000000 units, and names the other side as its
    // counter account.
    EXPECT_EQ(debit.nAmount, -COIN / 2);
    EXPECT_EQ(debit.strCounterAccount, "bob");
    EXPECT_EQ(debit.strNote, "lunch");

    ExpectFaults({
        {"move", R"(["*", "bob", 1])", {-11, "Invalid account name"}},
        {"move", R"(["bob", "*", 1])", {-11, "Invalid account name"}},
        {"move", R"(["bob", "alice", 1, "x"])", {-1, "value is type str, expected int"}},
        {"move", R"(["bob", "alice", 0])", {-3, "Invalid amount"}},
        {"move", R"(["bob", "alice", 0.000000004])", {-3, "Invalid amount"}},
    });
    // Emptied first so that the count is that of the new listing alone. It must still be 6, as the
    // refused moves may not write anything.
    entries.clear();
    CWalletDB walletdb(pwallet->strDbFile);
    walletdb.ListAccountCreditDebit("*", entries);
    EXPECT_EQ(entries.size(), 6u);
}

TEST_F(SendRPC, MinimumInputKeepsSmallOutputsOutOfPayments)
{
    // Multiplying before dividing keeps the integer arithmetic exact: each output is 40000000
    // units, below the 0.5 coin floor set next.
    Fund({{COIN * 4 / 10, ""}, {COIN * 4 / 10, ""}}, 1);
    const std::string strTo = ForeignAddress();
    EXPECT_EQ(CallRPC("setmininput", Params("[0.5]")), JSONValue(true));
    EXPECT_EQ(nMinCoinValue, COIN / 2);
    // Together the outputs hold 0.8 coins, enough for 0.1, yet both lie under the floor and
    // neither may be used, so the wallet finds nothing to pay with.
    EXPECT_EQ(RPCFaultOf("sendtoaddress", Params("[" + Quoted(strTo) + ", 0.1]")).nCode, -4);
    // The floor is a global, so it is lifted here before the same payment is tried again.
    EXPECT_EQ(CallRPC("setmininput", Params("[0]")), JSONValue(true));
    EXPECT_EQ(nMinCoinValue, 0);
    EXPECT_EQ(CallRPC("sendtoaddress", Params("[" + Quoted(strTo) + ", 0.1]")).type(), JSON_STR);
    ExpectFaults({
        {"setmininput", "[-1]", {-3, "Invalid amount"}},
        // Only exactly 0 sets no floor; what rounds to 0 units is no amount.
        {"setmininput", "[0.000000004]", {-3, "Invalid amount"}},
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
    // The extra parentheses keep the macro from splitting the braced value at its comma.
    EXPECT_EQ(RPCFaultOf("move", Params(R"(["alice", "bob", 1])")), (CRPCFaultSeen{-20, "database error"}));
    // Writing is allowed again before the file is opened for the listing, so the check sees what
    // was stored and not another failure.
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

namespace {

// A send whose commit the pool refuses, and the error the caller must see.
struct CRefusedSend {
    std::string strMethod;
    // Builds the parameter text from an address and an amount, since the two commands put them in
    // different places.
    std::function<std::string(const std::string& strTo, const std::string& strAmount)> params;
    CRPCFaultSeen expected;
};

} // namespace

// A copy of the wallet elsewhere spent a coin this wallet still thinks
// unspent, so the pool refuses the payment. The caller hears of it, nothing
// of the payment stays in memory or in the file, the coin the pool does not
// show spent pays again, and a reload finds nothing to resend.
TEST_F(SendRPC, ACommitThePoolRefusesLeavesNothingBehind)
{
    const std::vector<CRefusedSend> sends = {
        {"sendtoaddress",
         [](const std::string& strTo, const std::string& strAmount) {
             return "[" + Quoted(strTo) + ", " + strAmount + "]";
         },
         {-4, "Error: The transaction was rejected! This might happen if some of the coins in your wallet were "
              "already spent, such as if you used a copy of wallet.dat and coins were spent in the copy but not "
              "marked as spent here."}},
        {"sendmany",
         [](const std::string& strTo, const std::string& strAmount) {
             return R"(["", {)" + Quoted(strTo) + ": " + strAmount + "}, 0]";
         },
         {-4, "Transaction commit failed"}},
    };
    // The error reply names no transaction, so the wallet's deletion signal is how the test learns
    // the id of the refused payment.
    std::vector<uint256> vDeleted;
    const boost::signals2::scoped_connection watch = WatchChanges([&](const uint256& txid, ChangeType status) {
        if (status == CT_DELETED)
            vDeleted.push_back(txid);
    });
    const std::string strTo = ForeignAddress();
    for (const CRefusedSend& send : sends) {
        SCOPED_TRACE(send.strMethod);
        vDeleted.clear();
        const CTransaction txFunds = Fund({{4 * COIN, ""}, {3 * COIN, ""}}, 1);
        // Output 0, the 4 coin one, is now spent in the pool behind the wallet's back. The counts
        // taken next already include that conflict, so they measure the refused payment alone.
        SpendBehindTheWalletsBack(txFunds, 0);
        const size_t nWalletTxs = pwallet->mapWallet.size();
        const size_t nPooled = mempool.size();

        // 6 coins need both new outputs: the change left from an earlier round is under half a
        // coin, too little to stand in for either. The payment must therefore touch the spent one
        // and be refused.
        EXPECT_EQ(RPCFaultOf(send.strMethod, Params(send.params(strTo, "6"))), send.expected);
        ASSERT_EQ(vDeleted.size(), 1u);
        const uint256 refused = vDeleted[0];
        EXPECT_EQ(pwallet->mapWallet.count(refused), 0u);
        EXPECT_EQ(pwallet->mapWallet.size(), nWalletTxs);
        EXPECT_EQ(pwallet->mapRelayRequests.count(refused), 0u);
        EXPECT_EQ(mempool.size(), nPooled);
        EXPECT_TRUE(pwallet->mapWallet.at(txFunds.GetHash()).IsSpent(0)); // the pool shows it spent
        // The wallet marked this output as spent when it built the refused payment and has to
        // release it again.
        EXPECT_FALSE(pwallet->mapWallet.at(txFunds.GetHash()).IsSpent(1));

        // The given-back coin is the only one that can pay this.
        const JSONValue txid = CallRPC(send.strMethod, Params(send.params(strTo, "2.5")));
        const CWalletTx& wtx = WalletTx(txid);
        ASSERT_EQ(wtx.vin.size(), 1u);
        EXPECT_EQ(wtx.vin[0].prevout, COutPoint(txFunds.GetHash(), 1));
        EXPECT_TRUE(mempool.exists(wtx.GetHash()));

        // A second wallet object reads the same file, so these checks see what was written to disk
        // and not what the first one holds in memory.
        CWallet reloaded("wallet.dat");
        bool fFirstRun = false;
        ASSERT_EQ(reloaded.LoadWalletFile(fFirstRun), LOAD_OK);
        EXPECT_EQ(reloaded.mapWallet.count(refused), 0u);
        EXPECT_EQ(reloaded.mapWallet.count(wtx.GetHash()), 1u);
        EXPECT_TRUE(reloaded.mapWallet.at(txFunds.GetHash()).IsSpent(1));
    }
}

// Once the pool took a payment it is on its way: a wallet listener that
// fails while the pool hands the payment on must not turn it into a
// reported failure, or a retry would pay twice.
TEST_F(SendRPC, APaymentThePoolTookIsReportedWhateverFailsAfterwards)
{
    Fund({{4 * COIN, ""}, {3 * COIN, ""}}, 1);
    uint256 newest;
    // The id is noted when the payment first appears, and the listener throws at a later update of
    // that same record. Updates of other records pass, so the failure strikes the new payment
    // alone. The signal carries the exception back to the code that raised it.
    const boost::signals2::scoped_connection failing = WatchChanges([&](const uint256& txid, ChangeType status) {
        if (status == CT_NEW)
            newest = txid;
        else if (status == CT_UPDATED && txid == newest)
            throw std::runtime_error("listener failed");
    });
    const std::string strTo = ForeignAddress();
    for (const auto& [strMethod, strParams] : std::vector<std::pair<std::string, std::string>>{
             {"sendtoaddress", "[" + Quoted(strTo) + ", 1]"},
             {"sendmany", R"(["", {)" + Quoted(strTo) + ": 1}]"},
         }) {
        // Declared outside the macro so that the reply is still there for the checks after it.
        JSONValue txid;
        ASSERT_NO_THROW(txid = CallRPC(strMethod, Params(strParams))) << strMethod;
        // The caller gets the id of the very payment whose update failed, so it has no reason to
        // send again.
        EXPECT_EQ(txid.getStr(), newest.ToHex()) << strMethod;
        EXPECT_TRUE(mempool.exists(newest)) << strMethod;
        EXPECT_EQ(pwallet->mapWallet.count(newest), 1u) << strMethod;
    }
}
