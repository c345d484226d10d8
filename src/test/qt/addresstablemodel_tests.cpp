// The address table over a real wallet file: rows, roles and flags, the
// notifications that change the rows, and the edits with their statuses,
// including a wallet file that refuses the write.
#include "qt/addresstablemodel.h"

#include "qt/csvmodelwriter.h"
#include "qt/optionsmodel.h"
#include "qt/walletmodel.h"

#include "test/walletrpcfixture.h"

#include "guitestutil.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTableView>

#include <gtest/gtest.h>

namespace {

// Drives an AddressTableModel along two routes: notifications handed straight to updateEntry, and
// edits through setData, addEntry and removeRows that go to the wallet and come back as queued
// notifications. An edit reports its outcome at once through its return value and lastEditStatus,
// but the rows follow only when the event loop runs. A test therefore calls Deliver or
// processEvents between an edit and a check of the rows it should have changed. Addresses are
// random in each run and rows are sorted by address, so the tests look rows up instead of assuming
// their places.
QString ForeignAddressText()
{
    CKey key;
    // The key is dropped on return without entering a wallet, so the address is valid but can only
    // be a payee's.
    key.GenerateNew();
    return QString::fromStdString(CSarvexAddress(key.GetPubKey().ComputeKeyId()).ToString());
}

// Starts each test with two entries, an own address labelled "own" and a payee with an empty
// label. Both are in the book before the model is built, so they come from its initial load and
// not from notifications.
class AddressTableTest : public WalletRPCTest
{
protected:
    void SetUp() override
    {
        WalletRPCTest::SetUp();
        strOwn = NewAddress("own");
        strPayee = ForeignAddress();
        {
            SCOPED_LOCK(pwallet->cs_wallet);
            ASSERT_TRUE(pwallet->SetAddressLabel(CSarvexAddress(strPayee).GetDestination(), ""));
        }
        // Must come after the two entries above: a later write would reach the table only through
        // a queued notification, and the first test counts its rows without calling Deliver.
        model = std::make_unique<WalletModel>(pwallet.get(), &options);
        table = model->addressTable();
    }

    void TearDown() override
    {
        // The model was given a raw pointer to the wallet, so it goes before the base class tears
        // down.
        model.reset();
        WalletRPCTest::TearDown();
    }

    // Returns -1 for an address that is not in the table. Look the row up again after an insert,
    // move or removal, since any of these can shift the others.
    int Row(const std::string& strAddress) const { return table->rowOfAddress(QString::fromStdString(strAddress)); }

    // A position outside the table gives an invalid index, and the data of an invalid index is an
    // invalid QVariant, so bad rows need no check here.
    QVariant Data(int nRow, int nColumn, int nRole) const { return table->index(nRow, nColumn).data(nRole); }

    // Lets the queued notifications reach the table.
    static void Deliver() { QCoreApplication::processEvents(); }

