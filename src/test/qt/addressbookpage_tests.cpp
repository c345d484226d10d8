// The address book page over a real wallet file: each tab as a page and as
// a picker (buttons, menus, accept and reject), the commands on the
// selected entry, the selection of a new address once its row comes in,
// and the export with its failure box.
#include "qt/addressbookpage.h"

#include "qt/editaddressdialog.h"

#include "test/qt/addressbookwallet.h"
#include "test/qt/boxshooter.h"
#include "test/qt/guitestutil.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Runs `act` once the next modal widget of type T is up (polling, since it
// opens inside the call under test).
template <typename T>
void OnNextModal(std::function<void(T*)> act)
{
    // The timer lives on the heap because this function returns before the modal widget opens. It
    // has no parent and frees itself after the first match.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [=] {
        // The cast gives null both when no modal widget is up and when one of another type is, so
        // the timer just tries again on its next tick.
        auto* widget = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!widget || !widget->isVisible())
            return;
        // The timer stops before act() runs, since act() may process events and a further tick
        // would then call it twice. deleteLater() puts off the deletion because this lambda is
        // still running from the timer's own signal.
        poll->stop();
        poll->deleteLater();
        act(widget);
    });
    poll->start(10);
}

// Answers the next save dialog with `name`, or cancels it when empty.
void AnswerSaveDialog(const QString& name)
{
    // This only arms the answer, so it has to be called before the click that opens the dialog;
    // that click does not return until the dialog is closed.
    OnNextModal<QFileDialog>([=](QFileDialog* dialog) {
        if (name.isEmpty()) {
            dialog->reject();
            return;
        }
        // The edit is looked up by the object name it has inside Qt's own file dialog. A
        // platform-native dialog has no such child, hence the null check.
        if (QLineEdit* nameEdit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            nameEdit->setText(name);
        // QFileDialog declares accept() protected, while it is public in QDialog. The call through
        // the base is virtual, so the file dialog's own handling still runs.
        static_cast<QDialog*>(dialog)->accept();
    });
}

// Adds page helpers to the wallet fixture. Here `table` is the fixture's address model, while
// page.table() is the view, whose model holds only the rows of that page's tab. Rows found by
// these helpers are therefore view rows and must not be used as indexes into the fixture's model.
class AddressBook : public AddressBookWalletTest
{
protected:
    std::unique_ptr<AddressBookPage> Page(AddressBookPage::Purpose purpose, AddressBookPage::Tab tab)
    {
        auto page = std::make_unique<AddressBookPage>(purpose, tab);
        page->attachAddressModel(table);
        return page;
    }
    static QPushButton* Button(AddressBookPage& page, const char* name)
    {
        return page.findChild<QPushButton*>(name);
    }
    // The proxy row showing `address`, or -1.
    static int ShownRow(AddressBookPage& page, const QString& address)
    {
        QAbstractItemModel* shown = page.table()->model();
        for (int row = 0; row < shown->rowCount(); ++row)
            if (shown->index(row, AddressTableModel::AddressColumn).data(Qt::EditRole).toString() == address)
                return row;
        return -1;
    }
    static QStringList ShownAddresses(AddressBookPage& page)
    {
        QStringList addresses;
        QAbstractItemModel* shown = page.table()->model();
        for (int row = 0; row < shown->rowCount(); ++row)
            addresses << shown->index(row, AddressTableModel::AddressColumn).data(Qt::EditRole).toString();
        return addresses;
    }
    static QString SelectedAddress(AddressBookPage& page)
    {
        // selectedRows() counts a row only when all of its columns are selected, which is what
        // selectRow() and a row-wise click produce. With several rows selected, only the first is
        // reported.
        const QModelIndexList rows = page.table()->selectionModel()->selectedRows(AddressTableModel::AddressColumn);
        return rows.isEmpty() ? QString() : rows.at(0).data(Qt::EditRole).toString();
    }
    static void Select(AddressBookPage& page, const QString& address)
    {
        const int row = ShownRow(page, address);
        // A fatal assertion needs a function returning void and leaves only this helper. The
        // calling test goes on with nothing selected, so its later checks can fail as well.
        ASSERT_GE(row, 0);
        page.table()->selectRow(row);
    }
    // The menu as its action texts, "-" for a separator.
    static QStringList MenuTexts(AddressBookPage& page)
    {
        QStringList texts;
        for (QAction* action : page.menu()->actions())
            texts << (action->isSeparator() ? QString("-") : action->text());
        return texts;
    }
    // Runs the events already queued, for changes that reach the page through the event loop and
    // not inside the call that caused them.
    static void Deliver() { QCoreApplication::processEvents(); }
};

TEST_F(AddressBook, EachTabShowsItsKindAndItsButtons)
{
    // Two independent rules make up the table: the tab decides between Delete (sending) and Sign
    // (receiving), and the purpose decides between Export (managing) and the button box (picking).
    // The pickers have no expected explanation, so for them the text is not compared.
    const struct {
        AddressBookPage::Purpose purpose;
        AddressBookPage::Tab tab;
        bool fDeleteShown, fSignShown, fExportShown, fButtonBoxShown;
        const char* explanation;
    } cases[] = {
        {AddressBookPage::ManageBook, AddressBookPage::SendingAddresses, true, false, true, false,
         "These are your Tovaline addresses for sending payments. Always check the amount and the receiving "
         "address before sending coins."},
        {AddressBookPage::ManageBook, AddressBookPage::ReceivingAddresses, false, true, true, false,
         "These are your Tovaline addresses for receiving payments. You may want to give a different one to each "
         "sender so you can keep track of who is paying you."},
        {AddressBookPage::PickAddress, AddressBookPage::SendingAddresses, true, false, false, true, nullptr},
        {AddressBookPage::PickAddress, AddressBookPage::ReceivingAddresses, false, true, false, true, nullptr},
    };
    for (const auto& c : cases) {
        auto page = Page(c.purpose, c.tab);
        // isVisible() is false for every child of a window that is not shown, so without this call
        // the checks for visible buttons would fail.
        page->show();
        const bool fSending = c.tab == AddressBookPage::SendingAddresses;
        SCOPED_TRACE(testing::Message() << c.purpose << c.tab);
        EXPECT_EQ(page->windowTitle(), "Address Book");
        EXPECT_EQ(Button(*page, "deleteAddress")->isVisible(), c.fDeleteShown);
        EXPECT_EQ(Button(*page, "signMessage")->isVisible(), c.fSignShown);
        EXPECT_EQ(Button(*page, "exportButton")->isVisible(), c.fExportShown);
        EXPECT_FALSE(Button(*page, "showQRCode")->isVisible());
        EXPECT_EQ(page->findChild<QDialogButtonBox*>("buttonBox")->isVisible(), c.fButtonBoxShown);
        auto* explanation = page->findChild<QLabel*>("labelExplanation");
        EXPECT_EQ(explanation->textFormat(), Qt::PlainText);
        if (c.explanation) {
            EXPECT_EQ(explanation->text(), c.explanation);
        }
        EXPECT_EQ(ShownAddresses(*page), QStringList{fSending ? strPayee : strOwn});
        // Comparing two booleans checks both directions: a picker must have no edit triggers, and
        // a managed page must have some.
        EXPECT_EQ(page->table()->editTriggers() == QAbstractItemView::NoEditTriggers,
                  c.purpose == AddressBookPage::PickAddress);
        // Nothing selected: the commands on an entry are off.
        for (const char* name : {"copyAddress", "deleteAddress", "signMessage", "verifyMessage"})
            EXPECT_FALSE(Button(*page, name)->isEnabled()) << name;
        EXPECT_TRUE(Button(*page, "newAddress")->isEnabled());
    }
}

TEST_F(AddressBook, MenusPerTab)
{
    auto sending = Page(AddressBookPage::ManageBook, AddressBookPage::SendingAddresses);
    // Other tests reach these actions by position, and the separator counts: 1 is Copy Label, 2 is
    // Edit, 4 is the separator and 5 is Send Coins. Adding or moving an entry means changing those
    // indexes too.
    EXPECT_EQ(MenuTexts(*sending),
              (QStringList{"&Copy Address", "Copy &Label", "&Edit", "&Delete", "-", "Send &Coins", "&Verify Message"}));
    auto receiving = Page(AddressBookPage::ManageBook, AddressBookPage::ReceivingAddresses);
    EXPECT_EQ(MenuTexts(*receiving), (QStringList{"&Copy Address", "Copy &Label", "&Edit", "-", "Sign &Message"}));
}

TEST_F(AddressBook, SelectionSetsTheButtons)
{
    auto sending = Page(AddressBookPage::ManageBook, AddressBookPage::SendingAddresses);
    sending->show();
    Select(*sending, strPayee);
    EXPECT_TRUE(Button(*sending, "copyAddress")->isEnabled());
    EXPECT_TRUE(Button(*sending, "deleteAddress")->isEnabled());
    // Delete and Verify belong to the sending tab and Sign to the receiving tab. The button of the
    // other kind is hidden, not merely disabled, which is why some checks ask for visibility and
    // others for the enabled state.
    EXPECT_TRUE(Button(*sending, "verifyMessage")->isVisible());
    EXPECT_FALSE(Button(*sending, "signMessage")->isVisible());

    auto receiving = Page(AddressBookPage::ManageBook, AddressBookPage::ReceivingAddresses);
    receiving->show();
    Select(*receiving, strOwn);
    EXPECT_TRUE(Button(*receiving, "signMessage")->isEnabled());
    EXPECT_FALSE(Button(*receiving, "deleteAddress")->isVisible());
    EXPECT_FALSE(Button(*receiving, "verifyMessage")->isVisible());
    EXPECT_TRUE(Button(*receiving, "copyAddress")->isEnabled());
    // The buttons must follow the selection in both directions. Without the update on clearing, a
    // command could be clicked with no entry to act on.
    receiving->table()->clearSelection();
    EXPECT_FALSE(Button(*receiving, "signMessage")->isEnabled());
    EXPECT_FALSE(Button(*receiving, "copyAddress")->isEnabled());
}

TEST_F(AddressBook, CommandsOnTheSelectedEntry)
{
    auto sending = Page(AddressBookPage::ManageBook, AddressBookPage::SendingAddresses);
    // The spies are connected before the first trigger, so a signal sent with nothing selected
    // would be counted. In at(0).at(0) below, the first index picks the emission and the second
    // its argument.
    QSignalSpy sends(sending.get(), &AddressBookPage::sendCoins);
    QSignalSpy verifies(sending.get(), &AddressBookPage::verifyMessage);
    const QList<QAction*> actions = sending->menu()->actions();
    actions.at(5)->trigger(); // nothing selected: nothing sent
    EXPECT_EQ(sends.count(), 0);

    Select(*sending, strPayee);
    Button(*sending, "copyAddress")->click();
    EXPECT_EQ(QApplication::clipboard()->text(), strPayee);
    actions.at(1)->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), "payee");
    actions.at(5)->trigger();
    Button(*sending, "verifyMessage")->click();
    // A count of one covers both triggers of Send Coins: the early one without a selection added
    // nothing, the later one added one. The assertion is fatal because the next line reads the
    // first emission.
    ASSERT_EQ(sends.count(), 1);
    EXPECT_EQ(sends.at(0).at(0).toString(), strPayee);
    ASSERT_EQ(verifies.count(), 1);
    EXPECT_EQ(verifies.at(0).at(0).toString(), strPayee);

    auto receiving = Page(AddressBookPage::ManageBook, AddressBookPage::ReceivingAddresses);
    QSignalSpy signs(receiving.get(), &AddressBookPage::signMessage);
    Select(*receiving, strOwn);
    Button(*receiving, "signMessage")->click();
    ASSERT_EQ(signs.count(), 1);
    EXPECT_EQ(signs.at(0).at(0).toString(), strOwn);

    // Delete removes a payee once the wallet's notification is in.
    Button(*sending, "deleteAddress")->click();
    // The click changes the wallet's book, but the row leaves the view only when the queued
    // notification is handled. Checking the rows before this call could still find the payee.
    Deliver();
    EXPECT_TRUE(ShownAddresses(*sending).isEmpty());
    EXPECT_EQ(BookLabel(strPayee), "<none>");
}

