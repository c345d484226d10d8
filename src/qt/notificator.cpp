/*
 * Shows a notice as a tray balloon or a modal box, branching on the mode stored at construction;
 * Tray mode implies a non-null tray pointer.
 */
#include "notificator.h"

#include <QMessageBox>
#include <QSystemTrayIcon>

// The mode is computed from the parameter `tray`, because the member trayIcon is initialized after
// notifyMode.
Notificator::Notificator(const QString& name, QSystemTrayIcon* tray, QWidget* parent)
    : QObject(parent), parentWidget(parent), programName(name),
      notifyMode(tray && QSystemTrayIcon::supportsMessages() ? Tray : None), trayIcon(tray)
{
}

void Notificator::notify(Class cls, const QString& title, const QString& text, const QIcon&, int millisTimeout)
{
    if (notifyMode == Tray) {
        QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::NoIcon;
        switch (cls) {
        case NoticeInformation: icon = QSystemTrayIcon::Information; break;
        case NoticeWarning: icon = QSystemTrayIcon::Warning; break;
        case NoticeCritical: icon = QSystemTrayIcon::Critical; break;
        }
        trayIcon->showMessage(title, text, icon, millisTimeout);
        return;
    }
    if (cls == NoticeCritical) {
        QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parentWidget);
        box.setTextFormat(Qt::PlainText); // notice texts come from peers and the chain
        box.setDefaultButton(QMessageBox::Ok);
        // Runs a nested event loop: notify returns once the box is closed, and other slots can run
        // meanwhile.
        box.exec();
    }
}
