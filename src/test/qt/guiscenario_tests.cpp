// A role of the test binary for the end-to-end tests: the desktop wallet's
// real start-up and run (the entry's body) with a driver beside it that
// answers commands of the test through files in a directory. It reads the
// window's widgets and the models the entry made, and acts as a user would
// (pays, encrypts, answers the passphrase dialog and message boxes). Nothing of it is in the
// shipped program.
//
//   tovaline-qt-tests --child=wallet-scenario <channel directory> <tovaline-qt arguments>
//
// The test writes cmd-N.json ({"cmd": ..., ...}), N = 0, 1, ...; the driver
// removes it and writes reply-N.json.
#include "addresstablemodel.h"
#include "guientry.h"
#include "guitestutil.h"
#include "sarvexgui.h"
#include "sarvexunits.h"
#include "sendcoinsdialog.h"
#include "transactiontablemodel.h"
#include "uifooter.h"
#include "uiheader.h"
#include "uiiconlabel.h"
#include "uisidebar.h"
#include "walletframe.h"
#include "walletmodel.h"
#include "walletview.h"

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QAbstractButton>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace {

// May be null; run() then answers {"window": false} instead of touching a widget.
SarvexGUI* Window() { return mainWindowRef.load(); }

// Goes through the header, so it is the model of the wallet the user sees. It can be null even
// when the window exists, and callers test it separately.
WalletModel* Model()
{
    SarvexGUI* window = Window();
    return window ? window->header()->shownWalletModel() : nullptr;
}

// Amounts travel as decimal strings because a JSON number is a double and would lose digits beyond
// 2^53. The callers pass balance, unconfirmed and immature, in that order.
QJsonArray Amounts(qint64 a, qint64 b, qint64 c) { return {QString::number(a), QString::number(b), QString::number(c)}; }

// Finds the name by comparing the current widget's pointer with each page of the view; a page that
// matches none is reported as "other".
QString PageName(WalletView* view)
{
    const QWidget* page = view->currentWidget();
    if (page == view->timelinePage())
        return "timeline";
    if (page == static_cast<const QWidget*>(view->sendPage()))
        return "send";
    if (page == view->receivePage())
        return "receive";
    if (page == view->historyPage())
        return "history";
    if (page == view->addressBookPage())
        return "addresses";
    return page == view->miningPage() ? "mining" : "other";
}

// QIcon has no comparison of its own, so both icons are drawn at 16x16 and their images compared.
// A cell without a decoration matches nothing.
bool SameIcon(const QVariant& decoration, const char* path)
{
    const QIcon icon = decoration.value<QIcon>();
    return !icon.isNull() && icon.pixmap(16, 16).toImage() == QIcon(QString::fromLatin1(path)).pixmap(16, 16).toImage();
}

// Reads each row through the model's roles, as a table view would, so a test sees what the user is
// shown. The icon is reported as a number: 0 to 5 for the numbered status icons, 6 for the
// confirmed one, -1 when none matches.
QJsonArray TableRows(const TransactionTableModel& table)
{
    using TTM = TransactionTableModel;
    QJsonArray rows;
    for (int row = 0; row < table.rowCount(); ++row) {
        const auto at = [&](int column, int role) { return table.index(row, column).data(role); };
        const QVariant status = at(TTM::ColStatus, Qt::DecorationRole);
        int nIcon = -1;
        // Stops at the first match: a status drawn with transaction_3 leaves nIcon at 3, and the
        // confirmed icon is then not tried.
        for (int i = 0; i <= 5 && nIcon < 0; ++i) {
            if (SameIcon(status, QStringLiteral(":/icons/transaction_%1").arg(i).toLatin1().constData()))
                nIcon = i;
        }
        if (nIcon < 0 && SameIcon(status, ":/icons/transaction_confirmed"))
            nIcon = 6;
        const QColor colour = at(TTM::ColAmount, Qt::ForegroundRole).value<QColor>();
        // The transaction id is cut to its 64 hex digits, in case the role's text carries more,
        // and the status is the first line of the tooltip. A row without a foreground colour gives
        // an empty colour string.
        rows.append(QJsonObject{
            {"txid", at(0, TTM::TransactionIdRole).toString().left(64)},
            {"status", at(TTM::ColStatus, Qt::ToolTipRole).toString().section('\n', 0, 0)},
            {"amount", at(TTM::ColAmount, Qt::DisplayRole).toString()},
            {"net", QString::number(at(0, TTM::NetAmountRole).toLongLong())},
            {"colour", colour.isValid() ? colour.name() : QString()},
            {"icon", nIcon},
        });
    }
    return rows;
}

// Returns one [label, address] pair per row. It asks for the edit role, the value an editor would
// start from, not the display text.
QJsonArray AddressRows(const AddressTableModel& table)
{
    QJsonArray rows;
    for (int row = 0; row < table.rowCount(); ++row) {
        rows.append(QJsonArray{QJsonValue(table.index(row, AddressTableModel::LabelColumn).data(Qt::EditRole).toString()),
                               QJsonValue(table.index(row, AddressTableModel::AddressColumn).data(Qt::EditRole).toString())});
    }
    return rows;
}

// Plays the user from inside the wallet's own event loop. One timer takes commands strictly in
// number order, one at a time; the other records balloons and answers modal dialogs, even while a
// command is waiting in a nested loop. Both run on the GUI thread, so the fields they share need
// no lock.
class ScenarioDriver : public QObject
{
public:
    // The timers start here but first fire once an event loop runs, which is after
    // RunGraphicalWallet() has been entered. They are children of the driver and end with it.
    explicit ScenarioDriver(const QString& channelPath) : channel(channelPath)
    {
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, &ScenarioDriver::poll);
        timer->start(50);
        // A timer does not fire again inside its own slot: dialogs that a
        // command opens are answered from a second one.
        auto* watcher = new QTimer(this);
        connect(watcher, &QTimer::timeout, this, [this] {
            watchBalloons();
            answerPassphraseDialog();
            answerMessageBox();
        });
        watcher->start(50);
    }

private:
    // Takes the next command if its file is there, runs it and writes the reply. The file is read
    // as soon as it exists, so the test must put it in place complete: text that does not parse
    // becomes an empty request with no command name.
    void poll()
    {
        if (fBusy)
            return; // a command is running its own event loop
        QFile command(channel.filePath(QStringLiteral("cmd-%1.json").arg(nNext)));
        if (!command.exists() || !command.open(QIODevice::ReadOnly))
            return;
        const QJsonObject request = QJsonDocument::fromJson(command.readAll()).object();
        command.close();
        command.remove();
        // Set around run() because a command such as "unlock" or "send" may open a dialog and spin
        // its own loop; no second command may start inside it.
        fBusy = true;
        const QJsonObject reply = run(request);
        fBusy = false;
        const QString path = channel.filePath(QStringLiteral("reply-%1.json").arg(nNext));
        // Written under a temporary name and renamed, so a test that waits for reply-N.json never
        // reads half a reply.
        QFile out(path + ".tmp");
        if (out.open(QIODevice::WriteOnly)) {
            out.write(QJsonDocument(reply).toJson());
            out.close();
            QFile::rename(path + ".tmp", path);
        }
        // The reply carries the number of its command: cmd-0.json is answered by reply-0.json, and
        // only then does the driver look for cmd-1.json.
        ++nNext;
    }

    // A tray notice is a balloon widget: each one shown is recorded once.
    void watchBalloons()
    {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            // The balloon is a private class of Qt, so it can only be recognised by its class
            // name.
            if (!top->inherits("QBalloonTip") || !top->isVisible() || seenBalloons.contains(top))
                continue;
            // The list holds guarded pointers, which turn null when a balloon is destroyed; a
            // later balloon at the same address therefore still counts as new.
            seenBalloons.append(top);
            QStringList texts;
            for (QLabel* label : top->findChildren<QLabel*>())
                texts << label->text();
            notices.append(texts.join('\n'));
        }
    }

    // Types the texts set by "passphrase" into the shown fields of an open
    // passphrase dialog, in order (the last text for any further field),
    // and accepts it; or cancels it.
    void answerPassphraseDialog()
    {
        // Does nothing until a "passphrase" command has set texts or asked to cancel, so without
        // one the dialog stays open.
        if (vFields.isEmpty() && !fCancelDialogs)
            return;
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->inherits("AskPassphraseDialog"))
            return;
        if (answered.contains(dialog)) {
            // Still open once its box was answered: the passphrase was
            // refused; give up as a user would.
            if (!rejected.contains(dialog)) {
                // Noted at once, so that the following ticks do not queue a second rejection while
                // the first is pending.
                rejected.append(dialog);
                QTimer::singleShot(0, dialog, &QDialog::reject);
            }
            return;
        }
        // Marked before it is answered: the next tick that finds this dialog on top again takes
        // the branch above.
        answered.append(dialog);
        ++nPassphraseDialogs;
        // Cancelling wins over any texts that were set, and such a dialog is still counted.
        if (fCancelDialogs) {
            QTimer::singleShot(0, dialog, &QDialog::reject);
            return;
        }
        int i = 0;
        // Hidden fields use up no text. With the texts a and b and three visible fields, the
        // indexes are min(0,1), min(1,1) and min(2,1), so the fields get a, b and b.
        for (QLineEdit* field : dialog->findChildren<QLineEdit*>()) {
            if (field->isVisible())
                field->setText(vFields[std::min<int>(i++, vFields.size() - 1)]);
        }
        // From a zero timer: accepting may open boxes, answered by this
        // watcher, which does not fire inside its own slot.
        QTimer::singleShot(0, dialog, &QDialog::accept);
    }

    // Records a box's text and answers it with its first accepting button
    // (Yes to a fee question).
    void answerMessageBox()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // A box stays on top for some ticks after its click is queued; the list keeps it from
        // being recorded and answered twice.
        if (box == nullptr || answered.contains(box))
            return;
        answered.append(box);
        boxes.append(box->windowTitle() + '\n' + box->text());
        for (QAbstractButton* button : box->buttons()) {
            const QMessageBox::ButtonRole role = box->buttonRole(button);
            if (role == QMessageBox::YesRole || role == QMessageBox::AcceptRole) {
                // Clicked from a zero timer, so whatever the click sets off runs outside the
                // watcher's slot and the watcher can answer the next dialog.
                QTimer::singleShot(0, button, &QAbstractButton::click);
                return;
            }
        }
        // Reached when no button has an accepting role; the box is dismissed so that its loop
        // ends.
        QTimer::singleShot(0, box, &QDialog::reject);
    }

    // Runs one command and returns its reply. Every command needs the window, a shown wallet and
    // its view; until all three exist the reply is {"window": false} and the command has no
    // effect, so the test must send it again under the next number.
    QJsonObject run(const QJsonObject& request)
    {
        const QString cmd = request.value("cmd").toString();
        SarvexGUI* window = Window();
        WalletModel* model = Model();
        WalletView* view = window ? window->walletFrame()->activeWalletView() : nullptr;
        if (window == nullptr || model == nullptr || view == nullptr)
            return {{"window", false}};
        if (cmd == "state")
            return state(*window, *model, *view);
        // Replaces the earlier setting and stays in force for all later dialogs. A command with
        // neither "fields" nor "cancel" switches the answering off.
        if (cmd == "passphrase") {
            vFields.clear();
            for (const QJsonValue& field : request.value("fields").toArray())
                vFields << field.toString();
            fCancelDialogs = request.value("cancel").toBool();
            return {{"window", true}};
        }
        if (cmd == "trigger") {
            // Later, from the event loop: the action may open dialogs and end the program.
            QAction* action = request.value("action").toString() == "encrypt" ? window->encryptAction()
                                                                              : window->passphraseAction();
            // The zero timer fires after poll() has returned, so the reply is already written when
            // the action runs.
            QTimer::singleShot(0, action, &QAction::trigger);
            return {{"window", true}};
        }
        if (cmd == "quit") {
            QTimer::singleShot(0, window->exitAction(), &QAction::trigger);
            return {{"window", true}};
        }
        // May open the passphrase dialog and wait in here while the watcher answers it. The lock
        // state is read while the guard is still alive, so it shows the wallet as the guard holds
        // it.
        if (cmd == "unlock") {
            UnlockGuard guard = model->beginUnlock();
            return {{"window", true}, {"unlocked", guard.isValid()}, {"lock", model->encryptionState()}};
        }
        // Encrypts directly through the model, without a dialog; the "trigger" command with the
        // action "encrypt" goes the user's way instead.
        if (cmd == "encrypt") {
            QString strNew = request.value("passphrase").toString();
            const bool fDone = model->setEncrypted(true, TakePassphrase(strNew));
            return {{"window", true}, {"ok", fDone}, {"lock", model->encryptionState()}};
        }
        if (cmd == "send")
            return send(*model, request);
        return {{"window", true}, {"error", "unknown command"}};
    }

    // Reports the amounts the header shows beside those the model holds, so a test can tell a
    // stale header from a wrong balance.
    QJsonObject state(SarvexGUI& window, WalletModel& model, WalletView& view)
    {
        UIHeader* header = window.header();
        const int unit = header->shownUnit();
        const QList<QLabel*>& footer = window.footer()->labels();
        // Stays -1 when no sidebar entry is selected.
        int nSection = -1;
        for (int i = 0; i < window.sideBar()->entryLabels().size(); ++i) {
            if (window.sideBar()->entryLabels()[i]->isSelected())
                nSection = i;
        }
        // "headerText" is formatted here from the header's amounts and unit, not read back from
        // its labels. "notices", "boxes" and "passphraseDialogs" cover the whole run and are not
        // reset, so a test compares them with an earlier state.
        return {
            {"window", true},
            {"header", Amounts(header->shownBalance(), header->shownUnconfirmed(), header->shownImmature())},
            {"headerText", QJsonArray{SarvexUnits::formatAmount(unit, header->shownBalance()),
                                      SarvexUnits::formatAmount(unit, header->shownUnconfirmed()),
                                      SarvexUnits::formatAmount(unit, header->shownImmature())}},
            {"balances", Amounts(model.balance(), model.unconfirmedBalance(), model.immatureBalance())},
            {"footer", footer.size() >= 2 ? QJsonArray{footer[0]->text(), footer[1]->text()} : QJsonArray{}},
            {"page", PageName(&view)},
            {"section", nSection},
            {"notices", QJsonArray::fromStringList(notices)},
            {"boxes", QJsonArray::fromStringList(boxes)},
            {"lock", model.encryptionState()},
            {"passphraseDialogs", nPassphraseDialogs},
            {"rows", TableRows(*model.transactionTable())},
            {"addresses", AddressRows(*model.addressTable())},
        };
    }

    // Pays one recipient and reports the lock state before, during and after. A refused unlock
    // sends nothing, and the reply then has no "code" or "txid".
    QJsonObject send(WalletModel& model, const QJsonObject& request)
    {
        PaymentRecipient recipient;
        recipient.address = request.value("address").toString();
        recipient.label = request.value("label").toString();
        // Sent as a string like the amounts in the replies; text that is not a number becomes 0.
        recipient.amount = request.value("amount").toString().toLongLong();
        const WalletLockState before = model.encryptionState();
        QJsonObject reply{{"window", true}};
        {
            // The inner block ends the guard's life before "lockAfter" is read; without it the
            // reply would show the state under the guard.
            UnlockGuard guard = model.beginUnlock();
            reply["unlocked"] = guard.isValid();
            reply["lockWhilePaying"] = model.encryptionState();
            if (guard.isValid()) {
                const SendResult result = model.sendPayment({recipient}, nullptr);
                reply["code"] = result.code;
                reply["txid"] = result.txIdHex;
            }
        }
        reply["lockBefore"] = before;
        reply["lockAfter"] = model.encryptionState();
        return reply;
    }

    QDir channel;
    // Number of the command awaited next; it moves on only after that command has run.
    int nNext = 0;
    bool fBusy = false;
    // Guarded pointers, here and in the two lists below: the widgets belong to the program and may
    // be destroyed at any time.
    QList<QPointer<QWidget>> seenBalloons;
    QList<QPointer<QWidget>> answered; // dialogs and boxes already answered
    QList<QPointer<QWidget>> rejected; // passphrase dialogs given up
    QStringList notices;
    QStringList boxes;
    // Texts for the passphrase dialog's fields, kept from one dialog to the next.
    QStringList vFields;
    bool fCancelDialogs = false;
    int nPassphraseDialogs = 0;
};

// Rebuilds the argument list without the channel directory and runs the wallet with it. From
// {program, directory, -x} it makes {program, -x, null}, so nArgs is 3 - 1 = 2. Without a
// directory it returns 2.
int WalletScenario(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const QString channel = QString::fromLocal8Bit(argv[1]);
    std::vector<char*> args{argv[0]};
    args.insert(args.end(), argv + 2, argv + argc);
    args.push_back(nullptr);
    int nArgs = static_cast<int>(args.size()) - 1;
    PrepareProcess(nArgs, args.data());
    // QApplication keeps references to the count and the array, so both are declared before it and
    // outlive it.
    QApplication app(nArgs, args.data());
    // Declared after the application, so the driver and its timers are destroyed while the
    // application still exists.
    ScenarioDriver driver(channel);
    return RunGraphicalWallet(app, nArgs, args.data());
}

} // namespace

// Makes the role known to FindChildRole(), which main() asks before anything else.
TOVALINE_CHILD_ROLE("wallet-scenario", WalletScenario);
