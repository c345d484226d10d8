// UIToolBar: the light 50-pixel band above the pages with the page buttons
// of the current section (four wallet pages, or the miner page).
#ifndef TOVALINE_QT_UITOOLBAR_H
#define TOVALINE_QT_UITOOLBAR_H

#include <QPainter>
#include <QWidget>

class QPushButton;

class UIToolBar : public QWidget
{
    Q_OBJECT

public:
    explicit UIToolBar(QWidget* parent = nullptr);

    void uncheckAll();

    // The button switchToToolBar shows checked: 0 send ... 4 miner; any other
    // value checks none (5: the timeline, where the wallet starts).
    int selectedButton = 5;

    QPushButton* buttonSend;
    QPushButton* buttonReceive;
    QPushButton* buttonHistory;
    QPushButton* buttonAddressBook;
    QPushButton* buttonMiner;

signals:
    void signalButtonSendCoins();
    void signalButtonReceiveCoins();
    void signalButtonHistoryPage();
    void signalButtonAddressBookPage();
    void signalButtonCPUMiner();

public slots:
    // 0 timeline (no buttons), 1 wallet, 2 mining.
    void switchToToolBar(int section);
    void releasedButtonSendCoins();
    void releasedButtonReceiveCoins();
    void releasedButtonHistoryPage();
    void releasedButtonAddressBookPage();
    void releasedButtonCPUMiner();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPushButton* makeButton(const QString& icon, const QString& text, int x);
    QPushButton* button(int index) const;

    QPainter painter;
};

#endif
