// Notificator: passing notices as balloon messages of the tray icon; where
// the tray cannot show them, critical notices become a message box and the
// others are dropped. The mode is fixed at construction. GUI thread only.
#ifndef TOVALINE_QT_NOTIFICATOR_H
#define TOVALINE_QT_NOTIFICATOR_H

#include <QIcon>
#include <QObject>
#include <QString>

class QSystemTrayIcon;
class QWidget;

class Notificator : public QObject
{
    Q_OBJECT

public:
    enum Class { NoticeInformation = 0, NoticeWarning = 1, NoticeCritical = 2 };
    enum Mode { None, Tray };

    // `trayIcon` is not owned and may be null; `parent` parents the fallback box.
    Notificator(const QString& programName, QSystemTrayIcon* trayIcon, QWidget* parent);

    Mode mode() const { return notifyMode; }

public slots:
    void notify(Class cls, const QString& title, const QString& text, const QIcon& icon = QIcon(),
                int millisTimeout = 10000);

private:
    QWidget* parentWidget;
    QString programName;
    Mode notifyMode;
    QSystemTrayIcon* trayIcon;
};

#endif
