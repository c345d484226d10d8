#include "clientversion.h"

const std::string ClientName = "Oskavi";
const std::string ClientBuildTag = "v0.9.20.2-beta";
const std::string ClientBuildDate = "2020-06-15 00:31:34 +0200";

std::string VersionToString(int version)
{
    std::string text = std::to_string(version / 1000000) + "." + std::to_string((version / 10000) % 100) + "." +
                       std::to_string((version / 100) % 100);
    if (version % 100 != 0)
        text += "." + std::to_string(version % 100);
    return text;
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
