// The signal hub between the core and whichever user interface is attached,
// and the process-wide flags and requests of start-up and shutdown.
//
// The core never calls a user interface directly: it raises a member of
// uiSignals from whatever thread it runs on. Each program connects its own
// handlers before anything raises ShowMessage or ConfirmFee (the daemon's are
// in noui.h). Handlers run synchronously on the raising thread, in connection
// order, and must be safe to call from any thread and concurrently.
//
//   uiSignals.ShowMessage(Localize("Error: Disk space is low!"), "", STYLE_ERROR_BOX);
#ifndef TOVALINE_UI_INTERFACE_H
#define TOVALINE_UI_INTERFACE_H

#include <atomic>
#include <cstdint>
#include <string>

// GCC 12 reports a false maybe-uninitialized inside signals2's slot groups
// when it is built with the sanitizers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/signals2/last_value.hpp>
#include <boost/signals2/signal.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include "uint256.h"

// The kind of a change carried by notifications.
enum ChangeType {
    CT_NEW = 0,
    CT_UPDATED = 1,
    CT_DELETED = 2,
};

// Bits of the style passed to ShowMessage. The error icon wins over the
// warning icon; neither means information. The button bits are the values of
// the toolkit's standard message-box buttons (the mask unites all twelve); a
// modal style without one gets OK.
constexpr unsigned int STYLE_ICON_WARNING = 0x1;
constexpr unsigned int STYLE_ICON_ERROR = 0x2;
constexpr unsigned int STYLE_BUTTON_OK = 0x400;
constexpr unsigned int STYLE_BUTTON_ABORT = 0x40000;
constexpr unsigned int STYLE_BUTTONS_MASK = 0x07FD4400;
// Show a modal box and wait for the answer; otherwise a passing notice
// whose answer is false.
constexpr unsigned int STYLE_MODAL = 0x10000000;
// The message carries a secret: show it, never write it to a log. Handlers
// name the message by its style without this bit.
constexpr unsigned int STYLE_NOT_FOR_LOG = 0x20000000;

// Composed styles. Handlers name a message by its exact style: the warning
// box is a warning, the error box an error, 0 information; any other style
// takes its name from the caption.
constexpr unsigned int STYLE_INFORMATION = 0;
constexpr unsigned int STYLE_WARNING_BOX = STYLE_ICON_WARNING | STYLE_BUTTON_OK | STYLE_MODAL;
constexpr unsigned int STYLE_ERROR_BOX = STYLE_ICON_ERROR | STYLE_BUTTON_OK | STYLE_MODAL;
// Whether to rebuild the block database; OK means yes.
constexpr unsigned int STYLE_REBUILD_QUESTION = STYLE_ICON_ERROR | STYLE_BUTTON_OK | STYLE_BUTTON_ABORT | STYLE_MODAL;

// The signals through which the core tells and asks the user interface.
// Each signal guards its handler list with its own mutex; handlers run
// outside it. Neither copied nor assigned.
class CUserInterfaceSignals
{
public:
    // Shows a message, optionally as a question; true only when the user
    // closed a modal box with OK. The result is the last handler's answer;
    // raising it with no handler connected throws boost::signals2::no_slots_error.
    boost::signals2::signal<bool(const std::string& message, const std::string& caption, unsigned int style),
                            boost::signals2::last_value<bool>>
        ShowMessage;

    // Asks whether a transaction may be sent with this fee (smallest units);
    // result and no-handler behaviour as for ShowMessage.
    boost::signals2::signal<bool(int64_t nFeeRequired), boost::signals2::last_value<bool>> ConfirmFee;

    // Declared for user interfaces; the core raises it nowhere.
    boost::signals2::signal<void(const std::string& uri)> HandlePaymentURI;

    // One line of start-up progress.
    boost::signals2::signal<void(const std::string& message)> ShowInitProgress;

    // Translates one English text of the core; empty when no handler is
    // connected, else the last handler's string. Use Localize.
    boost::signals2::signal<std::string(const char* text)> TranslateText;

    // The chain's tip or block index changed.
    boost::signals2::signal<void()> BlocksChanged;

    // The number of peer connections is now nConnections.
    boost::signals2::signal<void(int nConnections)> ConnectionCountChanged;

    // A network alert was added (CT_NEW) or removed (CT_DELETED).
    boost::signals2::signal<void(const uint256& hash, ChangeType status)> AlertChanged;

    CUserInterfaceSignals() = default;
    CUserInterfaceSignals(const CUserInterfaceSignals&) = delete;
    CUserInterfaceSignals& operator=(const CUserInterfaceSignals&) = delete;
};

// The one hub; exists from static initialisation until program exit.
extern CUserInterfaceSignals uiSignals;

// The translation of `text` when a TranslateText handler answers (even with
// an empty string), else `text` unchanged. Every user-facing core text
// passes through it.
[[nodiscard]] std::string Localize(const char* text);

// Process-wide settings, written once by start-up before the threads that
// read them exist.

// True on the test network ("-testnet").
extern bool fTestNetwork;
// Script-check threads including the validating thread ("-par"); 0 runs
// script checks inline on the validating thread.
extern int nScriptCheckThreads;
// Coin cache records above which the coin cache is flushed ("-dbcache").
extern unsigned int nCoinCacheLimit;
// The chain code writes its timing lines only when set ("-benchmark").
extern bool fBenchmarkLog;

// Shutdown request. Set from signal handlers and any thread, read without a
// lock: a lock-free atomic.
extern std::atomic<bool> fShutdownRequested;
static_assert(std::atomic<bool>::is_always_lock_free);

// Asks for an orderly shutdown and returns at once; the shutdown watcher
// notices it within 200 ms.
void RequestShutdown();

// The single exit for storage failures the node cannot survive: makes
// `message` (already localized) the status warning, logs it, shows it as a
// modal error and requests shutdown. Always false, so that a failing storage
// path can return its result. Takes no lock; any thread.
bool FatalSystemError(const std::string& message);
// Whether FatalSystemError was called: while its shutdown request stands the
// node stores no further block, and it ends with a failure status.
[[nodiscard]] bool FatalErrorSeen();

// Whether a shutdown has been requested.
[[nodiscard]] bool IsShutdownRequested();

// SIGTERM and SIGINT handler: requests shutdown. Async-signal-safe.
void OnTerminateSignal(int nSignal);

// SIGHUP handler: asks the debug log to reopen its file before its next
// write. Async-signal-safe.
void OnHangupSignal(int nSignal);

#endif
