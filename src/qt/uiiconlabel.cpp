/*
 * Shows one side bar entry as a child text label plus an icon and marker that the widget paints
 * itself. Two flags, selected and hovered, hold its state: the mouse events and setSelected change
 * them, restyle the text and ask for a repaint, and painting reads them to pick the colours. A
 * click is reported through two signals, and the side bar answers the first by calling setSelected
 * on its entries.
 */
#include "uiiconlabel.h"

#include <QImage>
#include <QLabel>
#include <QPainter>

namespace {

const QString STYLE_WHITE = QStringLiteral(".QLabel{color:#FFFFFF; font: bold 16px \"Open Sans\";}");
const QString STYLE_NO_ICON = QStringLiteral(".QLabel{color:#F7F7F7; font: bold 11px \"Open Sans\";}");
const QString STYLE_ORANGE = QStringLiteral(".QLabel{color:#FF7F00; font: bold 16px \"Open Sans\";}");
constexpr QRgb ORANGE = 0xFF7F00;
constexpr QRgb WHITE = 0xFFFFFF;

} // namespace

QPixmap recolourPixmap(const QPixmap& pixmap, QRgb rgb)
{
    // ARGB32 keeps colour unmultiplied by alpha, so the low 24 bits can be swapped alone:
    // 0x80123456 tinted with 0xFF7F00 becomes 0x80FF7F00.
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = (line[x] & 0xFF000000u) | (rgb & 0x00FFFFFFu);
    }
    return QPixmap::fromImage(image);
}

UIIconLabel::UIIconLabel(const QString& icon, const QString& labelText, QWidget* parent)
    : QWidget(parent), text(labelText), iconPath(icon), textLabel(new QLabel(labelText, this))
{
    // Wide enough for the icon at x 30 and the text from x 55 across the 200-pixel bar.
    resize(200, 30);
    textLabel->setStyleSheet(iconPath.isEmpty() ? STYLE_NO_ICON : STYLE_WHITE);
    textLabel->setAlignment(Qt::AlignVCenter);
    textLabel->setFixedHeight(20);
    textLabel->setContentsMargins(0, 0, 0, 0);
    textLabel->move(55, -1);
    textLabel->adjustSize();
}

void UIIconLabel::setSelected(bool value)
{
    selected = value;
    textLabel->setStyleSheet(STYLE_WHITE);
    if (value)
        textLabel->setStyleSheet(STYLE_ORANGE);
    // A style sheet can change the font, and with it the width the text needs, so the label is
    // fitted again.
    textLabel->adjustSize();
    update();
}

void UIIconLabel::mouseReleaseEvent(QMouseEvent*)
{
    selected = true;
    // Sent before released, so with direct connections the selection is settled when the click is
    // acted on.
    emit resetAllButtonsExcept(index);
    emit released(index);
}

void UIIconLabel::enterEvent(QEvent*)
{
    hovered = true;
    textLabel->setStyleSheet(STYLE_ORANGE);
    textLabel->adjustSize();
    update();
}

void UIIconLabel::leaveEvent(QEvent*)
{
    hovered = false;
    // A selected entry keeps its orange text when the pointer leaves.
    if (!selected) {
        textLabel->setStyleSheet(STYLE_WHITE);
        textLabel->adjustSize();
    }
    update();
}

void UIIconLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!iconPath.isEmpty())
        painter.drawPixmap(30, 0, recolourPixmap(QPixmap(iconPath), selected || hovered ? ORANGE : WHITE));
    if (selected)
        painter.fillRect(0, 8, 20, 2, QColor(0xFF, 0x7F, 0x00));
}
