/*
 * Stacks a fixed bold name, a version line and an OK button, where the version label stays empty
 * until attachClientModel() gets a model and, being plain text, shows any markup in the version
 * string literally.
 */
#include "aboutdialog.h"

#include "clientmodel.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("About Tovaline"));
    QVBoxLayout* layout = new QVBoxLayout(this);
    QLabel* name = new QLabel(QStringLiteral("<b>Tovaline</b>"), this);
    versionLabel = new QLabel(this);
    versionLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(name);
    layout->addWidget(versionLabel);
    QDialogButtonBox* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

void AboutDialog::attachClientModel(ClientModel* model)
{
    if (model)
        versionLabel->setText(model->fullVersionText());
}
