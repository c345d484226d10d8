// Network addresses, name resolution, SOCKS proxies and outgoing sockets.
//
// CNetAddr is a 16-byte IPv6 address (IPv4 held IPv4-mapped, onion names
// under fd87:d87e:eb43::/48); CService adds a TCP port. Both are plain values
// compared byte by byte; the tests on them decide which addresses are worth
// storing, relaying and advertising.
//
//   CService peer;
//   int hSocket;
//   if (ResolveServiceLiteral("[::1]:51339", peer, 51339) && ConnectToService(peer, hSocket, nConnectTimeout))
//       ...   // hSocket is connected, blocking, and ours to close
//
// Thread safety: the address types are values. The proxy table and the
// hostname proxy are guarded by cs_proxyInfos inside the accessors, which
// copy values out and never hold the lock across a connect. nConnectTimeout,
// fResolveNames and fProxyAlso are set at start-up before the network runs.
#ifndef TOVALINE_NETBASE_H
#define TOVALINE_NETBASE_H

#include "serialize.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

// Network kinds. The first four are the real networks (NET_MAX of them);
// NETWORK_UNKNOWN and NETWORK_TEREDO appear only in reachability scoring.
enum Network {
    NETWORK_UNROUTABLE = 0,
    NETWORK_IPV4 = 1,
    NETWORK_IPV6 = 2,
    NETWORK_TOR = 3,
    NETWORK_UNKNOWN = 4,
    NETWORK_TEREDO = 5,
};
constexpr int NET_MAX = 4;

// "ipv4", "ipv6", "tor" in any letter case; anything else is NETWORK_UNROUTABLE.
[[nodiscard]] Network NetworkFromName(const std::string& strName);

// A 16-byte address in network byte order. Default: all zero.
class CNetAddr
{
public:
    using Bytes = std::array<unsigned char, 16>;

    CNetAddr() { ip.fill(0); }
    explicit CNetAddr(const in_addr& addr);
    explicit CNetAddr(const in6_addr& addr);
    // The first address the name resolves to (ResolveHost); zero when none.
    CNetAddr(const std::string& strName, bool fAllowLookup);

    void CopyBytesFrom(const unsigned char* p16);
    // Accepts "<16 base32 characters>.onion"; false leaves the address unchanged.
    bool SetOnionName(const std::string& strName);
    [[nodiscard]] const Bytes& GetBytes() const { return ip; }
    // Byte 15 - n (n = 0 is the last byte).
    [[nodiscard]] unsigned char ByteAt(int n) const { return ip[15 - n]; }
    [[nodiscard]] bool ToInAddr(in_addr* pAddr) const;
    [[nodiscard]] bool ToIn6Addr(in6_addr* pAddr) const;

    [[nodiscard]] bool IsIPv4() const;
    [[nodiscard]] bool IsIPv6() const;
    [[nodiscard]] bool IsOnion() const;
    [[nodiscard]] bool IsPrivateIPv4() const;       // 10/8, 172.16/12, 192.168/16
    [[nodiscard]] bool IsLinkLocalIPv4() const;     // 169.254/16
    [[nodiscard]] bool IsDocumentationIPv6() const; // 2001:db8::/32
    [[nodiscard]] bool Is6to4() const;              // 2002::/16
    [[nodiscard]] bool IsNat64() const;             // 64:ff9b::/96
    [[nodiscard]] bool IsTeredo() const;            // 2001::/32
    [[nodiscard]] bool IsLinkLocalIPv6() const;     // fe80::/64
    [[nodiscard]] bool IsUniqueLocal() const;       // fc00::/7
    [[nodiscard]] bool IsTranslatedIPv4() const;    // ::ffff:0:0:0/96
    [[nodiscard]] bool IsOrchid() const;            // 2001:10::/28
    [[nodiscard]] bool IsLoopbackOrZero() const;    // 127/8, 0/8, ::1
    [[nodiscard]] bool IsMulticast() const;
    // False for ::ffff-like junk, ::, documentation, 0.0.0.0 and 255.255.255.255.
    [[nodiscard]] bool IsUsable() const;
    // Usable and routable on the public internet (onion addresses count).
    [[nodiscard]] bool IsPublic() const;

