/*
 * Checks message headers, peer addresses and inventory items against fixed bytes and limits. The
 * tests build a value, serialize it into a stream of a chosen kind and protocol version, and
 * compare the hex or the size; addresses are also read back to see which fields survive. The
 * globals fTestNetwork and fAllowBloomFilters steer the code under test, so the order of
 * assignments and checks around them matters.
 */
#include "protocol.h"

#include "hash.h"
#include "strencodings.h"
#include "test/testutil.h"
#include "ui_interface.h"

#include <gtest/gtest.h>

namespace {

using Protocol = TestDataDir;

CMessageHeader HeaderWith(const std::vector<unsigned char>& vCommand, uint32_t nSize)
{
    // The command is copied in as raw bytes after construction, so a case can hold a zero byte in
    // the middle. A full 12-byte command leaves no terminator.
    CMessageHeader header("", nSize);
    std::memcpy(header.pchCommand, vCommand.data(), std::min(vCommand.size(), CMessageHeader::COMMAND_SIZE));
    return header;
}

TEST_F(Protocol, HeaderBytesAndValidity)
{
    CMessageHeader header("verack", 0);
    // Equal begin and end pointers make an empty range, so this hashes no bytes at all.
    header.nChecksum = PayloadChecksum(Sha256d(header.pchCommand, header.pchCommand)); // empty payload
    CDataStream ss(SERIAL_NETWORK, INITIAL_PROTOCOL_VERSION);
    ss << header;
    ASSERT_EQ(ss.size(), CMessageHeader::HEADER_SIZE);
    EXPECT_EQ(BytesToHex(ss), "f7cff3f7" "76657261636b000000000000" "00000000" "5df6e0e2");
    EXPECT_TRUE(header.IsValid());

    fTestNetwork = true;
    // The header keeps the start bytes it was built with, so switching the network makes it
    // invalid, while one built after the switch is valid.
    EXPECT_FALSE(header.IsValid());
    CMessageHeader testHeader("ping", 8);
    EXPECT_TRUE(testHeader.IsValid());
    EXPECT_EQ(BytesToHex(testHeader.pchMessageStart, testHeader.pchMessageStart + 4), "c2e3cbfa");
    fTestNetwork = false;

    // The receiving header is invalid until read into.
    const CMessageHeader receiving;
    EXPECT_FALSE(receiving.IsValid());
    EXPECT_EQ(receiving.nMessageSize, 0xffffffffu);
    EXPECT_EQ(receiving.pchCommand[1], 1);

    struct Case {
        std::vector<unsigned char> vCommand;
        uint32_t nSize;
        bool fValid;
        const char* pszCommand;
    };
    // The size limit is inclusive: 33554432 passes and one more fails. 0x1f and 0x7f lie just
    // outside the accepted span from space (0x20) to '~' (0x7e). A byte after a zero makes the
    // header invalid, yet GetCommand() stops at the zero and gives "i".
    const Case cases[] = {
        {{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'}, 0, true, "abcdefghijkl"},
        {{'i', 'n', 'v'}, 33554432, true, "inv"},
        {{'i', 'n', 'v'}, 33554433, false, "inv"},
        {{'i', 0x7f, 'v'}, 0, false, "i\x7fv"},
        {{'i', 0x1f, 'v'}, 0, false, "i\x1fv"},
        {{'i', 0, 'v'}, 0, false, "i"},
        {{' ', '~'}, 0, true, " ~"},
    };
    for (const Case& c : cases) {
        const CMessageHeader h = HeaderWith(c.vCommand, c.nSize);
        EXPECT_EQ(h.IsValid(), c.fValid) << c.pszCommand;
        EXPECT_EQ(h.GetCommand(), c.pszCommand);
    }
    EXPECT_NE(LogText().find("CMessageHeader::IsValid() : (inv, 33554433 bytes) nMessageSize > MAX_SIZE\n"),
              std::string::npos);
    EXPECT_EQ(CMessageHeader("thirteenchars", 0).GetCommand(), "thirteenchar");
}

TEST(ProtocolTypes, AddressForms)
{
    CService service;
    ASSERT_TRUE(ResolveServiceLiteral("1.2.3.4:51339", service, 0));
    CAddress addr(service, NODE_NETWORK | NODE_BLOOM);
    addr.nTime = 0x01020304;
    addr.nLastTry = 77;
    // Eight little-endian bytes of services, here 3, then the IPv4 address mapped into 16 bytes,
    // then the port in network order: 51339 is 0xc88b.
    const char* pszBody = "0300000000000000" "00000000000000000000ffff01020304" "c88b";

    CDataStream version(SERIAL_NETWORK, INITIAL_PROTOCOL_VERSION);
    version << addr;
    EXPECT_EQ(BytesToHex(version), pszBody);
    CAddress fromVersion;
    version >> fromVersion;
    // The form for this version carries no time, so the reader keeps its default.
    EXPECT_EQ(fromVersion.nTime, CAddress::DEFAULT_TIME);
    EXPECT_EQ(static_cast<CService>(fromVersion), service);

    CDataStream net(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    net << addr;
    EXPECT_EQ(BytesToHex(net), std::string("04030201") + pszBody);
    CDataStream hashed(SERIAL_HASH, PEER_PROTOCOL_VERSION);
    hashed << addr;
    EXPECT_EQ(hashed.size(), 26u);

    CDataStream disk(SERIAL_DISK, CLIENT_RELEASE_VERSION);
    disk << addr;
    EXPECT_EQ(BytesToHex(disk), std::string("62670100" "04030201") + pszBody);
    CAddress fromDisk;
    disk >> fromDisk;
    EXPECT_EQ(fromDisk.nTime, 0x01020304u);
    EXPECT_EQ(fromDisk.nServices, NODE_NETWORK | NODE_BLOOM);
    // The disk form leaves nLastTry out, so the 77 set above is not read back.
    EXPECT_EQ(fromDisk.nLastTry, 0);

    const CAddress fresh;
    EXPECT_EQ(fresh.nServices, NODE_NETWORK);
    EXPECT_EQ(fresh.nTime, 100000000u);
    EXPECT_EQ(static_cast<CService>(fresh), CService());
}

TEST(ProtocolTypes, InventoryItems)
{
    const uint256 hash = uint256(0xabcd);
    const CInv block(INV_BLOCK, hash);
    EXPECT_EQ(block.AsString(), "block " + hash.ToHex());
    EXPECT_EQ(block.AsString().size(), 6u + 64u);
    EXPECT_EQ(CInv("tx", hash).type, INV_TX);
    EXPECT_EQ(CInv("filtered block", hash).type, INV_FILTERED_BLOCK);
    EXPECT_THROW(CInv("blocks", hash), std::out_of_range);
    EXPECT_THROW(static_cast<void>(CInv(4, hash).GetCommand()), std::out_of_range);
    // AsString() falls back to the number for an unknown type, where GetCommand() throws.
    EXPECT_EQ(CInv(5, hash).AsString(), "type=5 " + hash.ToHex());
    try {
        static_cast<void>(CInv(9, hash).GetCommand());
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "CInv::GetCommand() : type=9 unknown type");
    }
    EXPECT_FALSE(CInv().IsKnownType());
    // The type is compared first and the hash only breaks ties, so hash 9 sorts before hash 1
    // here.
    EXPECT_TRUE(CInv(INV_TX, uint256(9)) < CInv(INV_BLOCK, uint256(1)));
    EXPECT_TRUE(CInv(INV_TX, uint256(1)) < CInv(INV_TX, uint256(2)));

    CDataStream ss(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    ss << block;
    EXPECT_EQ(ss.size(), 36u);
    EXPECT_EQ(BytesToHex(ss.begin(), ss.begin() + 6), "02000000cdab");

    fAllowBloomFilters = false;
    EXPECT_EQ(OwnServices(), NODE_NETWORK);
    fAllowBloomFilters = true;
    EXPECT_EQ(OwnServices(), NODE_NETWORK | NODE_BLOOM);
}

} // namespace
