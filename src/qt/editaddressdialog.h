// The modal dialog that creates or edits one address-book entry (a label
// and an address) through the address table model. An edit the model
// refuses keeps the dialog open with the reason in a message box.
//
//   EditAddressDialog dialog(EditAddressDialog::ChangeSending, this);
//   dialog.attachAddressModel(table);
//   dialog.showRow(row);
//   if (dialog.exec() == QDialog::Accepted) ... dialog.enteredAddress() ...
//
// GUI thread only.
#ifndef TOVALINE_QT_EDITADDRESSDIALOG_H
#define TOVALINE_QT_EDITADDRESSDIALOG_H

#include "qt/addresstablemodel.h"

#include <QDialog>

class QDataWidgetMapper;
class QDialogButtonBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace Ui {
struct EditAddressDialog {
    QVBoxLayout* verticalLayout = nullptr;
    QFormLayout* formLayout = nullptr;
    QLabel* label = nullptr;
    QLineEdit* labelEdit = nullptr;
    QLabel* label_2 = nullptr;
    QLineEdit* addressEdit = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

    void setupUi(QDialog* dialog);
};
} // namespace Ui

class EditAddressDialog : public QDialog
{
    Q_OBJECT

public:
    enum Mode {
        AddReceiving = 0,
        AddSending = 1,
        ChangeReceiving = 2,
        ChangeSending = 3,
    };

    explicit EditAddressDialog(Mode mode, QWidget* parent = nullptr);
    ~EditAddressDialog() override;

    // Not owned; maps the label and address fields to the model's columns.
    void attachAddressModel(AddressTableModel* model);
    // Fills the fields from the model row (edit modes).
    void showRow(int row);
    // Stores the fields; false with the reason in the model's lastEditStatus.
    bool storeEntry();
    // The address kept by the last successful store or preset.
    QString enteredAddress() const { return address; }
    // A new payee with this address (the history's "Edit label").
    void presetAddress(const QString& address);

public slots:
    void accept() override;

private:
    bool storeNewEntry();
    bool storeEditedEntry();
    // The box for a refused store; none for the statuses that need none.
    void showEditStatus(AddressEditStatus status);

    Ui::EditAddressDialog* ui;
    QDataWidgetMapper* mapper;
    const Mode mode;
    AddressTableModel* model = nullptr;
    QString address;
    // The status of the store that failed, kept apart from the model's last
    // one (the address write follows the label write).
    AddressEditStatus failedStatus = EditOk;
};

#endif
