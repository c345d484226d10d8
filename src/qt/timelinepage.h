// The wallet's first page: a painted time line of the chain, one dot per
// block labelled "#height", with every memory-pool transaction as a small
// swaying box that drops in from the top and, once the transaction has left
// the pool, drifts toward the line and fades out. While the node catches up
// a turning preloader stands in for it all.
//
//   TimelinePage* page = new TimelinePage;
//   page->setSyncState(texts, count, nTotalBlocks, secs); // from the wallet view
//
// GUI thread only. A 500 ms data step reads the chain height and the pool's
// ids under cs_main, taken only by trying (a busy node skips the step); a
// 33 ms timer repaints, and all movement happens in the paint.
#ifndef TOVALINE_QT_TIMELINEPAGE_H
#define TOVALINE_QT_TIMELINEPAGE_H

#include "uint256.h"

#include <QBrush>
#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QStaticText>
#include <QStringList>
#include <QWidget>

#include <array>
#include <functional>
#include <vector>

class ClientModel;
class QTimer;
class WalletModel;

// One pool transaction on the page.
struct TimelineTx {
    QString txid;    // 64 lower-case hex digits, most significant byte first
    QString caption; // the first 10 digits and " . . ."
    int baseX = 0;
    int baseY = -50;
    double phase = 0; // the box's own clock, in animation units
    int swayDirX = 1;
    double swayPeriodX = 10;
    double swayAmpX = 200;
    int swayDirY = 1;
    double swayPeriodY = 10;
    double swayAmpY = 45;
    int state = 0; // 0 floating (in the pool), 1 leaving
    double opacity = 1.0;
    int side = 1; // where a leaving box drifts: +1 right, -1 left

    uint256 id;
    // Laid out with the box font at the first paint.
    QStaticText captionText;
    int captionWidth = -1;
};

class TimelinePage : public QWidget
{
    Q_OBJECT

public:
    explicit TimelinePage(QWidget* parent = nullptr);

    void attachClientModel(ClientModel* model) { clientModel = model; }
    void attachWalletModel(WalletModel* model) { walletModel = model; }
    // Syncing while count < nTotalBlocks or the best block is older than
    // 5399 s; the texts are not shown here. Shown at the next repaint.
    void setSyncState(const QStringList& texts, int count, int nTotalBlocks, int secs);

    // The frame step's movement without drawing: eases the column, moves
    // the boxes by the clock and removes the faded ones. paintEvent runs it
    // before drawing; nothing moves while syncing.
    void advanceFrame();

    // Test seams: the draws of new boxes, and the milliseconds the animation reads.
    void seedRandom(quint32 seed) { random.seed(seed); }
    void setAnimationClock(std::function<qint64()> elapsedMs);

    // What the painter shows (read by tests).
    [[nodiscard]] bool isSyncing() const { return syncing; }
    [[nodiscard]] const std::vector<TimelineTx>& items() const { return txItems; }
    [[nodiscard]] int shownHeight() const { return currentHeight; }
    [[nodiscard]] double columnOffset() const { return scrollOffset; }
    // The side of the label "#number": +1 right of the line, -1 left.
    [[nodiscard]] static int labelSide(int number) { return number % 2 == 1 ? 1 : -1; }

public Q_SLOTS:
    void updateData();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyPoolIds(int nHeight);
    void appendItem(const uint256& id);
    void markLeaving(const std::vector<uint256>& vDeparted, int nHeight);
    void moveItems(double dt);
    void collectGarbage();
    [[nodiscard]] int drawRandom() { return static_cast<int>(random.generate() & 0x7fffffff); }
    [[nodiscard]] double animationTime() const;

    void drawBackground();
    void drawColumn();
    void drawItems();
    void drawPreloader();
    void drawDot(int x, int y, int outerRadius, int innerRadius, const QColor& colour);
    void drawItem(int x, int y, int boxHeight, const QStaticText& text, int textWidth, int side);
    void drawRotatedImage(int x, int y, const QImage& image, double degrees);
    const QStaticText& labelText(int number, int& width);

    QTimer* repaintTimer;
    QTimer* dataTimer;
    QElapsedTimer clock;
    std::function<qint64()> clockMs;
    double lastFrameTime = 0;
    QPainter painter;
    QBrush brush;
    bool syncing = true;
    double scrollOffset = 0;
    int currentHeight = 1000000;
    int previousHeight = 999999;
    std::vector<TimelineTx> txItems;
    // The pool's ids at the last step, ascending: the ids seen in the pool
    // and not yet seen to leave it.
    std::vector<uint256> knownTxids;
    std::vector<uint256> poolIds; // the step's listing; keeps its room
    ClientModel* clientModel = nullptr;
    WalletModel* walletModel = nullptr;

    QRandomGenerator random;
    QFont boxFont;
    QFont labelFont;
    int boxTextHeight;
    int labelTextHeight;
    QImage preloader;
    // The 31 labels, laid out for the heights they show.
    struct Label {
        int number = 0;
        QStaticText text;
        int width = 0;
    };
    std::array<Label, 31> labels;
};

#endif
