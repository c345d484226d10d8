// The details page of wallet transactions on a real test chain, as exact
// pages, and its dialog.
#include "qt/transactiondesc.h"

#include "qt/guiutil.h"
#include "qt/transactiondescdialog.h"
#include "qt/transactiontablemodel.h"

#include "test/qt/guitestutil.h"
#include "test/qt/txwallettest.h"

#include "util.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTableView>
#include <QHeaderView>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace {

// The fee of the spends that leave one: 0.01 coin, shown as -0.01 on the pages.
constexpr int64_t FEE = COIN / 100;
// A fixed base time, so the expected dates don't depend on when the tests run.
constexpr int64_t T0 = 1600000000;
const std::string HEAD = "<html><font face='verdana, arial, helvetica, sans-serif'>";
const std::string TAIL = "</font></html>";

bool EndsWith(const std::string& str, const std::string& strEnd)
{
    // The size test has to come first: the sizes are unsigned, and the subtraction would wrap
    // around for a string shorter than the ending.
    return str.size() >= strEnd.size() && str.compare(str.size() - strEnd.size(), strEnd.size(), strEnd) == 0;
}

// Builds wallet transactions on a test chain and compares the details page made from them as text.
class TxDesc : public TxWalletChain
{
protected:
    void TearDown() override
    {
        // The flag is global and two tests turn it on. Resetting it here also covers a test that
        // stops early at a failed ASSERT.
        fDebugOutput = false;
        TxWalletChain::TearDown();
    }
    std::string Page(const CWalletTx& wtx) { return TransactionDesc::detailsHtml(wallet.get(), wtx).toStdString(); }
    static std::string Addr(const TxDestination& dest) { return AddressText(dest); }
    static std::string Id(const CWalletTx& wtx) { return wtx.GetHash().ToHex(); }
    // Made by the page's own date helper, so the expected text holds under any time zone or
    // locale.
    static std::string Date(int64_t nTime) { return GUIUtil::formatDateTime(nTime).toStdString(); }
    // Sets how many peers asked for the transaction. Without an entry the status has no remark on
    // broadcasting, a count of 3 names three nodes, and 0 gives "offline" in the sent test.
    void SetRequests(const uint256& id, int n)
    {
        SCOPED_LOCK(wallet->cs_wallet);
        wallet->mapRelayRequests[id] = n;
    }
    // Gives the wallet a coin to spend: a transaction from an unknown input with one output to a
    // new key of ours, hence index 0.
    COutPoint OwnCoin(int64_t nValue)
    {
        const CWalletTx& wtx = AddTx({COutPoint(uint256(nNextForeign++), 0)}, {CTxOut(nValue, PayTo(NewKey()))});
        return COutPoint(wtx.GetHash(), 0);
    }
    // Counts up so that no two coins spend the same input; it starts far above the small numbers
    // the tests use for foreign inputs themselves.
    uint32_t nNextForeign = 9000;
};

} // namespace

