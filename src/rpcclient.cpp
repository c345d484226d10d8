/*
 * Runs one remote command from the command line: it turns the words into typed JSON parameters,
 * posts them to the node over a plain or TLS connection and prints the answer. CommandLineRPC
 * drives the whole path, with SendRPCCall building the request, sending it and parsing the reply.
 * The connection object is used once and in order: connect, write, read. Buffers that may hold
 * credentials or secrets are wiped along the way, and failures end as an error text and a non-zero
 * exit status.
 */
#include "rpcclient.h"

#include "allocators.h"
#include "httpmessage.h"
#include "sarvexrpc.h"
#include "strencodings.h"
#include "ui_interface.h"
#include "util.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/thread/exceptions.hpp>

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;

namespace {

// Tells that the word at nPosition, counted from 0 after the method name, is to be read as JSON of
// the given type. With fAllowNull a literal null is accepted in its place.
struct ParamConversion {
    size_t nPosition;
    JSONType type;
    bool fAllowNull;
};

// Positions not listed here are sent as strings, so a command that takes a number or a flag needs
// an entry. The map is built on the first call and shared afterwards.
const std::map<std::string, std::vector<ParamConversion>>& ParamConversions()
{
    static const std::map<std::string, std::vector<ParamConversion>> conversions = {
        {"stop", {{0, JSON_BOOL, false}}},
        {"getaddednodeinfo", {{0, JSON_BOOL, false}}},
        {"setgenerate", {{0, JSON_BOOL, false}, {1, JSON_INT, false}}},
        {"getnetworkhashps", {{0, JSON_INT, false}, {1, JSON_INT, false}}},
        {"sendtoaddress", {{1, JSON_REAL, false}}},
        {"settxfee", {{0, JSON_REAL, false}}},
        {"setmininput", {{0, JSON_REAL, false}}},
        {"getreceivedbyaddress", {{1, JSON_INT, false}}},
        {"getreceivedbyaccount", {{1, JSON_INT, false}}},
        {"listreceivedbyaddress", {{0, JSON_INT, false}, {1, JSON_BOOL, false}}},
        {"listreceivedbyaccount", {{0, JSON_INT, false}, {1, JSON_BOOL, false}}},
        {"getbalance", {{1, JSON_INT, false}}},
        {"getblockhash", {{0, JSON_INT, false}}},
        {"move", {{2, JSON_REAL, false}, {3, JSON_INT, false}}},
        {"sendfrom", {{2, JSON_REAL, false}, {3, JSON_INT, false}}},
        {"listtransactions", {{1, JSON_INT, false}, {2, JSON_INT, false}}},
        {"listaccounts", {{0, JSON_INT, false}}},
        {"walletpassphrase", {{1, JSON_INT, false}}},
        {"getblocktemplate", {{0, JSON_OBJ, false}}},
        {"listsinceblock", {{1, JSON_INT, false}}},
        {"sendmany", {{1, JSON_OBJ, false}, {2, JSON_INT, false}}},
        {"addmultisigaddress", {{0, JSON_INT, false}, {1, JSON_ARRAY, false}}},
        {"createmultisig", {{0, JSON_INT, false}, {1, JSON_ARRAY, false}}},
        {"listunspent", {{0, JSON_INT, false}, {1, JSON_INT, false}, {2, JSON_ARRAY, false}}},
        {"getblock", {{1, JSON_BOOL, false}}},
        {"getrawtransaction", {{1, JSON_INT, false}}},
        {"createrawtransaction", {{0, JSON_ARRAY, false}, {1, JSON_OBJ, false}}},
        {"signrawtransaction", {{1, JSON_ARRAY, true}, {2, JSON_ARRAY, true}}},
        {"gettxout", {{1, JSON_INT, false}, {2, JSON_BOOL, false}}},
        {"lockunspent", {{0, JSON_BOOL, false}, {1, JSON_ARRAY, false}}},
        {"importprivkey", {{2, JSON_BOOL, false}}},
        {"verifychain", {{0, JSON_INT, false}, {1, JSON_INT, false}}},
        {"getpoolinfo", {{0, JSON_INT, false}}},
    };
    return conversions;
}

std::string ErrorText(const char* pszOperation, const boost::system::error_code& error)
{
    return std::string(pszOperation) + ": " + error.message();
}

// One blocking connection to the node, plain or TLS.
class RPCClientConnection
{
public:
    // These settings go on the context, and an SSL object copies them when it is created. The
    // stream made by the member initializer is older than this body, which is why PrepareTLS
    // builds a new one.
    explicit RPCClientConnection(bool fUseTls) : m_tls(ssl::context::tls_client), m_fUseTls(fUseTls)
    {
        SSL_CTX_set_min_proto_version(m_tls.native_handle(), TLS1_2_VERSION);
        m_tls.set_options(ssl::context::no_compression | ssl::context::no_sslv2 | ssl::context::no_sslv3);
    }

