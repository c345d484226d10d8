// The address editor over a real wallet file: new payees and receiving
// addresses, edits of both kinds, and the boxes of every refusal (an
// invalid or duplicate address, a cancelled unlock, a refused write), with
// the dialog staying open after each.
#include "qt/editaddressdialog.h"

#include "qt/optionsmodel.h"
#include "qt/walletmodel.h"

#include "test/qt/boxanswerer.h"
#include "test/qt/boxshooter.h"
#include "test/qt/guitestutil.h"
#include "test/walletfixture.h"

#include "base58.h"
#include "key.h"
#include "wallet.h"

#include <QCoreApplication>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The key is made here and handed to no wallet, so the address counts as a payee's. Each call
// gives a different one.
QString ForeignAddress()
{
    CKey key;
    key.GenerateNew();
    return QString::fromStdString(CSarvexAddress(key.GetPubKey().ComputeKeyId()).ToString());
}

// Starts each test with two address book entries: strOwn, whose key the wallet holds, and
// strPayee, whose key it lacks. That difference is what makes one a receiving and the other a
// sending entry.
class EditAddress : public WalletDirTest
{
protected:
    void SetUp() override
    {
        WalletDirTest::SetUp();
        wallet = std::make_unique<CWallet>("wallet.dat");
        bool fFirstRun = false;
        ASSERT_EQ(wallet->LoadWalletFile(fFirstRun), LOAD_OK);
        {
            // The wallet's members are used directly here, so its lock is held; the block ends it
            // before the model is built.
            SCOPED_LOCK(wallet->cs_wallet);
            // Filled only if loading left it empty. New receiving addresses are drawn from this
            // pool.
            if (wallet->setKeyPool.empty()) {
                ASSERT_TRUE(wallet->NewKeyPool());
            }
            const CPubKey own = wallet->GenerateNewKey();
            strOwn = QString::fromStdString(CSarvexAddress(own.ComputeKeyId()).ToString());
            ASSERT_TRUE(wallet->SetAddressLabel(own.ComputeKeyId(), "own"));
            strPayee = ForeignAddress();
            ASSERT_TRUE(wallet->SetAddressLabel(CSarvexAddress(strPayee.toStdString()).GetDestination(), "payee"));
        }
        // The model is given plain pointers to the wallet and the options, so both have to outlive
        // it. It is built after the entries are stored, so the table can start with both.
        model = std::make_unique<WalletModel>(wallet.get(), &options);
        table = model->addressTable();
    }
    void TearDown() override
    {
        // The model goes before the wallet it points to, and the base class cleans up last, once
        // the wallet is closed. The table pointer is dead from here on.
        model.reset();
        wallet.reset();
        WalletDirTest::TearDown();
    }

    // Null if the dialog has no line edit of that name; callers use the result without checking.
    static QLineEdit* Field(EditAddressDialog& dialog, const char* name)
    {
        return dialog.findChild<QLineEdit*>(name);
    }
    // Presses OK as the button box would, answering the boxes it opens.
    static std::vector<BoxSeen> PressOk(EditAddressDialog& dialog)
    {
        // Has to exist before accept, because a message box opened there blocks until something
        // answers it. An empty result means that no box appeared.
        BoxAnswerer answerer(QMessageBox::Ok);
        dialog.accept();
        QCoreApplication::processEvents(); // the wallet's notifications reach the table
        return answerer.boxes;
    }
    // Looks in the wallet's own map rather than the table, so a test can tell a stored change from
    // one that is merely displayed. The marker keeps a missing entry apart from an empty label.
    QString BookLabel(const QString& address) const
    {
        SCOPED_LOCK(wallet->cs_wallet);
        const auto it = wallet->mapAddressBook.find(CSarvexAddress(address.toStdString()).GetDestination());
        return it == wallet->mapAddressBook.end() ? QString("<none>") : QString::fromStdString(it->second);
    }

    OptionsModel options;
    std::unique_ptr<CWallet> wallet;
    std::unique_ptr<WalletModel> model;
    // Borrowed from the model, not owned.
    AddressTableModel* table = nullptr;
    QString strOwn;
    QString strPayee;
};

