// The received-amount commands through the node's command table, on a real
// test chain with the node's wallet in a real wallet file.
#include "rpcreceived.h"

#include "base58.h"
#include "main.h"
#include "sarvexrpc.h"
#include "wallet.h"

#include "test/rpctestutil.h"
#include "test/walletrpcfixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

// A wallet history with every kind of output the tallies tell apart:
//   alice: A 2 coins at depth 4, A2 0.1 at depth 2, a coinbase to A at
//          depth 1, 0.5 unconfirmed and 0.25 not yet final to A;
//   U: own, without an address-book entry, 1 coin at depth 4;
//   E: own, labelled with the empty string, 0.75 at depth 4;
//   bob: D paid twice in one transaction (1 + 0.5) at depth 2;
//   Carol: own, never paid; shop: another's address in the book.
class ReceivedRPC : public WalletRPCTest
{
protected:
    // Mines in a fixed order, since each new block deepens the ones before it. txMain is at depth
    // 2 once Fund returns, 3 after the block with txBob and 4 after the coinbase block, which
    // leaves txBob at 2 and the coinbase at 1. An extra block anywhere in here would shift the
    // depths and minconf results the tests expect.
    void BuildHistory()
    {
        txMain = Fund({{2 * COIN, "alice"}, {COIN, ""}, {COIN * 3 / 4, ""}}, 1);
        strA = AddressOf(txMain.vout[0]);
        strU = AddressOf(txMain.vout[1]);
        strE = AddressOf(txMain.vout[2]);
        // Gives E an address-book entry whose label is empty. U gets no entry at all, and that
        // difference is what separates the two in the tests for the default account.
        Label(strE, "");

        strA2 = NewAddress("alice");
        strD = NewAddress("bob");
        // D appears in two outputs, so one transaction has to add 1 + 0.5 to bob and yield its
        // txid twice. The third output gives alice a second address at a shallower depth than A.
        txBob = FundingTxTo({{COIN, ScriptOf(strD)}, {COIN / 2, ScriptOf(strD)}, {COIN / 10, ScriptOf(strA2)}});
        MineAndProcess(Tip(), {txBob});

        // Handed to the wallet with a null block and left out of the blocks mined here, so it
        // stays at depth 0 and counts only when minconf is 0 or less.
        txPending = FundingTxTo({{COIN / 2, ScriptOf(strA)}});
        ASSERT_TRUE(pwallet->AddIfRelevant(txPending.GetHash(), txPending, nullptr, true, false));
        // Locked to a height 100 past the current tip. The one block mined after this brings the
        // tip only one closer, so the transaction is still not final when the tests run.
        txNotFinal = FundingTxTo({{COIN / 4, ScriptOf(strA)}}, static_cast<uint32_t>(nBestHeight + 100));
        ASSERT_TRUE(pwallet->AddIfRelevant(txNotFinal.GetHash(), txNotFinal, nullptr, true, false));

        strCarol = NewAddress("Carol");
        strShop = ForeignAddress();
        // Puts an address the wallet holds no key for into the book, so that having an entry and
        // being owned can be told apart.
        Label(strShop, "shop");

        // Last: from here on the builder's change would pay A as well.
        CKey keyA;
        // The miner must pay A itself, so A's own key is fetched from the wallet; a fresh key
        // would leave A without a coinbase to exclude.
        ASSERT_TRUE(pwallet->LookupKey(std::get<CKeyID>(CSarvexAddress(strA).GetDestination()), keyA));
        builder.UseMinerKey(keyA);
        const CBlock block = MineAndProcess(Tip());
        // Read from the block instead of written as a constant, so the account balances below hold
        // whatever the block pays.
        nCoinbase = block.vtx[0].vout[0].nValue;
        // Makes sure the wallet recorded the coinbase. Without this, the checks that leave it out
        // of A's total would pass for the wrong reason.
        ASSERT_EQ(pwallet->mapWallet.count(block.vtx[0].GetHash()), 1u);
    }

