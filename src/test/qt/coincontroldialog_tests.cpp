// The coin-control dialog over a real wallet file: building both modes,
// choosing and locking outputs (the RPC commands see the locks), sorting,
// copies, and a payment that spends exactly the chosen outputs.
#include "qt/coincontroldialog.h"

#include "qt/optionsmodel.h"
#include "qt/sarvexunits.h"
#include "qt/walletmodel.h"

#include "coincontrol.h"
#include "policy.h"
#include "wallet.h"

#include "test/qt/guitestutil.h"
#include "test/walletrpcfixture.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <gtest/gtest.h>

#include <set>

namespace {

typedef CoinControlDialog CC;

// Fixture that runs the dialog against a real wallet. A test funds the wallet, calls Open(), then
// works the widgets found by object name and compares the labels, the rows and the static
// selection shared by dialog and payment. Row pointers hold only until the list is rebuilt, as a
// mode switch does, so rows are looked up again by outpoint.
class CoinControl : public WalletRPCTest
{
protected:
    void SetUp() override
    {
        WalletRPCTest::SetUp();
        {
            SCOPED_LOCK(cs_main);
            nTransactionFee = 0;
        }
        // The selection and the amounts are static and outlive any dialog, so they are cleared on
        // both sides of a test.
        CC::sharedSelection->Reset();
        CC::recipientAmounts.clear();
        model = std::make_unique<WalletModel>(pwallet.get(), &options);
    }

    void TearDown() override
    {
        // The order matters: the dialog uses the model and the model uses the wallet, so each goes
        // before what it points to.
        dialog.reset();
        model.reset();
        CC::sharedSelection->Reset();
        CC::recipientAmounts.clear();
        WalletRPCTest::TearDown();
    }

    // Attaching the model fills the list, so outputs funded, locked or chosen before this call are
    // already taken into account.
    CoinControlDialog& Open()
    {
        dialog = std::make_unique<CoinControlDialog>();
        dialog->attachWalletModel(model.get());
        return *dialog;
    }

    QTreeWidget* Tree() const { return dialog->findChild<QTreeWidget*>("treeWidget"); }
    QString Text(const char* pszLabel) const { return dialog->findChild<QLabel*>(pszLabel)->text(); }
    // Changing the mode rebuilds the list from the wallet. Checking the button that is already
    // checked emits no toggle, so it cannot serve as a refresh.
    void SetMode(bool fTree) const
    {
        dialog->findChild<QRadioButton*>(fTree ? "radioTreeMode" : "radioListMode")->setChecked(true);
    }
    void SelectAll() const { dialog->findChild<QPushButton*>("pushButtonSelectAll")->click(); }

    // Tells output rows from address rows by the transaction id, 64 hex digits for 32 bytes, and
    // so works in both modes.
    std::vector<QTreeWidgetItem*> OutputRows() const
    {
        std::vector<QTreeWidgetItem*> rows;
        for (QTreeWidgetItemIterator it(Tree()); *it != nullptr; ++it)
            if ((*it)->text(CC::ColumnTxHash).size() == 64)
                rows.push_back(*it);
        return rows;
    }

    static COutPoint OutpointOf(const QTreeWidgetItem* row)
    {
        uint256 txid;
        txid.FromHex(row->text(CC::ColumnTxHash).toStdString());
        return COutPoint(txid, row->text(CC::ColumnOutputIndex).toUInt());
    }

    // Returns null when the output is not listed.
    QTreeWidgetItem* RowOf(const COutPoint& outpoint) const
    {
        for (QTreeWidgetItem* row : OutputRows())
            if (OutpointOf(row) == outpoint)
                return row;
        return nullptr;
    }

    // Finds outputs by amount, in vout order. Callers that take [0] rely on at least one output of
    // that amount.
    static std::vector<COutPoint> OutputsOf(const CTransaction& tx, int64_t nValue)
    {
        std::vector<COutPoint> vOutputs;
        for (uint32_t n = 0; n < tx.vout.size(); ++n)
            if (tx.vout[n].nValue == nValue)
                vOutputs.emplace_back(tx.GetHash(), n);
        return vOutputs;
    }

    // Returns a copy, so a result held by a test does not follow later changes.
    static std::set<COutPoint> Chosen() { return CC::sharedSelection->setChosen; }

