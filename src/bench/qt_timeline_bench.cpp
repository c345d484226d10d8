// The timeline page's two hot paths, each beside its floor:
//   BM_TimelineDataStep/N  the 500 ms data step on a pool of N transactions
//                          of which 1% left (and as many came) since the last
//   BM_ListTxIds/N         the pool listing its ids alone, on the same pool
//   BM_TimelinePaint/N     one frame of the page with N boxes
//   BM_QPainterBoxes/N     the same shapes drawn by bare painter calls with
//                          prepared texts
#include "qt/appfonts.h"
#include "qt/timelinepage.h"

#include "chain.h"
#include "sync.h"
#include "transaction.h"
#include "txmempool.h"

#include <QFontMetrics>
#include <QImage>
#include <QLoggingCategory>
#include <QPainter>
#include <QStaticText>

#include <benchmark/benchmark.h>

#include <cmath>
#include <deque>
#include <vector>

namespace {

// A pool whose oldest 1% is replaced by new transactions at each turn.
class TurningPool
{
public:
    explicit TurningPool(int nSize)
    {
        Clear();
        for (int i = 0; i < nSize; ++i)
            Add();
    }
    ~TurningPool() { Clear(); }

    void Turn()
    {
        const size_t nLeaving = std::max<size_t>(1, vTx.size() / 100);
        for (size_t i = 0; i < nLeaving; ++i) {
            (void)mempool.RemoveTx(vTx.front(), false);
            vTx.pop_front();
            Add();
        }
    }

private:
    static void Clear()
    {
        SCOPED_LOCK(mempool.cs);
        mempool.mapTransactions.clear();
        mempool.mapSpentBy.clear();
    }

    void Add()
    {
        CTransaction tx;
        tx.vin.emplace_back(COutPoint(uint256(0xbe4cULL), nNext));
        tx.vout.resize(1);
        tx.nLockTime = nNext++;
        SCOPED_LOCK(mempool.cs);
        mempool.InsertUnchecked(tx.GetHash(), tx);
        vTx.push_back(tx);
    }