    static std::string AddressOf(const CTxOut& txout)
    {
        TxDestination dest;
        // EXPECT and not ASSERT, because a fatal gtest assertion does a bare return, which does
        // not compile in a function that returns a string.
        EXPECT_TRUE(GetScriptDestination(txout.scriptPubKey, dest));
        return CSarvexAddress(dest).ToString();
    }

    static CScript ScriptOf(const std::string& strAddress)
    {
        CScript script;
        script.PayTo(CSarvexAddress(strAddress).GetDestination());
        return script;
    }

    void Label(const std::string& strAddress, const std::string& strLabel)
    {
        // SetAddressLabel changes the address book, so cs_wallet is held for the call.
        SCOPED_LOCK(pwallet->cs_wallet);
        ASSERT_TRUE(pwallet->SetAddressLabel(CSarvexAddress(strAddress).GetDestination(), strLabel));
    }

    // The entry of strKey's member named strName in an array of objects.
    static const JSONValue* EntryWith(const JSONValue& list, const std::string& strName, const std::string& strKey)
    {
        for (const JSONValue& entry : list.getArray())
            if (entry[strName].getStr() == strKey)
                return &entry;
        // Null means no entry matched, so a caller checks before dereferencing. A found entry
        // points into the list passed in, which must outlive the pointer.
        return nullptr;
    }

    // Kept so that the list tests can name the txids they expect.
    CTransaction txMain, txBob, txPending, txNotFinal;
    std::string strA, strA2, strU, strE, strD, strCarol, strShop;
    // In base units, not coins; expected balances add to it as an integer and convert once with
    // AmountToJSON.
    int64_t nCoinbase = 0;
};

struct AmountCase {
    std::string strMethod;
    // JSON text of the whole parameter array, brackets included.
    std::string strParams;
    double dExpected;
};

// Builds one expected row of listreceivedbyaddress. Duplicate txids are kept, so D's row carries
// the same hash twice, and an empty vector gives an empty array, not a missing member.
JSONValue AddressRow(const std::string& strAddress, const std::string& strAccount, double dAmount, int nConfirmations,
                const std::vector<uint256>& vTxids)
{
    JSONArray txids;
    for (const uint256& txid : vTxids)
        txids.emplace_back(txid.ToHex());
    return JSONValue(JSONObject{{"address", strAddress},
                                {"account", strAccount},
                                {"amount", dAmount},
                                {"confirmations", nConfirmations},
                                {"txids", txids}});
}

// The account form has no txids member. Its confirmations are those of the shallowest counted
// output over all addresses with the label.
JSONValue AccountRow(const std::string& strAccount, double dAmount, int nConfirmations)
{
    return JSONValue(JSONObject{{"account", strAccount}, {"amount", dAmount}, {"confirmations", nConfirmations}});
}

} // namespace

