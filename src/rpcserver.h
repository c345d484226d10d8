// The JSON-RPC server: listening sockets on the RPC port (plain HTTP or TLS),
// a fixed pool of worker threads, and the connections they serve.
//
//   StartRPCThreads();   // start-up, after the network
//   ...
//   EndRPCThreads();     // first step of shutdown
//
// Every connection is served asynchronously on its own strand: a worker is
// held only while it dispatches one request (or batch), never while a client
// is slow to send or to read. Limits: the request line and headers are due
// within 30 seconds of a request's first wait, no read waits over 30 seconds,
// at most 128 connections are open (accepting pauses meanwhile), and a failed
// accept is retried after 100 ms.
//
// Access: loopback clients and those matching a "-rpcallowip" pattern; HTTP
// basic authentication against "-rpcuser":"-rpcpassword", except in the
// credential-free simple mining mode (IsSimpleRPCMode), which admits only
// "getwork" and only requests that name a loopback host and carry no Origin.
//
// Thread safety: StartRPCThreads and EndRPCThreads run on the start-up and
// shutdown threads, never concurrently; the other functions may be called
// from any thread.
#ifndef TOVALINE_RPCSERVER_H
#define TOVALINE_RPCSERVER_H

#include "httpmessage.h"

#include <chrono>
#include <string>

#include <boost/asio/ip/address.hpp>

// Starts the server. Without usable credentials (and not in the simple mode)
// it shows the password hint and requests shutdown; when no socket can
// listen it shows why and requests shutdown. A TLS certificate or key file
// that exists but cannot be loaded throws.
// REQUIRES: the server is not running.
void StartRPCThreads();

// Stops the server: stops accepting, closes idle connections at once, lets
// requests being dispatched send their replies, then joins the workers.
// Nothing when the server is not running.
void EndRPCThreads();

// Whether the server is running (between a successful start and its end).
[[nodiscard]] bool IsRPCRunning();

// The credential-free simple mining mode: "-rpcsimple" (default on), neither
// "-server" nor "-daemon" given at all, no "-rpcallowip", and both
// "-rpcuser" and "-rpcpassword" empty. Read anew at every call.
[[nodiscard]] bool IsSimpleRPCMode();

// The client's address as text: dotted IPv4, IPv6 in its standard form with
// "%scope" when the scope is not 0.
[[nodiscard]] std::string PeerAddressString(const boost::asio::ip::address& address);

// Loopback (127.0.0.0/8, ::1 with scope 0) or an address whose text matches
// a "-rpcallowip" pattern; IPv4-mapped and IPv4-compatible addresses are
// judged as their IPv4 address.
[[nodiscard]] bool IsRPCClientAllowed(const boost::asio::ip::address& address);

// Whether the "authorization" header carries "Basic " and the base64 of the
// expected credentials; compares in a time independent of where they differ.
[[nodiscard]] bool CheckHTTPBasicAuth(const HTTPHeaders& headers, const std::string& strExpected);

// In the simple mode: whether a request may be served at all (no Origin
// header; a Host of 127.x, localhost or [::1], any port).
[[nodiscard]] bool IsSimpleModeRequestAllowed(const HTTPHeaders& headers);

// Shortens the header deadline and the longest read wait (30 s each) for
// tests; takes effect for connections accepted afterwards.
void SetRPCTimeoutsForTesting(std::chrono::milliseconds headerDeadline, std::chrono::milliseconds readWait);

class CRPCCommandTable;
// Serves table instead of rpc_command_table (null: back to it), for tests.
void SetRPCCommandTableForTesting(const CRPCCommandTable* table);

#endif
