/*
 * Turns amounts in base units into decimal text and back, and offers the display units as rows for
 * a selector. The static functions look a unit up in one constant table, with a placeholder row
 * standing in for a bad number. Both directions use integer arithmetic alone, so no rounding
 * enters: formatting divides the magnitude by the unit's factor, parsing pads the fraction and
 * reads the digits as one integer.
 */
#include "sarvexunits.h"

#include <QStringList>

#include <cstdint>

namespace {

// The factor has to equal 10 to the power of decimals: formatAmount splits by the factor but
// prints a fixed number of fraction digits, and parseAmount scales by padding alone.
struct UnitInfo {
    const char* name; // UTF-8
    const char* description;
    qint64 factor;
    int decimals;
    int integerDigits;
};

// "μ" is U+03BC GREEK SMALL LETTER MU, not U+00B5 MICRO SIGN.
constexpr UnitInfo UNITS[] = {
    {"TOVAN", "tovan", 100000000, 8, 8},
    {"mTOVAN", "milli-tovan (1 / 1,000)", 100000, 5, 11},
    {"\xce\xbcTOVAN", "micro-tovan (1 / 1,000,000)", 100, 2, 14},
};
constexpr UnitInfo INVALID_UNIT = {"???", "???", 100000000, 0, 0};

const UnitInfo& Info(int unit)
{
    return SarvexUnits::isValidUnit(unit) ? UNITS[unit] : INVALID_UNIT;
}

// Writes `value` in decimal ending just before `end`; returns the first character.
char* WriteDigitsBackwards(char* end, uint64_t value)
{
    // Runs at least once, so zero still yields a digit and half a coin reads 0.50.
    do {
        *--end = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return end;
}

} // namespace

SarvexUnits::SarvexUnits(QObject* parent) : QAbstractListModel(parent), unitlist(allUnits()) {}

QList<int> SarvexUnits::allUnits()
{
    return {UnitWhole, UnitMilli, UnitMicro};
}

bool SarvexUnits::isValidUnit(int unit)
{
    // A negative number becomes a huge unsigned one, so one comparison rejects both ends. The 3 is
    // the length of UNITS and has to follow it.
    return static_cast<unsigned>(unit) < 3;
}

QString SarvexUnits::unitName(int unit)
{
    return QString::fromUtf8(Info(unit).name);
}

QString SarvexUnits::unitDescription(int unit)
{
    return QString::fromUtf8(Info(unit).description);
}

qint64 SarvexUnits::unitFactor(int unit)
{
    return Info(unit).factor;
}

int SarvexUnits::maxAmountDigits(int unit)
{
    return Info(unit).integerDigits;
}

int SarvexUnits::unitDecimals(int unit)
{
    return Info(unit).decimals;
}

QString SarvexUnits::formatAmount(int unit, qint64 amount, bool fPlus)
{
    if (!isValidUnit(unit))
        return QString();
    const UnitInfo& info = UNITS[unit];
    // The magnitude as unsigned: -INT64_MIN does not exist as a qint64.
    const uint64_t magnitude = amount < 0 ? uint64_t{0} - static_cast<uint64_t>(amount) : static_cast<uint64_t>(amount);
    const uint64_t factor = static_cast<uint64_t>(info.factor);

    // Filled from the end. The smallest qint64 needs 21 characters: 19 digits, the point and the
    // sign.
    char buffer[32];
    char* const end = buffer + sizeof(buffer);
    char* first = end;
    uint64_t fraction = magnitude % factor;
    for (int i = 0; i < info.decimals; ++i, fraction /= 10)
        *--first = static_cast<char>('0' + fraction % 10);
    char* fractionEnd = end;
    // Drops zeros by moving the end: 150000000 in whole coins has the fraction 50000000, is cut to
    // 50 and becomes 1.50.
    while (fractionEnd - first > 2 && fractionEnd[-1] == '0')
        --fractionEnd;
    *--first = '.';
    first = WriteDigitsBackwards(first, magnitude / factor);
    if (amount < 0)
        *--first = '-';
    else if (amount > 0 && fPlus)
        *--first = '+';
    return QString::fromLatin1(first, static_cast<int>(fractionEnd - first));
}

QString SarvexUnits::formatAmountWithUnit(int unit, qint64 amount, bool fPlus)
{
    return formatAmount(unit, amount, fPlus) + QLatin1Char(' ') + unitName(unit);
}

bool SarvexUnits::parseAmount(int unit, const QString& value, qint64* out)
{
    if (!isValidUnit(unit) || value.isEmpty())
        return false;
    const QStringList parts = value.split(QLatin1Char('.'));
    if (parts.size() > 2)
        return false;
    const int decimals = unitDecimals(unit);
    const QString fraction = parts.size() > 1 ? parts[1] : QString();
    if (fraction.size() > decimals)
        return false;
    // Padding does the scaling: 1.5 in the milli unit becomes 1 followed by 50000, read as 150000
    // base units.
    const QString digits = parts[0] + fraction.leftJustified(decimals, QLatin1Char('0'));
    if (digits.size() > 18)
        return false;
    bool ok = false;
    const qint64 result = digits.toLongLong(&ok, 10);
    if (out)
        *out = result;
    return ok;
}

int SarvexUnits::rowCount(const QModelIndex&) const
{
    return unitlist.size();
}

QVariant SarvexUnits::data(const QModelIndex& index, int role) const
{
    const int row = index.row();
    // An invalid index has row -1 and ends here too.
    if (row < 0 || row >= unitlist.size())
        return QVariant();
    const int unit = unitlist[row];
    switch (role) {
    case Qt::EditRole:
    case Qt::DisplayRole:
        return unitName(unit);
    case Qt::ToolTipRole:
        return unitDescription(unit);
    case UnitIdRole:
        return unit;
    }
    return QVariant();
}
