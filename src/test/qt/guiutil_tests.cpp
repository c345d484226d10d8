/*
 * Tests of the GUI helpers: texts and tool tips, the start-on-login entry, the debug log,
 * clipboards, the save dialog and window stacking. The login entry names the running program, so
 * tests of odd program paths link or copy this binary there and run it in the start-on-login role,
 * reading the result from its exit status and the file it wrote. Environment changes go through a
 * scope object that puts the old values back. Dialogs block their caller, so a timer armed
 * beforehand answers them. Suites ending in OnScreen or WithWm need real windows and wait for
 * exposure before looking at them.
 */
#include "guitestutil.h"
#include "guiutil.h"
#include "sarvexaddressvalidator.h"

#include "clientversion.h"
#include "util.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include <unistd.h>

namespace {

// Sets (or, with nullopt, unsets) an environment variable for one scope.
class ScopedEnv
{
public:
    // Keeps the pointer to the name, not a copy, so it must outlive the object; the callers pass
    // literals. The old value is copied before the change, because setenv may invalidate what
    // getenv returned. A variable that was not set stays nullopt and is unset again at the end.
    ScopedEnv(const char* variable, std::optional<std::string> value) : name(variable)
    {
        if (const char* old = std::getenv(name))
            saved = old;
        value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    }
    ~ScopedEnv() { saved ? setenv(name, saved->c_str(), 1) : unsetenv(name); }

private:
    const char* name;
    std::optional<std::string> saved;
};

std::string ReadText(const boost::filesystem::path& path)
{
    std::ifstream in(path.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Child: writes the start-on-login entry for its own path.
int StartOnLoginChild(int, char**)
{
    // Status 3 marks a refusal by setStartOnLogin itself, apart from the negative results of
    // RunCopyForStartOnLogin, which mean that the child did not run properly.
    return GUIUtil::setStartOnLogin(true) ? 0 : 3;
}
TOVALINE_CHILD_ROLE("start-on-login", StartOnLoginChild);

// Runs this test binary from a copy at `path`, in the start-on-login role;
// returns its exit status.
int RunCopyForStartOnLogin(const QString& path, const QString& configHome)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString self = QCoreApplication::applicationFilePath();
    // A hard link keeps the new path as the program's own path, whereas a symbolic link would
    // resolve back to the original binary. Linking fails across file systems, and then the file is
    // copied.
    if (link(self.toLocal8Bit().constData(), path.toLocal8Bit().constData()) != 0 && !QFile::copy(self, path))
        return -1;
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set for the child alone, so the entry lands below `configHome` and this process keeps its
    // own environment.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(path, {QStringLiteral("--child=start-on-login")});
    // False both when the child could not be started and when it ran longer than 60 seconds;
    // either way the result is -2. A crash gives -3, since its exit code would mean nothing.
    if (!child.waitForFinished(60000))
        return -2;
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -3;
}

} // namespace

TEST(GUIUtilTest, HelpTextIsExact)
{
    GUIUtil::HelpMessageBox box;
    EXPECT_EQ(box.headerText(), QStringLiteral("Tovaline-Qt version ") + QString::fromStdString(FullVersionString()) +
                                    QStringLiteral("\n\nUsage:\n  tovaline-qt [command-line options]") +
                                    QString(21, QLatin1Char(' ')) + QStringLiteral("\n"));
    EXPECT_EQ(box.uiOptionsText(),
              QStringLiteral("UI options:\n"
                             "  -lang=<lang>           Set language, for example \"de_DE\" (default: system locale)\n"
                             "  -min                   Start minimized\n"
                             "  -splash                Show splash screen on startup (default: 1)\n"));
    const QString core = box.coreOptionsText();
    EXPECT_TRUE(core.contains(QStringLiteral("\n  -server ")));
    for (const char* absent : {"  -daemon ", "  -upnp", "  -rpcconnect="})
        EXPECT_FALSE(core.contains(QLatin1String(absent))) << absent;
    EXPECT_EQ(box.windowTitle(), QStringLiteral("Tovaline-Qt"));
    EXPECT_EQ(box.textFormat(), Qt::PlainText);
    // The visible text is the header followed by 50 em spaces (U+2003), so a change to either the
    // header or the padding shows here.
    EXPECT_EQ(box.text(), box.headerText() + QString(50, QChar(0x2003)));
    EXPECT_EQ(box.detailedText(), core + QStringLiteral("\n") + box.uiOptionsText());
}

TEST(GUIUtilTest, EscapesHtml)
{
    EXPECT_EQ(GUIUtil::escapeHtml(QStringLiteral("a<b>&\"c\"\nd")), QStringLiteral("a&lt;b&gt;&amp;&quot;c&quot;\nd"));
    // With the second argument true, a line break gets "<br>" in front and the newline itself
    // stays; without it, as in the case above, newlines pass unchanged.
    EXPECT_EQ(GUIUtil::escapeHtml(std::string("x\ny&"), true), QStringLiteral("x<br>\ny&amp;"));
}

TEST(GUIUtilTest, LongPlainToolTipsBecomeRichText)
{
    // The limit is exclusive: 80 characters stay plain, while 79 letters, a newline and "<" make
    // 81 and are converted. setToolTip sends its change event at once, so the label already holds
    // the filter's result when the next line reads it.
    GUIUtil::ToolTipToRichTextFilter filter(80);
    QLabel label;
    label.installEventFilter(&filter);
    const QString eighty(80, QLatin1Char('a'));
    label.setToolTip(eighty);
    EXPECT_EQ(label.toolTip(), eighty);
    const QString longer = QString(79, QLatin1Char('b')) + QStringLiteral("\n<");
    label.setToolTip(longer);
    EXPECT_EQ(label.toolTip(), QStringLiteral("<qt>") + QString(79, QLatin1Char('b')) + QStringLiteral("<br>\n&lt;<qt/>"));
    const QString alreadyRich = QStringLiteral("<qt>") + QString(90, QLatin1Char('c'));
    label.setToolTip(alreadyRich);
    EXPECT_EQ(label.toolTip(), alreadyRich);
    // 101 characters, over the limit, but already markup: escaping it would show the tags as text.
    const QString markup = QStringLiteral("<b>bold</b>") + QString(90, QLatin1Char('d'));
    label.setToolTip(markup);
    EXPECT_EQ(label.toolTip(), markup);
}

TEST(GUIUtilTest, AddressEditAndFormats)
{
    QLineEdit edit;
    QObject owner;
    GUIUtil::configureAddressEdit(&edit, &owner);
    EXPECT_EQ(edit.maxLength(), 35);
    ASSERT_NE(qobject_cast<const SarvexAddressValidator*>(edit.validator()), nullptr);
    // The validator belongs to the object passed as owner, not to the edit, so its lifetime
    // follows the owner.
    EXPECT_EQ(edit.validator()->parent(), &owner);
    // font() gives the family that was asked for, not the one matched, so this holds on machines
    // without a font of that name.
    EXPECT_EQ(edit.font().family(), QStringLiteral("Monospace"));
    EXPECT_EQ(edit.font().styleHint(), QFont::TypeWriter);

    const QDateTime when = QDateTime::fromSecsSinceEpoch(1700000000);
    EXPECT_EQ(GUIUtil::formatDateTime(when),
              QLocale::system().toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                  when.toString(QStringLiteral("hh:mm")));
    // Seconds are read as an unsigned 32-bit count.
    EXPECT_EQ(GUIUtil::formatDateTime(qint64(1700000000) + (qint64(1) << 32)), GUIUtil::formatDateTime(when));
}

TEST(GUIUtilTest, BlockingConnectionOffTheGuiThread)
{
    // On the GUI thread a blocking queued connection to an object of the same thread would
    // deadlock, so the direct type is expected there and the blocking one only from the worker.
    EXPECT_EQ(GUIUtil::guiThreadBlockingConnection(), Qt::DirectConnection);
    // Starts as a value that neither branch returns, so a worker that wrote nothing could not
    // pass.
    Qt::ConnectionType fromWorker = Qt::AutoConnection;
    std::thread worker([&] { fromWorker = GUIUtil::guiThreadBlockingConnection(); });
    worker.join();
    EXPECT_EQ(fromWorker, Qt::BlockingQueuedConnection);
}

TEST(GUIUtilTest, AutostartDirectoryFollowsTheEnvironment)
{
    // An absolute XDG_CONFIG_HOME wins; otherwise HOME with "/.config" is used, and with neither
    // set the result is an empty path. nullopt stands for an unset variable, which is a different
    // case from the empty string.
    const struct {
        std::optional<std::string> configHome, home;
        std::string directory;
    } cases[] = {
        {"/cfg", "/home/u", "/cfg/autostart"},
        {std::nullopt, "/home/u", "/home/u/.config/autostart"},
        // Empty or relative: unset, not a directory below wherever we run.
        {"", "/home/u", "/home/u/.config/autostart"},
        {"relative/cfg", "/home/u", "/home/u/.config/autostart"},
        {std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        ScopedEnv config("XDG_CONFIG_HOME", c.configHome);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(GUIUtil::autostartDirectory().string(), c.directory);
    }
}

TEST(GUIUtilTest, StartOnLoginEntry)
{
    QTemporaryDir dir;
    // "new/cfg" does not exist yet, so switching on has to create the missing directories as well
    // as the file.
    ScopedEnv config("XDG_CONFIG_HOME", (dir.path() + QStringLiteral("/new/cfg")).toStdString());
    EXPECT_FALSE(GUIUtil::isStartOnLoginEnabled());
    ASSERT_TRUE(GUIUtil::setStartOnLogin(true));
    EXPECT_TRUE(GUIUtil::isStartOnLoginEnabled());
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    EXPECT_EQ(ReadText(GUIUtil::autostartFilePath()),
              "[Desktop Entry]\nType=Application\nName=Tovaline\nExec=\"" + program.toStdString() +
                  "\" -min\nTerminal=false\nHidden=false\n");

    // The line holds "Hidden" and "true" but is no "Hidden=true", and the entry still counts as
    // disabled. The check therefore does not parse keys and values strictly.
    std::ofstream(GUIUtil::autostartFilePath().string()) << "[Desktop Entry]\nX=true Hidden\n";
    EXPECT_FALSE(GUIUtil::isStartOnLoginEnabled());
    // Opening the stream truncates the file, and an existing but empty entry counts as enabled.
    std::ofstream(GUIUtil::autostartFilePath().string()).flush();
    EXPECT_TRUE(GUIUtil::isStartOnLoginEnabled());

    EXPECT_TRUE(GUIUtil::setStartOnLogin(false));
    EXPECT_FALSE(boost::filesystem::exists(GUIUtil::autostartFilePath()));
    EXPECT_TRUE(GUIUtil::setStartOnLogin(false)); // a missing entry is fine
}

TEST(GUIUtilTest, ExecLineQuotesAnyPath)
{
    // "%" starts a field code in an Exec line, so a literal one is doubled.
    EXPECT_EQ(GUIUtil::desktopEntryExec(QStringLiteral("/opt/a b/x%y")), QStringLiteral("\"/opt/a b/x%%y\" -min"));
    // Quote, dollar, backtick and backslash are escaped twice, first for the quoted argument and
    // then for the string value of the file. In the file a quote thus becomes two backslashes and
    // the quote, and one backslash becomes four.
    EXPECT_EQ(GUIUtil::desktopEntryExec(QStringLiteral("/p/\"q\"/$v/`c`/s\\t")),
              QStringLiteral("\"/p/\\\\\"q\\\\\"/\\\\$v/\\\\`c\\\\`/s\\\\\\\\t\" -min"));
}

TEST(GUIUtilTest, EntryForAPathWithBlankAndPercentValidates)
{
    QTemporaryDir dir;
    const QString config = dir.path() + QStringLiteral("/config");
    const QString program = dir.path() + QStringLiteral("/my wallet 100%/tovaline-qt-tests");
    ASSERT_EQ(RunCopyForStartOnLogin(program, config), 0);
    const QString entry = config + QStringLiteral("/autostart/tovaline.desktop");
    const std::string text = ReadText(entry.toStdString());
    EXPECT_NE(text.find("\nExec=\"" + dir.path().toStdString() + "/my wallet 100%%/tovaline-qt-tests\" -min\n"),
              std::string::npos)
        << text;
    // Needs desktop-file-validate on the PATH; without it the process does not start and the wait
    // below fails the test. Its output is merged so that the failure message shows it.
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(QStringLiteral("desktop-file-validate"), {entry});
    ASSERT_TRUE(validate.waitForFinished(30000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAll().toStdString();
}

TEST(GUIUtilTest, ProgramPathFillingTheBufferIsRefused)
{
    QTemporaryDir dir;
    QString program = dir.path();
    // Grows in steps of 201 characters until 1100 are reached. Each component stays below the
    // usual 255-character limit for a file name, and the whole path below Linux's 4096, so the
    // program can still be started from there.
    while (program.size() < 1100)
        program += QLatin1Char('/') + QString(200, QLatin1Char('d'));
    program += QStringLiteral("/tovaline-qt-tests");
    // Exactly 3, so the child did start and then refused; a failed copy or launch would give a
    // negative number.
    EXPECT_EQ(RunCopyForStartOnLogin(program, dir.path() + QStringLiteral("/config")), 3);
    EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/config/autostart/tovaline.desktop")));
}

// Records the URLs it is handed. QDesktopServices calls the handler by its slot name through the
// meta-object, so `open` must stay a slot and the .moc include at the end of the file is needed.
class DebugLogOpener : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

TEST(GUIUtilTest, OpenDebugLogUsesTheDesktopHandler)
{
    QTemporaryDir dir;
    SetOption("-datadir", dir.path().toStdString());
    // The data directory is cached, so the new -datadir takes effect only once the cache is
    // dropped. It is dropped again at the end, since the temporary directory goes with this test.
    ForgetCachedDataDirectories();
    DebugLogOpener opener;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");
    GUIUtil::openDebugLog();
    // No debug.log exists yet, and a missing file is not passed to the handler.
    EXPECT_TRUE(opener.opened.isEmpty());
    const QString log = dir.path() + QStringLiteral("/debug.log");
    std::ofstream(log.toStdString()) << "line\n";
    GUIUtil::openDebugLog();
    ASSERT_EQ(opener.opened.size(), 1);
    EXPECT_EQ(opener.opened[0], QUrl::fromLocalFile(log));
    // The registration is process-wide and `opener` is a local, so it is taken back before the
    // object goes.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    ForgetCachedDataDirectories();
}

TEST(GUIUtilClipboardOnScreen, CopiesToBothClipboards)
{
    QClipboard* clipboard = QApplication::clipboard();
    QStandardItemModel model(2, 2);
    model.setData(model.index(1, 1), QStringLiteral("second row"));
    model.setData(model.index(1, 1), QStringLiteral("tip"), Qt::ToolTipRole);
    QTableView view;
    view.setModel(&model);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);

    GUIUtil::copyToClipboard(QStringLiteral("before"));
    EXPECT_EQ(clipboard->text(QClipboard::Clipboard), QStringLiteral("before"));
    EXPECT_EQ(clipboard->text(QClipboard::Selection), QStringLiteral("before"));
    // Nothing is selected yet, so both clipboards must keep the earlier text and not be emptied.
    GUIUtil::copySelectedEntry(&view, 1, Qt::EditRole);
    EXPECT_EQ(clipboard->text(QClipboard::Clipboard), QStringLiteral("before"));
    EXPECT_EQ(clipboard->text(QClipboard::Selection), QStringLiteral("before"));
    view.selectRow(1);
    // Column 1 of the selected row holds two texts; the role decides, so the tool tip is copied
    // and not "second row".
    GUIUtil::copySelectedEntry(&view, 1, Qt::ToolTipRole);
    EXPECT_EQ(clipboard->text(QClipboard::Clipboard), QStringLiteral("tip"));
    EXPECT_EQ(clipboard->text(QClipboard::Selection), QStringLiteral("tip"));
}

namespace {

// Answers the next save dialog with `name` (or cancels it), after saving a
// screenshot; polls, since the dialog comes up inside the call under test.
void AnswerSaveDialog(const QString& name, const QString& screenshot = QString())
{
    // On the heap, because this function returns before the dialog opens. The lambda copies its
    // arguments for the same reason, and the timer deletes itself once it has answered.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [=] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->windowHandle() || !dialog->windowHandle()->isExposed())
            return;
        // Stopped before the answer is given, so a further timeout cannot answer a second time.
        poll->stop();
        poll->deleteLater();
        if (!screenshot.isEmpty())
            SaveScreenshot(dialog, screenshot);
        if (name.isEmpty()) {
            dialog->reject();
            return;
        }
        // Qt's own name for the line edit in its non-native dialog; a native dialog would have no
        // such child.
        QLineEdit* nameEdit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (nameEdit)
            nameEdit->setText(name);
        // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the
        // file dialog's own version still runs.
        static_cast<QDialog*>(dialog)->accept();
    });
    poll->start(20);
}

} // namespace

TEST(GUIUtilSaveDialogOnScreen, AddsTheFilterSuffix)
{
    QTemporaryDir dir;
    const QString filter = QStringLiteral("Comma separated file (*.csv)");
    // A missing suffix is added, a trailing dot does not become two, and another suffix is left
    // alone. The reported suffix is the filter's "csv" in all three cases, even for export.txt.
    const struct {
        QString answer, result;
    } cases[] = {
        {QStringLiteral("export"), QStringLiteral("export.csv")},
        {QStringLiteral("export."), QStringLiteral("export.csv")},
        {QStringLiteral("export.txt"), QStringLiteral("export.txt")},
    };
    bool first = true;
    for (const auto& c : cases) {
        // Armed before the call below, which does not return until its dialog is closed.
        AnswerSaveDialog(c.answer, first ? QStringLiteral("save_dialog") : QString());
        first = false;
        QString suffix;
        EXPECT_EQ(GUIUtil::askSaveFileName(nullptr, QStringLiteral("Export"), dir.path(), filter, &suffix),
                  dir.filePath(c.result));
        EXPECT_EQ(suffix, QStringLiteral("csv"));
    }
    AnswerSaveDialog(QString());
    // Starts non-empty to show that cancelling clears it.
    QString suffix = QStringLiteral("unchanged");
    EXPECT_TRUE(GUIUtil::askSaveFileName(nullptr, QStringLiteral("Export"), dir.path(), filter, &suffix).isEmpty());
    EXPECT_TRUE(suffix.isEmpty()); // a cancelled dialog chose no filter
}

TEST(GUIUtilHelpOnScreen, HelpBox)
{
    GUIUtil::HelpMessageBox box;
    box.show();
    ASSERT_TRUE(WaitUntil([&] { return box.windowHandle() && box.windowHandle()->isExposed(); }));
    EXPECT_FALSE(SaveScreenshot(&box, QStringLiteral("help_box")).isEmpty());
}

TEST(GUIUtilObscuredWithWm, WindowOverAnother)
{
    QLabel below(QStringLiteral("below"));
    // The middle of this window is near (250, 200). The first window above it spans 50 to 549 by
    // 50 to 449 and covers it whole; the later one spans 200 to 259 by 180 to 239 and covers the
    // middle but no corner.
    below.setGeometry(100, 100, 300, 200);
    below.show();
    ASSERT_TRUE(WaitUntil([&] { return below.windowHandle() && below.windowHandle()->isExposed(); }));
    EXPECT_TRUE(WaitUntil([&] { return !GUIUtil::isWidgetObscured(&below); }));

    QLabel above(QStringLiteral("above"));
    above.setStyleSheet(QStringLiteral("background:#FF7F00"));
    above.setGeometry(50, 50, 500, 400);
    above.show();
    ASSERT_TRUE(WaitUntil([&] { return above.windowHandle() && above.windowHandle()->isExposed(); }));
    EXPECT_TRUE(WaitUntil([&] { return GUIUtil::isWidgetObscured(&below); }));
    EXPECT_FALSE(GUIUtil::isWidgetObscured(&above));
    // Covering only the middle point is enough.
    above.setGeometry(200, 180, 60, 60);
    // The larger window already obscured `below`, so that alone would prove nothing; the new
    // position is asked for as well.
    EXPECT_TRUE(WaitUntil([&] { return GUIUtil::isWidgetObscured(&below) && above.geometry().x() == 200; }));
    above.hide();
    EXPECT_TRUE(WaitUntil([&] { return !GUIUtil::isWidgetObscured(&below); }));
}

#include "guiutil_tests.moc"
