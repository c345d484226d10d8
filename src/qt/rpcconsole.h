// The debug window: an information tab with the node's version, network,
// connections and blocks, and a console tab that runs RPC commands on the
// node in this process. Commands run on an executor thread of their own, so
// a long command never stalls the window.
//
//   RPCConsole* console = new RPCConsole(window);
//   console->attachClientModel(client);
//   ...
//   Q_EMIT console->stopExecutor();      // before the node shuts down
//   console->executorThread()->wait();   // once the running command ended
//
// Stopping lets the running command finish and drops the lines queued
// behind it. A line naming a command that carries a secret (a passphrase,
// a private key, a signing request) is echoed as the command's name only,
// is never kept in the history, and the executor wipes its copies of it.
//
// GUI thread only, but for the executor.
#ifndef TOVALINE_QT_RPCCONSOLE_H
#define TOVALINE_QT_RPCCONSOLE_H

#include <QDialog>
#include <QStringList>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class ClientModel;
class JSONValue;
class QCheckBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTextEdit;
class QThread;
class QVBoxLayout;

// Splits a console line (UTF-8) into words: blanks, tabs and line feeds
// separate; single quotes take everything literally, double quotes allow a
// backslash before a double quote or a backslash; outside quotes a
// backslash takes the next byte. False for an open quote or a trailing
// backslash; the words read until then (the open one last) stay in words.
bool consoleTokenize(std::vector<std::string>& words, const std::string& strCommand);

// The secret-carrying command a line starts with ("walletpassphrase", ...,
// compared in any case, also when the line does not tokenize), or empty.
[[nodiscard]] QString consoleSensitiveCommand(const QString& line);

// The reply texts of a result and of an error object.
[[nodiscard]] std::string consoleResultText(const JSONValue& result);
[[nodiscard]] std::string consoleErrorText(const JSONValue& error);

namespace Ui {
struct RPCConsole {
    QVBoxLayout* verticalLayout_2 = nullptr;
    QTabWidget* tabWidget = nullptr;
    QWidget* tab_info = nullptr;
    QGridLayout* gridLayout = nullptr;
    QLabel* clientName = nullptr;
    QLabel* clientVersion = nullptr;
    QLabel* openSSLVersion = nullptr;
    QLabel* buildDate = nullptr;
    QLabel* startupTime = nullptr;
    QLabel* numberOfConnections = nullptr;
    QCheckBox* isTestNet = nullptr;
    QLabel* numberOfBlocks = nullptr;
    QLabel* totalBlocks = nullptr;
    QLabel* lastBlockTime = nullptr;
    QPushButton* openDebugLogfileButton = nullptr;
    QPushButton* showCLOptionsButton = nullptr;
    QWidget* tab_console = nullptr;
    QVBoxLayout* verticalLayout_3 = nullptr;
    QTextEdit* messagesWidget = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QLabel* label = nullptr;
    QLineEdit* lineEdit = nullptr;
    QPushButton* clearButton = nullptr;

    void setupUi(QDialog* dialog);
};
} // namespace Ui

class RPCConsole : public QDialog
{
    Q_OBJECT

public:
    enum Tab { InfoTab = 0, ConsoleTab = 1 };
    enum Category { CategoryRequest = 2, CategoryReply = 3, CategoryError = 4 };

    explicit RPCConsole(QWidget* parent = nullptr);
    ~RPCConsole() override;

    void attachClientModel(ClientModel* model);
    QThread* executorThread() const { return executor; }
    int currentTab() const;
    const QStringList& history() const { return commandHistory; }

    static QString messageClassName(int category);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

Q_SIGNALS:
    // Ends the executor thread after the command it runs.
    void stopExecutor();
    void cmdRequest(const QString& command);

public Q_SLOTS:
    void clear();
    void message(int category, const QString& text, bool html = false);
    void setNumConnections(int count);
    void setNumBlocks(int count, int countOfPeers);
    void browseHistory(int offset);
    void scrollToEnd();
    void showInfo();
    void showConsole();

private Q_SLOTS:
    void on_lineEdit_returnPressed();
    void on_tabWidget_currentChanged(int index);
    void on_openDebugLogfileButton_clicked();
    void on_showCLOptionsButton_clicked();

private:
    void launchExecutorThread();

    Ui::RPCConsole* ui;
    ClientModel* clientModel = nullptr;
    QStringList commandHistory;
    int historyPos = 0;
    QThread* executor = nullptr;
    std::shared_ptr<std::atomic<bool>> executorStopping = std::make_shared<std::atomic<bool>>(false);
};

#endif
