/*
 * Paints the block column and the pool's boxes from state that two timers drive. The data step
 * compares the pool's ids with the previous listing, adds boxes for new ids and marks departed
 * ones as leaving. Each paint then moves the boxes one frame, drops the faded ones and draws the
 * rest, so speed follows the number of paints, apart from the sway and the preloader, which follow
 * the clock. The drawing helpers share one member painter and work only between its begin and end
 * in paintEvent.
 */
#include "timelinepage.h"

#include "appfonts.h"
#include "chain.h"
#include "sync.h"
#include "txmempool.h"

#include <QDateTime>
#include <QDebug>
#include <QFontMetrics>
#include <QPolygon>
#include <QTimer>

#include <algorithm>
#include <bitset>
#include <cmath>

namespace {

constexpr int REPAINT_INTERVAL_MS = 33;
constexpr int DATA_INTERVAL_MS = 500;
// Must not exceed the size of the labels array in the header, since labelText takes slots modulo
// this count.
constexpr int DOT_COUNT = 31;
constexpr int DOT_SPACING = 70;
constexpr int COLUMN_TOP = 200;

const QColor BACKGROUND(239, 240, 244);
const QColor LEFT_EDGE(207, 207, 207);
const QColor BOX_FILL(255, 175, 63);

// Preparing with the font used for painting does the layout here, so that drawStaticText need not
// do it in the paint.
QStaticText RichText(const QString& text, const QFont& font)
{
    QStaticText prepared(text);
    prepared.setTextFormat(Qt::RichText);
    prepared.prepare(QTransform(), font);
    return prepared;
}

// The bit of an id in the departure filter.
size_t FilterBit(const uint256& id) { return id.begin()[0] | (id.begin()[1] & 0x0f) << 8; }

// Most significant byte first, as ids are shown everywhere.
QString HexText(const uint256& id)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    QString text(2 * static_cast<int>(uint256::size()), Qt::Uninitialized);
    QChar* out = text.data();
    // The bytes are stored least significant first, so the walk runs from the end back to the
    // start.
    for (const unsigned char* byte = id.end(); byte != id.begin();) {
        --byte;
        *out++ = QLatin1Char(DIGITS[*byte >> 4]);
        *out++ = QLatin1Char(DIGITS[*byte & 0x0f]);
    }
    return text;
}

} // namespace

