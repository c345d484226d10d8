/*
 * Tests how payment links are parsed and how one process hands them to another over a local
 * socket. The socket name is derived from the data directory, so the fixture gives the test a
 * temporary one and passes the same path to the children it starts. Children are this test binary
 * run again in a named role, and their exit code tells the outcome. The parent holds the server
 * and keeps its event loop turning while a child runs. Links are emitted once uiReady() has been
 * called; those that came earlier wait for it.
 */
#include "guitestutil.h"
#include "guiutil.h"
#include "paymentrecipient.h"
#include "paymentserver.h"

#include "util.h"

#include <QApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileOpenEvent>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include <unistd.h>

namespace {

// Child: the options after argv[0] (a "-datadir=" and the links), then
// hands the links over; exit 0 when one went, 1 when this one would start.
int SendUrisChild(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    for (int i = 1; i < argc; ++i) {
        // The group has to change first: once setuid has given up root, setgid would be refused.
        // Exit code 5 keeps a failed switch apart from the 0 and 1 of the normal outcome.
        if (std::string(argv[i]) == "--as-nobody" && (setgid(65534) != 0 || setuid(65534) != 0))
            return 5;
    }
    QCoreApplication app(argc, argv);
    ParseCommandLine(argc, argv);
    return PaymentServer::sendCommandLineURIs() ? 0 : 1;
}
TOVALINE_CHILD_ROLE("send-uris", SendUrisChild);

// Child: a second running instance; exit 0 when it could listen, 1 when not.
int SecondServerChild(int argc, char** argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so this must be set before
    // it; the child then needs no display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ParseCommandLine(argc, argv);
    PaymentServer server(&app);
    return server.isListening() ? 0 : 1;
}
TOVALINE_CHILD_ROLE("second-server", SecondServerChild);

// Child: writes one link to the server one byte every 5 ms.
int DribbleChild(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ParseCommandLine(argc, argv);
    QLocalSocket socket;
    socket.connectToServer(PaymentServer::localServerName(), QIODevice::WriteOnly);
    if (!socket.waitForConnected(5000))
        return 2;
    QByteArray block;
    QDataStream out(&block, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_4_0);
    out << QStringLiteral("tovaline:1Dribble?label=slow");
    // The link has 28 characters, so the block is 4 + 56 = 60 bytes and takes at least 300 ms to
    // send. The server therefore sees the count and the text in many fragments.
    for (char c : block) {
        socket.write(&c, 1);
        // No event loop runs in this child, so the wait is what pushes the byte out before the
        // pause.
        socket.waitForBytesWritten(1000);
        QThread::msleep(5);
    }
    socket.disconnectFromServer();
    return 0;
}
TOVALINE_CHILD_ROLE("dribble", DribbleChild);

// Gives a test its own data directory, and with it its own server name, so that it does not meet a
// server of another test or of a real wallet.
class PaymentServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetOption("-datadir", dataDir.path().toStdString());
        // The directory may already be cached from an earlier test; without this the new option
        // would have no effect on the server name.
        ForgetCachedDataDirectories();
    }
    void TearDown() override { ForgetCachedDataDirectories(); }

    // Runs the test binary in `role` with the data directory option; returns its exit code.
    int RunChild(const char* role, const QStringList& arguments)
    {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        const QStringList command =
            ChildCommand(role, QStringList{QStringLiteral("-datadir=") + dataDir.path()} + arguments);
        child.start(command.first(), command.mid(1));
        // The event loop keeps running so our server can answer.
        if (!WaitUntil([&] { return child.state() == QProcess::NotRunning; }, std::chrono::seconds(30)))
            return -1;
        // -1 (timed out) and -2 (crashed) lie outside the exit codes the roles return, so a test
        // expecting 0 or 1 fails on both.
        return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -2;
    }

    // Returns a client socket that has sent nothing yet; the caller owns it, and destroying it
    // closes the connection. A failed connect is recorded but does not end the test, because
    // gtest's ASSERT macros cannot be used in a function that returns a value.
    std::unique_ptr<QLocalSocket> Connect()
    {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(PaymentServer::localServerName());
        EXPECT_TRUE(WaitUntil([&] { return socket->state() == QLocalSocket::ConnectedState; }));
        return socket;
    }

    QTemporaryDir dataDir;
};