    // The model takes its address, so it is declared first and destroyed last.
    OptionsModel options;
    std::unique_ptr<WalletModel> model;
    AddressTableModel* table = nullptr;
    std::string strOwn;
    std::string strPayee;
};

TEST_F(AddressTableTest, RowsAreSortedWithTheirKindsLabelsAndFlags)
{
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->columnCount(), 2);
    EXPECT_LT(Data(0, AddressTableModel::AddressColumn, Qt::EditRole).toString(),
              Data(1, AddressTableModel::AddressColumn, Qt::EditRole).toString());
    const int nOwn = Row(strOwn);
    const int nPayee = Row(strPayee);
    ASSERT_GE(nOwn, 0);
    ASSERT_GE(nPayee, 0);
    // The kind is asked for through the label column of one row and the address column of the
    // other, because the role has to answer in both.
    EXPECT_EQ(Data(nOwn, 0, AddressTableModel::EntryKindRole).toString(), "R");
    EXPECT_EQ(Data(nPayee, 1, AddressTableModel::EntryKindRole).toString(), "S");
    EXPECT_EQ(Data(nOwn, AddressTableModel::LabelColumn, Qt::DisplayRole).toString(), "own");
    // The placeholder exists only for display. The edit role gives the real, empty label, so an
    // editor does not open with "(no label)" as its text.
    EXPECT_EQ(Data(nPayee, AddressTableModel::LabelColumn, Qt::DisplayRole).toString(), "(no label)");
    EXPECT_EQ(Data(nPayee, AddressTableModel::LabelColumn, Qt::EditRole).toString(), "");
    EXPECT_EQ(Data(nPayee, AddressTableModel::AddressColumn, Qt::DisplayRole).toString().toStdString(), strPayee);
    // A font can be marked as monospaced by either property, so one of the two is enough.
    EXPECT_TRUE(Data(nPayee, AddressTableModel::AddressColumn, Qt::FontRole).value<QFont>().fixedPitch() ||
                Data(nPayee, AddressTableModel::AddressColumn, Qt::FontRole).value<QFont>().styleHint() ==
                    QFont::TypeWriter);
    EXPECT_EQ(table->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Label");
    EXPECT_EQ(table->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "Address");
    EXPECT_FALSE(table->headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());

    const Qt::ItemFlags editable = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable;
    EXPECT_EQ(table->flags(table->index(nPayee, 0)), editable);
    EXPECT_EQ(table->flags(table->index(nPayee, 1)), editable);
    EXPECT_EQ(table->flags(table->index(nOwn, 0)), editable);
    // The wallet's own address is fixed and only its label can be edited, while a payee can change
    // in both columns.
    EXPECT_EQ(table->flags(table->index(nOwn, 1)), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    EXPECT_FALSE(table->index(2, 0).isValid());
    EXPECT_FALSE(table->index(-1, 0).isValid());
    EXPECT_FALSE(Data(5, 0, Qt::DisplayRole).isValid());
    EXPECT_EQ(table->rowOfAddress("nowhere"), -1);
    EXPECT_EQ(table->labelFor(QString::fromStdString(strOwn)), "own");
    // Unknown text gives an empty label, not the placeholder, so the result alone does not tell a
    // missing entry from an unlabelled one.
    EXPECT_EQ(table->labelFor("not an address"), "");
}

// Calls updateEntry directly, without a write to the wallet, so each status is seen alone and
// takes effect without Deliver.
TEST_F(AddressTableTest, NotificationsChangeOnlyTheRowsTheyFit)
{
    const std::string strNew = ForeignAddress();
    const QString newAddress = QString::fromStdString(strNew);
    QSignalSpy inserted(table, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(table, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(table, &QAbstractItemModel::dataChanged);
    // The three signal counts are running totals, as the spies are not cleared between steps. The
    // last step thus expects 2 rows with 1 insert, 1 removal and 1 change: the row added in the
    // third step was updated once and then deleted. The step with the bare status 3 must leave
    // every total as it was.
    const struct {
        int nStatus;
        bool fMine;
        int nRows;
        int nInserted, nRemoved, nChanged;
        const char* pszWarning;
    } steps[] = {
        {CT_UPDATED, false, 2, 0, 0, 0, "Got CT_UPDATED, but entry is not in model"},
        {CT_DELETED, false, 2, 0, 0, 0, "Got CT_DELETED, but entry is not in model"},
        {CT_NEW, false, 3, 1, 0, 0, nullptr},
        {CT_NEW, false, 3, 1, 0, 0, "Got CT_NOW, but entry is already in model"},
        {CT_UPDATED, true, 3, 1, 0, 1, nullptr},
        {3, false, 3, 1, 0, 1, nullptr},
        {CT_DELETED, false, 2, 1, 1, 1, nullptr},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.nStatus);
        table->updateEntry(newAddress, "label", step.fMine, step.nStatus);
        EXPECT_EQ(table->rowCount(), step.nRows);
        EXPECT_EQ(inserted.count(), step.nInserted);
        EXPECT_EQ(removed.count(), step.nRemoved);
        EXPECT_EQ(changed.count(), step.nChanged);
        // A null warning means that the log is not looked at, not that it has to be silent.
        if (step.pszWarning != nullptr) {
            EXPECT_NE(LogText().find(step.pszWarning), std::string::npos);
        }
        // The row was inserted with fMine false, so the update has to change its kind as well as
        // its label.
        if (step.nStatus == CT_UPDATED && step.fMine) {
            EXPECT_EQ(Data(Row(strNew), 0, AddressTableModel::EntryKindRole).toString(), "R");
        }
    }
    // Each inserted row lands at its sorted place.
    for (int i = 0; i < 20; ++i)
        table->updateEntry(QString::fromStdString(ForeignAddress()), "", false, CT_NEW);
    // The steps end with the 2 original rows, so 22 are compared here. The strict comparison also
    // rules out a duplicate address.
    for (int i = 1; i < table->rowCount(); ++i)
        EXPECT_LT(Data(i - 1, 1, Qt::EditRole).toString(), Data(i, 1, Qt::EditRole).toString());
}

TEST_F(AddressTableTest, EditsReachTheRowsThroughTheWalletsNotifications)
{
    const int nPayee = Row(strPayee);
    const QModelIndex label = table->index(nPayee, AddressTableModel::LabelColumn);
    // The label is already empty. setData returns false for unchanged text as it does for a
    // refusal, and only lastEditStatus tells them apart.
    EXPECT_FALSE(table->setData(label, "", Qt::EditRole));
    EXPECT_EQ(table->lastEditStatus(), EditNoChanges);
    // Another role is turned down without counting as a failed edit: the status goes from
    // EditNoChanges back to EditOk.
    EXPECT_FALSE(table->setData(label, "shop", Qt::DisplayRole));
    EXPECT_EQ(table->lastEditStatus(), EditOk);
    EXPECT_FALSE(table->setData(QModelIndex(), "x", Qt::EditRole));

    // The index stays usable after this edit, because a new label does not move a row that is
    // sorted by address.
    EXPECT_TRUE(table->setData(label, "shop", Qt::EditRole));
    EXPECT_EQ(Data(nPayee, 0, Qt::EditRole).toString(), ""); // not before the notification
    Deliver();
    EXPECT_EQ(Data(Row(strPayee), 0, Qt::EditRole).toString(), "shop");
    EXPECT_TRUE(table->setData(table->index(Row(strOwn), 0), "mine", Qt::EditRole));

    // The address of a payee: same text, invalid, taken, then a new one.
    const QModelIndex address = table->index(Row(strPayee), AddressTableModel::AddressColumn);
    EXPECT_FALSE(table->setData(address, QString::fromStdString(strPayee), Qt::EditRole));
    EXPECT_EQ(table->lastEditStatus(), EditNoChanges);
    EXPECT_FALSE(table->setData(address, "bogus", Qt::EditRole));
    EXPECT_EQ(table->lastEditStatus(), EditInvalidAddress);
    EXPECT_FALSE(table->setData(address, QString::fromStdString(strOwn), Qt::EditRole));
    EXPECT_EQ(table->lastEditStatus(), EditDuplicateAddress);
    const std::string strMoved = ForeignAddress();
    // The new address takes over the label "shop" and the old entry disappears. The row may land
    // elsewhere, so the index in `address` must not be used after Deliver.
    EXPECT_TRUE(table->setData(address, QString::fromStdString(strMoved), Qt::EditRole));
    Deliver();
    EXPECT_EQ(Row(strPayee), -1);
    ASSERT_GE(Row(strMoved), 0);
    EXPECT_EQ(Data(Row(strMoved), 0, Qt::EditRole).toString(), "shop");
    // setData answers true although the own row stays, so its return value alone does not prove
    // that an address was moved.
    EXPECT_TRUE(table->setData(table->index(Row(strOwn), 1), QString::fromStdString(ForeignAddress()), Qt::EditRole));
    Deliver();
    EXPECT_GE(Row(strOwn), 0); // own addresses are never moved

    // Removing: one payee row at a time, never an own address.
    EXPECT_FALSE(table->removeRows(Row(strMoved), 2));
    EXPECT_FALSE(table->removeRows(Row(strOwn), 1));
    EXPECT_TRUE(table->removeRows(Row(strMoved), 1));
    Deliver();
    EXPECT_EQ(Row(strMoved), -1);
    // Only the own address is left, which shows that the move and the removal left no stray payee
    // row behind.
    EXPECT_EQ(table->rowCount(), 1);
}

// addEntry returns the address it stored, or an empty string when it stored none. "S" takes the
// given address, while "R" draws a key from the wallet and disregards the argument.
TEST_F(AddressTableTest, AddingPayeesAndReceivingAddresses)
{
    const QString payee = QString::fromStdString(ForeignAddress());
    EXPECT_EQ(table->addEntry("S", "friend", payee), payee);
    EXPECT_EQ(table->lastEditStatus(), EditOk);
    // Nothing has been delivered yet, so the first entry has no row and the duplicate has to be
    // found in the wallet's own book.
    EXPECT_EQ(table->addEntry("S", "again", payee), "");
    EXPECT_EQ(table->lastEditStatus(), EditDuplicateAddress);
    EXPECT_EQ(table->addEntry("S", "x", "bogus"), "");
    EXPECT_EQ(table->lastEditStatus(), EditInvalidAddress);
    // An unknown kind gives an empty result with the status EditOk, so a caller must test the
    // result and not only the status. The address is a duplicate here, yet that is not reported:
    // the kind is judged first.
    EXPECT_EQ(table->addEntry("Q", "x", payee), "");
    EXPECT_EQ(table->lastEditStatus(), EditOk);

    // A receiving address is a pool key, never the default key again.
    const std::string strDefault = CSarvexAddress(pwallet->pubkeyDefault.ComputeKeyId()).ToString();
    // Read before addEntry, which takes this key out of the set. The set is ordered, so its first
    // element is the lowest index.
    const int64_t nLowestPoolKey = *pwallet->setKeyPool.begin();
    const QString received = table->addEntry("R", "salary", "ignored");
    ASSERT_FALSE(received.isEmpty());
    EXPECT_NE(received.toStdString(), strDefault);
    EXPECT_TRUE(model->isValidAddress(received));
    EXPECT_EQ(pwallet->setKeyPool.count(nLowestPoolKey), 0u); // taken from the pool for good
    Deliver();
    EXPECT_EQ(Data(table->rowOfAddress(received), 0, AddressTableModel::EntryKindRole).toString(), "R");
    EXPECT_EQ(table->labelFor(received), "salary");
    EXPECT_EQ(table->labelFor(payee), "friend");

    // Locked: a cancelled passphrase question gives no key.
    ASSERT_TRUE(model->setEncrypted(true, "pass"));
    // Nothing is connected to requireUnlock yet, so the request goes unanswered and the wallet is
    // still locked when addEntry looks again.
    EXPECT_EQ(table->addEntry("R", "x", ""), "");
    EXPECT_EQ(table->lastEditStatus(), EditUnlockFailed);
    // A lambda without a context object runs directly inside the signal, so the wallet is open
    // before addEntry continues.
    QObject::connect(model.get(), &WalletModel::requireUnlock, [&] { (void)model->setLocked(false, "pass"); });
    EXPECT_FALSE(table->addEntry("R", "unlocked", "").isEmpty());
    EXPECT_EQ(model->encryptionState(), EncryptedLocked); // relocked by the guard
}

// A raw newline in a label would start a log line of its own that reads like a genuine
// notification. The byte 0x0a must appear as the four characters \x0a, which keeps the label on
// one line.
TEST_F(AddressTableTest, LabelsAreLoggedWithTheirControlCharactersEscaped)
{
    EXPECT_FALSE(table->addEntry("S", "evil\nNotifyTransactionChanged forged", QString::fromStdString(ForeignAddress()))
                     .isEmpty());
    const std::string strLog = LogText();
    EXPECT_NE(strLog.find("evil\\x0aNotifyTransactionChanged forged"), std::string::npos);
    EXPECT_EQ(strLog.find("evil\nNotify"), std::string::npos);
}

// A wallet without a file refuses every address-book write: nothing is
// left changed, and the rows the notifications brought are taken back.
class AddressTableWriteFailure : public testing::Test
{
protected:
    OptionsModel options;
    CWallet wallet;
};

TEST_F(AddressTableWriteFailure, ARefusedWriteChangesNothing)
{
    // The wallet is not given this key, so the row is a payee's. The address edit and the removal
    // below then get as far as the write instead of being turned down as for an own address.
    CKey key;
    key.GenerateNew();
    const TxDestination dest = key.GetPubKey().ComputeKeyId();
    {
        SCOPED_LOCK(wallet.cs_wallet);
        // Put straight into the map because SetAddressLabel would be refused too, and before the
        // model is built so that it is loaded as a row.
        wallet.mapAddressBook[dest] = "kept";
    }
    WalletModel model(&wallet, &options);
    AddressTableModel* table = model.addressTable();
    ASSERT_EQ(table->rowCount(), 1);

    EXPECT_EQ(table->addEntry("S", "new", ForeignAddressText()), "");
    EXPECT_EQ(table->lastEditStatus(), EditWriteFailed);
    EXPECT_FALSE(table->setData(table->index(0, 0), "changed", Qt::EditRole));
    EXPECT_EQ(table->lastEditStatus(), EditWriteFailed);
    EXPECT_FALSE(table->setData(table->index(0, 1), ForeignAddressText(),
                                Qt::EditRole));
    EXPECT_EQ(table->lastEditStatus(), EditWriteFailed);
    EXPECT_FALSE(table->removeRows(0, 1));
    EXPECT_EQ(table->lastEditStatus(), EditWriteFailed);

    // Delivers whatever the refused edits queued. Without it the rows would look unchanged merely
    // because no notification had arrived.
    QCoreApplication::processEvents();
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->index(0, 0).data(Qt::EditRole).toString(), "kept");
    SCOPED_LOCK(wallet.cs_wallet);
    EXPECT_EQ(wallet.mapAddressBook.size(), 1u);
    EXPECT_EQ(wallet.mapAddressBook.at(dest), "kept");
}

// A spreadsheet may evaluate a cell that starts with "=". The writer puts an apostrophe in front,
// so the label =1+2 is exported as "'=1+2" inside its quotes, while the table keeps the label as
// entered.
TEST_F(AddressTableTest, ACsvExportDefusesFormulaLabels)
{
    const QString payee = ForeignAddressText();
    ASSERT_EQ(table->addEntry("S", "=1+2", payee), payee);
    Deliver();
    const QString path = QString::fromStdString((dir / "book.csv").string());
    CSVModelWriter writer(path);
    writer.setSourceModel(table);
    writer.addExportColumn("Label", AddressTableModel::LabelColumn, Qt::EditRole);
    writer.addExportColumn("Address", AddressTableModel::AddressColumn, Qt::EditRole);
    ASSERT_TRUE(writer.writeFile());
    const std::string strCsv = ReadWholeFile(dir / "book.csv");
    // Searched for anywhere in the text, because the random addresses decide whether this row
    // comes before or after the others.
    EXPECT_NE(strCsv.find("\"'=1+2\",\"" + payee.toStdString() + "\"\n"), std::string::npos) << strCsv;
    // rfind with position 0 can match only at the very start, so this checks that the header is
    // the first line.
    EXPECT_EQ(strCsv.rfind("\"Label\",\"Address\"\n", 0), 0u);
}

// Adds nothing to its base. A class of its own gives the on-screen test a separate suite name for
// gtest filters.
class AddressTableOnScreen : public AddressTableTest
{
};

TEST_F(AddressTableOnScreen, AViewOverTheTable)
{
    table->addEntry("S", "Coffee shop", QString::fromStdString(ForeignAddress()));
    table->addEntry("R", "Salary", "");
    Deliver();
    QTableView view;
    view.setModel(table);
    view.horizontalHeader()->setStretchLastSection(true);
    view.resize(640, 200);
    // Comes after Deliver so that the width is measured with all four rows present.
    view.resizeColumnToContents(0);
    view.show();
    ASSERT_TRUE(WaitUntil([&] { return view.isVisible(); }));
    EXPECT_FALSE(SaveScreenshot(&view, "addresstable_view").isEmpty());
}

} // namespace