    // Opens the row menu on `row`, then triggers the action named `text`
    // (when given) and reports which of the row actions were enabled.
    std::map<QString, bool> RunMenu(QTreeWidgetItem* row, const QString& text = QString())
    {
        std::map<QString, bool> enabled;
        // Queued before the menu opens, because the emit below returns only after the menu has
        // closed. The timer fires inside the menu's event loop, while the locals it captures by
        // reference are still alive.
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr)
                return;
            QAction* chosen = nullptr;
            for (QAction* action : menu->actions()) {
                // Noted before anything is triggered, so the map shows the state the menu opened
                // with, not the one the action leads to.
                enabled[action->text()] = action->isEnabled();
                if (action->text() == text)
                    chosen = action;
            }
            // Closed first, so the action's handler runs with no popup in the way; closing also
            // ends the wait in the emit.
            menu->close();
            if (chosen != nullptr)
                chosen->trigger();
        });
        // Scrolling expands the row's parents and brings it into view; otherwise its rectangle
        // could be empty or lie outside the viewport.
        Tree()->scrollToItem(row);
        emit Tree()->customContextMenuRequested(Tree()->visualItemRect(row).center());
        return enabled;
    }

    OptionsModel options;
    std::unique_ptr<WalletModel> model;
    std::unique_ptr<CoinControlDialog> dialog;
};

// Tries each way of choosing a row, in both modes, against an output locked in the wallet: an
// earlier choice, a click, the space key, the address row and the select-all button.
TEST_F(CoinControl, ALockedRowIsNeverChosen)
{
    const CTransaction tx = Fund({{3 * COIN, "alice"}, {COIN, "bob"}, {2 * COIN, ""}}, 1);
    const COutPoint locked = OutputsOf(tx, COIN)[0];
    model->lockOutput(locked);
    CC::sharedSelection->Choose(locked); // chosen before it was locked
    Open();
    // Opening the dialog has dropped the earlier choice.
    EXPECT_EQ(Chosen().size(), 0u);
    EXPECT_EQ(Text("labelLocked"), "(1 locked)");
    for (const bool fTree : {true, false}) {
        SCOPED_TRACE(fTree ? "tree mode" : "list mode");
        SetMode(fTree);
        ASSERT_EQ(OutputRows().size(), 3u);
        QTreeWidgetItem* row = RowOf(locked);
        ASSERT_NE(row, nullptr);
        EXPECT_FALSE(row->flags() & Qt::ItemIsEnabled);
        EXPECT_FALSE(row->icon(CC::ColumnCheck).isNull());

        // Setting the state in code gets past the disabled flag that stops a mouse, so the dialog
        // itself has to take the check back.
        row->setCheckState(CC::ColumnCheck, Qt::Checked); // a click
        EXPECT_EQ(row->checkState(CC::ColumnCheck), Qt::Unchecked);
        // Space: a disabled row is current when it was locked as the current one.
        QTreeWidgetItem* other = RowOf(OutputsOf(tx, 2 * COIN)[0]);
        Tree()->setCurrentItem(other);
        (void)RunMenu(other, "Lock unspent");
        // Locking leaves the current row where it was, so the key press below really is aimed at a
        // disabled row.
        ASSERT_EQ(Tree()->currentItem(), other);
        QTest::keyClick(Tree(), Qt::Key_Space);
        EXPECT_EQ(other->checkState(CC::ColumnCheck), Qt::Unchecked);
        EXPECT_TRUE(Chosen().empty());
        (void)RunMenu(other, "Unlock unspent");
        if (fTree) { // the address row checks all of its outputs
            // Only tree rows have a parent. This group holds just the locked output, and it is
            // unchecked again so that the select-all part starts with nothing chosen.
            row->parent()->setCheckState(CC::ColumnCheck, Qt::Checked);
            EXPECT_EQ(row->checkState(CC::ColumnCheck), Qt::Unchecked);
            row->parent()->setCheckState(CC::ColumnCheck, Qt::Unchecked);
        }
        EXPECT_EQ(Chosen().count(locked), 0u);

        // Of the 3 outputs, the 3 and 2 coin ones are chosen and the locked one is skipped.
        SelectAll();
        EXPECT_EQ(Chosen().size(), 2u);
        EXPECT_EQ(Chosen().count(locked), 0u);
        EXPECT_EQ(Text("labelCoinControlQuantity"), "2");
        // Now 3 outputs are chosen but only 2 have checked rows. The next press clears, and it
        // must clear the unlisted one too, which also leaves the second mode an empty choice to
        // start from.
        CC::sharedSelection->Choose(COutPoint(uint256(5), 0)); // not in the list
        SelectAll();
        EXPECT_TRUE(Chosen().empty());
        EXPECT_EQ(Text("labelCoinControlQuantity"), "0");
    }
}

