// The wallet's RPC commands short of paying: status, addresses and
// accounts, multisignature addresses, encryption and timed unlocking,
// message signing, output locks and backup, with the helpers that every
// wallet command shares.
//
// Frame of a wallet handler:
//   if (fWantHelp || params.size() != 1)
//       throw std::runtime_error("getaccount <tovalineaddress>\n...");
//   RequireUnlockedWallet();                      // -13 on a locked wallet
//   std::string strAccount = AccountNameFromJSON(params[0]);   // "*" is -11
//
// Accounts are address-book labels; the empty string is the default
// account and "*" is never the name of one.
//
// Timed unlocking: "walletpassphrase" unlocks and arms the one relock
// watcher; the watcher locks the wallet again when the deadline passes.
// nUnlockDeadlineMs is the wall-clock deadline in ms (0: none pending) that
// "getinfo" shows; every relock sets it back to 0. Shutdown must call
// StopWalletThreads before the wallet is freed.
//
// Locking: the handlers run with cs_main and the wallet's cs_wallet held
// by the dispatcher, except "createmultisig", which runs unlocked and reads
// only pwalletMain and the network. The watcher takes cs_wallet before its
// own lock, as the handlers do (the lock order of sync.h).
#ifndef TOVALINE_RPCWALLET_H
#define TOVALINE_RPCWALLET_H

#include "allocators.h"
#include "base58.h"
#include "json.h"
#include "script.h"
#include "uint256.h"

#include <atomic>
#include <cstdint>
#include <string>

class CWallet;

// ---------------------------------------------------------------------------
// Shared helpers

// "\nrequires wallet passphrase to be set with walletpassphrase first" when
// a wallet is loaded and encrypted, else "".
[[nodiscard]] std::string PassphraseHelpSuffix();

// -13 while the loaded wallet is encrypted and locked. REQUIRES: a wallet.
void RequireUnlockedWallet();

// The account named by value (a string; another kind is the JSON type
// error); "*" is -11 "Invalid account name".
[[nodiscard]] std::string AccountNameFromJSON(const JSONValue& value);

// The account dest's address-book entry names; "" (the default account)
// without an entry. REQUIRES: a wallet, cs_wallet held.
[[nodiscard]] std::string AccountOfDestination(const TxDestination& dest);

// The minconf parameter at nIndex, 1 when absent (clamped to the int range).
[[nodiscard]] int MinDepthFromJSON(const JSONArray& params, size_t nIndex);

// The account's current receiving address: the key of its "acc" record
// unless that key has been paid or fForceNew is set, else a key taken from
// the pool, labelled with the account and recorded (-12 when none can be
// had). REQUIRES: a wallet, cs_wallet held.
[[nodiscard]] CSarvexAddress AccountReceiveAddress(const std::string& strAccount, bool fForceNew);

// Labels address in the address book; -4 when the wallet file refuses the
// record (the label would then last only until the node stops). A scratch
// wallet keeps it in memory. REQUIRES: a wallet, cs_wallet held.
void StoreAddressLabel(const TxDestination& address, const std::string& strLabel);

// The text of a JSON string up to its first NUL, copied straight into
// locked memory.
[[nodiscard]] SecretString PassphraseFromJSON(const JSONValue& value);

// ---------------------------------------------------------------------------
// Message signing

// SHA-256d of the serialised signed-message prefix and the serialised
// message (every byte counts, NUL included).
[[nodiscard]] uint256 SignedMessageHash(const std::string& strMessage);

// ---------------------------------------------------------------------------
// Multisignature scripts

// Most keys a multisignature redeem script can name.
constexpr size_t MAX_MULTISIG_KEYS = 16;

// The redeem script of params[0] (required count) of params[1] (key texts:
// key-id addresses when a wallet is loaded, or hex compressed public
// keys). Failures are std::runtime_error with the reason.
[[nodiscard]] CScript BuildMultisigScript(const JSONArray& params);

// ---------------------------------------------------------------------------
// Timed unlocking

// Longest unlock accepted; larger timeouts are cut to it.
constexpr int64_t MAX_UNLOCK_SECONDS = 100000000;

// The pending relock deadline in wall-clock ms since 1970; 0 when none.
extern std::atomic<int64_t> nUnlockDeadlineMs;

// Sets the deadline to now + nTimeoutSeconds (cut to MAX_UNLOCK_SECONDS)
// and has the watcher thread (started on first use) lock pwallet then.
// REQUIRES: nTimeoutSeconds > 0, cs_wallet of pwallet held.
void ScheduleWalletRelock(CWallet* pwallet, int64_t nTimeoutSeconds);

// Locks pwallet now and clears the deadline (the watcher then waits for
// the next unlock). REQUIRES: cs_wallet of pwallet held.
void RelockWalletNow(CWallet* pwallet);

// Ends the relock watcher (which also runs the key-pool refill after an
// unlock) and joins them;
// a pending deadline is dropped without touching the wallet. Safe to call
// more than once; the threads start again on the next unlock.
void StopWalletThreads();

// ---------------------------------------------------------------------------
// Commands

// Groups of addresses whose common ownership past spends made public, each
// address with its balance and label.
JSONValue listaddressgroupings(const JSONArray& params, bool fWantHelp);
// The node's version, chain, network, wallet and fee figures in one object.
JSONValue getinfo(const JSONArray& params, bool fWantHelp);
JSONValue getmoneysupply(const JSONArray& params, bool fWantHelp);
JSONValue getnewaddress(const JSONArray& params, bool fWantHelp);
JSONValue getaccountaddress(const JSONArray& params, bool fWantHelp);
JSONValue setaccount(const JSONArray& params, bool fWantHelp);
JSONValue getaccount(const JSONArray& params, bool fWantHelp);
JSONValue getaddressesbyaccount(const JSONArray& params, bool fWantHelp);
JSONValue validateaddress(const JSONArray& params, bool fWantHelp);
JSONValue addmultisigaddress(const JSONArray& params, bool fWantHelp);
JSONValue createmultisig(const JSONArray& params, bool fWantHelp);
JSONValue walletpassphrase(const JSONArray& params, bool fWantHelp);
JSONValue walletpassphrasechange(const JSONArray& params, bool fWantHelp);
JSONValue walletlock(const JSONArray& params, bool fWantHelp);
JSONValue encryptwallet(const JSONArray& params, bool fWantHelp);
JSONValue keypoolrefill(const JSONArray& params, bool fWantHelp);
JSONValue backupwallet(const JSONArray& params, bool fWantHelp);
JSONValue signmessage(const JSONArray& params, bool fWantHelp);
JSONValue verifymessage(const JSONArray& params, bool fWantHelp);
JSONValue lockunspent(const JSONArray& params, bool fWantHelp);
JSONValue listlockunspent(const JSONArray& params, bool fWantHelp);

#endif
