/*
 * Runs the desktop wallet from the first process settings to the exit status, and carries calls
 * from the core to the GUI thread. RunGraphicalWallet prepares Qt, the options and the splash,
 * then RunNodeAndWindow builds the window before it starts the node, so start-up messages already
 * have a window to go to. The bridges find that window through mainWindowRef and are counted while
 * they run. Teardown reverses this: the models leave the window, ReleaseMainWindow drains the
 * bridges, and only then are the node threads joined and the window destroyed.
 */
#include "guientry.h"

#include "chain.h"
#include "clientmodel.h"
#include "guiutil.h"
#include "init.h"
#include "net.h"
#include "optionsmodel.h"
#include "paymentserver.h"
#include "policy.h"
#include "rpcconsole.h"
#include "sarvexgui.h"
#include "splashscreen.h"
#include "sync.h"
#include "ui_interface.h"
#include "util.h"
#include "walletinterface.h"
#include "walletmodel.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QMetaType>
#include <QPalette>
#include <QStyleFactory>
#include <QThread>
#include <QTimer>
#include <QTranslator>

#include <boost/filesystem/operations.hpp>
#include <boost/thread/thread.hpp>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>

std::atomic<SarvexGUI*> mainWindowRef{nullptr};
SplashScreen* activeSplash = nullptr;