// Builds the bytes a sender puts on the socket: a 32-bit big-endian byte count, then UTF-16
// big-endian text. "A" becomes 00000002 0041.
QByteArray Wire(const QString& uri)
{
    QByteArray block;
    QDataStream out(&block, QIODevice::WriteOnly);
    // Pins the encoding, so that it does not depend on the Qt release in use.
    out.setVersion(QDataStream::Qt_4_0);
    out << uri;
    return block;
}

} // namespace

TEST(PaymentUriTest, ParsesTheTableOfLinks)
{
    // Address, label and amount are compared only where ok is true. Amounts are in units of
    // 1/100000000: 1.5 gives 150000000, while nine decimals cannot be represented and are refused.
    // An unknown "req-" parameter fails the link, an unknown plain one is ignored, and the last of
    // two labels wins.
    const struct {
        const char* uri;
        bool ok;
        const char* address;
        const char* label;
        qint64 amount;
    } cases[] = {
        {"tovaline:1Addr", true, "1Addr", "", 0},
        {"tovaline://1Addr", true, "1Addr", "", 0},
        {"TOVALINE:1Addr", true, "1Addr", "", 0},
        {"tovaline:1Addr?amount=1.5&label=Shop%20one", true, "1Addr", "Shop one", 150000000},
        {"tovaline:1Addr?req-label=Needed", true, "1Addr", "Needed", 0},
        {"tovaline:1Addr?req-message=x", false, "", "", 0},
        {"tovaline:1Addr?message=x", true, "1Addr", "", 0},
        {"tovaline:1Addr?amount=", true, "1Addr", "", 0},
        {"tovaline:1Addr?amount=0.000000001", false, "", "", 0},
        {"tovaline:1Addr?amount=1.2.3", false, "", "", 0},
        {"tovaline:1Addr?label=a&label=b", true, "1Addr", "b", 0},
        // Links come from web pages: no signed amounts.
        {"tovaline:1Addr?amount=-1", false, "", "", 0},
        {"tovaline:1Addr?amount=%2B1", false, "", "", 0},
        {"tovaline:1Addr?amount=+1", false, "", "", 0},
        {"bitcoin:1Addr", false, "", "", 0},
        {"", false, "", "", 0},
    };
    for (const auto& c : cases) {
        PaymentRecipient recipient;
        // The marker works both ways: a refused link must leave it in place, and an accepted link
        // without a label must replace it with an empty one.
        recipient.label = QStringLiteral("untouched");
        const bool ok = GUIUtil::parsePaymentUri(QString::fromUtf8(c.uri), &recipient);
        EXPECT_EQ(ok, c.ok) << c.uri;
        if (ok) {
            EXPECT_EQ(recipient.address, QString::fromUtf8(c.address)) << c.uri;
            EXPECT_EQ(recipient.label, QString::fromUtf8(c.label)) << c.uri;
            EXPECT_EQ(recipient.amount, c.amount) << c.uri;
        } else {
            EXPECT_EQ(recipient.label, QStringLiteral("untouched")) << c.uri;
        }
    }
    // A null recipient is allowed, for callers that only ask whether the link is valid.
    EXPECT_TRUE(GUIUtil::parsePaymentUri(QStringLiteral("tovaline:1Addr"), nullptr));
}

TEST_F(PaymentServerTest, ServerNameFollowsTheDataDirectory)
{
    const QString path = QString::fromStdString(GetDataDirectory(true).string());
    // The fixed seed 0 matters: sender and server are separate processes and must compute the same
    // name.
    EXPECT_EQ(PaymentServer::localServerName(), QStringLiteral("SarvexQt") + QString::number(qHash(path, 0)));
}

TEST_F(PaymentServerTest, WireBytesOfTheSender)
{
    // A plain server takes the name in place of PaymentServer, so the bytes can be seen exactly as
    // sent.
    QLocalServer raw;
    ASSERT_TRUE(raw.listen(PaymentServer::localServerName()));
    QByteArray received;
    QObject::connect(&raw, &QLocalServer::newConnection, [&] {
        QLocalSocket* socket = raw.nextPendingConnection();
        QObject::connect(socket, &QLocalSocket::readyRead, [&received, socket] { received += socket->readAll(); });
    });
    const QString uri = QStringLiteral("tovaline:1Ab?label=Caf\u00e9");
    EXPECT_EQ(RunChild("send-uris", {uri}), 0);
    // The child can be gone before its bytes are read here. The result is ignored because the
    // comparison below shows what is lacking.
    WaitUntil([&] { return received.size() >= 4 + 2 * uri.size(); });
    const int count = 2 * uri.size();
    QByteArray expected;
    // Assembled by hand rather than with QDataStream, to check the format independently. The 23
    // characters make 46 bytes, so the count is 0000002e; the accented letter becomes 00e9.
    for (int shift : {24, 16, 8, 0})
        expected += char((count >> shift) & 0xff);
    for (QChar c : uri) {
        expected += char(c.unicode() >> 8);
        expected += char(c.unicode() & 0xff);
    }
    EXPECT_EQ(received.toHex(), expected.toHex());
    EXPECT_EQ(Wire(QString()).toHex(), QByteArray("ffffffff"));
}

