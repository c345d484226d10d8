/*
 * Reads and writes the HTTP/1.x messages that carry JSON-RPC, for requests and replies alike.
 * HTTPMessageReader takes bytes in pieces of any size: Feed moves it from START_LINE through
 * HEADERS and BODY to DONE, or to BROKEN on input it refuses, while m_line holds an unfinished
 * line between calls. The free parsing functions interpret one line each, and EndHeaders decides
 * from the parsed length whether a body follows. EndOfInput completes a message that ends with the
 * connection, and WipeAndReset must run before the same reader takes another message. The Build
 * functions compose whole messages as strings.
 */
#include "httpmessage.h"

#include "allocators.h"
#include "clientversion.h"
#include "sarvexrpc.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <limits>
#include <vector>

namespace {

// The cast is needed because std::isspace is undefined for negative char values. Carriage return
// counts as blank, so Trimmed also removes the one left at the end of a header line.
bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string Trimmed(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::string LowerCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Split at every single space: consecutive spaces give empty words.
std::vector<std::string> SplitAtSpaces(const std::string& line)
{
    // "GET / HTTP/1.1" gives three words, while "GET  /" gives "GET", "" and "/", so
    // ParseHTTPRequestLine sees an empty path and refuses it. An empty line gives one empty word.
    std::vector<std::string> words;
    size_t start = 0;
    while (true) {
        const size_t space = line.find(' ', start);
        words.push_back(line.substr(start, space == std::string::npos ? std::string::npos : space - start));
        if (space == std::string::npos) return words;
        start = space + 1;
    }
}

// The leading decimal digits of text from `at`, 0 with none; saturates.
int LeadingNumber(const std::string& text, size_t at = 0)
{
    // 64 bits wide so that the step before the clamp cannot overflow: n is at most 2147483647 when
    // it is multiplied by ten.
    int64_t n = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        n = std::min<int64_t>(n * 10 + (text[at] - '0'), std::numeric_limits<int>::max());
    return static_cast<int>(n);
}

// The number after the first "HTTP/1." in text, 0 without one.
int ProtoMinorIn(const std::string& text)
{
    // The prefix is 7 characters long, so the digits start at `at` + 7: "HTTP/1.1" gives 1, and
    // "HTTP/2" has no match and gives 0.
    const size_t at = text.find("HTTP/1.");
    return at == std::string::npos ? 0 : LeadingNumber(text, at + 7);
}

const char* StatusText(int nStatus)
{
    switch (nStatus) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    }
    return "";
}

const char kUnauthorizedPage[] =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"\r\n"
    "\"http://www.w3.org/TR/1999/REC-html401-19991224/loose.dtd\">\r\n"
    "<HTML>\r\n"
    "<HEAD>\r\n"
    "<TITLE>Error</TITLE>\r\n"
    "<META HTTP-EQUIV='Content-Type' CONTENT='text/html; charset=ISO-8859-1'>\r\n"
    "</HEAD>\r\n"
    "<BODY><H1>401 Unauthorized.</H1></BODY>\r\n"
    "</HTML>\r\n";
// BuildHTTPReply announces this size as a literal Content-Length, so an edit to the page must
// change both numbers. The subtracted byte is the terminating null.
static_assert(sizeof(kUnauthorizedPage) - 1 == 296);

} // namespace

// The outputs are assigned only after every check has passed, so a refused line leaves them as
// they were. A line of two words counts as minor version 0.
bool ParseHTTPRequestLine(const std::string& line, std::string& method, std::string& path, int& nProtoMinor)
{
    const std::vector<std::string> words = SplitAtSpaces(line);
    if (words.size() < 2) return false;
    if (words[0] != "GET" && words[0] != "POST") return false;
    if (words[1].empty() || words[1][0] != '/') return false;
    method = words[0];
    path = words[1];
    nProtoMinor = words.size() >= 3 ? ProtoMinorIn(words[2]) : 0;
    return true;
}

// "HTTP/1.1 200 OK" returns 200 and sets nProtoMinor to 1. A line with fewer than two words
// returns 500 and leaves nProtoMinor alone; a second word without leading digits returns 0.
int ParseHTTPStatusLine(const std::string& line, int& nProtoMinor)
{
    const std::vector<std::string> words = SplitAtSpaces(line);
    if (words.size() < 2) return 500;
    nProtoMinor = ProtoMinorIn(line);
    return LeadingNumber(words[1]);
}

// Reads an optional sign and the digits after it, ignoring the rest: "12abc" gives 12, "" gives 0.
// A negative result is passed on as such, for EndHeaders to reject.
int64_t ParseContentLength(const std::string& value)
{
    size_t at = 0;
    const bool fNegative = at < value.size() && value[at] == '-';
    if (at < value.size() && (value[at] == '-' || value[at] == '+')) ++at;
    int64_t n = 0;
    // With n at most kCap, n * 10 + 9 still fits in int64_t. A larger n is set back to kCap before
    // the next digit, so an overlong number stays huge instead of wrapping to a small or negative
    // one.
    constexpr int64_t kCap = std::numeric_limits<int64_t>::max() / 10 - 10;
    for (; at < value.size() && value[at] >= '0' && value[at] <= '9'; ++at)
        n = n > kCap ? kCap : n * 10 + (value[at] - '0');
    return fNegative ? -n : n;
}

