/*
 * Reads and selects items through their data under one role, and turns index changes into
 * valueChanged.
 */
#include "qvaluecombobox.h"

QValueComboBox::QValueComboBox(QWidget* parent) : QComboBox(parent)
{
    connect(this, qOverload<int>(&QComboBox::currentIndexChanged), this, &QValueComboBox::handleSelectionChanged);
}

QVariant QValueComboBox::currentValue() const
{
    return itemData(currentIndex(), role);
}

void QValueComboBox::selectValue(const QVariant& value)
{
    setCurrentIndex(findData(value, role));
}

void QValueComboBox::setValueRole(int newRole)
{
    // Emits nothing and keeps the row, though currentValue may now differ.
    role = newRole;
}

void QValueComboBox::handleSelectionChanged(int)
{
    emit valueChanged();
}
