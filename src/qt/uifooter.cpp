/*
 * Draws the strip at the bottom of the main window from state that its slots prepare in advance.
 * setProgressInfo and setNumConnections store numbers, laid-out texts and image indices, then call
 * update, so paintEvent has little to compute. The four chain figures are child labels instead,
 * which updateDataLabels refills and places again. The dataLabels list ties these together by
 * position, with a caption at each even index and its value right after it.
 */
#include "uifooter.h"

#include "appfonts.h"
#include "chain.h"
#include "chainparams.h"
#include "rpcblockchain.h"
#include "rpcmining.h"
#include "sync.h"

#include <QColor>
#include <QDebug>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>

namespace {

constexpr int kFooterHeight = 75;
// Used as the total while the real one is reported as 0; it keeps the bar's division valid and the
// bar close to empty.
constexpr int kUnknownTotal = 100000000;
// In seconds. An age of 5399 still counts as synced; 5400, which is 90 minutes, does not.
constexpr int kSyncedAgeLimit = 5399;

const char* const kCaptions[4] = {"Block Count:", "Total Coinsupply:", "Network Hashrate:", "Difficulty:"};
const char* const kCaptionStyle = ".QLabel{color:#EEEEEE; font: 11px \"Open Sans\";}";
const char* const kValueStyle = ".QLabel{color:#EE6F00; font: 11px \"Open Sans\";}";

QPixmap LoadLed(const QString& suffix)
{
    return QPixmap(QStringLiteral(":/ui/icons/LED_") + suffix);
}

// Index of a LED text in ledImages: digits in order, then "X".
int LedIndex(const QString& suffix)
{
    return suffix == QLatin1String("X") ? 10 : suffix.toInt();
}

} // namespace

UIFooter::UIFooter(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("UIFooter"));
    resize(2000, kFooterHeight);
    setContentsMargins(0, 0, 0, 0);
    qDebug() << "uifooter constructor";

    // Caption first, then value: layoutLabels and setValueTexts both depend on this order.
    for (const char* caption : kCaptions) {
        addLabel(QString::fromLatin1(caption), QString::fromLatin1(kCaptionStyle));
        addLabel(QStringLiteral("-"), QString::fromLatin1(kValueStyle));
    }
    layoutLabels();

    paintFont = OpenSansFont(50, 11);
    for (int digit = 0; digit < 10; ++digit)
        ledImages[digit] = LoadLed(QString::number(digit));
    // Slot 10 is the unlit image, matching LedIndex and the initial ledShown.
    ledImages[10] = LoadLed(QStringLiteral("X"));
}

QLabel* UIFooter::addLabel(const QString& text, const QString& style)
{
    QLabel* label = new QLabel(this);
    dataLabels.append(label);
    label->setText(text);
    label->setStyleSheet(style);
    label->setAlignment(Qt::AlignVCenter);
    label->setFixedHeight(13);
    label->setContentsMargins(0, 0, 0, 0);
    return label;
}

// Captions and values in one row; every value's width moves what follows.
void UIFooter::layoutLabels()
{
    // With a caption 60 wide and a value 30 wide, the value goes to 10 + 60 + 10 = 80 and the next
    // caption to 80 + 30 + 40 = 150.
    int x = 10;
    for (int i = 0; i + 1 < dataLabels.size(); i += 2) {
        QLabel* caption = dataLabels[i];
        QLabel* value = dataLabels[i + 1];
        caption->move(x, 5);
        caption->adjustSize();
        const int wc = caption->sizeHint().width();
        value->move(x + wc + 10, 5);
        value->adjustSize();
        const int wv = value->sizeHint().width();
        x = x + wc + 10 + wv + 40;
    }
}

void UIFooter::setValueTexts(const QStringList& values)
{
    // Value i sits at label 2i + 1. Surplus texts are ignored, and labels without a text keep
    // theirs.
    for (int i = 0; i < values.size() && 2 * i + 1 < dataLabels.size(); ++i)
        dataLabels[2 * i + 1]->setText(values[i]);
}

QString UIFooter::formatBlockCount(int nHeight)
{
    return QString::number(nHeight);
}

QString UIFooter::formatCoinSupply(int64_t nSupply)
{
    // The fraction is cut off, not rounded: 250000000 gives 2.5 and shows "2 TOVL".
    return QString::number(static_cast<int>(static_cast<double>(nSupply) / 100000000.0)) + QStringLiteral(" TOVL");
}

// Powers of 1000 are counted in integers: a logarithm quotient rounds
// 1000000 down to 999.99... and would show it as "1000.00 kH/s".
QString UIFooter::formatHashRate(int64_t nHashesPerSecond)
{
    if (nHashesPerSecond <= 0)
        return QStringLiteral("0 H/s");
    int k = 0;
    int64_t nScale = 1;
    // 1500000 is divided twice, ending with k = 2 and a scale of 1000000, so it shows "1.50 MH/s".
    // nScale cannot overflow: the largest int64 divided by 10^18 is 9, which stops the loop at k =
    // 6.
    while (k < 8 && nHashesPerSecond / nScale >= 1000) {
        nScale *= 1000;
        ++k;
    }
    static const char kPrefixes[] = " kMGTPEZY";
    const QString prefix = k >= 1 ? QString(QLatin1Char(kPrefixes[k])) : QString();
    const float v = static_cast<float>(static_cast<double>(nHashesPerSecond) / static_cast<double>(nScale));
    return QStringLiteral("%1 %2H/s").arg(QString::number(v, 'f', 2), prefix);
}

