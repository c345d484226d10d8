#include "qt/aboutdialog.h"

#include "qt/clientmodel.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

// The last year of the copyright notice.
constexpr int COPYRIGHT_YEAR = 2020;

QLabel* SelectableLabel(QDialog* dialog, const char* pszName)
{
    auto* label = new QLabel(dialog);
    label->setObjectName(pszName);
    label->setCursor(Qt::IBeamCursor);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    return label;
}

} // namespace

void Ui::AboutDialog::setupUi(QDialog* dialog)
{
    if (dialog->objectName().isEmpty())
        dialog->setObjectName("AboutDialog");
    dialog->resize(675, 383);
    dialog->setWindowTitle(::AboutDialog::tr("About Tovaline"));
    horizontalLayout_2 = new QHBoxLayout(dialog);
    horizontalLayout_2->setObjectName("horizontalLayout_2");
    label_4 = new QLabel(dialog);
    label_4->setObjectName("label_4");
    label_4->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    label_4->setPixmap(QPixmap(":/icons/sarvex"));
    horizontalLayout_2->addWidget(label_4);
    verticalLayout_2 = new QVBoxLayout();
    verticalLayout_2->setObjectName("verticalLayout_2");
    verticalLayout_2->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName("horizontalLayout");
    label = SelectableLabel(dialog, "label");
    label->setText(::AboutDialog::tr("<b>Tovaline</b> version"));
    horizontalLayout->addWidget(label);
    versionLabel = SelectableLabel(dialog, "versionLabel");
    versionLabel->setTextFormat(Qt::PlainText); // the client's text, never markup
    versionLabel->setText("0.0.0.0");
    horizontalLayout->addWidget(versionLabel);
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    verticalLayout_2->addLayout(horizontalLayout);
    copyrightLabel = SelectableLabel(dialog, "copyrightLabel");
    copyrightLabel->setTextFormat(Qt::RichText);
    copyrightLabel->setText("Copyright &copy; The Tovaline developers");
    verticalLayout_2->addWidget(copyrightLabel);
    label_2 = SelectableLabel(dialog, "label_2");
    label_2->setWordWrap(true);
    label_2->setText(::AboutDialog::tr(
        "\nThis is experimental software.\n\nDistributed under the MIT software license, see the accompanying file "
        "COPYING or http://www.opensource.org/licenses/mit-license.php.\n\nThis product uses OpenSSL for "
        "cryptography, Berkeley DB and LevelDB for storage, Boost, libsecp256k1 and the Qt toolkit."));
    verticalLayout_2->addWidget(label_2);
    verticalLayout_2->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    buttonBox = new QDialogButtonBox(dialog);
    buttonBox->setObjectName("buttonBox");
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::Ok);
    verticalLayout_2->addWidget(buttonBox);
    horizontalLayout_2->addLayout(verticalLayout_2);
    QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QMetaObject::connectSlotsByName(dialog);
}

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent), ui(new Ui::AboutDialog)
{
    ui->setupUi(this);
    ui->copyrightLabel->setText(tr("Copyright") + QString(" &copy; 2013-%1 ").arg(COPYRIGHT_YEAR) +
                                tr("The Tovaline developers"));
}

AboutDialog::~AboutDialog() { delete ui; }

void AboutDialog::attachClientModel(ClientModel* model)
{
    if (model != nullptr)
        ui->versionLabel->setText(model->fullVersionText());
}

void AboutDialog::on_buttonBox_accepted() { close(); }
