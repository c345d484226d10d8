/*
 * Holds helpers for the GUI: text and date formatting, clipboard and save-file handling, the login
 * autostart entry, payment links and the command-line help. The autostart functions meet in a
 * single desktop file, which setStartOnLogin writes or removes and isStartOnLoginEnabled reads
 * back. Payment links given as text are normalised and passed to the QUrl overload, which fills
 * the caller's recipient only when the whole link is accepted. The tooltip filter works on its own
 * once it is installed on the application.
 */
#include "guiutil.h"

#include "paymentrecipient.h"
#include "sarvexaddressvalidator.h"
#include "sarvexunits.h"

#include "clientversion.h"
#include "init.h"
#include "util.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QLocale>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextDocument>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>

#include <boost/filesystem/operations.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <unistd.h>

namespace GUIUtil {

QDialogButtonBox* addOkCancelButtons(QDialog* dialog, QBoxLayout* layout)
{
    auto* buttonBox = new QDialogButtonBox(dialog);
    buttonBox->setObjectName("buttonBox");
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttonBox);
    // accept() is virtual, so a dialog that overrides it decides whether OK really closes it.
    QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttonBox;
}

QString formatDateTime(const QDateTime& dt)
{
    // The date follows the system locale, while the time is 24-hour in any locale: 15:04, not 3:04
    // PM.
    return QLocale::system().toString(dt.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           dt.toString(QStringLiteral("hh:mm"));
}

QString formatDateTime(qint64 nTime)
{
    return formatDateTime(QDateTime::fromSecsSinceEpoch(static_cast<quint32>(nTime)));
}

QFont addressFont()
{
    QFont font(QStringLiteral("Monospace"));
    font.setStyleHint(QFont::TypeWriter);
    return font;
}

void configureAddressEdit(QLineEdit* widget, QObject* parent)
{
    widget->setMaxLength(35);
    // setValidator does not take ownership; the validator lives as long as parent.
    widget->setValidator(new SarvexAddressValidator(parent));
    widget->setFont(addressFont());
}

QString escapeHtml(const QString& str, bool fMultiLine)
{
    // Escaping comes first; done after the replacement it would turn the inserted line-break tags
    // into visible text.
    QString escaped = str.toHtmlEscaped();
    if (fMultiLine)
        escaped.replace(QLatin1String("\n"), QLatin1String("<br>\n"));
    return escaped;
}

QString escapeHtml(const std::string& str, bool fMultiLine)
{
    return escapeHtml(QString::fromStdString(str), fMultiLine);
}

void copyToClipboard(const QString& str)
{
    QApplication::clipboard()->setText(str, QClipboard::Clipboard);
    QApplication::clipboard()->setText(str, QClipboard::Selection);
}

void copySelectedEntry(QAbstractItemView* view, int column, int role)
{
    if (!view || !view->selectionModel())
        return;
    // Only rows selected in full are listed, and just the first of them is copied. With none the
    // clipboard stays as it was.
    const QModelIndexList selection = view->selectionModel()->selectedRows(column);
    if (!selection.isEmpty())
        copyToClipboard(selection.at(0).data(role).toString());
}

QString askSaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QString* selectedSuffixOut)
{
    const QString startDir = dir.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) : dir;
    QString selectedFilter;
    QString name = QFileDialog::getSaveFileName(parent, caption, startDir, filter, &selectedFilter);

    // Takes the suffix from the chosen filter: "Comma separated file (*.csv)" yields csv. A filter
    // of another form leaves the suffix empty and the name as typed.
    static const QRegularExpression filterSuffix(QStringLiteral("^(?:.* \\(\\*\\.(.*)[ \\)])$"));
    const QRegularExpressionMatch match = filterSuffix.match(selectedFilter);
    const QString suffix = match.hasMatch() ? match.captured(1) : QString();

    // With csv, both "out" and "out." become "out.csv", while "out.txt" keeps its own suffix. A
    // cancelled dialog gives an empty name, which must stay empty.
    if (!name.isEmpty() && QFileInfo(name).suffix().isEmpty() && !suffix.isEmpty()) {
        if (!name.endsWith(QLatin1Char('.')))
            name.append(QLatin1Char('.'));
        name.append(suffix);
    }
    if (selectedSuffixOut)
        *selectedSuffixOut = suffix;
    return name;
}

Qt::ConnectionType guiThreadBlockingConnection()
{
    // A blocking queued call to the caller's own thread would deadlock, so the GUI thread calls
    // directly.
    return QThread::currentThread() == qApp->thread() ? Qt::DirectConnection : Qt::BlockingQueuedConnection;
}

