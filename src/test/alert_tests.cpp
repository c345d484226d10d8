#include "alert.h"

#include "clientversion.h"
#include "timedata.h"

#include <gtest/gtest.h>

namespace {

TEST(Alert, AppliesWithinVersionsUserAgentsAndTime)
{
    SetTimeOverride(1700000000);
    CAlert alert;
    alert.nExpiration = 1700000001;
    alert.nMinVer = 70000;
    alert.nMaxVer = 70024;
    EXPECT_TRUE(alert.AppliesTo(70000, "/any:1/"));
    EXPECT_TRUE(alert.AppliesTo(70024, "/other:2/"));
    EXPECT_FALSE(alert.AppliesTo(69999, "/any:1/"));
    EXPECT_FALSE(alert.AppliesTo(70025, "/any:1/"));
    EXPECT_TRUE(alert.AppliesToMe());

    alert.setSubVer = {"/listed:1/"};
    EXPECT_TRUE(alert.AppliesTo(70010, "/listed:1/"));
    EXPECT_FALSE(alert.AppliesTo(70010, "/listed:2/"));
    EXPECT_FALSE(alert.AppliesToMe());
    alert.setSubVer.insert(BuildUserAgent(ClientName, CLIENT_RELEASE_VERSION, {}));
    EXPECT_TRUE(alert.AppliesToMe());

    SetTimeOverride(1700000001); // expired from its expiration second on
    EXPECT_FALSE(alert.IsInEffect());
    EXPECT_FALSE(alert.AppliesToMe());
    SetTimeOverride(0);
}

} // namespace
