/*
 * Drives the console message handlers directly and through the signal hub, and compares the exact
 * text that reaches standard error and the debug log. Each test runs its calls inside Capture,
 * whose fixture has sent the log to standard output, so the two streams can be checked apart. The
 * hub outlives a test, so handlers connected to it are removed again before the test ends.
 */
#include "noui.h"

#include <string>

#include "ui_interface.h"
#include "util.h"

#include <gtest/gtest.h>

namespace {

// Sends the debug log to standard output without time stamps and captures
// both standard output (the log) and standard error.
class ConsoleCapture : public testing::Test
{
protected:
    void SetUp() override
    {
        fLogToConsole = true;
        fTimestampLog = false;
    }
    void TearDown() override
    {
        fLogToConsole = false;
        fTimestampLog = true;
    }

    struct Output {
        std::string log, err;
    };

    // Only one capture per stream can be active in gtest, so f must not call Capture itself. Both
    // captures end after f has returned.
    template <typename F>
    static Output Capture(F f)
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        f();
        Output out;
        out.err = testing::internal::GetCapturedStderr();
        out.log = testing::internal::GetCapturedStdout();
        return out;
    }
};

} // namespace

// The error, warning and information styles name the line themselves and override a caption. Other
// values use the caption as given: adding STYLE_BUTTON_ABORT to the error box gives "Own caption",
// and an empty caption leaves just ": ".
TEST_F(ConsoleCapture, MessageBoxNamesTheLineByStyle)
{
    const struct {
        unsigned int style;
        const char* caption;
        const char* line;
    } cases[] = {
        {STYLE_ERROR_BOX, "", "Error: disk full\n"},
        {STYLE_WARNING_BOX, "ignored", "Warning: disk full\n"},
        {STYLE_INFORMATION, "ignored", "Information: disk full\n"},
        {STYLE_REBUILD_QUESTION, "", ": disk full\n"},
        {STYLE_ICON_WARNING, "Notice", "Notice: disk full\n"},
        {STYLE_ERROR_BOX | STYLE_BUTTON_ABORT, "Own caption", "Own caption: disk full\n"},
    };
    for (const auto& c : cases) {
        bool fAnswer = true;
        const Output out = Capture([&] { fAnswer = ConsoleMessageBox("disk full", c.caption, c.style); });
        EXPECT_EQ(out.err, c.line) << std::hex << c.style;
        EXPECT_EQ(out.log, c.line) << std::hex << c.style;
        EXPECT_FALSE(fAnswer) << "a console declines every question";
    }
}

// STYLE_NOT_FOR_LOG keeps the text out of the log but does not disturb the choice of "Error",
// unlike the extra button bit in the test above.
TEST_F(ConsoleCapture, SecretMessagesStayOutOfTheLog)
{
    const Output out = Capture([] { (void)ConsoleMessageBox("rpcpassword=abc", "", STYLE_ERROR_BOX | STYLE_NOT_FOR_LOG); });
    EXPECT_EQ(out.err, "Error: rpcpassword=abc\n");
    EXPECT_EQ(out.log, "");
}

TEST_F(ConsoleCapture, MessageBoxCaptionsAreLocalized)
{
    // The scoped connection removes the translator when the test ends. The message holds format
    // specifiers to show that it is printed literally.
    boost::signals2::scoped_connection translate = uiSignals.TranslateText.connect([](const char* text) {
        return std::string(text) == "Error" ? std::string("Fehler") : std::string(text);
    });
    const Output out = Capture([] { (void)ConsoleMessageBox("%s %d", "", STYLE_ERROR_BOX); });
    EXPECT_EQ(out.err, "Fehler: %s %d\n");
}

TEST_F(ConsoleCapture, InitMessageGoesOnlyToTheLog)
{
    const Output out = Capture([] { ConsoleInitMessage("Loading block index..."); });
    EXPECT_EQ(out.log, "init message: Loading block index...\n");
    EXPECT_EQ(out.err, "");
}

TEST_F(ConsoleCapture, ConnectedHandlersAnswerTheHub)
{
    ConnectConsoleHandlers();
    // The start values are the opposite of the expected answers, so a missing assignment would
    // show.
    bool fMessage = true, fFeeNegative = false, fFeeHuge = false;
    const Output out = Capture([&] {
        fMessage = uiSignals.ShowMessage("Do you want to rebuild the block database now?", "", STYLE_REBUILD_QUESTION);
        fFeeNegative = uiSignals.ConfirmFee(-1);
        fFeeHuge = uiSignals.ConfirmFee(INT64_MAX);
        uiSignals.ShowInitProgress("Done loading");
    });
    // Disconnecting needs the same function pointers that were connected; the last check confirms
    // that no message handler remains.
    uiSignals.ShowMessage.disconnect(&ConsoleMessageBox);
    uiSignals.ConfirmFee.disconnect(&ConsoleConfirmFee);
    uiSignals.ShowInitProgress.disconnect(&ConsoleInitMessage);

    EXPECT_FALSE(fMessage);
    EXPECT_TRUE(fFeeNegative);
    EXPECT_TRUE(fFeeHuge);
    EXPECT_EQ(out.log, ": Do you want to rebuild the block database now?\ninit message: Done loading\n");
    EXPECT_EQ(out.err, ": Do you want to rebuild the block database now?\n");
    EXPECT_TRUE(uiSignals.TranslateText.empty()) << "the daemon translates nothing";
    EXPECT_TRUE(uiSignals.ShowMessage.empty());
}