    std::deque<CTransaction> vTx;
    uint32_t nNext = 0;
};

// A shown page past its sync with the pool already on it.
void ShowPage(TimelinePage& page)
{
    (void)RegisterAppFonts();
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false")); // "garbage collect" lines
    page.setSyncState({}, 10, 10, 0);
    page.show();
    page.updateData();
}

// The frames painted between two data steps (33 ms against 500 ms): boxes
// that left fade out and are removed as they would be.
void PaintedFramesBetweenSteps(TimelinePage& page)
{
    for (int frame = 0; frame < 15; ++frame)
        page.advanceFrame();
}

// Both run the page's life between steps (the pool turns, 15 frames are
// painted, boxes fade and go) untimed, so the pool sits in the same heap
// and caches; one times the data step, the other the listing inside it.
void BM_TimelineDataStep(benchmark::State& state)
{
    TurningPool pool(static_cast<int>(state.range(0)));
    TimelinePage page;
    ShowPage(page);
    for (auto _ : state) {
        state.PauseTiming();
        pool.Turn();
        PaintedFramesBetweenSteps(page);
        state.ResumeTiming();
        page.updateData();
    }
    state.counters["boxes"] = static_cast<double>(page.items().size());
}
BENCHMARK(BM_TimelineDataStep)->Arg(1000)->Arg(10000);

void BM_ListTxIds(benchmark::State& state)
{
    TurningPool pool(static_cast<int>(state.range(0)));
    TimelinePage page;
    ShowPage(page);
    std::vector<uint256> vIds;
    for (auto _ : state) {
        state.PauseTiming();
        pool.Turn();
        PaintedFramesBetweenSteps(page);
        state.ResumeTiming();
        mempool.ListTxIds(vIds);
        benchmark::DoNotOptimize(vIds.data());
        state.PauseTiming();
        page.updateData();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ListTxIds)->Arg(1000)->Arg(10000);

constexpr int kWidth = 749;
constexpr int kHeight = 675;

void BM_TimelinePaint(benchmark::State& state)
{
    TurningPool pool(static_cast<int>(state.range(0)));
    TimelinePage page;
    ShowPage(page);
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    for (int frame = 0; frame < 60; ++frame) // settled, texts laid out
        page.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    for (auto _ : state) {
        page.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_TimelinePaint)->Arg(10)->Arg(300);

QStaticText Prepared(const QString& text, const QFont& font)
{
    QStaticText prepared(text);
    prepared.prepare(QTransform(), font);
    return prepared;
}

struct Box {
    QRect fill;
    QPoint text;
    QStaticText caption;
};

// The page's frame as fixed shapes: background, column, 31 labelled dots, the boxes.
void PaintShapes(QPainter& painter, const std::vector<Box>& boxes, const QFont& labelFont,
                 const std::vector<QStaticText>& labels, const std::vector<int>& labelWidths, const QFont& boxFont)
{
    const int cx = kWidth / 2;
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter.fillRect(QRect(0, 0, kWidth, kHeight), QColor(239, 240, 244));
    painter.fillRect(QRect(0, 0, 3, kHeight), QColor(207, 207, 207));
    painter.setPen(QPen(QColor(0xdf, 0xdf, 0xdf), 6, Qt::DotLine));
    painter.drawLine(cx, 0, cx, 200);
    painter.fillRect(QRect(cx - 3, 200, 6, kHeight), QColor(0xd6, 0xda, 0xdd));
    painter.setFont(labelFont);
    for (int i = 0; i < 31; ++i) {
        const int y = 200 + 70 * i;
        const int side = i % 2 == 0 ? 1 : -1;
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawEllipse(cx - 10, y - 10, 20, 20);
        painter.setBrush(QColor(0xFF, 0x7F, 0x00));
        painter.drawEllipse(cx - 6, y - 6, 12, 12);
        painter.setBrush(Qt::white);
        const QPoint pointer[3] = {QPoint(cx + 25 * side, y), QPoint(cx + 40 * side, y + 8),
                                   QPoint(cx + 40 * side, y - 8)};
        painter.drawPolygon(pointer, 3);
        const int w = labelWidths[i];
        painter.drawRoundedRect(QRectF(side == 1 ? cx + 40 : cx - w - 80, y - 20, w + 40, 40), 10, 10,
                                Qt::AbsoluteSize);
        painter.setPen(Qt::black);
        painter.drawStaticText(side == 1 ? cx + 60 : cx - 60 - w, y - 11, labels[i]);
    }
    painter.setFont(boxFont);
    for (const Box& box : boxes) {
        painter.fillRect(box.fill, QColor(255, 175, 63));
        painter.drawStaticText(box.text, box.caption);
    }
}

void BM_QPainterBoxes(benchmark::State& state)
{
    (void)RegisterAppFonts();
    const QFont labelFont = OpenSansFont(75, 16);
    const QFont boxFont = OpenSansFont(50, 12);
    std::vector<QStaticText> labels;
    std::vector<int> labelWidths;
    for (int i = 0; i < 31; ++i) {
        const QString text = QStringLiteral("#") + QString::number(123456 - i);
        labels.push_back(Prepared(text, labelFont));
        labelWidths.push_back(QFontMetrics(labelFont).horizontalAdvance(text));
    }
    std::vector<Box> boxes;
    const QFontMetrics metrics(boxFont);
    for (int i = 0; i < state.range(0); ++i) {
        const QString caption = QStringLiteral("%1 . . .").arg(0x3a5f00 + i * 7919, 10, 16, QLatin1Char('0'));
        const int w = metrics.horizontalAdvance(caption);
        const int x = static_cast<int>(374 + 250 * std::sin(i)) - w / 2;
        const int y = static_cast<int>(76 + 60 * std::cos(i)) - metrics.height() / 2;
        boxes.push_back({QRect(x - 2, y - 2, w + 4, metrics.height() + 4), QPoint(x, y), Prepared(caption, boxFont)});
    }
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&image);
        PaintShapes(painter, boxes, labelFont, labels, labelWidths, boxFont);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_QPainterBoxes)->Arg(10)->Arg(300);

} // namespace
