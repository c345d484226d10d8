// The client model: what its tick reports and when, the block source, and
// the node notifications it turns into queued slot calls.
#include "qt/clientmodel.h"

#include "qt/optionsmodel.h"

#include "chain.h"
#include "ui_interface.h"

#include "test/chainfixture.h"

#include "guitestutil.h"

#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Fixture for the client model over a real chain state. Each test builds its own model on the
// shared options, raises node state or signals, and drives the model by hand: updateTimer() stands
// for one tick, and signal spies count what that tick or a queued call emitted.
class ClientModelTest : public ChainStateTest
{
protected:
    void TearDown() override
    {
        // Both flags are globals that outlive the test; left set, they would change the block
        // source a later test starts from.
        fReindexing = false;
        fImporting = false;
        ChainStateTest::TearDown();
    }

    // A fixture member, so it outlives the models the tests create with a pointer to it.
    OptionsModel options;
};

TEST_F(ClientModelTest, WithoutABlockTheHeightIsMinusOneAndTheTimeIsTheGenesisTime)
{
    {
        // The index and the best height are changed together under cs_main, and the lock is
        // released before the model is built.
        SCOPED_LOCK(cs_main);
        ClearBlockIndex();
        nBestHeight = -1;
    }
    ClientModel model(&options);
    EXPECT_EQ(model.options(), &options);
    EXPECT_EQ(model.chainHeight(), -1);
    EXPECT_EQ(model.lastBlockTime().toSecsSinceEpoch(), 1522187616);
    EXPECT_EQ(model.startupChainHeight(), -1);
    QSignalSpy blocks(&model, &ClientModel::numBlocksChanged);
    // The first tick emits even though the height is still -1; the second finds the same values
    // and stays silent.
    model.updateTimer();
    ASSERT_EQ(blocks.count(), 1);
    EXPECT_EQ(blocks.last().at(0).toInt(), -1);
    EXPECT_EQ(blocks.last().at(1).toInt(), std::max(-1, model.peerMedianHeight()));
    model.updateTimer();
    EXPECT_EQ(blocks.count(), 1); // nothing changed

    // The start-up height is read until there is one, then kept.
    CTestNode node(dir / "node");
    // This read matters: -1 was not kept, so the first read with a block fixes the value at 0.
    // Without it, the read after Extend(3) would be the first and would give 3.
    EXPECT_EQ(model.startupChainHeight(), 0);
    ASSERT_TRUE(builder.Extend(3));
    EXPECT_EQ(model.startupChainHeight(), 0);
    EXPECT_EQ(model.chainHeight(), 3);
    model.updateTimer();
    ASSERT_EQ(blocks.count(), 2);
    EXPECT_EQ(blocks.last().at(0).toInt(), 3);
    EXPECT_GE(blocks.last().at(1).toInt(), 3); // never below the height
    EXPECT_EQ(model.lastBlockTime().toSecsSinceEpoch(), static_cast<qint64>(Tip()->nTime));
}

TEST_F(ClientModelTest, TheBlockSourceAndItsFlagsReemitTheHeights)
{
    ClientModel model(&options);
    QSignalSpy blocks(&model, &ClientModel::numBlocksChanged);
    // Takes the initial emission out of the way, so that later ones are due to the flags alone.
    model.updateTimer();
    const int nFirst = blocks.count();
    const struct {
        bool fReindex;
        bool fImport;
        BlockSource source;
    } cases[] = {
        {false, false, BlockSourceNone},
        {false, true, BlockSourceImport},
        {true, true, BlockSourceReindex},
        {true, false, BlockSourceReindex},
    };
    int nExpected = nFirst;
    bool fLastReindex = false;
    bool fLastImport = false;
    for (const auto& c : cases) {
        fReindexing = c.fReindex;
        fImporting = c.fImport;
        EXPECT_EQ(model.currentBlockSource(), c.source);
        model.updateTimer();
        // The flags count, not the source: going from {true, true} to {true, false} keeps
        // BlockSourceReindex but still emits. The four rows therefore add 0, 1, 1 and 1.
        if (c.fReindex != fLastReindex || c.fImport != fLastImport)
            ++nExpected;
        fLastReindex = c.fReindex;
        fLastImport = c.fImport;
        EXPECT_EQ(blocks.count(), nExpected);
    }
}

TEST_F(ClientModelTest, NodeNotificationsArriveQueuedOnTheGuiThread)
{
    ClientModel model(&options);
    QSignalSpy connections(&model, &ClientModel::numConnectionsChanged);
    QSignalSpy alerts(&model, &ClientModel::alertsChanged);
    QSignalSpy messages(&model, &ClientModel::message);
    const QThread* guiThread = QThread::currentThread();
    bool fOnGuiThread = true;
    // Connected without a context object, the lambda runs in whichever thread emits, so it records
    // where the model emits from.
    QObject::connect(&model, &ClientModel::numConnectionsChanged,
                     [&](int) { fOnGuiThread &= QThread::currentThread() == guiThread; });
    const uint256 hash(0xabcdef);
    // Joining here means that all four signals have been raised before the zero count below is
    // checked.
    std::thread([&] {
        uiSignals.BlocksChanged();
        uiSignals.ConnectionCountChanged(4);
        uiSignals.AlertChanged(hash, CT_NEW);
        uiSignals.AlertChanged(hash, CT_DELETED);
    }).join();
    EXPECT_EQ(connections.count(), 0); // queued, not yet delivered
    ASSERT_TRUE(WaitUntil([&] { return connections.count() == 1 && alerts.count() == 2; }));
    EXPECT_EQ(connections.last().at(0).toInt(), 4);
    EXPECT_TRUE(fOnGuiThread);
    EXPECT_EQ(messages.count(), 0); // the alert is not stored
    EXPECT_NE(LogText().find("NotifyAlertChanged " + hash.ToHex() + " status=0"), std::string::npos);
    EXPECT_NE(LogText().find("NotifyAlertChanged " + hash.ToHex() + " status=2"), std::string::npos);
    // The 4 travelled as the signal's argument; the count asked of the model is separate and stays
    // 0.
    EXPECT_EQ(model.peerConnectionCount(), 0);

    EXPECT_FALSE(model.fullVersionText().isEmpty());
    EXPECT_FALSE(model.clientNameText().isEmpty());
    EXPECT_FALSE(model.startupTimeText().isEmpty());
    EXPECT_TRUE(model.isReleaseBuild());
}

TEST_F(ClientModelTest, AModelGoneBeforeItsQueuedCallsRunGetsNone)
{
    auto model = std::make_unique<ClientModel>(&options);
    int nDelivered = 0;
    QObject::connect(model.get(), &ClientModel::numConnectionsChanged, [&](int) { ++nDelivered; });
    // Raised on the GUI thread itself, yet still queued, so the model is destroyed with this call
    // pending.
    uiSignals.ConnectionCountChanged(1);
    model.reset();
    uiSignals.ConnectionCountChanged(2); // disconnected: reaches nothing
    // Gives any call still pending its chance to run; without this the zero would prove nothing.
    QCoreApplication::processEvents();
    EXPECT_EQ(nDelivered, 0);
}

} // namespace