TEST_F(CoinControl, SpaceTogglesTheCurrentRowAndDoesNothingOnAnEmptyList)
{
    Open();
    dialog->show();
    ASSERT_EQ(Tree()->topLevelItemCount(), 0);
    QTest::keyClick(Tree(), Qt::Key_Space);
    EXPECT_TRUE(Chosen().empty());
    EXPECT_TRUE(dialog->findChild<QLabel*>("labelLocked")->isHidden());

    const CTransaction tx = Fund({{COIN, "one"}}, 1);
    // The output was funded after the dialog opened; the switch from tree to list mode rebuilds
    // the list and brings it in.
    SetMode(false);
    ASSERT_EQ(OutputRows().size(), 1u);
    Tree()->setCurrentItem(OutputRows()[0]);
    QTest::keyClick(Tree(), Qt::Key_Space);
    EXPECT_EQ(Chosen(), std::set<COutPoint>{OutputsOf(tx, COIN)[0]});
    EXPECT_EQ(Text("labelCoinControlQuantity"), "1");
    QTest::keyClick(Tree(), Qt::Key_Space);
    EXPECT_TRUE(Chosen().empty());

    QTest::keyClick(Tree(), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    // QDialog's own handling of Escape gives Rejected; here closing by key keeps the choice and
    // counts as accepted.
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(CoinControl, LocksFromTheMenuAreTheWalletsAndTheRPCSeesThem)
{
    const CTransaction tx = Fund({{COIN, "one"}, {2 * COIN, "two"}}, 1);
    const COutPoint outpoint = OutputsOf(tx, COIN)[0];
    // "lockunspent" takes outputs the record lacks: the list leaves them out.
    (void)CallRPC("lockunspent", Params("[false, [{\"txid\": \"" + tx.GetHash().ToHex() + "\", \"vout\": 99}]]"));
    Open();
    EXPECT_EQ(OutputRows().size(), 2u);
    // The label counts the wallet's locks, not the locked rows: output 99 has no row but is
    // counted.
    EXPECT_EQ(Text("labelLocked"), "(1 locked)");
    (void)CallRPC("lockunspent", Params("[true]"));

    QTreeWidgetItem* row = RowOf(outpoint);
    ASSERT_NE(row, nullptr);
    row->setCheckState(CC::ColumnCheck, Qt::Checked);
    ASSERT_EQ(Chosen().size(), 1u);
    // The map dates from before the trigger, so "Lock unspent" reads as enabled although the row
    // is locked by the time the call returns.
    std::map<QString, bool> enabled = RunMenu(row, "Lock unspent");
    EXPECT_TRUE(enabled["Copy transaction ID"]);
    EXPECT_TRUE(enabled["Lock unspent"]);
    EXPECT_FALSE(enabled["Unlock unspent"]);
    EXPECT_TRUE(Chosen().empty()); // unchosen first
    EXPECT_EQ(row->checkState(CC::ColumnCheck), Qt::Unchecked);
    EXPECT_FALSE(row->flags() & Qt::ItemIsEnabled);
    EXPECT_EQ(Text("labelLocked"), "(1 locked)");
    // The RPC reads the same locks the menu sets, so exactly this one output is listed.
    EXPECT_EQ(WriteJSON(CallRPC("listlockunspent")),
              "[{\"txid\":\"" + tx.GetHash().ToHex() + "\",\"vout\":" + std::to_string(outpoint.n) + "}]");

    enabled = RunMenu(row, "Unlock unspent");
    EXPECT_FALSE(enabled["Lock unspent"]);
    EXPECT_TRUE(enabled["Unlock unspent"]);
    EXPECT_TRUE(row->flags() & Qt::ItemIsEnabled);
    EXPECT_TRUE(row->icon(CC::ColumnCheck).isNull());
    EXPECT_EQ(row->checkState(CC::ColumnCheck), Qt::Unchecked);
    EXPECT_TRUE(dialog->findChild<QLabel*>("labelLocked")->isHidden());
    EXPECT_EQ(WriteJSON(CallRPC("listlockunspent")), "[]");

    // An address row: nothing to copy an id of, nothing to lock.
    enabled = RunMenu(row->parent());
    // The row still has a parent to ask because the dialog opened in tree mode.
    EXPECT_FALSE(enabled["Copy transaction ID"]);
    EXPECT_FALSE(enabled["Lock unspent"]);
    EXPECT_FALSE(enabled["Unlock unspent"]);
}

TEST_F(CoinControl, APaymentSpendsExactlyTheChosenOutputsAndTheSummaryDropsThemAfter)
{
    const CTransaction tx = Fund({{COIN, "a"}, {COIN, "b"}, {COIN, "c"}, {COIN, "d"}}, 1);
    const std::vector<COutPoint> vAll = OutputsOf(tx, COIN);
    ASSERT_EQ(vAll.size(), 4u);
    // The summary takes the payment from here. At 1.5 coins it needs two of the 1 coin outputs and
    // leaves change.
    CC::recipientAmounts = {COIN + COIN / 2};
    Open();
    // Outputs 1 and 3, not the first two, so a wallet that simply took outputs in order would fail
    // the comparison below.
    RowOf(vAll[1])->setCheckState(CC::ColumnCheck, Qt::Checked);
    RowOf(vAll[3])->setCheckState(CC::ColumnCheck, Qt::Checked);
    EXPECT_EQ(Text("labelCoinControlQuantity"), "2");
    EXPECT_EQ(Text("labelCoinControlBytes"), "~288"); // 2 inputs, the payment and the change

    // The same selection object the dialog edits is handed to the payment.
    const SendResult result =
        model->sendPayment({PaymentRecipient{QString::fromStdString(ForeignAddress()), "", COIN + COIN / 2}},
                           CC::sharedSelection);
    ASSERT_EQ(result.code, SendOk);
    uint256 txid;
    txid.FromHex(result.txIdHex.toStdString());
    std::set<COutPoint> setSpent;
    {
        SCOPED_LOCK(pwallet->cs_wallet);
        for (const CTxIn& txin : pwallet->mapWallet.at(txid).vin)
            setSpent.insert(txin.prevout);
    }
    // Compared as whole sets, so an extra input fails the test just as a missing one does.
    EXPECT_EQ(setSpent, (std::set<COutPoint>{vAll[1], vAll[3]}));

    // Spent by then: the next summary drops them from the choice.
    CC::refreshSelectionSummary(model.get(), dialog.get());
    EXPECT_TRUE(Chosen().empty());
    EXPECT_EQ(Text("labelCoinControlQuantity"), "0");
}

TEST_F(CoinControl, RowsAreCopiesThatOutliveTheWalletsRecords)
{
    const CTransaction tx = Fund({{COIN, "gone"}}, 1);
    Open();
    ASSERT_EQ(OutputRows().size(), 1u);
    {
        // The record goes while its row is on show; the row keeps its own texts and stays usable.
        SCOPED_LOCK(pwallet->cs_wallet);
        ASSERT_TRUE(pwallet->RemoveWalletTx(tx.GetHash()));
    }
    QTreeWidgetItem* row = OutputRows()[0];
    row->setCheckState(CC::ColumnCheck, Qt::Checked);
    EXPECT_EQ(Chosen().size(), 1u); // kept: the record may come back
    // The summary counts only outputs the wallet still has, so the choice holds 1 output while the
    // quantity is 0.
    EXPECT_EQ(Text("labelCoinControlQuantity"), "0");
    (void)RunMenu(row, "Lock unspent");
    // A lock needs just the outpoint, so it works without the record.
    EXPECT_EQ(Text("labelLocked"), "(1 locked)");
    // The rebuild reads the wallet again, and the removed transaction no longer gives a row.
    SetMode(false);
    EXPECT_TRUE(OutputRows().empty());
}

// Builds one labelled address with a 7 coin output and the change of a payment from its 5 coin
// output, then checks grouping, texts and sort keys in tree mode, and that a choice lasts through
// list mode and back.
TEST_F(CoinControl, TreeModeGroupsChangeUnderItsOriginAndTheChoiceSurvivesModes)
{
    CPubKey pubkey;
    {
        SCOPED_LOCK(pwallet->cs_wallet);
        pubkey = pwallet->GenerateNewKey();
        ASSERT_TRUE(pwallet->SetAddressLabel(pubkey.ComputeKeyId(), "home"));
    }
    const std::string strHome = CSarvexAddress(pubkey.ComputeKeyId()).ToString();
    const CTransaction tx = FundingTxTo({CTxOut(5 * COIN, PayToKey(pubkey)), CTxOut(7 * COIN, PayToKey(pubkey))});
    MineAndProcess(Tip(), {tx});
    // A payment from the 5 coins leaves change listed under "home".
    CCoinControl spendFive;
    // A separate selection forces the 5 coin output to be spent and leaves the shared one empty
    // for the dialog.
    spendFive.Choose(OutputsOf(tx, 5 * COIN)[0]);
    ASSERT_EQ(model->sendPayment({PaymentRecipient{QString::fromStdString(ForeignAddress()), "", COIN}}, &spendFive)
                  .code,
              SendOk);
    // One more block on top of the funding block gives the 7 coin output the 2 confirmations
    // checked below.
    ASSERT_TRUE(builder.Extend(1));

    Open();
    // A single group: the change is listed by where its coins came from, not under a group of its
    // own.
    ASSERT_EQ(Tree()->topLevelItemCount(), 1);
    QTreeWidgetItem* group = Tree()->topLevelItem(0);
    EXPECT_EQ(group->text(CC::ColumnLabel), "home");
    EXPECT_EQ(group->text(CC::ColumnAddress), QString::fromStdString(strHome));
    EXPECT_EQ(group->text(CC::ColumnCheck), "(2)");
    ASSERT_EQ(group->childCount(), 2);
    // Largest first.
    QTreeWidgetItem* seven = group->child(0);
    QTreeWidgetItem* change = group->child(1);
    EXPECT_EQ(OutpointOf(seven), OutputsOf(tx, 7 * COIN)[0]);
    // Blank in tree mode, since the group row above already shows both.
    EXPECT_EQ(seven->text(CC::ColumnLabel), "");
    EXPECT_EQ(seven->text(CC::ColumnAddress), "");
    EXPECT_EQ(change->text(CC::ColumnLabel), "(change)");
    EXPECT_EQ(change->toolTip(CC::ColumnLabel), QString("change from home (%1)").arg(QString::fromStdString(strHome)));
    // Padded to 8 characters. Compared as text, a bare "9" would sort after "10"; with leading
    // blanks the order is that of the numbers.
    EXPECT_EQ(seven->text(CC::ColumnConfirmations), "       2");
    // Sort keys: the number right-aligned with blanks, 15 and 20 wide.
    EXPECT_EQ(seven->text(CC::ColumnAmountSortKey), "      700000000");
    const qint64 nSevenPriority = static_cast<qint64>(7.0 * COIN / 180.0 * 3);
    EXPECT_EQ(seven->text(CC::ColumnPrioritySortKey), QString::number(nSevenPriority).rightJustified(20, ' '));
    // The group's key is the sum of its rows. The change is read back from its own row because the
    // fee makes it a little less than 4 coins.
    EXPECT_EQ(group->text(CC::ColumnAmountSortKey),
              QString::number(7 * COIN + change->text(CC::ColumnAmountSortKey).trimmed().toLongLong())
                  .rightJustified(15, ' '));

    // In tree mode an output row copies its group's label and address.
    (void)RunMenu(seven, "Copy label");
    EXPECT_EQ(QApplication::clipboard()->text(), "home");
    (void)RunMenu(seven, "Copy address");
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromStdString(strHome));

    seven->setCheckState(CC::ColumnCheck, Qt::Checked);
    // One of the group's two outputs is checked.
    EXPECT_EQ(group->checkState(CC::ColumnCheck), Qt::PartiallyChecked);
    // From here on `group`, `seven` and `change` must not be used: the rebuild replaces the rows.
    // The choice survives because it is kept by outpoint.
    SetMode(false);
    EXPECT_EQ(Tree()->topLevelItemCount(), 2);
    // With no group above it, the row carries the label itself.
    EXPECT_EQ(RowOf(OutputsOf(tx, 7 * COIN)[0])->text(CC::ColumnLabel), "home");
    EXPECT_EQ(RowOf(OutputsOf(tx, 7 * COIN)[0])->checkState(CC::ColumnCheck), Qt::Checked);
    SetMode(true);
    group = Tree()->topLevelItem(0);
    EXPECT_EQ(group->checkState(CC::ColumnCheck), Qt::PartiallyChecked);
    // A group with a chosen output comes back open, so the choice can be seen.
    EXPECT_TRUE(group->isExpanded());

    // "Copy fee" copies the number without the unit.
    QAction* copyFee = nullptr;
    // Keeps the last action found on the label.
    for (QAction* action : dialog->findChild<QLabel*>("labelCoinControlFee")->actions())
        copyFee = action;
    ASSERT_NE(copyFee, nullptr);
    copyFee->trigger();
    EXPECT_EQ(QApplication::clipboard()->text() + " " + SarvexUnits::unitName(options.displayUnit()),
              Text("labelCoinControlFee"));
}

TEST_F(CoinControl, HeaderClicksSortByTheNumbersBehindTheTexts)
{
    // Sorted as text, "9.00" would come before "10.00" in descending order, so these amounts show
    // whether the numbers are used.
    Fund({{9 * COIN, "b"}, {10 * COIN, "a"}, {COIN / 2, "c"}}, 1);
    Open();
    SetMode(false);
    QHeaderView* header = Tree()->header();
    // Reads the rows from top to bottom. It needs list mode, where the top-level rows are the
    // outputs themselves.
    const auto amounts = [&] {
        QStringList texts;
        for (int i = 0; i < Tree()->topLevelItemCount(); ++i)
            texts << Tree()->topLevelItem(i)->text(CC::ColumnAmount);
        return texts.join(" ");
    };
    EXPECT_EQ(amounts(), "10.00 9.00 0.50"); // a new dialog: largest first
    EXPECT_EQ(header->sortIndicatorSection(), CC::ColumnAmount);
    // The check column does not sort, so neither order nor column changes.
    emit header->sectionClicked(CC::ColumnCheck);
    EXPECT_EQ(amounts(), "10.00 9.00 0.50");
    // Already the sort column, so the click only flips the direction, from descending to
    // ascending.
    emit header->sectionClicked(CC::ColumnAmount);
    EXPECT_EQ(amounts(), "0.50 9.00 10.00");
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    emit header->sectionClicked(CC::ColumnAmount);
    EXPECT_EQ(amounts(), "10.00 9.00 0.50");
    emit header->sectionClicked(CC::ColumnLabel);
    EXPECT_EQ(amounts(), "10.00 9.00 0.50"); // a, b, c
    // By label the amounts come out just as before, so the indicator is what shows that a new sort
    // took place.
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    emit header->sectionClicked(CC::ColumnConfirmations);
    // Unlike the label, this column starts with the highest number on top.
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
}

// Adds nothing to the fixture; the separate suite name lets a gtest filter pick or leave out the
// screenshot test.
class CoinControlOnScreen : public CoinControl
{
};

TEST_F(CoinControlOnScreen, BothModesWithALockedRow)
{
    const CTransaction tx = Fund({{3 * COIN, "savings"}, {COIN, "rent"}, {COIN / 4, ""}}, 2);
    Fund({{12 * COIN, "savings account with a long label"}}, 0);
    model->lockOutput(OutputsOf(tx, COIN)[0]);
    CC::recipientAmounts = {2 * COIN};
    Open();
    RowOf(OutputsOf(tx, 3 * COIN)[0])->setCheckState(CC::ColumnCheck, Qt::Checked);
    dialog->show();
    // The window has to be up before it is captured.
    ASSERT_TRUE(WaitUntil([&] { return dialog->isVisible(); }));
    // Opens each address group so that its outputs, the locked one included, appear in the
    // picture.
    for (QTreeWidgetItemIterator it(Tree()); *it != nullptr; ++it)
        (*it)->setExpanded(true);
    // The pictures are not compared with anything; the test asks only for a non-empty result in
    // each mode.
    EXPECT_FALSE(SaveScreenshot(dialog.get(), "coincontrol_tree").isEmpty());
    SetMode(false);
    EXPECT_FALSE(SaveScreenshot(dialog.get(), "coincontrol_list").isEmpty());
}

} // namespace
