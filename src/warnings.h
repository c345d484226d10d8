// The node's warning for its users (the exit for storage failures the node
// cannot survive, FatalSystemError, is in ui_interface.h).
//
// GetWarnings picks, by priority, the text the status bar shows and the one
// that puts the RPC server into safe mode: the status warning (1000), the
// warning of a much heavier invalid chain (2000) and the network alerts
// (their own priority; status bar only).
#ifndef TOVALINE_WARNINGS_H
#define TOVALINE_WARNINGS_H

#include <string>

// The warning for strFor: "statusbar" or "rpc" ("test" with -testsafemode,
// unless the chain warning replaces it). Any other value aborts the process.
// Takes cs_mapAlerts; reads the chain globals, so callers hold cs_main.
[[nodiscard]] std::string GetWarnings(const std::string& strFor);

#endif