// Runs a table of single-amount queries against one history, then asks AccountDestinations
// directly which addresses stand behind a label.
TEST_F(ReceivedRPC, GetReceivedCountsFinalNonCoinbaseOutputsByAddressAndLabel)
{
    BuildHistory();
    // strRest is pasted in unquoted after the address, so it must bring its own comma: at(strA, ",
    // 4") gives an array of the quoted address and the number 4.
    const auto at = [](const std::string& strAddress, const std::string& strRest = "") {
        return "[" + Quoted(strAddress) + strRest + "]";
    };
    // The sums follow from the history: A has 2 at minconf 1 and 2 + 0.5 at 0; alice adds 0.1 from
    // A2, giving 2.1 and 2.6. At minconf 3, A2 at depth 2 drops out and 2.0 is left. The two huge
    // minconf values are both 1 modulo 2^32, so truncation would return 2.0 for A, where clamping
    // gives 0.0 and 2.5.
    const std::vector<AmountCase> cases = {
        // The coinbase to A and the transaction that is not final never count.
        {"getreceivedbyaddress", at(strA), 2.0},
        {"getreceivedbyaddress", at(strA, ", 4"), 2.0},
        {"getreceivedbyaddress", at(strA, ", 5"), 0.0},
        {"getreceivedbyaddress", at(strA, ", 0"), 2.5},
        {"getreceivedbyaddress", at(strA, ", -1"), 2.5},
        // A minconf past the int range is clamped, never truncated to 1.
        {"getreceivedbyaddress", at(strA, ", 4294967297"), 0.0},
        {"getreceivedbyaddress", at(strA, ", -4294967295"), 2.5},
        {"getreceivedbyaddress", at(strU), 1.0},
        {"getreceivedbyaddress", at(strD), 1.5},
        {"getreceivedbyaddress", at(strD, ", 3"), 0.0},
        {"getreceivedbyaddress", at(strCarol), 0.0},
        // Another's address is 0 before minconf is even read.
        {"getreceivedbyaddress", at(strShop, R"(, "x")"), 0.0},
        {"getreceivedbyaccount", R"(["alice"])", 2.1},
        {"getreceivedbyaccount", R"(["alice", 0])", 2.6},
        {"getreceivedbyaccount", R"(["alice", 3])", 2.0},
        {"getreceivedbyaccount", R"(["alice", 4294967297])", 0.0},
        {"getreceivedbyaccount", R"(["alice", -4294967295])", 2.6},
        // The default account is the empty label only, not U without a label.
        {"getreceivedbyaccount", R"([""])", 0.75},
        {"getreceivedbyaccount", R"(["bob"])", 1.5},
        {"getreceivedbyaccount", R"(["Carol"])", 0.0},
        {"getreceivedbyaccount", R"(["shop"])", 0.0},
        {"getreceivedbyaccount", R"(["nobody"])", 0.0},
    };
    for (const AmountCase& c : cases) {
        const JSONValue result = CallRPC(c.strMethod, Params(c.strParams));
        // A whole or zero amount must still be a JSON real, not an int.
        EXPECT_EQ(result.type(), JSON_REAL) << c.strMethod << " " << c.strParams;
        // An exact comparison without tolerance: the command must produce the same double as the
        // literal.
        EXPECT_EQ(result.getReal(), c.dExpected) << c.strMethod << " " << c.strParams;
    }

    // AccountDestinations is called here without going through the command table, so the test
    // takes the locks itself, cs_main before cs_wallet.
    SCOPED_LOCK(cs_main);
    SCOPED_LOCK(pwallet->cs_wallet);
    std::set<TxDestination> setDest;
    AccountDestinations("alice", setDest);
    EXPECT_EQ(setDest, (std::set<TxDestination>{CSarvexAddress(strA).GetDestination(),
                                                 CSarvexAddress(strA2).GetDestination()}));
    // Emptied so that alice's addresses cannot carry over into the second check.
    setDest.clear();
    AccountDestinations("", setDest);
    // U is missing from the set although it is owned and paid, because without an address-book
    // entry it has no label to match.
    EXPECT_EQ(setDest, std::set<TxDestination>{CSarvexAddress(strE).GetDestination()});
}

