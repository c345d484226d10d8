// The debug window: the tokenizer, the reply texts, the history and its
// keys, commands run through the node's own table (the secret-carrying ones
// in their safe form), and the executor's end before the node shuts down.
#include "rpcconsole.h"

#include "clientmodel.h"
#include "guientry.h"
#include "json.h"
#include "main.h"
#include "optionsmodel.h"
#include "sarvexgui.h"
#include "sync.h"
#include "util.h"
#include "key.h"
#include "base58.h"
#include "rpcwallet.h"
#include "sarvexrpc.h"
#include "ui_interface.h"
#include "wallet.h"

#include "test/qt/guitestutil.h"
#include "test/qt/txwallettest.h"
#include "test/walletfiletest.h"
#include "test/walletfixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QAction>
#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <QTextTable>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Row {
    QString className; // of the row's icon
    QString text;      // of its message cell, line breaks as '\n'
};

QString CellText(const QTextTableCell& cell)
{
    QTextCursor cursor = cell.firstCursorPosition();
    cursor.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
    QString text = cursor.selectedText();
    text.replace(QChar(0x2028), QLatin1Char('\n')).replace(QChar(0x2029), QLatin1Char('\n'));
    text.replace(QChar(0xA0), QLatin1Char(' '));
    return text;
}

QString CellImage(const QTextTableCell& cell)
{
    for (QTextFrame::iterator it = cell.begin(); !it.atEnd(); ++it) {
        for (QTextBlock::iterator fragment = it.currentBlock().begin(); !fragment.atEnd(); ++fragment) {
            if (fragment.fragment().charFormat().isImageFormat())
                return fragment.fragment().charFormat().toImageFormat().name();
        }
    }
    return QString();
}

template <typename T>
T* Child(QWidget& parent, const char* pszName)
{
    T* child = parent.findChild<T*>(pszName);
    EXPECT_NE(child, nullptr) << pszName;
    return child;
}

// The rows of the console's message view, oldest first.
std::vector<Row> Rows(RPCConsole& console)
{
    std::vector<Row> rows;
    QTextDocument* document = Child<QTextEdit>(console, "messagesWidget")->document();
    for (QTextFrame* frame : document->rootFrame()->childFrames()) {
        if (auto* table = qobject_cast<QTextTable*>(frame))
            rows.push_back({CellImage(table->cellAt(0, 1)), CellText(table->cellAt(0, 2))});
    }
    return rows;
}

QLineEdit* Input(RPCConsole& console) { return Child<QLineEdit>(console, "lineEdit"); }

void Enter(RPCConsole& console, const QString& line)
{
    Input(console)->setText(line);
    QTest::keyClick(Input(console), Qt::Key_Return);
}

// Enters line and returns the rows it added once `count` of them are there.
std::vector<Row> RunLine(RPCConsole& console, const QString& line, size_t count = 2)
{
    const size_t nBefore = Rows(console).size();
    Enter(console, line);
    EXPECT_TRUE(WaitUntil([&] { return Rows(console).size() >= nBefore + count; })) << line.toStdString();
    std::vector<Row> rows = Rows(console);
    return std::vector<Row>(rows.begin() + static_cast<std::ptrdiff_t>(std::min(nBefore, rows.size())), rows.end());
}

// No further reply arrives: a marker line's reply comes first.
void ExpectNoMoreReplies(RPCConsole& console, size_t nRows)
{
    Enter(console, "marker");
    ASSERT_TRUE(WaitUntil([&] { return Rows(console).size() >= nRows + 2; }));
    EXPECT_EQ(Rows(console).size(), nRows + 2);
    EXPECT_EQ(Rows(console)[nRows].text, "marker");
}

} // namespace