// Only the first colon separates, so "Host: a:80" stores "a:80" under "host". A repeated name
// replaces the earlier value, and a repeated content-length also replaces the number.
void ParseHTTPHeaderLine(const std::string& line, HTTPHeaders& headers, int64_t& nContentLength)
{
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return;
    const std::string name = LowerCase(Trimmed(line.substr(0, colon)));
    std::string& value = headers[name];
    value = Trimmed(line.substr(colon + 1));
    if (name == "content-length") nContentLength = ParseContentLength(value);
}

void NormaliseConnectionHeader(HTTPHeaders& headers, int nProtoMinor)
{
    // Indexing creates the entry when the header is absent, so after this call "connection" is
    // present and is either "close" or "keep-alive".
    std::string& value = headers["connection"];
    if (value != "close" && value != "keep-alive") value = nProtoMinor >= 1 ? "keep-alive" : "close";
}

// ---------------------------------------------------------------------------
// HTTPMessageReader

size_t HTTPMessageReader::Feed(const char* data, size_t size)
{
    size_t used = 0;
    if (size > 0) m_fStarted = true;
    // Stops as soon as the message is complete, so the result can be less than size; the bytes
    // left over belong to whatever follows and the caller must keep them. Each pass consumes at
    // least one byte, since BODY is entered only with bytes still missing.
    while (used < size && m_state != DONE && m_state != BROKEN)
        used += m_state == BODY ? FeedBody(data + used, size - used) : FeedLine(data + used, size - used);
    return used;
}

size_t HTTPMessageReader::FeedLine(const char* data, size_t size)
{
    const char* lineFeed = static_cast<const char*>(std::memchr(data, '\n', size));
    const size_t take = lineFeed ? static_cast<size_t>(lineFeed - data) : size;
    // Checked before appending, so m_line never grows past the limit even when a line arrives in
    // many pieces.
    if (m_line.size() + take > MAX_HTTP_LINE) {
        m_state = BROKEN;
        return size;
    }
    m_line.append(data, take);
    if (!lineFeed) return size;
    TakeLine(m_line);
    m_line.clear();
    // The line feed is consumed but not stored; a carriage return before it stays in the line.
    // "GET / HT" followed by "TP/1.1\r\nHost" returns 8 both times, leaving "Host" for the next
    // pass.
    return take + 1;
}

void HTTPMessageReader::TakeLine(const std::string& line)
{
    if (m_state == START_LINE) {
        // A malformed status line does not break a reply: it becomes status 500 and reading goes
        // on. Only a request can fail here.
        if (m_kind == REPLY)
            m_nStatus = ParseHTTPStatusLine(line, m_nProtoMinor);
        else if (!ParseHTTPRequestLine(line, m_method, m_path, m_nProtoMinor)) {
            m_state = BROKEN;
            return;
        }
        m_state = HEADERS;
        return;
    }
    // Totals all header lines, with one byte for each line feed, because the limit in FeedLine
    // bounds a single line but not their number.
    m_nHeaderBytes += line.size() + 1;
    if (m_nHeaderBytes > MAX_HTTP_HEADER_BYTES) {
        m_state = BROKEN;
        return;
    }
    if (line.empty() || line == "\r")
        EndHeaders();
    else
        ParseHTTPHeaderLine(line, m_headers, m_nContentLength);
}

void HTTPMessageReader::EndHeaders()
{
    NormaliseConnectionHeader(m_headers, m_nProtoMinor);
    // An unacceptable length ends the message without a body and with message status 500, rather
    // than as BROKEN. A length of exactly MAX_HTTP_BODY is accepted.
    if (m_nContentLength < 0 || m_nContentLength > MAX_HTTP_BODY) {
        m_nMessageStatus = 500;
        m_state = DONE;
    } else {
        m_state = m_nContentLength > 0 ? BODY : DONE;
    }
}

size_t HTTPMessageReader::FeedBody(const char* data, size_t size)
{
    // Cannot go below zero, as the body is never filled past its announced length. With a length
    // of 10, 4 bytes held and 20 arriving, 6 are taken and 14 are left to the caller.
    const size_t missing = static_cast<size_t>(m_nContentLength) - m_body.size();
    const size_t take = std::min(missing, size);
    m_body.append(data, take);
    if (take == missing) m_state = DONE;
    return take;
}