TEST_F(ReceivedRPC, ListReceivedByAddressReportsAddressBookEntries)
{
    BuildHistory();
    // Address-book order, as the command walks it.
    std::vector<std::string> vBookOrder;
    // The book iterates by destination, not in the order the addresses were made, so the expected
    // rows cannot be written down in a fixed order.
    for (const auto& [dest, strLabel] : pwallet->mapAddressBook)
        vBookOrder.push_back(CSarvexAddress(dest).ToString());
    // Takes the rows by value and sorts that copy by each address's place in vBookOrder, so tests
    // may list them in any order. An address not in the book would get the end position and sort
    // last.
    const auto inBookOrder = [&](std::vector<JSONValue> vEntries) {
        std::sort(vEntries.begin(), vEntries.end(), [&](const JSONValue& a, const JSONValue& b) {
            const auto pos = [&](const JSONValue& e) {
                return std::find(vBookOrder.begin(), vBookOrder.end(), e["address"].getStr()) - vBookOrder.begin();
            };
            return pos(a) < pos(b);
        });
        return JSONValue(JSONArray(vEntries));
    };
    // One txid per counted output, in txid order of the wallet.
    const auto byTxid = [](std::vector<uint256> v) {
        // The hashes differ from run to run, so which of two transactions comes first is known
        // only after sorting.
        std::sort(v.begin(), v.end());
        return v;
    };

    const JSONValue listed = CallRPC("listreceivedbyaddress");
    // U received but has no entry: tallied, never reported.
    EXPECT_EQ(listed, inBookOrder({
                          AddressRow(strA, "alice", 2.0, 4, {txMain.GetHash()}),
                          AddressRow(strA2, "alice", 0.1, 2, {txBob.GetHash()}),
                          AddressRow(strE, "", 0.75, 4, {txMain.GetHash()}),
                          AddressRow(strD, "bob", 1.5, 2, {txBob.GetHash(), txBob.GetHash()}),
                      }));
    // Stops the test here if nothing was listed, since the next line takes element 0.
    ASSERT_FALSE(listed.getArray().empty());
    const JSONValue& first = listed.getArray()[0];
    // Checks the names together with their order, which callers see in the printed JSON.
    EXPECT_EQ(MemberNames(first), (std::vector<std::string>{"address", "account", "amount", "confirmations", "txids"}));
    EXPECT_EQ(first["amount"].type(), JSON_REAL);
    EXPECT_EQ(first["confirmations"].type(), JSON_INT);

    // With minconf 0, A gains the pending 0.5 for a total of 2.5, and its confirmations fall to 0,
    // the lower of depths 4 and 0. The 0.25 that is not final and the coinbase stay out of both
    // the amount and the txids.
    const JSONValue unconfirmed = CallRPC("listreceivedbyaddress", Params("[0]"));
    const JSONValue* pA = EntryWith(unconfirmed, "address", strA);
    ASSERT_NE(pA, nullptr);
    EXPECT_EQ(*pA, AddressRow(strA, "alice", 2.5, 0, byTxid({txMain.GetHash(), txPending.GetHash()})));

    // Include-empty adds every other entry, another's address as well.
    EXPECT_EQ(CallRPC("listreceivedbyaddress", Params("[1, true]")),
              inBookOrder({
                  AddressRow(strA, "alice", 2.0, 4, {txMain.GetHash()}),
                  AddressRow(strA2, "alice", 0.1, 2, {txBob.GetHash()}),
                  AddressRow(strE, "", 0.75, 4, {txMain.GetHash()}),
                  AddressRow(strD, "bob", 1.5, 2, {txBob.GetHash(), txBob.GetHash()}),
                  AddressRow(strCarol, "Carol", 0.0, 0, {}),
                  AddressRow(strShop, "shop", 0.0, 0, {}),
              }));
    // Nothing is that deep: every entry reads 0 confirmations.
    const JSONValue deep = CallRPC("listreceivedbyaddress", Params("[2147483647, true]"));
    // 2147483647 is the largest int, so no output qualifies, yet include-empty must still give one
    // row for each address-book entry, shop's included.
    EXPECT_EQ(deep.getArray().size(), pwallet->mapAddressBook.size());
    for (const JSONValue& entry : deep.getArray()) {
        EXPECT_EQ(entry["amount"], JSONValue(0.0));
        EXPECT_EQ(entry["confirmations"], JSONValue(0));
        EXPECT_EQ(entry["txids"], JSONValue(JSONArray{}));
    }
    // Clamped, this is deeper than any output and lists nothing. Truncated to 1, it would return
    // the four rows of the default call.
    EXPECT_EQ(CallRPC("listreceivedbyaddress", Params("[4294967297]")), JSONValue(JSONArray{}));
}

