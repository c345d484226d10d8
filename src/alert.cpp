/*
 * Verifies signed network alerts, keeps the accepted ones in mapAlerts and offers them to peers.
 * AcceptAlert drives the path: CheckSignature tests the raw payload and only then fills the
 * fields, the expiry and largest-id tests follow, and last the alert is weighed against the stored
 * ones. The other predicates read those fields, so they need a successful CheckSignature first; a
 * fresh alert has nExpiration 0 and counts as expired. Here an expired alert leaves the map only
 * during a later AcceptAlert call.
 */
#include "alert.h"

#include "clientversion.h"
#include "hash.h"
#include "key.h"
#include "net.h"
#include "strencodings.h"
#include "sync.h"
#include "timedata.h"
#include "ui_interface.h"
#include "util.h"

#include <climits>
#include <exception>
#include <thread>

std::map<uint256, CAlert> mapAlerts;
CRecursiveMutex cs_mapAlerts;

const char* const MAIN_ALERT_PUBKEY = "035a3676f5c1e541833a1cbfe57ba4e173a667889162165a40dd621fae61e67fca";
const char* const TEST_ALERT_PUBKEY = "035256e654a3bf94f20d9354aa37979bc19bc44f6aae096afe8fea4f88f2c0ce26";

void CAlert::Clear()
{
    *this = CAlert();
}

uint256 CAlert::PayloadHash() const
{
    return Sha256d(vchPayload.begin(), vchPayload.end());
}

bool CAlert::IsInEffect() const
{
    return GetNetworkTime() < nExpiration;
}

bool CAlert::Cancels(const CAlert& other) const
{
    // An expired alert cancels nothing. With nCancel 10 and setCancel {15}, ids 3, 10 and 15 are
    // cancelled while 12 is not.
    return IsInEffect() && (other.nID <= nCancel || setCancel.count(other.nID) > 0);
}

bool CAlert::AppliesTo(int nProtocolVersion, const std::string& strUserAgent) const
{
    return IsInEffect() && nMinVer <= nProtocolVersion && nProtocolVersion <= nMaxVer &&
           (setSubVer.empty() || setSubVer.count(strUserAgent));
}

bool CAlert::AppliesToMe() const
{
    return AppliesTo(PEER_PROTOCOL_VERSION, BuildUserAgent(ClientName, CLIENT_RELEASE_VERSION, {}));
}

CPubKey AlertPublicKey()
{
    const std::string strKey = GetOption("-alertpubkey", fTestNetwork ? TEST_ALERT_PUBKEY : MAIN_ALERT_PUBKEY);
    if (strKey.size() != 2 * PUBLIC_KEY_SIZE || !IsHexString(strKey))
        return CPubKey();
    return CPubKey(HexToBytes(strKey));
}

bool CAlert::CheckSignature()
{
    const CPubKey key = AlertPublicKey();
    if (!key.IsValid())
        return LogFailure("CAlert::CheckSignature() : -alertpubkey is not a compressed public key in hex");
    if (!key.CheckCompactSignature(PayloadHash(), vchAlertSig))
        return LogFailure("CAlert::CheckSignature() : verify signature failed");
    // Parsing waits for the signature, so unsigned bytes never reach the fields. The separate
    // payload keeps them unchanged if the stream throws, and assigning through the base class
    // leaves vchPayload and vchAlertSig alone.
    CDataStream ss(vchPayload, SERIAL_NETWORK, PEER_PROTOCOL_VERSION);
    CAlertPayload payload;
    ss >> payload;
    static_cast<CAlertPayload&>(*this) = payload;
    return true;
}

namespace {

// The one form in which an alert may carry the largest id.
bool IsValidFinalAlert(const CAlert& alert)
{
    // An nCancel of INT32_MAX - 1 covers every id except this alert's own, and the open version
    // range with no user agents addresses every peer.
    return alert.nExpiration == INT32_MAX && alert.nCancel == INT32_MAX - 1 && alert.nMinVer == 0 &&
           alert.nMaxVer == INT32_MAX && alert.setSubVer.empty() && alert.nPriority == INT32_MAX &&
           alert.strStatusBar == "URGENT: Alert key compromised, upgrade required";
}

void NotifyAlert(const std::string& strStatusBar, bool fThread)
{
    const std::string strCommand = GetOption("-alertnotify", "");
    if (strCommand.empty())
        return;
    const std::string strText = StripUnsafeChars(strStatusBar);
    if (!fThread) {
        runCommandWithPlaceholder(strCommand, strText);
        return;
    }
    try {
        // std::thread copies both strings, so the detached thread does not depend on this call's
        // locals. A thread that cannot start is logged and the alert stays accepted.
        std::thread(runCommandWithPlaceholder, strCommand, strText).detach();
    } catch (const std::exception& e) {
        WriteLog("Error creating thread: %s\n", e.what());
    }
}

} // namespace