TEST_F(AddressBook, AnEmptyLabelCopiesEmpty)
{
    const QString strBare = AddPayee("");
    // Puts the row into the table by a direct call, so the page shows it without waiting for the
    // event loop. The third argument tells an own address (true) from a payee (false); the last is
    // 0 for an address just added and 1 for one already in the table.
    table->updateEntry(strBare, "", false, 0);
    auto sending = Page(AddressBookPage::ManageBook, AddressBookPage::SendingAddresses);
    Select(*sending, strBare);
    // The clipboard starts with other text, so an action that skips empty labels would leave
    // "before" there and fail the check.
    QApplication::clipboard()->setText("before");
    sending->menu()->actions().at(1)->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), "");
}

TEST_F(AddressBook, AKindChangeMovesTheRowBetweenTabs)
{
    auto sending = Page(AddressBookPage::ManageBook, AddressBookPage::SendingAddresses);
    auto receiving = Page(AddressBookPage::ManageBook, AddressBookPage::ReceivingAddresses);
    // The same address is now reported as an own one. Both pages filter one shared table, so this
    // single call has to take the row out of one view and bring it into the other, with no event
    // processing in between.
    table->updateEntry(strPayee, "payee", true, 1);
    EXPECT_TRUE(ShownAddresses(*sending).isEmpty());
    EXPECT_TRUE(ShownAddresses(*receiving).contains(strPayee));
}