TEST_F(TxDesc, ReceivedPages)
{
    // Sixty seconds after the transactions' time, so the status is judged against a fixed clock.
    SetTimeOverride(T0 + 60);
    const CKeyID kLabelled = NewKey(), kBare = NewKey();
    // The label holds angle brackets, an ampersand and quotes, all of which have to come out
    // escaped.
    SetLabel(kLabelled, "<b>Rent</b> & \"co\"");
    const CWalletTx& labelled = AddTx({COutPoint(uint256(1), 0)}, {CTxOut(COIN + COIN / 2, PayTo(kLabelled))},
                                      {{"message", "line one\nline <two>"}, {"comment", "a & b"}}, T0);
    // The whole page is compared, so order counts as well. Line breaks in a note become <br> plus
    // the newline, and the amount keeps two decimals: 1.50, not 1.5.
    EXPECT_EQ(Page(labelled),
              HEAD + "<b>Status:</b> 0/unconfirmed<br>" + "<b>Date:</b> " + Date(T0) + "<br>" +
                  "<b>From:</b> unknown<br>" + "<b>To:</b> " + Addr(kLabelled) +
                  " (own address, label: &lt;b&gt;Rent&lt;/b&gt; &amp; &quot;co&quot;)<br>" +
                  "<b>Credit:</b> 1.50 TOVAN<br>" + "<b>Net amount:</b> +1.50 TOVAN<br>" +
                  "<br><b>Message:</b><br>line one<br>\nline &lt;two&gt;<br>" + "<br><b>Comment:</b><br>a &amp; b<br>" +
                  "<b>Transaction ID:</b> " + Id(labelled) + "<br>" + TAIL);
    EXPECT_EQ(labelled.mapNotes.size(), 2u); // read, never added

    // Not in the address book: no From and no To line. Broadcast to 3 peers.
    const CWalletTx& bare = AddTx({COutPoint(uint256(2), 0)}, {CTxOut(COIN + COIN / 2, PayTo(kBare))}, {}, T0);
    // Without this entry the status would end after "unconfirmed", as on the page above.
    SetRequests(bare.GetHash(), 3);
    EXPECT_EQ(Page(bare), HEAD + "<b>Status:</b> 0/unconfirmed, broadcast through 3 node(s)<br>" + "<b>Date:</b> " +
                              Date(T0) + "<br>" + "<b>Credit:</b> 1.50 TOVAN<br>" + "<b>Net amount:</b> +1.50 TOVAN<br>" +
                              "<b>Transaction ID:</b> " + Id(bare) + "<br>" + TAIL);
    {
        SCOPED_LOCK(wallet->cs_wallet);
        // Looking up a label must not create one. The test uses count because operator[] would
        // itself add the entry.
        EXPECT_EQ(wallet->mapAddressBook.count(kBare), 0u);
    }

    // A "from" note wins over the address.
    const CWalletTx& fromNote = AddTx({COutPoint(uint256(3), 0)}, {CTxOut(COIN, PayTo(kLabelled))}, {{"from", "Bob & <Alice>"}}, T0);
    // The match runs from the date straight to the credit, so it also proves that no To line
    // appears, although the receiving address has a label.
    EXPECT_NE(Page(fromNote).find("<b>Date:</b> " + Date(T0) + "<br><b>From:</b> Bob &amp; &lt;Alice&gt;<br><b>Credit:</b>"), std::string::npos);
}