bool CAlert::AcceptAlert(bool fThread)
{
    if (!CheckSignature())
        return false;
    if (!IsInEffect())
        return false;
    if (nID == INT32_MAX && !IsValidFinalAlert(*this))
        return false;

    const bool fAppliesToMe = AppliesToMe();
    {
        SCOPED_LOCK(cs_mapAlerts);
        for (auto it = mapAlerts.begin(); it != mapAlerts.end();) {
            const CAlert& stored = it->second;
            if (Cancels(stored)) {
                WriteLog("cancelling alert %d\n", stored.nID);
            } else if (!stored.IsInEffect()) {
                WriteLog("expiring alert %d\n", stored.nID);
            } else {
                ++it;
                continue;
            }
            // The hash is copied because erase destroys the key. The signal goes out first, while
            // the alert can still be looked up, and erase then returns the element to continue
            // from.
            const uint256 hash = it->first;
            uiSignals.AlertChanged(hash, CT_DELETED);
            it = mapAlerts.erase(it);
        }
        // This pass follows the removals, so when two alerts cancel each other the newcomer wins:
        // a stored id 5 with nCancel 10 is erased by a new id 7 with nCancel 5 before it can
        // refuse it.
        for (const auto& [hash, stored] : mapAlerts) {
            if (stored.Cancels(*this)) {
                WriteLog("alert already cancelled by %d\n", stored.nID);
                return false;
            }
        }
        const uint256 hash = PayloadHash();
        mapAlerts.emplace(hash, *this);
        if (fAppliesToMe) {
            uiSignals.AlertChanged(hash, CT_NEW);
            NotifyAlert(strStatusBar, fThread);
        }
    }
    WriteLog("accepted alert %d, AppliesToMe()=%d\n", nID, fAppliesToMe ? 1 : 0);
    return true;
}

bool CAlert::RelayTo(CNode* pnode) const
{
    if (!IsInEffect())
        return false;
    // The hash is recorded before the audience test, so a peer refused below is not considered
    // again for this alert.
    if (!pnode->setKnownHashes.insert(PayloadHash()).second)
        return false;
    // Past nRelayUntil, an alert for versions 1 to 5 and any user agent still goes to a peer of
    // version 4, but to one of version 9 only if it applies to this node.
    if (!AppliesTo(pnode->nPeerVersion, pnode->strUserAgent) && !AppliesToMe() && GetNetworkTime() >= nRelayUntil)
        return false;
    pnode->SendMessage("alert", *this);
    return true;
}

CAlert CAlert::FindByHash(const uint256& hash)
{
    SCOPED_LOCK(cs_mapAlerts);
    const auto it = mapAlerts.find(hash);
    return it == mapAlerts.end() ? CAlert() : it->second;
}

std::string CAlert::Describe() const
{
    std::string strSetCancel;
    for (int32_t nCancelled : setCancel)
        strSetCancel += FormatString("%d ", nCancelled);
    std::string strSetSubVer;
    for (const std::string& strSubVer : setSubVer)
        strSetSubVer += "\"" + strSubVer + "\" ";
    return FormatString("CAlert(\n"
                        "    nVersion     = %d\n"
                        "    nRelayUntil  = %lld\n"
                        "    nExpiration  = %lld\n"
                        "    nID          = %d\n"
                        "    nCancel      = %d\n"
                        "    setCancel    = %s\n"
                        "    nMinVer      = %d\n"
                        "    nMaxVer      = %d\n"
                        "    setSubVer    = %s\n"
                        "    nPriority    = %d\n"
                        "    strComment   = \"%s\"\n"
                        "    strStatusBar = \"%s\"\n"
                        ")\n",
                        nVersion, static_cast<long long>(nRelayUntil), static_cast<long long>(nExpiration), nID,
                        nCancel, strSetCancel.c_str(), nMinVer, nMaxVer, strSetSubVer.c_str(), nPriority,
                        strComment.c_str(), strStatusBar.c_str());
}

void CAlert::LogDescription() const
{
    // The text is passed as an argument because the alert's own strings may contain percent signs.
    WriteLog("%s", Describe().c_str());
}
