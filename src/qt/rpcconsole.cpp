/*
 * Shows node information and runs typed RPC commands off the GUI thread. A console line is echoed,
 * then cmdRequest queues it to an RPCExecutor on a second thread, which splits it into words,
 * dispatches it and sends the answer back through the queued reply signal, to be appended as an
 * HTML row. Window and executor share an atomic stop flag; the destructor raises it and waits for
 * the thread before the widget struct goes. Secret-carrying lines take a side path: name-only
 * echo, no history entry, overwritten buffers and blanked parameters in error texts.
 */
#include "rpcconsole.h"

#include "clientmodel.h"
#include "guiutil.h"
#include "json.h"
#include "rpcclient.h"
#include "sarvexrpc.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpacerItem>
#include <QTabWidget>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <QTime>
#include <QUrl>
#include <QVBoxLayout>

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <memory>
#include <utility>

namespace {

// Entries kept for the up and down keys; adding a 51st drops the oldest.
constexpr int CONSOLE_HISTORY_LIMIT = 50;

// Commands whose parameters are secrets or sign with the wallet's keys.
constexpr std::array<const char*, 6> SENSITIVE_COMMANDS = {
    "walletpassphrase", "walletpassphrasechange", "encryptwallet",
    "importprivkey",    "signmessage",            "signrawtransaction",
};

void WipeString(std::string& text)
{
    // Growing to the capacity does not reallocate, and it brings the unused tail, which may still
    // hold earlier, longer text, within reach of the overwrite. A string of 3 characters with a
    // capacity of 15 gets 15 bytes overwritten.
    text.resize(text.capacity());
    // A plain memset just before the text is discarded could be optimized away; OPENSSL_cleanse is
    // not.
    OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

void WipeWords(std::vector<std::string>& words)
{
    for (std::string& word : words)
        WipeString(word);
    // Clearing the vector alone would free the strings' memory with the characters still in it, so
    // each word is overwritten first.
    words.clear();
}

// Runs console commands on the executor thread; touches no widget.
class RPCExecutor : public QObject
{
    Q_OBJECT

public:
    // Once stopping is set, lines still queued are dropped unrun.
    explicit RPCExecutor(std::shared_ptr<const std::atomic<bool>> stoppingIn) : stopping(std::move(stoppingIn)) {}

public Q_SLOTS:
    // Handles one line to its end. It runs on the executor thread through a queued connection, so
    // lines are taken one at a time in the order they were entered.
    void request(const QString& command);

Q_SIGNALS:
    // Emitted on the executor thread; the window receives it queued, on the GUI thread, where
    // widgets may be touched.
    void reply(int category, const QString& text);

private:
    // The reply of the words (method first), as category and text.
    static std::pair<int, std::string> Execute(const std::vector<std::string>& words, bool fSensitive);

    // Shared with the window, which sets it; the pointer to const lets the executor only read it.
    std::shared_ptr<const std::atomic<bool>> stopping;
};

// An error text of a secret-carrying line with its parameters blanked out:
// a parameter that does not convert is quoted in the converter's message.
std::string Redacted(std::string text, const std::vector<std::string>& words)
{
    // Starts at 1 because word 0 is the method name, which may be shown.
    for (size_t i = 1; i < words.size(); ++i) {
        // An empty search string matches at every position, and each replacement would lengthen
        // the text, so the inner loop would never end.
        if (words[i].empty())
            continue;
        // The replacement is an ellipsis, 3 bytes in UTF-8, and the search goes on behind it. With
        // the parameter "12x", the text "bad value 12x" becomes "bad value …".
        for (size_t pos = text.find(words[i]); pos != std::string::npos; pos = text.find(words[i], pos + 3))
            text.replace(pos, words[i].size(), "\xE2\x80\xA6");
    }
    return text;
}

// Needs at least one word, since it reads words[0]; request returns before the call when there is
// none. Failures come back as a CategoryError answer.
std::pair<int, std::string> RPCExecutor::Execute(const std::vector<std::string>& words, bool fSensitive)
{
    const std::string& strMethod = words[0];
    std::vector<std::string> vParams(words.begin() + 1, words.end());
    // Declared outside the try block so that they can still be wiped after a failed conversion or
    // command.
    JSONArray params;
    JSONValue result;
    std::pair<int, std::string> answer;
    try {
        // Conversion sits in the same try as the command, so a parameter that does not convert is
        // reported just like an error thrown by the command itself.
        params = ConvertCommandLineParams(strMethod, vParams);
        result = rpc_command_table.Dispatch(strMethod, params, false);
        answer = {RPCConsole::CategoryReply, consoleResultText(result)};
    } catch (const JSONValue& error) {
        answer = {RPCConsole::CategoryError, consoleErrorText(error)};
    } catch (const std::exception& e) {
        answer = {RPCConsole::CategoryError, std::string("Error: ") + e.what()};
    }
    // Only error texts are blanked; a successful reply is shown as the command returned it. This
    // must come before the words are wiped in request, as they are what is searched for.
    if (fSensitive && answer.first == RPCConsole::CategoryError)
        answer.second = Redacted(std::move(answer.second), words);
    // The answer text has been built by now, so the parameters and the result it came from can be
    // overwritten.
    for (JSONValue& param : params)
        param.Wipe();
    result.Wipe();
    WipeWords(vParams);
    return answer;
}

void RPCExecutor::request(const QString& command)
{
    // Worked out again here because the signal carries only the line. It has to happen before the
    // line's buffer is overwritten below.
    const bool fSensitive = !consoleSensitiveCommand(command).isEmpty();
    QByteArray utf8 = command.toUtf8();
    std::string strLine(utf8.constData(), static_cast<size_t>(utf8.size()));
    OPENSSL_cleanse(utf8.data(), static_cast<size_t>(utf8.size()));
    // The window keeps no copy of a secret-carrying line after the echo;
    // text that is not on the heap (a literal) cannot be written.
    const QString::Data* data = const_cast<QString&>(command).data_ptr();
    // constData is used because data() would detach a shared string and the overwrite would then
    // hit a fresh copy. The size counts 16-bit units, hence the factor sizeof(QChar).
    if (fSensitive && !data->ref.isStatic() && data->alloc != 0)
        OPENSSL_cleanse(const_cast<QChar*>(command.constData()), static_cast<size_t>(command.size()) * sizeof(QChar));
    // The event loop runs what it already took from the queue before it
    // sees that it should quit.
    if (stopping->load()) {
        // The stop test comes after the overwrites above, so a dropped line is wiped as well; this
        // clears the last local copy.
        WipeString(strLine);
        return;
    }
    std::vector<std::string> words;
    const bool fParsed = consoleTokenize(words, strLine);
    WipeString(strLine);
    if (!fParsed) {
        // A failed split still leaves the words read so far, which may include part of a secret.
        WipeWords(words);
        Q_EMIT reply(RPCConsole::CategoryError, QStringLiteral("Parse error: unbalanced ' or \""));
        return;
    }
    // A line of blanks only gives no words and gets no reply.
    if (words.empty())
        return;
    std::pair<int, std::string> answer = Execute(words, fSensitive);
    WipeWords(words);
    // The conversion makes its own copy, so the UTF-8 text can be wiped before the signal is
    // emitted.
    const QString text = QString::fromUtf8(answer.second.data(), static_cast<int>(answer.second.size()));
    WipeString(answer.second);
    Q_EMIT reply(answer.first, text);
}

// The command's name if word is one of the secret-carrying ones, in any case.
QString SensitiveName(const std::string& word)
{
    std::string strLower = word;
    // Changes only the ASCII letters, independent of the locale: 'W' (87) becomes 'w' (119). Bytes
    // of multi-byte UTF-8 characters stay as they are.
    std::transform(strLower.begin(), strLower.end(), strLower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    QString name;
    for (const char* pszName : SENSITIVE_COMMANDS) {
        if (strLower == pszName)
            name = QString::fromLatin1(pszName);
    }
    // The word may be something other than a command name, such as a pasted key, so the lower-case
    // copy is wiped too.
    WipeString(strLower);
    return name;
}

// Keeps the blanks that begin each line (the indentation of JSON replies),
// which HTML would collapse.
QString IndentedHtml(const QString& escaped)
{
    // Expects text that is already escaped; escaping afterwards would turn the inserted entities
    // into visible text. A line beginning with 4 blanks gets 4 non-breaking ones, while blanks
    // further along stay as they are.
    QStringList lines = escaped.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        int nBlanks = 0;
        while (nBlanks < line.size() && line[nBlanks] == QLatin1Char(' '))
            ++nBlanks;
        line.replace(0, nBlanks, QStringLiteral("&nbsp;").repeated(nBlanks));
    }
    return lines.join(QLatin1Char('\n'));
}

// Lets setupUi, a member of a plain struct without a tr of its own, use the translation context of
// the RPCConsole class.
QString tr(const char* text) { return RPCConsole::tr(text); }

QLabel* BoldLabel(QWidget* parent, const char* pszName, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(pszName);
    QFont font = label->font();
    font.setBold(true);
    font.setWeight(75);
    label->setFont(font);
    return label;
}

QLabel* NameLabel(QWidget* parent, const char* pszName, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(pszName);
    return label;
}

QLabel* ValueLabel(QWidget* parent, const char* pszName)
{
    // The placeholder stays until a model or the constructor supplies a value.
    auto* label = new QLabel(QStringLiteral("N/A"), parent);
    label->setObjectName(pszName);
    // Keeps a value that contains markup characters from being rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setCursor(Qt::IBeamCursor);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

QPushButton* Button(QWidget* parent, const char* pszName, const QString& text, const QString& tip)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(pszName);
    button->setToolTip(tip);
    // Push buttons in a dialog are auto-default, so Return in the console's line edit could
    // otherwise also click one of them.
    button->setAutoDefault(false);
    return button;
}

} // namespace

bool consoleTokenize(std::vector<std::string>& words, const std::string& strCommand)
{
    // Between means no word has begun; InWord means one has, even if it is still empty. The escape
    // states last for exactly one byte.
    enum State { Between, InWord, SingleQuoted, DoubleQuoted, Escape, EscapeInDouble };
    State state = Between;
    std::string word;
    for (const char c : strCommand) {
        // The two unquoted states differ only at a separator, where InWord stores a word and
        // Between does not. So a run of blanks gives no empty words, while a pair of quotes with
        // nothing inside does give one, because a closing quote leads to InWord.
        switch (state) {
        case Between:
        case InWord:
            if (c == '"') {
                state = DoubleQuoted;
            } else if (c == '\'') {
                state = SingleQuoted;
            } else if (c == '\\') {
                state = Escape;
            } else if (c == ' ' || c == '\t' || c == '\n') {
                if (state == InWord) {
                    words.push_back(word);
                    // Empties the buffer for the next word and overwrites the one just stored.
                    WipeString(word);
                }
                state = Between;
            } else {
                word += c;
                state = InWord;
            }
            break;
        case SingleQuoted:
            // Closing a quote does not end the word, so quoted and plain pieces join: a'b c'd is
            // the single word "ab cd".
            if (c == '\'')
                state = InWord;
            else
                word += c;
            break;
        case DoubleQuoted:
            if (c == '"')
                state = InWord;
            else if (c == '\\')
                state = EscapeInDouble;
            else
                word += c;
            break;
        case Escape:
            word += c;
            state = InWord;
            break;
        case EscapeInDouble:
            // Before other bytes the backslash is kept: "\n" typed within double quotes stays two
            // characters, while \" gives just the quote.
            if (c != '"' && c != '\\')
                word += '\\';
            word += c;
            state = DoubleQuoted;
            break;
        }
    }
    // Stores the last word, which has no separator behind it, and also one cut off by an open
    // quote or a trailing backslash.
    if (state != Between)
        words.push_back(word);
    WipeString(word);
    // Ending in one of the quote or escape states means the line is incomplete.
    return state == Between || state == InWord;
}

QString consoleSensitiveCommand(const QString& line)
{
    QByteArray utf8 = line.toUtf8();
    std::string strLine(utf8.constData(), static_cast<size_t>(utf8.size()));
    OPENSSL_cleanse(utf8.data(), static_cast<size_t>(utf8.size()));
    std::vector<std::string> words;
    (void)consoleTokenize(words, strLine);
    // Also the first run of non-blanks without its quotes and escapes: an
    // open quote can take in the whole line.
    std::string strRaw;
    // For a blank line this is npos, and the loop below does not run. For the line
    // "walletpassphrase abc with only the opening quote typed, the splitter yields one word,
    // walletpassphrase abc, which matches no name; the raw run stops at the blank and yields
    // walletpassphrase.
    const size_t nStart = strLine.find_first_not_of(" \t\n");
    for (size_t i = nStart; i < strLine.size() && strLine[i] != ' ' && strLine[i] != '\t' && strLine[i] != '\n'; ++i) {
        if (strLine[i] != '"' && strLine[i] != '\'' && strLine[i] != '\\')
            strRaw += strLine[i];
    }
    WipeString(strLine);
    QString name = SensitiveName(strRaw);
    if (name.isEmpty() && !words.empty())
        name = SensitiveName(words[0]);
    WipeString(strRaw);
    WipeWords(words);
    return name;
}

std::string consoleResultText(const JSONValue& result)
{
    // A command without a result gives an empty reply text instead of the word null.
    if (result.type() == JSON_NULL)
        return std::string();
    // Strings go out bare, without JSON quotes and escapes.
    if (result.type() == JSON_STR)
        return result.getStr();
    return WriteJSON(result, true);
}

std::string consoleErrorText(const JSONValue& error)
{
    if (error.type() == JSON_OBJ) {
        const JSONValue& code = error["code"];
        const JSONValue& message = error["message"];
        // Code -32601 with the message "Method not found" reads "Method not found (code -32601)".
        // Error values of another shape are written out as JSON.
        if (code.type() == JSON_INT && message.type() == JSON_STR)
            return message.getStr() + " (code " + std::to_string(code.getInt64()) + ")";
    }
    return WriteJSON(error);
}

void Ui::RPCConsole::setupUi(QDialog* dialog)
{
    dialog->setObjectName("RPCConsole");
    dialog->resize(740, 450);
    dialog->setWindowTitle(tr("Tovaline - Debug window"));
    verticalLayout_2 = new QVBoxLayout(dialog);
    verticalLayout_2->setObjectName("verticalLayout_2");
    tabWidget = new QTabWidget(dialog);
    tabWidget->setObjectName("tabWidget");
    verticalLayout_2->addWidget(tabWidget);

    tab_info = new QWidget();
    tab_info->setObjectName("tab_info");
    gridLayout = new QGridLayout(tab_info);
    gridLayout->setObjectName("gridLayout");
    gridLayout->setHorizontalSpacing(12);
    gridLayout->setColumnStretch(1, 1);
    int row = 0;
    // Puts a caption and its value on the same row: the counter moves on only in the second
    // addWidget. Returns the caption so that the caller can adjust it.
    auto addPair = [&](const char* pszLabel, const QString& text, QWidget* value) {
        QLabel* name = NameLabel(tab_info, pszLabel, text);
        gridLayout->addWidget(name, row, 0);
        gridLayout->addWidget(value, row++, 1);
        return name;
    };
    gridLayout->addWidget(BoldLabel(tab_info, "label_9", tr("Tovaline Core")), row++, 0);
    addPair("label_5", tr("Client name"), clientName = ValueLabel(tab_info, "clientName"));
    addPair("label_6", tr("Client version"), clientVersion = ValueLabel(tab_info, "clientVersion"));
    addPair("label_14", tr("Using OpenSSL version"), openSSLVersion = ValueLabel(tab_info, "openSSLVersion"))
        ->setIndent(10);
    addPair("label_12", tr("Build date"), buildDate = ValueLabel(tab_info, "buildDate"));
    addPair("label_13", tr("Startup time"), startupTime = ValueLabel(tab_info, "startupTime"));
    gridLayout->addWidget(BoldLabel(tab_info, "label_11", tr("Network")), row++, 0);
    addPair("label_7", tr("Number of connections"), numberOfConnections = ValueLabel(tab_info, "numberOfConnections"));
    isTestNet = new QCheckBox(tab_info);
    isTestNet->setObjectName("isTestNet");
    // For display only; attachClientModel sets the check mark.
    isTestNet->setEnabled(false);
    addPair("label_8", tr("On testnet"), isTestNet);
    gridLayout->addWidget(BoldLabel(tab_info, "label_10", tr("Block chain")), row++, 0);
    addPair("label_3", tr("Current number of blocks"), numberOfBlocks = ValueLabel(tab_info, "numberOfBlocks"));
    addPair("label_4", tr("Estimated total blocks"), totalBlocks = ValueLabel(tab_info, "totalBlocks"));
    addPair("label_2", tr("Last block time"), lastBlockTime = ValueLabel(tab_info, "lastBlockTime"));
    gridLayout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding), row++, 0);
    gridLayout->addWidget(BoldLabel(tab_info, "labelDebugLogfile", tr("Debug log file")), row++, 0);
    openDebugLogfileButton =
        Button(tab_info, "openDebugLogfileButton", tr("&Open"),
               tr("Open the Tovaline debug log file from the current data directory. This can take a few seconds "
                  "for large log files."));
    gridLayout->addWidget(openDebugLogfileButton, row++, 0);
    gridLayout->addWidget(BoldLabel(tab_info, "labelCLOptions", tr("Command-line options")), row++, 0);
    showCLOptionsButton =
        Button(tab_info, "showCLOptionsButton", tr("&Show"),
               tr("Show the Tovaline-Qt help message to get a list with possible Tovaline command-line options."));
    gridLayout->addWidget(showCLOptionsButton, row++, 0);
    gridLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), row++, 0);
    // Tabs are added in the order of the Tab enum, since showInfo and showConsole select them by
    // number.
    tabWidget->addTab(tab_info, tr("&Information"));

    tab_console = new QWidget();
    tab_console->setObjectName("tab_console");
    verticalLayout_3 = new QVBoxLayout(tab_console);
    verticalLayout_3->setObjectName("verticalLayout_3");
    verticalLayout_3->setSpacing(3);
    messagesWidget = new QTextEdit(tab_console);
    messagesWidget->setObjectName("messagesWidget");
    messagesWidget->setMinimumHeight(100);
    messagesWidget->setReadOnly(true);
    verticalLayout_3->addWidget(messagesWidget);
    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName("horizontalLayout");
    horizontalLayout->setSpacing(3);
    label = new QLabel(QStringLiteral(">"), tab_console);
    label->setObjectName("label");
    horizontalLayout->addWidget(label);
    lineEdit = new QLineEdit(tab_console);
    lineEdit->setObjectName("lineEdit");
    horizontalLayout->addWidget(lineEdit);
    clearButton = Button(tab_console, "clearButton", QString(), tr("Clear console"));
    clearButton->setMaximumSize(24, 24);
    clearButton->setShortcut(QKeySequence(QStringLiteral("Ctrl+L")));
    horizontalLayout->addWidget(clearButton);
    verticalLayout_3->addLayout(horizontalLayout);
    tabWidget->addTab(tab_console, tr("&Console"));

    tabWidget->setCurrentIndex(0);
    // Must come last: it finds children by object name and connects the on_<name>_<signal> slots,
    // so renaming a widget's object silently disconnects its slot.
    QMetaObject::connectSlotsByName(dialog);
}