TEST_F(TxDesc, SentPages)
{
    SetTimeOverride(T0 + 500);
    // kChange is our key without a label; other is a foreign address that only gets a label.
    const CKeyID kChange = NewKey(), other{uint160(4242)};
    SetLabel(other, "Shop \"A\"");
    const COutPoint coin = OwnCoin(10 * COIN);
    // The outputs sum to 10 coins less FEE: 5 and 3 to others and 2 - FEE back as change. The page
    // leaves the change out, so the net amount is 5 + 3 + 0.01 = 8.01.
    const CWalletTx& sent = AddTx({coin}, {CTxOut(5 * COIN, PayTo(foreign)), CTxOut(2 * COIN - FEE, PayTo(kChange)),
                                           CTxOut(3 * COIN, PayTo(other))}, {}, T0);
    // An entry of 0 differs from no entry: it gives the "offline" status expected below, while the
    // next transaction, without an entry, is plainly unconfirmed.
    SetRequests(sent.GetHash(), 0);
    EXPECT_EQ(Page(sent), HEAD + "<b>Status:</b> 0/offline, has not been successfully broadcast yet<br>" +
                              "<b>Date:</b> " + Date(T0) + "<br>" + "<b>To:</b> " + Addr(foreign) + "<br>" +
                              "<b>Debit:</b> -5.00 TOVAN<br>" + "<b>To:</b> Shop &quot;A&quot; " + Addr(other) + "<br>" +
                              "<b>Debit:</b> -3.00 TOVAN<br>" + "<b>Transaction fee:</b> -0.01 TOVAN<br>" +
                              "<b>Net amount:</b> -8.01 TOVAN<br>" + "<b>Transaction ID:</b> " + Id(sent) + "<br>" + TAIL);

    // With a "to" note: one To line from the note, before the amounts.
    const COutPoint coin2 = OwnCoin(10 * COIN);
    const std::string strOther = AddressText(other);
    const CWalletTx& noted = AddTx({coin2}, {CTxOut(5 * COIN, PayTo(foreign)), CTxOut(5 * COIN - FEE, PayTo(kChange))},
                                   {{"to", strOther}}, T0);
    // The address in the note is looked up in the address book, which is why the label stands
    // before it. The foreign output gets its debit but no To line of its own.
    EXPECT_EQ(Page(noted), HEAD + "<b>Status:</b> 0/unconfirmed<br>" + "<b>Date:</b> " + Date(T0) + "<br>" +
                               "<b>To:</b> Shop &quot;A&quot; " + Addr(other) + "<br>" + "<b>Debit:</b> -5.00 TOVAN<br>" +
                               "<b>Transaction fee:</b> -0.01 TOVAN<br>" + "<b>Net amount:</b> -5.01 TOVAN<br>" +
                               "<b>Transaction ID:</b> " + Id(noted) + "<br>" + TAIL);

    // To ourselves: change - credit and credit - change, then the fee.
    const COutPoint coin3 = OwnCoin(7 * COIN);
    const CKeyID kLabelled = NewKey();
    SetLabel(kLabelled, "savings");
    // Both outputs are ours. The unlabelled one of 2.99 counts as change, so of the 6.99 credited
    // 4.00 is shown as moved, once out and once in. The net amount is then just the fee.
    const CWalletTx& self = AddTx({coin3}, {CTxOut(4 * COIN, PayTo(kLabelled)), CTxOut(3 * COIN - FEE, PayTo(kChange))}, {}, T0);
    EXPECT_NE(Page(self).find("<b>Debit:</b> -4.00 TOVAN<br><b>Credit:</b> 4.00 TOVAN<br>"
                                 "<b>Transaction fee:</b> -0.01 TOVAN<br><b>Net amount:</b> -0.01 TOVAN<br>"),
              -1)
        << Page(self);

    // Mixed: each own input as a debit, each own output as a credit.
    const COutPoint coin5 = OwnCoin(5 * COIN);
    // The second input isn't known to the wallet, so the total put in is unknown and no fee can be
    // shown. Only our own parts count: 5 out and 3 back make -2; the 12 to the foreign address
    // doesn't appear.
    const CWalletTx& mixed = AddTx({coin5, COutPoint(uint256(2), 0)}, {CTxOut(3 * COIN, PayTo(kChange)), CTxOut(12 * COIN, PayTo(foreign))}, {}, T0);
    EXPECT_NE(Page(mixed).find("<b>Debit:</b> -5.00 TOVAN<br><b>Credit:</b> 3.00 TOVAN<br><b>Net amount:</b> -2.00 TOVAN<br>"), std::string::npos);
}

