/*
 * Follows a signed alert from the bytes a peer sends to acceptance, storage, notification,
 * cancellation and relay. The fixture makes a key pair, names its public half in "-alertpubkey",
 * freezes the clock and records AlertChanged signals, while Payload and Signed produce alerts in
 * the form they have after the wire. AcceptAlert checks the signature before it reads any field,
 * then stores the alert in the global mapAlerts under the hash of its payload bytes. That map, the
 * options and the clock are shared by the process, so they are set and cleared around the tests.
 */
#include "alert.h"

#include "clientversion.h"
#include "hash.h"
#include "key.h"
#include "net.h"
#include "strencodings.h"
#include "timedata.h"
#include "ui_interface.h"

#include "nettestutil.h"
#include "testutil.h"

#include <chrono>
#include <climits>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

namespace {

TEST(Alert, AppliesWithinVersionsUserAgentsAndTime)
{
    SetTimeOverride(1700000000);
    CAlert alert;
    alert.nExpiration = 1700000001;
    alert.nMinVer = 70000;
    alert.nMaxVer = 70024;
    // Both ends of the version range are included, and an empty setSubVer places no limit on the
    // user agent.
    EXPECT_TRUE(alert.AppliesTo(70000, "/any:1/"));
    EXPECT_TRUE(alert.AppliesTo(70024, "/other:2/"));
    EXPECT_FALSE(alert.AppliesTo(69999, "/any:1/"));
    EXPECT_FALSE(alert.AppliesTo(70025, "/any:1/"));
    EXPECT_TRUE(alert.AppliesToMe());

    // Once the set has an entry, only user agents that match one exactly are concerned; this
    // node's own is missing until it is added below.
    alert.setSubVer = {"/listed:1/"};
    EXPECT_TRUE(alert.AppliesTo(70010, "/listed:1/"));
    EXPECT_FALSE(alert.AppliesTo(70010, "/listed:2/"));
    EXPECT_FALSE(alert.AppliesToMe());
    alert.setSubVer.insert(BuildUserAgent(ClientName, CLIENT_RELEASE_VERSION, {}));
    EXPECT_TRUE(alert.AppliesToMe());

    SetTimeOverride(1700000001); // expired from its expiration second on
    EXPECT_FALSE(alert.IsInEffect());
    EXPECT_FALSE(alert.AppliesToMe());
    // Ends the clock override, which would otherwise stay in force for the tests that follow.
    SetTimeOverride(0);
}

TEST(Alert, BuiltInKeysAreCompressedKeysOfEachNetwork)
{
    const char* argv[] = {"tovaline-tests"};
    // Parsing a command line without options drops any "-alertpubkey" set earlier, so
    // AlertPublicKey has to fall back on the built-in keys.
    ParseCommandLine(1, argv);
    for (const bool fTest : {false, true}) {
        fTestNetwork = fTest;
        const CPubKey key = AlertPublicKey();
        EXPECT_TRUE(key.IsValidPoint());
        EXPECT_EQ(BytesToHex(key.begin(), key.end()), fTest ? TEST_ALERT_PUBKEY : MAIN_ALERT_PUBKEY);
    }
    // The network flag is global and must go back to its usual value for the other tests.
    fTestNetwork = false;
    EXPECT_NE(std::string(MAIN_ALERT_PUBKEY), TEST_ALERT_PUBKEY);
}

// Must stay below INT32_MAX, which the test of the largest id uses as an expiration still to come.
constexpr int64_t NOW = 1800000000;

// A fresh alert key pair made for the test, named by "-alertpubkey";
// alerts and notifications are cleared before and after.
class AlertAcceptance : public TestDataDir
{
protected:
    void SetUp() override
    {
        TestDataDir::SetUp();
        key.GenerateNew();
        const CPubKey pub = key.GetPubKey();
        strKeyHex = BytesToHex(pub.begin(), pub.end());
        // The option must be in place before any alert is accepted, because AcceptAlert verifies
        // against the key it names.
        UseOptions({"-alertpubkey=" + strKeyHex});
        SetTimeOverride(NOW);
        ClearAlerts();
        // The handler keeps every signal in order of arrival. It captures the fixture by pointer,
        // so the connection must not outlive it.
        connection = uiSignals.AlertChanged.connect(
            [this](const uint256& hash, ChangeType status) { vChanges.emplace_back(hash, status); });
    }

