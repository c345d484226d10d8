// Client identity: the version number that stamps every disk record, the
// protocol version of peer messages, and the user agent sent to peers.
#ifndef TOVALINE_CLIENTVERSION_H
#define TOVALINE_CLIENTVERSION_H

#include <string>
#include <vector>

// 1000000 * major + 10000 * minor + 100 * revision + build (0.9.20.2).
// Also the stream version of every disk and database record.
constexpr int CLIENT_RELEASE_VERSION = 92002;

// Version of peer messages and of hashed serialized forms.
constexpr int PEER_PROTOCOL_VERSION = 70024;

extern const std::string ClientName;
extern const std::string ClientBuildTag;
extern const std::string ClientBuildDate;

// "a.b.c.d", or "a.b.c" when the build number is 0.
std::string VersionToString(int version);

// The full version text shown in banners and help.
std::string FullVersionString();

// "/name:version[:comment...]/"; comments are neither filtered nor escaped.
std::string BuildUserAgent(const std::string& name, int version, const std::vector<std::string>& comments);

#endif
