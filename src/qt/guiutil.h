// GUIUtil: small helpers shared by the desktop wallet's windows, models and
// dialogs: date and address formatting, HTML escaping, the clipboard, the
// save-file question, the bridge connection type, the obscured-window test,
// the debug log, the start-on-login entry, the help box, long tool tips and
// payment links. GUI thread only, except guiThreadBlockingConnection.
#ifndef TOVALINE_QT_GUIUTIL_H
#define TOVALINE_QT_GUIUTIL_H

#include <QMessageBox>
#include <QObject>
#include <QString>

#include <boost/filesystem/path.hpp>

#include <string>

class QAbstractItemView;
class QBoxLayout;
class QDialog;
class QDialogButtonBox;
class QDateTime;
class QFont;
class QLineEdit;
class QPoint;
class QUrl;
class QWidget;
struct PaymentRecipient;

namespace GUIUtil {

// Short locale date, a space, "hh:mm".
// An OK/Cancel row ("buttonBox") at the end of layout that accepts or
// rejects dialog.
QDialogButtonBox* addOkCancelButtons(QDialog* dialog, QBoxLayout* layout);

QString formatDateTime(const QDateTime& dt);
// The same for seconds since 1970 (read as an unsigned 32-bit count).
QString formatDateTime(qint64 nTime);

QFont addressFont();
// At most 35 characters, the address validator (owned by `parent`), the address font.
void configureAddressEdit(QLineEdit* widget, QObject* parent);

// <, >, & and " as entities; with fMultiLine each "\n" also becomes "<br>\n".
QString escapeHtml(const QString& str, bool fMultiLine = false);
QString escapeHtml(const std::string& str, bool fMultiLine = false);

// The clipboard, then the selection clipboard.
void copyToClipboard(const QString& str);
// The first selected row's `column` under `role`; nothing when none is selected.
void copySelectedEntry(QAbstractItemView* view, int column, int role = Qt::EditRole);

// Runs the save dialog (from the documents directory when `dir` is empty);
// a name without suffix gets the filter's one, as "(*.csv)" gives "csv".
// Empty when cancelled.
QString askSaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QString* selectedSuffixOut);

// Direct on the GUI thread (a blocking queued call there would never
// return), blocking queued from any other thread.
Qt::ConnectionType guiThreadBlockingConnection();

// Whether the top-level window found at w's point p is w.
bool isPointOnWidget(const QPoint& p, const QWidget* w);
// Whether a corner or the middle of w is covered (or off screen).
bool isWidgetObscured(const QWidget* w);

// Opens "debug.log" of the data directory with the desktop's handler, if it exists.
void openDebugLog();

// $XDG_CONFIG_HOME/autostart, else $HOME/.config/autostart, else empty. An
// empty or relative XDG_CONFIG_HOME counts as unset.
boost::filesystem::path autostartDirectory();
boost::filesystem::path autostartFilePath();
bool isStartOnLoginEnabled();
// Writes or removes the desktop entry that starts this program (" -min")
// on login. False when the program's path cannot be read in full or the
// entry cannot be written or removed.
bool setStartOnLogin(bool fAutoStart);
// The Exec value that runs `program` with " -min": the path quoted and
// escaped as a desktop entry requires, so any path survives.
QString desktopEntryExec(const QString& program);

// Payment links: "tovaline:<address>[?label=...&amount=...]"; see paymentserver.h.
bool parsePaymentUri(const QUrl& uri, PaymentRecipient* out);
bool parsePaymentUri(const QString& uri, PaymentRecipient* out);

// The command-line help, as a box (the debug window) or on standard output ("-?").
class HelpMessageBox : public QMessageBox
{
    Q_OBJECT

public:
    explicit HelpMessageBox(QWidget* parent = nullptr);
    void printToTerminal();
    void showOrPrintHelp();

    QString headerText() const { return header; }
    QString coreOptionsText() const { return coreOptions; }
    QString uiOptionsText() const { return uiOptions; }

private:
    QString header;
    QString coreOptions;
    QString uiOptions;
};

// Turns plain tool tips longer than the threshold into wrapping rich text.
class ToolTipToRichTextFilter : public QObject
{
    Q_OBJECT

public:
    explicit ToolTipToRichTextFilter(int size_threshold, QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* obj, QEvent* evt) override;

private:
    int size_threshold;
};

} // namespace GUIUtil

#endif