QString UIFooter::formatDifficulty(double fDifficulty)
{
    // Six significant digits, with an exponent for large values: 1234567 shows as "1.23457e+06".
    return QString::number(fDifficulty, 'g', 6);
}

std::array<QString, 3> UIFooter::ledDigits(int n)
{
    const QString unlit = QStringLiteral("X");
    // Leading zeros stay unlit but inner ones are lit: 7 gives X, X, 7 and 105 gives 1, 0, 5. Zero
    // leaves all three dark.
    return {n <= 99 ? unlit : QString::number(n / 100),
            n <= 9 ? unlit : QString::number((n / 10) % 10),
            n <= 0 ? unlit : QString::number(n % 10)};
}

void UIFooter::setNumConnections(int count)
{
    numConnections = count;
    const std::array<QString, 3> digits = ledDigits(count);
    for (int i = 0; i < 3; ++i)
        ledShown[i] = LedIndex(digits[i]);
    update();
}

void UIFooter::setProgressInfo(const QStringList& texts, int count, int nTotalBlocks, int secs, BlockSource source)
{
    blockCount = count;
    totalBlocks = nTotalBlocks == 0 ? kUnknownTotal : nTotalBlocks;
    progressTexts = texts;
    secondsBehind = secs;
    blockSource = source;
    // Compares with the reported total, not the substituted one, so an unknown total of 0 does not
    // by itself mean syncing; the age then decides.
    syncing = count < nTotalBlocks || secs > kSyncedAgeLimit;
    // Without a source the bar is drawn empty. This comes after syncing is computed, which needs
    // the real count.
    if (source == BlockSourceNone)
        blockCount = 0;

    progressStatic.clear();
    for (const QString& text : progressTexts) {
        QStaticText prepared(text);
        // Laid out with the font paintEvent sets; a different font there would force a new layout
        // while painting.
        prepared.prepare(QTransform(), paintFont);
        progressStatic.append(prepared);
    }
    const QFontMetrics metrics(paintFont);
    secondTextWidth = progressTexts.size() >= 2 ? metrics.horizontalAdvance(progressTexts[1]) : 0;
    totalStatic = QStaticText(QStringLiteral("%1 total blocks (estimated)").arg(totalBlocks));
    totalStatic.prepare(QTransform(), paintFont);
    totalTextWidth = metrics.horizontalAdvance(totalStatic.text());
    update();
}

void UIFooter::updateDataLabels()
{
    {
        // A node thread may hold cs_main for long (or wait on this thread):
        // keep the last figures rather than wait.
        SCOPED_TRY_LOCK(cs_main, lockMain);
        if (lockMain.OwnsLock() && pindexTip) {
            setValueTexts({formatBlockCount(nBestHeight), formatCoinSupply(GetMoneySupply()),
                           formatHashRate(EstimateNetworkHashRate(120, -1)),
                           formatDifficulty(GetBlockDifficulty(pindexTip))});
        }
    }
    // New texts change the label widths, so the row is placed again, after cs_main has been
    // released.
    layoutLabels();
}

int UIFooter::progressBarWidth() const
{
    // The bar leaves 200 pixels free on its left and 120 on its right.
    const int track = width() - 320;
    if (track <= 0 || totalBlocks <= 0)
        return 0;
    // Computed in double because blocks times pixels can exceed an int: 5000000 * 1000 already
    // does. At a width of 1320 the track is 1000, and 500 of 1000 blocks fill 500 pixels.
    return static_cast<int>(static_cast<double>(blockCount) * track / totalBlocks);
}

void UIFooter::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int w = width();
    painter.fillRect(QRect(0, 0, w, kFooterHeight), QColor(0x101010));
    painter.fillRect(QRect(0, 25, w, 3), QColor(0x3B3B3B));

    if (syncing) {
        const int track = w - 320;
        painter.fillRect(QRect(200, 55, track, 10), QColor(0x4F4F4F));
        const int b = progressBarWidth();
        if (b > 0)
            painter.fillRect(QRect(200, 55, b, 10), QColor(0xFF7F00));
        painter.setFont(paintFont);
        painter.setPen(QColor(0xFF7F00));
        if (progressStatic.size() >= 1)
            painter.drawStaticText(QPoint(200, 35), progressStatic[0]);
        // The second text is centred on the track; the total below ends at w - 120, the track's
        // right edge.
        if (progressStatic.size() >= 2)
            painter.drawStaticText(QPoint(200 + track / 2 - secondTextWidth / 2, 35), progressStatic[1]);
        if (blockSource != BlockSourceNone)
            painter.drawStaticText(QPoint(w - 120 - totalTextWidth, 35), totalStatic);
    }

    // Hundreds, tens and ones, 21 pixels apart and anchored to the right edge.
    const int xs[3] = {w - 72, w - 51, w - 30};
    for (int i = 0; i < 3; ++i)
        painter.drawPixmap(QPoint(xs[i], 35), ledImages[ledShown[i]]);
}
