// UIIconLabel: one entry of the side bar: a tinted icon and a text, white
// normally, orange while selected or pointed at, with an orange mark at the
// left edge when selected. Reports clicks by its index in the side bar.
#ifndef TOVALINE_QT_UIICONLABEL_H
#define TOVALINE_QT_UIICONLABEL_H

#include <QPixmap>
#include <QString>
#include <QWidget>

class QLabel;

// Every pixel becomes `rgb` with its own alpha: the shape stays, the colour changes.
QPixmap recolourPixmap(const QPixmap& pixmap, QRgb rgb);

class UIIconLabel : public QWidget
{
    Q_OBJECT

public:
    UIIconLabel(const QString& iconPath, const QString& text, QWidget* parent = nullptr);

    void setSelected(bool value);
    bool isSelected() const { return selected; }
    bool isHovered() const { return hovered; }
    QLabel* label() const { return textLabel; }

    // Position in the side bar, set by the side bar.
    int index = 0;

signals:
    void released(int index);
    void resetAllButtonsExcept(int index);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString text;
    QString iconPath;
    QLabel* textLabel;
    bool selected = false;
    bool hovered = false;
};

#endif