TEST(ConsoleTokenize, WordsQuotesAndEscapes)
{
    struct Case {
        std::string strLine;
        bool fOk;
        std::vector<std::string> vWords;
    } cases[] = {
        {"", true, {}},
        {"   \t\n ", true, {}},
        {"getblockhash 10", true, {"getblockhash", "10"}},
        {"  a\tb\nc  ", true, {"a", "b", "c"}},
        {"a\"b c\"d", true, {"ab cd"}},
        {"\"\"", true, {""}},
        {"a \"\" b", true, {"a", "", "b"}},
        {"'\\b'", true, {"\\b"}},
        {"'a \"b\" c'", true, {"a \"b\" c"}},
        {"\"\\b\"", true, {"\\b"}},
        {"\"\\\"\"", true, {"\""}},
        {"\"\\\\\"", true, {"\\"}},
        {"a\\ b", true, {"a b"}},
        {"\\'x", true, {"'x"}},
        {"a\rb", true, {"a\rb"}},
        {"x'y'z", true, {"xyz"}},
        {"abc\\", false, {"abc"}},
        {"a \"open", false, {"a", "open"}},
        {"a 'open", false, {"a", "open"}},
        {"\"a\\", false, {"a"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words;
        EXPECT_EQ(consoleTokenize(words, c.strLine), c.fOk) << c.strLine;
        EXPECT_EQ(words, c.vWords) << c.strLine;
    }
}

TEST(ConsoleTokenize, SecretCarryingCommands)
{
    const std::pair<const char*, const char*> cases[] = {
        {"walletpassphrase secret 10", "walletpassphrase"},
        {"WalletPassphrase secret 10", "walletpassphrase"},
        {"  walletpassphrasechange old new", "walletpassphrasechange"},
        {"ENCRYPTWALLET x", "encryptwallet"},
        {"importprivkey \"5K", "importprivkey"},
        {"\"signmessage a b", "signmessage"},
        {"sign\"rawtransaction\" ab", "signrawtransaction"},
        {"signrawtransaction\\", "signrawtransaction"},
        {"walletpassphrasex a", ""},
        {"help walletpassphrase", ""},
        {"getinfo", ""},
        {"", ""},
    };
    for (const auto& [pszLine, pszName] : cases)
        EXPECT_EQ(consoleSensitiveCommand(pszLine), pszName) << pszLine;
}

TEST(ConsoleReplies, ResultAndErrorTexts)
{
    JSONValue object = JSONObject{};
    object.push_back("isvalid", false);
    const std::pair<JSONValue, std::string> results[] = {
        {JSONValue(), ""},
        {JSONValue("a \"text\""), "a \"text\""},
        {JSONValue(42), "42"},
        {JSONValue(true), "true"},
        {object, WriteJSON(object, true)},
        {JSONValue(JSONArray{1, "x"}), WriteJSON(JSONValue(JSONArray{1, "x"}), true)},
    };
    for (const auto& [value, strText] : results)
        EXPECT_EQ(consoleResultText(value), strText) << WriteJSON(value);
    EXPECT_NE(consoleResultText(object).find('\n'), std::string::npos);

    JSONValue noCode = JSONObject{};
    noCode.push_back("message", "m");
    JSONValue textCode = JSONObject{};
    textCode.push_back("code", "1");
    textCode.push_back("message", "m");
    const std::pair<JSONValue, std::string> errors[] = {
        {MakeRPCError(-32601, "Method not found"), "Method not found (code -32601)"},
        {MakeRPCError(0, ""), " (code 0)"},
        {noCode, "{\"message\":\"m\"}"},
        {textCode, "{\"code\":\"1\",\"message\":\"m\"}"},
        {JSONValue("plain"), "\"plain\""},
    };
    for (const auto& [value, strText] : errors)
        EXPECT_EQ(consoleErrorText(value), strText) << WriteJSON(value);
}

TEST(ConsoleForm, InformationAndConsoleTabs)
{
    RPCConsole console;
    EXPECT_EQ(console.objectName(), "RPCConsole");
    EXPECT_EQ(console.windowTitle(), "Tovaline - Debug window");
    EXPECT_EQ(console.size(), QSize(740, 450));
    auto* tabs = Child<QTabWidget>(console, "tabWidget");
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(tabs->tabText(0), "&Information");
    EXPECT_EQ(tabs->tabText(1), "&Console");
    for (const char* pszName : {"clientName", "clientVersion", "buildDate", "startupTime", "numberOfConnections",
                                "numberOfBlocks", "totalBlocks", "lastBlockTime"}) {
        auto* label = Child<QLabel>(console, pszName);
        EXPECT_EQ(label->text(), "N/A") << pszName;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << pszName;
        EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByKeyboard) << pszName;
    }
    EXPECT_TRUE(Child<QLabel>(console, "openSSLVersion")->text().startsWith("OpenSSL 3"));
    EXPECT_FALSE(Child<QCheckBox>(console, "isTestNet")->isEnabled());
    EXPECT_TRUE(Child<QLabel>(console, "label_9")->font().bold());
    auto* clearButton = Child<QPushButton>(console, "clearButton");
    EXPECT_EQ(clearButton->shortcut(), QKeySequence("Ctrl+L"));
    EXPECT_TRUE(clearButton->text().isEmpty());
    EXPECT_FALSE(clearButton->icon().isNull());
    EXPECT_FALSE(Child<QPushButton>(console, "openDebugLogfileButton")->icon().isNull());
    EXPECT_FALSE(Child<QPushButton>(console, "showCLOptionsButton")->autoDefault());
    EXPECT_TRUE(Child<QTextEdit>(console, "messagesWidget")->isReadOnly());

    console.setNumConnections(8);
    console.setNumBlocks(120, 0);
    EXPECT_EQ(Child<QLabel>(console, "numberOfConnections")->text(), "8");
    EXPECT_EQ(Child<QLabel>(console, "numberOfBlocks")->text(), "120");
    EXPECT_EQ(Child<QLabel>(console, "totalBlocks")->text(), "N/A");
    console.setNumBlocks(121, 300);
    EXPECT_EQ(Child<QLabel>(console, "totalBlocks")->text(), "300");
    // No client model: the time of the last block is not known.
    EXPECT_EQ(Child<QLabel>(console, "lastBlockTime")->text(), "N/A");

    console.showConsole();
    EXPECT_EQ(console.currentTab(), RPCConsole::ConsoleTab);
    console.showInfo();
    EXPECT_EQ(console.currentTab(), RPCConsole::InfoTab);
    console.hide();
}

TEST(ConsoleForm, RowsWelcomeAndClear)
{
    RPCConsole console;
    std::vector<Row> rows = Rows(console);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].className, "cmd-reply");
    EXPECT_EQ(rows[0].text, "Welcome to the Tovaline RPC console.\nUse up and down arrows to navigate history, and "
                            "Ctrl-L to clear screen.\nType help for an overview of available commands.");
    QTextDocument* document = Child<QTextEdit>(console, "messagesWidget")->document();
    EXPECT_EQ(document->defaultStyleSheet(),
              "table { }td.time { color: #808080; padding-top: 3px; } td.message { font-family: Monospace; "
              "font-size: 12px; } td.cmd-request { color: #006060; } td.cmd-error { color: red; } b { color: "
              "#006060; } ");
    for (const char* pszName : {"cmd-request", "cmd-reply", "cmd-error", "misc"}) {
        const QImage image = document->resource(QTextDocument::ImageResource, QUrl(pszName)).value<QImage>();
        EXPECT_EQ(image.size(), QSize(24, 24)) << pszName;
    }
    // Plain text is escaped, its lines broken; markup only with html.
    console.message(RPCConsole::CategoryError, "<b>x</b>\ny");
    console.message(7, "<i>z</i>", true);
    rows = Rows(console);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].className, "cmd-error");
    EXPECT_EQ(rows[1].text, "<b>x</b>\ny");
    EXPECT_EQ(rows[2].className, "misc");
    EXPECT_EQ(rows[2].text, "z");
    EXPECT_EQ(RPCConsole::messageClassName(RPCConsole::CategoryRequest), "cmd-request");

    Enter(console, "one");
    Input(console)->setText("typed");
    QTest::keyClick(Input(console), Qt::Key_L, Qt::ControlModifier);
    // Ctrl+L goes to the clear button only through the shortcut map of a
    // shown window; the slot does the same.
    console.clear();
    EXPECT_EQ(Rows(console).size(), 1u);
    EXPECT_TRUE(console.history().isEmpty());
    EXPECT_TRUE(Input(console)->text().isEmpty());
}

