#include "warnings.h"

#include "test/testutil.h"
#include "ui_interface.h"

#include <gtest/gtest.h>

using Warnings = TestDataDir;

TEST_F(Warnings, FatalSystemErrorWarnsShowsAndRequestsShutdown)
{
    std::string shown;
    unsigned int style = 0;
    boost::signals2::scoped_connection connection = uiSignals.ShowMessage.connect(
        [&](const std::string& message, const std::string& caption, unsigned int nStyle) {
            shown = message + "|" + caption;
            style = nStyle;
            return false;
        });
    fShutdownRequested = false;

    EXPECT_FALSE(FatalSystemError("Failed to write block"));
    EXPECT_EQ(strStatusWarning.get(), "Failed to write block");
    EXPECT_EQ(shown, "Failed to write block|");
    EXPECT_EQ(style, STYLE_ERROR_BOX);
    EXPECT_TRUE(IsShutdownRequested());
    EXPECT_NE(LogText().find("*** Failed to write block\n"), std::string::npos);
    fShutdownRequested = false;
    strStatusWarning = "";
}

TEST_F(Warnings, FatalSystemErrorWithoutUserInterfaceStillShutsDown)
{
    fShutdownRequested = false;
    EXPECT_FALSE(FatalSystemError("Error: Disk space is low!"));
    EXPECT_TRUE(IsShutdownRequested());
    fShutdownRequested = false;
    strStatusWarning = "";
}
