// Child role "release-wallet" of the desktop wallet's release test
// (src/test/functional/test_gui_release.py): the whole desktop wallet, run
// exactly as tovaline-qt's entry runs it, on the command line given, with a
// driver that works its widgets from inside the process like a user:
//
//  1. waits for the window, the fixture's balance and history (the figures
//     the caller expects) and for the caller's go file (peers connected);
//  2. pays TOVALINE_RELEASE_PAY_TO the amount TOVALINE_RELEASE_AMOUNT
//     through the send page: types address, label and amount, clicks Send,
//     answers the question, the fee question and, when the wallet is
//     locked, the passphrase dialog with TOVALINE_RELEASE_PASSPHRASE;
//  3. reports the new history row while it is unconfirmed, then, after the
//     caller's mined file (the blocks are in), again once it shows as
//     confirmed, with the balances shown, and quits.
//
// Every step appends one JSON line to the file TOVALINE_RELEASE_REPORT; a
// failed step writes {"failed": ...} and quits.
#include "qt/askpassphrasedialog.h"
#include "qt/sarvexamountfield.h"
#include "qt/sarvexgui.h"
#include "qt/sendcoinsdialog.h"
#include "qt/sendcoinsentry.h"
#include "qt/transactiontablemodel.h"
#include "qt/uiheader.h"
#include "qt/walletframe.h"
#include "qt/walletview.h"

#include "qt/guientry.h"
#include "qt/qvalidatedlineedit.h"

#include "keystore.h"
#include "wallet.h"
#include "walletinterface.h"

#include "guitestutil.h"
#include "test/chainbuilder.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdlib>

namespace {

using namespace std::chrono_literals;

QString Env(const char* name) { return QString::fromLocal8Bit(std::getenv(name) ? std::getenv(name) : ""); }

class ReleaseDriver : public QObject
{
public:
    ReleaseDriver()
    {
        connect(&answerTimer, &QTimer::timeout, this, [this] { answerModal(); });
        answerTimer.start(50);
        // The view comes with the wallet model, just before the event loop.
        connect(&startPoll, &QTimer::timeout, this, [this] {
            window = mainWindowRef.load();
            view = window && window->walletFrame() ? window->walletFrame()->activeWalletView() : nullptr;
            if (view && history()) {
                startPoll.stop();
                run();
            }
        });
        startPoll.start(100);
    }

private:
    void report(const QJsonObject& line)
    {
        QFile file(Env("TOVALINE_RELEASE_REPORT"));
        if (file.open(QIODevice::Append)) {
            file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + "\n");
            file.close();
        }
    }

    // False, reported, when the condition does not come true in time (the
    // sanitizer build's time is scaled as the caller's own is).
    bool waitFor(const char* what, const std::function<bool()>& done, std::chrono::milliseconds timeout = 120s)
    {
        if (WaitUntil(done, RunningSanitized() ? 5 * timeout : timeout))
            return true;
        report({{"failed", QString::fromLatin1(what)}});
        quitLater();
        return false;
    }

    void quitLater() { QTimer::singleShot(0, qApp, &QCoreApplication::quit); }

