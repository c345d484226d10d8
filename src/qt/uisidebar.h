// UISideBar: the dark 200-pixel column at the window's left listing the
// sections Timeline, Wallet and Mining; it only reports which was chosen.
#ifndef TOVALINE_QT_UISIDEBAR_H
#define TOVALINE_QT_UISIDEBAR_H

#include <QList>
#include <QPair>
#include <QString>
#include <QVector>
#include <QWidget>

class UIIconLabel;

class UISideBar : public QWidget
{
    Q_OBJECT

public:
    explicit UISideBar(QWidget* parent = nullptr);

    const QList<UIIconLabel*>& entryLabels() const { return labels; }

signals:
    // 0 timeline, 1 wallet, 2 mining.
    void sideBarClick(int index);

public slots:
    void emitClick(int index);
    // Makes entry `index` the only selected one (none for an index outside the entries).
    void resetAllButtonsExcept(int index);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVector<QPair<QString, QString>> entries; // (icon path, text)
    QList<UIIconLabel*> labels;
};

#endif