TEST(ConsoleHistory, BrowsingAndLimit)
{
    struct Step {
        const char* pszEnter; // a line to enter, or null for keys only
        std::vector<Qt::Key> vKeys;
        const char* pszTyped; // typed after the keys, or null
        std::vector<const char*> vHistory;
        const char* pszInput;
    };
    // Each case starts from a fresh console.
    const std::vector<std::vector<Step>> cases = {
        // Browsing back to "second" and entering drops it and what is newer.
        {{"first", {}, nullptr, {"first"}, ""},
         {"second", {}, nullptr, {"first", "second"}, ""},
         {"third", {}, nullptr, {"first", "second", "third"}, ""},
         {nullptr, {Qt::Key_Up, Qt::Key_Up}, nullptr, {"first", "second", "third"}, "second"},
         {"fourth", {}, nullptr, {"first", "fourth"}, ""}},
        // Up at the oldest stays there; Down past the newest empties the
        // line, also of text typed but not entered.
        {{"a", {}, nullptr, {"a"}, ""},
         {"b", {}, nullptr, {"a", "b"}, ""},
         {nullptr, {Qt::Key_Up, Qt::Key_Up, Qt::Key_Up}, nullptr, {"a", "b"}, "a"},
         {nullptr, {Qt::Key_Down}, nullptr, {"a", "b"}, "b"},
         {nullptr, {Qt::Key_Down}, nullptr, {"a", "b"}, ""},
         {nullptr, {}, "typed", {"a", "b"}, "typed"},
         {nullptr, {Qt::Key_Down}, nullptr, {"a", "b"}, ""}},
        // An empty line is neither echoed nor kept; blanks are both.
        {{"", {}, nullptr, {}, ""}, {"  ", {}, nullptr, {"  "}, ""}},
    };
    for (const std::vector<Step>& steps : cases) {
        RPCConsole console;
        for (const Step& step : steps) {
            if (step.pszEnter)
                Enter(console, step.pszEnter);
            for (Qt::Key key : step.vKeys)
                QTest::keyClick(Input(console), key);
            if (step.pszTyped)
                QTest::keyClicks(Input(console), step.pszTyped);
            QStringList expected;
            for (const char* psz : step.vHistory)
                expected << psz;
            EXPECT_EQ(console.history(), expected) << (step.pszEnter ? step.pszEnter : "(keys)");
            EXPECT_EQ(Input(console)->text(), step.pszInput) << (step.pszEnter ? step.pszEnter : "(keys)");
        }
    }

    RPCConsole console;
    for (int i = 1; i <= 51; ++i)
        Enter(console, QString("line %1").arg(i));
    ASSERT_EQ(console.history().size(), 50);
    EXPECT_EQ(console.history().front(), "line 2");
    EXPECT_EQ(console.history().back(), "line 51");
    // The entered line is cleared for good: nothing to undo.
    QTest::keyClicks(Input(console), "typed");
    QTest::keyClick(Input(console), Qt::Key_Return);
    EXPECT_TRUE(Input(console)->text().isEmpty());
    EXPECT_FALSE(Input(console)->isUndoAvailable());
}

