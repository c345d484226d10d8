/*
 * Checks the signals in uiSignals, the Localize helper, the process signal handlers and the
 * start-up values of a few globals. Signals that ask a question return the last handler's answer
 * and throw when nobody is connected, while notifications may go unheard. All of this state
 * belongs to the process, so handlers are held in scoped_connection objects that disconnect at the
 * end of their scope, and changed flags are put back.
 */
#include "ui_interface.h"

#include <csignal>
#include <string>

#include "util.h"

#include <gtest/gtest.h>

using boost::signals2::scoped_connection;

TEST(UserInterface, StyleValues)
{
    EXPECT_EQ(STYLE_INFORMATION, 0u);
    EXPECT_EQ(STYLE_WARNING_BOX, 0x10000401u);
    EXPECT_EQ(STYLE_ERROR_BOX, 0x10000402u);
    // This is STYLE_ERROR_BOX with one more bit: 0x10000402 | 0x40000 = 0x10040402.
    EXPECT_EQ(STYLE_REBUILD_QUESTION, 0x10040402u);
    EXPECT_EQ(STYLE_BUTTONS_MASK, 0x400u | 0x4000u | 0x10000u | 0x40000u | 0x80000u | 0x100000u | 0x200000u |
                                      0x400000u | 0x800000u | 0x1000000u | 0x2000000u | 0x4000000u);
    EXPECT_EQ(CT_NEW, 0);
    EXPECT_EQ(CT_UPDATED, 1);
    EXPECT_EQ(CT_DELETED, 2);
}

TEST(UserInterface, QuestionsAnswerWithTheLastHandler)
{
    EXPECT_THROW(uiSignals.ShowMessage("m", "", STYLE_ERROR_BOX), boost::signals2::no_slots_error);
    EXPECT_THROW(uiSignals.ConfirmFee(1000), boost::signals2::no_slots_error);

    // Records which handlers ran and in what order, because the returned answer alone would not
    // show that the first one was called too.
    std::string order;
    scoped_connection first = uiSignals.ShowMessage.connect([&](const std::string&, const std::string&, unsigned int) {
        order += "1";
        return true;
    });
    scoped_connection second = uiSignals.ShowMessage.connect([&](const std::string& message, const std::string& caption,
                                                                 unsigned int style) {
        order += "2";
        // Answers false only when all three arguments arrive unchanged. As the first handler
        // answers true, a false result also proves that the last answer is the one returned.
        return message == "m" && caption == "c" && style == STYLE_WARNING_BOX ? false : true;
    });
    EXPECT_FALSE(uiSignals.ShowMessage("m", "c", STYLE_WARNING_BOX));
    EXPECT_EQ(order, "12");

    scoped_connection fee = uiSignals.ConfirmFee.connect([](int64_t nFee) { return nFee < 5000; });
    EXPECT_TRUE(uiSignals.ConfirmFee(4999));
    EXPECT_FALSE(uiSignals.ConfirmFee(5000));
}

TEST(UserInterface, LocalizeReturnsTextUnlessTranslated)
{
    const char* text = "Warning: ünïcode  and  %s blanks\n";
    EXPECT_EQ(Localize(text), text);
    EXPECT_EQ(Localize(""), "");
    {
        scoped_connection german = uiSignals.TranslateText.connect([](const char* t) {
            return std::string(t) == "Error" ? std::string("Fehler") : std::string(t);
        });
        EXPECT_EQ(Localize("Error"), "Fehler");
        EXPECT_EQ(Localize("Other"), "Other");
        scoped_connection blank = uiSignals.TranslateText.connect([](const char*) { return std::string(); });
        EXPECT_EQ(Localize("Error"), "") << "an empty answer is still an answer, and the last one wins";
    }
    // Both handlers were disconnected when the block ended, so the original text comes back.
    EXPECT_EQ(Localize("Error"), "Error");
}

TEST(UserInterface, SignalsWithoutHandlersAreHarmless)
{
    uiSignals.HandlePaymentURI("tovaline:abc");
    uiSignals.ShowInitProgress("Loading...");
    uiSignals.BlocksChanged();
    uiSignals.ConnectionCountChanged(3);
    uiSignals.AlertChanged(uint256(), CT_DELETED);
    // With no handler the result tests as false, whereas ShowMessage and ConfirmFee throw in the
    // same situation.
    EXPECT_FALSE(uiSignals.TranslateText("x"));
}

TEST(UserInterface, SignalHandlersSetTheFlags)
{
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);

    fReopenLogFile = false;
    action.sa_handler = OnHangupSignal;
    ASSERT_EQ(sigaction(SIGHUP, &action, nullptr), 0);
    // raise returns only after the handler has run, so the flag can be read at once without
    // waiting.
    ASSERT_EQ(std::raise(SIGHUP), 0);
    EXPECT_TRUE(fReopenLogFile);
    EXPECT_FALSE(IsShutdownRequested()) << "a hang-up does not stop the node";
    fReopenLogFile = false;

    action.sa_handler = OnTerminateSignal;
    ASSERT_EQ(sigaction(SIGTERM, &action, nullptr), 0);
    ASSERT_EQ(std::raise(SIGTERM), 0);
    EXPECT_TRUE(IsShutdownRequested());

    // Cleared so that RequestShutdown has to set the flag itself and not profit from the SIGTERM
    // above.
    fShutdownRequested = false;
    RequestShutdown();
    EXPECT_TRUE(IsShutdownRequested());
    fShutdownRequested = false;

    // Without the default actions back, a later SIGTERM would only set a flag and the test process
    // would keep running.
    action.sa_handler = SIG_DFL;
    sigaction(SIGHUP, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

TEST(UserInterface, StartUpDefaults)
{
    EXPECT_FALSE(fTestNetwork);
    EXPECT_EQ(nScriptCheckThreads, 0);
    EXPECT_EQ(nCoinCacheLimit, 5000u);
    EXPECT_FALSE(fBenchmarkLog);
}