TEST_F(AddressBook, EditActionOpensTheEditorOnTheSelectedRow)
{
    auto sending = Page(AddressBookPage::ManageBook, AddressBookPage::SendingAddresses);
    // No answer is armed for a dialog yet, so an editor opened here by mistake would wait for
    // input and stall the test.
    sending->menu()->actions().at(2)->trigger(); // nothing selected: no editor
    Select(*sending, strPayee);
    QString shownAddress;
    // The handler runs while the trigger() call below is still waiting for the editor, so the
    // local it captures by reference is alive, and is filled in by the time trigger() returns.
    OnNextModal<EditAddressDialog>([&](EditAddressDialog* dialog) {
        shownAddress = dialog->findChild<QLineEdit*>("addressEdit")->text();
        EXPECT_EQ(dialog->windowTitle(), "Edit sending address");
        dialog->findChild<QLineEdit*>("labelEdit")->setText("renamed");
        dialog->accept();
    });
    sending->menu()->actions().at(2)->trigger();
    EXPECT_EQ(shownAddress, strPayee);
    EXPECT_EQ(BookLabel(strPayee), "renamed");
}

// After "New Address" the new row is selected once it comes in; a row
// inserted later is not.
TEST_F(AddressBook, ANewAddressIsSelectedOnce)
{
    auto receiving = Page(AddressBookPage::ManageBook, AddressBookPage::ReceivingAddresses);
    receiving->show();
    QString strNew;
    OnNextModal<EditAddressDialog>([&](EditAddressDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "New receiving address");
        EXPECT_EQ(dialog->parentWidget(), receiving.get());
        // The list is sorted by label, so "zz new" lands after the existing "own" entry. Selecting
        // the first row by habit would therefore not pass for selecting the new one.
        dialog->findChild<QLineEdit*>("labelEdit")->setText("zz new");
        dialog->accept();
        // The address is read after accept(). Nothing was typed into an address field, yet the
        // accepted dialog must report one, and the page is expected to select that same address.
        strNew = dialog->enteredAddress();
    });
    Button(*receiving, "newAddress")->click();
    ASSERT_FALSE(strNew.isEmpty());
    // The row may come in after the click has returned, so the selection is polled for. Once it is
    // there, the table must also have the keyboard focus.
    EXPECT_TRUE(WaitUntil([&] { return SelectedAddress(*receiving) == strNew; }));
    EXPECT_EQ(receiving->focusWidget(), receiving->table());

    // Starts again from an empty selection, so anything selected at the end can only come from the
    // later row.
    receiving->table()->clearSelection();
    const QString strLater = AddOwn("later");
    table->updateEntry(strLater, "later", true, 0);
    // Makes sure the later row really is in the view. Without this, the empty selection checked
    // next would prove nothing.
    EXPECT_GE(ShownRow(*receiving, strLater), 0);
    EXPECT_EQ(SelectedAddress(*receiving), "");
}

