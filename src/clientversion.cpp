/*
 * Turns packed version numbers into text and builds the user agent around that text; the full
 * version string is the build tag constant, not derived from any number.
 */
#include "clientversion.h"

#include "strencodings.h"

const std::string ClientName = "Oskavi";
const std::string ClientBuildTag = "v0.9.20.2-beta";
const std::string ClientBuildDate = "2020-06-15 00:31:34 +0200";

std::string VersionToString(int version)
{
    // Each part below major takes two decimal digits: 92002 splits into 0, 9, 20 and 2.
    const int major = version / 1000000, minor = (version / 10000) % 100, revision = (version / 100) % 100,
              build = version % 100;
    if (build != 0)
        return FormatString("%d.%d.%d.%d", major, minor, revision, build);
    return FormatString("%d.%d.%d", major, minor, revision);
}

std::string FullVersionString()
{
    return ClientBuildTag;
}

std::string BuildUserAgent(const std::string& name, int version, const std::vector<std::string>& comments)
{
    std::string agent = "/" + name + ":" + VersionToString(version);
    for (const std::string& comment : comments)
        agent += ":" + comment;
    return agent + "/";
}
