#include "csvmodelwriter.h"

#include <QAbstractItemModel>
#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

namespace {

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

void CSVModelWriter::addExportColumn(const QString& title, int column, int role)
{
    columns.append({title, column, role});
}

QString CSVModelWriter::fieldText(const QVariant& value) const
{
    const QString text = value.toString();
    if (!IsNumberType(value) && StartsLikeFormula(text) && !IsPlainNumber(text))
        return QLatin1Char('\'') + text;
    return text;
}

void CSVModelWriter::writeQuotedField(QTextStream& out, const QString& value)
{
    QString escaped = value;
    escaped.replace(QLatin1Char('"'), QLatin1String("\"\""));
    out << '"' << escaped << '"';
}

bool CSVModelWriter::writeFile()
{
    QFile file(filename);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    QTextStream out(&file);

    const int rows = model ? model->rowCount() : 0;
    for (int i = 0; i < columns.size(); ++i) {
        if (i)
            out << ',';
        writeQuotedField(out, fieldText(columns[i].title));
    }
    out << '\n';
    for (int row = 0; row < rows; ++row) {
        for (int i = 0; i < columns.size(); ++i) {
            if (i)
                out << ',';
            writeQuotedField(out, fieldText(model->data(model->index(row, columns[i].column), columns[i].role)));
        }
        out << '\n';
    }
    out.flush();
    const bool written = out.status() == QTextStream::Ok && file.flush();
    file.close();
    return written && file.error() == QFileDevice::NoError;
}
