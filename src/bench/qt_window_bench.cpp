// The main window's painted chrome, each beside the bare painter calls it
// makes on decoded pixmaps and prepared texts:
//   BM_FooterPaint         the footer's paint of a 1280-wide strip, syncing
//   BM_HeaderPaint         the header's paint of a 1280-wide band with balances
//   BM_ChromePaintFloor/0  the footer's fills, texts and LED pixmaps alone
//   BM_ChromePaintFloor/1  the header's fills, logo and texts alone
#include "qt/uifooter.h"
#include "qt/uiheader.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QStaticText>

#include <benchmark/benchmark.h>

namespace {

constexpr int kWidth = 1280;

QFont ChromeFont(int nWeight, int nPixelSize)
{
    QFont font(QStringLiteral("Open Sans"));
    font.setWeight(nWeight);
    font.setPixelSize(nPixelSize);
    return font;
}

QStaticText Prepared(const QString& text, const QFont& font)
{
    QStaticText prepared(text);
    prepared.prepare(QTransform(), font);
    return prepared;
}

// The widget's own paint only: no children, no background.
void PaintInto(QWidget& widget, QImage& image)
{
    widget.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
}

void BM_FooterPaint(benchmark::State& state)
{
    UIFooter footer;
    footer.resize(kWidth, 75);
    footer.setNumConnections(45);
    footer.setProgressInfo({QStringLiteral("Synchronizing with network..."), QStringLiteral("3 hour(s) behind")}, 500,
                           1000, 100, BlockSourcePeers);
    QImage image(kWidth, 75, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        PaintInto(footer, image);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_FooterPaint);

void BM_HeaderPaint(benchmark::State& state)
{
    UIHeader header;
    header.resize(kWidth, 50);
    header.setBalance(123456789000, 0, 150000000);
    QImage image(kWidth, 50, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        PaintInto(header, image);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_HeaderPaint);

void FooterCalls(QPainter& painter, const QFont& font, const QStaticText (&texts)[3], const QPixmap (&leds)[3])
{
    const int w = kWidth;
    painter.fillRect(QRect(0, 0, w, 75), QColor(0x101010));
    painter.fillRect(QRect(0, 25, w, 3), QColor(0x3B3B3B));
    painter.fillRect(QRect(200, 55, w - 320, 10), QColor(0x4F4F4F));
    painter.fillRect(QRect(200, 55, (w - 320) / 2, 10), QColor(0xFF7F00));
    painter.setFont(font);
    painter.setPen(QColor(0xFF7F00));
    painter.drawStaticText(QPoint(200, 35), texts[0]);
    painter.drawStaticText(QPoint(600, 35), texts[1]);
    painter.drawStaticText(QPoint(w - 250, 35), texts[2]);
    painter.drawPixmap(QPoint(w - 72, 35), leds[0]);
    painter.drawPixmap(QPoint(w - 51, 35), leds[1]);
    painter.drawPixmap(QPoint(w - 30, 35), leds[2]);
}

void HeaderCalls(QPainter& painter, const QFont& large, const QFont& small, const QPixmap& logo,
                 const QStaticText (&texts)[4])
{
    const int w = kWidth;
    painter.fillRect(QRect(0, 0, w, 50), QColor(0x101010));
    painter.drawPixmap(QPoint(15, 13), logo);
    painter.fillRect(QRect(199, 0, 1, 50), QColor(Qt::black));
    for (int x = w - 50; x >= w - 206; x -= 52) {
        painter.fillRect(QRect(x, 0, 50, 50), QColor(0x333333));
        painter.fillRect(QRect(x, 0, 3, 50), QColor(0x3b3b3b));
    }
    painter.setFont(large);
    painter.setPen(QColor(0xBF5F00));
    painter.drawStaticText(QPoint(425, 13), texts[0]);
    painter.setPen(QColor(0xFF7F00));
    painter.drawStaticText(QPoint(300, 13), texts[1]);
    painter.setFont(small);
    painter.setPen(QColor(0x7F3F00));
    painter.drawStaticText(QPoint(480, 5), texts[2]);
    painter.setPen(QColor(0xFF7F00));
    painter.drawStaticText(QPoint(480, 25), texts[3]);
}

void BM_ChromePaintFloor(benchmark::State& state)
{
    const bool fHeader = state.range(0) == 1;
    QImage image(kWidth, fHeader ? 50 : 75, QImage::Format_ARGB32_Premultiplied);
    const QFont footerFont = ChromeFont(50, 11);
    const QFont large = ChromeFont(75, 18);
    const QFont small = ChromeFont(75, 12);
    const QStaticText footerTexts[3] = {Prepared(QStringLiteral("Synchronizing with network..."), footerFont),
                                        Prepared(QStringLiteral("3 hour(s) behind"), footerFont),
                                        Prepared(QStringLiteral("1000 total blocks (estimated)"), footerFont)};
    const QPixmap leds[3] = {QPixmap(QStringLiteral(":/ui/icons/LED_X")), QPixmap(QStringLiteral(":/ui/icons/LED_4")),
                             QPixmap(QStringLiteral(":/ui/icons/LED_5"))};
    const QPixmap logo(QStringLiteral(":/ui/icons/logo_inverted"));
    const QStaticText headerTexts[4] = {Prepared(QStringLiteral("TOVL"), large),
                                        Prepared(QStringLiteral("1234.56789"), large),
                                        Prepared(QStringLiteral("0.00"), small), Prepared(QStringLiteral("1.50"), small)};
    for (auto _ : state) {
        QPainter painter(&image);
        if (fHeader)
            HeaderCalls(painter, large, small, logo, headerTexts);
        else
            FooterCalls(painter, footerFont, footerTexts, leds);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_ChromePaintFloor)->Arg(0)->Arg(1);

} // namespace