// p is in w's own coordinates. The test compares top-level windows, so w must itself be a window;
// for a child widget the result is false.
bool isPointOnWidget(const QPoint& p, const QWidget* w)
{
    const QWidget* atPoint = QApplication::widgetAt(w->mapToGlobal(p));
    return atPoint && atPoint->window() == w;
}

bool isWidgetObscured(const QWidget* w)
{
    // Samples the corners and the centre: for 200 by 100 these are (0,0), (199,0), (0,99),
    // (199,99) and (100,50). One covered or off-screen point is enough for true.
    const int width = w->width(), height = w->height();
    const QPoint points[] = {{0, 0}, {width - 1, 0}, {0, height - 1}, {width - 1, height - 1}, {width / 2, height / 2}};
    for (const QPoint& p : points) {
        if (!isPointOnWidget(p, w))
            return true;
    }
    return false;
}

void openDebugLog()
{
    const boost::filesystem::path log = GetDataDirectory(true) / "debug.log";
    if (boost::filesystem::exists(log))
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(log.string())));
}

boost::filesystem::path autostartDirectory()
{
    namespace fs = boost::filesystem;
    // The base-directory rules: a relative or empty value is to be ignored.
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    if (configHome && *configHome == '/')
        return fs::path(configHome) / "autostart";
    if (const char* home = std::getenv("HOME"))
        return fs::path(home) / ".config" / "autostart";
    return fs::path();
}

boost::filesystem::path autostartFilePath()
{
    return autostartDirectory() / "tovaline.desktop";
}

bool isStartOnLoginEnabled()
{
    // A missing file means off. An existing one counts as on unless a single line holds both
    // Hidden and true, so the Hidden=false that setStartOnLogin writes keeps it on.
    std::ifstream entry(autostartFilePath().string());
    if (!entry.is_open())
        return false;
    std::string line;
    while (std::getline(entry, line)) {
        if (line.find("Hidden") != std::string::npos && line.find("true") != std::string::npos)
            return false;
    }
    return true;
}

QString desktopEntryExec(const QString& program)
{
    // Quoting of the Exec key first (\ " ` $ escaped inside double quotes),
    // then the string escapes of the file (each \ doubled), then % doubled
    // so no field code is read into the path.
    QString quoted;
    // For /opt/a$b this pass gives /opt/a\$b, and the next one, with the quotes added,
    // "/opt/a\\$b". A reader undoes the file's escapes first and the Exec quoting second, so the
    // passes must keep this order. A directory named 50% comes out as 50%%.
    for (const QChar c : program) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    QString value;
    for (const QChar c : QLatin1Char('"') + quoted + QLatin1Char('"')) {
        if (c == QLatin1Char('\\'))
            value += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            value += QLatin1String("\\n");
        else if (c == QLatin1Char('\t'))
            value += QLatin1String("\\t");
        else if (c == QLatin1Char('\r'))
            value += QLatin1String("\\r");
        else if (c == QLatin1Char('%'))
            value += QLatin1String("%%");
        else
            value += c;
    }
    return value + QLatin1String(" -min");
}

namespace {

// The running program's path; false when it cannot be read, or may be cut
// short (it fills the buffer).
bool ReadProgramPath(std::string& path)
{
    char buffer[1025] = {};
    // readlink adds no terminator and cuts a long path silently. At most 1024 bytes are read, so a
    // length of 1024 may be a cut path and is refused; 1023 is the longest accepted.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0 || length >= static_cast<ssize_t>(sizeof(buffer) - 1))
        return false;
    path.assign(buffer, static_cast<size_t>(length));
    return true;
}

} // namespace

bool setStartOnLogin(bool fAutoStart)
{
    namespace fs = boost::filesystem;
    boost::system::error_code error;
    if (!fAutoStart) {
        // Removing a file that does not exist sets no error, so turning autostart off twice
        // succeeds both times.
        fs::remove(autostartFilePath(), error);
        return !error;
    }
    std::string program;
    if (!ReadProgramPath(program))
        return false;
    // The error is not checked here; a directory that could not be made shows up as the failed
    // open below.
    fs::create_directories(autostartDirectory(), error);
    std::ofstream entry(autostartFilePath().string(), std::ios::out | std::ios::trunc);
    if (!entry.is_open())
        return false;
    entry << "[Desktop Entry]\n"
          << "Type=Application\n"
          << "Name=Tovaline\n"
          << "Exec=" << desktopEntryExec(QString::fromLocal8Bit(program.data(), int(program.size()))).toLocal8Bit().constData()
          << "\n"
          << "Terminal=false\n"
          << "Hidden=false\n";
    // Closing flushes the buffered text, so a late write error such as a full disk still reaches
    // fail() and is returned as false.
    entry.close();
    return !entry.fail();
}