    void TearDown() override
    {
        // Disconnecting first keeps a later signal from reaching a fixture that is being
        // destroyed.
        connection.disconnect();
        ClearAlerts();
        SetTimeOverride(0);
        TestDataDir::TearDown();
    }

    static void ClearAlerts()
    {
        // The map is shared with the code under test, so it is touched only under its lock.
        // Clearing it directly sends no AlertChanged signals.
        SCOPED_LOCK(cs_mapAlerts);
        mapAlerts.clear();
    }

    // An alert in effect for an hour, for every version and user agent.
    static CAlertPayload Payload(int nID, int nCancel = -10)
    {
        CAlertPayload payload;
        // Relaying ends half an hour before the alert expires, which leaves a period in which only
        // the peers it concerns should get it.
        payload.nRelayUntil = NOW + 1800;
        payload.nExpiration = NOW + 3600;
        payload.nID = nID;
        // The default of -10 lies below every id used in these tests, so an ordinary alert cancels
        // no other.
        payload.nCancel = nCancel;
        payload.nMinVer = 0;
        payload.nMaxVer = INT32_MAX;
        payload.nPriority = 100;
        payload.strStatusBar = "alert " + std::to_string(nID);
        return payload;
    }

    // The alert as a peer sends it: payload bytes (plus any trailing bytes)
    // signed with `signer`, passed through the wire form.
    static CAlert Signed(const CAlertPayload& payload, const CKey& signer, const std::string& strTrailing = "")
    {
        CDataStream ssPayload(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
        ssPayload << payload;
        CAlert sent;
        // The payload is kept as raw bytes. Trailing bytes go in before signing, so the hash and
        // the signature cover them too.
        sent.vchPayload.assign(ssPayload.begin(), ssPayload.end());
        sent.vchPayload.insert(sent.vchPayload.end(), strTrailing.begin(), strTrailing.end());
        EXPECT_TRUE(signer.SignCompact(sent.PayloadHash(), sent.vchAlertSig));
        CDataStream ssWire(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
        ssWire << sent;
        // The alert is read back from the stream so that it carries just the payload and
        // signature; its other fields keep their defaults until AcceptAlert fills them.
        CAlert received;
        ssWire >> received;
        return received;
    }
    // Shorthand for the usual case, signing with the fixture's own key, the one that
    // "-alertpubkey" names.
    CAlert Signed(const CAlertPayload& payload) const { return Signed(payload, key); }

    static size_t StoredCount()
    {
        SCOPED_LOCK(cs_mapAlerts);
        return mapAlerts.size();
    }

    CKey key;
    std::string strKeyHex;
    std::vector<std::pair<uint256, ChangeType>> vChanges;
    boost::signals2::connection connection;
};

TEST_F(AlertAcceptance, SignedAlertIsReadFromItsPayloadAndKeptUnderThePayloadHash)
{
    CAlertPayload payload = Payload(11);
    payload.setCancel = {3, 4};
    // Listing this node's own user agent makes the alert apply here, which the signal and the
    // "AppliesToMe()=1" in the log depend on.
    payload.setSubVer = {BuildUserAgent(ClientName, CLIENT_RELEASE_VERSION, {}), "/other:1/"};
    payload.strComment = "comment";
    // Bytes after the last field are kept and hashed as they came: the
    // alert's identity is never a re-serialization of the fields.
    CAlert alert = Signed(payload, key, "\x01\x02");
    EXPECT_EQ(alert.nID, 0); // nothing read before the check
    // A copy of the bytes as they arrived, to show later that acceptance doesn't rewrite them.
    const std::vector<unsigned char> vchReceived = alert.vchPayload;

    ASSERT_TRUE(alert.AcceptAlert(false));
    EXPECT_EQ(alert.nID, 11);
    EXPECT_EQ(alert.nExpiration, NOW + 3600);
    EXPECT_EQ(alert.setCancel, payload.setCancel);
    EXPECT_EQ(alert.setSubVer, payload.setSubVer);
    EXPECT_EQ(alert.strComment, "comment");
    EXPECT_EQ(alert.strStatusBar, "alert 11");
    EXPECT_EQ(alert.vchPayload, vchReceived);

    // The expected hash is computed here from the received bytes, independently of PayloadHash, so
    // it also covers the two trailing bytes.
    const uint256 hash = Sha256d(vchReceived.begin(), vchReceived.end());
    EXPECT_EQ(alert.PayloadHash(), hash);
    ASSERT_EQ(vChanges.size(), 1u);
    EXPECT_EQ(vChanges[0], std::make_pair(hash, CT_NEW));
    const CAlert found = CAlert::FindByHash(hash);
    EXPECT_EQ(found.vchPayload, vchReceived);
    EXPECT_EQ(found.vchAlertSig, alert.vchAlertSig);
    EXPECT_EQ(found.nID, 11);
    // An unknown hash gives an empty alert instead of an error, so callers must test IsEmpty.
    EXPECT_TRUE(CAlert::FindByHash(uint256(1)).IsEmpty());
    EXPECT_NE(LogText().find("accepted alert 11, AppliesToMe()=1\n"), std::string::npos);

    // The same alert again keeps the stored one.
    CAlert again = Signed(payload, key, "\x01\x02");
    // The hash depends on the payload alone, so the repeat falls on the same key in the map; it
    // counts as accepted and adds nothing.
    EXPECT_TRUE(again.AcceptAlert(false));
    EXPECT_EQ(StoredCount(), 1u);
}

TEST_F(AlertAcceptance, AlertForOthersIsStoredWithoutNotice)
{
    CAlertPayload payload = Payload(12);
    payload.setSubVer = {"/other:1/"};
    CAlert alert = Signed(payload);
    ASSERT_TRUE(alert.AcceptAlert(false));
    // An alert for other nodes is still accepted and stored; only the signal is held back.
    EXPECT_EQ(StoredCount(), 1u);
    EXPECT_TRUE(vChanges.empty());
    EXPECT_NE(LogText().find("accepted alert 12, AppliesToMe()=0\n"), std::string::npos);
}

TEST_F(AlertAcceptance, SignaturesThatDoNotVerifyAreRefused)
{
    CKey other;
    other.GenerateNew();
    struct Case {
        const char* name;
        CAlert alert;
    };
    std::vector<Case> cases;
    cases.push_back({"signed by another key", Signed(Payload(1), other)});
    CAlert shortSig = Signed(Payload(2));
    // A compact signature has 65 bytes, so dropping one leaves the wrong length.
    shortSig.vchAlertSig.pop_back();
    cases.push_back({"64-byte signature", shortSig});
    CAlert changed = Signed(Payload(3));
    // Flipping a single bit changes the payload's hash, and the signature no longer belongs to it.
    changed.vchPayload[4] ^= 1;
    cases.push_back({"payload changed after signing", changed});
    CAlert noSig = Signed(Payload(4));
    noSig.vchAlertSig.clear();
    cases.push_back({"no signature", noSig});
    // Taken by reference and not const, because AcceptAlert fills in the alert it is called on.
    for (Case& c : cases) {
        EXPECT_FALSE(c.alert.AcceptAlert(false)) << c.name;
        // A zero id shows that no field was read from a payload whose signature failed.
        EXPECT_EQ(c.alert.nID, 0) << c.name;
    }
    EXPECT_EQ(StoredCount(), 0u);
    EXPECT_TRUE(vChanges.empty());
    EXPECT_NE(LogText().find("ERROR: CAlert::CheckSignature() : verify signature failed\n"), std::string::npos);

    // Without the option the built-in key is in force, whose private half
    // nobody here holds.
    UseOptions({});
    // Signed with the fixture's key, which was accepted while the option named it and is now
    // refused.
    CAlert alert = Signed(Payload(5));
    EXPECT_FALSE(alert.AcceptAlert(false));
}

TEST_F(AlertAcceptance, InvalidAlertKeyOptionVerifiesNothing)
{
    const std::string strCompressed = strKeyHex;
    // The valid key is 33 bytes in 66 hex digits. The variants include text that isn't hex, a key
    // one byte short, one a byte too long, and one with the prefix of an uncompressed key at the
    // compressed length.
    for (const std::string& strKey : {std::string("zz"), strCompressed.substr(0, 64), strCompressed + "00",
                                      "04" + strCompressed.substr(2), std::string()}) {
        UseOptions({"-alertpubkey=" + strKey});
        // A malformed option yields an invalid key and does not fall back on the built-in one, so
        // no alert can be accepted until the option is mended or removed.
        EXPECT_FALSE(AlertPublicKey().IsValid()) << strKey;
        CAlert alert = Signed(Payload(1));
        EXPECT_FALSE(alert.AcceptAlert(false)) << strKey;
        EXPECT_NE(LogText().find("-alertpubkey is not a compressed public key"), std::string::npos);
    }
    EXPECT_EQ(StoredCount(), 0u);
}

TEST_F(AlertAcceptance, ExpiredAlertIsRefusedAndStoredOnesExpireAtTheNextAcceptance)
{
    CAlertPayload expired = Payload(1);
    // Expiring at this very second already counts as expired.
    expired.nExpiration = NOW;
    CAlert alert = Signed(expired);
    EXPECT_FALSE(alert.AcceptAlert(false));

    CAlertPayload shortLived = Payload(2);
    shortLived.nExpiration = NOW + 10;
    CAlert first = Signed(shortLived);
    ASSERT_TRUE(first.AcceptAlert(false));
    // Moving the clock alone removes nothing; the first alert is dropped when the second one is
    // accepted.
    SetTimeOverride(NOW + 10);
    CAlert second = Signed(Payload(3));
    ASSERT_TRUE(second.AcceptAlert(false));
    EXPECT_EQ(StoredCount(), 1u);
    EXPECT_TRUE(CAlert::FindByHash(first.PayloadHash()).IsEmpty());
    // The order matters: the first alert is added, then its deletion is signalled, and only then
    // comes the arrival of the second.
    ASSERT_EQ(vChanges.size(), 3u);
    EXPECT_EQ(vChanges[1], std::make_pair(first.PayloadHash(), CT_DELETED));
    EXPECT_EQ(vChanges[2], std::make_pair(second.PayloadHash(), CT_NEW));
    EXPECT_NE(LogText().find("expiring alert 2\n"), std::string::npos);
}

TEST_F(AlertAcceptance, CancellationRemovesCoveredAlertsAndRefusesCancelledOnes)
{
    std::map<int, uint256> hashes;
    for (int nID : {-1, 3, 5, 6, 9}) {
        CAlert alert = Signed(Payload(nID));
        ASSERT_TRUE(alert.AcceptAlert(false));
        hashes[nID] = alert.PayloadHash();
    }
    vChanges.clear();
    // The bound of 5 covers every id up to and including 5, here -1, 3 and 5. The set adds 9, so
    // of the earlier alerts only 6 survives.
    CAlertPayload cancelling = Payload(10, 5);
    cancelling.setCancel = {9};
    CAlert alert = Signed(cancelling);
    ASSERT_TRUE(alert.AcceptAlert(false));

    // Deletions are compared as a set, so the test doesn't depend on the order in which the stored
    // alerts are visited.
    std::set<uint256> deleted;
    for (const auto& [hash, status] : vChanges)
        if (status == CT_DELETED)
            deleted.insert(hash);
    EXPECT_EQ(deleted, (std::set<uint256>{hashes[-1], hashes[3], hashes[5], hashes[9]}));
    EXPECT_EQ(vChanges.size(), 5u); // four deletions, one addition
    EXPECT_FALSE(CAlert::FindByHash(hashes[6]).IsEmpty());
    EXPECT_EQ(StoredCount(), 2u);
    EXPECT_NE(LogText().find("cancelling alert 3\n"), std::string::npos);

    vChanges.clear();
    // Cancelling also works forward: while alert 10 is stored, a newcomer is refused if its id is
    // within the bound, like 4, or listed, like 9.
    CAlert late = Signed(Payload(4));
    EXPECT_FALSE(late.AcceptAlert(false));
    CAlert listed = Signed(Payload(9));
    EXPECT_FALSE(listed.AcceptAlert(false));
    EXPECT_TRUE(vChanges.empty());
    EXPECT_EQ(StoredCount(), 2u);
    EXPECT_NE(LogText().find("alert already cancelled by 10\n"), std::string::npos);
}

TEST_F(AlertAcceptance, LargestIdIsAcceptedOnlyInItsOneForm)
{
    // Builds the single form in which the largest id is accepted. Its cancel bound lies just below
    // its own id, so it covers every other alert but not itself.
    auto finalPayload = [] {
        CAlertPayload payload;
        payload.nExpiration = INT32_MAX;
        payload.nID = INT32_MAX;
        payload.nCancel = INT32_MAX - 1;
        payload.nMinVer = 0;
        payload.nMaxVer = INT32_MAX;
        payload.nPriority = INT32_MAX;
        payload.strStatusBar = "URGENT: Alert key compromised, upgrade required";
        return payload;
    };
    // Six copies, each changed in one field, so every refusal can be traced to that field. A bound
    // of INT32_MAX, for example, would cover the alert itself.
    std::vector<CAlertPayload> variants(6, finalPayload());
    variants[0].nExpiration = INT32_MAX - 1;
    variants[1].nCancel = INT32_MAX;
    variants[2].nMinVer = 1;
    variants[3].setSubVer = {"/x:1/"};
    variants[4].nPriority = 5;
    variants[5].strStatusBar = "URGENT";
    for (const CAlertPayload& variant : variants) {
        // Every variant carries a valid signature, so the refusal comes from its contents.
        CAlert alert = Signed(variant);
        EXPECT_FALSE(alert.AcceptAlert(false));
    }
    CAlert alert = Signed(finalPayload());
    EXPECT_TRUE(alert.AcceptAlert(false));
}

TEST_F(AlertAcceptance, SignedPayloadThatEndsEarlyThrows)
{
    CAlert alert = Signed(Payload(1));
    alert.vchPayload.resize(20);
    // The shortened payload is signed anew. With the old signature the call would return false at
    // the check and never reach the reading that throws.
    ASSERT_TRUE(key.SignCompact(alert.PayloadHash(), alert.vchAlertSig));
    EXPECT_THROW(alert.AcceptAlert(false), std::ios_base::failure);
    // The failed read leaves the alert's fields unset, so a caller that catches the exception
    // doesn't see a half-read alert.
    EXPECT_EQ(alert.nID, 0);
    EXPECT_EQ(StoredCount(), 0u);
}

// The notification passes the status text to the shell only as a parameter:
// its quote is removed, its semicolon kept, and nothing in it runs.
TEST_F(AlertAcceptance, NotifyCommandGetsTheFilteredTextAsData)
{
    const boost::filesystem::path out = dir / "out";
    for (const bool fThread : {false, true}) {
        // The command appends to the file, so it is removed first; otherwise the second round
        // would also find the line of the first.
        boost::filesystem::remove(out);
        ClearAlerts();
        // UseOptions replaces the whole earlier set, so the alert key has to be named again. Both
        // %s are replaced, and the file name is relative to the directory the command enters.
        UseOptions({"-alertpubkey=" + strKeyHex, "-alertnotify=cd '" + dir.string() + "' && echo %s %s >> out"});
        CAlertPayload payload = Payload(fThread ? 2 : 1);
        payload.strStatusBar = "it's; touch pwned $(touch pwned2) `touch pwned3`";
        CAlert alert = Signed(payload);
        ASSERT_TRUE(alert.AcceptAlert(fThread));
        // With fThread set, the command may still be running when AcceptAlert returns, so the test
        // waits up to 500 * 10 ms, or five seconds, for output.
        for (int i = 0; i < 500 && ReadWholeFile(out).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The dollar sign, parentheses and backquotes are dropped along with the quote; the words
        // between them remain as plain text.
        EXPECT_EQ(ReadWholeFile(out), "its; touch pwned touch pwned2 touch pwned3 its; touch pwned touch pwned2 "
                                      "touch pwned3\n");
        // The command changed into this directory, so a touch that had run from the text would
        // have left its file here.
        for (const char* name : {"pwned", "pwned2", "pwned3"})
            EXPECT_FALSE(boost::filesystem::exists(dir / name)) << name;
    }
}

// The relayed message carries the payload and signature bytes as received.
TEST_F(AlertAcceptance, RelayToSendsOnceToPeersItConcerns)
{
    CAlertPayload payload = Payload(21);
    // With the relay time past, an alert goes only to peers it applies to, or to all if it
    // concerns this node, which the user agent set rules out.
    payload.nRelayUntil = NOW - 1; // only peers it applies to
    payload.nMinVer = 70000;
    payload.setSubVer = {"/peer:1/"};
    CAlert alert = Signed(payload, key, "\x05");
    ASSERT_TRUE(alert.AcceptAlert(false));
    CDataStream ssWire(SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    ssWire << alert;
    const std::vector<unsigned char> vchWire(ssWire.begin(), ssWire.end());

    CNode concerned(-1, TestAddress("198.51.100.1"));
    concerned.nPeerVersion = 70024;
    concerned.strUserAgent = "/peer:1/";
    EXPECT_TRUE(alert.RelayTo(&concerned));
    // The first call put the hash in the peer's known set, and that entry makes the second call do
    // nothing.
    EXPECT_FALSE(alert.RelayTo(&concerned));
    std::vector<CFramedMessage> vSent = QueuedMessages(concerned);
    ASSERT_EQ(vSent.size(), 1u);
    EXPECT_EQ(vSent[0].strCommand, "alert");
    EXPECT_EQ(vSent[0].vPayload, vchWire);
    EXPECT_EQ(concerned.setKnownHashes.count(alert.PayloadHash()), 1u);

    // Neither the peer nor this node is concerned and relaying has ended:
    // nothing is sent, and the hash is remembered all the same.
    CNode other(-1, TestAddress("198.51.100.2"));
    // The user agent matches, but 60000 is below the minimum of 70000, so the alert doesn't apply
    // to this peer.
    other.nPeerVersion = 60000;
    other.strUserAgent = "/peer:1/";
    EXPECT_FALSE(alert.RelayTo(&other));
    EXPECT_EQ(other.setKnownHashes.count(alert.PayloadHash()), 1u);
    EXPECT_TRUE(QueuedMessages(other).empty());

    // Until the relay time every peer gets it.
    CAlertPayload wide = Payload(22);
    wide.setSubVer = {"/nobody:1/"};
    CAlert wideAlert = Signed(wide);
    ASSERT_TRUE(wideAlert.AcceptAlert(false));
    // The same peer now gets an alert, though its user agent isn't listed, because the relay time
    // is half an hour ahead.
    EXPECT_TRUE(wideAlert.RelayTo(&other));
    EXPECT_EQ(CountQueued(other, "alert"), 1u);

    // An expired alert is not relayed, nor marked known.
    SetTimeOverride(NOW + 3600);
    CNode late(-1, TestAddress("198.51.100.3"));
    EXPECT_FALSE(wideAlert.RelayTo(&late));
    EXPECT_TRUE(late.setKnownHashes.empty());
}

TEST(AlertDescription, ListsTheFields)
{
    CAlert alert;
    alert.nRelayUntil = 5;
    alert.nExpiration = 6;
    alert.nID = 7;
    alert.nCancel = 4;
    // Given out of order and printed as 1 2, because the set is sorted. Each element is followed
    // by a space, so the expected lines end with one.
    alert.setCancel = {2, 1};
    alert.nMinVer = 100;
    alert.nMaxVer = 200;
    alert.setSubVer = {"/a:1/", "/b:2/"};
    alert.nPriority = 9;
    alert.strComment = "c";
    alert.strStatusBar = "s";
    EXPECT_EQ(alert.Describe(), "CAlert(\n"
                                "    nVersion     = 1\n"
                                "    nRelayUntil  = 5\n"
                                "    nExpiration  = 6\n"
                                "    nID          = 7\n"
                                "    nCancel      = 4\n"
                                "    setCancel    = 1 2 \n"
                                "    nMinVer      = 100\n"
                                "    nMaxVer      = 200\n"
                                "    setSubVer    = \"/a:1/\" \"/b:2/\" \n"
                                "    nPriority    = 9\n"
                                "    strComment   = \"c\"\n"
                                "    strStatusBar = \"s\"\n"
                                ")\n");
    // Clear restores the defaults instead of zeroing everything: the version goes back to 1 and
    // the sets become empty.
    alert.Clear();
    EXPECT_TRUE(alert.IsEmpty());
    EXPECT_EQ(alert.nVersion, 1);
    EXPECT_TRUE(alert.setSubVer.empty());
}

} // namespace
