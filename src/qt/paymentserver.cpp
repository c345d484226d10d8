/*
 * Carries payment links from a command line, a local socket or a file-open event to the
 * receivedURI signal. sendCommandLineURIs runs first, once the application object exists, and
 * queues its links in a list shared by the whole process; if no instance takes them, a
 * PaymentServer built afterwards finds them there. Socket and event links meet in deliver, which
 * adds to that list until uiReady empties it and switches to direct signals.
 */
#include "paymentserver.h"

#include "util.h"

#include <QApplication>
#include <QDataStream>
#include <QFileOpenEvent>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QtDebug>

#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString paymentUriPrefix = QStringLiteral("tovaline:");
QStringList pendingPaymentUris;

// Whether the process at the other end of a connected local socket runs as this user.
bool PeerIsSameUser(const QLocalSocket& socket)
{
    // The kernel supplies the peer's uid. A failed query, for instance on a closed descriptor,
    // counts as another user.
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    return getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           credentials.uid == getuid();
}

// Whether a server of this user answers under `name`.
bool OwnServerAnswers(const QString& name)
{
    // Connects and aborts without sending anything; a running instance sees an empty connection
    // and drops it without delivering a link. Blocks for up to a second.
    QLocalSocket probe;
    probe.connectToServer(name, QIODevice::WriteOnly);
    const bool answered = probe.waitForConnected(1000) && PeerIsSameUser(probe);
    probe.abort();
    return answered;
}

} // namespace

QString PaymentServer::localServerName()
{
    const QString dataDir = QString::fromStdString(GetDataDirectory(true).string());
    // The seed is fixed at 0 because both processes must compute the same name from the same
    // directory.
    return QStringLiteral("SarvexQt") + QString::number(qHash(dataDir, 0));
}

bool PaymentServer::sendCommandLineURIs()
{
    const QStringList arguments = QCoreApplication::arguments();
    // Argument 0 is the program itself. The scheme matches in any letter case, so "TOVALINE:x" is
    // taken too, and the link is kept as typed.
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i].startsWith(paymentUriPrefix, Qt::CaseInsensitive))
            pendingPaymentUris.append(arguments[i]);
    }
    bool sent = false;
    for (const QString& uri : qAsConst(pendingPaymentUris)) {
        QLocalSocket socket;
        socket.connectToServer(localServerName(), QIODevice::WriteOnly);
        // No instance, or one of another user (never hand it our links).
        if (!socket.waitForConnected(1000) || !PeerIsSameUser(socket))
            return false;
        QByteArray block;
        QDataStream out(&block, QIODevice::WriteOnly);
        // Writer and reader pin the same stream version, so builds with different Qt releases
        // agree on the bytes.
        out.setVersion(QDataStream::Qt_4_0);
        out << uri;
        socket.write(block);
        socket.flush();
        socket.waitForBytesWritten(1000);
        socket.disconnectFromServer();
        sent = true;
    }
    return sent;
}

PaymentServer::PaymentServer(QApplication* parent) : QObject(parent)
{
    // Installed on the application, so file-open events are seen whichever object they are sent
    // to.
    parent->installEventFilter(this);
    const QString name = localServerName();
    server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    server->setMaxPendingConnections(MAX_CONNECTIONS);
    // A live server keeps its name: listening with access options renames
    // our socket over it, which would break the hand-over for every later
    // start. Only a socket file left by a crash is removed.
    const bool nameFree = !OwnServerAnswers(name);
    if (nameFree)
        QLocalServer::removeServer(name);
    if (nameFree && server->listen(name)) {
        connect(server, &QLocalServer::newConnection, this, &PaymentServer::handleURIConnection);
    } else {
        qDebug() << tr("Cannot start tovaline: click-to-pay handler");
    }
}

bool PaymentServer::isListening() const
{
    return server->isListening();
}

void PaymentServer::handleURIConnection()
{
    while (QLocalSocket* socket = server->nextPendingConnection()) {
        if (!PeerIsSameUser(*socket) || openConnections.size() >= MAX_CONNECTIONS) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Registered before the handlers and the first read, since readConnection ignores sockets
        // that are not in the table.
        openConnections.insert(socket, false);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readConnection(socket); });
        // A last read picks up bytes that came just before the close, or reports a link cut short,
        // before the socket goes.
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            readConnection(socket);
            dropConnection(socket);
        });
        // Counts from acceptance, not from the last byte. With the socket as context, the timer is
        // cancelled when the socket is deleted.
        QTimer::singleShot(connectionTimeout, socket, [this, socket] { dropConnection(socket); });
        // Data may have arrived before readyRead was connected, and no further signal would
        // announce it.
        readConnection(socket);
    }
}

void PaymentServer::readConnection(QLocalSocket* socket)
{
    auto it = openConnections.find(socket);
    if (it == openConnections.end() || it.value() || socket->bytesAvailable() < 4)
        return;
    // Peeking leaves the count in place for QDataStream to read again. Bytes 00 00 00 08 mean 8
    // bytes, or four UTF-16 units, so the link is complete at 12 bytes; a null string is complete
    // at 4.
    const QByteArray head = socket->peek(4);
    const quint32 count = (quint32(uchar(head[0])) << 24) | (quint32(uchar(head[1])) << 16) |
                          (quint32(uchar(head[2])) << 8) | quint32(uchar(head[3]));
    if (count != 0xFFFFFFFFu && (count > MAX_URI_BYTES || count % 2 != 0)) {
        dropConnection(socket);
        return;
    }
    const bool complete = count == 0xFFFFFFFFu || socket->bytesAvailable() >= 4 + qint64(count);
    // Cut short by the sender: an empty link, which the parser refuses.
    const bool cutShort = !complete && socket->state() != QLocalSocket::ConnectedState;
    if (!complete && !cutShort)
        return;
    QString uri;
    if (complete) {
        QDataStream in(socket);
        in.setVersion(QDataStream::Qt_4_0);
        in >> uri;
    }
    // Marked before delivery: a receiver may run a nested event loop in which the socket signals
    // again or is dropped, giving a second delivery or a stale iterator.
    it.value() = true;
    deliver(uri);
}

void PaymentServer::dropConnection(QLocalSocket* socket)
{
    // Timeout, bad count and disconnect can each lead here; whichever comes second finds no entry
    // and stops.
    if (openConnections.remove(socket) == 0)
        return;
    // Handlers are detached first because abort can emit disconnected and re-enter. Deletion is
    // deferred since the caller may be inside one of the socket's own signals.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void PaymentServer::deliver(const QString& uri)
{
    if (collecting)
        pendingPaymentUris.append(uri);
    else
        emit receivedURI(uri);
}

bool PaymentServer::eventFilter(QObject*, QEvent* event)
{
    if (event->type() != QEvent::FileOpen)
        return false;
    const QUrl url = static_cast<QFileOpenEvent*>(event)->url();
    if (url.isEmpty())
        return false;
    deliver(url.toString());
    return true;
}

void PaymentServer::uiReady()
{
    collecting = false;
    // Copied and cleared before emitting, so a receiver that causes another call or delivery
    // cannot disturb the loop or repeat links.
    const QStringList uris = pendingPaymentUris;
    pendingPaymentUris.clear();
    for (const QString& uri : uris)
        emit receivedURI(uri);
}