// Adds up addresses that share a label. Alice joins A, 2 coins at depth 4, and A2, 0.1 at depth 2,
// into 2.1 at depth 2. Raising minconf to 3 removes A2, so her row becomes 2.0 and its depth goes
// back up to 4.
TEST_F(ReceivedRPC, ListReceivedByAccountKeepsTheShallowestDepth)
{
    BuildHistory();
    // The row for the empty label holds E's 0.75 only; U's coin is in no row.
    EXPECT_EQ(CallRPC("listreceivedbyaccount"), JSONValue(JSONArray{
                                                    AccountRow("", 0.75, 4),
                                                    AccountRow("alice", 2.1, 2),
                                                    AccountRow("bob", 1.5, 2),
                                                }));
    // Only alice changes at minconf 0: the pending 0.5 lifts her to 2.6 and pulls her
    // confirmations to 0, while the other accounts keep their depths.
    EXPECT_EQ(CallRPC("listreceivedbyaccount", Params("[0]")), JSONValue(JSONArray{
                                                                   AccountRow("", 0.75, 4),
                                                                   AccountRow("alice", 2.6, 0),
                                                                   AccountRow("bob", 1.5, 2),
                                                               }));
    // Byte order of the names: "Carol" before "alice".
    EXPECT_EQ(CallRPC("listreceivedbyaccount", Params("[3, true]")), JSONValue(JSONArray{
                                                                         AccountRow("", 0.75, 4),
                                                                         AccountRow("Carol", 0.0, 0),
                                                                         AccountRow("alice", 2.0, 4),
                                                                         AccountRow("bob", 0.0, 0),
                                                                         AccountRow("shop", 0.0, 0),
                                                                     }));
    // Without include-empty, accounts with nothing counted are dropped, so the result is an empty
    // array and not rows of zeros.
    EXPECT_EQ(CallRPC("listreceivedbyaccount", Params("[2147483647, false]")), JSONValue(JSONArray{}));
    const JSONValue listed = CallRPC("listreceivedbyaccount");
    EXPECT_EQ(MemberNames(listed.getArray()[0]), (std::vector<std::string>{"account", "amount", "confirmations"}));
}