TEST_F(TxDesc, MinedPagesAndTheDebugPart)
{
    const std::string strNotice =
        "<br>Generated coins must mature 120 blocks before they can be spent. When you generated this block, it was "
        "broadcast to the network to be added to the block chain. If it fails to get into the chain, its state will "
        "change to \"not accepted\" and it won't be spendable. This may occasionally happen if another node generates "
        "a block within a few seconds of yours.<br>";
    ASSERT_TRUE(builder.Extend(2));
    const CBlock block = MineToWallet();
    // The wallet's block and nine on top make 10 confirmations, which leaves 110 of the 120 needed
    // to mature.
    ASSERT_TRUE(builder.Extend(9));
    const CWalletTx& coinbase = WalletTx(block.vtx[0].GetHash());
    std::string page = Page(coinbase);
    // Searching backwards from position 0 can match only there, so this is a starts-with test. It
    // stops before the credit, whose size depends on the block reward.
    EXPECT_TRUE(page.rfind(HEAD + "<b>Status:</b> 10 confirmations<br><b>Date:</b> " + Date(coinbase.GetDisplayTime()) +
                                "<br><b>Source:</b> Generated<br><b>Credit:</b> ", 0) == 0)
        << page;
    // An immature reward is shown as credit but doesn't count in the net amount yet.
    EXPECT_NE(page.find(" TOVAN (matures in 110 more block(s))<br><b>Net amount:</b> 0.00 TOVAN<br>"), std::string::npos) << page;
    EXPECT_TRUE(EndsWith(page, "<b>Transaction ID:</b> " + Id(coinbase) + "<br>" + strNotice + TAIL));

    // With -debug: own outputs, the transaction and its inputs.
    fDebugOutput = true;
    // This coin exists only in the wallet and was never mined, which makes it the input that the
    // list below leaves out.
    const COutPoint coin = OwnCoin(2 * COIN);
    const CTransaction spend = builder.SpendTo(block.vtx[0], 0, {CTxOut(COIN, PayTo(foreign))}, *wallet);
    CTransaction both = spend;
    // Added after the spend was built, so one transaction has both a mined input and a hand-made
    // one.
    both.vin.emplace_back(coin);
    (void)PutTx(both, T0);
    page = Page(WalletTx(both.GetHash()));
    const std::string strDebug = "<hr><br>Debug information<br><br>";
    const size_t nDebugAt = page.find(strDebug);
    ASSERT_NE(nDebugAt, std::string::npos) << page;
    // Only the text behind the debug heading is tested from here on, because the normal part also
    // has debit lines.
    const std::string strAfter = page.substr(nDebugAt + strDebug.size());
    EXPECT_EQ(strAfter.rfind("<b>Debit:</b> -", 0), 0u) << strAfter;
    EXPECT_NE(strAfter.find("<br><b>Transaction:</b><br>" + GUIUtil::escapeHtml(both.ToString(), true).toStdString()), std::string::npos);
    // Only the coinbase output is in the coin view; the hand-made coin is left out.
    EXPECT_NE(strAfter.find("<br><b>Inputs:</b><ul><li>" + Addr(minerKey.GetPubKey().ComputeKeyId()) + " Amount=" ), std::string::npos)
        << strAfter;
    // The list closes right after the entry for our own output, so nothing follows it.
    EXPECT_TRUE(EndsWith(strAfter, " IsMine=true</li></ul>" + TAIL)) << strAfter;
    fDebugOutput = false;
    // The same transaction without the flag: the debug part depends on the setting alone.
    EXPECT_EQ(Page(WalletTx(both.GetHash())).find("Debug information"), std::string::npos);

    // A block of ours out of the main chain: not accepted.
    const CBlock orphaned = MineToWallet();
    // Takes the block just mined out of the main chain while the wallet still holds its coinbase.
    ReplaceTipBlock();
    page = Page(WalletTx(orphaned.vtx[0].GetHash()));
    EXPECT_NE(page.find("<b>Source:</b> Generated<br><b>Credit:</b> (not accepted)<br><b>Net amount:</b> 0.00 TOVAN<br>"), std::string::npos)
        << page;
}

TEST_F(TxDesc, AnAmountOutOfRangeGivesAnErrorLine)
{
    const CKeyID k1 = NewKey();
    // Each coin alone is at the upper limit and valid; only the sum of the two, spent together
    // below, is out of range.
    const CWalletTx& big1 = AddTx({COutPoint(uint256(1), 0)}, {CTxOut(MAX_AMOUNT, PayTo(k1))});
    const CWalletTx& big2 = AddTx({COutPoint(uint256(2), 0)}, {CTxOut(MAX_AMOUNT, PayTo(k1))});
    const CWalletTx& spend = AddTx({COutPoint(big1.GetHash(), 0), COutPoint(big2.GetHash(), 0)}, {CTxOut(COIN, PayTo(foreign))});
    const std::string page = Page(spend);
    // The error line takes the place of the amounts, and the page still goes on to the transaction
    // id and its closing tags.
    EXPECT_NE(page.find("<b>Error:</b> The amounts of this transaction are out of range.<br><b>Transaction ID:</b> "), std::string::npos)
        << page;
    EXPECT_TRUE(EndsWith(page, TAIL));
}

