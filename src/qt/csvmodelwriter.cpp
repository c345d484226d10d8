/*
 * Builds the whole CSV text in memory from the model's cells and writes it in one go. Titles and
 * cells take the same path: fieldText turns the value into text and guards it against formulas,
 * then writeQuotedField quotes it. The source model and the columns must be set before writeFile
 * is called.
 */
#include "csvmodelwriter.h"

#include <QAbstractItemModel>
#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTextCodec>

namespace {

// Judges the variant's stored type, not its text: a real number is written as it is, even when it
// starts with a minus sign.
bool IsNumberType(const QVariant& value)
{
    switch (value.userType()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

// A spreadsheet evaluates a cell that starts with one of these.
bool StartsLikeFormula(const QString& text)
{
    if (text.isEmpty())
        return false;
    const QChar first = text.front();
    return first == QLatin1Char('=') || first == QLatin1Char('+') || first == QLatin1Char('-') ||
           first == QLatin1Char('@') || first == QLatin1Char('\t') || first == QLatin1Char('\r');
}

// Lets signed numbers held as text through unchanged: "-12.50" matches, while "-1+2" and "+1e5" do
// not.
bool IsPlainNumber(const QString& text)
{
    static const QRegularExpression number(QStringLiteral("^[+-]?[0-9]+(\\.[0-9]+)?$"));
    return number.match(text).hasMatch();
}

} // namespace

CSVModelWriter::CSVModelWriter(const QString& name, QObject* parent) : QObject(parent), filename(name) {}

void CSVModelWriter::setSourceModel(const QAbstractItemModel* sourceModel)
{
    model = sourceModel;
}

// Columns appear in the file in the order of these calls, and one model column may be added more
// than once.
void CSVModelWriter::addExportColumn(const QString& title, int column, int role)
{
    columns.append({title, column, role});
}

QString CSVModelWriter::fieldText(const QVariant& value) const
{
    // ISO 8601 to the second: QVariant's own text adds milliseconds.
    if (value.userType() == QMetaType::QDateTime)
        return value.toDateTime().toString(Qt::ISODate);
    const QString text = value.toString();
    // "=1+1" becomes "'=1+1", while the text "-12.50" stays as it is.
    if (!IsNumberType(value) && StartsLikeFormula(text) && !IsPlainNumber(text))
        return QLatin1Char('\'') + text;
    return text;
}

void CSVModelWriter::writeQuotedField(QString& out, const QString& value)
{
    out += QLatin1Char('"');
    // A quote inside a field is doubled, so a"b is written as "a""b"; otherwise it would end the
    // field early.
    if (value.contains(QLatin1Char('"'))) {
        QString escaped = value;
        out += escaped.replace(QLatin1Char('"'), QLatin1String("\"\""));
    } else {
        out += value;
    }
    out += QLatin1Char('"');
}

bool CSVModelWriter::writeFile()
{
    QFile file(filename);
    // Opening empties an existing file, so its old content is gone even if the write fails later.
    // Text mode turns each newline into the platform's line end.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;

    // The whole text is built first and written at once, in the platform's encoding.
    QString text;
    // Without a model the file holds only the title line.
    const int rows = model ? model->rowCount() : 0;
    // Sixteen characters per field is only a guess to save reallocations; longer text still fits.
    text.reserve((rows + 1) * (columns.size() * 16 + 1));
    for (int i = 0; i < columns.size(); ++i) {
        if (i)
            text += QLatin1Char(',');
        writeQuotedField(text, fieldText(columns[i].title));
    }
    text += QLatin1Char('\n');
    for (int row = 0; row < rows; ++row) {
        for (int i = 0; i < columns.size(); ++i) {
            if (i)
                text += QLatin1Char(',');
            writeQuotedField(text, fieldText(model->data(model->index(row, columns[i].column), columns[i].role)));
        }
        text += QLatin1Char('\n');
    }
    const QByteArray bytes = QTextCodec::codecForLocale()->fromUnicode(text);
    // The flush brings out errors of buffered data, such as a full disk. The result is kept from
    // before close(), which may reset the file's error state.
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    return written && file.error() == QFileDevice::NoError;
}
