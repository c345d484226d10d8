#include "qt/transactiondescdialog.h"

#include "qt/transactiontablemodel.h"

#include <QDialogButtonBox>
#include <QFont>
#include <QModelIndex>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// The page asks for verdana, arial or helvetica; stand in the free
// look-alikes the desktop has.
void SubstitutePageFonts()
{
    // The substitution table belongs to the whole application, so the lambda runs for the first
    // dialog only.
    static const bool fDone = [] {
        for (const char* pszFamily : {"verdana", "arial", "helvetica"})
            QFont::insertSubstitutions(pszFamily, {"DejaVu Sans", "Liberation Sans"});
        return true;
    }();
    (void)fDone;
}

} // namespace

void Ui::TransactionDescDialog::setupUi(QDialog* dialog)
{
    if (dialog->objectName().isEmpty())
        dialog->setObjectName("TransactionDescDialog");
    dialog->resize(620, 250);
    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setObjectName("verticalLayout");
    detailText = new QTextEdit(dialog);
    detailText->setObjectName("detailText");
    detailText->setReadOnly(true);
    detailText->setToolTip(::TransactionDescDialog::tr("This pane shows a detailed description of the transaction"));
    verticalLayout->addWidget(detailText);
    buttonBox = new QDialogButtonBox(dialog);
    buttonBox->setObjectName("buttonBox");
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::Close);
    verticalLayout->addWidget(buttonBox);
    dialog->setWindowTitle(::TransactionDescDialog::tr("Transaction details"));
    QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    // Close has the reject role, so pressing it ends the dialog through this connection.
    QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QMetaObject::connectSlotsByName(dialog);
}

TransactionDescDialog::TransactionDescDialog(const QModelIndex& index, QWidget* parent)
    : QDialog(parent), ui(new Ui::TransactionDescDialog)
{
    SubstitutePageFonts();
    ui->setupUi(this);
    // An index without a model gives an empty pane. Reading the role may wait for cs_main and
    // cs_wallet.
    const QString html = index.model() != nullptr ? index.data(TransactionTableModel::DetailsHtmlRole).toString() : QString();
    ui->detailText->setHtml(html);
}

// The struct is no QObject, so it is freed here; the widgets it points to are the dialog's
// children and go with it.
TransactionDescDialog::~TransactionDescDialog() { delete ui; }