RPCConsole::RPCConsole(QWidget* parent) : QDialog(parent), ui(new Ui::RPCConsole)
{
    ui->setupUi(this);
    ui->openDebugLogfileButton->setIcon(QIcon(QStringLiteral(":/icons/export")));
    ui->showCLOptionsButton->setIcon(QIcon(QStringLiteral(":/icons/options")));
    ui->clearButton->setIcon(QIcon(QStringLiteral(":/icons/remove")));
    // Both widgets report their keys to eventFilter, which moves some of them from one to the
    // other.
    ui->lineEdit->installEventFilter(this);
    ui->messagesWidget->installEventFilter(this);
    // Connected by hand, as clear does not follow the on_<name>_<signal> pattern.
    connect(ui->clearButton, &QPushButton::clicked, this, &RPCConsole::clear);
    ui->openSSLVersion->setText(QString::fromLatin1(OpenSSL_version(OPENSSL_VERSION)));
    launchExecutorThread();
    clear();
}

RPCConsole::~RPCConsole()
{
    // The entry stops it before the node goes; a console that dies first
    // still must not leave its thread running.
    Q_EMIT stopExecutor();
    // Blocks until the running command ends. The thread object is a child of this dialog, and
    // destroying a QThread that still runs is fatal. After an earlier stop this returns at once.
    executor->wait();
    // Frees only the struct of pointers; the widgets belong to the dialog.
    delete ui;
}

