// The peer-to-peer wire protocol: message start, the 24-byte message
// header, inventory items, peer addresses, service bits and protocol
// versions.
//
// Every message is a header followed by its payload:
//
//   message start (4) | command, NUL padded (12) | payload size (uint32) |
//   first 4 bytes of Sha256d(payload) (uint32)
//
// All integers are little-endian except ports, which are big-endian.
// The message start is fixed at start-up by fTestNetwork.
#ifndef TOVALINE_PROTOCOL_H
#define TOVALINE_PROTOCOL_H

#include "netbase.h"
#include "serialize.h"
#include "uint256.h"

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t MESSAGE_START_SIZE = 4;

// The four bytes that open every wire message and every block and undo
// record: f7 cf f3 f7 on the main network, c2 e3 cb fa on the test network.
void LoadMessageStart(unsigned char messageStart[MESSAGE_START_SIZE]);

// Protocol versions (PEER_PROTOCOL_VERSION, 70024, is in clientversion.h).
constexpr int MIN_PEER_PROTOCOL_VERSION = 70023; // a peer announcing less is dropped
constexpr int INITIAL_PROTOCOL_VERSION = 209;    // stream version before the handshake
constexpr int ADDR_TIME_VERSION = 31402;         // addresses carry their time from here on

// Service bits.
constexpr uint64_t NODE_NETWORK = 1; // a full node
constexpr uint64_t NODE_BLOOM = 2;   // accepts bloom filters

// "-bloomfilters" (default on); set by start-up.
extern bool fAllowBloomFilters;
// Our service bits: NODE_NETWORK, plus NODE_BLOOM while fAllowBloomFilters.
[[nodiscard]] uint64_t OwnServices();

// The 24-byte message header.
class CMessageHeader
{
public:
    static constexpr size_t COMMAND_SIZE = 12;
    static constexpr size_t MESSAGE_SIZE_OFFSET = 16;
    static constexpr size_t CHECKSUM_OFFSET = 20;
    static constexpr size_t HEADER_SIZE = 24;

    // A header to receive into: our message start, a command that is no
    // valid name (second byte 1), a size of all ones, checksum 0.
    CMessageHeader();
    // A header to send: at most 12 characters of the command, the size, checksum 0.
    CMessageHeader(const char* pszCommand, uint32_t nMessageSizeIn);

    // The command up to its first NUL (all 12 bytes when there is none).
    [[nodiscard]] std::string GetCommand() const;
    // Every command byte before the first NUL printable (0x20..0x7e), only
    // NULs after it.
    [[nodiscard]] bool IsCommandValid() const;
    [[nodiscard]] bool IsMessageStartValid() const;
    // Message start, command and size (at most MAX_SIZE; a larger one is logged).
    [[nodiscard]] bool IsValid() const;

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s.write(reinterpret_cast<const char*>(pchMessageStart), MESSAGE_START_SIZE);
        s.write(pchCommand, COMMAND_SIZE);
        ::Serialize(s, nMessageSize);
        ::Serialize(s, nChecksum);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        s.read(reinterpret_cast<char*>(pchMessageStart), MESSAGE_START_SIZE);
        s.read(pchCommand, COMMAND_SIZE);
        ::Unserialize(s, nMessageSize);
        ::Unserialize(s, nChecksum);
    }

    unsigned char pchMessageStart[MESSAGE_START_SIZE];
    char pchCommand[COMMAND_SIZE];
    uint32_t nMessageSize;
    uint32_t nChecksum;
};

// The checksum of a payload: the first 4 bytes of its Sha256d, little-endian.
[[nodiscard]] uint32_t PayloadChecksum(const uint256& hashPayload);

// A peer address: a service, its service bits, the time it was last seen
// (seconds, uint32 on the wire) and the time we last tried it (memory only).
// Wire form: [disk: int32 stream version] [uint32 time, on disk and from
// ADDR_TIME_VERSION on outside the hash form] uint64 services, 16 address
// bytes, big-endian port: 26 bytes in "version", 30 in "addr", 34 on disk.
class CAddress : public CService
{
public:
    static constexpr uint32_t DEFAULT_TIME = 100000000;

    CAddress() : CService() {}
    explicit CAddress(const CService& service, uint64_t nServicesIn = NODE_NETWORK)
        : CService(service), nServices(nServicesIn)
    {
    }

    // Services NODE_NETWORK, the default time, never tried; the address stays.
    void Reset()
    {
        nServices = NODE_NETWORK;
        nTime = DEFAULT_TIME;
        nLastTry = 0;
    }

    SERIALIZE_METHODS()
    template <typename Stream, typename Self, typename Dir>
    static void SerialFields(Stream& s, Self& self, Dir dir)
    {
        if constexpr (Dir::fRead)
            self.Reset();
        if (s.GetType() & SERIAL_DISK) {
            int32_t nVersion = s.GetVersion();
            dir(s, nVersion);
        }
        if ((s.GetType() & SERIAL_DISK) || (s.GetVersion() >= ADDR_TIME_VERSION && !(s.GetType() & SERIAL_HASH)))
            dir(s, self.nTime);
        dir(s, self.nServices);
        if constexpr (Dir::fRead)
            static_cast<CService&>(self).Unserialize(s);
        else
            static_cast<const CService&>(self).Serialize(s);
    }

    uint64_t nServices = NODE_NETWORK;
    uint32_t nTime = DEFAULT_TIME;
    int64_t nLastTry = 0;
};

// Inventory item types.
enum {
    INV_TX = 1,
    INV_BLOCK = 2,
    INV_FILTERED_BLOCK = 3,
};

// An inventory item: a transaction or block announced or asked for by id.
// Wire form: int32 type, 32-byte hash. Ordered by type, then hash.
class CInv
{
public:
    int32_t type = 0;
    uint256 hash;

    CInv() = default;
    CInv(int typeIn, const uint256& hashIn) : type(typeIn), hash(hashIn) {}
    // Type from "tx", "block" or "filtered block"; other texts throw std::out_of_range.
    CInv(const std::string& strCommand, const uint256& hashIn);

    [[nodiscard]] bool IsKnownType() const { return type >= INV_TX && type <= INV_FILTERED_BLOCK; }
    // The command text of the type; unknown types throw std::out_of_range.
    [[nodiscard]] const char* GetCommand() const;
    // "<command> <64 hex digits>"; an unknown type shows as "type=<n>".
    [[nodiscard]] std::string AsString() const;
    void LogPrint() const;

    friend bool operator<(const CInv& a, const CInv& b)
    {
        return a.type < b.type || (a.type == b.type && a.hash < b.hash);
    }
    friend bool operator==(const CInv& a, const CInv& b) { return a.type == b.type && a.hash == b.hash; }

    SERIALIZE_FIELDS(type, hash)
};

#endif
