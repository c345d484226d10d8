// Network alerts as the warnings code reads them: the alerts in force,
// their priority and their status-bar text. Receiving, checking and relaying
// alerts belongs to the network code.
//
// Locking: cs_mapAlerts guards mapAlerts.
#ifndef TOVALINE_ALERT_H
#define TOVALINE_ALERT_H

#include "sync.h"
#include "uint256.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>

// The fields of one alert.
class CAlert
{
public:
    int32_t nVersion = 1;
    int64_t nRelayUntil = 0;
    int64_t nExpiration = 0; // 0 marks the empty alert
    int32_t nID = 0;
    int32_t nCancel = 0;
    std::set<int32_t> setCancel;
    int32_t nMinVer = 0;
    int32_t nMaxVer = 0;
    std::set<std::string> setSubVer; // empty: every user agent
    int32_t nPriority = 0;
    std::string strComment;
    std::string strStatusBar;
    std::string strSpare;

    // The network time is before nExpiration.
    [[nodiscard]] bool IsInEffect() const;

    // In effect, nMinVer <= nProtocolVersion <= nMaxVer, and setSubVer
    // empty or holding strUserAgent.
    [[nodiscard]] bool AppliesTo(int nProtocolVersion, const std::string& strUserAgent) const;

    // AppliesTo with this node's protocol version and plain user agent.
    [[nodiscard]] bool AppliesToMe() const;
};

extern std::map<uint256, CAlert> mapAlerts; // by payload hash
extern CRecursiveMutex cs_mapAlerts;

#endif