    [[nodiscard]] Network NetworkOf() const;
    // NETWORK_UNKNOWN for no address, NETWORK_TEREDO for Teredo, else NetworkOf.
    [[nodiscard]] static Network ExtendedNetworkOf(const CNetAddr* pAddr);
    // Addresses with the same key count as one operator's.
    [[nodiscard]] std::vector<unsigned char> GroupKey() const;
    // How well this (local) address serves pPartner (none: any peer), 0 to 6.
    [[nodiscard]] int ReachabilityFrom(const CNetAddr* pPartner) const;
    // First 8 bytes of Sha256d of the address, little-endian.
    [[nodiscard]] uint64_t HashCode() const;

    [[nodiscard]] std::string IPText() const;
    [[nodiscard]] std::string AsString() const { return IPText(); }
    void PrintToLog() const;

    friend bool operator==(const CNetAddr& a, const CNetAddr& b) { return a.ip == b.ip; }
    friend bool operator!=(const CNetAddr& a, const CNetAddr& b) { return a.ip != b.ip; }
    friend bool operator<(const CNetAddr& a, const CNetAddr& b) { return a.ip < b.ip; }

    SERIALIZE_FIELDS(ip)

protected:
    Bytes ip;
};

// An address and a TCP port (host order in memory, big-endian on the wire).
class CService : public CNetAddr
{
public:
    CService() = default;
    CService(const CNetAddr& addr, uint16_t nPortIn) : CNetAddr(addr), port(nPortIn) {}
    CService(const in_addr& addr, uint16_t nPortIn) : CNetAddr(addr), port(nPortIn) {}
    // REQUIRES: the family is AF_INET, respectively AF_INET6 (asserted).
    explicit CService(const sockaddr_in& addr);
    explicit CService(const sockaddr_in6& addr);
    // The first service the text resolves to (ResolveServices); zero address, port 0 when none.
    CService(const std::string& strName, uint16_t nDefaultPort, bool fAllowLookup);
    CService(const std::string& strName, bool fAllowLookup) : CService(strName, 0, fAllowLookup) {}

    // AF_INET and AF_INET6 only; false leaves the value unchanged.
    bool FromSockAddr(const sockaddr* pAddr);
    // Fills a sockaddr_in (16 bytes) or sockaddr_in6 (28 bytes) and sets *pLen;
    // false for onion addresses or too little room.
    [[nodiscard]] bool ToSockAddr(sockaddr* pAddr, socklen_t* pLen) const;

    [[nodiscard]] uint16_t PortNumber() const { return port; }
    void SetPortNumber(uint16_t nPortIn) { port = nPortIn; }
    void ClearPort() { port = 0; }
    // The 16 address bytes, then the port big-endian.
    [[nodiscard]] std::vector<unsigned char> KeyBytes() const;

    [[nodiscard]] std::string PortText() const;
    // "1.2.3.4:51339", "name.onion:51339", "[::1]:8".
    [[nodiscard]] std::string AddressPortText() const;
    [[nodiscard]] std::string AsString() const { return AddressPortText(); }
    void PrintToLog() const;

    friend bool operator==(const CService& a, const CService& b)
    {
        return static_cast<const CNetAddr&>(a) == b && a.port == b.port;
    }
    friend bool operator!=(const CService& a, const CService& b) { return !(a == b); }
    friend bool operator<(const CService& a, const CService& b)
    {
        return static_cast<const CNetAddr&>(a) < b || (static_cast<const CNetAddr&>(a) == b && a.port < b.port);
    }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        ::Serialize(s, ip);
        const unsigned char portBytes[2] = {static_cast<unsigned char>(port >> 8), static_cast<unsigned char>(port)};
        ::Serialize(s, portBytes);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        ::Unserialize(s, ip);
        unsigned char portBytes[2];
        ::Unserialize(s, portBytes);
        port = static_cast<uint16_t>(portBytes[0] << 8 | portBytes[1]);
    }