    // Resolves and connects to the first address that answers; false when
    // none does. Throws for a resolver failure or an unusable CA file.
    bool ConnectTo(const std::string& strHost, const std::string& strPort)
    {
        // Has to come before connecting, because it replaces m_stream and with it the socket.
        if (m_fUseTls) PrepareTLS(strHost);
        tcp::resolver resolver(m_io);
        boost::system::error_code error;
        const auto endpoints = resolver.resolve(strHost, strPort, tcp::resolver::address_configured, error);
        if (error) throw std::runtime_error(ErrorText("resolve", error));
        for (const auto& entry : endpoints) {
            // A socket whose connect failed must be closed before the next address is tried;
            // connect opens it again. The error from this close does not matter, as connect
            // overwrites it.
            m_stream->next_layer().close(error);
            m_stream->next_layer().connect(entry.endpoint(), error);
            if (!error) return true;
        }
        return false;
    }

    // With TLS the handshake is part of the call, so it is meant to be called once per connection,
    // with the complete request. The request is written only after the handshake has succeeded, so
    // no credentials go out to a server that failed verification.
    void WriteAll(const std::string& text)
    {
        boost::system::error_code error;
        if (m_fUseTls) {
            m_stream->handshake(ssl::stream_base::client, error);
            if (error) throw std::runtime_error(HandshakeErrorText(error));
            asio::write(*m_stream, asio::buffer(text), error);
        } else {
            asio::write(m_stream->next_layer(), asio::buffer(text), error);
        }
        if (error) throw std::runtime_error(ErrorText("write", error));
    }

    // Reads the reply; a failing read ends the input.
    void ReadReply(HTTPMessageReader& reader)
    {
        char buffer[16384];
        while (!reader.Done() && !reader.Broken()) {
            boost::system::error_code error;
            // Returns as soon as some bytes are there. Waiting for a full buffer would block on a
            // short reply if the server kept the connection open.
            const size_t nRead = m_fUseTls ? m_stream->read_some(asio::buffer(buffer), error)
                                           : m_stream->next_layer().read_some(asio::buffer(buffer), error);
            if (error) {
                reader.EndOfInput();
                return;
            }
            (void)reader.Feed(buffer, nRead);
        }
    }

private:
    // The order matters: certificate source and verify mode are set on the context first, then the
    // stream is built from it, and last the expected peer is set on that stream's own SSL object.
    // An expected name set earlier would be lost with the replaced stream.
    void PrepareTLS(const std::string& strHost)
    {
        const std::string strCAFile = GetOption("-rpcsslcafile", "");
        if (strCAFile.empty())
            m_tls.set_default_verify_paths();
        else
            m_tls.load_verify_file(strCAFile);
        m_tls.set_verify_mode(ssl::verify_peer);
        m_stream.emplace(m_io, m_tls);
        SSL* pssl = m_stream->native_handle();
        boost::system::error_code error;
        asio::ip::make_address(strHost, error);
        if (!error) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(pssl), strHost.c_str());
        } else {
            SSL_set1_host(pssl, strHost.c_str());
            SSL_set_tlsext_host_name(pssl, strHost.c_str());
        }
    }

    // A rejected certificate otherwise shows up as a general handshake failure, so the
    // verification result is asked first for the precise reason.
    std::string HandshakeErrorText(const boost::system::error_code& error)
    {
        const long nVerify = SSL_get_verify_result(m_stream->native_handle());
        if (nVerify != X509_V_OK)
            return "handshake: server certificate not trusted: " + std::string(X509_verify_cert_error_string(nVerify));
        return ErrorText("handshake", error);
    }

    // The order of these members is needed: the stream refers to the I/O context and is built from
    // the TLS context, so it is constructed after them and destroyed before them.
    asio::io_context m_io;
    ssl::context m_tls;
    const bool m_fUseTls;
    // Also present without TLS, where only its inner socket is used.
    std::optional<ssl::stream<tcp::socket>> m_stream{std::in_place, m_io, m_tls};
};

} // namespace