// The text heights are measured from the two fonts, so the fonts must stay declared before them in
// the class. The page starts as syncing and shows the preloader until setSyncState says otherwise.
TimelinePage::TimelinePage(QWidget* parent)
    : QWidget(parent), repaintTimer(new QTimer(this)), dataTimer(new QTimer(this)),
      boxFont(OpenSansFont(50, 12)), labelFont(OpenSansFont(75, 16)), boxTextHeight(QFontMetrics(boxFont).height()),
      labelTextHeight(QFontMetrics(labelFont).height()), preloader(QStringLiteral(":/ui/icons/preloader"))
{
    setObjectName(QStringLiteral("TimelinePage"));
    resize(749, 675);
    setWindowTitle(tr("Form"));
    random.seed(static_cast<quint32>(QDateTime::currentSecsSinceEpoch()));
    repaintTimer->setTimerType(Qt::PreciseTimer);
    repaintTimer->setInterval(REPAINT_INTERVAL_MS);
    connect(repaintTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    dataTimer->setInterval(DATA_INTERVAL_MS);
    connect(dataTimer, &QTimer::timeout, this, &TimelinePage::updateData);
    repaintTimer->start();
    dataTimer->start();
    clock.start();
    clockMs = [this] { return clock.elapsed(); };
}

void TimelinePage::setSyncState(const QStringList& /*texts*/, int count, int nTotalBlocks, int secs)
{
    // An age of 5399 s still counts as current; 5400 s, an hour and a half, does not.
    syncing = count < nTotalBlocks || secs > 5399;
}

void TimelinePage::setAnimationClock(std::function<qint64()> elapsedMs) { clockMs = std::move(elapsedMs); }

// Five animation units per second: a 33 ms frame adds 0.165 to each box's phase.
double TimelinePage::animationTime() const { return static_cast<double>(clockMs()) / 1000.0 * 5; }

void TimelinePage::updateData()
{
    // Skipped steps lose nothing lasting: knownTxids stays as it was, and the next completed step
    // finds the whole difference.
    if (!isVisible() || syncing)
        return;
    int nHeight = 0;
    {
        // Height and pool read together, so a block's departures come with
        // its height; a busy node is asked again at the next step.
        SCOPED_TRY_LOCK(cs_main, lockMain);
        if (!lockMain.OwnsLock())
            return;
        nHeight = nBestHeight;
        mempool.ListTxIds(poolIds);
    }
    // Runs after the lock is released, so cs_main is held only while the height and the ids are
    // read.
    applyPoolIds(nHeight);
    currentHeight = nHeight;
    // A new block moves the older ones down one place. Starting 70 pixels higher, one DOT_SPACING,
    // draws the former top block at 200 + 70 - 70 = 200, where it was, and the column then slides
    // down. A jump of several blocks also slides by just one place.
    if (nHeight != previousHeight)
        scrollOffset = -70.0;
    previousHeight = nHeight;
}

// Both lists ascending: one merge finds the new ids (in pool order, which
// fixes the order of the random draws) and the departed ones.
void TimelinePage::applyPoolIds(int nHeight)
{
    std::vector<uint256> vDeparted;
    auto known = knownTxids.cbegin();
    const auto knownEnd = knownTxids.cend();
    // With known {A, C, D} and pool {B, C}: A is below B and has departed, B is new, C matches,
    // and D, left over after the loop, has departed too.
    for (const uint256& id : poolIds) {
        while (known != knownEnd && *known < id)
            vDeparted.push_back(*known++);
        if (known != knownEnd && *known == id)
            ++known;
        else
            appendItem(id);
    }
    vDeparted.insert(vDeparted.end(), known, knownEnd);
    // The swap makes this listing the known one and leaves the old buffer for the next step to
    // fill.
    knownTxids.swap(poolIds);
    if (!vDeparted.empty())
        markLeaving(vDeparted, nHeight);
}

// The seven draws run in a fixed order, so the same seed and the same ids give the same boxes;
// adding or moving a draw changes all that follow. drawRandom clears the sign bit, which keeps the
// remainders from going negative: periods are 10 to 29, amplitudes 200 to 299 across and 45 to 74
// down.
void TimelinePage::appendItem(const uint256& id)
{
    TimelineTx item;
    item.id = id;
    item.txid = HexText(id);
    item.caption = item.txid.left(10) + QStringLiteral(" . . .");
    item.phase = drawRandom() % 100000;
    item.swayDirX = drawRandom() % 2 == 0 ? 1 : -1;
    item.swayPeriodX = drawRandom() % 20 + 10;
    item.swayAmpX = drawRandom() % 100 + 200;
    item.swayDirY = drawRandom() % 2 == 0 ? 1 : -1;
    item.swayPeriodY = drawRandom() % 20 + 10;
    item.swayAmpY = drawRandom() % 30 + 45;
    txItems.push_back(std::move(item));
}

// vDeparted ascending. One pass over the boxes; a bit filter keeps the
// exact search off nearly every box that stays.
void TimelinePage::markLeaving(const std::vector<uint256>& vDeparted, int nHeight)
{
    // 4096 bits match FilterBit's 12: the first byte plus the low half of the second. Bytes 0x34,
    // 0x12 give 0x234. Different ids can share a bit, so a hit still needs the exact search.
    std::bitset<4096> filter;
    for (const uint256& id : vDeparted)
        filter.set(FilterBit(id));
    // The same odd and even rule as labelSide, so the boxes drift to the side of the new block's
    // label.
    const int side = nHeight % 2 == 1 ? 1 : -1;
    for (TimelineTx& item : txItems) {
        if (!filter.test(FilterBit(item.id)) || !std::binary_search(vDeparted.begin(), vDeparted.end(), item.id))
            continue;
        item.state = 1;
        item.opacity = 1.0;
        item.side = side;
    }
}

void TimelinePage::advanceFrame()
{
    if (!syncing) {
        // The offset shrinks by 15% a frame, -70, -59.5, -50.6 and so on, and is under one pixel
        // after 27 frames.
        if (scrollOffset < 0)
            scrollOffset *= 0.85;
        const double now = animationTime();
        moveItems(now - lastFrameTime);
        // Not updated while syncing, so the first frame afterwards adds the whole gap to the
        // phases; that shifts only the point in the sway, as the other steps are per frame.
        lastFrameTime = now;
    }
    collectGarbage();
}

void TimelinePage::moveItems(double dt)
{
    const int cx = width() / 2;
    for (TimelineTx& item : txItems) {
        item.phase += dt;
        // A floating box falls 3 pixels a frame from -50 and rests at 76, the first value above
        // 74. Its baseX is set anew each time, so it follows a resized window.
        if (item.state == 0) {
            item.baseX = cx;
            if (item.baseY <= 74)
                item.baseY += 3;
            continue;
        }
        // From 1.0 the opacity drops to zero or below in the 34th frame, and collectGarbage then
        // removes the box.
        item.opacity -= 0.03;
        // Integer division sets the pace: 100 pixels away the step is 3, at 59 it is 1, below 30
        // it is 0. The box therefore stops short of the target and never passes it, and just one
        // of the two branches moves it.
        const int target = cx + item.side * 100;
        if (target >= item.baseX)
            item.baseX += (target - item.baseX) / 30;
        if (target < item.baseX)
            item.baseX -= (item.baseX - target) / 30;
        item.swayAmpX *= 0.9;
        item.swayAmpY *= 0.9;
        if (item.baseY <= 269)
            item.baseY += (270 - item.baseY) / 30;
    }
}

void TimelinePage::collectGarbage()
{
    // The logged indexes are positions before the removal, which is why the log loop comes first.
    for (int i = static_cast<int>(txItems.size()) - 1; i >= 0; --i) {
        if (txItems[i].state == 1 && txItems[i].opacity <= 0)
            qDebug() << "garbage collect" << i;
    }
    std::erase_if(txItems, [](const TimelineTx& item) { return item.state == 1 && item.opacity <= 0; });
}

void TimelinePage::paintEvent(QPaintEvent* /*event*/)
{
    painter.begin(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    drawBackground();
    // The faded boxes go before drawing: at opacity 0 they would show nothing.
    advanceFrame();
    if (syncing) {
        drawPreloader();
    } else {
        drawColumn();
        drawItems();
    }
    painter.end();
}

void TimelinePage::drawBackground()
{
    const int cx = width() / 2;
    painter.fillRect(rect(), BACKGROUND);
    painter.fillRect(QRect(0, 0, 3, height()), LEFT_EDGE);
    painter.setPen(QPen(QColor(0xdf, 0xdf, 0xdf), 6, Qt::DotLine));
    painter.drawLine(cx, 0, cx, COLUMN_TOP);
    painter.fillRect(QRect(cx - 3, COLUMN_TOP, 6, height()), QColor(0xd6, 0xda, 0xdd));
}

void TimelinePage::drawPreloader()
{
    // 20 times 20 makes 400 degrees a second, about 13 degrees per 33 ms frame.
    const float b = static_cast<float>(clockMs()) / 1000.0f * 20.0f;
    drawRotatedImage(width() / 2, height() / 2, preloader, 20.0 * b);
}

void TimelinePage::drawColumn()
{
    const int cx = width() / 2;
    for (int i = 0; i < DOT_COUNT; ++i) {
        // The newest dot and its label fade in as the column slides: 0 at offset -70, 0.5 at -35,
        // 1 at rest.
        painter.setOpacity(i == 0 ? 1 + scrollOffset / 70 : 1.0);
        const int y = static_cast<int>(scrollOffset + COLUMN_TOP + DOT_SPACING * i);
        drawDot(cx, y, 10, 6, QColor(0xFF, 0x7F, 0x00));
        const int number = currentHeight - i;
        int textWidth = 0;
        const QStaticText& text = labelText(number, textWidth);
        drawItem(cx, y, 40, text, textWidth, labelSide(number));
    }
}

const QStaticText& TimelinePage::labelText(int number, int& width)
{
    // The 31 consecutive heights shown fall into 31 different slots, so a new block lays out one
    // label: 101 takes the slot of 70, both 8 modulo 31. Adding DOT_COUNT keeps the index of a
    // negative number in range: -1 goes to slot 30. A width of 0 marks a slot not yet filled.
    Label& label = labels[static_cast<size_t>((number % DOT_COUNT + DOT_COUNT) % DOT_COUNT)];
    if (label.width == 0 || label.number != number) {
        const QString text = QStringLiteral("#") + QString::number(number);
        label.number = number;
        label.text = RichText(text, labelFont);
        label.width = QFontMetrics(labelFont).horizontalAdvance(text);
    }
    width = label.width;
    return label.text;
}

void TimelinePage::drawItems()
{
    const int w = width();
    painter.setFont(boxFont);
    painter.setPen(Qt::black);
    painter.setBrush(Qt::NoBrush);
    const QFontMetrics metrics(boxFont);
    const int th = boxTextHeight;
    for (TimelineTx& item : txItems) {
        if (item.captionWidth < 0) {
            item.captionWidth = metrics.horizontalAdvance(item.caption);
            item.captionText = RichText(item.caption, boxFont);
        }
        const int tw = item.captionWidth;
        // The sideways sway scales with the page: an amplitude of 200 reaches 200 pixels at width
        // 700 and 400 at 1400.
        const int x = static_cast<int>(item.swayDirX * std::sin(item.phase / item.swayPeriodX) * item.swayAmpX * w / 700 +
                                       item.baseX);
        const int y = static_cast<int>(std::cos(item.phase / item.swayPeriodY) * item.swayDirY * item.swayAmpY + item.baseY);
        painter.setOpacity(item.opacity);
        const int left = x - tw / 2;
        const int top = y - th / 2;
        painter.fillRect(QRect(left - 2, top - 2, tw + 4, th + 4), BOX_FILL);
        painter.drawStaticText(left, top, item.captionText);
    }
    painter.setOpacity(1.0);
}

void TimelinePage::drawDot(int x, int y, int outerRadius, int innerRadius, const QColor& colour)
{
    painter.setPen(Qt::NoPen);
    brush.setStyle(Qt::SolidPattern);
    brush.setColor(Qt::white);
    painter.setBrush(brush);
    painter.drawEllipse(x - outerRadius, y - outerRadius, 2 * outerRadius, 2 * outerRadius);
    brush.setColor(colour);
    painter.setBrush(brush);
    painter.drawEllipse(x - innerRadius, y - innerRadius, 2 * innerRadius, 2 * innerRadius);
}

void TimelinePage::drawItem(int x, int y, int boxHeight, const QStaticText& text, int textWidth, int side)
{
    painter.setFont(labelFont);
    painter.setPen(Qt::NoPen);
    brush.setStyle(Qt::SolidPattern);
    brush.setColor(Qt::white);
    painter.setBrush(brush);
    // The tip is 25 pixels from the line and the base 40, where the rounded box begins; side
    // mirrors it.
    const QPoint pointer[3] = {QPoint(x + 25 * side, y), QPoint(x + 40 * side, y + 8), QPoint(x + 40 * side, y - 8)};
    painter.drawPolygon(pointer, 3);
    const double top = y - boxHeight / 2;
    // The box is 40 wider than its text, 20 on each side. On the left, with x = 374 and a text of
    // 60, it spans 234 to 334 and the text 254 to 314.
    const double left = side == 1 ? x + 40 : x - textWidth - 80;
    painter.drawRoundedRect(QRectF(left, top, textWidth + 40, boxHeight), 10, 10, Qt::AbsoluteSize);
    painter.setPen(Qt::black);
    const int textTop = y - labelTextHeight / 2;
    painter.drawStaticText(side == 1 ? x + 60 : x - 60 - textWidth, textTop, text);
    // Ends the fade that drawColumn set for the newest block.
    painter.setOpacity(1.0);
}

void TimelinePage::drawRotatedImage(int x, int y, const QImage& image, double degrees)
{
    if (image.isNull())
        return;
    // The turned image is larger than the original, so centring by its own size keeps the middle
    // in place.
    const QImage rotated = image.transformed(QTransform().rotate(degrees), Qt::FastTransformation);
    painter.drawImage(x - rotated.width() / 2, y - rotated.height() / 2, rotated);
}
