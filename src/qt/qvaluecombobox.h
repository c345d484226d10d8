// QValueComboBox: a combo box read and written by the data value of its
// items (under `role`, Qt::UserRole by default) instead of the row, as the
// user property "value".
#ifndef TOVALINE_QT_QVALUECOMBOBOX_H
#define TOVALINE_QT_QVALUECOMBOBOX_H

#include <QComboBox>
#include <QVariant>

class QValueComboBox : public QComboBox
{
    Q_OBJECT
    Q_PROPERTY(QVariant value READ currentValue WRITE selectValue NOTIFY valueChanged USER true)

public:
    explicit QValueComboBox(QWidget* parent = nullptr);

    // Invalid when nothing is selected.
    QVariant currentValue() const;
    // Selects the first item holding `value`; none (index -1) when no item does.
    void selectValue(const QVariant& value);
    void setValueRole(int role);

signals:
    void valueChanged();

private slots:
    void handleSelectionChanged(int index);

private:
    int role = Qt::UserRole;
};

#endif