    // Answers the boxes and dialogs the send opens, as a user would.
    void answerModal()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal->property("releaseAnswered").toBool())
            return;
        modal->setProperty("releaseAnswered", true);
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxesSeen.append(box->windowTitle());
            QAbstractButton* yes = box->button(QMessageBox::Yes);
            QTest::mouseClick(yes ? yes : box->button(QMessageBox::Ok), Qt::LeftButton);
        } else if (auto* dialog = qobject_cast<AskPassphraseDialog*>(modal)) {
            boxesSeen.append(dialog->windowTitle());
            QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("passEdit1")),
                             Env("TOVALINE_RELEASE_PASSPHRASE"));
            QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        }
    }

    QAbstractItemModel* history() const
    {
        QTableView* table = view->historyPage()->findChild<QTableView*>();
        return table ? table->model() : nullptr;
    }

    // The transaction ids of the history rows, sorted, without the row suffix.
    QStringList historyTxids() const
    {
        QSet<QString> txids;
        for (const QString& id : historyIds())
            txids.insert(id.section(QLatin1Char('-'), 0, 0));
        QStringList sorted = txids.values();
        sorted.sort();
        return sorted;
    }

    QSet<QString> historyIds() const
    {
        QSet<QString> ids;
        QAbstractItemModel* model = history();
        for (int row = 0; model && row < model->rowCount(); ++row)
            ids.insert(model->index(row, 0).data(TransactionTableModel::TransactionIdRole).toString());
        return ids;
    }

    QString statusOf(const QString& id) const
    {
        QAbstractItemModel* model = history();
        for (int row = 0; model && row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, TransactionTableModel::ColStatus);
            if (index.data(TransactionTableModel::TransactionIdRole).toString() == id)
                return index.data(Qt::ToolTipRole).toString();
        }
        return QString();
    }

    QJsonObject shown() const
    {
        return {{"balance", static_cast<double>(window->header()->shownBalance())},
                {"balance_text", view->sendPage()->form()->labelBalance->text()},
                {"history_rows", history() ? history()->rowCount() : -1},
                {"locked", pwalletMain->SecretsUnavailable()}};
    }

    void run()
    {
        const qint64 nExpectedBalance = Env("TOVALINE_RELEASE_BALANCE").toLongLong();
        const int nExpectedTxs = Env("TOVALINE_RELEASE_HISTORY_TXS").toInt();
        if (!waitFor("the fixture's balance and history", [&] {
                return window->header()->shownBalance() == nExpectedBalance && historyTxids().size() == nExpectedTxs;
            }))
            return;
        report({{"step", "started"}, {"history_txids", QJsonArray::fromStringList(historyTxids())}, {"shown", shown()}});
        if (!waitFor("the go file", [] { return QFile::exists(Env("TOVALINE_RELEASE_GO")); }))
            return;

        const QSet<QString> idsBefore = historyIds();
        window->pageAction(SarvexGUI::SendAction)->trigger();
        SendCoinsDialog* page = view->sendPage();
        const Ui::SendCoinsEntry* row = page->entry(0)->form();
        QTest::keyClicks(row->payTo, Env("TOVALINE_RELEASE_PAY_TO"));
        QTest::keyClicks(row->addAsLabel, QStringLiteral("release peer"));
        QTest::keyClicks(row->payAmount->findChild<QDoubleSpinBox*>(), Env("TOVALINE_RELEASE_AMOUNT"));
        const qint64 nTyped = page->recipient(0).amount;
        QTest::mouseClick(page->form()->sendButton, Qt::LeftButton); // returns once the send is over

        QString id;
        if (!waitFor("the payment in the history and the balance", [&] {
                for (const QString& candidate : historyIds())
                    if (!idsBefore.contains(candidate))
                        id = candidate;
                return !id.isEmpty() && window->header()->shownBalance() != nExpectedBalance;
            }))
            return;
        QJsonObject sent{{"step", "sent"},
                         {"txid", id.section(QLatin1Char('-'), 0, 0)},
                         {"typed_amount", static_cast<double>(nTyped)},
                         {"boxes", QJsonArray::fromStringList(boxesSeen)},
                         {"rows_after", page->rowCount()},
                         {"row_blank", page->entry(0)->isBlank()},
                         {"status", statusOf(id)},
                         {"shown", shown()}};
        report(sent);
        // Mining the blocks is the caller's work and takes its own time.
        if (!waitFor("the mined file", [] { return QFile::exists(Env("TOVALINE_RELEASE_MINED")); }, 1800s))
            return;
        if (!waitFor("the confirmations", [&] { return statusOf(id).startsWith(QStringLiteral("Confirmed")); }))
            return;
        // The balance settles with the block: wait for the tick to show it.
        WaitUntil([] { return false; }, 600ms);
        report({{"step", "confirmed"}, {"status", statusOf(id)}, {"shown", shown()}});
        quitLater();
    }

    QTimer answerTimer;
    QTimer startPoll;
    QStringList boxesSeen;
    SarvexGUI* window = nullptr;
    WalletView* view = nullptr;
};

int ReleaseWalletChild(int argc, char** argv)
{
    PrepareProcess(argc, argv);
    QApplication app(argc, argv);
    ReleaseDriver driver;
    return RunGraphicalWallet(app, argc, argv);
}
TOVALINE_CHILD_ROLE("release-wallet", ReleaseWalletChild);

} // namespace
