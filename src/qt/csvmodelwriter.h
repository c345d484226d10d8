// CSVModelWriter: writes chosen columns of a table model to a CSV file,
// every field quoted. Text that a spreadsheet would run as a formula
// (starting with =, +, -, @, tab or CR and not a plain number) is written
// with a leading ' inside the quotes; labels come from payment links.
// Date-times are written in ISO 8601 form to the second.
#ifndef TOVALINE_QT_CSVMODELWRITER_H
#define TOVALINE_QT_CSVMODELWRITER_H

#include <QList>
#include <QObject>
#include <QString>

class QAbstractItemModel;
class QVariant;

class CSVModelWriter : public QObject
{
    Q_OBJECT

public:
    explicit CSVModelWriter(const QString& filename, QObject* parent = nullptr);

    // Not owned; must outlive writeFile().
    void setSourceModel(const QAbstractItemModel* model);
    void addExportColumn(const QString& title, int column, int role = Qt::EditRole);

    // True when the whole file was written; false when it cannot be opened
    // (a directory, no permission) or a write failed (a full disk).
    [[nodiscard]] bool writeFile();

private:
    struct ExportColumn {
        QString title;
        int column;
        int role;
    };

    void writeQuotedField(QString& out, const QString& value);
    QString fieldText(const QVariant& value) const;

    QString filename;
    const QAbstractItemModel* model = nullptr;
    QList<ExportColumn> columns;
};

#endif
