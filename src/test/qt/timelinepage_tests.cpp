// The timeline page: the sync rule, new boxes and their seeded draws, the
// fall, the departure and fade of boxes, the column's slide, the try-lock of
// the data step, and its pixels on a real screen.
#include "timelinepage.h"

#include "chain.h"
#include "sync.h"
#include "transaction.h"
#include "txmempool.h"

#include "guitestutil.h"

#include <QImage>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Debug lines of the page, caught while a test runs.
QStringList debugLines;
// While installed, this handler takes the place of the normal output: debug lines go to
// debugLines, and messages of the other types are dropped.
void CatchDebug(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtDebugMsg)
        debugLines << message;
}

// Runs a page on a made-up clock and a fixed random seed, against the real global pool and chain
// height. A test changes the globals, calls updateData for the data step and Frame for the
// movement, then reads the boxes.
class TimelinePageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        {
            // The inner block gives cs_main back before the page is touched, since the page's data
            // step only tries for that lock.
            SCOPED_LOCK(cs_main);
            savedHeight = nBestHeight;
        }
        // Leftover pool transactions would become extra boxes and shift the random draws of the
        // boxes after them.
        ClearPool();
        debugLines.clear();
        previousHandler = qInstallMessageHandler(CatchDebug);
        page.seedRandom(SEED);
        // The page reads nowMs through this, so time stands still until a test adds to it.
        page.setAnimationClock([this] { return nowMs; });
        // A page counts as syncing until told otherwise, and a syncing page adds no boxes. Ten of
        // ten blocks and a tip zero seconds old end that state.
        page.setSyncState({}, 10, 10, 0);
        // A hidden page skips its data step, so the tests need it shown.
        page.show();
    }

    // The message handler, the pool and the height are process-wide, so each is put back for the
    // tests that follow.
    void TearDown() override
    {
        qInstallMessageHandler(previousHandler);
        ClearPool();
        SetHeight(savedHeight);
    }

    static void ClearPool()
    {
        // Both maps are emptied under one hold of the pool's lock, so neither keeps entries for a
        // transaction the other has lost.
        SCOPED_LOCK(mempool.cs);
        mempool.mapTransactions.clear();
        mempool.mapSpentBy.clear();
    }

    static void SetHeight(int nHeight)
    {
        SCOPED_LOCK(cs_main);
        nBestHeight = nHeight;
    }

    // A pool transaction of its own (spending a made-up output n).
    static CTransaction PoolTx(uint32_t n)
    {
        CTransaction tx;
        // Each n spends a different output, so transactions with different n don't conflict. The
        // same n builds the same transaction again, with the same id, which the test of a
        // returning id relies on.
        tx.vin.emplace_back(COutPoint(uint256(0x5eedULL), n));
        tx.vout.resize(1);
        tx.nLockTime = n;
        // The lock is needed only for the insertion; the transaction is built before it and
        // returned by value.
        SCOPED_LOCK(mempool.cs);
        mempool.InsertUnchecked(tx.GetHash(), tx);
        return tx;
    }

    // The result is dropped because the tests see the removal through the page's next updateData.
    static void Remove(const CTransaction& tx) { (void)mempool.RemoveTx(tx, false); }

    // One painted frame's movement, `ms` later.
    void Frame(int ms = 100)
    {
        // The clock has to move before the frame, because the movement is worked out from the time
        // passed. The sway phase gains one unit per 200 ms, so the default 100 ms adds 0.5.
        nowMs += ms;
        page.advanceFrame();
    }

    // Boxes stand in the order they were created, the newest last. Within one data step that is
    // the order of their ids, not of the PoolTx calls.
    const TimelineTx& Item(size_t i) const { return page.items().at(i); }

    // Shared by the page and the reference generator that replays its draws. Another seed also
    // moves the swaying boxes, which could then cover pixels that the screen tests sample.
    static constexpr quint32 SEED = 20261228;
    int savedHeight = 0;
    qint64 nowMs = 0;
    QtMessageHandler previousHandler = nullptr;
    // Declared last and so destroyed first, while nowMs, which its clock reads, still exists.
    TimelinePage page;
};

