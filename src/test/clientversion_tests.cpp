/*
 * Checks how version numbers become text, alone and inside the user agent.
 */
#include "clientversion.h"

#include <gtest/gtest.h>

TEST(ClientVersion, VersionToString)
{
    const struct {
        int version;
        const char* text;
    } cases[] = {
        {92002, "0.9.20.2"},
        {1000000, "1.0.0"},
        {92000, "0.9.20"},
        {90100, "0.9.1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VersionToString(c.version), c.text) << c.version;
    EXPECT_EQ(VersionToString(CLIENT_RELEASE_VERSION), "0.9.20.2");
}

TEST(ClientVersion, UserAgent)
{
    EXPECT_EQ(BuildUserAgent(ClientName, CLIENT_RELEASE_VERSION, {}), "/Oskavi:0.9.20.2/");
    EXPECT_EQ(BuildUserAgent(ClientName, CLIENT_RELEASE_VERSION, {"a", "b"}), "/Oskavi:0.9.20.2:a:b/");
    EXPECT_EQ(FullVersionString(), "v0.9.20.2-beta");
}
