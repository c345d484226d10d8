/*
 * Checks the two halves of the node's warning system: how a fatal error is reported and how one
 * warning text is chosen from several sources. The first two tests call FatalSystemError and look
 * at its effects through shared globals, the log and a user-interface signal. The others set the
 * status text, chain work and alerts, then read the result through GetWarnings. As these inputs
 * are process-wide, each test that changes them must put them back, by hand or through TearDown.
 */
#include "warnings.h"

#include "alert.h"
#include "bignum.h"
#include "chain.h"
#include "clientversion.h"
#include "test/testutil.h"
#include "timedata.h"
#include "ui_interface.h"

#include <gtest/gtest.h>

using Warnings = TestDataDir;

TEST_F(Warnings, FatalSystemErrorWarnsShowsAndRequestsShutdown)
{
    std::string shown;
    unsigned int style = 0;
    // The slot captures locals by reference; the scoped connection removes it when the test ends,
    // before they go away.
    boost::signals2::scoped_connection connection = uiSignals.ShowMessage.connect(
        [&](const std::string& message, const std::string& caption, unsigned int nStyle) {
            shown = message + "|" + caption;
            style = nStyle;
            return false;
        });
    // Cleared first, so that a true value further down can only come from the call.
    fShutdownRequested = false;

    EXPECT_FALSE(FatalSystemError("Failed to write block"));
    EXPECT_EQ(strStatusWarning.get(), "Failed to write block");
    // Nothing follows the bar because the caption passed to the slot is empty.
    EXPECT_EQ(shown, "Failed to write block|");
    EXPECT_EQ(style, STYLE_ERROR_BOX);
    EXPECT_TRUE(IsShutdownRequested());
    EXPECT_NE(LogText().find("*** Failed to write block\n"), std::string::npos);
    fShutdownRequested = false;
    strStatusWarning = "";
}

// With no slot connected here, the shutdown request must not depend on anyone answering the
// message.
TEST_F(Warnings, FatalSystemErrorWithoutUserInterfaceStillShutsDown)
{
    fShutdownRequested = false;
    EXPECT_FALSE(FatalSystemError("Error: Disk space is low!"));
    EXPECT_TRUE(IsShutdownRequested());
    fShutdownRequested = false;
    strStatusWarning = "";
}

namespace {

// Leaves the warning inputs as at start when done.
class WarningsSelection : public TestDataDir
{
protected:
    // The tip pointer refers to a member of the fixture, so it must be cleared before the fixture
    // is destroyed.
    void TearDown() override
    {
        strStatusWarning = "";
        pindexTip = nullptr;
        nTipChainWork = 0;
        nInvalidChainWork = 0;
        {
            SCOPED_LOCK(cs_mapAlerts);
            mapAlerts.clear();
        }
        TestDataDir::TearDown();
    }

    // Adds an alert valid for an hour. Keys come from the map size plus one, which stays unique
    // while nothing is erased singly; the lock covers both reading the size and inserting.
    static void AddAlert(int nPriority, const std::string& strText, int nMaxVer = PEER_PROTOCOL_VERSION)
    {
        CAlert alert;
        alert.nExpiration = CurrentTime() + 3600;
        alert.nMinVer = 0;
        alert.nMaxVer = nMaxVer;
        alert.nPriority = nPriority;
        alert.strStatusBar = strText;
        SCOPED_LOCK(cs_mapAlerts);
        mapAlerts[uint256(static_cast<uint64_t>(mapAlerts.size() + 1))] = alert;
    }

    // A tip of one block's work, and an invalid chain of nBlocks such blocks
    // plus extra.
    void SeeInvalidChain(int nBlocks, int nExtra)
    {
        tip.nBits = 0x1e0fffff;
        pindexTip = &tip;
        nInvalidChainWork = (CBigNum(nBlocks) * tip.GetProofWork() + CBigNum(nExtra)).ToUint256();
    }

    CBlockIndex tip;
};

const std::string FORK_WARNING = "Warning: Displayed transactions may not be correct! You may need to upgrade, "
                                 "or other nodes may need to upgrade.";

TEST_F(WarningsSelection, NothingToWarnAbout)
{
    EXPECT_EQ(GetWarnings("statusbar"), "");
    EXPECT_EQ(GetWarnings("rpc"), "");
}

TEST_F(WarningsSelection, SafeModeTestOnlyForRpc)
{
    UseOptions({"-testsafemode"});
    EXPECT_EQ(GetWarnings("statusbar"), "");
    EXPECT_EQ(GetWarnings("rpc"), "test");
    // One unit above six blocks of work is enough to replace the "test" text.
    SeeInvalidChain(6, 1);
    EXPECT_EQ(GetWarnings("rpc"), FORK_WARNING);
}

TEST_F(WarningsSelection, InvalidChainMustExceedSixBlocksOfWork)
{
    SeeInvalidChain(6, 0);
    EXPECT_EQ(GetWarnings("statusbar"), "");
    SeeInvalidChain(6, 1);
    EXPECT_EQ(GetWarnings("statusbar"), FORK_WARNING);
    EXPECT_EQ(GetWarnings("rpc"), FORK_WARNING);
}

// An alert must outrank the current text, not just equal it: 1000 leaves the status text standing
// and 1001 replaces it. Priority 5000 has no effect when the alert's highest version is one below
// ours.
TEST_F(WarningsSelection, AlertsCompeteByPriority)
{
    strStatusWarning = "status";
    AddAlert(1000, "equal");
    EXPECT_EQ(GetWarnings("statusbar"), "status");
    AddAlert(5000, "not for this version", PEER_PROTOCOL_VERSION - 1);
    EXPECT_EQ(GetWarnings("statusbar"), "status");
    AddAlert(1001, "higher");
    EXPECT_EQ(GetWarnings("statusbar"), "higher");

    // The fork warning displaces the alert of 1001, but 2001 beats it in the status bar. The rpc
    // answer keeps the fork warning.
    SeeInvalidChain(7, 0);
    EXPECT_EQ(GetWarnings("statusbar"), FORK_WARNING);
    AddAlert(2001, "above the fork");
    EXPECT_EQ(GetWarnings("statusbar"), "above the fork");
    EXPECT_EQ(GetWarnings("rpc"), FORK_WARNING);
}

TEST(WarningsDeathTest, OtherSelectorsStopTheProcess)
{
    // The call runs in a child process, so the test run survives it. The pattern is a regular
    // expression, hence the escaped parentheses.
    EXPECT_DEATH((void)GetWarnings("gui"), "GetWarnings\\(\\) : invalid parameter");
}

} // namespace
