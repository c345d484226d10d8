/*
 * Keeps a status bar text and an RPC text side by side and returns the one asked for. Sources are
 * examined in turn, and a later one may overwrite what an earlier one set. The running priority
 * gates only the alerts.
 */
#include "warnings.h"

#include "alert.h"
#include "chain.h"
#include "ui_interface.h"
#include "util.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

// An invalid chain with more than six blocks' worth of work beyond the tip.
bool HeavierInvalidChainSeen()
{
    if (pindexTip == nullptr)
        return false;
    // With tip work 1000 and 10 per block, invalid work of 1060 is not enough but 1061 is.
    return CBigNum(nInvalidChainWork) > CBigNum(nTipChainWork) + CBigNum(6) * pindexTip->GetProofWork();
}

} // namespace

std::string GetWarnings(const std::string& strFor)
{
    int nPriority = 0;
    std::string strStatusBar;
    std::string strRPC;
    if (GetBoolOption("-testsafemode", false))
        strRPC = "test";
    if (!strStatusWarning.empty()) {
        nPriority = 1000;
        strStatusBar = strStatusWarning.get();
    }
    if (HeavierInvalidChainSeen()) {
        nPriority = 2000;
        strStatusBar = strRPC = Localize("Warning: Displayed transactions may not be correct! You may need to "
                                         "upgrade, or other nodes may need to upgrade.");
    }
    {
        SCOPED_LOCK(cs_mapAlerts);
        for (const auto& [hash, alert] : mapAlerts) {
            // Strictly greater, so an equal priority keeps the earlier text.
            if (alert.AppliesToMe() && alert.nPriority > nPriority) {
                nPriority = alert.nPriority;
                strStatusBar = alert.strStatusBar;
            }
        }
    }
    if (strFor == "statusbar")
        return strStatusBar;
    if (strFor == "rpc")
        return strRPC;
    // A programming error: kept in release builds, unlike assert.
    std::fputs("Assertion failed: !\"GetWarnings() : invalid parameter\"\n", stderr);
    std::abort();
}
