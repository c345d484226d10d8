/*
 * Exercises address classification and text forms, service serialization, host and port parsing,
 * proxy settings, and the direct, SOCKS4 and SOCKS5 connection paths. The pure address tests
 * compare tables of inputs with expected values. The connection tests run over loopback against a
 * real listener or a scripted peer, then check the socket handle, the bytes the peer received and
 * the log text. Proxy settings, the connect timeout and the name-lookup flag are process-wide, so
 * tests that change them put them back before ending.
 */
#include "netbase.h"

#include "strencodings.h"
#include "test/nettestutil.h"
#include "test/testutil.h"
#include "timedata.h"

#include <fcntl.h>
#include <gtest/gtest.h>

namespace {

using NetBase = TestDataDir;

// Tries the onion form first, because that setter simply reports false for other text, then parses
// a numeric literal. Text that is neither records a non-fatal failure and yields a
// default-constructed address, so the calling test carries on.
CNetAddr Addr(const std::string& strText)
{
    CNetAddr addr;
    if (!addr.SetOnionName(strText)) {
        std::vector<CNetAddr> vAddrs;
        EXPECT_TRUE(ResolveHostLiteral(strText, vAddrs, 1)) << strText;
        if (!vAddrs.empty())
            addr = vAddrs[0];
    }
    return addr;
}

std::string Hex(const std::vector<unsigned char>& v) { return BytesToHex(v); }

TEST(NetAddr, ClassificationAndGroupKeys)
{
    struct Case {
        const char* pszAddr;
        bool fUsable;
        bool fPublic;
        Network net;
        const char* pszGroup;
    };
    const Case cases[] = {
        {"127.0.0.1", true, false, NETWORK_UNROUTABLE, "00"},
        {"10.1.2.3", true, false, NETWORK_UNROUTABLE, "00"},
        {"172.31.0.1", true, false, NETWORK_UNROUTABLE, "00"},
        {"172.32.0.1", true, true, NETWORK_IPV4, "01ac20"},
        {"192.168.0.1", true, false, NETWORK_UNROUTABLE, "00"},
        {"169.254.1.1", true, false, NETWORK_UNROUTABLE, "00"},
        {"0.0.0.0", false, false, NETWORK_UNROUTABLE, "00"},
        {"255.255.255.255", false, false, NETWORK_UNROUTABLE, "00"},
        {"1.2.3.4", true, true, NETWORK_IPV4, "010102"},
        {"::ffff:0:1.2.3.4", true, true, NETWORK_IPV6, "010102"},
        {"2002:0102:0304::", true, true, NETWORK_IPV6, "010102"},
        {"2001:0:0:0:0:0:fefd:0", true, true, NETWORK_IPV6, "010102"},
        {"64:ff9b::1.2.3.4", true, true, NETWORK_IPV6, "010102"},
        {"2001:470:1:2::1", true, true, NETWORK_IPV6, "02200104700f"},
        {"2a00:1450:4001::1", true, true, NETWORK_IPV6, "022a001450"},
        {"fc00::1", true, false, NETWORK_UNROUTABLE, "00"},
        {"fe80::1", true, false, NETWORK_UNROUTABLE, "00"},
        {"2001:10::1", true, false, NETWORK_UNROUTABLE, "00"},
        {"2001:db8::1", false, false, NETWORK_UNROUTABLE, "00"},
        {"::", false, false, NETWORK_UNROUTABLE, "00"},
        {"::1", true, false, NETWORK_UNROUTABLE, "00"},
        {"abcdefghijklmnop.onion", true, true, NETWORK_TOR, "030f"},
    };
    for (const Case& c : cases) {
        const CNetAddr addr = Addr(c.pszAddr);
        EXPECT_EQ(addr.IsUsable(), c.fUsable) << c.pszAddr;
        EXPECT_EQ(addr.IsPublic(), c.fPublic) << c.pszAddr;
        EXPECT_EQ(addr.NetworkOf(), c.net) << c.pszAddr;
        EXPECT_EQ(Hex(addr.GroupKey()), c.pszGroup) << c.pszAddr;
    }
    EXPECT_TRUE(Addr("224.0.0.1").IsMulticast());
    EXPECT_TRUE(Addr("ff02::1").IsMulticast());
    EXPECT_FALSE(Addr("1.2.3.4").IsMulticast());
    EXPECT_EQ(Addr("1.2.3.4").ByteAt(3), 1);
    EXPECT_EQ(CNetAddr::ExtendedNetworkOf(nullptr), NETWORK_UNKNOWN);
    // Only the extended classification separates Teredo; NetworkOf reports such addresses as plain
    // IPv6, as the 2001:0: row in the table shows.
    const CNetAddr teredo = Addr("2001::1");
    EXPECT_EQ(CNetAddr::ExtendedNetworkOf(&teredo), NETWORK_TEREDO);
}

TEST(NetAddr, TextFormsAndNames)
{
    EXPECT_EQ(CService(Addr("1.2.3.4"), 51339).AddressPortText(), "1.2.3.4:51339");
    // IPv6 hosts are bracketed when a port follows, since otherwise the port would read as one
    // more address group. IPText leaves the brackets out.
    EXPECT_EQ(CService(Addr("::1"), 8).AddressPortText(), "[::1]:8");
    EXPECT_EQ(Addr("2001:470:1:2::1").IPText(), "2001:470:1:2::1");
    const CService onion(Addr("abcdefghijklmnop.onion"), 51339);
    EXPECT_TRUE(onion.IsOnion());
    EXPECT_EQ(onion.AddressPortText(), "abcdefghijklmnop.onion:51339");
    // A rejected onion name must leave the previous address intact. Both names here carry the
    // suffix but have too few characters before it.
    CNetAddr unchanged = Addr("1.2.3.4");
    EXPECT_FALSE(unchanged.SetOnionName("abc.onion"));
    EXPECT_FALSE(unchanged.SetOnionName(".onion"));
    EXPECT_EQ(unchanged, Addr("1.2.3.4"));

    // Network names match regardless of case, and an unrecognised name maps to the unroutable
    // network.
    EXPECT_EQ(NetworkFromName("IPv6"), NETWORK_IPV6);
    EXPECT_EQ(NetworkFromName("ipv4"), NETWORK_IPV4);
    EXPECT_EQ(NetworkFromName("TOR"), NETWORK_TOR);
    EXPECT_EQ(NetworkFromName("i2p"), NETWORK_UNROUTABLE);
}

// The score depends on both ends and is not symmetric: v6 judged from v4 gives 1, but v4 judged
// from v6 gives 4.
TEST(NetAddr, ReachabilityScores)
{
    const CNetAddr v4 = Addr("1.2.3.4"), v6 = Addr("2a00:1450:4001::1"), sixToFour = Addr("2002:0102:0304::1"),
                   onion = Addr("abcdefghijklmnop.onion"), teredo = Addr("2001::1"), priv = Addr("10.0.0.1");
    EXPECT_EQ(v6.ReachabilityFrom(&v6), 5);
    EXPECT_EQ(sixToFour.ReachabilityFrom(&v6), 3);
    EXPECT_EQ(v6.ReachabilityFrom(&v4), 1);
    EXPECT_EQ(v4.ReachabilityFrom(&v6), 4);
    EXPECT_EQ(onion.ReachabilityFrom(&onion), 6);
    // A null partner is accepted. Onion keeps its top score of 6, and v6 gets 3, the same as with
    // a private partner.
    EXPECT_EQ(onion.ReachabilityFrom(nullptr), 6);
    EXPECT_EQ(teredo.ReachabilityFrom(&v6), 2);
    EXPECT_EQ(v6.ReachabilityFrom(&teredo), 3);
    EXPECT_EQ(v6.ReachabilityFrom(nullptr), 3);
    EXPECT_EQ(v6.ReachabilityFrom(&priv), 3);
    // An unroutable address scores 0 even when the partner is public.
    EXPECT_EQ(priv.ReachabilityFrom(&v4), 0);
}

TEST(NetAddr, WireFormsAndSocketAddresses)
{
    // The port has two different bytes so that a swapped byte order would show. The wire form is
    // 16 address bytes, with IPv4 in its ::ffff: mapped form, then the port high byte first: 18
    // bytes in all.
    const CService service(Addr("1.2.3.4"), 0x1234);
    CDataStream ss(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    ss << service;
    EXPECT_EQ(BytesToHex(ss), "00000000000000000000ffff010203041234");
    EXPECT_EQ(BytesToHex(service.KeyBytes()), "00000000000000000000ffff010203041234");
    CService back;
    ss >> back;
    EXPECT_EQ(back, service);
    EXPECT_TRUE(CService(Addr("1.2.3.4"), 1) < CService(Addr("1.2.3.4"), 2));
    // The address is compared before the port: port 9 on the lower address still sorts ahead of
    // port 1 on the higher one.
    EXPECT_TRUE(CService(Addr("1.2.3.4"), 9) < CService(Addr("1.2.3.5"), 1));

    sockaddr_storage ss6;
    // The length is both input and output: it goes in as the buffer's capacity and comes back as
    // the size written, so it must be set again before each call.
    socklen_t nLen = sizeof(ss6);
    const CService v6(Addr("::1"), 8);
    ASSERT_TRUE(v6.ToSockAddr(reinterpret_cast<sockaddr*>(&ss6), &nLen));
    EXPECT_EQ(nLen, 28u);
    CService fromSock;
    ASSERT_TRUE(fromSock.FromSockAddr(reinterpret_cast<sockaddr*>(&ss6)));
    EXPECT_EQ(fromSock, v6);
    // One byte less than the 28 an IPv6 socket address needs, so the conversion must refuse.
    nLen = 27;
    EXPECT_FALSE(v6.ToSockAddr(reinterpret_cast<sockaddr*>(&ss6), &nLen));
    nLen = sizeof(ss6);
    EXPECT_FALSE(CService(Addr("abcdefghijklmnop.onion"), 1).ToSockAddr(reinterpret_cast<sockaddr*>(&ss6), &nLen));
    // An unsupported address family is refused and leaves the service as it was, which the
    // comparison after it confirms.
    sockaddr unix{};
    unix.sa_family = AF_UNIX;
    EXPECT_FALSE(fromSock.FromSockAddr(&unix));
    EXPECT_EQ(fromSock, v6);
    EXPECT_NE(Addr("1.2.3.4").HashCode(), Addr("1.2.3.5").HashCode());
}

TEST(NetAddr, SplitHostAndPortAndLiterals)
{
    struct Case {
        const char* pszIn;
        const char* pszHost;
        int nPort;
    };
    // The incoming port 7 stands for the caller's default and survives unless a valid port is
    // found. A numeric but out-of-range suffix is cut off without changing the port: host:70000
    // gives host and 7. A suffix that is not a plain number stays in the host, as with host:x and
    // host:-1. Several colons without brackets are read as an IPv6 address, so ::1 stays whole.
    const Case cases[] = {
        {"[::1]:51339", "::1", 51339}, {"::1", "::1", 7},           {"host:0", "host", 7},
        {"host:x", "host:x", 7},       {"host:70000", "host", 7},   {"1.2.3.4:80", "1.2.3.4", 80},
        {"[::1]", "::1", 7},           {":12", "", 12},             {"host:-1", "host:-1", 7},
    };
    for (const Case& c : cases) {
        int nPort = 7;
        std::string strHost;
        SplitHostAndPort(c.pszIn, nPort, strHost);
        EXPECT_EQ(strHost, c.pszHost) << c.pszIn;
        EXPECT_EQ(nPort, c.nPort) << c.pszIn;
    }
    std::vector<CService> vServices;
    ASSERT_TRUE(ResolveServices("1.2.3.4", vServices, 51339, false, 0));
    EXPECT_EQ(vServices, std::vector<CService>{CService(Addr("1.2.3.4"), 51339)});
    // With lookups disabled only numeric literals resolve, so a name fails, and so does empty
    // text.
    EXPECT_FALSE(ResolveServices("some.name:70000", vServices, 51339, false, 0));
    EXPECT_FALSE(ResolveServices("", vServices, 51339, false, 0));
    CService service(Addr("5.6.7.8"), 1);
    // On failure the output service keeps its old value; on success a port in the text overrides
    // the default 51339.
    EXPECT_FALSE(ResolveServiceLiteral("not-an-address", service, 51339));
    EXPECT_EQ(service, CService(Addr("5.6.7.8"), 1));
    EXPECT_TRUE(ResolveServiceLiteral("[2a00:1450:4001::1]:9", service, 51339));
    EXPECT_EQ(service.AddressPortText(), "[2a00:1450:4001::1]:9");
    EXPECT_EQ(CService("no-such-literal", 5, false), CService());
}

TEST_F(NetBase, ProxySettingsAndTimeout)
{
    const CService proxy(Addr("127.0.0.1"), 9050);
    EXPECT_TRUE(SetProxy(NETWORK_IPV4, proxy, 5));
    // Neither an unusable proxy address nor the unsupported version 3 is accepted, and the failed
    // calls leave the first setting in force, as the lookup below proves.
    EXPECT_FALSE(SetProxy(NETWORK_IPV4, CService(Addr("0.0.0.0"), 1), 4));
    EXPECT_FALSE(SetProxy(NETWORK_IPV4, proxy, 3));
    proxyType got;
    ASSERT_TRUE(GetProxy(NETWORK_IPV4, got));
    EXPECT_EQ(got.service, proxy);
    EXPECT_EQ(got.nVersion, 5);
    EXPECT_TRUE(IsProxyAddress(Addr("127.0.0.1")));
    EXPECT_FALSE(IsProxyAddress(Addr("127.0.0.2")));
    // Version 0 removes the proxy; an empty service is fine in that case.
    EXPECT_TRUE(SetProxy(NETWORK_IPV4, CService(), 0));
    EXPECT_FALSE(GetProxy(NETWORK_IPV4, got));
    EXPECT_FALSE(IsProxyAddress(Addr("127.0.0.1")));

    // A hostname proxy must be version 5. The refused version 4 call stores nothing.
    EXPECT_FALSE(SetHostnameProxy(proxy, 4));
    EXPECT_FALSE(HasHostnameProxy());
    EXPECT_TRUE(SetHostnameProxy(proxy, 5));
    EXPECT_TRUE(HasHostnameProxy());
    EXPECT_TRUE(SetHostnameProxy(CService(), 0));
    EXPECT_FALSE(GetHostnameProxy(got));

    // Values from 1 to 599999 are taken as given; 0 and 600000 lie just outside and fall back to
    // 5000.
    const std::pair<const char*, int> timeouts[] = {{"0", 5000}, {"600000", 5000}, {"599999", 599999}, {"1", 1}};
    for (const auto& [pszValue, nExpected] : timeouts) {
        UseOptions({std::string("-timeout=") + pszValue});
        SetConnectTimeoutFromOption();
        EXPECT_EQ(nConnectTimeout, nExpected) << pszValue;
    }
    // Clearing the options checks the default and also restores the global timeout for whatever
    // runs next.
    UseOptions({});
    SetConnectTimeoutFromOption();
    EXPECT_EQ(nConnectTimeout, 5000);
}

TEST_F(NetBase, ConnectDirectSucceedsFailsAndTimesOut)
{
    uint16_t nPort = 0;
    int hListen = ListenLoopback(nPort);
    ASSERT_GE(hListen, 0);
    int hSocket = 99;
    ASSERT_TRUE(ConnectDirect(CService(Addr("127.0.0.1"), nPort), hSocket, 2000));
    EXPECT_GE(hSocket, 0);
    EXPECT_EQ(fcntl(hSocket, F_GETFL) & O_NONBLOCK, 0); // handed over blocking
    CloseSocket(hSocket);
    EXPECT_EQ(hSocket, -1);

    // A closed port: refused, no descriptor left behind.
    close(hListen);
    EXPECT_FALSE(ConnectDirect(CService(Addr("127.0.0.1"), nPort), hSocket, 2000));
    EXPECT_EQ(hSocket, -1);
    EXPECT_NE(LogText().find("connect() failed after poll(): Connection refused"), std::string::npos);

    // A full accept queue drops the handshake, so the connect times out.
    hListen = ListenLoopback(nPort, 0);
    ASSERT_GE(hListen, 0);
    // The filler sockets stay open so that they keep occupying the queue. The loop ends at the
    // first connect that fails, and fewer than 8 entries proves that one did. Successful loopback
    // connects are quick, so the total time is roughly one 300 ms timeout.
    std::vector<int> vFillers;
    int hFiller = -1;
    const int64_t nStart = CurrentTimeMillis();
    while (vFillers.size() < 8 && ConnectDirect(CService(Addr("127.0.0.1"), nPort), hFiller, 300))
        vFillers.push_back(hFiller);
    EXPECT_LT(vFillers.size(), 8u);
    EXPECT_LT(CurrentTimeMillis() - nStart, 3000);
    EXPECT_NE(LogText().find("connection timeout\n"), std::string::npos);
    for (int& h : vFillers)
        CloseSocket(h);
    close(hListen);

    // Onion addresses have no socket form.
    EXPECT_FALSE(ConnectDirect(CService(Addr("abcdefghijklmnop.onion"), 1), hSocket, 100));
    EXPECT_NE(LogText().find("Cannot connect to abcdefghijklmnop.onion:1: unsupported network\n"), std::string::npos);
}

// Takes ints so that numbers, characters and computed sizes can be mixed without narrowing errors
// in a braced list.
std::vector<unsigned char> Bytes(std::initializer_list<int> l)
{
    std::vector<unsigned char> v;
    for (int n : l)
        v.push_back(static_cast<unsigned char>(n));
    return v;
}

std::vector<unsigned char> Concat(std::vector<unsigned char> a, const std::vector<unsigned char>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Runs a SOCKS5 handshake for "dest.example":80 against a scripted proxy
// whose answer to the connect request is vReply.
bool RunSocks5(const std::vector<unsigned char>& vReply, std::vector<unsigned char>* pvReceived = nullptr,
               bool fSplit = false, std::vector<unsigned char> vGreetingReply = {5, 0}, int nTimeoutMs = 2000)
{
    const std::string strDest = "dest.example";
    // An empty reply asks for a proxy that goes silent instead of answering the connect request.
    const bool fStall = vReply.empty();
    // Each step gives the byte count to await and the answer to send. The greeting is 3 bytes; the
    // request is 5 header bytes including the name length, the 12-byte name and a 2-byte port, 19
    // in total.
    CScriptedPeer proxy({{3, vGreetingReply, fSplit}, {5 + strDest.size() + 2, vReply, fSplit}}, fStall);
    int hSocket = -1;
    bool fOk = ConnectDirect(CService(Addr("127.0.0.1"), proxy.nPort), hSocket, 2000) &&
               Socks5Handshake(strDest, 80, hSocket, nTimeoutMs);
    // Success and an open descriptor must go together: a failed handshake has to close the socket
    // and reset the handle to -1.
    EXPECT_EQ(fOk, hSocket >= 0);
    CloseSocket(hSocket);
    proxy.Join();
    if (pvReceived)
        *pvReceived = proxy.vReceived;
    return fOk;
}

TEST_F(NetBase, Socks5HandshakeBytesRepliesAndBoundAddresses)
{
    std::vector<unsigned char> vReceived;
    ASSERT_TRUE(RunSocks5(Bytes({5, 0, 0, 1, 9, 9, 9, 9, 0, 80}), &vReceived));
    const std::string strDest = "dest.example";
    std::vector<unsigned char> vExpected = Bytes({5, 1, 0, 5, 1, 0, 3, static_cast<int>(strDest.size())});
    vExpected.insert(vExpected.end(), strDest.begin(), strDest.end());
    vExpected.insert(vExpected.end(), {0, 80});
    EXPECT_EQ(vReceived, vExpected);
    EXPECT_NE(LogText().find("SOCKS5 connected dest.example\n"), std::string::npos);

    // Bound address types: a 200-byte name, IPv6; and replies split byte by byte.
    std::vector<unsigned char> vName = Bytes({5, 0, 0, 3, 200});
    vName.insert(vName.end(), 200, 'n');
    vName.insert(vName.end(), {0, 1});
    EXPECT_TRUE(RunSocks5(vName));
    // The 18 filler bytes are a 16-byte IPv6 address and a 2-byte port.
    EXPECT_TRUE(RunSocks5(Concat(Bytes({5, 0, 0, 4}), std::vector<unsigned char>(18, 1))));
    EXPECT_TRUE(RunSocks5(Bytes({5, 0, 0, 1, 9, 9, 9, 9, 0, 80}), nullptr, true));

    struct Failure {
        std::vector<unsigned char> vReply;
        const char* pszText;
    };
    // Codes 1 to 8 have their own messages and others fall to unknown. Then come a wrong version,
    // a nonzero reserved byte and an unsupported address type. The last two rows are cut short,
    // one inside the bound address and one inside the 4-byte header, and log different read
    // errors.
    const Failure failures[] = {
        {Bytes({5, 1, 0, 1}), "Proxy error: general failure"},
        {Bytes({5, 2, 0, 1}), "Proxy error: connection not allowed"},
        {Bytes({5, 3, 0, 1}), "Proxy error: network unreachable"},
        {Bytes({5, 4, 0, 1}), "Proxy error: host unreachable"},
        {Bytes({5, 5, 0, 1}), "Proxy error: connection refused"},
        {Bytes({5, 6, 0, 1}), "Proxy error: TTL expired"},
        {Bytes({5, 7, 0, 1}), "Proxy error: protocol error"},
        {Bytes({5, 8, 0, 1}), "Proxy error: address type not supported"},
        {Bytes({5, 0x5b, 0, 1}), "Proxy error: unknown"},
        {Bytes({4, 0, 0, 1}), "Proxy failed to accept request"},
        {Bytes({5, 0, 1, 1}), "Error: malformed proxy response"},
        {Bytes({5, 0, 0, 2}), "Error: malformed proxy response"},
        {Bytes({5, 0, 0, 1, 9, 9}), "Error reading from proxy"},
        {Bytes({5, 0}), "Error reading proxy response"},
    };
    for (const Failure& f : failures) {
        EXPECT_FALSE(RunSocks5(f.vReply)) << f.pszText;
        EXPECT_NE(LogText().find(std::string("ERROR: ") + f.pszText + "\n"), std::string::npos) << f.pszText;
    }
    // Method 0xff means the proxy accepts none of the offered methods, so the handshake ends
    // before any connect request.
    EXPECT_FALSE(RunSocks5({}, nullptr, false, {5, 0xff}));
    EXPECT_NE(LogText().find("ERROR: Proxy failed to initialize\n"), std::string::npos);

    int hSocket = -1;
    // The request holds the name length in one byte, so 255 is the limit. The length is rejected
    // before the socket matters, which is why -1 will do here.
    EXPECT_FALSE(Socks5Handshake(std::string(256, 'a'), 80, hSocket, 100));
    EXPECT_NE(LogText().find("ERROR: Hostname too long\n"), std::string::npos);
}

TEST_F(NetBase, Socks5StallFailsWithinTheTimeout)
{
    const int64_t nStart = CurrentTimeMillis();
    // The proxy answers the greeting, then never answers the request.
    EXPECT_FALSE(RunSocks5({}, nullptr, false, {5, 0}, 300));
    // The limit is far above the 300 ms timeout to tolerate a slow machine, yet still catches a
    // read that ignores the timeout.
    EXPECT_LT(CurrentTimeMillis() - nStart, 3000);
    EXPECT_NE(LogText().find("ERROR: Error reading proxy response\n"), std::string::npos);
}

TEST_F(NetBase, Socks4HandshakeBytesAndReplies)
{
    const CService dest(Addr("1.2.3.4"), 0x1234);
    struct Case {
        std::vector<unsigned char> vReply;
        bool fOk;
    };
    // A full reply is 8 bytes, and only 0x5a in the second grants the request. The last row has
    // the granting code but stops after 3 bytes, so it must fail too.
    const Case cases[] = {{Bytes({0, 0x5a, 0, 0, 0, 0, 0, 0}), true},
                          {Bytes({0, 0x5b, 0, 0, 0, 0, 0, 0}), false},
                          {Bytes({0, 0x5c, 0, 0, 0, 0, 0, 0}), false},
                          {Bytes({0, 0x5a, 0}), false}};
    for (const Case& c : cases) {
        CScriptedPeer proxy({{13, c.vReply}});
        int hSocket = -1;
        ASSERT_TRUE(ConnectDirect(CService(Addr("127.0.0.1"), proxy.nPort), hSocket, 2000));
        EXPECT_EQ(Socks4Handshake(dest, hSocket, 1000), c.fOk);
        EXPECT_EQ(hSocket >= 0, c.fOk);
        CloseSocket(hSocket);
        proxy.Join();
        // The 13 bytes are version, command, port high byte first, four address octets, and the
        // user id with its closing zero.
        EXPECT_EQ(proxy.vReceived, Bytes({4, 1, 0x12, 0x34, 1, 2, 3, 4, 'u', 's', 'e', 'r', 0}));
    }
    const std::string strLog = LogText();
    // Code 0x5b (91) fails the handshake without this message, whereas 0x5c (92) is logged with
    // its number.
    EXPECT_EQ(strLog.find("ERROR: Proxy returned error 91\n"), std::string::npos);
    EXPECT_NE(strLog.find("ERROR: Proxy returned error 92\n"), std::string::npos);
    EXPECT_NE(strLog.find("ERROR: Error reading proxy response\n"), std::string::npos);
    EXPECT_NE(strLog.find("SOCKS4 connected 1.2.3.4:4660\n"), std::string::npos);

    int hSocket = -1;
    // A SOCKS4 request has room for only four address bytes, so an IPv6 destination is refused.
    EXPECT_FALSE(Socks4Handshake(CService(Addr("::1"), 1), hSocket, 100));
    EXPECT_NE(LogText().find("ERROR: Proxy destination is not IPv4\n"), std::string::npos);
}

TEST_F(NetBase, ConnectThroughProxiesAndByName)
{
    // The loopback destination's network (unroutable) goes through a SOCKS5
    // proxy, which is asked for the destination's address text.
    CScriptedPeer proxy({{3, {5, 0}}, {5 + 9 + 2, Bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0})}});
    ASSERT_TRUE(SetProxy(NETWORK_UNROUTABLE, CService(Addr("127.0.0.1"), proxy.nPort), 5));
    int hSocket = -1;
    EXPECT_TRUE(ConnectToService(CService(Addr("127.0.0.2"), 0x0102), hSocket, 2000));
    CloseSocket(hSocket);
    proxy.Join();
    // Skips the 3-byte greeting and 5-byte request header in front and drops the 2-byte port at
    // the end, leaving the requested host text.
    EXPECT_EQ(std::string(proxy.vReceived.begin() + 8, proxy.vReceived.end() - 2), "127.0.0.2");
    EXPECT_TRUE(SetProxy(NETWORK_UNROUTABLE, CService(), 0));

    // A name that does not resolve without lookups, and no hostname proxy.
    fResolveNames = false;
    // Starts with a real address so the check below can show that a failed connect resets it.
    CService addrOut(Addr("1.2.3.4"), 5);
    EXPECT_FALSE(ConnectToName(addrOut, hSocket, "peer.invalid:77", 51339, 500));
    EXPECT_EQ(addrOut.AddressPortText(), "0.0.0.0:0");
    EXPECT_EQ(hSocket, -1);

    // With a hostname proxy the name goes to it unresolved.
    CScriptedPeer nameProxy({{3, {5, 0}}, {5 + 12 + 2, Bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0})}});
    ASSERT_TRUE(SetHostnameProxy(CService(Addr("127.0.0.1"), nameProxy.nPort), 5));
    EXPECT_TRUE(ConnectToName(addrOut, hSocket, "peer.invalid:77", 51339, 2000));
    CloseSocket(hSocket);
    nameProxy.Join();
    // The port sent is 77, taken from the name text; the default 51339 applies only when the text
    // has none.
    EXPECT_EQ(nameProxy.vReceived,
              Concat(Concat(Bytes({5, 1, 0, 5, 1, 0, 3, 12}), Bytes({'p', 'e', 'e', 'r', '.', 'i', 'n', 'v', 'a', 'l',
                                                                    'i', 'd'})),
                     Bytes({0, 77})));
    EXPECT_TRUE(SetHostnameProxy(CService(), 0));
    fResolveNames = true;
}

} // namespace