TEST_F(AddressBook, NewAddressWithoutAModelDoesNothing)
{
    // Built directly and not through Page(), which would attach the address model.
    AddressBookPage page(AddressBookPage::ManageBook, AddressBookPage::SendingAddresses);
    bool fOpened = false;
    QTimer poll;
    // The result is latched with |=, so a dialog seen on one tick is remembered even if it is gone
    // on the next.
    QObject::connect(&poll, &QTimer::timeout, [&] { fOpened |= QApplication::activeModalWidget() != nullptr; });
    poll.start(5);
    Button(page, "newAddress")->click();
    // Gives the 5 ms timer several ticks after the click has returned; it cannot fire unless
    // events are processed.
    QTest::qWait(30);
    EXPECT_FALSE(fOpened);
}

TEST_F(AddressBook, AManagedPageIsNeverClosedByDone)
{
    auto page = Page(AddressBookPage::ManageBook, AddressBookPage::SendingAddresses);
    page->show();
    // A row is selected because a picker would accept in this state. The managed page must ignore
    // the request even so, and must ignore reject() too, since it is not a dialog to be answered.
    Select(*page, strPayee);
    page->done(QDialog::Accepted);
    page->reject();
    EXPECT_TRUE(page->isVisible());
}

// The picker: a double click accepts with that row; OK or Escape with
// nothing selected rejects; a rejected picker is rejected even with a row.
TEST_F(AddressBook, PickerAcceptAndRejectRules)
{
    // The double click case selects nothing beforehand because the click itself selects the row.
    // The "ok" and "escape" cases come with and without a row, which shows that the selection
    // matters for OK but not for Escape.
    const struct {
        const char* how;
        bool fSelect;
        int expected;
    } cases[] = {
        {"double click", false, QDialog::Accepted},
        {"ok", true, QDialog::Accepted},
        {"ok", false, QDialog::Rejected},
        {"escape", true, QDialog::Rejected},
        {"escape", false, QDialog::Rejected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.how << c.fSelect);
        auto picker = Page(AddressBookPage::PickAddress, AddressBookPage::SendingAddresses);
        const QString how = c.how;
        // exec() below blocks, so the input is queued first and runs once the dialog's own event
        // loop has started. `how` is copied into the lambda; the picker and the case are captured
        // by reference and outlive exec().
        QTimer::singleShot(0, picker.get(), [&, how] {
            QTableView* view = picker->table();
            if (c.fSelect)
                Select(*picker, strPayee);
            if (how == "double click") {
                // visualRect() gives viewport coordinates, so the clicks go to the viewport and
                // not to the view. Row 0 is the payee, the only entry on this tab, and the label
                // column is the cell where a managed page could start an edit.
                const QRect rect = view->visualRect(view->model()->index(0, AddressTableModel::LabelColumn));
                // A real double click: a press and release, then the double-click press.
                QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
                QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
            } else if (how == "ok") {
                picker->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
            } else {
                // The key goes to the table, not to the picker, so this also checks that the table
                // lets Escape through to the dialog.
                QTest::keyClick(view, Qt::Key_Escape);
            }
            // A picker left open would hang the test: close it anyway.
            QTimer::singleShot(2000, picker.get(), [&] { picker->QDialog::done(99); });
        });
        // The fallback calls QDialog::done() by its qualified name, which skips the page's own
        // version and closes the picker in any state. Its code 99 is neither Accepted (1) nor
        // Rejected (0), so a picker that had to be closed this way fails the comparison.
        const int result = picker->exec();
        EXPECT_EQ(result, c.expected);
        if (result == QDialog::Accepted) {
            EXPECT_EQ(picker->returnValue, strPayee);
        }
        EXPECT_EQ(BookLabel(strPayee), "payee"); // a double click never edits in a picker
    }
}

