/*
 * Copies three options from the model into widgets on attach and back into the model on OK. Edits
 * stay in the widgets until then, so Cancel needs no undo.
 */
#include "optionsdialog.h"

#include "optionsmodel.h"
#include "sarvexunits.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>

OptionsDialog::OptionsDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Options"));
    QFormLayout* form = new QFormLayout(this);
    unit = new QComboBox(this);
    // The unit id is kept as item data, so loading and saving go by id and not by position in the
    // list.
    for (int id = 0; id < 3; ++id)
        unit->addItem(SarvexUnits::unitName(id), id);
    minimizeToTray = new QCheckBox(tr("Minimize to the tray instead of the taskbar"), this);
    minimizeOnClose = new QCheckBox(tr("Minimize on close"), this);
    form->addRow(tr("Unit to show amounts in:"), unit);
    form->addRow(minimizeToTray);
    form->addRow(minimizeOnClose);
    QDialogButtonBox* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        apply();
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

void OptionsDialog::attachOptionsModel(OptionsModel* model)
{
    // The model is not owned: it must outlive the dialog or be detached with null, after which OK
    // just closes the dialog.
    optionsModel = model;
    if (!model)
        return;
    // An id missing from the box gives index -1, an empty selection; currentData is then an
    // invalid variant, which converts to 0.
    unit->setCurrentIndex(unit->findData(model->displayUnit()));
    minimizeToTray->setChecked(model->minimizeToTray());
    minimizeOnClose->setChecked(model->minimizeOnClose());
}

void OptionsDialog::apply()
{
    if (!optionsModel)
        return;
    optionsModel->setData(optionsModel->index(OptionsModel::OptDisplayUnit), unit->currentData(), Qt::EditRole);
    optionsModel->setData(optionsModel->index(OptionsModel::OptMinimizeToTray), minimizeToTray->isChecked(),
                          Qt::EditRole);
    optionsModel->setData(optionsModel->index(OptionsModel::OptMinimizeOnClose), minimizeOnClose->isChecked(),
                          Qt::EditRole);
}