TEST_F(EditAddress, ModesSetTitleAndAddressField)
{
    const struct {
        EditAddressDialog::Mode mode;
        const char* title;
        bool fAddressEnabled;
    } cases[] = {
        {EditAddressDialog::AddReceiving, "New receiving address", false},
        {EditAddressDialog::AddSending, "New sending address", true},
        {EditAddressDialog::ChangeReceiving, "Edit receiving address", false},
        {EditAddressDialog::ChangeSending, "Edit sending address", true},
    };
    // Receiving addresses come from the wallet, so their field is disabled in both modes; only
    // sending addresses can be typed.
    for (const auto& c : cases) {
        EditAddressDialog dialog(c.mode);
        EXPECT_EQ(dialog.windowTitle(), c.title);
        EXPECT_EQ(Field(dialog, "addressEdit")->isEnabled(), c.fAddressEnabled) << c.title;
        EXPECT_EQ(Field(dialog, "addressEdit")->maxLength(), 35);
    }
}

// A valid address is entered, so the missing model is the only reason for the refusal. It is
// silent: no box, and storeEntry reports false.
TEST_F(EditAddress, WithoutAModelOkDoesNothing)
{
    EditAddressDialog dialog(EditAddressDialog::AddSending);
    Field(dialog, "addressEdit")->setText(ForeignAddress());
    EXPECT_TRUE(PressOk(dialog).empty());
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.storeEntry());
}

// A new payee: refusals give their warning, quoting the text, and the
// dialog stays open; a good one is stored with its label.
TEST_F(EditAddress, NewSendingAddressRefusalsAndSuccess)
{
    const QString strNew = ForeignAddress();
    const struct {
        QString address;
        QString warning; // empty: accepted
    } cases[] = {
        {"notanaddress", "The entered address \"notanaddress\" is not a valid Tovaline address."},
        {"", "The entered address \"\" is not a valid Tovaline address."},
        {strPayee, "The entered address \"" + strPayee + "\" is already in the address book."},
        {strOwn, "The entered address \"" + strOwn + "\" is already in the address book."},
        {strNew, ""},
    };
    for (const auto& c : cases) {
        // A new dialog for each case, so that a result left by one cannot pass for the result of
        // the next.
        EditAddressDialog dialog(EditAddressDialog::AddSending);
        dialog.attachAddressModel(table);
        Field(dialog, "labelEdit")->setText("shop");
        Field(dialog, "addressEdit")->setText(c.address);
        const std::vector<BoxSeen> boxes = PressOk(dialog);
        if (c.warning.isEmpty()) {
            EXPECT_TRUE(boxes.empty());
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(dialog.enteredAddress(), c.address);
            continue;
        }
        // Stops the test when no box came, since the lines below read the first one.
        ASSERT_EQ(boxes.size(), 1u) << c.address.toStdString();
        EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
        EXPECT_EQ(boxes[0].title, "New sending address");
        EXPECT_EQ(boxes[0].text, c.warning);
        EXPECT_NE(dialog.result(), QDialog::Accepted);
    }
    // The lookup goes through the table, so it also shows that the wallet's change reached the
    // view. Kind "S" marks a sending entry.
    const int row = table->rowOfAddress(strNew);
    ASSERT_GE(row, 0);
    EXPECT_EQ(table->index(row, AddressTableModel::LabelColumn).data(Qt::EditRole).toString(), "shop");
    EXPECT_EQ(table->index(row, 0).data(AddressTableModel::EntryKindRole).toString(), "S");
    // Own address, payee and the one new entry: the four refused attempts added nothing.
    EXPECT_EQ(table->rowCount(), 3);
}

TEST_F(EditAddress, NewReceivingAddressComesFromTheKeyPool)
{
    EditAddressDialog dialog(EditAddressDialog::AddReceiving);
    dialog.attachAddressModel(table);
    Field(dialog, "labelEdit")->setText("salary");
    // Setting text from code works even on a disabled field. The text is no valid address, so the
    // validity check below proves that it was replaced by a generated one.
    Field(dialog, "addressEdit")->setText("ignored");
    EXPECT_TRUE(PressOk(dialog).empty());
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    const QString strNew = dialog.enteredAddress();
    EXPECT_TRUE(model->isValidAddress(strNew));
    const int row = table->rowOfAddress(strNew);
    ASSERT_GE(row, 0);
    EXPECT_EQ(table->index(row, 0).data(AddressTableModel::EntryKindRole).toString(), "R");
    EXPECT_EQ(BookLabel(strNew), "salary");
}

