// SarvexUnits: how an amount of base units (1 coin = 100000000) is written
// and read in the desktop wallet's three display units, and a list model of
// those units for unit selectors. Every amount text of the GUI goes through
// here. Stateless apart from the model's row list; GUI thread for the model.
#ifndef TOVALINE_QT_SARVEXUNITS_H
#define TOVALINE_QT_SARVEXUNITS_H

#include <QAbstractListModel>
#include <QList>
#include <QString>

class SarvexUnits : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Unit { UnitWhole = 0, UnitMilli = 1, UnitMicro = 2 };
    enum RoleIndex { UnitIdRole = Qt::UserRole };

    explicit SarvexUnits(QObject* parent = nullptr);

    static QList<int> allUnits();
    static bool isValidUnit(int unit);
    // "???" (and factor 100000000, 0 digits) for an invalid unit.
    static QString unitName(int unit);
    static QString unitDescription(int unit);
    static qint64 unitFactor(int unit);
    static int maxAmountDigits(int unit);
    static int unitDecimals(int unit);

    // Integer part, ".", fraction with trailing zeros trimmed to at least two
    // digits; "-" for negative amounts, "+" for positive ones with fPlus.
    // Empty for an invalid unit. Every qint64 formats, the smallest included.
    static QString formatAmount(int unit, qint64 amount, bool fPlus = false);
    static QString formatAmountWithUnit(int unit, qint64 amount, bool fPlus = false);
    // Strict: digits with at most one "." and at most the unit's decimals,
    // at most 18 characters once the fraction is filled up, so the result
    // always fits. `out` is written only when the unit and text are non-empty.
    [[nodiscard]] static bool parseAmount(int unit, const QString& value, qint64* out);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<int> unitlist;
};

#endif
