/*
 * Builds and checks the header in front of each wire message and maps inventory types to their
 * command texts and back. The header constructors and the start check share one source for the
 * network's four opening bytes, so a header from the other network fails validation. Checksums
 * start at 0 and are not examined by the header's validity test, so comparing them with the
 * payload is left to callers.
 */
#include "protocol.h"

#include "ui_interface.h"
#include "util.h"

#include <cstring>
#include <stdexcept>

bool fAllowBloomFilters = true;

void LoadMessageStart(unsigned char messageStart[MESSAGE_START_SIZE])
{
    static const unsigned char mainStart[MESSAGE_START_SIZE] = {0xf7, 0xcf, 0xf3, 0xf7};
    static const unsigned char testStart[MESSAGE_START_SIZE] = {0xc2, 0xe3, 0xcb, 0xfa};
    std::memcpy(messageStart, fTestNetwork ? testStart : mainStart, MESSAGE_START_SIZE);
}

uint64_t OwnServices() { return NODE_NETWORK | (fAllowBloomFilters ? NODE_BLOOM : 0); }

// ---------------------------------------------------------------------------
// CMessageHeader

CMessageHeader::CMessageHeader() : nMessageSize(0xffffffff), nChecksum(0)
{
    LoadMessageStart(pchMessageStart);
    std::memset(pchCommand, 0, COMMAND_SIZE);
    // Byte 0 stays NUL and ends the name, so this nonzero byte after it makes IsCommandValid fail
    // until a real command is read in.
    pchCommand[1] = 1;
}

CMessageHeader::CMessageHeader(const char* pszCommand, uint32_t nMessageSizeIn)
    : nMessageSize(nMessageSizeIn), nChecksum(0)
{
    LoadMessageStart(pchMessageStart);
    std::memset(pchCommand, 0, COMMAND_SIZE);
    // A 12-character name fills the field and leaves no NUL, hence the bounded length here and in
    // GetCommand.
    std::memcpy(pchCommand, pszCommand, strnlen(pszCommand, COMMAND_SIZE));
}

std::string CMessageHeader::GetCommand() const { return std::string(pchCommand, strnlen(pchCommand, COMMAND_SIZE)); }

bool CMessageHeader::IsCommandValid() const
{
    size_t i = 0;
    // Bytes from 0x80 up fail whether char is signed (negative, below the space) or unsigned
    // (above 0x7e).
    for (; i < COMMAND_SIZE && pchCommand[i] != 0; ++i)
        if (pchCommand[i] < ' ' || pchCommand[i] > 0x7e)
            return false;
    for (; i < COMMAND_SIZE; ++i)
        if (pchCommand[i] != 0)
            return false;
    return true;
}

bool CMessageHeader::IsMessageStartValid() const
{
    unsigned char expected[MESSAGE_START_SIZE];
    LoadMessageStart(expected);
    return std::memcmp(pchMessageStart, expected, MESSAGE_START_SIZE) == 0;
}

bool CMessageHeader::IsValid() const
{
    if (!IsMessageStartValid() || !IsCommandValid())
        return false;
    // Start and command have passed by now, so the logged command holds only printable characters.
    if (nMessageSize > MAX_SIZE) {
        WriteLog("CMessageHeader::IsValid() : (%s, %u bytes) nMessageSize > MAX_SIZE\n", GetCommand().c_str(),
                 nMessageSize);
        return false;
    }
    return true;
}

uint32_t PayloadChecksum(const uint256& hashPayload)
{
    uint32_t n;
    std::memcpy(&n, hashPayload.begin(), sizeof(n));
    return n;
}

// ---------------------------------------------------------------------------
// CInv

namespace {
// Indexed by inventory type, so the order must match the enum; slot 0 has no type.
const char* const invCommands[] = {nullptr, "tx", "block", "filtered block"};
}

CInv::CInv(const std::string& strCommand, const uint256& hashIn) : hash(hashIn)
{
    // Starting at INV_TX skips the null entry, which must not be compared with a std::string.
    for (int i = INV_TX; i <= INV_FILTERED_BLOCK; ++i) {
        if (strCommand == invCommands[i]) {
            type = i;
            return;
        }
    }
    throw std::out_of_range(FormatString("CInv::CInv(string, uint256) : unknown type '%s'", strCommand.c_str()));
}

const char* CInv::GetCommand() const
{
    if (!IsKnownType())
        throw std::out_of_range(FormatString("CInv::GetCommand() : type=%d unknown type", type));
    return invCommands[type];
}

std::string CInv::AsString() const
{
    // Peers may send any type; logging one must not throw.
    if (!IsKnownType())
        return FormatString("type=%d %s", type, hash.ToHex().c_str());
    return FormatString("%s %s", GetCommand(), hash.ToHex().c_str());
}

void CInv::LogPrint() const { WriteLog("CInv(%s)\n", AsString().c_str()); }
