/*
 * Holds the page buttons of all sections as children and shows those of one section at a time. A
 * button's release stores its index in selectedButton and emits the matching signal;
 * switchToToolBar later rebuilds visibility and check marks from the section and that index. The
 * check marks therefore follow selectedButton, not the buttons' own toggling.
 */
#include "uitoolbar.h"

#include <QIcon>
#include <QPushButton>

#include <algorithm>

UIToolBar::UIToolBar(QWidget* parent) : QWidget(parent)
{
    resize(2000, 50);
    setContentsMargins(0, 0, 0, 0);
    int x = 10;
    buttonSend = makeButton(QStringLiteral(":/icons/send"), tr("  &Send"), x);
    x += buttonSend->width() + 10;
    buttonReceive = makeButton(QStringLiteral(":/icons/receiving_addresses"), tr("  &Receive"), x);
    x += buttonReceive->width() + 10;
    buttonHistory = makeButton(QStringLiteral(":/icons/history"), tr("  &Transactions"), x);
    x += buttonHistory->width() + 10;
    buttonAddressBook = makeButton(QStringLiteral(":/icons/address-book"), tr("  &Addresses"), x);
    connect(buttonSend, &QPushButton::released, this, &UIToolBar::releasedButtonSendCoins);
    connect(buttonReceive, &QPushButton::released, this, &UIToolBar::releasedButtonReceiveCoins);
    connect(buttonHistory, &QPushButton::released, this, &UIToolBar::releasedButtonHistoryPage);
    connect(buttonAddressBook, &QPushButton::released, this, &UIToolBar::releasedButtonAddressBookPage);
    // The miner button shares x 10 with the send button, as the two belong to different sections
    // and are not shown together.
    buttonMiner = makeButton(QStringLiteral(":/icons/tx_mined"), tr("  &CPU Miner"), 10);
    connect(buttonMiner, &QPushButton::released, this, &UIToolBar::releasedButtonCPUMiner);
    // Comes last because it goes through all five button pointers, which have no value until
    // makeButton has filled them.
    switchToToolBar(0);
}

QPushButton* UIToolBar::makeButton(const QString& icon, const QString& text, int x)
{
    auto* pushButton = new QPushButton(QIcon(icon), text, this);
    pushButton->setCheckable(true);
    // A new child is 100 wide; a label that needs more (the font decides)
    // widens its button rather than being clipped.
    const int width = std::max(pushButton->width(), pushButton->sizeHint().width());
    pushButton->setGeometry(x, 10, width, 30);
    return pushButton;
}

QPushButton* UIToolBar::button(int index) const
{
    switch (index) {
    case 0: return buttonSend;
    case 1: return buttonReceive;
    case 2: return buttonHistory;
    case 3: return buttonAddressBook;
    case 4: return buttonMiner;
    }
    // Reached for the timeline's 5 and other indexes without a button; switchToToolBar then checks
    // nothing.
    return nullptr;
}

void UIToolBar::uncheckAll()
{
    for (int i = 0; i < 5; ++i)
        button(i)->setChecked(false);
}

void UIToolBar::switchToToolBar(int section)
{
    for (int i = 0; i < 5; ++i)
        button(i)->hide();
    if (section == 1) {
        for (int i = 0; i < 4; ++i)
            button(i)->show();
    } else if (section == 2) {
        buttonMiner->show();
    }
    // A checkable button toggles itself when clicked, so all marks are cleared before the one for
    // selectedButton is set.
    uncheckAll();
    if (QPushButton* selected = button(selectedButton))
        selected->setChecked(true);
}

void UIToolBar::releasedButtonSendCoins()
{
    // Stored before the signal, so a slot that calls switchToToolBar in response already finds the
    // new index.
    selectedButton = 0;
    emit signalButtonSendCoins();
}

void UIToolBar::releasedButtonReceiveCoins()
{
    selectedButton = 1;
    emit signalButtonReceiveCoins();
}

void UIToolBar::releasedButtonHistoryPage()
{
    selectedButton = 2;
    emit signalButtonHistoryPage();
}

void UIToolBar::releasedButtonAddressBookPage()
{
    selectedButton = 3;
    emit signalButtonAddressBookPage();
}

void UIToolBar::releasedButtonCPUMiner()
{
    selectedButton = 4;
    emit signalButtonCPUMiner();
}

void UIToolBar::paintEvent(QPaintEvent*)
{
    // The painter is a member, so it has to be ended here: it may not stay active on the widget
    // after the paint event.
    painter.begin(this);
    painter.fillRect(0, 0, width(), 50, QColor(0xDF, 0xDF, 0xDF));
    painter.end();
}
