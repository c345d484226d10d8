// The node's warning for its users and the single exit for storage failures
// it cannot survive.
//
// GetWarnings picks, by priority, the text the status bar shows and the one
// that puts the RPC server into safe mode: the status warning (1000), the
// warning of a much heavier invalid chain (2000) and the network alerts
// (their own priority; status bar only).
#ifndef TOVALINE_WARNINGS_H
#define TOVALINE_WARNINGS_H

#include <string>

// Makes `message` (already localized) the status warning, logs it, shows it
// as a modal error and requests shutdown. Always false, so that a failing
// storage path can return its result. Takes no lock; any thread.
bool FatalSystemError(const std::string& message);
// Whether FatalSystemError was called: while its shutdown request stands the
// node stores no further block, and it ends with a failure status.
[[nodiscard]] bool FatalErrorSeen();

// The warning for strFor: "statusbar" or "rpc" ("test" with -testsafemode,
// unless the chain warning replaces it). Any other value aborts the process.
// Takes cs_mapAlerts; reads the chain globals, so callers hold cs_main.
[[nodiscard]] std::string GetWarnings(const std::string& strFor);

#endif