TEST_F(AddressBook, APickerWithoutAModelCloses)
{
    AddressBookPage picker(AddressBookPage::PickAddress, AddressBookPage::ReceivingAddresses);
    // Queued before exec() so that it runs inside the dialog's loop. With no model there is no
    // selection to consult, and reject() must still end the loop and leave returnValue empty.
    QTimer::singleShot(0, &picker, [&] { picker.reject(); });
    EXPECT_EQ(picker.exec(), QDialog::Rejected);
    EXPECT_TRUE(picker.returnValue.isEmpty());
}

QString ReadFile(const QString& path)
{
    // The file is opened without the Text flag, so line endings are not translated and the
    // comparison sees the bytes as written. If it cannot be opened, the check fails and the result
    // is an empty string.
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QString::fromUtf8(file.readAll());
}

// Adds nothing to the fixture; it gives the export and screenshot tests a suite name of their own,
// by which they can be picked or left out.
class AddressBookOnScreen : public AddressBook
{
};

TEST_F(AddressBookOnScreen, ExportWritesTheShownRowsInOrder)
{
    const QString strQuoted = AddOwn("a\"b");
    const QString strFormula = AddOwn("=1+2");
    auto receiving = Page(AddressBookPage::ManageBook, AddressBookPage::ReceivingAddresses);
    // The page already exists, so these calls bring the two rows into its view while it is
    // attached, and the export has to include them.
    table->updateEntry(strQuoted, "a\"b", true, 0);
    table->updateEntry(strFormula, "=1+2", true, 0);
    receiving->show();
    const QString path = QString::fromStdString(PathOf("receiving.csv"));

    AnswerSaveDialog(""); // cancelled: nothing written
    Button(*receiving, "exportButton")->click();
    EXPECT_FALSE(QFile::exists(path));

    AnswerSaveDialog(path);
    // In place before the click so that a message box from the export would be recorded. A
    // successful export must show none.
    BoxShooter shooter;
    Button(*receiving, "exportButton")->click();
    EXPECT_TRUE(shooter.boxes.empty());
    // Sorted by label as shown: "=1+2", "a\"b", "own".
    const QString expected = "\"Label\",\"Address\"\n"
                             "\"'=1+2\",\"" + strFormula + "\"\n"
                             "\"a\"\"b\",\"" + strQuoted + "\"\n"
                             "\"own\",\"" + strOwn + "\"\n";
    // Quotes inside a field are doubled, so a"b is written as "a""b". The label =1+2 gets a
    // leading apostrophe, which keeps a spreadsheet from evaluating it as a formula.
    EXPECT_EQ(ReadFile(path), expected);
}