TEST_F(EditAddress, NewReceivingAddressOnALockedWallet)
{
    // Encrypting leaves the wallet locked, which the next line confirms before the test relies on
    // it.
    ASSERT_TRUE(model->setEncrypted(true, "editor pass"));
    ASSERT_EQ(model->encryptionState(), EncryptedLocked);
    bool fUnlock = false;
    // Plays the part of the passphrase prompt. It runs inside accept, so the dialog can look at
    // the lock state right after asking. While fUnlock is false it does nothing, like a user who
    // cancels.
    QObject::connect(model.get(), &WalletModel::requireUnlock, model.get(), [&] {
        if (fUnlock)
            model->setLocked(false, "editor pass");
    });
    EditAddressDialog dialog(EditAddressDialog::AddReceiving);
    dialog.attachAddressModel(table);
    const std::vector<BoxSeen> boxes = PressOk(dialog);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes[0].text, "Could not unlock wallet.");
    EXPECT_NE(dialog.result(), QDialog::Accepted);

    // The same dialog is used again: a failed unlock must leave it able to succeed on the next
    // try.
    fUnlock = true;
    EXPECT_TRUE(PressOk(dialog).empty());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_GE(table->rowOfAddress(dialog.enteredAddress()), 0);
    // The unlock lasts only for the one operation; afterwards the wallet is locked again.
    EXPECT_EQ(model->encryptionState(), EncryptedLocked);
}

TEST_F(EditAddress, EditReceivingChangesOnlyTheLabel)
{
    EditAddressDialog dialog(EditAddressDialog::ChangeReceiving);
    dialog.attachAddressModel(table);
    // The model has to be attached first, as the row number refers to its table. Both fields are
    // then filled from that row.
    dialog.showRow(table->rowOfAddress(strOwn));
    EXPECT_EQ(Field(dialog, "labelEdit")->text(), "own");
    EXPECT_EQ(Field(dialog, "addressEdit")->text(), strOwn);
    Field(dialog, "labelEdit")->setText("mine");
    EXPECT_TRUE(PressOk(dialog).empty());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.enteredAddress(), strOwn);
    EXPECT_EQ(BookLabel(strOwn), "mine");
}

// The unchanged address is already in the book, but it is the entry's own, so it must not be
// refused as a duplicate.
TEST_F(EditAddress, EditWithNothingChangedCloses)
{
    EditAddressDialog dialog(EditAddressDialog::ChangeSending);
    dialog.attachAddressModel(table);
    dialog.showRow(table->rowOfAddress(strPayee));
    EXPECT_TRUE(PressOk(dialog).empty());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.enteredAddress(), strPayee);
}

// A refused address change is shown and keeps the dialog open; the entry
// keeps its old address (a changed label is still stored).
TEST_F(EditAddress, EditSendingRefusedAddressStaysOpen)
{
    const struct {
        QString address;
        QString warning;
    } cases[] = {
        {"1nvalid", "The entered address \"1nvalid\" is not a valid Tovaline address."},
        {"", "The entered address \"\" is not a valid Tovaline address."},
        {strOwn, "The entered address \"" + strOwn + "\" is already in the address book."},
    };
    int n = 0;
    for (const auto& c : cases) {
        EditAddressDialog dialog(EditAddressDialog::ChangeSending);
        dialog.attachAddressModel(table);
        dialog.showRow(table->rowOfAddress(strPayee));
        // The wallet is shared by all cases, so each needs its own label: "renamed 1", then
        // "renamed 2", then "renamed 3". With a repeated one, the label check could pass on what
        // an earlier case stored.
        const QString strLabel = QString("renamed %1").arg(++n);
        Field(dialog, "labelEdit")->setText(strLabel);
        Field(dialog, "addressEdit")->setText(c.address);
        const std::vector<BoxSeen> boxes = PressOk(dialog);
        ASSERT_EQ(boxes.size(), 1u) << c.address.toStdString();
        EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
        EXPECT_EQ(boxes[0].title, "Edit sending address");
        EXPECT_EQ(boxes[0].text, c.warning);
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        // The old address is still listed, now under the new label: label and address are stored
        // separately, and only the address was refused.
        EXPECT_GE(table->rowOfAddress(strPayee), 0);
        EXPECT_EQ(BookLabel(strPayee), strLabel);
        // Entering another entry's address must not overwrite that entry's label.
        EXPECT_EQ(BookLabel(strOwn), "own");
    }
}

