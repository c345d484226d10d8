// The node's warning for its users and the single exit for storage failures
// it cannot survive.
#ifndef TOVALINE_WARNINGS_H
#define TOVALINE_WARNINGS_H

#include <string>

// Makes `message` (already localized) the status warning, logs it, shows it
// as a modal error and requests shutdown. Always false, so that a failing
// storage path can return its result. Takes no lock; any thread.
bool FatalSystemError(const std::string& message);

#endif