// Maps an error code to a status that the shell sees as a failure: -5 gives 5, while 0 and -256
// give 1, because their low byte would read as success.
int ExitCodeOfError(int64_t nCode)
{
    // Negating as unsigned is defined even for the smallest int64_t, whose magnitude does not fit
    // the signed type.
    const uint64_t nMagnitude = nCode < 0 ? 0 - static_cast<uint64_t>(nCode) : static_cast<uint64_t>(nCode);
    // The system keeps only the low byte of an exit status.
    if (nMagnitude % 256 == 0) return 1;
    // Keeps just the low byte when the value does not fit an int: 4294967301 becomes 5. It cannot
    // be 0 here, as that case has returned above.
    if (nMagnitude > static_cast<uint64_t>(std::numeric_limits<int>::max())) return static_cast<int>(nMagnitude % 256);
    return static_cast<int>(nMagnitude);
}

// A string is parsed as JSON and the result converted in turn, one level of quoting per round: the
// word 5 and the quoted word "5" both end as the number 5. The value is replaced only after the
// conversion has succeeded.
void ConvertParamTo(JSONValue& value, JSONType type, bool fAllowNull)
{
    // Also reached by the recursive call, which is how the word null passes once it has been
    // parsed.
    if (fAllowNull && value.isNull()) return;
    if (value.type() == JSON_STR) {
        JSONValue parsed;
        if (!ReadWholeJSON(value.getStr(), parsed)) throw std::runtime_error("Error parsing JSON:" + value.getStr());
        ConvertParamTo(parsed, type, fAllowNull);
        value = std::move(parsed);
        return;
    }
    switch (type) {
    // Stored back as a real, so a whole number such as 1 travels as an amount. The other cases
    // discard the getter's result and leave the value as parsed.
    case JSON_REAL: value = JSONValue(value.getReal()); break;
    case JSON_OBJ: (void)value.getObj(); break;
    case JSON_ARRAY: (void)value.getArray(); break;
    case JSON_BOOL: (void)value.getBool(); break;
    case JSON_INT: (void)value.getInt64(); break;
    default: break;
    }
}

// Starts with every word as a string and converts the listed positions in place. For "getblock
// <hash> false" the hash stays a string and false becomes a boolean. Entries beyond the words
// given are skipped, so optional parameters may be left out.
JSONArray ConvertCommandLineParams(const std::string& strMethod, const std::vector<std::string>& vWords)
{
    JSONArray params(vWords.begin(), vWords.end());
    const auto it = ParamConversions().find(strMethod);
    if (it == ParamConversions().end()) return params;
    for (const ParamConversion& conversion : it->second)
        if (conversion.nPosition < params.size())
            ConvertParamTo(params[conversion.nPosition], conversion.type, conversion.fAllowNull);
    return params;
}