namespace {

class TxDescOnScreen : public TxDesc
{
protected:
    // Finds the transaction's row in a new table, opens the dialog on it, checks its parts, saves
    // a picture and closes it again.
    void Show(const uint256& txid, const QString& strName)
    {
        // Built on each call, so it holds the transactions added just before.
        TransactionTableModel table(wallet.get(), nullptr);
        int row = 0;
        // The role's text only has to begin with the hash. The first match is enough for a
        // transaction with several rows, since the page describes the whole transaction.
        while (row < table.rowCount() &&
               !table.index(row, 0).data(TransactionTableModel::TransactionIdRole).toString().startsWith(QString::fromStdString(txid.ToHex())))
            ++row;
        // Stops before an invalid index reaches the dialog. A failed ASSERT leaves only this
        // function, so the calling test goes on.
        ASSERT_LT(row, table.rowCount());
        TransactionDescDialog dialog(table.index(row, 0));
        EXPECT_EQ(dialog.windowTitle(), "Transaction details");
        EXPECT_EQ(dialog.size(), QSize(620, 250));
        auto* text = dialog.findChild<QTextEdit*>("detailText");
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(text->isReadOnly());
        EXPECT_EQ(text->toolTip(), "This pane shows a detailed description of the transaction");
        auto* buttons = dialog.findChild<QDialogButtonBox*>("buttonBox");
        ASSERT_NE(buttons, nullptr);
        EXPECT_EQ(buttons->standardButtons(), QDialogButtonBox::Close);
        dialog.show();
        ASSERT_TRUE(WaitUntil([&] { return dialog.isVisible(); }));
        EXPECT_FALSE(SaveScreenshot(&dialog, strName).isEmpty());
        buttons->button(QDialogButtonBox::Close)->click();
        // Close has the reject role in Qt, so the dialog ends as rejected.
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
};

} // namespace

TEST_F(TxDescOnScreen, DetailsDialogs)
{
    const CBlock block = MineToWallet();
    // With its own block that makes 120 confirmations, just enough for the coinbase to be mature
    // and spent below.
    ASSERT_TRUE(builder.Extend(119));
    // Stops the clock at the present, so the times 30 seconds back stay 30 seconds back.
    SetTimeOverride(CurrentTime());
    const CKeyID kLabelled = NewKey(), other{uint160(4242)};
    SetLabel(kLabelled, "Rent <b>&</b>");
    SetLabel(other, "Shop");
    const CWalletTx& received = AddTx({COutPoint(uint256(1), 0)}, {CTxOut(COIN + COIN / 2, PayTo(kLabelled))},
                                      {{"message", "Thanks for\nthe <dinner>"}}, CurrentTime() - 30);
    Show(received.GetHash(), "txdesc_received");
    // Pays 5 and 2 coins away and returns the rest less the fee to a new key. The block reward has
    // to be above 7.01 coins, or the last output would not be positive.
    const CTransaction spend = builder.SpendTo(block.vtx[0], 0, {CTxOut(5 * COIN, PayTo(other)), CTxOut(2 * COIN, PayTo(foreign)),
                                                                 CTxOut(block.vtx[0].vout[0].nValue - 7 * COIN - FEE, PayTo(NewKey()))},
                                               *wallet);
    (void)PutTx(spend, CurrentTime() - 30);
    Show(spend.GetHash(), "txdesc_sent");
    // Ten confirmations again, so this dialog shows the maturing text.
    const CBlock young = MineToWallet();
    ASSERT_TRUE(builder.Extend(9));
    Show(young.vtx[0].GetHash(), "txdesc_mined_immature");
    fDebugOutput = true;
    // The same spend as before, now with the debug part; TearDown turns the flag off again.
    Show(spend.GetHash(), "txdesc_sent_debug");
}