TEST_F(AddressBookOnScreen, AFailedExportShowsOneAbort)
{
    auto sending = Page(AddressBookPage::ManageBook, AddressBookPage::SendingAddresses);
    sending->show();
    // A directory that does not exist: the file cannot be opened.
    const QString dir = QString::fromStdString(PathOf("missing")) + "/<b>book<i>.csv";
    AnswerSaveDialog(dir);
    BoxShooter shooter(QMessageBox::Abort);
    shooter.shot = "addressbook_box_export_failed";
    Button(*sending, "exportButton")->click();
    // Fatal, because the lines below index the first box. The exact count also catches an export
    // that reports the same failure twice.
    ASSERT_EQ(shooter.boxes.size(), 1u);
    EXPECT_EQ(shooter.boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(shooter.boxes[0].title, "Error exporting");
    EXPECT_EQ(shooter.boxes[0].text, "Could not write to file " + dir + ".");
    // The path contains <b> and <i> on purpose: in plain text format they appear as typed, while
    // rich text would swallow them as markup and show a wrong file name.
    EXPECT_EQ(shooter.boxes[0].format, Qt::PlainText);
    EXPECT_EQ(shooter.boxes[0].buttons, std::vector<QString>{"Abort"});
}

TEST_F(AddressBookOnScreen, Screenshots)
{
    AddPayee("Coffee shop");
    AddPayee("");
    AddOwn("Savings");
    // The entries were added before this line, so the new model finds them in the wallet and no
    // updateEntry() calls are needed. `table` must be fetched again, since the previous one came
    // from the model replaced here, and pages may be created only after that.
    model = std::make_unique<WalletModel>(wallet.get(), &options); // reads the book afresh
    table = model->addressTable();
    const struct {
        AddressBookPage::Purpose purpose;
        AddressBookPage::Tab tab;
        const char* shot;
    } cases[] = {
        {AddressBookPage::ManageBook, AddressBookPage::SendingAddresses, "addressbook_sending"},
        {AddressBookPage::ManageBook, AddressBookPage::ReceivingAddresses, "addressbook_receiving"},
        {AddressBookPage::PickAddress, AddressBookPage::SendingAddresses, "addressbook_picker_sending"},
        {AddressBookPage::PickAddress, AddressBookPage::ReceivingAddresses, "addressbook_picker_receiving"},
    };
    for (const auto& c : cases) {
        auto page = Page(c.purpose, c.tab);
        page->show();
        // windowHandle() is null until the native window exists, so it is tested before
        // isExposed(). A picture taken before the window is exposed could come out blank.
        ASSERT_TRUE(WaitUntil([&] { return page->windowHandle() && page->windowHandle()->isExposed(); }));
        // Selecting a row shows the buttons in their enabled state in the picture.
        page->table()->selectRow(0);
        EXPECT_FALSE(SaveScreenshot(page.get(), c.shot).isEmpty());
        if (c.purpose == AddressBookPage::ManageBook) {
            QMenu* menu = page->menu();
            // popup() returns at once, unlike exec(), so the test can go on to capture the menu.
            // It takes screen coordinates, hence the mapping from the page.
            menu->popup(page->mapToGlobal(QPoint(100, 100)));
            ASSERT_TRUE(WaitUntil([&] { return menu->isVisible(); }));
            EXPECT_FALSE(SaveScreenshot(menu, QString(c.shot) + "_menu").isEmpty());
            // An open popup holds the mouse and keyboard, so it is closed before the next page is
            // shown.
            menu->hide();
        }
    }
}

} // namespace