TEST(ConsoleHistory, KeysInTheMessageViewGoToTheInputLine)
{
    RPCConsole console;
    console.showConsole();
    auto* view = Child<QTextEdit>(console, "messagesWidget");
    QTest::keyClick(view, Qt::Key_G);
    QTest::keyClick(view, Qt::Key_E);
    ASSERT_TRUE(WaitUntil([&] { return Input(console)->text() == "ge"; }));
    // Text typed with Shift, arrows and Tab stay with the view.
    QTest::keyClick(view, Qt::Key_T, Qt::ShiftModifier);
    QTest::keyClick(view, Qt::Key_Down);
    QTest::keyClick(view, Qt::Key_Tab);
    QCoreApplication::processEvents();
    EXPECT_EQ(Input(console)->text(), "ge");
    // Page keys in the input line scroll the view.
    for (int i = 0; i < 60; ++i)
        console.message(RPCConsole::CategoryReply, "filler");
    console.scrollToEnd();
    const int nEnd = view->verticalScrollBar()->value();
    ASSERT_GT(nEnd, 0);
    QTest::keyClick(Input(console), Qt::Key_PageUp);
    EXPECT_TRUE(WaitUntil([&] { return view->verticalScrollBar()->value() < nEnd; }));
    EXPECT_EQ(Input(console)->text(), "ge");
}