// The steps run in state order and fall through, so one call can carry a message from its start
// line to DONE. A reader already DONE or BROKEN is unchanged.
void HTTPMessageReader::EndOfInput()
{
    if (m_state == START_LINE) {
        // m_line is emptied before the line is handled; otherwise the HEADERS step below would
        // parse the start line again as a header.
        const std::string line = m_line;
        m_line.clear();
        TakeLine(line);
    }
    if (m_state == HEADERS) {
        if (!m_line.empty()) ParseHTTPHeaderLine(m_line, m_headers, m_nContentLength);
        m_line.clear();
        EndHeaders();
    }
    // A body cut short keeps what arrived: padding it to its announced
    // length would only add trailing zero bytes, which no JSON reader takes,
    // at the cost of memory the client never sent.
    if (m_state == BODY) m_state = DONE;
}

// Names are stored in lower case and name is compared as given, so callers must pass it in lower
// case. An absent header and an empty one both give "".
std::string HTTPMessageReader::Header(const std::string& name) const
{
    const auto it = m_headers.find(name);
    return it == m_headers.end() ? std::string() : it->second;
}

void HTTPMessageReader::WipeAndReset()
{
    WipeString(m_body);
    WipeString(m_line);
    // Values are wiped before the map is cleared, since clearing releases their strings and a
    // header may carry credentials. m_kind is kept, so the reader goes on reading the same kind of
    // message.
    for (auto& [name, value] : m_headers)
        WipeString(value);
    m_headers.clear();
    m_state = START_LINE;
    m_fStarted = false;
    m_nHeaderBytes = 0;
    m_method.clear();
    m_path.clear();
    m_nStatus = 0;
    m_nProtoMinor = 0;
    m_nMessageStatus = 200;
    m_nContentLength = 0;
}

// ---------------------------------------------------------------------------
// Replies and requests

std::string HTTPDateString()
{
    // Fixed English names, because strftime would take them from the current locale.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Every reply carries it: each thread formats it once per second.
    thread_local std::time_t formattedAt = -1;
    thread_local char buffer[64];
    const std::time_t now = std::time(nullptr);
    if (now != formattedAt) {
        std::tm utc{};
        gmtime_r(&now, &utc);
        std::snprintf(buffer, sizeof(buffer), "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[utc.tm_wday % 7],
                      utc.tm_mday, kMonths[utc.tm_mon % 12], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                      utc.tm_sec);
        formattedAt = now;
    }
    return buffer;
}

std::string BuildHTTPReply(int nStatus, const std::string& body, bool fKeepAlive)
{
    // This reply ignores body and fKeepAlive. It is HTTP/1.0 without a Connection header, which
    // NormaliseConnectionHeader reads as "close".
    if (nStatus == 401) {
        return "HTTP/1.0 401 Authorization Required\r\nDate: " + HTTPDateString() +
               "\r\nServer: tovaline-json-rpc/" + FullVersionString() +
               "\r\nWWW-Authenticate: Basic realm=\"jsonrpc\"\r\nContent-Type: text/html\r\nContent-Length: 296\r\n\r\n" +
               kUnauthorizedPage;
    }
    std::string reply = BuildHTTPReplyHead(nStatus, body.size(), fKeepAlive);
    reply += body;
    return reply;
}

// nBodySize must be the exact byte count of the body sent after this head, as the receiver finds
// the end of the message by it.
std::string BuildHTTPReplyHead(int nStatus, size_t nBodySize, bool fKeepAlive)
{
    std::string head;
    head.reserve(256);
    head.append("HTTP/1.1 ").append(std::to_string(nStatus)).append(" ").append(StatusText(nStatus));
    head.append("\r\nDate: ").append(HTTPDateString());
    head.append("\r\nConnection: ").append(fKeepAlive ? "keep-alive" : "close");
    head.append("\r\nContent-Length: ").append(std::to_string(nBodySize));
    head.append("\r\nContent-Type: application/json\r\nServer: tovaline-json-rpc/").append(FullVersionString());
    head.append("\r\n\r\n");
    return head;
}

int HTTPStatusForRPCError(const JSONValue& error)
{
    const JSONValue& code = error["code"];
    // A code that is not an integer counts as 0, which matches neither case below and so gives
    // 500.
    const int64_t nCode = code.type() == JSON_INT ? code.getInt64() : 0;
    if (nCode == RPCFAULT_BAD_REQUEST) return 400;
    if (nCode == RPCFAULT_UNKNOWN_METHOD) return 404;
    return 500;
}

std::string BuildRPCErrorHTTPReply(const JSONValue& error, const JSONValue& id)
{
    return BuildHTTPReply(HTTPStatusForRPCError(error), BuildRPCReplyText(JSONValue(), error, id), false);
}

std::string BuildHTTPPost(const std::string& body, const std::map<std::string, std::string>& extraHeaders)
{
    std::string request = "POST / HTTP/1.1\r\nUser-Agent: tovaline-json-rpc/" + FullVersionString() +
                          "\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\nAccept: application/json\r\n";
    for (const auto& [name, value] : extraHeaders)
        request += name + ": " + value + "\r\n";
    request += "\r\n";
    request += body;
    return request;
}
