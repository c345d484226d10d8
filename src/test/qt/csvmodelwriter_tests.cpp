/*
 * Checks the exact bytes that an item model turns into when exported as CSV, and the cases where
 * the export must report failure. A test fills a model, gives it to a writer together with its
 * export columns, calls writeFile and compares the file read back from a temporary directory. The
 * model and columns have to be set before writeFile, and the directory must outlive the reading,
 * since its files go with it.
 */
#include "csvmodelwriter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardItemModel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Opened without text mode, so line ends arrive as written. The marker text keeps a file that
// cannot be opened apart from an empty one.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Each value keeps its variant type in the model, so numbers and number-like text can be told
// apart. EXPECT is used because the ASSERT macros work only in functions returning void.
QByteArray ExportSingleColumn(const QList<QVariant>& values)
{
    QTemporaryDir dir;
    QStandardItemModel model(values.size(), 1);
    for (int row = 0; row < values.size(); ++row)
        model.setData(model.index(row, 0), values[row], Qt::EditRole);
    const QString path = dir.filePath(QStringLiteral("out.csv"));
    CSVModelWriter writer(path);
    writer.setSourceModel(&model);
    writer.addExportColumn(QStringLiteral("Label"), 0, Qt::EditRole);
    EXPECT_TRUE(writer.writeFile());
    return ReadAll(path);
}

} // namespace

TEST(CSVModelWriterTest, QuotesEveryFieldAndDoublesQuotes)
{
    QTemporaryDir dir;
    QStandardItemModel model(2, 3);
    model.setData(model.index(0, 0), QStringLiteral("say \"hi\""));
    model.setData(model.index(0, 1), QStringLiteral("a,b"));
    model.setData(model.index(0, 2), 42);
    model.setData(model.index(1, 0), QStringLiteral("two\nlines"));
    model.setData(model.index(1, 2), QStringLiteral("x"));
    model.setData(model.index(1, 2), QStringLiteral("tip"), Qt::ToolTipRole);
    const QString path = dir.filePath(QStringLiteral("out.csv"));
    CSVModelWriter writer(path);
    writer.setSourceModel(&model);
    writer.addExportColumn(QStringLiteral("First"), 0, Qt::EditRole);
    // Fields follow the order of these calls, not the model's columns. The tooltip role is read
    // here, so 42 and "x" stay out: row 0 has no tooltip and gives an empty field, row 1 gives
    // "tip".
    writer.addExportColumn(QStringLiteral("Third"), 2, Qt::ToolTipRole);
    writer.addExportColumn(QStringLiteral("Second"), 1, Qt::EditRole);
    ASSERT_TRUE(writer.writeFile());
    EXPECT_EQ(ReadAll(path), QByteArray("\"First\",\"Third\",\"Second\"\n"
                                        "\"say \"\"hi\"\"\",\"\",\"a,b\"\n"
                                        "\"two\nlines\",\"tip\",\"\"\n"));
}

TEST(CSVModelWriterTest, EmptyModelAndNoColumns)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.csv"));
    QStandardItemModel empty(0, 2);
    CSVModelWriter header(path);
    header.setSourceModel(&empty);
    header.addExportColumn(QStringLiteral("A"), 0, Qt::EditRole);
    ASSERT_TRUE(header.writeFile());
    EXPECT_EQ(ReadAll(path), QByteArray("\"A\"\n"));

    // Without columns each line is just its end: one for the header and three for the rows. The
    // same path is reused, so each write must replace the previous content.
    QStandardItemModel threeRows(3, 1);
    CSVModelWriter noColumns(path);
    noColumns.setSourceModel(&threeRows);
    ASSERT_TRUE(noColumns.writeFile());
    EXPECT_EQ(ReadAll(path), QByteArray("\n\n\n\n"));

    CSVModelWriter noModel(path);
    ASSERT_TRUE(noModel.writeFile());
    EXPECT_EQ(ReadAll(path), QByteArray("\n"));
}

// Text starting with =, +, -, @, tab or carriage return gets an apostrophe, unless it reads as a
// number as a whole: "-5.01" stays, "-2+3" does not. A later = is harmless, and numeric variants
// keep their sign.
TEST(CSVModelWriterTest, FormulaLikeTextIsDefused)
{
    const QList<QVariant> values = {
        QStringLiteral("=1+2"), QStringLiteral("+cmd"), QStringLiteral("-2+3"), QStringLiteral("@SUM(A1)"),
        QStringLiteral("\tx"),  QStringLiteral("\rx"),  QStringLiteral("-5.01"), QStringLiteral("+1.00"),
        QStringLiteral("12"),   QStringLiteral("a=b"),  QVariant(qlonglong(-501)), QVariant(-1.5),
    };
    EXPECT_EQ(ExportSingleColumn(values), QByteArray("\"Label\"\n"
                                                     "\"'=1+2\"\n\"'+cmd\"\n\"'-2+3\"\n\"'@SUM(A1)\"\n"
                                                     "\"'\tx\"\n\"'\rx\"\n\"-5.01\"\n\"+1.00\"\n"
                                                     "\"12\"\n\"a=b\"\n\"-501\"\n\"-1.5\"\n"));
}

// Three ways to fail: the path is a directory, its parent is missing, or the file opens but
// writing finds no space. With buffering the last may show only on flush, so a successful open is
// not enough.
TEST(CSVModelWriterTest, FailsForDirectoryAndFullDevice)
{
    QTemporaryDir dir;
    QStandardItemModel model(1, 1);
    model.setData(model.index(0, 0), QStringLiteral("x"));
    for (const QString& path : {dir.path(), QStringLiteral("/dev/full"), dir.filePath(QStringLiteral("no/such/dir.csv"))}) {
        CSVModelWriter writer(path);
        writer.setSourceModel(&model);
        writer.addExportColumn(QStringLiteral("A"), 0, Qt::EditRole);
        EXPECT_FALSE(writer.writeFile()) << path.toStdString();
    }
}

TEST(CSVModelWriterTest, DateTimesAreWrittenToTheSecond)
{
    // The 750 milliseconds are cut, not rounded up to 59 seconds. Local time carries no zone mark,
    // UTC ends in Z.
    const QDateTime local(QDate(2026, 1, 31), QTime(23, 59, 58, 750));
    const QDateTime utc(QDate(2009, 2, 13), QTime(23, 31, 30), Qt::UTC);
    EXPECT_EQ(ExportSingleColumn({local, utc}), QByteArray("\"Label\"\n"
                                                           "\"2026-01-31T23:59:58\"\n"
                                                           "\"2009-02-13T23:31:30Z\"\n"));
}