namespace {

// The node's wallet in a real "wallet.dat" of a test data directory.
class ConsoleWallet : public WalletFileTest<2>
{
};

} // namespace

TEST_F(ConsoleWallet, CommandsRunThroughTheNodesTable)
{
    RPCConsole console;
    std::string strAddress;
    {
        SCOPED_LOCK(pwallet->cs_wallet);
        strAddress = CSarvexAddress(pwallet->GenerateNewKey().ComputeKeyId()).ToString();
    }
    struct Case {
        QString line;
        std::vector<std::pair<const char*, std::string>> vRows; // after the echo
    } cases[] = {
        {"nosuchcommand 1", {{"cmd-error", "Method not found (code -32601)"}}},
        {"help getblockcount", {{"cmd-reply", rpc_command_table.HelpText("getblockcount")}}},
        {"getblockhash ten", {{"cmd-error", "Error: Error parsing JSON:ten"}}},
        {"getblockhash 99999", {{"cmd-error", "Block number out of range. (code -1)"}}},
        {"keypoolrefill", {{"cmd-reply", ""}}},
        {"walletlock", {{"cmd-error", "Error: running with an unencrypted wallet, but walletlock was called. "
                                      "(code -15)"}}},
        {"validateaddress nonsense", {{"cmd-reply", "{\n    \"isvalid\" : false\n}"}}},
        {"getaccount " + QString::fromStdString(strAddress), {{"cmd-reply", ""}}},
        {"setaccount " + QString::fromStdString(strAddress) + " \"the <b>label</b>\"", {{"cmd-reply", ""}}},
        {"getaccount " + QString::fromStdString(strAddress), {{"cmd-reply", "the <b>label</b>"}}},
        {"getblockhash \"1", {{"cmd-error", "Parse error: unbalanced ' or \""}}},
    };
    for (const Case& c : cases) {
        const std::vector<Row> rows = RunLine(console, c.line, 1 + c.vRows.size());
        ASSERT_EQ(rows.size(), 1 + c.vRows.size()) << c.line.toStdString();
        EXPECT_EQ(rows[0].className, "cmd-request");
        EXPECT_EQ(rows[0].text, c.line);
        for (size_t i = 0; i < c.vRows.size(); ++i) {
            EXPECT_EQ(rows[1 + i].className, c.vRows[i].first) << c.line.toStdString();
            EXPECT_EQ(rows[1 + i].text.toStdString(), c.vRows[i].second) << c.line.toStdString();
        }
    }
    // A line of blanks is echoed, with no reply.
    const size_t nRows = Rows(console).size();
    Enter(console, "   ");
    ExpectNoMoreReplies(console, nRows + 1);
}

