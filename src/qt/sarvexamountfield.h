// SarvexAmountField: a number field and a display-unit selector that read
// and write an amount in base units while showing it in the chosen unit.
// Its user property "value" is the amount, for data mappers.
#ifndef TOVALINE_QT_SARVEXAMOUNTFIELD_H
#define TOVALINE_QT_SARVEXAMOUNTFIELD_H

#include <QWidget>

class QDoubleSpinBox;
class QValueComboBox;

class SarvexAmountField : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(qlonglong value READ amount WRITE setAmount NOTIFY textChanged USER true)

public:
    explicit SarvexAmountField(QWidget* parent = nullptr);

    // The amount in base units; 0 when the text does not parse.
    qint64 amount(bool* valid = nullptr) const;
    void setAmount(qint64 value);
    // A period-decimal number; empty clears the field.
    void setAmountText(const QString& text);
    QString amountText() const;
    // Clears the field and selects the first unit.
    void resetInput();
    void showValidity(bool valid);
    // False (and red) for zero, empty or unparsable text.
    bool checkAmount();
    // Puts the number field after `prev` in the tab order; returns it.
    QWidget* chainTabOrder(QWidget* prev);
    void selectUnit(int unit);

signals:
    void textChanged();

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private slots:
    void unitChanged(int idx);

private:
    QDoubleSpinBox* amountBox;
    QValueComboBox* unitBox;
    int currentUnit = -1;
};

#endif