protected:
    uint16_t port = 0;
};

// ---------------------------------------------------------------------------
// Name resolution

// Splits "host:port", "[v6]:port", "[v6]" or "host"; the port is replaced only
// by a whole number from 1 to 65535.
void SplitHostAndPort(const std::string& strIn, int& nPortOut, std::string& strHostOut);
// Addresses of a name (an onion name, an address literal, or with
// fAllowLookup a DNS name); at most nMaxSolutions (0: all). True when any.
bool ResolveHost(const std::string& strName, std::vector<CNetAddr>& vAddrs, unsigned int nMaxSolutions,
                 bool fAllowLookup);
bool ResolveHostLiteral(const std::string& strName, std::vector<CNetAddr>& vAddrs, unsigned int nMaxSolutions);
bool ResolveServices(const std::string& strName, std::vector<CService>& vServices, int nDefaultPort,
                     bool fAllowLookup, unsigned int nMaxSolutions);
// The first service; on failure the output is unchanged.
bool ResolveService(const std::string& strName, CService& service, int nDefaultPort, bool fAllowLookup);
bool ResolveServiceLiteral(const std::string& strName, CService& service, int nDefaultPort);

// ---------------------------------------------------------------------------
// Proxies

// A SOCKS proxy: its service and version (4, 5, or 0 for none).
struct proxyType {
    CService service;
    int nVersion = 0;
};

// REQUIRES (asserted): 0 <= net < NET_MAX. Versions 0, 4, 5; a non-zero
// version needs a usable address. Version 0 clears the entry.
bool SetProxy(Network net, const CService& service, int nVersion);
bool GetProxy(Network net, proxyType& proxyOut);
// Versions 0 and 5 only; names are then resolved by that SOCKS5 proxy.
bool SetHostnameProxy(const CService& service, int nVersion);
[[nodiscard]] bool HasHostnameProxy();
bool GetHostnameProxy(proxyType& proxyOut);
// True when a per-network proxy has this address (port not compared).
[[nodiscard]] bool IsProxyAddress(const CNetAddr& addr);

// Connect time-out in milliseconds; "-timeout" when 1 to 599999, else 5000.
extern int nConnectTimeout;
constexpr int DEFAULT_CONNECT_TIMEOUT = 5000;
// Reads "-timeout"; values outside 1 to 599999 keep the default.
void SetConnectTimeoutFromOption();
// Whether names may be looked up in the DNS ("-dns").
extern bool fResolveNames;
// With "-proxytoo": a network with a proxy is reached directly or through it at random.
extern int fProxyAlso;

// ---------------------------------------------------------------------------
// Sockets

// Closes an open descriptor and sets it to -1; true when it was open and closed cleanly.
bool CloseSocket(int& hSocket);
// Sends small messages at once: the tail of a message must not wait for
// the peer's delayed acknowledgement.
void SetSocketNoDelay(int hSocket);
// Switches O_NONBLOCK; true on success.
bool SetSocketNonBlocking(int hSocket, bool fNonBlocking);

// Each connects and, on success, hands the caller a connected blocking
// descriptor; on failure hSocketRet holds no open descriptor (-1).
bool ConnectDirect(const CService& addrDest, int& hSocketRet, int nTimeoutMs);
// Through the proxy of the destination's network, when there is one.
bool ConnectToService(const CService& addrDest, int& hSocketRet, int nTimeoutMs);
// A name with an optional port; addrOut gets the service it resolved to, or
// 0.0.0.0:0 when it did not resolve locally (then the hostname proxy, if any).
bool ConnectToName(CService& addrOut, int& hSocketRet, const std::string& strDest, int nDefaultPort,
                   int nTimeoutMs);

// The client handshakes on a socket connected to the proxy, all reads and
// writes within nTimeoutMs from the start; on failure the socket is closed.
bool Socks4Handshake(const CService& addrDest, int& hSocket, int nTimeoutMs);
bool Socks5Handshake(const std::string& strDest, uint16_t nPort, int& hSocket, int nTimeoutMs);

#endif