TEST_F(ConsoleWallet, SecretsAreInNoViewHistoryOrLog)
{
    const std::string strPass = "Correct-Horse-7731";
    const std::string strPass2 = "Battery-Staple-0419";
    CKey key;
    key.GenerateNew();
    const std::string strKey = CSarvexSecret(key).ToString();
    const std::vector<std::string> vSecrets = {strPass, strPass2, strKey};

    RPCConsole console;
    ASSERT_EQ(RunLine(console, "getinfo").size(), 2u);
    struct Case {
        std::string strLine;
        const char* pszEcho;
        const char* pszClass; // of the reply
    } cases[] = {
        {"encryptwallet " + strPass, "encryptwallet(\xE2\x80\xA6)", "cmd-reply"},
        {"walletpassphrase " + strPass + " 30", "walletpassphrase(\xE2\x80\xA6)", "cmd-reply"},
        {"walletpassphrasechange " + strPass + " " + strPass2, "walletpassphrasechange(\xE2\x80\xA6)", "cmd-reply"},
        {"WalletPassphrase " + strPass2 + " 30", "walletpassphrase(\xE2\x80\xA6)", "cmd-error"},
        {"walletpassphrase 30 " + strPass2, "walletpassphrase(\xE2\x80\xA6)", "cmd-error"},
        {"walletpassphrase \"" + strPass2 + " 30", "walletpassphrase(\xE2\x80\xA6)", "cmd-error"},
        {"importprivkey " + strKey + " imported", "importprivkey(\xE2\x80\xA6)", "cmd-reply"},
    };
    for (const Case& c : cases) {
        const size_t nBefore = Rows(console).size();
        // Typed, as the user does; the line must leave nothing to undo.
        QTest::keyClicks(Input(console), QString::fromStdString(c.strLine));
        QTest::keyClick(Input(console), Qt::Key_Return);
        EXPECT_TRUE(Input(console)->text().isEmpty());
        EXPECT_FALSE(Input(console)->isUndoAvailable());
        ASSERT_TRUE(WaitUntil([&] { return Rows(console).size() >= nBefore + 2; })) << c.pszEcho;
        const std::vector<Row> rows = Rows(console);
        EXPECT_EQ(rows[nBefore].className, "cmd-request");
        EXPECT_EQ(rows[nBefore].text.toStdString(), c.pszEcho);
        EXPECT_EQ(rows[nBefore + 1].className.toStdString(), c.pszClass)
            << c.strLine << ": " << rows[nBefore + 1].text.toStdString();
        if (c.strLine.starts_with("encryptwallet")) {
            EXPECT_TRUE(fShutdownRequested);
            fShutdownRequested = false;
        }
    }
    EXPECT_TRUE(pwallet->IsEncrypted());
    EXPECT_FALSE(pwallet->SecretsUnavailable());

    // The executor overwrites the secret-carrying line it was handed; an
    // ordinary line stays as it is (the history holds it).
    QString secretLine = QString::fromStdString("walletpassphrase " + strPass2 + " 1");
    QString plainLine = QString::fromStdString("getblockcount");
    const size_t nBefore = Rows(console).size();
    Q_EMIT console.cmdRequest(secretLine);
    Q_EMIT console.cmdRequest(plainLine);
    ASSERT_TRUE(WaitUntil([&] { return Rows(console).size() >= nBefore + 2; }));
    EXPECT_EQ(secretLine, QString(secretLine.size(), QChar(0)));
    EXPECT_EQ(plainLine, "getblockcount");
    EXPECT_TRUE(pwallet->HasKey(key.GetPubKey().ComputeKeyId()));

    // Only the harmless line is kept; browsing finds nothing else.
    EXPECT_EQ(console.history(), QStringList{"getinfo"});
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(Input(console), Qt::Key_Up);
        EXPECT_EQ(Input(console)->text(), "getinfo");
    }
    const QString html = Child<QTextEdit>(console, "messagesWidget")->toHtml();
    const QString plain = Child<QTextEdit>(console, "messagesWidget")->toPlainText();
    const std::string strLog = LogText();
    EXPECT_NE(strLog.find("Wallet passphrase changed"), std::string::npos);
    for (const std::string& strSecret : vSecrets) {
        EXPECT_FALSE(html.contains(QString::fromStdString(strSecret))) << strSecret;
        EXPECT_FALSE(plain.contains(QString::fromStdString(strSecret))) << strSecret;
        EXPECT_EQ(strLog.find(strSecret), std::string::npos) << strSecret;
    }
}

