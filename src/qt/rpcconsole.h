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
// GUI thread only, but for the executor.
#ifndef TOVALINE_QT_RPCCONSOLE_H
#define TOVALINE_QT_RPCCONSOLE_H

#include <QDialog>

class ClientModel;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTabWidget;
class QThread;

class RPCConsole : public QDialog
{
    Q_OBJECT

public:
    enum Tab { InfoTab = 0, ConsoleTab = 1 };

    explicit RPCConsole(QWidget* parent = nullptr);
    ~RPCConsole() override;

    void attachClientModel(ClientModel* model);
    QThread* executorThread() const { return executor; }
    int currentTab() const;

    // Splits a console line into the method and its parameters' words
    // (blanks separate; double quotes group, backslash escapes in them).
    [[nodiscard]] static QStringList splitCommandLine(const QString& line);

Q_SIGNALS:
    // Ends the executor thread after the command it runs.
    void stopExecutor();
    void cmdRequest(const QString& command);

public Q_SLOTS:
    void showConsole();
    void showInfo();
    void setNumConnections(int count);
    void setNumBlocks(int count, int countOfPeers);
    void submitCommand();
    void showReply(const QString& text);

private:
    QTabWidget* tabs;
    QLabel* clientName;
    QLabel* clientVersion;
    QLabel* network;
    QLabel* connections;
    QLabel* blocks;
    QPlainTextEdit* output;
    QLineEdit* input;
    QThread* executor;
    ClientModel* clientModel = nullptr;
};

#endif