// Balances follow other rules than the received totals: U's coin joins E's 0.75 for 1.75 in the
// default account, and alice is credited with the coinbase. At minconf 0 she has 2 + 0.1 + 0.5 +
// 0.25, or 2.85 coins, on top of it.
TEST_F(ReceivedRPC, ListAccountsBooksUnlabelledReceiptsToTheDefaultAccount)
{
    // Must run before the history is built: with no labels and no receipts, not even the default
    // account is listed.
    EXPECT_EQ(CallRPC("listaccounts"), JSONValue(JSONObject{}));
    BuildHistory();
    // Shop is another's and has no balance; Carol is listed at 0; U's coin
    // goes to the default account; the coinbase counts once deep enough.
    EXPECT_EQ(CallRPC("listaccounts"),
              JSONValue(JSONObject{
                  {"", 1.75}, {"Carol", 0.0}, {"alice", AmountToJSON(nCoinbase + COIN * 21 / 10)}, {"bob", 1.5}}));
    // No finality filter: the transaction that is not final counts at 0.
    EXPECT_EQ(CallRPC("listaccounts", Params("[0]"))["alice"], AmountToJSON(nCoinbase + COIN * 285 / 100));
    // The coinbase at depth 1 falls out here, while the 0.1 to A2 at depth 2 just qualifies, which
    // leaves 2.1.
    EXPECT_EQ(CallRPC("listaccounts", Params("[2]"))["alice"], JSONValue(2.1));
    // Unlike the received lists, this command keeps accounts whose balance is 0 without being
    // asked to.
    EXPECT_EQ(CallRPC("listaccounts", Params("[4294967297]")),
              JSONValue(JSONObject{{"", 0.0}, {"Carol", 0.0}, {"alice", 0.0}, {"bob", 0.0}}));

    // A move shifts the two balances; a payment is charged with its fee at once.
    EXPECT_EQ(CallRPC("move", Params(R"(["alice", "Carol", 1])")), JSONValue(true));
    // No account is named in the call, so the payment is charged to the default account, whichever
    // coins fund it.
    const JSONValue txid = CallRPC("sendtoaddress", Params("[" + Quoted(ForeignAddress()) + ", 0.5]"));
    uint256 hash;
    hash.FromHex(txid.getStr());
    // The lambda limits the lock to reading the fee; cs_wallet is released before the next command
    // is called.
    const int64_t nFee = [&] {
        SCOPED_LOCK(pwallet->cs_wallet);
        const CWalletTx& wtx = pwallet->mapWallet.at(hash);
        // Change is part of the outputs, so the difference is the fee alone. Spending 2 coins to
        // pay 0.5 with fee f returns 1.5 - f as change, and 2 - (0.5 + 1.5 - f) = f.
        return wtx.DebitAmount() - wtx.GetValueOut();
    }();
    // The payment has no confirmations, yet its cost already shows at the default minconf of 1:
    // 1.75 - 0.5 - fee. The move takes 1 from alice's 2.1 and gives it to Carol, who had 0.
    EXPECT_EQ(CallRPC("listaccounts"),
              JSONValue(JSONObject{{"", AmountToJSON(175000000 - COIN / 2 - nFee)},
                                   {"Carol", 1.0},
                                   {"alice", AmountToJSON(nCoinbase + COIN * 11 / 10)},
                                   {"bob", 1.5}}));
}

// Neither account has an address or a receipt; the move alone makes both appear. The source may go
// negative, and the two balances add up to 0.
TEST_F(ReceivedRPC, MoveBetweenFreshAccountsListsBoth)
{
    EXPECT_EQ(CallRPC("move", Params(R"(["a", "b", 1])")), JSONValue(true));
    EXPECT_EQ(CallRPC("listaccounts"), JSONValue(JSONObject{{"a", -1.0}, {"b", 1.0}}));
}