TEST_F(PaymentServerTest, LinksBeforeReadyArriveAfterItInOrder)
{
    PaymentServer server(qApp);
    ASSERT_TRUE(server.isListening());
    QSignalSpy received(&server, &PaymentServer::receivedURI);
    EXPECT_EQ(RunChild("send-uris", {QStringLiteral("tovaline:1First"), QStringLiteral("TOVALINE:1Second")}), 0);
    // The event goes to the application object, not to the server, which has to pick it up from
    // there.
    QFileOpenEvent open(QUrl(QStringLiteral("tovaline:1Third")));
    EXPECT_TRUE(QCoreApplication::sendEvent(qApp, &open));
    // The condition is never true, so this just runs the event loop for 100 ms and gives a
    // premature signal time to show up.
    WaitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(received.count(), 0);
    server.uiReady();
    // Checked with no event loop in between: uiReady() must emit the waiting links before it
    // returns.
    ASSERT_EQ(received.count(), 3);
    EXPECT_EQ(received[0][0].toString(), QStringLiteral("tovaline:1First"));
    EXPECT_EQ(received[1][0].toString(), QStringLiteral("TOVALINE:1Second"));
    EXPECT_EQ(received[2][0].toString(), QStringLiteral("tovaline:1Third"));
    EXPECT_EQ(RunChild("send-uris", {QStringLiteral("tovaline:1Later")}), 0);
    ASSERT_TRUE(WaitUntil([&] { return received.count() == 4; }));
    EXPECT_EQ(received[3][0].toString(), QStringLiteral("tovaline:1Later"));
    // No links, or nobody listening: the instance starts on its own.
    EXPECT_EQ(RunChild("send-uris", {}), 1);
}

TEST_F(PaymentServerTest, NoServerMeansStartNormally)
{
    EXPECT_EQ(RunChild("send-uris", {QStringLiteral("tovaline:1Alone")}), 1);
}

TEST_F(PaymentServerTest, SlowSenderIsDeliveredOnce)
{
    PaymentServer server(qApp);
    server.uiReady();
    QSignalSpy received(&server, &PaymentServer::receivedURI);
    EXPECT_EQ(RunChild("dribble", {}), 0);
    ASSERT_TRUE(WaitUntil([&] { return received.count() >= 1; }));
    // Keeps listening a little longer, since a second delivery of the same link would come after
    // the first.
    WaitUntil([] { return false; }, std::chrono::milliseconds(50));
    ASSERT_EQ(received.count(), 1);
    EXPECT_EQ(received[0][0].toString(), QStringLiteral("tovaline:1Dribble?label=slow"));
}

TEST_F(PaymentServerTest, SilentConnectionNeverStallsTheGuiThread)
{
    PaymentServer server(qApp);
    server.setConnectionTimeout(std::chrono::milliseconds(300));
    server.uiReady();
    QSignalSpy received(&server, &PaymentServer::receivedURI);
    std::unique_ptr<QLocalSocket> silent = Connect();

    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longestGap = 0;
    // Measures how long the GUI thread goes without serving a 10 ms timer. A read that blocked for
    // the whole 300 ms timeout would appear as a gap of about that length, well above the 150
    // allowed.
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, clock.elapsed() - last);
        last = clock.elapsed();
    });
    tick.start(10);
    EXPECT_TRUE(WaitUntil([&] { return silent->state() == QLocalSocket::UnconnectedState; }, std::chrono::seconds(5)));
    EXPECT_LT(longestGap, 150);
    // The bound is below 300 because the server may have accepted the connection shortly before
    // the clock started.
    EXPECT_GE(clock.elapsed(), 250);
    EXPECT_EQ(received.count(), 0);
}

