// PaymentServer: single-instance hand-over of payment links. A second start
// with "tovaline:" links on its command line hands them over a local socket
// (readable by this user only; both sides check the peer's uid) to the
// running instance and exits. The running instance collects links until its
// window is ready (uiReady), then emits each as it arrives.
//
// Wire form, one link per connection: a QDataStream (Qt 4.0) QString: a
// big-endian 32-bit byte count (0xFFFFFFFF: null) and UTF-16BE code units.
// Reads are asynchronous: a count above 64 KiB or odd drops the connection
// unread, a silent one is dropped after the connection timeout (30 s), and
// at most 16 are open at once. GUI thread only.
#ifndef TOVALINE_QT_PAYMENTSERVER_H
#define TOVALINE_QT_PAYMENTSERVER_H

#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>

class QApplication;
class QLocalServer;
class QLocalSocket;

class PaymentServer : public QObject
{
    Q_OBJECT

public:
    // "SarvexQt" and a hash of the network's data directory.
    static QString localServerName();
    // Hands the command line's links to a running instance of this user;
    // true when at least one went. Otherwise the links stay pending here.
    static bool sendCommandLineURIs();

    explicit PaymentServer(QApplication* parent);

    bool isListening() const;
    void setConnectionTimeout(std::chrono::milliseconds timeout) { connectionTimeout = timeout; }

    static constexpr int MAX_CONNECTIONS = 16;
    static constexpr quint32 MAX_URI_BYTES = 64 * 1024;

signals:
    void receivedURI(const QString& uri);

public slots:
    void uiReady();

private slots:
    void handleURIConnection();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void readConnection(QLocalSocket* socket);
    void dropConnection(QLocalSocket* socket);
    void deliver(const QString& uri);

    bool collecting = true;
    QLocalServer* server = nullptr;
    QHash<QLocalSocket*, bool> openConnections; // socket -> delivered
    std::chrono::milliseconds connectionTimeout{30000};
};

#endif
