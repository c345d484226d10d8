// The command-line RPC client: when the daemon's command line names a method,
// it sends that one call to a running node and prints the answer.
//
//   tovalined -rpcuser=u -rpcpassword=p getblockhash 10
//
// Words after the method become JSON parameters by a fixed per-method table
// (ConvertCommandLineParams): listed positions are read as JSON of their
// type, every other word stays a string. One request with id 1 goes over one
// connection ("-rpcconnect", "-rpcport"), with TLS under "-rpcssl". With TLS
// the server's certificate must be valid for the "-rpcconnect" host and
// signed by a certificate of "-rpcsslcafile" (a PEM file) or, without that
// option, of the system's store.
//
// No shared state; may run on any thread.
#ifndef TOVALINE_RPCCLIENT_H
#define TOVALINE_RPCCLIENT_H

#include "json.h"

#include <cstdint>
#include <string>
#include <vector>

// Exit code of a local failure (printed as "error: " and its reason).
constexpr int RPC_CLIENT_FAILURE = 87;

// Runs the call named by the command line (the program name first; options,
// already read, are skipped). Prints a string result bare, any other result
// in the pretty form, an error reply as "error: " and its compact JSON.
// Returns 0, ExitCodeOfError of the error reply's code, or 87.
int CommandLineRPC(int argc, const char* const argv[]);

// The exit code for an error reply's code: its absolute value, except that a
// value whose low byte is 0 (which the system would report as success) gives
// 1, and one beyond int gives its low byte. Never 0.
[[nodiscard]] int ExitCodeOfError(int64_t nCode);

// The parameter array of method from its command-line words.
// Throws std::runtime_error ("Error parsing JSON:<word>", or the typed-read
// text) for a listed position whose word is not JSON of its type.
[[nodiscard]] JSONArray ConvertCommandLineParams(const std::string& strMethod,
                                                 const std::vector<std::string>& vWords);

// Converts value in place to type: a string is read as JSON text first; null
// stays null with fAllowNull.
void ConvertParamTo(JSONValue& value, JSONType type, bool fAllowNull);

// Sends one request and returns the reply object; throws std::runtime_error
// with the reason for every local failure.
[[nodiscard]] JSONValue SendRPCCall(const std::string& strMethod, const JSONArray& params);

#endif
