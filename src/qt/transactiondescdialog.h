// The dialog that shows the details page of one transaction, as it was when
// the dialog opened.
#ifndef TOVALINE_QT_TRANSACTIONDESCDIALOG_H
#define TOVALINE_QT_TRANSACTIONDESCDIALOG_H

#include <QDialog>

class QDialogButtonBox;
class QModelIndex;
class QTextEdit;
class QVBoxLayout;

namespace Ui {
// The dialog's widgets, by their fixed object names.
struct TransactionDescDialog {
    QVBoxLayout* verticalLayout = nullptr;
    QTextEdit* detailText = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

    void setupUi(QDialog* dialog);
};
} // namespace Ui

class TransactionDescDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TransactionDescDialog(const QModelIndex& index, QWidget* parent = nullptr);
    ~TransactionDescDialog() override;

private:
    Ui::TransactionDescDialog* ui;
};

#endif