void RPCConsole::launchExecutorThread()
{
    executor = new QThread(this);
    executor->setObjectName("RPCExecutor");
    // Has no parent, because an object with a parent cannot be moved to another thread.
    auto* worker = new RPCExecutor(executorStopping);
    worker->moveToThread(executor);
    // The string form is needed because message has a third, defaulted parameter: moc also
    // registers the two-argument form, which a member pointer cannot name.
    connect(worker, SIGNAL(reply(int, QString)), this, SLOT(message(int, QString)));
    connect(this, &RPCConsole::cmdRequest, worker, &RPCExecutor::request);
    // The running command finishes; the lines queued behind it are dropped,
    // and the executor goes on its own thread once the loop ended.
    connect(this, &RPCConsole::stopExecutor, this, [stopping = executorStopping] { *stopping = true; });
    // Emitted from the GUI thread, the signal runs the flag's lambda and quit directly in this
    // order, even while the executor is busy. Queued to the worker, they would wait behind the
    // pending lines.
    connect(this, &RPCConsole::stopExecutor, executor, &QThread::quit);
    // Deferred deletions are still carried out as the thread finishes, so the worker is destroyed
    // although its event loop has ended.
    connect(executor, &QThread::finished, worker, &QObject::deleteLater);
    executor->start(QThread::InheritPriority);
}

