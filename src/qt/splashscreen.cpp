/*
 * Lays out a fixed window by hand, without a layout object, and keeps the progress text in its
 * label alone, which both setter and getter use.
 */
#include "splashscreen.h"

#include "util.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>

SplashScreen::SplashScreen(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), imageLabel(new QLabel(this)),
      progressLabel(new QLabel(this))
{
    // Centred across, its top 12 pixels above the middle of the screen.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const int cx = screen.width() / 2, cy = screen.height() / 2;
    // QRect counts both corner points as inside: cx - 200 to cx + 199 is 400 pixels, cy - 12 to cy
    // + 247 is 260.
    setGeometry(QRect(QPoint(cx - 200, cy - 12), QPoint(cx + 199, cy + 247)));

    const bool testnet = GetBoolOption("-testnet", false);
    imageLabel->setPixmap(QPixmap(testnet ? QStringLiteral(":/images/splash_testnet") : QStringLiteral(":/images/splash")));
    imageLabel->adjustSize();

    progressLabel->setStyleSheet(QStringLiteral("QLabel { color: #000000; }"));
    QFont font = progressLabel->font();
    font.setPixelSize(14);
    progressLabel->setFont(font);
    progressLabel->setText(QStringLiteral("..."));
    progressLabel->setAlignment(Qt::AlignCenter);
    progressLabel->setFixedSize(400, 20);
    // Covers rows 230 to 249 of 260; created after imageLabel, this label is stacked above the
    // picture.
    progressLabel->move(0, 230);
}

void SplashScreen::setProgressText(const QString& text)
{
    progressLabel->setText(text);
}

QString SplashScreen::progressText() const
{
    return progressLabel->text();
}