// Changing the address moves the entry: the old one disappears and the new one carries the label
// typed in the same edit, not "payee". Wallet and table are checked separately, and -1 means that
// the table has no such row.
TEST_F(EditAddress, EditSendingLabelAndAddressTogetherKeepsTheNewLabel)
{
    const QString strNew = ForeignAddress();
    EditAddressDialog dialog(EditAddressDialog::ChangeSending);
    dialog.attachAddressModel(table);
    dialog.showRow(table->rowOfAddress(strPayee));
    Field(dialog, "labelEdit")->setText("moved shop");
    Field(dialog, "addressEdit")->setText(strNew);
    EXPECT_TRUE(PressOk(dialog).empty());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.enteredAddress(), strNew);
    EXPECT_EQ(BookLabel(strPayee), "<none>");
    EXPECT_EQ(BookLabel(strNew), "moved shop");
    EXPECT_EQ(table->rowOfAddress(strPayee), -1);
    const int row = table->rowOfAddress(strNew);
    ASSERT_GE(row, 0);
    EXPECT_EQ(table->index(row, AddressTableModel::LabelColumn).data(Qt::EditRole).toString(), "moved shop");
}

TEST_F(EditAddress, PresetAddressFillsTheField)
{
    const QString strNew = ForeignAddress();
    EditAddressDialog dialog(EditAddressDialog::AddSending);
    dialog.attachAddressModel(table);
    dialog.presetAddress(strNew);
    // The preset counts as the entered address at once, before anything is stored.
    EXPECT_EQ(dialog.enteredAddress(), strNew);
    EXPECT_EQ(Field(dialog, "addressEdit")->text(), strNew);
    Field(dialog, "labelEdit")->setText("from history");
    EXPECT_TRUE(PressOk(dialog).empty());
    EXPECT_EQ(BookLabel(strNew), "from history");
}

// A wallet without a file refuses every write: a critical box, the dialog open.
TEST(EditAddressWriteFailure, ARefusedWriteGetsACriticalBox)
{
    OptionsModel options;
    CWallet wallet;
    CKey key;
    key.GenerateNew();
    {
        // The entry is put straight into the map, because storing it the usual way would need a
        // file. It must be there before the model is built, since row 0 is used below.
        SCOPED_LOCK(wallet.cs_wallet);
        wallet.mapAddressBook[key.GetPubKey().ComputeKeyId()] = "kept";
    }
    WalletModel model(&wallet, &options);
    // An empty address means that the field is left as it is. The three cases thus try a new
    // entry, a label change alone and an address change alone, so each write is refused on its
    // own.
    const struct {
        EditAddressDialog::Mode mode;
        QString label, address;
    } cases[] = {
        {EditAddressDialog::AddSending, "new", ForeignAddress()},
        {EditAddressDialog::ChangeSending, "changed", ""},
        {EditAddressDialog::ChangeSending, "kept", ForeignAddress()},
    };
    for (const auto& c : cases) {
        EditAddressDialog dialog(c.mode);
        dialog.attachAddressModel(model.addressTable());
        // The book holds a single entry, so it is row 0.
        if (c.mode == EditAddressDialog::ChangeSending)
            dialog.showRow(0);
        dialog.findChild<QLineEdit*>("labelEdit")->setText(c.label);
        if (!c.address.isEmpty())
            dialog.findChild<QLineEdit*>("addressEdit")->setText(c.address);
        BoxAnswerer answerer(QMessageBox::Ok);
        dialog.accept();
        ASSERT_EQ(answerer.boxes.size(), 1u) << c.label.toStdString();
        EXPECT_EQ(answerer.boxes[0].icon, QMessageBox::Critical);
        EXPECT_EQ(answerer.boxes[0].text, "The address book entry could not be written to the wallet file.");
        EXPECT_NE(dialog.result(), QDialog::Accepted);
    }
    SCOPED_LOCK(wallet.cs_wallet);
    // Neither the refused new entry nor the refused address change may leave anything in memory:
    // what the file did not take must not show up in the book.
    EXPECT_EQ(wallet.mapAddressBook.size(), 1u);
}

} // namespace

