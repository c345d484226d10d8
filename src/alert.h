// Network alerts: short texts signed with the network's alert key and spread
// from peer to peer. An alert names the protocol versions and user agents it
// is for, an expiry time and the ids of older alerts it cancels; the
// warnings text shows the applicable stored alert of highest priority.
//
//   CAlert alert;
//   vRecv >> alert;                  // vchPayload and vchAlertSig as received
//   if (alert.AcceptAlert(true))     // signature checked, fields read, stored
//       ... relay with alert.RelayTo(pnode) ...
//
// An alert's identity is the Sha256d of its payload bytes exactly as they
// arrived: they are stored, hashed and relayed unchanged, never serialized
// again from the fields.
//
// The alert key is the 33-byte compressed public key given by
// "-alertpubkey=<66 hex digits>", by default the key of the network in force.
// No program of this project holds the private half.
//
// Locking: cs_mapAlerts guards mapAlerts. It is taken after cs_main;
// AlertChanged handlers and a synchronous notification run with it held.
#ifndef TOVALINE_ALERT_H
#define TOVALINE_ALERT_H

#include "serialize.h"
#include "sync.h"
#include "uint256.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class CNode;
class CPubKey;

// The signed part of an alert. Network form: the fields in order, integers
// little-endian, sets and strings with a compact-size count.
class CAlertPayload
{
public:
    int32_t nVersion = 1;
    int64_t nRelayUntil = 0; // relayed to every peer until then
    int64_t nExpiration = 0; // 0 marks the empty alert
    int32_t nID = 0;
    int32_t nCancel = 0; // cancels every id up to and including this one
    std::set<int32_t> setCancel;
    int32_t nMinVer = 0;
    int32_t nMaxVer = 0;
    std::set<std::string> setSubVer; // empty: every user agent
    int32_t nPriority = 0;
    std::string strComment;
    std::string strStatusBar; // shown to the user and given to "-alertnotify"
    std::string strSpare;

    SERIALIZE_FIELDS(nVersion, nRelayUntil, nExpiration, nID, nCancel, setCancel, nMinVer, nMaxVer, setSubVer,
                     nPriority, strComment, strStatusBar, strSpare)
};

// An alert: the payload fields plus the payload bytes and their signature.
// The fields are filled from vchPayload by CheckSignature once the signature
// verifies. Wire form ("alert" message): vchPayload, then vchAlertSig, each
// as a byte vector.
class CAlert : public CAlertPayload
{
public:
    std::vector<unsigned char> vchPayload;
    std::vector<unsigned char> vchAlertSig;

    SERIALIZE_FIELDS(vchPayload, vchAlertSig)

    // Back to the empty alert.
    void Clear();
    [[nodiscard]] bool IsEmpty() const { return nExpiration == 0; }

    // Sha256d of vchPayload: the alert's identity.
    [[nodiscard]] uint256 PayloadHash() const;

    // The network time is before nExpiration.
    [[nodiscard]] bool IsInEffect() const;

    // In effect, and other's id is at most nCancel or listed in setCancel.
    [[nodiscard]] bool Cancels(const CAlert& other) const;

    // In effect, nMinVer <= nProtocolVersion <= nMaxVer, and setSubVer
    // empty or holding strUserAgent.
    [[nodiscard]] bool AppliesTo(int nProtocolVersion, const std::string& strUserAgent) const;

    // AppliesTo with this node's protocol version and plain user agent.
    [[nodiscard]] bool AppliesToMe() const;

    // True when vchAlertSig is a compact signature of PayloadHash by the alert
    // key; the payload fields are then read from vchPayload. Logs and returns
    // false otherwise. Throws std::ios_base::failure when a signed payload
    // ends early (fields unchanged).
    [[nodiscard]] bool CheckSignature();

    // Checks the alert, drops stored alerts it cancels and expired ones
    // (AlertChanged CT_DELETED for each), refuses an alert a stored one
    // cancels, stores it, and when it applies to this node raises
    // AlertChanged CT_NEW and runs "-alertnotify" (on a thread of its own
    // with fThread). True when accepted. Throws as CheckSignature.
    bool AcceptAlert(bool fThread);

    // Sends the alert to the peer unless it expired or the peer already knows
    // its hash (remembered either way), and only when it applies to the
    // peer or to this node, or is still to be relayed to every peer.
    // True when sent. REQUIRES: the caller serializes use of the peer's
    // known hashes (the message handler holds cs_main).
    bool RelayTo(CNode* pnode) const;

    // A copy of the stored alert with that hash, or the empty alert.
    [[nodiscard]] static CAlert FindByHash(const uint256& hash);

    // The fields as a multi-line text for the debug log.
    [[nodiscard]] std::string Describe() const;
    void LogDescription() const;
};

// The alert key in force: "-alertpubkey", by default the current network's.
// The invalid key when the option is not 66 hex digits of a compressed key.
[[nodiscard]] CPubKey AlertPublicKey();

// Hex of the built-in alert keys.
extern const char* const MAIN_ALERT_PUBKEY;
extern const char* const TEST_ALERT_PUBKEY;

extern std::map<uint256, CAlert> mapAlerts; // by payload hash
extern CRecursiveMutex cs_mapAlerts;

#endif