namespace {

// The executor's thread, found by its name; its kernel wait channel tells
// a command waiting for a lock from an idle event loop.
std::string ExecutorWaitChannel()
{
    namespace fs = boost::filesystem;
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task")) {
        if (ReadWholeFile(task.path() / "comm").starts_with("RPCExecutor"))
            return ReadWholeFile(task.path() / "wchan");
    }
    return std::string();
}

// Child: the desktop wallet on a fresh test-network directory (the options
// after argv[0]; the last one names the directory for the backups). Once it
// runs, another thread holds cs_main, the console is given a backup command
// (which waits for the lock) and a second one behind it, and the window is
// quit while the first waits. The lock goes shortly after the executor was
// told to stop.
int ConsoleQuitChild(int argc, char** argv)
{
    const std::string strBackupDir = argv[argc - 1];
    --argc;
    PrepareProcess(argc, argv);
    QApplication app(argc, argv);
    std::atomic<bool> fHeld{false};
    std::atomic<bool> fStopSeen{false};
    std::thread holder;
    int nStage = 0;
    int nLockWaits = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        SarvexGUI* window = mainWindowRef.load();
        if (nStage == 0 && window && window->isVisible() && pwalletMain) {
            holder = std::thread([&] {
                SCOPED_LOCK(cs_main);
                fHeld = true;
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (!fStopSeen && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                // Long enough for the window to be waiting for the executor.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                WriteLog("test: the chain lock goes\n");
            });
            nStage = 1;
        } else if (nStage == 1 && fHeld) {
            RPCConsole* console = window->console();
            QObject::connect(console, &RPCConsole::stopExecutor, [&] { fStopSeen = true; });
            console->showConsole();
            Enter(*console, QString::fromStdString("backupwallet " + strBackupDir + "/first.dat"));
            Enter(*console, QString::fromStdString("backupwallet " + strBackupDir + "/second.dat"));
            nStage = 2;
        } else if (nStage == 2) {
            // Waiting on a lock through three polls: the command runs.
            nLockWaits = ExecutorWaitChannel().find("futex") != std::string::npos ? nLockWaits + 1 : 0;
            if (nLockWaits == 3) {
                window->exitAction()->trigger();
                nStage = 3;
            }
        }
    });
    poll.start(20);
    const int nResult = RunGraphicalWallet(app, argc, argv);
    if (holder.joinable())
        holder.join();
    return nStage == 3 ? nResult : 10 + nStage;
}
TOVALINE_CHILD_ROLE("console-quit", ConsoleQuitChild);

} // namespace

TEST(ConsoleShutdown, QuitDuringASlowCommand)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string strDir = dir.path().toStdString();
    boost::filesystem::create_directories(strDir + "/data");
    // Outbound connections go to a loopback port that refuses them.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t nLength = sizeof(address);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &nLength), 0);
    const QString connect = QString("-connect=127.0.0.1:%1").arg(ntohs(address.sin_port));

    QProcess child;
    const QStringList command = ChildCommand(
        "console-quit", {"-datadir=" + dir.path() + "/data", "-testnet", "-min", "-listen=0", "-dnsseed=0",
                         "-upnp=0", "-discover=0", "-server=0", "-rpcsimple=0", connect, "-keypool=1",
                         dir.path()});
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(command.front(), command.mid(1));
    ASSERT_TRUE(child.waitForFinished(110000));
    close(fd);
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);

    // The running command finished before the node shut down; the queued
    // one never ran.
    const std::string strLog = ReadWholeFile(boost::filesystem::path(strDir) / "data/testnet3/debug.log");
    const size_t nRelease = strLog.find("test: the chain lock goes");
    const size_t nCopied = strLog.find("copied wallet.dat to " + strDir + "/first.dat");
    const size_t nShutdown = strLog.find("Shutdown : In progress");
    ASSERT_NE(nRelease, std::string::npos);
    ASSERT_NE(nCopied, std::string::npos);
    ASSERT_NE(nShutdown, std::string::npos);
    EXPECT_LT(nRelease, nCopied);
    EXPECT_LT(nCopied, nShutdown);
    EXPECT_EQ(strLog.find("second.dat"), std::string::npos);
    EXPECT_TRUE(boost::filesystem::exists(strDir + "/first.dat"));
    EXPECT_FALSE(boost::filesystem::exists(strDir + "/second.dat"));
    EXPECT_NE(strLog.find("Shutdown : done", nShutdown), std::string::npos);
}

