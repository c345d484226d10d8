// The HTTP framing of JSON-RPC: request and status lines, headers, a body of
// the announced length, and the replies the server writes.
//
// HTTPMessageReader reads one message from bytes as they arrive, in any
// split, so the same reader serves the server's asynchronous connections and
// the client's blocking socket:
//
//   HTTPMessageReader reader(HTTPMessageReader::REQUEST);
//   size_t used = reader.Feed(data, size);   // repeat with more bytes
//   if (reader.Done()) ... reader.Method(), reader.Headers(), reader.Body()
//
// Limits: a body may announce at most MAX_HTTP_BODY bytes (a larger or
// negative length gives the message status 500 and an empty body, which is
// not read); a line over MAX_HTTP_LINE bytes or headers over
// MAX_HTTP_HEADER_BYTES break the message, and the connection is dropped.
//
// No state is shared; a reader belongs to one connection.
#ifndef TOVALINE_HTTPMESSAGE_H
#define TOVALINE_HTTPMESSAGE_H

#include "json.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// Header name (trimmed, lower case) -> value (trimmed); a repeated header
// keeps its last value.
using HTTPHeaders = std::map<std::string, std::string>;

constexpr int64_t MAX_HTTP_BODY = 33554432;
constexpr size_t MAX_HTTP_LINE = 8192;
constexpr size_t MAX_HTTP_HEADER_BYTES = 65536;

// Splits a request line: false unless the method is GET or POST and the path
// starts with "/". nProtoMinor is the number after "HTTP/1." of the third
// word, 0 without one.
[[nodiscard]] bool ParseHTTPRequestLine(const std::string& line, std::string& method, std::string& path,
                                        int& nProtoMinor);

// The status of a reply's status line (500 with fewer than two words, which
// leaves nProtoMinor unchanged).
[[nodiscard]] int ParseHTTPStatusLine(const std::string& line, int& nProtoMinor);

// A Content-Length value: optional sign and leading decimal digits (0 with
// none), saturated rather than wrapped.
[[nodiscard]] int64_t ParseContentLength(const std::string& value);

// Adds one header line (ignored without a colon); a "content-length" header
// sets nContentLength.
void ParseHTTPHeaderLine(const std::string& line, HTTPHeaders& headers, int64_t& nContentLength);

// A "connection" header other than "close" or "keep-alive" becomes
// "keep-alive" for HTTP/1.1 peers and "close" for HTTP/1.0 peers.
void NormaliseConnectionHeader(HTTPHeaders& headers, int nProtoMinor);

// Reads one request (server) or reply (client).
class HTTPMessageReader
{
public:
    enum Kind { REQUEST, REPLY };

    explicit HTTPMessageReader(Kind kind) : m_kind(kind) {}

    // Takes bytes until the message is complete or broken; returns how many
    // it used (the rest belongs to the next message).
    size_t Feed(const char* data, size_t size);
    // The input ended: a message whose headers or body had begun completes
    // with the body bytes that arrived; one whose first line had not ended
    // is taken with the part it has.
    void EndOfInput();

    // The message is complete; Broken: it never will be (bad request line,
    // line or headers too long), and nothing of it may be answered.
    [[nodiscard]] bool Done() const { return m_state == DONE; }
    [[nodiscard]] bool Broken() const { return m_state == BROKEN; }
    // Whether any byte of this message has arrived.
    [[nodiscard]] bool Started() const { return m_fStarted; }
    // Whether the headers are complete.
    [[nodiscard]] bool HeadersDone() const { return m_state == BODY || m_state == DONE; }

    // Request line (REQUEST), status (REPLY), both protocol versions.
    [[nodiscard]] const std::string& Method() const { return m_method; }
    [[nodiscard]] const std::string& Path() const { return m_path; }
    [[nodiscard]] int Status() const { return m_nStatus; }
    [[nodiscard]] int ProtoMinor() const { return m_nProtoMinor; }
    // 200, or 500 when the announced length was out of range.
    [[nodiscard]] int MessageStatus() const { return m_nMessageStatus; }
    [[nodiscard]] const HTTPHeaders& Headers() const { return m_headers; }
    // The header's value, empty when absent.
    [[nodiscard]] std::string Header(const std::string& name) const;
    [[nodiscard]] std::string& Body() { return m_body; }

    // Overwrites the body and the headers, then resets for the next message.
    void WipeAndReset();

private:
    enum State { START_LINE, HEADERS, BODY, DONE, BROKEN };

    size_t FeedLine(const char* data, size_t size);
    void TakeLine(const std::string& line);
    void EndHeaders();
    size_t FeedBody(const char* data, size_t size);

    const Kind m_kind;
    State m_state = START_LINE;
    bool m_fStarted = false;
    std::string m_line;
    size_t m_nHeaderBytes = 0;
    std::string m_method;
    std::string m_path;
    int m_nStatus = 0;
    int m_nProtoMinor = 0;
    int m_nMessageStatus = 200;
    int64_t m_nContentLength = 0;
    HTTPHeaders m_headers;
    std::string m_body;
};

// "Day, DD Mon YYYY HH:MM:SS +0000" of the system clock in UTC, English names.
[[nodiscard]] std::string HTTPDateString();

// The reply text of status 200, 400, 403, 404, 500 (with the body) or 401
// (its own page; body and flag ignored).
[[nodiscard]] std::string BuildHTTPReply(int nStatus, const std::string& body, bool fKeepAlive);
// The status line and headers of BuildHTTPReply for a body of nBodySize
// bytes, statuses other than 401: the body follows them on the wire.
[[nodiscard]] std::string BuildHTTPReplyHead(int nStatus, size_t nBodySize, bool fKeepAlive);

// The HTTP status for a failed single request: 400 for -32600, 404 for
// -32601, else 500.
[[nodiscard]] int HTTPStatusForRPCError(const JSONValue& error);

// The reply of a failed request: status by code, the error reply as body,
// connection closed.
[[nodiscard]] std::string BuildRPCErrorHTTPReply(const JSONValue& error, const JSONValue& id);

// The client's POST request, extra headers in name order.
[[nodiscard]] std::string BuildHTTPPost(const std::string& body, const std::map<std::string, std::string>& extraHeaders);

#endif