namespace {

// Each mode filled in, and each box, on screen.
class EditAddressOnScreen : public EditAddress
{
protected:
    std::vector<ShotBox> PressOkShot(EditAddressDialog& dialog, const QString& shot)
    {
        BoxShooter shooter;
        // The name is set before accept, because the box opens and closes inside that call. Unlike
        // PressOk, no events are processed afterwards; callers look only at the boxes and at the
        // dialogs themselves, not at the table.
        shooter.shot = shot;
        dialog.accept();
        return shooter.boxes;
    }
};

TEST_F(EditAddressOnScreen, ModesAndBoxes)
{
    const struct {
        EditAddressDialog::Mode mode;
        const char* shot;
    } modes[] = {
        {EditAddressDialog::AddReceiving, "editaddress_new_receiving"},
        {EditAddressDialog::AddSending, "editaddress_new_sending"},
        {EditAddressDialog::ChangeReceiving, "editaddress_edit_receiving"},
        {EditAddressDialog::ChangeSending, "editaddress_edit_sending"},
    };
    for (const auto& m : modes) {
        EditAddressDialog dialog(m.mode);
        dialog.attachAddressModel(table);
        if (m.mode == EditAddressDialog::ChangeReceiving)
            dialog.showRow(table->rowOfAddress(strOwn));
        else if (m.mode == EditAddressDialog::ChangeSending)
            dialog.showRow(table->rowOfAddress(strPayee));
        else if (m.mode == EditAddressDialog::AddSending)
            Field(dialog, "addressEdit")->setText(ForeignAddress());
        dialog.show();
        // The picture is taken only once the window is up, as showing it may take some turns of
        // the event loop.
        ASSERT_TRUE(WaitUntil([&] { return dialog.isVisible(); }));
        EXPECT_FALSE(SaveScreenshot(&dialog, m.shot).isEmpty());
    }

    EditAddressDialog dialog(EditAddressDialog::AddSending);
    dialog.attachAddressModel(table);
    dialog.show();
    // The box quotes what was typed, so markup has to appear as literal text. The plain text
    // format checked below ensures this; as rich text the tags would be interpreted.
    Field(dialog, "addressEdit")->setText("<b>notanaddress</b>");
    std::vector<ShotBox> boxes = PressOkShot(dialog, "editaddress_box_invalid");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].format, Qt::PlainText);
    EXPECT_EQ(boxes[0].buttons, std::vector<QString>{"OK"});
    // The dialog stayed open, so the duplicate case goes on in the same one with just the address
    // replaced.
    EXPECT_TRUE(dialog.isVisible());
    Field(dialog, "addressEdit")->setText(strPayee);
    boxes = PressOkShot(dialog, "editaddress_box_duplicate");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].format, Qt::PlainText);

    // Done after the sending cases because it locks the wallet. Nothing here answers the request
    // to unlock, so pressing OK fails at once.
    ASSERT_TRUE(model->setEncrypted(true, "screen pass"));
    EditAddressDialog receiving(EditAddressDialog::AddReceiving);
    receiving.attachAddressModel(table);
    receiving.show();
    boxes = PressOkShot(receiving, "editaddress_box_unlock_failed");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);

    CWallet fileless;
    {
        SCOPED_LOCK(fileless.cs_wallet);
        fileless.mapAddressBook[CSarvexAddress(ForeignAddress().toStdString()).GetDestination()] = "kept";
    }
    // Declared after its wallet and before its dialog. Locals are destroyed in reverse order, so
    // the dialog goes first, then the model, then the wallet.
    WalletModel filelessModel(&fileless, &options);
    EditAddressDialog refused(EditAddressDialog::ChangeSending);
    refused.attachAddressModel(filelessModel.addressTable());
    refused.showRow(0);
    refused.show();
    Field(refused, "labelEdit")->setText("changed");
    boxes = PressOkShot(refused, "editaddress_box_write_failed");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(refused.isVisible());
}

} // namespace
