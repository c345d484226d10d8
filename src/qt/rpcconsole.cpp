#include "rpcconsole.h"

#include "clientmodel.h"
#include "json.h"
#include "rpcclient.h"
#include "sarvexrpc.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QThread>
#include <QVBoxLayout>

#include <exception>
#include <string>
#include <vector>

namespace {

// Runs console commands on the executor thread.
class RPCExecutor : public QObject
{
    Q_OBJECT

public Q_SLOTS:
    void request(const QString& command)
    {
        const QStringList words = RPCConsole::splitCommandLine(command);
        if (words.isEmpty())
            return;
        try {
            std::vector<std::string> vParams;
            for (int i = 1; i < words.size(); ++i)
                vParams.push_back(words[i].toStdString());
            const std::string strMethod = words[0].toStdString();
            const JSONValue result =
                rpc_command_table.Dispatch(strMethod, ConvertCommandLineParams(strMethod, vParams), false);
            Q_EMIT reply(QString::fromStdString(result.type() == JSON_STR ? result.getStr() : WriteJSON(result, true)));
        } catch (const std::exception& e) {
            Q_EMIT reply(QStringLiteral("Error: ") + QString::fromStdString(e.what()));
        }
    }

Q_SIGNALS:
    void reply(const QString& text);
};

} // namespace

RPCConsole::RPCConsole(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Tovaline - Debug window"));
    resize(640, 420);
    tabs = new QTabWidget(this);
    QWidget* info = new QWidget;
    QFormLayout* form = new QFormLayout(info);
    clientName = new QLabel(QStringLiteral("N/A"));
    clientVersion = new QLabel(QStringLiteral("N/A"));
    network = new QLabel(QStringLiteral("N/A"));
    connections = new QLabel(QStringLiteral("N/A"));
    blocks = new QLabel(QStringLiteral("N/A"));
    form->addRow(tr("Client name"), clientName);
    form->addRow(tr("Client version"), clientVersion);
    form->addRow(tr("Network"), network);
    form->addRow(tr("Number of connections"), connections);
    form->addRow(tr("Current number of blocks"), blocks);
    tabs->addTab(info, tr("Information"));

    QWidget* consolePage = new QWidget;
    QVBoxLayout* consoleLayout = new QVBoxLayout(consolePage);
    output = new QPlainTextEdit;
    output->setReadOnly(true);
    input = new QLineEdit;
    consoleLayout->addWidget(output);
    consoleLayout->addWidget(input);
    tabs->addTab(consolePage, tr("Console"));
    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);

    executor = new QThread(this);
    RPCExecutor* worker = new RPCExecutor;
    worker->moveToThread(executor);
    connect(this, &RPCConsole::cmdRequest, worker, &RPCExecutor::request);
    connect(worker, &RPCExecutor::reply, this, &RPCConsole::showReply);
    connect(this, &RPCConsole::stopExecutor, executor, &QThread::quit);
    connect(executor, &QThread::finished, worker, &QObject::deleteLater);
    connect(input, &QLineEdit::returnPressed, this, &RPCConsole::submitCommand);
    executor->start();
}

RPCConsole::~RPCConsole()
{
    // The entry stops it before the node goes; a console that dies first
    // still must not leave its thread running.
    Q_EMIT stopExecutor();
    executor->wait();
}

int RPCConsole::currentTab() const
{
    return tabs->currentIndex();
}

QStringList RPCConsole::splitCommandLine(const QString& line)
{
    QStringList words;
    QString word;
    bool fInWord = false;
    bool fQuoted = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (fQuoted && c == QLatin1Char('\\') && i + 1 < line.size()) {
            word += line[++i];
        } else if (c == QLatin1Char('"')) {
            fQuoted = !fQuoted;
            fInWord = true;
        } else if (!fQuoted && c.isSpace()) {
            if (fInWord)
                words.append(word);
            word.clear();
            fInWord = false;
        } else {
            word += c;
            fInWord = true;
        }
    }
    if (fInWord)
        words.append(word);
    return words;
}

void RPCConsole::attachClientModel(ClientModel* model)
{
    clientModel = model;
    if (!model)
        return;
    clientName->setText(model->clientNameText());
    clientVersion->setText(model->fullVersionText());
    network->setText(model->onTestNetwork() ? tr("Test network") : tr("Main network"));
    setNumConnections(model->peerConnectionCount());
    setNumBlocks(model->chainHeight(), model->peerMedianHeight());
    connect(model, &ClientModel::numConnectionsChanged, this, &RPCConsole::setNumConnections);
    connect(model, &ClientModel::numBlocksChanged, this, &RPCConsole::setNumBlocks);
}

void RPCConsole::showConsole()
{
    tabs->setCurrentIndex(ConsoleTab);
    show();
    input->setFocus();
}

void RPCConsole::showInfo()
{
    tabs->setCurrentIndex(InfoTab);
    show();
}

void RPCConsole::setNumConnections(int count)
{
    connections->setText(QString::number(count));
}

void RPCConsole::setNumBlocks(int count, int /*countOfPeers*/)
{
    blocks->setText(QString::number(count));
}

void RPCConsole::submitCommand()
{
    const QString command = input->text().trimmed();
    input->clear();
    if (command.isEmpty())
        return;
    output->appendPlainText(QStringLiteral("> ") + command);
    Q_EMIT cmdRequest(command);
}

void RPCConsole::showReply(const QString& text)
{
    output->appendPlainText(text);
}

#include "rpcconsole.moc"