int RPCConsole::currentTab() const
{
    return ui->tabWidget->currentIndex();
}

// The name serves both as the CSS class of a row and as the name of its icon, so it must match the
// style sheet and the icon list in clear.
QString RPCConsole::messageClassName(int category)
{
    switch (category) {
    case CategoryRequest:
        return QStringLiteral("cmd-request");
    case CategoryReply:
        return QStringLiteral("cmd-reply");
    case CategoryError:
        return QStringLiteral("cmd-error");
    default:
        return QStringLiteral("misc");
    }
}

void RPCConsole::attachClientModel(ClientModel* model)
{
    clientModel = model;
    // With a null model the labels keep their last values, and setNumBlocks leaves out the block
    // time.
    if (!model)
        return;
    connect(model, &ClientModel::numConnectionsChanged, this, &RPCConsole::setNumConnections);
    connect(model, &ClientModel::numBlocksChanged, this, &RPCConsole::setNumBlocks);
    ui->clientVersion->setText(model->fullVersionText());
    ui->clientName->setText(model->clientNameText());
    ui->buildDate->setText(model->buildDateText());
    ui->startupTime->setText(model->startupTimeText());
    // Later changes arrive by signal, so the current count is fetched once. The block labels are
    // not filled here; they wait for numBlocksChanged.
    setNumConnections(model->peerConnectionCount());
    ui->isTestNet->setChecked(model->onTestNetwork());
}

