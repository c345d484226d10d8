// The entry's bridges between the core's signal hub and the window: where
// messages go without a window, secret messages kept out of the log, boxes
// with only OK from a node thread that holds cs_main, questions that wait
// for their answer, and the fee shortcut.
#include "guientry.h"

#include "chain.h"
#include "guitestutil.h"
#include "policy.h"
#include "sarvexgui.h"
#include "sync.h"
#include "test/testutil.h"
#include "ui_interface.h"
#include "uifooter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

class BridgeTest : public TestDataDir
{
protected:
    void SetUp() override
    {
        TestDataDir::SetUp();
        QCoreApplication::setOrganizationName(QStringLiteral("Tovaline"));
        QCoreApplication::setApplicationName(QStringLiteral("Tovaline-Qt-tests"));
    }
    void TearDown() override
    {
        ReleaseMainWindow();
        TestDataDir::TearDown();
    }
};

QMessageBox* OpenBox()
{
    return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
}

// A box runs its own event loop: answer it from a timer once it shows,
// noting what it said, then set *pDone.
void AnswerBox(QMessageBox::StandardButton button, QString* pText, QString* pTitle, std::atomic<bool>* pDone,
               const std::function<bool()>& before = [] { return true; })
{
    QTimer* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [=] {
        QMessageBox* box = OpenBox();
        if (!box || !box->isVisible() || !before())
            return;
        poll->stop();
        poll->deleteLater();
        *pText = box->text();
        *pTitle = box->windowTitle();
        box->button(button)->click();
        *pDone = true;
    });
    poll->start(10);
}

} // namespace

TEST_F(BridgeTest, WithoutAWindowMessagesGoToTheLogButSecretsDoNot)
{
    EXPECT_FALSE(RelayMessageBox("plain words", "Caption", STYLE_WARNING_BOX));
    EXPECT_FALSE(RelayMessageBox("the secret words", "Key", STYLE_ERROR_BOX | STYLE_NOT_FOR_LOG));
    EXPECT_FALSE(RelayFeeQuestion(100000000));
    const std::string log = LogText();
    EXPECT_NE(log.find("Caption: plain words"), std::string::npos);
    EXPECT_EQ(log.find("secret words"), std::string::npos);
}

TEST_F(BridgeTest, TranslationFallsBackToTheText)
{
    EXPECT_EQ(TranslateCoreText("Loading wallet..."), "Loading wallet...");
}

// The node thread holds cs_main and raises a box with only OK: it must not
// wait, while the window's footer keeps refreshing by trying the lock.
TEST_F(BridgeTest, AnOkBoxFromANodeThreadHoldingTheChainNeverBlocks)
{
    SarvexGUI window;
    mainWindowRef = &window;
    std::atomic<bool> fReturned{false};
    std::atomic<bool> fAnswer{true};
    std::atomic<bool> fRelease{false};
    std::thread node([&] {
        SCOPED_LOCK(cs_main);
        fAnswer = RelayMessageBox("The clock is wrong", "", STYLE_WARNING_BOX);
        fReturned = true;
        while (!fRelease)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    QTimer refresh;
    QObject::connect(&refresh, &QTimer::timeout, window.footer(), &UIFooter::updateDataLabels);
    refresh.start(10);
    QString text;
    QString title;
    std::atomic<bool> fAnswered{false};
    // The box comes up on the GUI thread after the node thread went on.
    AnswerBox(QMessageBox::Ok, &text, &title, &fAnswered, [&] { return fReturned.load(); });
    EXPECT_TRUE(WaitUntil([&] { return fAnswered.load(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(fReturned);
    EXPECT_FALSE(fAnswer);
    EXPECT_EQ(text, QStringLiteral("The clock is wrong"));
    EXPECT_EQ(title, QStringLiteral("Tovaline - Warning"));
    fRelease = true;
    node.join();
    EXPECT_EQ(SarvexGUI::queuedNodeMessages.load(), 0);
}

TEST_F(BridgeTest, AQuestionFromANodeThreadWaitsForItsAnswer)
{
    SarvexGUI window;
    mainWindowRef = &window;
    std::atomic<bool> fReturned{false};
    std::atomic<bool> fAnswer{false};
    std::thread node([&] {
        fAnswer = RelayMessageBox("Rebuild the block database?", "", STYLE_REBUILD_QUESTION);
        fReturned = true;
    });
    QString text;
    QString title;
    std::atomic<bool> fAnswered{false};
    std::atomic<bool> fReturnedBeforeAnswer{false};
    AnswerBox(QMessageBox::Ok, &text, &title, &fAnswered, [&] {
        fReturnedBeforeAnswer = fReturned.load();
        return true;
    });
    EXPECT_TRUE(WaitUntil([&] { return fAnswered.load() && fReturned.load(); }));
    EXPECT_FALSE(fReturnedBeforeAnswer);
    EXPECT_EQ(text, QStringLiteral("Rebuild the block database?"));
    node.join();
    EXPECT_TRUE(fAnswer);
}

TEST_F(BridgeTest, SmallFeesAreAcceptedWithoutAQuestion)
{
    SarvexGUI window;
    mainWindowRef = &window;
    int64_t nPayFee = 0;
    {
        SCOPED_LOCK(cs_main);
        nPayFee = nTransactionFee;
    }
    EXPECT_TRUE(RelayFeeQuestion(nMinFeePerKB - 1));
    EXPECT_TRUE(RelayFeeQuestion(std::min(nPayFee, nMinFeePerKB - 1)));
    QString text;
    QString title;
    std::atomic<bool> fAnswered{false};
    AnswerBox(QMessageBox::Cancel, &text, &title, &fAnswered);
    EXPECT_FALSE(RelayFeeQuestion(std::max(nPayFee, nMinFeePerKB) + 1));
    EXPECT_TRUE(fAnswered);
    EXPECT_EQ(title, QStringLiteral("Confirm transaction fee"));
}

TEST_F(BridgeTest, StartupFileErrorNamesTheFile)
{
    EXPECT_EQ(StartupFileErrorText(QStringLiteral("/x/tovaline.conf"), QStringLiteral("no permission")),
              QStringLiteral("Error: Cannot read \"/x/tovaline.conf\": no permission"));
}

// A fatal error raised just before the shutdown request is read first.
TEST_F(BridgeTest, QuittingWaitsForANodeBox)
{
    SarvexGUI window;
    mainWindowRef = &window;
    std::thread node([] { EXPECT_FALSE(RelayMessageBox("A fatal error occurred", "", STYLE_ERROR_BOX)); });
    node.join();
    RequestShutdown();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &window, &SarvexGUI::detectShutdown);
    poll.start(20);
    QElapsedTimer shown;
    shown.start();
    QString text;
    QString title;
    std::atomic<bool> fAnswered{false};
    AnswerBox(QMessageBox::Ok, &text, &title, &fAnswered, [&] { return shown.elapsed() > 300; });
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(fAnswered);
    EXPECT_EQ(text, QStringLiteral("A fatal error occurred"));
    fShutdownRequested = false;
}
