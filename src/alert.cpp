#include "alert.h"

#include "clientversion.h"
#include "timedata.h"

std::map<uint256, CAlert> mapAlerts;
CRecursiveMutex cs_mapAlerts;

bool CAlert::IsInEffect() const
{
    return GetNetworkTime() < nExpiration;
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