TEST(TimelineSyncTest, SyncingWhileBehindThePeersOrTheTipIsOld)
{
    // Behind means fewer blocks than the total: 9 of 10 is syncing, 11 of 10 is not. Apart from
    // that, a tip age of 5400 seconds (90 minutes) is already too old, while 5399 is not.
    const struct {
        int count, total, secs;
        bool syncing;
    } cases[] = {
        {10, 10, 0, false}, {9, 10, 0, true}, {11, 10, 0, false}, {10, 10, 5399, false}, {10, 10, 5400, true},
    };
    TimelinePage page;
    EXPECT_TRUE(page.isSyncing()); // until told
    // One page goes through all cases, so each call must fully replace the state before it, in
    // both directions.
    for (const auto& c : cases) {
        page.setSyncState({}, c.count, c.total, c.secs);
        EXPECT_EQ(page.isSyncing(), c.syncing) << c.count << " " << c.total << " " << c.secs;
    }
}

TEST(TimelineSyncTest, LabelsAlternateAndNegativeNumbersGoLeft)
{
    // Positive odd numbers go right (1) and even ones left (-1). The case of -1 shows that the
    // sign comes first: it is odd, yet goes left.
    const struct {
        int number, side;
    } cases[] = {{7, 1}, {8, -1}, {1, 1}, {0, -1}, {-1, -1}, {-2, -1}, {1000001, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(TimelinePage::labelSide(c.number), c.side) << c.number;
}

TEST_F(TimelinePageTest, NewBoxesComeInPoolOrderWithTheirDrawsInOrder)
{
    std::vector<uint256> vIds;
    for (uint32_t n = 0; n < 3; ++n)
        vIds.push_back(PoolTx(n).GetHash());
    // The boxes are expected in ascending id order, whatever order the transactions were added in.
    std::sort(vIds.begin(), vIds.end());
    SetHeight(7);
    page.updateData();
    EXPECT_EQ(page.shownHeight(), 7);
    // A new height puts the column 70 px up, which is one label spacing; the frames then ease it
    // back to 0.
    EXPECT_EQ(page.columnOffset(), -70.0);

    // A second generator with the same seed gives the same stream, so the test can work out each
    // random value of the page.
    QRandomGenerator reference(SEED);
    // The mask clears the top bit, so the number is never negative and the remainders below stay
    // in range.
    auto draw = [&] { return static_cast<int>(reference.generate() & 0x7fffffff); };
    ASSERT_EQ(page.items().size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const TimelineTx& item = Item(i);
        EXPECT_EQ(item.txid, QString::fromStdString(vIds[i].ToHex()));
        EXPECT_EQ(item.txid.size(), 64);
        EXPECT_EQ(item.caption, item.txid.left(10) + QStringLiteral(" . . ."));
        // Seven draws are used per box, in exactly this order. Each call moves the reference
        // stream on, so swapping, adding or dropping one of these lines shifts all later values.
        EXPECT_EQ(item.phase, draw() % 100000);
        EXPECT_EQ(item.swayDirX, draw() % 10 % 2 == 0 ? 1 : -1);
        EXPECT_EQ(item.swayPeriodX, draw() % 20 + 10);
        // The remainder plus its offset gives 200 to 299 here; likewise the periods run from 10 to
        // 29 and the vertical amplitude from 45 to 74.
        EXPECT_EQ(item.swayAmpX, draw() % 100 + 200);
        EXPECT_EQ(item.swayDirY, draw() % 10 % 2 == 0 ? 1 : -1);
        EXPECT_EQ(item.swayPeriodY, draw() % 20 + 10);
        EXPECT_EQ(item.swayAmpY, draw() % 30 + 45);
        EXPECT_EQ(item.baseX, 0);
        // A box starts 50 px above the top edge and falls in from there.
        EXPECT_EQ(item.baseY, -50);
        EXPECT_EQ(item.state, 0);
        EXPECT_EQ(item.opacity, 1.0);
        EXPECT_EQ(item.side, 1);
    }

    // Known ids get no second box; a later id is appended after them.
    page.updateData();
    EXPECT_EQ(page.items().size(), 3u);
    PoolTx(3);
    page.updateData();
    ASSERT_EQ(page.items().size(), 4u);
    // Three boxes used 21 draws, so this must be the 22nd. It also shows that the second
    // updateData, which added nothing, drew nothing.
    EXPECT_EQ(Item(3).phase, draw() % 100000);
}

TEST_F(TimelinePageTest, ANewBoxFallsByThreeAndSettlesAt76)
{
    PoolTx(0);
    SetHeight(5);
    page.updateData();
    const double startPhase = Item(0).phase;
    // The fall covers 126 px at 3 px a frame, so frame 42 lands exactly on 76. The other 18 frames
    // show that the box stays there.
    for (int frame = 1; frame <= 60; ++frame) {
        Frame(); // 100 ms: half a unit
        // The box is centred from its first frame on: half of the page's width of 749, cut to 374.
        EXPECT_EQ(Item(0).baseX, 749 / 2);
        EXPECT_EQ(Item(0).baseY, std::min(-50 + 3 * frame, 76)) << frame;
    }
    // Sixty frames of half a unit each; the phase runs on after the box has settled.
    EXPECT_DOUBLE_EQ(Item(0).phase, startPhase + 30);
}

TEST_F(TimelinePageTest, LeavingBoxesDriftToTheHeightsSideFadeAndGo)
{
    const CTransaction a = PoolTx(0);
    const CTransaction b = PoolTx(1);
    const CTransaction c = PoolTx(2);
    SetHeight(9);
    page.updateData();
    // More than the 42 frames a fall takes, so all three boxes leave from height 76.
    for (int frame = 0; frame < 50; ++frame)
        Frame();
    const QString cTxid = QString::fromStdString(c.GetHash().ToHex());
    // Two leave in one step at an odd height: both to the right.
    Remove(a);
    Remove(b);
    page.updateData();
    for (const TimelineTx& item : page.items()) {
        // Here "left" means gone from the pool, not the left side.
        const bool fLeft = item.txid != cTxid;
        EXPECT_EQ(item.state, fLeft ? 1 : 0);
        EXPECT_EQ(item.side, 1);
    }
    // At an even height the next goes left.
    SetHeight(10);
    Remove(c);
    page.updateData();
    // Boxes are ordered by id, and ids are hashes, so the place of c has to be looked up.
    const size_t cIndex = Item(0).txid == cTxid ? 0 : Item(1).txid == cTxid ? 1 : 2;
    EXPECT_EQ(Item(cIndex).state, 1);
    EXPECT_EQ(Item(cIndex).side, -1);

    // Copied now, because the amplitude shrinks while the box leaves.
    const double ampX = Item(cIndex).swayAmpX;
    // The x values fit a step of a thirtieth of the distance to a target 100 px from the centre,
    // cut to whole pixels. At first 100 / 30 gives 3 (374 to 377); by frame 20 it is 58 / 30, so 1
    // (416 to 417). The drop slows too: 6 px in the first frame, about 2.5 a frame between frames
    // 20 and 33.
    const struct {
        int frame, rightX, leftX, y;
    } path[] = {{1, 377, 371, 82}, {10, 398, 350, 128}, {20, 417, 331, 164}, {33, 430, 318, 196}};
    int frame = 0;
    for (const auto& step : path) {
        while (frame < step.frame) {
            Frame();
            ++frame;
        }
        // At frame 33 the opacity is still 0.01, so no box may be gone yet.
        ASSERT_EQ(page.items().size(), 3u);
        for (const TimelineTx& item : page.items()) {
            EXPECT_EQ(item.baseX, item.side == 1 ? step.rightX : step.leftX) << frame;
            EXPECT_EQ(item.baseY, step.y) << frame;
            EXPECT_NEAR(item.opacity, 1 - 0.03 * frame, 1e-9);
        }
    }
    // The sway dies down by a tenth each frame; after 33 frames about 3 percent is left, so an
    // amplitude of 250 has become roughly 8.
    EXPECT_NEAR(Item(cIndex).swayAmpX, ampX * std::pow(0.9, 33), 1e-9);
    EXPECT_TRUE(debugLines.isEmpty());
    Frame(); // the 34th: faded out, collected from the last index down
    EXPECT_TRUE(page.items().empty());
    // Going from the highest index down keeps the lower indexes valid while boxes are erased. The
    // comparison is exact, so any other debug line during this test would fail it.
    EXPECT_EQ(debugLines, QStringList({"garbage collect 2", "garbage collect 1", "garbage collect 0"}));
}

TEST_F(TimelinePageTest, ABoxNearItsTargetStopsMovingSideways)
{
    const CTransaction tx = PoolTx(0);
    SetHeight(1);
    page.updateData();
    Frame();
    ASSERT_EQ(Item(0).baseX, 374);
    Remove(tx);
    page.updateData();
    // The target follows the page's width, but a thirtieth of 20 px cuts to 0, so the box stays.
    // It isn't centred again at 294 either: a leaving box no longer follows the middle of the
    // page.
    page.resize(589, 675); // target 294 + 100 = 394: 20 px away
    for (int frame = 0; frame < 10; ++frame) {
        Frame();
        EXPECT_EQ(Item(0).baseX, 374);
    }
}

TEST_F(TimelinePageTest, AnIdBackInThePoolGetsANewBoxAndBothLeaveAgain)
{
    const CTransaction tx = PoolTx(0);
    SetHeight(2);
    page.updateData();
    Remove(tx);
    page.updateData();
    // Five frames take the old box's opacity down to 0.85 without removing it.
    for (int frame = 0; frame < 5; ++frame)
        Frame();
    // This builds the same transaction, so the same id. The old box isn't revived; it goes on
    // leaving beside the new one.
    PoolTx(0);
    page.updateData();
    ASSERT_EQ(page.items().size(), 2u);
    EXPECT_EQ(Item(0).txid, Item(1).txid);
    EXPECT_EQ(Item(0).state, 1);
    EXPECT_EQ(Item(1).state, 0);
    SetHeight(3);
    Remove(tx);
    // A departure marks every box with that id. The old box, which left at height 2 and so to the
    // left, starts over: full opacity, and the right side of height 3.
    page.updateData();
    for (const TimelineTx& item : page.items()) {
        EXPECT_EQ(item.state, 1);
        EXPECT_EQ(item.opacity, 1.0);
        EXPECT_EQ(item.side, 1);
    }
}

TEST_F(TimelinePageTest, AnEmptyPoolMarksEveryBoxLeaving)
{
    const CTransaction a = PoolTx(0);
    const CTransaction b = PoolTx(1);
    page.updateData();
    // Here the pool is empty at the next step, so no remaining transaction can prompt the page to
    // compare its boxes.
    ClearPool();
    page.updateData();
    for (const TimelineTx& item : page.items())
        EXPECT_EQ(item.state, 1);
}

TEST_F(TimelinePageTest, AHiddenOrSyncingPageStandsStillAndCatchesUp)
{
    PoolTx(0);
    // Hiding alone must stop the data step; below, a visible page that is syncing is tried
    // separately.
    page.hide();
    page.updateData();
    EXPECT_TRUE(page.items().empty());
    page.show();
    page.setSyncState({}, 9, 10, 0);
    page.updateData();
    EXPECT_TRUE(page.items().empty());

    page.setSyncState({}, 10, 10, 0);
    page.updateData();
    ASSERT_EQ(page.items().size(), 1u);
    Frame();
    const double phase = Item(0).phase;
    page.setSyncState({}, 9, 10, 0);
    // Ten seconds pass here, worth 50 phase units, and none of it may show yet.
    for (int frame = 0; frame < 10; ++frame)
        Frame(1000);
    EXPECT_EQ(Item(0).phase, phase); // nothing moves while syncing
    EXPECT_EQ(Item(0).baseY, -47);
    page.setSyncState({}, 10, 10, 0);
    Frame();
    // The syncing frames didn't move the page's last frame time on, so this frame adds their 50
    // units and its own 0.5.
    EXPECT_DOUBLE_EQ(Item(0).phase, phase + 50.5); // the whole pause at once
}

TEST_F(TimelinePageTest, AHeightChangeSlidesTheColumnBackDown)
{
    SetHeight(4);
    page.updateData();
    EXPECT_EQ(page.columnOffset(), -70.0);
    Frame();
    // Each frame keeps 85 percent of the offset: -70 becomes -59.5, then -50.575.
    EXPECT_DOUBLE_EQ(page.columnOffset(), -59.5);
    Frame();
    EXPECT_DOUBLE_EQ(page.columnOffset(), -50.575);
    page.updateData(); // same height: the slide goes on
    EXPECT_DOUBLE_EQ(page.columnOffset(), -50.575);
    SetHeight(5);
    page.updateData();
    // A new height starts the slide again from -70; the rest of the old slide isn't added to it.
    EXPECT_EQ(page.columnOffset(), -70.0);
    EXPECT_EQ(page.shownHeight(), 5);
}

TEST_F(TimelinePageTest, ABusyNodeSkipsTheStepAndTheNextOneCatchesUp)
{
    PoolTx(0);
    SetHeight(6);
    // The step runs while cs_main is held elsewhere, so it has to give up at once instead of
    // waiting for the lock.
    WhileMainLockIsHeldElsewhere([&] { page.updateData(); });
    EXPECT_TRUE(page.items().empty());
    // The height shown before the first successful data step; a skipped step leaves both it and
    // the boxes alone.
    EXPECT_EQ(page.shownHeight(), 1000000);
    page.updateData();
    EXPECT_EQ(page.items().size(), 1u);
    EXPECT_EQ(page.shownHeight(), 6);
}

} // namespace

namespace {

// Adds real painting to the fixture, with colours read back from saved screenshots.
class TimelinePageOnScreen : public TimelinePageTest
{
protected:
    QImage Painted(const QString& name)
    {
        // The painted frame needs its own 100 ms, as in Frame, since painting works from the same
        // clock.
        nowMs += 100;
        return QImage(SaveScreenshot(&page, name));
    }

    // Sixty frames outlast the fall of 42 and leave less than a hundredth of a pixel of the 70 px
    // slide.
    void Settle(int frames = 60)
    {
        for (int frame = 0; frame < frames; ++frame)
            Frame();
    }

    static QColor Background() { return {239, 240, 244}; }
};

// Within two steps per channel: the newest label is still a hair short of opaque.
::testing::AssertionResult Near(const QColor& actual, const QColor& expected)
{
    if (std::abs(actual.red() - expected.red()) <= 2 && std::abs(actual.green() - expected.green()) <= 2 &&
        std::abs(actual.blue() - expected.blue()) <= 2)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.name().toStdString() << " is not " << expected.name().toStdString();
}

TEST_F(TimelinePageOnScreen, TheColumnTheLabelsAndTheBoxes)
{
    std::vector<CTransaction> vTx;
    for (uint32_t n = 0; n < 6; ++n)
        vTx.push_back(PoolTx(n));
    SetHeight(3); // a short chain: labels run below #0
    page.updateData();
    Settle();
    const QImage image = Painted(QStringLiteral("timeline_pool"));
    ASSERT_EQ(image.size(), QSize(749, 675));
    const int cx = 374;
    EXPECT_EQ(image.pixelColor(1, 500), QColor(207, 207, 207));
    // Height 600 is 51 px below the lowest label checked here, clear of its dot, so the bare line
    // shows.
    EXPECT_EQ(image.pixelColor(cx, 600), QColor(0xd6, 0xda, 0xdd));
    EXPECT_EQ(image.pixelColor(cx + 20, 600), Background());
    // Row i carries the number 3 - i, so the rows read 3, 2, 1, 0, -1, -2. By the side rule only 3
    // and 1 go right.
    const struct {
        int i, side;
    } labels[] = {{0, 1}, {1, -1}, {2, 1}, {3, -1}, {4, -1}, {5, -1}};
    for (const auto& label : labels) {
        const int y = 199 + 70 * label.i; // the slide has eased to just under 0
        EXPECT_TRUE(Near(image.pixelColor(cx, y), QColor(0xFF, 0x7F, 0x00))) << label.i;
        EXPECT_TRUE(Near(image.pixelColor(cx, y + 8), Qt::white)) << label.i;
        EXPECT_TRUE(Near(image.pixelColor(cx + 50 * label.side, y), Qt::white)) << label.i;
        EXPECT_TRUE(Near(image.pixelColor(cx - 50 * label.side, y), Background())) << label.i;
    }
    // The topmost box, where its sway put it in this frame.
    const TimelineTx& top = page.items().back();
    // The base position is the middle of the sway. The horizontal amplitude grows with the page's
    // width relative to 700, so 250 becomes 267 at 749; the vertical one isn't scaled. The cast
    // cuts toward zero and has to match the page's own rounding, or the border is missed by a
    // pixel.
    const int x = static_cast<int>(top.swayDirX * std::sin(top.phase / top.swayPeriodX) * top.swayAmpX * 749 / 700 +
                                   top.baseX);
    const int y = static_cast<int>(std::cos(top.phase / top.swayPeriodY) * top.swayDirY * top.swayAmpY + top.baseY);
    // The point (x, y) is the middle of the caption, and the border runs one pixel outside the
    // caption's width on both sides.
    const int left = x - top.captionWidth / 2;
    EXPECT_EQ(image.pixelColor(left - 1, y), QColor(255, 175, 63));
    EXPECT_EQ(image.pixelColor(left + top.captionWidth + 1, y), QColor(255, 175, 63));

    // Half of them mined: they drift toward the line and fade.
    SetHeight(4);
    for (uint32_t n = 0; n < 3; ++n)
        Remove(vTx[n]);
    page.updateData();
    // Fifteen frames bring the leaving boxes to an opacity of 0.55, so they are still visible in
    // the picture.
    Settle(15);
    (void)Painted(QStringLiteral("timeline_leaving"));
}

TEST_F(TimelinePageOnScreen, WhileSyncingOnlyThePreloaderTurns)
{
    PoolTx(0);
    page.updateData();
    Settle();
    page.setSyncState({}, 5, 10, 0);
    const QImage image = Painted(QStringLiteral("timeline_syncing"));
    const int cx = 374;
    EXPECT_EQ(image.pixelColor(cx + 50, 199), Background()); // no labels
    // This height is where the second label's dot was; the plain line colour shows that the column
    // stays while its dots go.
    EXPECT_EQ(image.pixelColor(cx, 269), QColor(0xd6, 0xda, 0xdd)); // no dots
    EXPECT_EQ(page.items().at(0).baseY, 76); // boxes kept, not drawn
    // The preloader at the centre (337 = 675 / 2), turned 10 degrees by 25 ms.
    const QRect centre(cx - 32, 337 - 32, 64, 64);
    // Full red with little blue leaves out white, the background and the line, so only the orange
    // of the preloader is counted.
    auto orange = [&](const QImage& shot) {
        int count = 0;
        for (int y = centre.top(); y <= centre.bottom(); ++y)
            for (int x = centre.left(); x <= centre.right(); ++x)
                count += shot.pixelColor(x, y).red() == 255 && shot.pixelColor(x, y).blue() < 100;
        return count;
    };
    EXPECT_GT(orange(image), 20);
    // Painted adds 100 ms itself, so taking 100 off here leaves a net step of 25 ms.
    nowMs += 25 - 100;
    const QImage turned = Painted(QStringLiteral("timeline_syncing_turned"));
    EXPECT_GT(orange(turned), 20);
    // Both pictures were shown to hold orange pixels, so a difference means the preloader turned,
    // not that it vanished.
    EXPECT_NE(image.copy(centre), turned.copy(centre));
}

} // namespace