// Returns the whole reply object, including one that carries an error from the node; that is left
// to the caller. Exceptions cover what prevents a usable reply, such as bad configuration,
// connection trouble, a refused login or unreadable text.
JSONValue SendRPCCall(const std::string& strMethod, const JSONArray& params)
{
    const std::string strUser = GetOption("-rpcuser", "");
    std::string strPassword = GetOption("-rpcpassword", "");
    // Refused only when both are empty; a password without a user name is enough to go on.
    if (strUser.empty() && strPassword.empty())
        throw std::runtime_error(FormatString(Localize("You must set rpcpassword=<password> in the configuration "
                                                       "file:\n%s\nIf the file does not exist, create it with "
                                                       "owner-readable-only file permissions."),
                                              ConfigFilePath().string().c_str()));
    RPCClientConnection connection(GetBoolOption("-rpcssl", false));
    const std::string strPort = GetOption("-rpcport", fTestNetwork ? "61338" : "51338");
    if (!connection.ConnectTo(GetOption("-rpcconnect", "127.0.0.1"), strPort))
        throw std::runtime_error("couldn't connect to server");

    std::string strCredentials = strUser + ":" + strPassword;
    // Base64 is plainly reversible, so the header is wiped below just like the password itself.
    std::map<std::string, std::string> headers = {{"Authorization", "Basic " + ToBase64(strCredentials)}};
    std::string strRequestBody = BuildRPCRequestText(strMethod, params, JSONValue(1));
    std::string strRequest = BuildHTTPPost(strRequestBody, headers);
    // Wiped as soon as the request is assembled, since from here on only strRequest is needed. The
    // body counts too: it can carry a wallet passphrase or a private key.
    WipeString(strPassword);
    WipeString(strCredentials);
    WipeString(headers["Authorization"]);
    WipeString(strRequestBody);
    try {
        connection.WriteAll(strRequest);
    } catch (...) {
        // Repeated here because a throw would skip the wipe after the block.
        WipeString(strRequest);
        throw;
    }
    WipeString(strRequest);

    HTTPMessageReader reader(HTTPMessageReader::REPLY);
    connection.ReadReply(reader);
    const int nStatus = reader.Status();
    if (nStatus == 401) throw std::runtime_error("incorrect rpcuser or rpcpassword (authorization failed)");
    // Statuses 400, 404 and 500 are let through, because a JSON-RPC server uses them for replies
    // whose body describes the error. That body is more useful than the bare number.
    if (nStatus >= 400 && nStatus != 400 && nStatus != 404 && nStatus != 500)
        throw std::runtime_error(FormatString("server returned HTTP error %d", nStatus));
    if (reader.Body().empty()) throw std::runtime_error("no response from server");

    JSONValue reply;
    const bool fParsed = ReadJSON(reader.Body(), reply);
    // Done before the parse result is tested, so the raw text is wiped whether or not it could be
    // parsed.
    reader.WipeAndReset();
    if (!fParsed) throw std::runtime_error("couldn't parse reply from server");
    if (reply.getObj().empty()) throw std::runtime_error("expected reply to have result, error and id properties");
    return reply;
}

// Returns the exit status and prints once at the end: results to stdout, errors to stderr. A null
// result without an error prints nothing and returns 0.
int CommandLineRPC(int argc, const char* const argv[])
{
    std::string strPrint;
    int nResult = 0;
    try {
        int nMethod = 1;
        // Skips the options in front of the method only. Words after it are all parameters, so a
        // negative number there is kept.
        while (nMethod < argc && argv[nMethod][0] == '-')
            ++nMethod;
        if (nMethod >= argc) throw std::runtime_error("too few parameters");
        const std::string strMethod = argv[nMethod];
        const std::vector<std::string> vWords(argv + nMethod + 1, argv + argc);
        JSONValue reply = SendRPCCall(strMethod, ConvertCommandLineParams(strMethod, vWords));
        // Both are references into reply, so they may be used only until it is wiped; strPrint
        // holds its own text by then.
        const JSONValue& result = reply["result"];
        const JSONValue& error = reply["error"];
        if (!error.isNull()) {
            strPrint = "error: " + WriteJSON(error);
            nResult = ExitCodeOfError(error["code"].getInt64());
        } else if (result.type() == JSON_STR) {
            strPrint = result.getStr();
        } else if (!result.isNull()) {
            strPrint = WriteJSON(result, true);
        }
        reply.Wipe();
    } catch (const boost::thread_interrupted&) {
        // This type is not derived from std::exception, so without its own handler an interruption
        // would be reported by the catch-all below as an unknown failure.
        throw;
    } catch (const std::exception& e) {
        strPrint = std::string("error: ") + e.what();
        nResult = RPC_CLIENT_FAILURE;
    } catch (...) {
        ReportExceptionAndRethrow(nullptr, "CommandLineRPC()");
    }
    // ExitCodeOfError never returns 0, so an error from the node cannot end up on stdout.
    if (!strPrint.empty()) std::fprintf(nResult == 0 ? stdout : stderr, "%s\n", strPrint.c_str());
    // The printed result may itself be a secret, such as an exported key.
    WipeString(strPrint);
    return nResult;
}