bool parsePaymentUri(const QUrl& uri, PaymentRecipient* out)
{
    if (!uri.isValid() || uri.scheme() != QLatin1String("tovaline"))
        return false;
    // Filled apart from out, so a link refused half way leaves the caller's recipient untouched. A
    // null out only checks the link.
    PaymentRecipient recipient;
    recipient.address = uri.path(QUrl::FullyDecoded);
    const QList<QPair<QString, QString>> items = QUrlQuery(uri).queryItems(QUrl::PrettyDecoded);
    for (const auto& [itemKey, value] : items) {
        QString key = itemKey;
        bool required = false;
        // req- marks a parameter the reader must understand: req-label is taken as label, an
        // unknown req-x refuses the link, and an unknown x is skipped.
        if (key.startsWith(QLatin1String("req-"))) {
            key.remove(0, 4);
            required = true;
        }
        // A repeated key overwrites the earlier value; an empty amount is passed over.
        if (key == QLatin1String("label")) {
            recipient.label = value;
        } else if (key == QLatin1String("amount")) {
            if (value.isEmpty())
                continue;
            // Links come from web pages: a signed amount is never a payment.
            if (value.contains(QLatin1Char('+')) || value.contains(QLatin1Char('-')))
                return false;
            if (!SarvexUnits::parseAmount(SarvexUnits::UnitWhole, value, &recipient.amount))
                return false;
        } else if (required) {
            return false;
        }
    }
    if (out)
        *out = recipient;
    return true;
}

bool parsePaymentUri(const QString& uri, PaymentRecipient* out)
{
    QString text = uri;
    if (text.startsWith(QLatin1String("tovaline://")))
        text.replace(0, 11, QStringLiteral("tovaline:"));
    return parsePaymentUri(QUrl(text, QUrl::TolerantMode), out);
}

HelpMessageBox::HelpMessageBox(QWidget* parent) : QMessageBox(parent)
{
    header = tr("Tovaline-Qt") + QLatin1Char(' ') + tr("version") + QLatin1Char(' ') +
             QString::fromStdString(FullVersionString()) + QLatin1String("\n\n") + tr("Usage:") + QLatin1Char('\n') +
             QLatin1String("  tovaline-qt [") + tr("command-line options") + QLatin1String("]                     ") +
             QLatin1Char('\n');
    coreOptions = QString::fromStdString(OptionsHelpText(HelpBuild::Gui));
    uiOptions = tr("UI options") + QLatin1String(":\n") + QLatin1String("  -lang=<lang>           ") +
                tr("Set language, for example \"de_DE\" (default: system locale)") + QLatin1Char('\n') +
                QLatin1String("  -min                   ") + tr("Start minimized") + QLatin1Char('\n') +
                QLatin1String("  -splash                ") + tr("Show splash screen on startup (default: 1)") +
                QLatin1Char('\n');
    setWindowTitle(tr("Tovaline-Qt"));
    setTextFormat(Qt::PlainText);
    // The row of 50 em spaces widens the box, which sizes itself to its text.
    setText(header + QString(50, QChar(0x2003)));
    setDetailedText(coreOptions + QLatin1Char('\n') + uiOptions);
}

void HelpMessageBox::printToTerminal()
{
    const QString message = header + QLatin1Char('\n') + coreOptions + QLatin1Char('\n') + uiOptions;
    std::fputs(message.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

void HelpMessageBox::showOrPrintHelp()
{
    printToTerminal();
}

ToolTipToRichTextFilter::ToolTipToRichTextFilter(int threshold, QObject* parent)
    : QObject(parent), size_threshold(threshold)
{
}

bool ToolTipToRichTextFilter::eventFilter(QObject* obj, QEvent* evt)
{
    auto* widget = qobject_cast<QWidget*>(obj);
    if (widget && evt->type() == QEvent::ToolTipChange) {
        const QString tooltip = widget->toolTip();
        // Qt wraps rich-text tooltips but not plain ones. With a threshold of 80, a plain text of
        // 81 characters is converted and one of 80 is left alone.
        if (tooltip.size() > size_threshold && !tooltip.startsWith(QLatin1String("<qt>")) &&
            !Qt::mightBeRichText(tooltip)) {
            // setToolTip sends another ToolTipChange through this filter; the new text starts with
            // the qt tag, so that event is passed on and the recursion ends. Returning true drops
            // the outer event, which the inner one has replaced.
            widget->setToolTip(QLatin1String("<qt>") + escapeHtml(tooltip, true) + QLatin1String("<qt/>"));
            return true;
        }
    }
    return QObject::eventFilter(obj, evt);
}

} // namespace GUIUtil