namespace {

// Bridge calls between reading mainWindowRef and returning.
std::atomic<int> nBridgeCallsInFlight{0};

// Constructed before mainWindowRef is read. A bridge that still sees the window has therefore
// already raised the count that ReleaseMainWindow waits on, and the destructor lowers it on each
// return path.
struct BridgeCall {
    BridgeCall() { ++nBridgeCallsInFlight; }
    ~BridgeCall() { --nBridgeCallsInFlight; }
};

bool OnGuiThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Paths and exception texts are shown as plain text, so markup characters in them appear
// literally. Blocks until the box is dismissed.
void ShowPlainBox(QMessageBox::Icon icon, const QString& title, const QString& text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

bool RelayMessageBox(const std::string& message, const std::string& caption, unsigned int style)
{
    BridgeCall call;
    SarvexGUI* window = mainWindowRef.load();
    if (!window) {
        // Without a window the message goes to the log and stderr. A STYLE_NOT_FOR_LOG text is
        // replaced in both, though its caption is still written.
        const std::string text = (style & STYLE_NOT_FOR_LOG) ? std::string("(not logged)") : message;
        WriteLog("%s: %s\n", caption.c_str(), text.c_str());
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        return false;
    }
    const QString qCaption = QString::fromStdString(caption);
    const QString qMessage = QString::fromStdString(message);
    const unsigned int buttons = style & STYLE_BUTTONS_MASK;
    // Only a modal box with a button besides OK counts as a question. From a node thread such a
    // box waits for its answer, while a modal OK box waits only when the caller is the GUI thread.
    const bool fQuestion = (style & STYLE_MODAL) && buttons != 0 && buttons != STYLE_BUTTON_OK;
    bool fAnswer = false;
    if ((style & STYLE_MODAL) && (OnGuiThread() || fQuestion)) {
        // The slot writes through &fAnswer, a local of this call, which stays valid because the
        // connection blocks until the slot returns.
        QMetaObject::invokeMethod(window, "message", GUIUtil::guiThreadBlockingConnection(), Q_ARG(QString, qCaption),
                                  Q_ARG(QString, qMessage), Q_ARG(unsigned int, style), Q_ARG(bool*, &fAnswer));
        return fAnswer;
    }
    // Nobody reads the answer of a box with only OK: a node thread (that may
    // hold cs_main) must not wait for it.
    ++SarvexGUI::queuedNodeMessages;
    // A queued call copies its arguments, so the local strings may go away. The message is counted
    // before it is posted, so the slot cannot run ahead of its count.
    QMetaObject::invokeMethod(window, "nodeMessage", Qt::QueuedConnection, Q_ARG(QString, qCaption),
                              Q_ARG(QString, qMessage), Q_ARG(unsigned int, style));
    return false;
}

bool RelayFeeQuestion(int64_t nFeeRequired)
{
    BridgeCall call;
    SarvexGUI* window = mainWindowRef.load();
    if (!window)
        return false;
    {
        // The fee setting is read by trying: when the chain is busy the
        // user is asked, which is never wrong.
        SCOPED_TRY_LOCK(cs_main, lockMain);
        // With nMinFeePerKB 1000 and nTransactionFee 5000, a fee of 5000 passes unasked and 5001
        // asks. With nTransactionFee 0, 999 passes and 1000 asks, as the first bound is exclusive.
        if (lockMain.OwnsLock() && (nFeeRequired < nMinFeePerKB || nFeeRequired <= nTransactionFee))
            return true;
    }
    // The try-lock taken here ended with the block above; the GUI thread may need cs_main before
    // it can answer.
    bool fPay = false;
    QMetaObject::invokeMethod(window, "askFee", GUIUtil::guiThreadBlockingConnection(),
                              Q_ARG(qlonglong, static_cast<qlonglong>(nFeeRequired)), Q_ARG(bool*, &fPay));
    return fPay;
}

void ShowInitMessage(const std::string& message)
{
    // AppInitSequence runs before app.exec(), so events are processed here to let the splash
    // repaint. Calls from other threads just log.
    if (activeSplash && OnGuiThread()) {
        activeSplash->setProgressText(QString::fromStdString(message));
        QApplication::processEvents();
    }
    WriteLog("init message: %s\n", message.c_str());
}

std::string TranslateCoreText(const char* text)
{
    return QCoreApplication::translate("sarvex-core", text).toStdString();
}

void ConnectGuiBridges()
{
    uiSignals.ShowMessage.connect(RelayMessageBox);
    uiSignals.ConfirmFee.connect(RelayFeeQuestion);
    uiSignals.ShowInitProgress.connect(ShowInitMessage);
    uiSignals.TranslateText.connect(TranslateCoreText);
}

void ReleaseMainWindow()
{
    // Cleared before the count is read: calls that start later find null and cannot block on this
    // thread. Must run on the GUI thread, since the loop has to process the calls that wait for
    // it.
    mainWindowRef = nullptr;
    // A call that read the window before may wait for this thread.
    while (nBridgeCallsInFlight.load() > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void PrepareProcess(int argc, char* argv[])
{
    umask(077);
    std::signal(SIGPIPE, SIG_IGN);
    ParseCommandLine(argc, argv);
    WipeSecretArguments(argc, argv);
}

QString StartupFileErrorText(const QString& path, const QString& error)
{
    // The two-argument arg() substitutes both in one pass, so a path that contains %2 is not
    // filled with the error text.
    return QStringLiteral("Error: Cannot read \"%1\": %2").arg(path, error);
}

void ShowRunawayException(const std::exception* e)
{
    ReportException(e, "Runaway exception");
    ShowPlainBox(QMessageBox::Critical, QStringLiteral("Runaway exception"),
                 SarvexGUI::tr("A fatal error occurred. Tovaline can no longer continue safely and will quit.") +
                     QStringLiteral("\n\n") + QString::fromStdString(strStatusWarning.get()));
    std::exit(1);
}

namespace {

void PrepareToolkit(QApplication& app)
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette palette = QApplication::palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setBrush(group, QPalette::Window, QBrush(QColor(239, 239, 239)));
    QApplication::setPalette(palette);
    // invokeMethod passes the answer pointer across threads by type name; without this
    // registration a blocking queued question could not be delivered.
    qRegisterMetaType<bool*>("bool*");
    Q_UNUSED(app);
}

// False (after telling why) when the data directory or the configuration
// file cannot be read.
bool ReadDataDirectoryAndConfig()
{
    const QString strDataDir = QString::fromStdString(GetOption("-datadir", ""));
    try {
        // A missing directory makes is_directory return false, while a failed lookup, such as a
        // denied parent directory, throws and ends in the catch below.
        if (!boost::filesystem::is_directory(GetDataDirectory(false))) {
            ShowPlainBox(QMessageBox::Critical, QStringLiteral("Tovaline"),
                         QStringLiteral("Error: Specified data directory \"%1\" does not exist.").arg(strDataDir));
            return false;
        }
    } catch (const std::exception& e) {
        ShowPlainBox(QMessageBox::Critical, QStringLiteral("Tovaline"),
                     StartupFileErrorText(strDataDir, QString::fromLocal8Bit(e.what())));
        return false;
    }
    try {
        LoadConfigFile(mapOptions, mapMultiOptions);
    } catch (const std::exception& e) {
        ShowPlainBox(QMessageBox::Critical, QStringLiteral("Tovaline"),
                     StartupFileErrorText(QString::fromStdString(ConfigFilePath().string()),
                                          QString::fromLocal8Bit(e.what())));
        return false;
    }
    return true;
}

void InstallTranslators(QApplication& app, std::array<QTranslator, 4>& translators)
{
    // With de_DE, lang is de and the files are tried as qt_de, qt_de_DE, de, de_DE. Qt asks the
    // translator installed last first, so the territory's text overrides the language's. With
    // plain de there is no underscore: lang is empty and de is loaded as langTerritory.
    const QString langTerritory = QString::fromStdString(GetOption("-lang", QLocale::system().name().toStdString()));
    const int nUnderscore = langTerritory.lastIndexOf(QLatin1Char('_'));
    const QString lang = nUnderscore < 0 ? QString() : langTerritory.left(nUnderscore);
    const QString qtDir = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    const std::pair<QString, QString> files[4] = {{QStringLiteral("qt_") + lang, qtDir},
                                                  {QStringLiteral("qt_") + langTerritory, qtDir},
                                                  {lang, QStringLiteral(":/translations/")},
                                                  {langTerritory, QStringLiteral(":/translations/")}};
    for (int i = 0; i < 4; ++i) {
        if (translators[i].load(files[i].first, files[i].second))
            app.installTranslator(&translators[i]);
    }
}

// Ends the console's executor once its command returned: it calls into the
// node that Shutdown takes down.
void StopConsoleExecutor(SarvexGUI& window)
{
    if (RPCConsole* console = window.console()) {
        Q_EMIT console->stopExecutor();
        console->executorThread()->wait();
    }
}

void StopNode(boost::thread_group& nodeThreads, SarvexGUI& window)
{
    StopConsoleExecutor(window);
    // Joining needs ReleaseMainWindow to have run: a node thread still waiting for an answer from
    // this thread would never end. Shutdown follows the join, so no thread of the group still uses
    // what it takes down.
    nodeThreads.interrupt_all();
    nodeThreads.join_all();
    Shutdown();
}

// The node runs: models, window, event loop, and the teardown after it.
void RunStartedWallet(QApplication& app, SarvexGUI& window, OptionsModel& options, PaymentServer& paymentServer)
{
    options.importWalletSettings();
    if (activeSplash)
        activeSplash->close();
    auto clientModel = std::make_unique<ClientModel>(&options);
    std::unique_ptr<WalletModel> walletModel;
    if (pwalletMain)
        walletModel = std::make_unique<WalletModel>(pwalletMain, &options);
    window.attachClientModel(clientModel.get());
    if (walletModel) {
        window.attachWallet(QStringLiteral("~Default"), walletModel.get());
        window.selectWallet(QStringLiteral("~Default"));
    }
    if (GetBoolOption("-min", false))
        window.showMinimized();
    else
        window.show();
    QObject::connect(&paymentServer, &PaymentServer::receivedURI, &window, &SarvexGUI::handleURI);
    QTimer::singleShot(100, &paymentServer, &PaymentServer::uiReady);
    app.exec();

    window.hide();
    // The window lets go of both models before they are destroyed, and before ReleaseMainWindow
    // processes events that could still reach it. The models in turn go before the caller's
    // StopNode shuts the node down.
    window.attachClientModel(nullptr);
    window.detachAllWallets();
    ReleaseMainWindow();
    walletModel.reset();
    clientModel.reset();
}

int RunNodeAndWindow(QApplication& app, OptionsModel& options, PaymentServer& paymentServer)
{
    // Rewrites an existing autostart entry with the current program path, which matters when the
    // program was moved.
    if (GUIUtil::isStartOnLoginEnabled())
        GUIUtil::setStartOnLogin(true);
    boost::thread_group nodeThreads;
    auto window = std::make_unique<SarvexGUI>();
    mainWindowRef = window.get();
    QTimer* shutdownPoll = new QTimer(window.get());
    QObject::connect(shutdownPoll, &QTimer::timeout, window.get(), &SarvexGUI::detectShutdown);
    shutdownPoll->start(200);

    fGraphicalWallet = true;
    if (AppInitSequence(nodeThreads)) {
        RunStartedWallet(app, *window, options, paymentServer);
        StopNode(nodeThreads, *window);
        window.reset();
        return 0;
    }
    // A start that failed part way may have left threads running, so the node is stopped here too.
    // The window goes last because StopNode uses its console.
    ReleaseMainWindow();
    StopNode(nodeThreads, *window);
    window.reset();
    return 1;
}

} // namespace

int RunGraphicalWallet(QApplication& app, int /*argc*/, char* /*argv*/[])
{
    PrepareToolkit(app);
    if (PaymentServer::sendCommandLineURIs())
        return 0;
    PaymentServer* paymentServer = new PaymentServer(&app);
    app.installEventFilter(new GUIUtil::ToolTipToRichTextFilter(80, &app));
    // The configuration is loaded before -testnet, -lang, -splash and -min are read below, so that
    // it can supply them.
    if (!ReadDataDirectoryAndConfig())
        return 1;

    // The names are set before OptionsModel is built: Qt derives the default QSettings location
    // from them, and testnet gets its own.
    QApplication::setOrganizationName(QStringLiteral("Tovaline"));
    QApplication::setOrganizationDomain(QStringLiteral("tovaline.org"));
    QApplication::setApplicationName(GetBoolOption("-testnet", false) ? QStringLiteral("Tovaline-Qt-testnet")
                                                                       : QStringLiteral("Tovaline-Qt"));
    auto options = std::make_unique<OptionsModel>(nullptr);
    std::array<QTranslator, 4> translators;
    InstallTranslators(app, translators);
    ConnectGuiBridges();

    if (mapOptions.count("-?") || mapOptions.count("--help")) {
        GUIUtil::HelpMessageBox help(nullptr);
        help.showOrPrintHelp();
        return 1;
    }
    auto splash = std::make_unique<SplashScreen>(nullptr);
    if (GetBoolOption("-splash", true) && !GetBoolOption("-min", false)) {
        splash->show();
        splash->setAutoFillBackground(true);
        activeSplash = splash.get();
    }
    QApplication::processEvents();
    // Closing the splash or the main window does not end the event loop by itself; app.exec() runs
    // until quit is requested.
    QApplication::setQuitOnLastWindowClosed(false);

    int nResult = 1;
    try {
        nResult = RunNodeAndWindow(app, *options, *paymentServer);
    } catch (const std::exception& e) {
        ShowRunawayException(&e);
    } catch (...) {
        ShowRunawayException(nullptr);
    }
    activeSplash = nullptr;
    NetworkCleanup();
    return nResult;
}
