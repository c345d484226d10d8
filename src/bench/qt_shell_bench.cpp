// Amount texts and CSV export of the desktop wallet, each against the
// plainest way to do the same work. The amount benchmarks take the unit as
// their argument (/0), which also keeps them apart from the core's
// BM_FormatAmount.
#include "csvmodelwriter.h"
#include "sarvexunits.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStandardItemModel>
#include <QString>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cstdio>
#include <random>
#include <vector>

namespace {

// The seed is fixed, so two calls return the same 1024 amounts, and each amount benchmark here
// works on the same input as its floor.
std::vector<qint64> RandomAmounts()
{
    std::mt19937_64 random(42);
    // Both ends are included: the largest amount reads 30000000.00000000 with eight decimals. None
    // is negative, so the snprintf floor needs no sign handling.
    std::uniform_int_distribution<qint64> amounts(0, 3000000000000000);
    // 1024 is a power of two, so the loops can wrap their index with & 1023: after 1023 comes 0
    // again. A change of this size needs the matching change in each mask.
    std::vector<qint64> values(1024);
    for (qint64& v : values)
        v = amounts(random);
    return values;
}

void BM_FormatAmount(benchmark::State& state)
{
    const std::vector<qint64> amounts = RandomAmounts();
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(SarvexUnits::formatAmount(static_cast<int>(state.range(0)), amounts[i++ & 1023]));
}
BENCHMARK(BM_FormatAmount)->Arg(SarvexUnits::UnitWhole);

void BM_FormatAmountSnprintf(benchmark::State& state)
{
    const std::vector<qint64> amounts = RandomAmounts();
    size_t i = 0;
    for (auto _ : state) {
        const qint64 n = amounts[i++ & 1023];
        char buffer[32];
        // The quotient is the whole part and the remainder the eight decimals, padded with zeros:
        // 150000000 gives "1.50000000" and 5 gives "0.00000005". The longest text has 17
        // characters, so it fits the buffer and length is the count actually written.
        const int length = std::snprintf(buffer, sizeof(buffer), "%lld.%08lld", static_cast<long long>(n / 100000000),
                                         static_cast<long long>(n % 100000000));
        benchmark::DoNotOptimize(QString::fromLatin1(buffer, length));
    }
}
BENCHMARK(BM_FormatAmountSnprintf)->Arg(SarvexUnits::UnitWhole);

std::vector<QString> AmountTexts()
{
    std::vector<QString> texts;
    for (qint64 n : RandomAmounts())
        texts.push_back(SarvexUnits::formatAmount(SarvexUnits::UnitWhole, n));
    return texts;
}

void BM_ParseAmount(benchmark::State& state)
{
    const std::vector<QString> texts = AmountTexts();
    size_t i = 0;
    for (auto _ : state) {
        qint64 value = 0;
        benchmark::DoNotOptimize(SarvexUnits::parseAmount(static_cast<int>(state.range(0)), texts[i++ & 1023], &value));
        // The parsed number comes back through the pointer, so it is kept alive as well as the
        // return value.
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_ParseAmount)->Arg(SarvexUnits::UnitWhole);

// The same digits without the period, read by Qt's conversion alone.
void BM_ParseAmountToLongLong(benchmark::State& state)
{
    std::vector<QString> digits;
    for (const QString& text : AmountTexts()) {
        const int point = text.indexOf(QLatin1Char('.'));
        // Padding the decimals to eight restores the amount in its smallest unit: "1234.56789"
        // becomes "1234" plus "56789000". The text must hold a period, since left(-1) and mid(0)
        // would each return the whole string.
        digits.push_back(text.left(point) + text.mid(point + 1).leftJustified(8, QLatin1Char('0')));
    }
    size_t i = 0;
    for (auto _ : state) {
        bool ok = false;
        benchmark::DoNotOptimize(digits[i++ & 1023].toLongLong(&ok, 10));
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_ParseAmountToLongLong)->Arg(SarvexUnits::UnitWhole);

// Five columns like a transaction listing: texts, a date, an amount text.
void FillModel(QStandardItemModel& model, int rows)
{
    model.setRowCount(rows);
    model.setColumnCount(5);
    for (int r = 0; r < rows; ++r) {
        model.setData(model.index(r, 0), QStringLiteral("true"));
        model.setData(model.index(r, 1), QStringLiteral("2026-12-28 00:%1").arg(r % 60, 2, 10, QLatin1Char('0')));
        model.setData(model.index(r, 2), QStringLiteral("Received with"));
        // Quotes and a comma inside the text are what a CSV field has to escape, so this column
        // covers that case in every row.
        model.setData(model.index(r, 3), QStringLiteral("Label \"%1\", shop").arg(r));
        model.setData(model.index(r, 4), SarvexUnits::formatAmount(0, qint64(r) * 12345678));
    }
}

void BM_CsvExport(benchmark::State& state)
{
    QStandardItemModel model;
    FillModel(model, static_cast<int>(state.range(0)));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("export.csv"));
    for (auto _ : state) {
        CSVModelWriter writer(path);
        writer.setSourceModel(&model);
        for (int c = 0; c < 5; ++c)
            writer.addExportColumn(QStringLiteral("Column %1").arg(c), c, Qt::EditRole);
        if (!writer.writeFile())
            state.SkipWithError("write failed");
    }
}
BENCHMARK(BM_CsvExport)->Arg(10000)->Unit(benchmark::kMillisecond);

// The floor: the same data() calls into one buffer and one write.
void BM_CsvExportFloor(benchmark::State& state)
{
    QStandardItemModel model;
    FillModel(model, static_cast<int>(state.range(0)));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("export.csv"));
    for (auto _ : state) {
        QString buffer;
        for (int r = 0; r < model.rowCount(); ++r) {
            for (int c = 0; c < 5; ++c) {
                buffer += model.data(model.index(r, c), Qt::EditRole).toString();
                // Fields are joined as they are, without escaping or a header row; the fifth
                // column ends the line.
                buffer += QLatin1Char(c == 4 ? '\n' : ',');
            }
        }
        // The file object lives inside the loop, so opening, truncating and the closing in its
        // destructor are timed too.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(buffer.toUtf8()) < 0)
            state.SkipWithError("write failed");
    }
}
BENCHMARK(BM_CsvExportFloor)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
