/*
 * Stores IPv4, IPv6 and onion addresses in one 16-byte form, turns text into such addresses, and
 * opens TCP connections either directly or through SOCKS proxies. IPv4 and onion addresses are
 * told apart by fixed leading bytes, and classification, grouping and printing all start from that
 * test. Text goes through the resolve functions to become addresses, with or without a port. The
 * connect functions then pick a proxy by the destination's network, open a socket, and run a
 * handshake if a proxy is used. Proxy settings are shared state behind one lock and are copied out
 * before use, so no lock is held during network traffic.
 */
#include "netbase.h"

#include "hash.h"
#include "strencodings.h"
#include "sync.h"
#include "timedata.h"
#include "util.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

// SetConnectTimeoutFromOption keeps this within 1 to 599999. The connect functions here take their
// timeout as an argument and do not read it.
int nConnectTimeout = DEFAULT_CONNECT_TIMEOUT;
// When false, ConnectToName accepts only numeric addresses and onion names, unless a hostname
// proxy is set to take the name.
bool fResolveNames = true;
// When non-zero, ConnectToService bypasses a configured proxy on about half of its calls.
int fProxyAlso = 0;

namespace {

// Prefix of an IPv4-mapped IPv6 address. The four IPv4 bytes follow it at ip[12] to ip[15].
const unsigned char pchIPv4[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
// Prefix marking an onion address. The ten bytes decoded from the name fill the rest of the 16.
const unsigned char pchOnion[6] = {0xfd, 0x87, 0xd8, 0x7e, 0xeb, 0x43};

// Guards both proxyInfo and nameProxy; take it for every read or write of either.
CRecursiveMutex cs_proxyInfos;
// Indexed by Network. An entry whose nVersion is 0 means that network has no proxy.
proxyType proxyInfo[NET_MAX];
proxyType nameProxy;

} // namespace

// Ignores case, so "IPv4" and "ipv4" are the same. An unknown name gives NETWORK_UNROUTABLE rather
// than an error.
Network NetworkFromName(const std::string& strName)
{
    std::string strLower = strName;
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char may hold.
    std::transform(strLower.begin(), strLower.end(), strLower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (strLower == "ipv4")
        return NETWORK_IPV4;
    if (strLower == "ipv6")
        return NETWORK_IPV6;
    if (strLower == "tor")
        return NETWORK_TOR;
    return NETWORK_UNROUTABLE;
}

// ---------------------------------------------------------------------------
// CNetAddr

CNetAddr::CNetAddr(const in_addr& addr)
{
    std::memcpy(ip.data(), pchIPv4, sizeof(pchIPv4));
    std::memcpy(ip.data() + 12, &addr, 4);
}

CNetAddr::CNetAddr(const in6_addr& addr) { std::memcpy(ip.data(), &addr, 16); }

// Delegates to the default constructor first, so a name that does not resolve leaves a default
// address instead of an error.
CNetAddr::CNetAddr(const std::string& strName, bool fAllowLookup) : CNetAddr()
{
    std::vector<CNetAddr> vAddrs;
    if (ResolveHost(strName, vAddrs, 1, fAllowLookup))
        *this = vAddrs[0];
}

void CNetAddr::CopyBytesFrom(const unsigned char* p16) { std::memcpy(ip.data(), p16, 16); }

// Accepts a base32 name ending in lower-case ".onion". The address is written only after every
// check has passed, so a failure leaves it unchanged.
bool CNetAddr::SetOnionName(const std::string& strName)
{
    static const std::string strSuffix = ".onion";
    // The size test comes first because the subtraction would wrap around on a shorter string. It
    // also rejects a bare ".onion".
    if (strName.size() <= 6 || strName.compare(strName.size() - strSuffix.size(), strSuffix.size(), strSuffix) != 0)
        return false;
    const std::string strBase = strName.substr(0, strName.size() - strSuffix.size());
    const std::vector<unsigned char> vch = FromBase32(strBase.c_str());
    // Ten bytes are 80 bits, or 16 base32 characters. Together with the 6-byte prefix they fill
    // the 16-byte address exactly.
    if (vch.size() != 10)
        return false;
    std::memcpy(ip.data(), pchOnion, sizeof(pchOnion));
    std::memcpy(ip.data() + 6, vch.data(), 10);
    return true;
}

bool CNetAddr::ToInAddr(in_addr* pAddr) const
{
    if (!IsIPv4())
        return false;
    std::memcpy(pAddr, ip.data() + 12, 4);
    return true;
}

// Succeeds for every address, including IPv4 in mapped form and onion, so callers that need real
// IPv6 must test IsIPv6 first.
bool CNetAddr::ToIn6Addr(in6_addr* pAddr) const
{
    std::memcpy(pAddr, ip.data(), 16);
    return true;
}

bool CNetAddr::IsIPv4() const { return std::memcmp(ip.data(), pchIPv4, sizeof(pchIPv4)) == 0; }
bool CNetAddr::IsOnion() const { return std::memcmp(ip.data(), pchOnion, sizeof(pchOnion)) == 0; }
// IPv6 is whatever carries neither prefix, so the all-zero address counts as IPv6 too.
bool CNetAddr::IsIPv6() const { return !IsIPv4() && !IsOnion(); }

bool CNetAddr::IsPrivateIPv4() const
{
    return IsIPv4() && (ByteAt(3) == 10 || (ByteAt(3) == 192 && ByteAt(2) == 168) ||
                        (ByteAt(3) == 172 && ByteAt(2) >= 16 && ByteAt(2) <= 31));
}

bool CNetAddr::IsLinkLocalIPv4() const { return IsIPv4() && ByteAt(3) == 169 && ByteAt(2) == 254; }
bool CNetAddr::IsDocumentationIPv6() const
{
    return ip[0] == 0x20 && ip[1] == 0x01 && ip[2] == 0x0d && ip[3] == 0xb8;
}
bool CNetAddr::Is6to4() const { return ip[0] == 0x20 && ip[1] == 0x02; }

// Matches a 96-bit prefix, which leaves the embedded IPv4 address in the last four bytes, where
// GroupKey reads it.
bool CNetAddr::IsNat64() const
{
    static const unsigned char pchNat64[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
    return std::memcmp(ip.data(), pchNat64, sizeof(pchNat64)) == 0;
}

bool CNetAddr::IsTeredo() const { return ip[0] == 0x20 && ip[1] == 0x01 && ip[2] == 0 && ip[3] == 0; }

bool CNetAddr::IsLinkLocalIPv6() const
{
    static const unsigned char pchLinkLocal[8] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0};
    return std::memcmp(ip.data(), pchLinkLocal, sizeof(pchLinkLocal)) == 0;
}

// The mask accepts both 0xfc and 0xfd as first byte. The onion prefix starts with 0xfd, so onion
// addresses match here as well.
bool CNetAddr::IsUniqueLocal() const { return (ip[0] & 0xfe) == 0xfc; }

bool CNetAddr::IsTranslatedIPv4() const
{
    static const unsigned char pchTranslated[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0};
    return std::memcmp(ip.data(), pchTranslated, sizeof(pchTranslated)) == 0;
}

// Only the upper half of the fourth byte is compared, a 28-bit prefix: 2001:10:: through 2001:1f::
// match.
bool CNetAddr::IsOrchid() const { return ip[0] == 0x20 && ip[1] == 0x01 && ip[2] == 0x00 && (ip[3] & 0xf0) == 0x10; }

// For IPv4 this covers all of 127.x.x.x and 0.x.x.x; otherwise only ::1 matches. The all-zero IPv6
// address is rejected by IsUsable instead.
bool CNetAddr::IsLoopbackOrZero() const
{
    if (IsIPv4())
        return ByteAt(3) == 127 || ByteAt(3) == 0;
    static const unsigned char pchLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(ip.data(), pchLoopback, 16) == 0;
}

bool CNetAddr::IsMulticast() const { return (IsIPv4() && (ByteAt(3) & 0xf0) == 0xe0) || ip[0] == 0xff; }

bool CNetAddr::IsUsable() const
{
    // This is the IPv4 prefix moved three bytes towards the front. A proper IPv4 address has zeros
    // at ip[7] and ip[8], so it is not caught.
    static const unsigned char pchJunk[9] = {0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(ip.data(), pchJunk, sizeof(pchJunk)) == 0)
        return false;
    if (std::all_of(ip.begin(), ip.end(), [](unsigned char c) { return c == 0; }))
        return false;
    if (IsDocumentationIPv6())
        return false;
    if (IsIPv4()) {
        // The top byte is cast before the shift because a value of 128 or more shifted by 24 would
        // overflow a signed int.
        const uint32_t n = static_cast<uint32_t>(ByteAt(3)) << 24 | ByteAt(2) << 16 | ByteAt(1) << 8 | ByteAt(0);
        if (n == 0 || n == 0xffffffff)
            return false;
    }
    return true;
}

bool CNetAddr::IsPublic() const
{
    // Onion addresses also satisfy IsUniqueLocal because of their prefix, so they are exempted;
    // without that, no onion address would count as public.
    return IsUsable() && !IsPrivateIPv4() && !IsLinkLocalIPv4() && !IsLinkLocalIPv6() &&
           !(IsUniqueLocal() && !IsOnion()) && !IsOrchid() && !IsLoopbackOrZero();
}

Network CNetAddr::NetworkOf() const
{
    if (!IsPublic())
        return NETWORK_UNROUTABLE;
    if (IsIPv4())
        return NETWORK_IPV4;
    if (IsOnion())
        return NETWORK_TOR;
    return NETWORK_IPV6;
}

// Takes a pointer so that an unknown partner can be passed as null. Teredo is tested first because
// NetworkOf would report it as plain IPv6.
Network CNetAddr::ExtendedNetworkOf(const CNetAddr* pAddr)
{
    if (pAddr == nullptr)
        return NETWORK_UNKNOWN;
    if (pAddr->IsTeredo())
        return NETWORK_TEREDO;
    return pAddr->NetworkOf();
}

// Builds a key that is equal for addresses in the same network block. The first byte is a class
// tag: 0 not public, 1 IPv4 or embedded IPv4, 2 IPv6, 3 onion. The tag keeps classes from
// colliding.
std::vector<unsigned char> CNetAddr::GroupKey() const
{
    if (!IsPublic())
        return {0};
    if (IsIPv4() || IsTranslatedIPv4() || IsNat64())
        return {1, ip[12], ip[13]};
    // 6to4 carries the IPv4 address right after its 16-bit prefix, so 2002:102:: also gives {1, 1,
    // 2} and shares a group with 1.2.3.4.
    if (Is6to4())
        return {1, ip[2], ip[3]};
    // Teredo stores the client's IPv4 address with all bits inverted; a stored 0xfe becomes 1
    // again after the XOR.
    if (IsTeredo())
        return {1, static_cast<unsigned char>(ip[12] ^ 0xff), static_cast<unsigned char>(ip[13] ^ 0xff)};
    if (IsOnion())
        return {3, static_cast<unsigned char>(ip[6] | 0x0f)};
    // Inside this one 32-bit prefix four more bits are kept, so it splits into up to 16 groups
    // where other IPv6 prefixes form one.
    if (ip[0] == 0x20 && ip[1] == 0x01 && ip[2] == 0x04 && ip[3] == 0x70)
        return {2, ip[0], ip[1], ip[2], ip[3], static_cast<unsigned char>(ip[4] | 0x0f)};
    return {2, ip[0], ip[1], ip[2], ip[3]};
}

// Scores how well this address suits a connection with pPartner; higher is better. A null partner
// is allowed and is scored by the default case.
int CNetAddr::ReachabilityFrom(const CNetAddr* pPartner) const
{
    // The order of these values is the ranking, so inserting or moving one changes which address
    // wins.
    enum { UNREACHABLE = 0, DEFAULT, TEREDO, IPV6_WEAK, IPV4, IPV6_STRONG, PRIVATE };
    if (!IsPublic())
        return UNREACHABLE;
    const Network ours = ExtendedNetworkOf(this);
    const Network theirs = ExtendedNetworkOf(pPartner);
    // Tunnelled or translated addresses report NETWORK_IPV6 but rank lower: towards an IPv6
    // partner a 6to4 address scores IPV6_WEAK, below an IPv4 address.
    const bool fTunnel = Is6to4() || IsNat64() || IsTranslatedIPv4();
    switch (theirs) {
    case NETWORK_IPV4:
        return ours == NETWORK_IPV4 ? IPV4 : DEFAULT;
    case NETWORK_IPV6:
        switch (ours) {
        case NETWORK_IPV4: return IPV4;
        case NETWORK_IPV6: return fTunnel ? IPV6_WEAK : IPV6_STRONG;
        case NETWORK_TEREDO: return TEREDO;
        default: return DEFAULT;
        }
    case NETWORK_TOR:
        return ours == NETWORK_IPV4 ? IPV4 : ours == NETWORK_TOR ? PRIVATE : DEFAULT;
    case NETWORK_TEREDO:
        switch (ours) {
        case NETWORK_IPV4: return IPV4;
        case NETWORK_IPV6: return IPV6_WEAK;
        case NETWORK_TEREDO: return TEREDO;
        default: return DEFAULT;
        }
    // Reached when the partner is null or not public. Only our own network then decides the score.
    default:
        switch (ours) {
        case NETWORK_IPV4: return IPV4;
        case NETWORK_IPV6: return IPV6_WEAK;
        case NETWORK_TOR: return PRIVATE;
        case NETWORK_TEREDO: return TEREDO;
        default: return DEFAULT;
        }
    }
}

// Takes the first eight bytes of the double SHA-256 of the address. The port is not part of it,
// and the number depends on the machine's byte order.
uint64_t CNetAddr::HashCode() const
{
    const uint256 hash = Sha256d(ip.begin(), ip.end());
    uint64_t n;
    std::memcpy(&n, hash.begin(), sizeof(n));
    return n;
}

std::string CNetAddr::IPText() const
{
    // Must come before the socket address route, since ToSockAddr refuses onion addresses.
    if (IsOnion())
        return ToBase32(ip.data() + 6, 10) + ".onion";
    sockaddr_storage sockaddr;
    socklen_t nLen = sizeof(sockaddr);
    // Port 0 is only a filler to obtain a socket address. NI_NUMERICHOST makes getnameinfo format
    // the number without a name lookup.
    if (CService(*this, 0).ToSockAddr(reinterpret_cast<struct sockaddr*>(&sockaddr), &nLen)) {
        char name[1025] = "";
        if (getnameinfo(reinterpret_cast<const struct sockaddr*>(&sockaddr), nLen, name, sizeof(name), nullptr, 0,
                        NI_NUMERICHOST) == 0)
            return name;
    }
    // Formats by hand when getnameinfo fails. Unlike the usual IPv6 text, the form below does not
    // shorten runs of zeros.
    if (IsIPv4())
        return FormatString("%u.%u.%u.%u", ByteAt(3), ByteAt(2), ByteAt(1), ByteAt(0));
    return FormatString("%x:%x:%x:%x:%x:%x:%x:%x", ip[0] << 8 | ip[1], ip[2] << 8 | ip[3], ip[4] << 8 | ip[5],
                     ip[6] << 8 | ip[7], ip[8] << 8 | ip[9], ip[10] << 8 | ip[11], ip[12] << 8 | ip[13],
                     ip[14] << 8 | ip[15]);
}

void CNetAddr::PrintToLog() const { WriteLog("CNetAddr(%s)\n", IPText().c_str()); }

// ---------------------------------------------------------------------------
// CService

CService::CService(const sockaddr_in& addr) : CNetAddr(addr.sin_addr), port(ntohs(addr.sin_port))
{
    assert(addr.sin_family == AF_INET);
}

CService::CService(const sockaddr_in6& addr) : CNetAddr(addr.sin6_addr), port(ntohs(addr.sin6_port))
{
    assert(addr.sin6_family == AF_INET6);
}

CService::CService(const std::string& strName, uint16_t nDefaultPort, bool fAllowLookup)
{
    std::vector<CService> vServices;
    // The object is overwritten only on success, and success guarantees at least one entry.
    if (ResolveServices(strName, vServices, nDefaultPort, fAllowLookup, 1))
        *this = vServices[0];
}

// The family field decides how many bytes are read, so pAddr must point to a full structure of
// that family. Other families return false and leave the object unchanged.
bool CService::FromSockAddr(const sockaddr* pAddr)
{
    if (pAddr->sa_family == AF_INET) {
        *this = CService(*reinterpret_cast<const sockaddr_in*>(pAddr));
        return true;
    }
    if (pAddr->sa_family == AF_INET6) {
        *this = CService(*reinterpret_cast<const sockaddr_in6*>(pAddr));
        return true;
    }
    return false;
}

// On entry *pLen is the room available, and on success it is the size used. A buffer that is too
// small returns false with *pLen unchanged.
bool CService::ToSockAddr(sockaddr* pAddr, socklen_t* pLen) const
{
    if (IsIPv4()) {
        if (*pLen < static_cast<socklen_t>(sizeof(sockaddr_in)))
            return false;
        *pLen = sizeof(sockaddr_in);
        sockaddr_in* pIn = reinterpret_cast<sockaddr_in*>(pAddr);
        std::memset(pIn, 0, sizeof(*pIn));
        pIn->sin_family = AF_INET;
        pIn->sin_port = htons(port);
        return ToInAddr(&pIn->sin_addr);
    }
    if (IsIPv6()) {
        if (*pLen < static_cast<socklen_t>(sizeof(sockaddr_in6)))
            return false;
        *pLen = sizeof(sockaddr_in6);
        sockaddr_in6* pIn6 = reinterpret_cast<sockaddr_in6*>(pAddr);
        // Clearing the structure also sets the flow and scope fields to zero, as they are not
        // filled below.
        std::memset(pIn6, 0, sizeof(*pIn6));
        pIn6->sin6_family = AF_INET6;
        pIn6->sin6_port = htons(port);
        return ToIn6Addr(&pIn6->sin6_addr);
    }
    // Only onion addresses get here; they have no socket address form.
    return false;
}

std::vector<unsigned char> CService::KeyBytes() const
{
    // Gives 18 bytes: the address, then the port with its high byte first. Port 443 ends the key
    // with 0x01, 0xbb.
    std::vector<unsigned char> vKey(ip.begin(), ip.end());
    vKey.push_back(static_cast<unsigned char>(port >> 8));
    vKey.push_back(static_cast<unsigned char>(port));
    return vKey;
}

std::string CService::PortText() const { return FormatString("%u", port); }

std::string CService::AddressPortText() const
{
    if (IsIPv4() || IsOnion())
        return IPText() + ":" + PortText();
    // An IPv6 address contains colons itself, so the brackets are needed for SplitHostAndPort to
    // find the port again.
    return FormatString("[%s]:%u", IPText().c_str(), port);
}

void CService::PrintToLog() const { WriteLog("CService(%s)\n", AddressPortText().c_str()); }

// ---------------------------------------------------------------------------
// Name resolution

void SplitHostAndPort(const std::string& strIn, int& nPortOut, std::string& strHostOut)
{
    std::string strHost = strIn;
    const size_t colon = strIn.find_last_of(':');
    const bool fBracketed = !strIn.empty() && strIn[0] == '[';
    // The last colon starts a port only if it is the first character, follows the closing bracket,
    // or is the only colon. "[::1]:80" therefore has a port and "::1" has none. Testing for 0
    // first also keeps colon - 1 from wrapping.
    const bool fPortSeparator = colon != std::string::npos &&
                                (colon == 0 || (fBracketed && strIn[colon - 1] == ']') ||
                                 strIn.find_last_of(':', colon - 1) == std::string::npos);
    if (fPortSeparator) {
        const std::string strPort = strIn.substr(colon + 1);
        char* pEnd = nullptr;
        // strtol reports overflow only through errno and never clears it, so an old value would
        // look like a failure.
        errno = 0;
        const long n = std::strtol(strPort.c_str(), &pEnd, 10);
        // Text that is not a number stays part of the host: "a:b" is returned whole. For "a:99999"
        // the suffix is cut off, but nPortOut keeps the caller's default because the number is out
        // of range.
        if (!strPort.empty() && pEnd != nullptr && *pEnd == '\0' && errno == 0 && n >= 0) {
            strHost = strIn.substr(0, colon);
            if (n > 0 && n < 0x10000)
                nPortOut = static_cast<int>(n);
        }
    }
    if (strHost.size() >= 2 && strHost.front() == '[' && strHost.back() == ']')
        strHostOut = strHost.substr(1, strHost.size() - 2);
    else
        strHostOut = strHost;
}

namespace {

bool LookupIntern(const std::string& strName, std::vector<CNetAddr>& vAddrs, unsigned int nMaxSolutions,
                  bool fAllowLookup)
{
    vAddrs.clear();
    CNetAddr onion;
    // Onion names are decoded locally before getaddrinfo, so they never reach DNS, and they work
    // even when lookups are not allowed.
    if (onion.SetOnionName(strName)) {
        vAddrs.push_back(onion);
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Fixing the socket type and protocol stops getaddrinfo from listing the same address once per
    // type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // AI_NUMERICHOST makes anything but a numeric address fail without a DNS query. AI_ADDRCONFIG
    // limits answers to address families this host has configured.
    hints.ai_flags = fAllowLookup ? AI_ADDRCONFIG : AI_NUMERICHOST;
    addrinfo* pResults = nullptr;
    if (getaddrinfo(strName.c_str(), nullptr, &hints, &pResults) != 0)
        return false;
    // A limit of 0 means no limit.
    for (const addrinfo* p = pResults; p != nullptr && (nMaxSolutions == 0 || vAddrs.size() < nMaxSolutions);
         p = p->ai_next) {
        if (p->ai_family == AF_INET)
            vAddrs.emplace_back(reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr);
        else if (p->ai_family == AF_INET6)
            vAddrs.emplace_back(reinterpret_cast<const sockaddr_in6*>(p->ai_addr)->sin6_addr);
    }
    freeaddrinfo(pResults);
    // True implies at least one entry; callers rely on this when they read element 0.
    return !vAddrs.empty();
}

} // namespace

bool ResolveHost(const std::string& strName, std::vector<CNetAddr>& vAddrs, unsigned int nMaxSolutions,
                 bool fAllowLookup)
{
    // An empty name returns before vAddrs is cleared, so check the result before using the vector.
    if (strName.empty())
        return false;
    std::string strHost = strName;
    if (strHost.size() >= 2 && strHost.front() == '[' && strHost.back() == ']')
        strHost = strHost.substr(1, strHost.size() - 2);
    return LookupIntern(strHost, vAddrs, nMaxSolutions, fAllowLookup);
}

bool ResolveHostLiteral(const std::string& strName, std::vector<CNetAddr>& vAddrs, unsigned int nMaxSolutions)
{
    return ResolveHost(strName, vAddrs, nMaxSolutions, false);
}

bool ResolveServices(const std::string& strName, std::vector<CService>& vServices, int nDefaultPort,
                     bool fAllowLookup, unsigned int nMaxSolutions)
{
    vServices.clear();
    if (strName.empty())
        return false;
    // SplitHostAndPort changes nPort only when the text holds a valid port, so the default
    // survives otherwise. The same port is given to every address found.
    int nPort = nDefaultPort;
    std::string strHost;
    SplitHostAndPort(strName, nPort, strHost);
    std::vector<CNetAddr> vAddrs;
    const bool fFound = LookupIntern(strHost, vAddrs, nMaxSolutions, fAllowLookup);
    for (const CNetAddr& addr : vAddrs)
        vServices.emplace_back(addr, static_cast<uint16_t>(nPort));
    return fFound;
}

bool ResolveService(const std::string& strName, CService& service, int nDefaultPort, bool fAllowLookup)
{
    std::vector<CService> vServices;
    if (!ResolveServices(strName, vServices, nDefaultPort, fAllowLookup, 1))
        return false;
    // The output is assigned only on success; a failed lookup leaves the caller's value alone.
    service = vServices[0];
    return true;
}

bool ResolveServiceLiteral(const std::string& strName, CService& service, int nDefaultPort)
{
    return ResolveService(strName, service, nDefaultPort, false);
}

// ---------------------------------------------------------------------------
// Proxies

bool SetProxy(Network net, const CService& service, int nVersion)
{
    assert(net >= 0 && net < NET_MAX);
    // Version 0 removes the proxy, and the service is then ignored. 4 and 5 choose the SOCKS
    // version.
    if (nVersion != 0 && nVersion != 4 && nVersion != 5)
        return false;
    if (nVersion != 0 && !service.IsUsable())
        return false;
    SCOPED_LOCK(cs_proxyInfos);
    proxyInfo[net] = nVersion == 0 ? proxyType{} : proxyType{service, nVersion};
    return true;
}

bool GetProxy(Network net, proxyType& proxyOut)
{
    assert(net >= 0 && net < NET_MAX);
    SCOPED_LOCK(cs_proxyInfos);
    if (proxyInfo[net].nVersion == 0)
        return false;
    // Hands out a copy made under the lock, so the caller can go on using it while another thread
    // changes the settings.
    proxyOut = proxyInfo[net];
    return true;
}

bool SetHostnameProxy(const CService& service, int nVersion)
{
    // Version 4 is refused because Socks4Handshake can send only a 4-byte address, while a
    // hostname proxy must be given the name.
    if (nVersion != 0 && nVersion != 5)
        return false;
    if (nVersion == 5 && !service.IsUsable())
        return false;
    SCOPED_LOCK(cs_proxyInfos);
    nameProxy = proxyType{service, nVersion};
    return true;
}

bool HasHostnameProxy()
{
    SCOPED_LOCK(cs_proxyInfos);
    return nameProxy.nVersion != 0;
}

bool GetHostnameProxy(proxyType& proxyOut)
{
    SCOPED_LOCK(cs_proxyInfos);
    if (nameProxy.nVersion == 0)
        return false;
    proxyOut = nameProxy;
    return true;
}

bool IsProxyAddress(const CNetAddr& addr)
{
    SCOPED_LOCK(cs_proxyInfos);
    // Compares addresses only. The cast to the base class leaves the port out, so any port on a
    // proxy's host matches.
    for (const proxyType& proxy : proxyInfo)
        if (proxy.nVersion != 0 && static_cast<const CNetAddr&>(proxy.service) == addr)
            return true;
    return false;
}

void SetConnectTimeoutFromOption()
{
    const int64_t n = GetIntOption("-timeout", DEFAULT_CONNECT_TIMEOUT);
    // A value out of range is replaced by the default, not clamped: 600000 gives
    // DEFAULT_CONNECT_TIMEOUT. The test runs on 64 bits, before narrowing.
    nConnectTimeout = n >= 1 && n <= 599999 ? static_cast<int>(n) : DEFAULT_CONNECT_TIMEOUT;
}

// ---------------------------------------------------------------------------
// Sockets

bool CloseSocket(int& hSocket)
{
    if (hSocket < 0)
        return false;
    const int nResult = close(hSocket);
    // Reset even if close reports an error, so a second call returns early and cannot close a
    // descriptor number that has since been reused.
    hSocket = -1;
    return nResult == 0;
}

void SetSocketNoDelay(int hSocket)
{
    const int nOne = 1;
    // The result is ignored because a failure only costs some latency.
    setsockopt(hSocket, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof(nOne));
}

bool SetSocketNonBlocking(int hSocket, bool fNonBlocking)
{
    // The current flags are read first so that only O_NONBLOCK changes.
    const int nFlags = fcntl(hSocket, F_GETFL, 0);
    if (nFlags == -1)
        return false;
    return fcntl(hSocket, F_SETFL, fNonBlocking ? (nFlags | O_NONBLOCK) : (nFlags & ~O_NONBLOCK)) != -1;
}

namespace {

// Milliseconds left until nDeadlineMs (never negative).
int RemainingMs(int64_t nDeadlineMs) { return static_cast<int>(std::max<int64_t>(0, nDeadlineMs - CurrentTimeMillis())); }

// Waits for events on the socket until the deadline: 1 ready, 0 time-out, -1 error.
int WaitFor(int hSocket, short nEvents, int64_t nDeadlineMs)
{
    for (;;) {
        pollfd pfd{hSocket, nEvents, 0};
        // The remaining time is worked out on every pass, so repeated signals cannot extend the
        // wait. Past the deadline it is 0, and poll checks once without blocking.
        const int n = poll(&pfd, 1, RemainingMs(nDeadlineMs));
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

// Exactly n bytes before the deadline, however the peer splits them.
bool RecvExact(int hSocket, unsigned char* pch, size_t n, int64_t nDeadlineMs)
{
    while (n > 0) {
        if (WaitFor(hSocket, POLLIN, nDeadlineMs) <= 0)
            return false;
        // Data may be gone after poll reported it, and the socket itself is in blocking mode
        // during handshakes. MSG_DONTWAIT keeps recv from hanging beyond the deadline; the loop
        // waits again instead.
        const ssize_t nRead = recv(hSocket, pch, n, MSG_DONTWAIT);
        // Zero means the peer closed the connection, so the missing bytes will not come.
        if (nRead == 0)
            return false;
        if (nRead < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            return false;
        }
        pch += nRead;
        n -= static_cast<size_t>(nRead);
    }
    return true;
}

bool SendAll(int hSocket, const std::vector<unsigned char>& vch, int64_t nDeadlineMs)
{
    size_t nSent = 0;
    while (nSent < vch.size()) {
        if (WaitFor(hSocket, POLLOUT, nDeadlineMs) <= 0)
            return false;
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that could end the process. A partial send only moves nSent forward.
        const ssize_t n = send(hSocket, vch.data() + nSent, vch.size() - nSent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            return false;
        }
        nSent += static_cast<size_t>(n);
    }
    return true;
}

// Closes the socket and logs the failure; false.
bool ProxyFailure(int& hSocket, const char* pszText)
{
    // hSocket is a reference, so the caller sees -1 afterwards and must not close it again.
    CloseSocket(hSocket);
    return LogFailure("%s", pszText);
}

const char* Socks5ReplyText(unsigned char nCode)
{
    switch (nCode) {
    case 1: return "Proxy error: general failure";
    case 2: return "Proxy error: connection not allowed";
    case 3: return "Proxy error: network unreachable";
    case 4: return "Proxy error: host unreachable";
    case 5: return "Proxy error: connection refused";
    case 6: return "Proxy error: TTL expired";
    case 7: return "Proxy error: protocol error";
    case 8: return "Proxy error: address type not supported";
    default: return "Proxy error: unknown";
    }
}

} // namespace

bool Socks4Handshake(const CService& addrDest, int& hSocket, int nTimeoutMs)
{
    // One deadline covers sending and receiving, so a slow proxy cannot use the full timeout for
    // each step.
    const int64_t nDeadline = CurrentTimeMillis() + nTimeoutMs;
    WriteLog("SOCKS4 connecting %s\n", addrDest.AddressPortText().c_str());
    if (!addrDest.IsIPv4())
        return ProxyFailure(hSocket, "Proxy destination is not IPv4");
    sockaddr_in addr;
    socklen_t nLen = sizeof(addr);
    if (!addrDest.ToSockAddr(reinterpret_cast<sockaddr*>(&addr), &nLen) || addr.sin_family != AF_INET)
        return ProxyFailure(hSocket, "Cannot get proxy destination address");
    // Version 4, command 1 (connect), followed by port, address and a user name ended by a zero
    // byte, 13 bytes in all.
    std::vector<unsigned char> vRequest = {4, 1};
    // sockaddr_in holds port and address in network byte order, which is what the protocol wants,
    // so the bytes are copied as they are.
    const unsigned char* pPort = reinterpret_cast<const unsigned char*>(&addr.sin_port);
    const unsigned char* pAddr = reinterpret_cast<const unsigned char*>(&addr.sin_addr);
    vRequest.insert(vRequest.end(), pPort, pPort + 2);
    vRequest.insert(vRequest.end(), pAddr, pAddr + 4);
    vRequest.insert(vRequest.end(), {'u', 's', 'e', 'r', 0});
    if (!SendAll(hSocket, vRequest, nDeadline))
        return ProxyFailure(hSocket, "Error sending to proxy");
    unsigned char reply[8];
    if (!RecvExact(hSocket, reply, sizeof(reply), nDeadline))
        return ProxyFailure(hSocket, "Error reading proxy response");
    // 0x5a means granted. The general refusal 0x5b closes the socket without a log line; other
    // codes are logged.
    if (reply[1] != 0x5a) {
        CloseSocket(hSocket);
        if (reply[1] != 0x5b)
            WriteLog("ERROR: Proxy returned error %d\n", reply[1]);
        return false;
    }
    WriteLog("SOCKS4 connected %s\n", addrDest.AddressPortText().c_str());
    return true;
}

bool Socks5Handshake(const std::string& strDest, uint16_t nPort, int& hSocket, int nTimeoutMs)
{
    const int64_t nDeadline = CurrentTimeMillis() + nTimeoutMs;
    WriteLog("SOCKS5 connecting %s\n", strDest.c_str());
    // The length travels in a single byte, so 255 is the longest name that fits.
    if (strDest.size() > 255)
        return ProxyFailure(hSocket, "Hostname too long");
    // Offers a single method, 0 for no authentication. The proxy must choose exactly that in its
    // answer.
    if (!SendAll(hSocket, {5, 1, 0}, nDeadline))
        return ProxyFailure(hSocket, "Error sending to proxy");
    unsigned char method[2];
    if (!RecvExact(hSocket, method, sizeof(method), nDeadline))
        return ProxyFailure(hSocket, "Error reading proxy response");
    if (method[0] != 5 || method[1] != 0)
        return ProxyFailure(hSocket, "Proxy failed to initialize");
    // Address type 3 sends the destination as text, so the proxy resolves it. "abc" with port 80
    // becomes 5, 1, 0, 3, 3, 'a', 'b', 'c', 0, 80.
    std::vector<unsigned char> vRequest = {5, 1, 0, 3, static_cast<unsigned char>(strDest.size())};
    vRequest.insert(vRequest.end(), strDest.begin(), strDest.end());
    vRequest.push_back(static_cast<unsigned char>(nPort >> 8));
    vRequest.push_back(static_cast<unsigned char>(nPort));
    if (!SendAll(hSocket, vRequest, nDeadline))
        return ProxyFailure(hSocket, "Error sending to proxy");
    // Only the fixed part is read first, since its last byte tells how long the rest is.
    unsigned char reply[4];
    if (!RecvExact(hSocket, reply, sizeof(reply), nDeadline))
        return ProxyFailure(hSocket, "Error reading proxy response");
    if (reply[0] != 5)
        return ProxyFailure(hSocket, "Proxy failed to accept request");
    if (reply[1] != 0)
        return ProxyFailure(hSocket, Socks5ReplyText(reply[1]));
    if (reply[2] != 0)
        return ProxyFailure(hSocket, "Error: malformed proxy response");
    // The longest case is a 255-byte name plus two port bytes, 257 in total, which fits.
    unsigned char bound[256 + 2];
    size_t nBound = 0;
    switch (reply[3]) {
    case 1: nBound = 4; break;
    case 4: nBound = 16; break;
    case 3:
        // A name is preceded by its length byte. It is copied to nBound before the next read
        // overwrites it.
        if (!RecvExact(hSocket, bound, 1, nDeadline))
            return ProxyFailure(hSocket, "Error reading from proxy");
        nBound = bound[0];
        break;
    default: return ProxyFailure(hSocket, "Error: malformed proxy response");
    }
    // The bound address and port are not used but must be read; otherwise they would appear as the
    // first bytes of the destination's data.
    if (!RecvExact(hSocket, bound, nBound + 2, nDeadline))
        return ProxyFailure(hSocket, "Error reading from proxy");
    WriteLog("SOCKS5 connected %s\n", strDest.c_str());
    return true;
}

bool ConnectDirect(const CService& addrDest, int& hSocketRet, int nTimeoutMs)
{
    // Stays -1 on every failure path; the caller owns the socket only when true is returned.
    hSocketRet = -1;
    sockaddr_storage sockaddr;
    socklen_t nLen = sizeof(sockaddr);
    // Fails for onion addresses, which can be reached only through a proxy.
    if (!addrDest.ToSockAddr(reinterpret_cast<struct sockaddr*>(&sockaddr), &nLen)) {
        WriteLog("Cannot connect to %s: unsupported network\n", addrDest.AddressPortText().c_str());
        return false;
    }
    int hSocket = socket(sockaddr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (hSocket < 0)
        return false;
    // Non-blocking mode lets connect return at once, so poll can enforce the timeout instead of
    // the system's own, often longer one.
    if (!SetSocketNonBlocking(hSocket, true)) {
        CloseSocket(hSocket);
        return false;
    }
    if (connect(hSocket, reinterpret_cast<struct sockaddr*>(&sockaddr), nLen) != 0) {
        // Only EINPROGRESS means the connect is under way; EINVAL or EAGAIN
        // sockets can poll writable with no error while nothing is connected.
        if (errno != EINPROGRESS) {
            // errno is logged before CloseSocket because close may overwrite it.
            WriteLog("connect() failed: %i\n", errno);
            CloseSocket(hSocket);
            return false;
        }
        const int nReady = WaitFor(hSocket, POLLOUT, CurrentTimeMillis() + nTimeoutMs);
        if (nReady == 0) {
            WriteLog("connection timeout\n");
            CloseSocket(hSocket);
            return false;
        }
        if (nReady < 0) {
            WriteLog("poll() for connection failed: %i\n", errno);
            CloseSocket(hSocket);
            return false;
        }
        int nError = 0;
        socklen_t nErrorLen = sizeof(nError);
        // A failed connect also makes the socket writable, so readiness alone proves nothing;
        // SO_ERROR holds the real result.
        if (getsockopt(hSocket, SOL_SOCKET, SO_ERROR, &nError, &nErrorLen) != 0) {
            WriteLog("getsockopt() for connection failed: %i\n", errno);
            CloseSocket(hSocket);
            return false;
        }
        if (nError != 0) {
            WriteLog("connect() failed after poll(): %s\n", std::strerror(nError));
            CloseSocket(hSocket);
            return false;
        }
    }
    // Callers receive a blocking socket; the handshakes bound their waits with poll and
    // MSG_DONTWAIT.
    if (!SetSocketNonBlocking(hSocket, false)) {
        CloseSocket(hSocket);
        return false;
    }
    SetSocketNoDelay(hSocket);
    hSocketRet = hSocket;
    return true;
}

bool ConnectToService(const CService& addrDest, int& hSocketRet, int nTimeoutMs)
{
    hSocketRet = -1;
    proxyType proxy;
    // Connects directly if the destination's network has no proxy. GetProxy runs first, so the
    // random choice is made only when there is one to skip.
    if (!GetProxy(addrDest.NetworkOf(), proxy) || (fProxyAlso && std::rand() % 2 == 0))
        return ConnectDirect(addrDest, hSocketRet, nTimeoutMs);
    int hSocket = -1;
    // The connection to the proxy and the handshake each get the full nTimeoutMs, so a call can
    // take about twice that long.
    if (!ConnectDirect(proxy.service, hSocket, nTimeoutMs))
        return false;
    // SetProxy stores only versions 4 and 5 for an active entry, so anything but 5 is 4. For an
    // onion destination IPText yields the .onion name, which the proxy resolves.
    const bool fConnected = proxy.nVersion == 5
                                ? Socks5Handshake(addrDest.IPText(), addrDest.PortNumber(), hSocket, nTimeoutMs)
                                : Socks4Handshake(addrDest, hSocket, nTimeoutMs);
    // The handshake has already closed the socket on failure.
    if (!fConnected)
        return false;
    hSocketRet = hSocket;
    return true;
}

bool ConnectToName(CService& addrOut, int& hSocketRet, const std::string& strDest, int nDefaultPort,
                   int nTimeoutMs)
{
    hSocketRet = -1;
    int nPort = nDefaultPort;
    std::string strHost;
    SplitHostAndPort(strDest, nPort, strHost);
    proxyType nameProxyCopy;
    const bool fNameProxy = GetHostnameProxy(nameProxyCopy);
    std::vector<CNetAddr> vAddrs;
    // With a hostname proxy set, only numeric addresses and onion names resolve here, so other
    // names are not sent to the local DNS. vAddrs[0] is read only after success.
    if (ResolveHost(strHost, vAddrs, 1, fResolveNames && !fNameProxy) && vAddrs[0].IsUsable()) {
        addrOut = CService(vAddrs[0], static_cast<uint16_t>(nPort));
        return ConnectToService(addrOut, hSocketRet, nTimeoutMs);
    }
    // The destination's address is not known on this path, so the caller gets an unusable one even
    // if the connection succeeds.
    addrOut = CService("0.0.0.0:0", false);
    if (!fNameProxy)
        return false;
    int hSocket = -1;
    if (!ConnectDirect(nameProxyCopy.service, hSocket, nTimeoutMs))
        return false;
    // Sends the unresolved name. No version check is needed, as SetHostnameProxy accepts only
    // version 5 for an active proxy.
    if (!Socks5Handshake(strHost, static_cast<uint16_t>(nPort), hSocket, nTimeoutMs))
        return false;
    hSocketRet = hSocket;
    return true;
}
