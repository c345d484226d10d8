/*
 * Defines the signal hub and the process-wide flags, and funnels shutdown into one atomic that
 * requests and signal handlers set. A fatal storage error is recorded, logged, shown and then
 * turned into such a request. The signal handlers do nothing but store to atomics, because locking
 * or logging is not allowed there.
 */
#include "ui_interface.h"

#include "util.h"

CUserInterfaceSignals uiSignals;

bool fTestNetwork = false;
int nScriptCheckThreads = 0;
unsigned int nCoinCacheLimit = 5000;
bool fBenchmarkLog = false;

std::atomic<bool> fShutdownRequested{false};

std::string Localize(const char* text)
{
    const boost::optional<std::string> translation = uiSignals.TranslateText(text);
    return translation ? *translation : std::string(text);
}

void RequestShutdown()
{
    fShutdownRequested = true;
}

namespace {
std::atomic<bool> fFatalErrorSeen{false};
} // namespace

bool FatalErrorSeen() { return fFatalErrorSeen; }

bool FatalSystemError(const std::string& message)
{
    // Set before the shutdown request, so a thread that sees this call's request also sees the
    // failure.
    fFatalErrorSeen = true;
    strStatusWarning = message;
    WriteLog("*** %s\n", message.c_str());
    // With no user interface attached there is nobody to show it to.
    if (!uiSignals.ShowMessage.empty())
        uiSignals.ShowMessage(message, "", STYLE_ERROR_BOX);
    RequestShutdown();
    return false;
}

bool IsShutdownRequested()
{
    return fShutdownRequested;
}

void OnTerminateSignal(int /*nSignal*/)
{
    fShutdownRequested = true;
}

void OnHangupSignal(int /*nSignal*/)
{
    fReopenLogFile = true;
}