namespace {

// The window over a real client model on a test chain, on the X server.
class ConsoleOnScreen : public TxWalletChain
{
protected:
    void SetUp() override
    {
        TxWalletChain::SetUp();
        QCoreApplication::setOrganizationName(QStringLiteral("Tovaline"));
        QCoreApplication::setApplicationName(QStringLiteral("Tovaline-Qt-tests"));
        MineToWallet(3);
        pwalletMain = wallet.get();
        options = std::make_unique<OptionsModel>(nullptr);
        client = std::make_unique<ClientModel>(options.get());
    }
    void TearDown() override
    {
        StopWalletThreads();
        pwalletMain = nullptr;
        client.reset();
        options.reset();
        TxWalletChain::TearDown();
    }

    std::unique_ptr<OptionsModel> options;
    std::unique_ptr<ClientModel> client;
};

} // namespace

TEST_F(ConsoleOnScreen, EveryTabAndTheHelpBox)
{
    RPCConsole console;
    console.attachClientModel(client.get());
    EXPECT_EQ(Child<QLabel>(console, "clientName")->text(), client->clientNameText());
    EXPECT_EQ(Child<QLabel>(console, "clientVersion")->text(), client->fullVersionText());
    EXPECT_EQ(Child<QLabel>(console, "startupTime")->text(), client->startupTimeText());
    EXPECT_EQ(Child<QCheckBox>(console, "isTestNet")->isChecked(), client->onTestNetwork());
    ASSERT_TRUE(WaitUntil([&] { return Child<QLabel>(console, "numberOfBlocks")->text() == "3"; }));
    EXPECT_EQ(Child<QLabel>(console, "lastBlockTime")->text(), client->lastBlockTime().toString());

    console.showInfo();
    ASSERT_TRUE(WaitUntil([&] { return console.windowHandle() && console.windowHandle()->isExposed(); }));
    EXPECT_FALSE(SaveScreenshot(&console, "rpcconsole-information").isEmpty());

    // The help box of the command-line options, answered once it shows.
    bool fBoxSeen = false;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible())
            return;
        fBoxSeen = true;
        EXPECT_FALSE(SaveScreenshot(box, "rpcconsole-help").isEmpty());
        box->accept();
    });
    answer.start(50);
    Child<QPushButton>(console, "showCLOptionsButton")->click();
    answer.stop();
    EXPECT_TRUE(fBoxSeen);

    console.showConsole();
    // The console tab hands the input line the focus.
    EXPECT_EQ(console.focusWidget(), Input(console));
    EXPECT_FALSE(SaveScreenshot(&console, "rpcconsole-welcome").isEmpty());
    EXPECT_EQ(RunLine(console, "getblockcount").back().text, "3");
    EXPECT_EQ(RunLine(console, "getbalance").back().className, "cmd-reply");
    EXPECT_EQ(RunLine(console, "validateaddress nonsense").back().text, "{\n    \"isvalid\" : false\n}");
    EXPECT_EQ(RunLine(console, "nosuchcommand").back().className, "cmd-error");
    EXPECT_EQ(RunLine(console, "walletpassphrase secret 10").front().text, "walletpassphrase(\u2026)");
    EXPECT_EQ(RunLine(console, "getblockhash \"1").back().className, "cmd-error");
    EXPECT_FALSE(SaveScreenshot(&console, "rpcconsole-console").isEmpty());
}