TEST_F(ReceivedRPC, RefusesBadParametersWithTheHelpOrTheJSONText)
{
    const std::string strOwn = NewAddress("alice");
    // The flag is global and decides how an address is encoded, so it is set only while the
    // test-network address is made. It must be back to false before the commands run, or their own
    // valid addresses would be read under the wrong network.
    fTestNetwork = true;
    CKey key;
    key.GenerateNew();
    const std::string strTestnet = CSarvexAddress(key.GetPubKey().ComputeKeyId()).ToString();
    fTestNetwork = false;

    // These texts are compared in full, line ends included: the two list commands for received
    // amounts end with a newline, the other three do not.
    const std::string strByAddress = "getreceivedbyaddress <tovalineaddress> [minconf=1]\n"
                                     "Returns the total amount received by <tovalineaddress> in transactions with "
                                     "at least [minconf] confirmations.";
    const std::string strByAccount = "getreceivedbyaccount <account> [minconf=1]\n"
                                     "Returns the total amount received by addresses with <account> in "
                                     "transactions with at least [minconf] confirmations.";
    const std::string strListByAddress =
        "listreceivedbyaddress [minconf=1] [includeempty=false]\n"
        "[minconf] is the minimum number of confirmations before payments are included.\n"
        "[includeempty] whether to include addresses that haven't received any payments.\n"
        "Returns an array of objects containing:\n"
        "  \"address\" : receiving address\n"
        "  \"account\" : the account of the receiving address\n"
        "  \"amount\" : total amount received by the address\n"
        "  \"confirmations\" : number of confirmations of the most recent transaction included\n"
        "  \"txids\" : list of transactions with outputs to the address\n";
    const std::string strListByAccount =
        "listreceivedbyaccount [minconf=1] [includeempty=false]\n"
        "[minconf] is the minimum number of confirmations before payments are included.\n"
        "[includeempty] whether to include accounts that haven't received any payments.\n"
        "Returns an array of objects containing:\n"
        "  \"account\" : the account of the receiving addresses\n"
        "  \"amount\" : total amount received by addresses with this account\n"
        "  \"confirmations\" : number of confirmations of the most recent transaction included\n";
    const std::string strListAccounts =
        "listaccounts [minconf=1]\nReturns Object that has account names as keys, account balances as values.";

    const std::string own = Quoted(strOwn);
    // Each row gives the method, its parameters and the expected code and message. A wrong
    // parameter count answers with the help text under -1, a wrong JSON type also uses -1 but
    // names both types, a bad address gives -5 and a refused account name -11. Rows with two
    // possible faults, such as "*" with a string minconf, fix which one is reported first.
    ExpectFaults({
        {"getreceivedbyaddress", "[]", {-1, strByAddress}},
        {"getreceivedbyaddress", "[" + own + ", 1, 2]", {-1, strByAddress}},
        {"getreceivedbyaddress", R"(["nonsense"])", {-5, "Invalid Tovaline address"}},
        {"getreceivedbyaddress", "[" + Quoted(strTestnet) + "]", {-5, "Invalid Tovaline address"}},
        {"getreceivedbyaddress", "[5]", {-1, "value is type int, expected str"}},
        {"getreceivedbyaddress", "[" + own + R"(, "1"])", {-1, "value is type str, expected int"}},
        {"getreceivedbyaddress", "[" + own + ", 1.5]", {-1, "value is type real, expected int"}},
        {"getreceivedbyaccount", "[]", {-1, strByAccount}},
        {"getreceivedbyaccount", R"(["a", 1, 2])", {-1, strByAccount}},
        {"getreceivedbyaccount", R"(["*"])", {-11, "Invalid account name"}},
        // minconf is read before the account.
        {"getreceivedbyaccount", R"(["*", "1"])", {-1, "value is type str, expected int"}},
        {"getreceivedbyaccount", "[5]", {-1, "value is type int, expected str"}},
        {"listreceivedbyaddress", "[1, true, 3]", {-1, strListByAddress}},
        {"listreceivedbyaddress", "[1, 1]", {-1, "value is type int, expected bool"}},
        {"listreceivedbyaddress", R"(["1"])", {-1, "value is type str, expected int"}},
        {"listreceivedbyaccount", "[1, false, 3]", {-1, strListByAccount}},
        {"listreceivedbyaccount", R"([1, "true"])", {-1, "value is type str, expected bool"}},
        {"listreceivedbyaccount", "[0.5]", {-1, "value is type real, expected int"}},
        {"listaccounts", "[1, 2]", {-1, strListAccounts}},
        {"listaccounts", "[true]", {-1, "value is type bool, expected int"}},
    });
    // The help command shows the same texts.
    for (const std::string& strHelp :
         {strByAddress, strByAccount, strListByAddress, strListByAccount, strListAccounts}) {
        // Takes the method name from the help text itself, up to the first space, so each text
        // must begin with its command's name.
        const std::string strMethod = strHelp.substr(0, strHelp.find(' '));
        EXPECT_EQ(rpc_command_table.HelpText(strMethod), strHelp);
        const CRPCMethod* pRow = rpc_command_table.Find(strMethod);
        // Fatal, because the checks below dereference the row.
        ASSERT_NE(pRow, nullptr) << strMethod;
        // All five commands must carry the same flags in the table; a new command added to the
        // list above is held to them too.
        EXPECT_FALSE(pRow->fAllowedInSafeMode) << strMethod;
        EXPECT_FALSE(pRow->fRunsUnlocked) << strMethod;
        EXPECT_TRUE(pRow->fNeedsWallet) << strMethod;
    }
}
