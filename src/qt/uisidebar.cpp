/*
 * Builds a fixed column of icon labels and keeps one of them selected. A click on a label first
 * comes back through resetAllButtonsExcept, which moves the selection, and then through emitClick,
 * which passes the index on as sideBarClick.
 */
#include "uisidebar.h"

#include "uiiconlabel.h"

#include <QPainter>

UISideBar::UISideBar(QWidget* parent) : QWidget(parent)
{
    resize(200, 1000);
    setContentsMargins(0, 0, 0, 0);
    entries = {{QStringLiteral(":/ui/icons/timeline"), QStringLiteral("Timeline")},
               {QStringLiteral(":/ui/icons/wallet"), QStringLiteral("Wallet")},
               {QStringLiteral(":/ui/icons/mining"), QStringLiteral("Mining")}};
    // Rows are 40 pixels apart, so three entries with icons land at y 30, 70 and 110; one without
    // an icon would sit 10 higher.
    int y = 30;
    for (int i = 0; i < entries.size(); ++i) {
        auto* label = new UIIconLabel(entries[i].first, entries[i].second, this);
        labels.append(label);
        if (entries[i].first.isEmpty())
            y -= 10;
        label->move(0, y);
        label->index = i;
        connect(label, &UIIconLabel::released, this, &UISideBar::emitClick);
        connect(label, &UIIconLabel::resetAllButtonsExcept, this, &UISideBar::resetAllButtonsExcept);
        y += 40;
    }
    // Selected directly, so no sideBarClick is emitted for the starting section.
    labels.first()->setSelected(true);
}

void UISideBar::emitClick(int index)
{
    emit sideBarClick(index);
}

void UISideBar::resetAllButtonsExcept(int index)
{
    for (UIIconLabel* label : labels) {
        label->setSelected(false);
        label->update();
    }
    if (index >= 0 && index < labels.size()) {
        labels[index]->setSelected(true);
        labels[index]->update();
    }
}

void UISideBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(0, 0, 200, height(), QColor(0x33, 0x33, 0x33));
    painter.fillRect(0, 0, 200, 2, QColor(0x3B, 0x3B, 0x3B));
}