void RPCConsole::clear()
{
    ui->messagesWidget->clear();
    commandHistory.clear();
    historyPos = 0;
    ui->lineEdit->setText(QString());
    ui->lineEdit->setFocus();

    const std::pair<const char*, const char*> icons[] = {{"cmd-request", ":/icons/tx_input"},
                                                         {"cmd-reply", ":/icons/tx_output"},
                                                         {"cmd-error", ":/icons/tx_output"},
                                                         {"misc", ":/icons/tx_inout"}};
    // Registers each icon under the class name that message writes as the image source, scaled
    // smoothly beforehand to its display size.
    for (const auto& [pszName, pszPath] : icons) {
        const QImage image = QImage(QString::fromLatin1(pszPath))
                                 .scaled(24, 24, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        ui->messagesWidget->document()->addResource(QTextDocument::ImageResource,
                                                    QUrl(QString::fromLatin1(pszName)), image);
    }
    // Has to precede the welcome message, since a default style sheet affects only HTML inserted
    // after it is set.
    ui->messagesWidget->document()->setDefaultStyleSheet(
        QStringLiteral("table { }td.time { color: #808080; padding-top: 3px; } td.message { font-family: Monospace; "
                       "font-size: 12px; } td.cmd-request { color: #006060; } td.cmd-error { color: red; } b { color: "
                       "#006060; } "));
    message(CategoryReply,
            tr("Welcome to the Tovaline RPC console.") + QStringLiteral("<br>") +
                tr("Use up and down arrows to navigate history, and <b>Ctrl-L</b> to clear screen.") +
                QStringLiteral("<br>") + tr("Type <b>help</b> for an overview of available commands."),
            true);
}

void RPCConsole::message(int category, const QString& text, bool html)
{
    const QString className = messageClassName(category);
    QString row = QStringLiteral("<table><tr><td class=\"time\" width=\"65\">") +
                  QTime::currentTime().toString() + QStringLiteral("</td><td class=\"icon\" width=\"32\"><img src=\"") +
                  className + QStringLiteral("\"></td><td class=\"message ") + className +
                  QStringLiteral("\" valign=\"middle\">");
    // Text passed with html set is inserted as markup, so only the window's own wording should use
    // it; replies and echoes go through escaping first.
    row += html ? text : IndentedHtml(GUIUtil::escapeHtml(text, true));
    row += QStringLiteral("</td></tr></table>");
    ui->messagesWidget->append(row);
}

void RPCConsole::setNumConnections(int count)
{
    ui->numberOfConnections->setText(QString::number(count));
}

void RPCConsole::setNumBlocks(int count, int countOfPeers)
{
    ui->numberOfBlocks->setText(QString::number(count));
    // A peer count of 0 means no estimate yet.
    ui->totalBlocks->setText(countOfPeers == 0 ? tr("N/A") : QString::number(countOfPeers));
    if (clientModel)
        ui->lastBlockTime->setText(clientModel->lastBlockTime().toString());
}

void RPCConsole::on_lineEdit_returnPressed()
{
    QString command = ui->lineEdit->text();
    // setText, unlike clear(), leaves nothing to undo.
    ui->lineEdit->setText(QString());
    if (command.isEmpty())
        return;
    const QString sensitive = consoleSensitiveCommand(command);
    if (!sensitive.isEmpty()) {
        message(CategoryRequest, sensitive + QStringLiteral("(\u2026)"));
        // Nothing here keeps the line: the executor wipes it.
        Q_EMIT cmdRequest(command);
        // Gives up this reference to the shared buffer; the queued signal holds its own.
        command = QString();
        // Back to the blank place behind the last entry, leaving the history itself unchanged.
        historyPos = static_cast<int>(commandHistory.size());
        scrollToEnd();
        return;
    }
    message(CategoryRequest, command);
    Q_EMIT cmdRequest(command);
    // Drops the entries from the browsed position on. With a, b, c and two presses of the up key
    // the position is 1; running b again leaves a, b.
    while (historyPos < commandHistory.size())
        commandHistory.removeLast();
    commandHistory.append(command);
    while (commandHistory.size() > CONSOLE_HISTORY_LIMIT)
        commandHistory.removeFirst();
    historyPos = static_cast<int>(commandHistory.size());
    scrollToEnd();
}

void RPCConsole::browseHistory(int offset)
{
    // The position ranges from 0 to the size, one past the last entry, which stands for an empty
    // line. With 3 entries, going up from 3 shows entry 2, and going down from there empties the
    // edit.
    historyPos = std::clamp(historyPos + offset, 0, static_cast<int>(commandHistory.size()));
    ui->lineEdit->setText(historyPos < commandHistory.size() ? commandHistory.at(historyPos) : QString());
}

void RPCConsole::scrollToEnd()
{
    QScrollBar* bar = ui->messagesWidget->verticalScrollBar();
    bar->setValue(bar->maximum());
}

bool RPCConsole::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* keyEvent = static_cast<QKeyEvent*>(event);
        const int key = keyEvent->key();
        const Qt::KeyboardModifiers modifiers = keyEvent->modifiers();
        if (watched == ui->lineEdit) {
            switch (key) {
            case Qt::Key_Up:
                browseHistory(-1);
                return true;
            case Qt::Key_Down:
                browseHistory(1);
                return true;
            case Qt::Key_PageUp:
            case Qt::Key_PageDown:
                // Scrolls the log while the focus stays in the edit. The event is copied because
                // postEvent takes ownership, while the original belongs to the caller. The copy
                // passes this filter again, but carries no text and so reaches the log.
                QApplication::postEvent(ui->messagesWidget, new QKeyEvent(*keyEvent));
                return true;
            default:
                break;
            }
        } else if (watched == ui->messagesWidget) {
            // Unmodified keys that produce text move to the edit. Ctrl+C fails this test and still
            // copies from the log, and Tab keeps its usual handling.
            const bool fTyped = modifiers == Qt::NoModifier && !keyEvent->text().isEmpty() && key != Qt::Key_Tab;
            const bool fPaste = (modifiers == Qt::ControlModifier && key == Qt::Key_V) ||
                                (modifiers == Qt::ShiftModifier && key == Qt::Key_Insert);
            if (fTyped || fPaste) {
                // Focus moves first, so that the following keys go straight to the edit; the
                // posted copy delivers this one.
                ui->lineEdit->setFocus();
                QApplication::postEvent(ui->lineEdit, new QKeyEvent(*keyEvent));
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

void RPCConsole::on_tabWidget_currentChanged(int index)
{
    // Compares the page itself, so the test does not depend on the tab's number.
    if (ui->tabWidget->widget(index) == ui->tab_console)
        ui->lineEdit->setFocus();
}

void RPCConsole::on_openDebugLogfileButton_clicked()
{
    GUIUtil::openDebugLog();
}

void RPCConsole::on_showCLOptionsButton_clicked()
{
    GUIUtil::HelpMessageBox help;
    help.exec();
}

void RPCConsole::showInfo()
{
    ui->tabWidget->setCurrentIndex(InfoTab);
    show();
}

void RPCConsole::showConsole()
{
    ui->tabWidget->setCurrentIndex(ConsoleTab);
    show();
}

#include "rpcconsole.moc"