TEST_F(PaymentServerTest, BadCountsAndFloodsAreDropped)
{
    PaymentServer server(qApp);
    server.uiReady();
    QSignalSpy received(&server, &PaymentServer::receivedURI);
    // Each count breaks one rule only: 0x00010002 is 65538, even but 2 above the limit, and 3 is
    // small but cannot be whole two-byte characters.
    for (const char* head : {"00010002", "00000003"}) { // above 64 KiB; odd
        std::unique_ptr<QLocalSocket> socket = Connect();
        socket->write(QByteArray::fromHex(head) + QByteArray(8, 'a'));
        EXPECT_TRUE(WaitUntil([&] { return socket->state() == QLocalSocket::UnconnectedState; })) << head;
    }
    // The null string travels as 0xFFFFFFFF.
    std::unique_ptr<QLocalSocket> null = Connect();
    null->write(QByteArray::fromHex("ffffffff"));
    ASSERT_TRUE(WaitUntil([&] { return received.count() == 1; }));
    // The count ffffffff is far above the limit yet must be accepted, and must arrive as a null
    // string, not merely an empty one.
    EXPECT_TRUE(received[0][0].toString().isNull());

    // Holding the sockets here keeps them open from the client side, so a closed one was closed by
    // the server.
    std::vector<std::unique_ptr<QLocalSocket>> flood;
    for (int i = 0; i < PaymentServer::MAX_CONNECTIONS + 4; ++i)
        flood.push_back(Connect());
    WaitUntil([] { return false; }, std::chrono::milliseconds(200));
    int closed = 0;
    for (const auto& socket : flood)
        closed += socket->state() == QLocalSocket::UnconnectedState;
    // With all places free, 4 connections exceed the limit; if the null sender still holds one, 5
    // do.
    EXPECT_GE(closed, 4);
    EXPECT_LE(closed, 5); // the null one may still count as open
    // A full link still gets through once there is room.
    flood.clear();
    null.reset();
    // The server needs its event loop to notice the disconnects and free the places before the
    // next connection.
    WaitUntil([] { return false; }, std::chrono::milliseconds(100));
    std::unique_ptr<QLocalSocket> good = Connect();
    good->write(Wire(QStringLiteral("tovaline:1Good")));
    good->flush();
    ASSERT_TRUE(WaitUntil([&] { return received.count() == 2; }));
    EXPECT_EQ(received[1][0].toString(), QStringLiteral("tovaline:1Good"));
}

TEST_F(PaymentServerTest, AnotherUserDeliversNothing)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to start a child under another uid";
    PaymentServer server(qApp);
    server.uiReady();
    QSignalSpy received(&server, &PaymentServer::receivedURI);
    // Exit 1 means the child found nobody to hand its link to, as if no server ran.
    EXPECT_EQ(RunChild("send-uris", {QStringLiteral("--as-nobody"), QStringLiteral("tovaline:1Stranger")}), 1);
    WaitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(received.count(), 0);
}

TEST_F(PaymentServerTest, SecondServerLeavesTheFirstWorking)
{
    PaymentServer server(qApp);
    ASSERT_TRUE(server.isListening());
    server.uiReady();
    QSignalSpy received(&server, &PaymentServer::receivedURI);
    EXPECT_EQ(RunChild("second-server", {}), 1);
    // Failing to listen is not enough: the second instance must also leave the first one's socket
    // reachable, which this delivery proves.
    EXPECT_EQ(RunChild("send-uris", {QStringLiteral("tovaline:1StillHere")}), 0);
    ASSERT_TRUE(WaitUntil([&] { return received.count() == 1; }));
    EXPECT_EQ(received[0][0].toString(), QStringLiteral("tovaline:1StillHere"));
}

TEST_F(PaymentServerTest, StaleSocketFileIsReplaced)
{
    {
        QLocalServer stale;
        ASSERT_TRUE(stale.listen(PaymentServer::localServerName()));
        stale.close(); // removes it; leave a file behind as a crash would
    }
    // On Unix, QLocalServer places a name without a path in the temporary directory, so this is
    // where the server will try to bind.
    const QString path = QDir::tempPath() + QLatin1Char('/') + PaymentServer::localServerName();
    QFile(path).open(QIODevice::WriteOnly);
    PaymentServer server(qApp);
    EXPECT_TRUE(server.isListening());
}
