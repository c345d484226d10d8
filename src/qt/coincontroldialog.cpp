/*
 * Lists the wallet's spendable outputs, grouped by address or flat, and lets the user tick the
 * ones to use. Ticks go into sharedSelection, which outlives the dialog, and the summary labels
 * are worked out from it and recipientAmounts. rebuildCoinTree copies the outputs under the
 * wallet's locks and makes the rows after releasing them; hidden columns hold each output's id,
 * index and sort keys, from which the handlers recover the outpoint. A disabled tree marks a bulk
 * change, during which viewItemChanged updates the selection but not the summary. Nothing is
 * listed until attachWalletModel has run.
 */
#include "qt/coincontroldialog.h"

#include "qt/coincontroltreewidget.h"
#include "qt/coinselectionsummary.h"
#include "qt/guiutil.h"
#include "qt/optionsmodel.h"
#include "qt/sarvexunits.h"
#include "qt/walletmodel.h"

#include "base58.h"
#include "chain.h"
#include "coincontrol.h"
#include "policy.h"
#include "sync.h"
#include "wallet.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <unordered_map>
#include <vector>

// Belongs to the class, not to one dialog: a new dialog shows the ticks the last one left, and the
// summary can be worked out without the list.
CCoinControl* const CoinControlDialog::sharedSelection = new CCoinControl();
QList<qint64> CoinControlDialog::recipientAmounts;

namespace {

// Gives the free helpers and Ui::CoinControlDialog, which calls it as ::tr, the dialog's
// translation context.
QString tr(const char* text) { return CoinControlDialog::tr(text); }

// A 256-bit id in hex takes four bits a digit: 256 / 4 = 64.
constexpr int TX_HASH_LENGTH = 64;
// Added once to a group's input bytes when rebuildCoinTree estimates the group's priority.
constexpr int GROUP_EXTRA_BYTES = 78;
// Rows take their priority from a one-input estimate of this size.
constexpr double OUTPUT_PRIORITY_BYTES = 180.0;

QLabel* CaptionLabel(QWidget* parent, const char* pszName, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(pszName);
    label->setStyleSheet("font-weight:bold;");
    return label;
}

// The text can be selected with mouse or keyboard. ActionsContextMenu makes the right-click menu
// out of the actions that the dialog's constructor adds to the label.
QLabel* ValueLabel(QWidget* parent, const char* pszName, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(pszName);
    label->setTextFormat(Qt::PlainText);
    QFont font("Monospace", 10);
    label->setFont(font);
    label->setCursor(Qt::IBeamCursor);
    label->setContextMenuPolicy(Qt::ActionsContextMenu);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

QFormLayout* SummaryForm(const char* pszName, QLabel* captionA, QLabel* valueA, QLabel* captionB, QLabel* valueB)
{
    auto* form = new QFormLayout();
    form->setObjectName(pszName);
    form->setHorizontalSpacing(10);
    form->setVerticalSpacing(10);
    // Only the side margins are set to 6; top and bottom keep what the style gives.
    const QMargins margins = form->contentsMargins();
    form->setContentsMargins(6, margins.top(), 6, margins.bottom());
    form->addRow(captionA, valueA);
    form->addRow(captionB, valueB);
    return form;
}

// A copy of one listed output, read under the wallet's lock.
struct ListedCoin {
    QString address; // empty: the script names no destination
    QString label;   // the address book's label of address
    uint256 txid;
    QString txidHex;
    // The output's index in its transaction's vout; together with txid it identifies the output.
    unsigned int nOut = 0;
    int64_t nValue = 0;
    // Confirmations when the list was read; later blocks do not show until the next rebuild.
    int nDepth = 0;
    int64_t nTime = 0;
    // A locked output is still listed, but its row is disabled and cannot be ticked.
    bool fLocked = false;
};

struct CoinGroup {
    QString label; // the address book's label of the group's address
    // May hold change outputs, whose own address differs from the group's.
    std::vector<ListedCoin> vCoins;
};

typedef std::map<QString, CoinGroup> CoinGroups;

// Scripts by length, then bytes: enough for a lookup table.
struct ScriptOrder {
    // Length decides first, so a 23-byte script comes before a 25-byte one whatever their bytes.
    // Equal lengths are compared by memcmp; two empty scripts count as equal and skip it, since
    // their data pointer may be null.
    bool operator()(const CScript& a, const CScript& b) const
    {
        if (a.size() != b.size())
            return a.size() < b.size();
        return !a.empty() && std::memcmp(a.data(), b.data(), a.size()) < 0;
    }
};

// The address book's label of dest, empty without an entry. REQUIRES: cs_wallet.
QString BookLabel(const CWallet& wallet, const TxDestination& dest)
{
    const auto it = wallet.mapAddressBook.find(dest);
    return it != wallet.mapAddressBook.end() ? QString::fromStdString(it->second) : QString();
}

// The listed outputs under their groups' addresses, copied with their
// addresses and labels under one hold of cs_main and cs_wallet.
CoinGroups ReadCoinGroups(const WalletModel& model)
{
    const CWallet& wallet = *model.wallet();
    CoinGroups groups;
    // cs_main comes before cs_wallet. Code that takes both must keep to one order, or two threads
    // could each hold one and wait for the other.
    SCOPED_LOCK(cs_main);
    SCOPED_LOCK(wallet.cs_wallet);
    std::map<QString, std::vector<CSpendableOutput>> mapCoins;
    std::map<QString, std::vector<QString>> mapCoinAddresses;
    model.coinsByAddress(mapCoins, &mapCoinAddresses);
    // Outputs share scripts and records: labels are worked out once per
    // script, ids once per record; the addresses come with the outputs.
    struct AddressFacts {
        QString text, label;
    };
    std::map<CScript, AddressFacts, ScriptOrder> mapFactsOf;
    std::map<QString, QString> mapLabelOf;
    struct RecordFacts {
        uint256 txid;
        QString txidHex;
    };
    // Keyed by the record's address in memory, which holds good only under cs_wallet; the map is
    // gone before the locks are released.
    std::unordered_map<const CWalletTx*, RecordFacts> mapRecordFacts;
    for (const auto& [address, vOutputs] : mapCoins) {
        std::vector<ListedCoin>& vCoins = groups[address].vCoins;
        vCoins.reserve(vOutputs.size());
        // Entry i belongs to vOutputs[i]. The [] gives an empty vector when the address has none,
        // and the size check below then works the text out from the script.
        const std::vector<QString>& vAddresses = mapCoinAddresses[address];
        for (size_t i = 0; i < vOutputs.size(); ++i) {
            const CSpendableOutput& output = vOutputs[i];
            const CWalletTx& wtx = *output.pWalletTx;
            auto record = mapRecordFacts.find(&wtx);
            if (record == mapRecordFacts.end()) {
                // Hashing and hex conversion run once per record: ten outputs of one transaction
                // share a single result.
                const uint256 txid = wtx.GetHash();
                record = mapRecordFacts.emplace(&wtx, RecordFacts{txid, QString::fromStdString(txid.ToHex())}).first;
            }
            const RecordFacts& facts = record->second;
            const auto n = static_cast<unsigned int>(output.nOutIndex);
            const CTxOut& txout = wtx.vout[n];
            auto known = mapFactsOf.find(txout.scriptPubKey);
            if (known == mapFactsOf.end()) {
                // Stays empty when the script names no destination, and is stored all the same, so
                // the next output with that script does not try again.
                AddressFacts facts;
                TxDestination dest;
                if (GetScriptDestination(txout.scriptPubKey, dest)) {
                    facts.text = i < vAddresses.size() ? vAddresses[i] : QString::fromStdString(AddressText(dest));
                    facts.label = BookLabel(wallet, dest);
                    // Kept by address text as well, for the group labels worked out at the end.
                    mapLabelOf.emplace(facts.text, facts.label);
                }
                known = mapFactsOf.emplace(txout.scriptPubKey, facts).first;
            }
            // Everything is copied by value, the lock state included, so the rows can be built
            // later without the locks or the record pointers.
            vCoins.push_back({known->second.text, known->second.label, facts.txid, facts.txidHex, n, txout.nValue,
                              output.nConfirmations, wtx.GetDisplayTime(), wallet.IsOutputLocked(facts.txid, n)});
        }
    }
    // A group made up of change alone has no output paying its own address. mapLabelOf then has no
    // entry, and the address text is parsed back into a destination for the lookup.
    for (auto& [address, group] : groups) {
        const auto known = mapLabelOf.find(address);
        group.label = known != mapLabelOf.end()
                          ? known->second
                          : BookLabel(wallet, CSarvexAddress(address.toStdString()).GetDestination());
    }
    return groups;
}

// "yy-MM-dd hh:mm" in local time. The zone is read once, at construction:
// a list shows all its dates in one zone, and reading it per date costs a
// file lookup each.
class LocalDateTexts
{
public:
    // localtime_r is not required to read the zone settings itself, so they must be loaded before
    // its first use.
    LocalDateTexts() { tzset(); }
    QString operator()(int64_t nTime) const
    {
        // Takes the time as an unsigned 32-bit count of seconds.
        const time_t t = static_cast<uint32_t>(nTime);
        struct tm local {};
        if (localtime_r(&t, &local) == nullptr)
            return QString();
        // tm_year counts from 1900 and tm_mon from 0: March 2024 has 124 and 2, which gives
        // "24-03". With the year first, text order is time order within a century, so the date
        // column can sort by its own text.
        return QString::asprintf("%02d-%02d-%02d %02d:%02d", local.tm_year % 100, local.tm_mon + 1, local.tm_mday,
                                 local.tm_hour, local.tm_min);
    }
};

// n in decimal, right-aligned with blanks to width: the sort keys' form,
// written in one step.
QString PaddedNumber(int64_t n, int width)
{
    // Room for the longest int64_t, 19 digits and a sign, with some to spare.
    char16_t digits[24];
    int nFirst = static_cast<int>(std::size(digits));
    // Through the unsigned magnitude: the lowest int64_t has no positive twin.
    uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    // Digits are written from the end backwards. For n = -42 and width 8 that is '2', '4', then
    // '-', so nLength is 3 and five blanks go in front. The do-while form gives 0 its one digit.
    do {
        digits[--nFirst] = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (n < 0)
        digits[--nFirst] = u'-';
    const int nLength = static_cast<int>(std::size(digits)) - nFirst;
    // A number longer than width is kept whole, not cut. Among non-negative numbers that fit, text
    // order equals number order, because a blank sorts before a digit: 9 padded to two places
    // comes before 10.
    QString text(std::max(width, nLength), u' ');
    std::copy(digits + nFirst, std::end(digits), text.data() + (text.size() - nLength));
    return text;
}

// The number text of an amount label: up to its first blank.
QString NumberOf(const QLabel* label) { return label->text().section(' ', 0, 0); }

} // namespace

void Ui::CoinControlDialog::setupUi(QDialog* dialog)
{
    dialog->setObjectName("CoinControlDialog");
    dialog->setWindowTitle(::tr("Coin Control"));
    dialog->resize(1000, 500);
    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setObjectName("verticalLayout");

    labelCoinControlQuantityText = CaptionLabel(dialog, "labelCoinControlQuantityText", ::tr("Quantity:"));
    labelCoinControlQuantity = ValueLabel(dialog, "labelCoinControlQuantity", "0");
    labelCoinControlBytesText = CaptionLabel(dialog, "labelCoinControlBytesText", ::tr("Bytes:"));
    labelCoinControlBytes = ValueLabel(dialog, "labelCoinControlBytes", "0");
    labelCoinControlAmountText = CaptionLabel(dialog, "labelCoinControlAmountText", ::tr("Amount:"));
    labelCoinControlAmount = ValueLabel(dialog, "labelCoinControlAmount", QString());
    labelCoinControlPriorityText = CaptionLabel(dialog, "labelCoinControlPriorityText", ::tr("Priority:"));
    labelCoinControlPriority = ValueLabel(dialog, "labelCoinControlPriority", QString());
    labelCoinControlFeeText = CaptionLabel(dialog, "labelCoinControlFeeText", ::tr("Fee:"));
    labelCoinControlFee = ValueLabel(dialog, "labelCoinControlFee", QString());
    labelCoinControlLowOutputText = CaptionLabel(dialog, "labelCoinControlLowOutputText", ::tr("Low Output:"));
    labelCoinControlLowOutput = ValueLabel(dialog, "labelCoinControlLowOutput", ::tr("no"));
    labelCoinControlAfterFeeText = CaptionLabel(dialog, "labelCoinControlAfterFeeText", ::tr("After Fee:"));
    labelCoinControlAfterFee = ValueLabel(dialog, "labelCoinControlAfterFee", QString());
    labelCoinControlChangeText = CaptionLabel(dialog, "labelCoinControlChangeText", ::tr("Change:"));
    labelCoinControlChange = ValueLabel(dialog, "labelCoinControlChange", QString());
    for (QLabel* label : {labelCoinControlLowOutputText, labelCoinControlLowOutput, labelCoinControlChangeText,
                          labelCoinControlChange})
        label->setEnabled(false);

    horizontalLayoutTop = new QHBoxLayout();
    horizontalLayoutTop->setObjectName("horizontalLayoutTop");
    const QMargins margins = horizontalLayoutTop->contentsMargins();
    horizontalLayoutTop->setContentsMargins(margins.left(), 0, margins.right(), 10);
    formLayoutCoinControl1 = SummaryForm("formLayoutCoinControl1", labelCoinControlQuantityText,
                                         labelCoinControlQuantity, labelCoinControlBytesText, labelCoinControlBytes);
    formLayoutCoinControl2 = SummaryForm("formLayoutCoinControl2", labelCoinControlAmountText, labelCoinControlAmount,
                                         labelCoinControlPriorityText, labelCoinControlPriority);
    formLayoutCoinControl3 = SummaryForm("formLayoutCoinControl3", labelCoinControlFeeText, labelCoinControlFee,
                                         labelCoinControlLowOutputText, labelCoinControlLowOutput);
    formLayoutCoinControl4 = SummaryForm("formLayoutCoinControl4", labelCoinControlAfterFeeText,
                                         labelCoinControlAfterFee, labelCoinControlChangeText, labelCoinControlChange);
    for (QFormLayout* form : {formLayoutCoinControl1, formLayoutCoinControl2, formLayoutCoinControl3,
                              formLayoutCoinControl4})
        horizontalLayoutTop->addLayout(form);
    verticalLayout->addLayout(horizontalLayoutTop);

    frame = new QFrame(dialog);
    frame->setObjectName("frame");
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Sunken);
    frame->setMinimumHeight(40);
    horizontalLayoutWidget = new QWidget(frame);
    horizontalLayoutWidget->setObjectName("horizontalLayoutWidget");
    // The frame has no layout of its own, so this panel keeps its fixed place and size when the
    // dialog is resized.
    horizontalLayoutWidget->setGeometry(10, 0, 790, 40);
    horizontalLayoutPanel = new QHBoxLayout(horizontalLayoutWidget);
    horizontalLayoutPanel->setObjectName("horizontalLayoutPanel");
    horizontalLayoutPanel->setSpacing(14);
    horizontalLayoutPanel->setContentsMargins(0, 0, 0, 0);
    pushButtonSelectAll = new QPushButton(::tr("(un)select all"), horizontalLayoutWidget);
    pushButtonSelectAll->setObjectName("pushButtonSelectAll");
    // Buttons in a dialog are auto-default unless told otherwise, and Enter could then press this
    // one and change the whole selection.
    pushButtonSelectAll->setAutoDefault(false);
    radioTreeMode = new QRadioButton(::tr("Tree mode"), horizontalLayoutWidget);
    radioTreeMode->setObjectName("radioTreeMode");
    // No signal is connected yet, so this does not start a rebuild.
    radioTreeMode->setChecked(true);
    radioListMode = new QRadioButton(::tr("List mode"), horizontalLayoutWidget);
    radioListMode->setObjectName("radioListMode");
    // A first text only: updateLabelLocked puts in the real count and hides the label when it is
    // zero.
    labelLocked = new QLabel(::tr("(1 locked)"), horizontalLayoutWidget);
    labelLocked->setObjectName("labelLocked");
    horizontalLayoutPanel->addWidget(pushButtonSelectAll);
    horizontalLayoutPanel->addWidget(radioTreeMode);
    horizontalLayoutPanel->addWidget(radioListMode);
    horizontalLayoutPanel->addWidget(labelLocked);
    horizontalLayoutPanel->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    verticalLayout->addWidget(frame);

    treeWidget = new CoinControlTreeWidget(dialog);
    treeWidget->setObjectName("treeWidget");
    treeWidget->setColumnCount(11);
    treeWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    // Sorting goes through applySort instead, because a click on Amount or Priority has to sort by
    // a hidden key column, where the built-in sorting would use the clicked one.
    treeWidget->setSortingEnabled(false);
    treeWidget->header()->setSortIndicatorShown(true);
    treeWidget->header()->setStretchLastSection(false);
    QTreeWidgetItem* header = treeWidget->headerItem();
    header->setText(::CoinControlDialog::ColumnCheck, QString());
    header->setText(::CoinControlDialog::ColumnAmount, ::tr("Amount"));
    header->setText(::CoinControlDialog::ColumnLabel, "Label");
    header->setText(::CoinControlDialog::ColumnAddress, ::tr("Address"));
    header->setText(::CoinControlDialog::ColumnDate, ::tr("Date"));
    header->setText(::CoinControlDialog::ColumnConfirmations, ::tr("Confirmations"));
    header->setToolTip(::CoinControlDialog::ColumnConfirmations, ::tr("Confirmed"));
    header->setText(::CoinControlDialog::ColumnPriority, ::tr("Priority"));
    // Relies on the hidden columns forming one run from ColumnTxHash to ColumnPrioritySortKey; the
    // constructor hides the same range.
    for (int column = ::CoinControlDialog::ColumnTxHash; column <= ::CoinControlDialog::ColumnPrioritySortKey;
         ++column)
        header->setText(column, QString());
    verticalLayout->addWidget(treeWidget);

    buttonBox = new QDialogButtonBox(Qt::Horizontal, dialog);
    buttonBox->setObjectName("buttonBox");
    buttonBox->setStandardButtons(QDialogButtonBox::Ok);
    verticalLayout->addWidget(buttonBox);
}

CoinControlDialog::CoinControlDialog(QWidget* parent)
    : QDialog(parent), ui(new Ui::CoinControlDialog), lockIcon(":/icons/lock_closed")
{
    ui->setupUi(this);

    QAction* actionCopyAddress = new QAction(tr("Copy address"), this);
    QAction* actionCopyLabel = new QAction(tr("Copy label"), this);
    QAction* actionCopyAmount = new QAction(tr("Copy amount"), this);
    actionCopyTxId = new QAction(tr("Copy transaction ID"), this);
    actionLockOutput = new QAction(tr("Lock unspent"), this);
    actionUnlockOutput = new QAction(tr("Unlock unspent"), this);
    rowMenu = new QMenu(this);
    rowMenu->addAction(actionCopyAddress);
    rowMenu->addAction(actionCopyLabel);
    rowMenu->addAction(actionCopyAmount);
    rowMenu->addAction(actionCopyTxId);
    rowMenu->addSeparator();
    rowMenu->addAction(actionLockOutput);
    rowMenu->addAction(actionUnlockOutput);
    connect(ui->treeWidget, &QWidget::customContextMenuRequested, this, &CoinControlDialog::showMenu);
    connect(actionCopyAddress, &QAction::triggered, this, &CoinControlDialog::copyAddress);
    connect(actionCopyLabel, &QAction::triggered, this, &CoinControlDialog::copyLabel);
    connect(actionCopyAmount, &QAction::triggered, this, &CoinControlDialog::copyAmount);
    connect(actionCopyTxId, &QAction::triggered, this, &CoinControlDialog::copyTransactionHash);
    connect(actionLockOutput, &QAction::triggered, this, &CoinControlDialog::lockCoin);
    connect(actionUnlockOutput, &QAction::triggered, this, &CoinControlDialog::unlockCoin);

    // The order must match valueLabels below: entry i becomes the menu action of label i, so a new
    // pair goes at the same place in both arrays.
    const std::pair<QString, void (CoinControlDialog::*)()> clipboardActions[] = {
        {tr("Copy quantity"), &CoinControlDialog::clipboardQuantity},
        {tr("Copy amount"), &CoinControlDialog::clipboardAmount},
        {tr("Copy fee"), &CoinControlDialog::clipboardFee},
        {tr("Copy after fee"), &CoinControlDialog::clipboardAfterFee},
        {tr("Copy bytes"), &CoinControlDialog::clipboardBytes},
        {tr("Copy priority"), &CoinControlDialog::clipboardPriority},
        {tr("Copy low output"), &CoinControlDialog::clipboardLowOutput},
        {tr("Copy change"), &CoinControlDialog::clipboardChange},
    };
    QLabel* const valueLabels[] = {ui->labelCoinControlQuantity, ui->labelCoinControlAmount,
                                   ui->labelCoinControlFee,      ui->labelCoinControlAfterFee,
                                   ui->labelCoinControlBytes,    ui->labelCoinControlPriority,
                                   ui->labelCoinControlLowOutput, ui->labelCoinControlChange};
    for (size_t i = 0; i < std::size(valueLabels); ++i) {
        QAction* action = new QAction(clipboardActions[i].first, this);
        connect(action, &QAction::triggered, this, clipboardActions[i].second);
        valueLabels[i]->addAction(action);
    }

    connect(ui->radioTreeMode, &QRadioButton::toggled, this, &CoinControlDialog::radioTreeMode);
    connect(ui->radioListMode, &QRadioButton::toggled, this, &CoinControlDialog::radioListMode);
    connect(ui->treeWidget, &QTreeWidget::itemChanged, this, &CoinControlDialog::viewItemChanged);
    ui->treeWidget->header()->setSectionsClickable(true);
    connect(ui->treeWidget->header(), &QHeaderView::sectionClicked, this, &CoinControlDialog::headerSectionClicked);
    connect(ui->buttonBox, &QDialogButtonBox::clicked, this, &CoinControlDialog::buttonBoxClicked);
    connect(ui->pushButtonSelectAll, &QPushButton::clicked, this, &CoinControlDialog::buttonSelectAllClicked);

    const int widths[] = {84, 100, 170, 290, 110, 100, 100};
    for (int column = 0; column < static_cast<int>(std::size(widths)); ++column)
        ui->treeWidget->setColumnWidth(column, widths[column]);
    for (int column = ColumnTxHash; column <= ColumnPrioritySortKey; ++column)
        ui->treeWidget->setColumnHidden(column, true);

    // The tree is still empty, so this mainly records the order that rebuildCoinTree will sort by:
    // largest amount first.
    applySort(ColumnAmountSortKey, Qt::DescendingOrder);
}

CoinControlDialog::~CoinControlDialog() { delete ui; }

void CoinControlDialog::attachWalletModel(WalletModel* model)
{
    // Kept even when the checks below stop the first listing.
    walletModel = model;
    if (model == nullptr || model->options() == nullptr || model->addressTable() == nullptr)
        return;
    // Comes before the summary because it drops locked outputs from the shared selection, which
    // the summary then counts.
    rebuildCoinTree();
    updateLabelLocked();
    refreshSelectionSummary(model, this);
}

// ---------------------------------------------------------------------------
// The summary

void CoinControlDialog::refreshSelectionSummary(WalletModel* model, QWidget* dialog)
{
    if (model == nullptr)
        return;
    // The payment amounts and the chosen outputs are both class-wide state, so this needs no
    // dialog object and fills whichever widget is passed.
    const QList<qint64> vPayAmounts = recipientAmounts;
    const std::vector<ChosenCoin> vCoins = CoinSelectionSummary::readChosen(*model, *sharedSelection);
    int64_t nPayFeePerKB = 0;
    int64_t nMinFee = 0;
    {
        // Held just long enough to copy both rates; the estimate and the label updates run after
        // this hold has ended.
        SCOPED_LOCK(cs_main);
        nPayFeePerKB = nTransactionFee;
        nMinFee = nMinFeePerKB;
    }
    const int unit = model->options() != nullptr ? model->options()->displayUnit() : 0;
    CoinSelectionSummary::estimate(vPayAmounts, vCoins, nPayFeePerKB, nMinFee).show(dialog, unit, nMinFee);
}

QString CoinControlDialog::priorityLabelFor(double dPriority) { return CoinSelectionSummary::priorityWord(dPriority); }

// ---------------------------------------------------------------------------
// The list

QString CoinControlDialog::padForSorting(const QString& text, int length, const QString& fill)
{
    // An empty fill ends here too, since the division below would otherwise be by zero.
    if (text.size() >= length || fill.isEmpty())
        return text;
    if (fill.size() == 1)
        return text.rightJustified(length, fill.front());
    // Rounds up to whole copies of fill, so the result can be longer than length: 3 characters
    // padded to 8 with "ab" need (8 - 3 + 1) / 2 = 3 copies and end at 9.
    const int nFills = (length - text.size() + fill.size() - 1) / fill.size();
    return fill.repeated(nFills) + text;
}

// The full-length id tells an output's row from a group's, whose id column is left empty. A null
// item is no output row.
bool CoinControlDialog::isOutputRow(const QTreeWidgetItem* item)
{
    return item != nullptr && item->text(ColumnTxHash).size() == TX_HASH_LENGTH;
}

// REQUIRES: isOutputRow(item). The outpoint is read back from the hidden texts, so a row holds no
// pointer into the wallet.
COutPoint CoinControlDialog::outpointOf(const QTreeWidgetItem* item)
{
    uint256 txid;
    txid.FromHex(item->text(ColumnTxHash).toStdString());
    return COutPoint(txid, item->text(ColumnOutputIndex).toUInt());
}

// REQUIRES: walletModel is set. Throws all rows away and builds them anew; the ticks come back
// from sharedSelection, while groups the user opened by hand are not remembered.
void CoinControlDialog::rebuildCoinTree()
{
    const bool fTreeMode = ui->radioTreeMode->isChecked();
    CoinControlTreeWidget* tree = ui->treeWidget;
    // clear deletes the rows, and menuRow may point at one of them.
    menuRow = nullptr;
    tree->clear();
    // Marks the bulk change for viewItemChanged until the tree is enabled again at the end.
    tree->setEnabled(false);
    tree->setAlternatingRowColors(!fTreeMode);
    const int unit = walletModel->options() != nullptr ? walletModel->options()->displayUnit() : 0;
    const QString noLabel = tr("(no label)");
    const QString changeText = tr("(change)");
    const QVariant groupBackground = QBrush(QColor(248, 247, 246));

    const LocalDateTexts dateText;
    QHash<int64_t, QString> dates; // records share their time

    const CoinGroups groups = ReadCoinGroups(*walletModel);
    QList<QTreeWidgetItem*> topLevel;
    // Texts go in column order: a row appends each one then, where an
    // earlier column's text would be compared with the blank it replaces.
    for (const auto& [groupAddress, group] : groups) {
        const std::vector<ListedCoin>& vCoins = group.vCoins;
        QString groupLabel = group.label;
        if (groupLabel.isEmpty())
            groupLabel = noLabel;
        int64_t nSum = 0;
        double dPrioritySum = 0;
        QList<QTreeWidgetItem*> children;
        children.reserve(static_cast<int>(vCoins.size()));
        for (const ListedCoin& coin : vCoins) {
            auto* row = new CoinControlTreeItem();
            Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
            Qt::CheckState check = Qt::Unchecked;
            if (coin.fLocked) {
                // An output locked after it was chosen leaves the selection here; otherwise it
                // would stay chosen behind a row without a tick.
                sharedSelection->Unchoose(COutPoint(coin.txid, coin.nOut));
                flags &= ~Qt::ItemIsEnabled;
                row->setIcon(ColumnCheck, lockIcon);
            } else if (sharedSelection->IsChosen(coin.txid, coin.nOut)) {
                check = Qt::Checked;
            }
            row->setFlags(flags);
            row->setCheckState(ColumnCheck, check);
            row->setText(ColumnAmount, SarvexUnits::formatAmount(unit, coin.nValue));
            // An output whose own address differs from its group's is shown as change, with its
            // address in both modes. In tree mode the other rows leave label and address blank,
            // because the group row above shows them.
            const bool fChange = coin.address != groupAddress;
            if (fChange) {
                row->setText(ColumnLabel, changeText);
                // The two-argument arg fills both places in one pass, so a "%2" inside the user's
                // label is not taken for a placeholder.
                row->setToolTip(ColumnLabel, tr("change from %1 (%2)").arg(groupLabel, groupAddress));
            } else if (!fTreeMode) {
                row->setText(ColumnLabel, coin.label.isEmpty() ? noLabel : coin.label);
            }
            if (!fTreeMode || fChange)
                row->setText(ColumnAddress, coin.address);
            auto date = dates.find(coin.nTime);
            if (date == dates.end())
                date = dates.insert(coin.nTime, dateText(coin.nTime));
            row->setText(ColumnDate, *date);
            // Padded because this visible column is also its own sort key.
            row->setText(ColumnConfirmations, PaddedNumber(coin.nDepth, 8));
            // A value of 1,800,000 with 9 confirmations gives 1,800,000 / 180 * 10 = 100,000. The
            // + 1 lets an unconfirmed output count with its plain value instead of zero.
            const double dPriority = static_cast<double>(coin.nValue) / OUTPUT_PRIORITY_BYTES * (coin.nDepth + 1);
            row->setText(ColumnPriority, priorityLabelFor(dPriority));
            row->setText(ColumnTxHash, coin.txidHex);
            row->setText(ColumnOutputIndex, QString::number(coin.nOut));
            // The raw value is the key, as the visible amount is text formatted for the display
            // unit and would not sort by size.
            row->setText(ColumnAmountSortKey, PaddedNumber(coin.nValue, 15));
            row->setText(ColumnPrioritySortKey, PaddedNumber(static_cast<qint64>(dPriority), 20));
            nSum += coin.nValue;
            // Converted to double before the multiplication, since a large value times a large
            // depth could overflow int64_t.
            dPrioritySum += static_cast<double>(coin.nValue) * (coin.nDepth + 1);
            children.append(row);
        }
        // A flat list has no group rows: the outputs go to the top level, and the sums are not
        // needed.
        if (!fTreeMode) {
            topLevel.append(children);
            continue;
        }
        QTreeWidgetItem* groupRow = new CoinControlTreeItem();
        groupRow->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled |
                           Qt::ItemIsAutoTristate);
        // Set before the children are added: with ItemIsAutoTristate a later call would pass
        // Unchecked on to each of them. Once there are children, the group's state follows theirs.
        groupRow->setCheckState(ColumnCheck, Qt::Unchecked);
        for (int column = 0; column < tree->columnCount(); ++column)
            groupRow->setData(column, Qt::BackgroundRole, groupBackground);
        groupRow->setText(ColumnCheck, "(" + QString::number(vCoins.size()) + ")");
        groupRow->setText(ColumnAmount, SarvexUnits::formatAmount(unit, nSum));
        groupRow->setText(ColumnLabel, groupLabel);
        groupRow->setText(ColumnAddress, groupAddress);
        // Outputs of 100 at depth 4 and 200 at depth 0 sum to 500 + 200 = 700, which is divided by
        // twice BYTES_PER_INPUT plus 78. The fixed part is counted once for the group, not per
        // output.
        const double dGroupPriority =
            dPrioritySum / (CoinSelectionSummary::BYTES_PER_INPUT * vCoins.size() + GROUP_EXTRA_BYTES);
        groupRow->setText(ColumnPriority, priorityLabelFor(dGroupPriority));
        groupRow->setText(ColumnAmountSortKey, PaddedNumber(nSum, 15));
        groupRow->setText(ColumnPrioritySortKey, PaddedNumber(static_cast<qint64>(dGroupPriority), 20));
        CoinControlTreeItem::sortRows(children, currentSortColumn, currentSortOrder);
        groupRow->addChildren(children);
        topLevel.append(groupRow);
    }
    // Sorted before they are shown: the list would sort them again.
    CoinControlTreeItem::sortRows(topLevel, currentSortColumn, currentSortOrder);
    tree->addTopLevelItems(topLevel);
    // Has to follow addTopLevelItems, because setExpanded does nothing for a row outside a tree.
    // Groups with all or none of their outputs ticked stay closed.
    if (fTreeMode)
        for (QTreeWidgetItem* groupRow : topLevel)
            if (groupRow->checkState(ColumnCheck) == Qt::PartiallyChecked)
                groupRow->setExpanded(true);
    showSortIndicator();
    tree->setEnabled(true);
}

// sortItems works although automatic sorting is off. The column may be a hidden key column, and it
// is stored as given so that the next rebuild sorts the same way.
void CoinControlDialog::applySort(int column, Qt::SortOrder order)
{
    currentSortColumn = column;
    currentSortOrder = order;
    ui->treeWidget->sortItems(column, order);
    showSortIndicator();
}

// The header can mark only a column the user sees, so a key column is mapped back:
// ColumnAmountSortKey is shown on ColumnAmount.
void CoinControlDialog::showSortIndicator()
{
    const int visible = currentSortColumn == ColumnAmountSortKey     ? ColumnAmount
                        : currentSortColumn == ColumnPrioritySortKey ? ColumnPriority
                                                                     : currentSortColumn;
    ui->treeWidget->header()->setSortIndicator(visible, currentSortOrder);
}

void CoinControlDialog::headerSectionClicked(int section)
{
    // The tick column does not sort. The header moves its indicator to a clicked section by
    // itself, so the mark is put back where it was.
    if (section == ColumnCheck) {
        showSortIndicator();
        return;
    }
    const int column = section == ColumnAmount ? ColumnAmountSortKey : section == ColumnPriority ? ColumnPrioritySortKey : section;
    // A repeated click reverses the order: with the initial descending amounts, the first click on
    // Amount sorts ascending.
    if (column == currentSortColumn) {
        applySort(column, currentSortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder);
        return;
    }
    // A newly picked column starts with the largest or latest on top for numbers and dates, and in
    // ascending text order for label and address.
    const bool fDescending = column == ColumnAmountSortKey || column == ColumnPrioritySortKey || column == ColumnDate ||
                             column == ColumnConfirmations;
    applySort(column, fDescending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

// Runs for changes made by the user and by code alike, and carries an output's tick into
// sharedSelection. Group rows are passed over: their tick is handed down to the children, and each
// changed child comes through here itself.
void CoinControlDialog::viewItemChanged(QTreeWidgetItem* item, int column)
{
    if (column != ColumnCheck || !isOutputRow(item))
        return;
    const COutPoint outpoint = outpointOf(item);
    if (item->checkState(ColumnCheck) == Qt::Unchecked) {
        sharedSelection->Unchoose(outpoint);
    } else if (item->flags() & Qt::ItemIsEnabled) {
        sharedSelection->Choose(outpoint);
    } else {
        // Select all can tick a locked row, as setCheckState does not look at the enabled flag.
        item->setCheckState(ColumnCheck, Qt::Unchecked); // locked: runs this again, unchecked
        return;
    }
    // buttonSelectAllClicked disables the tree for its loop and refreshes once afterwards; without
    // this test a thousand rows would mean a thousand estimates.
    if (ui->treeWidget->isEnabled())
        refreshSelectionSummary(walletModel, this);
}

void CoinControlDialog::buttonSelectAllClicked()
{
    CoinControlTreeWidget* tree = ui->treeWidget;
    // Everything is ticked only if nothing is. A partly ticked group counts as ticked, so when a
    // locked output keeps a group from filling up, the next click still clears it.
    Qt::CheckState target = Qt::Checked;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->checkState(ColumnCheck) != Qt::Unchecked) {
            target = Qt::Unchecked;
            break;
        }
    tree->setEnabled(false);
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = tree->topLevelItem(i);
        // Setting a group passes the state on to its outputs; in list mode the top-level rows are
        // the outputs themselves.
        if (item->checkState(ColumnCheck) != target)
            item->setCheckState(ColumnCheck, target);
    }
    tree->setEnabled(true);
    // The loop has unchosen the listed outputs; this also drops a chosen one that has no row.
    if (target == Qt::Unchecked)
        sharedSelection->UnchooseAll();
    refreshSelectionSummary(walletModel, this);
}

// Changing the mode toggles both radio buttons, one on and one off. Acting only on the one
// switched on gives a single rebuild.
void CoinControlDialog::radioTreeMode(bool fChecked)
{
    if (fChecked && walletModel != nullptr)
        rebuildCoinTree();
}

void CoinControlDialog::radioListMode(bool fChecked)
{
    if (fChecked && walletModel != nullptr)
        rebuildCoinTree();
}

void CoinControlDialog::buttonBoxClicked(QAbstractButton* button)
{
    if (ui->buttonBox->buttonRole(button) == QDialogButtonBox::AcceptRole)
        done(QDialog::Accepted);
}

// ---------------------------------------------------------------------------
// The context menu, copies and locks

void CoinControlDialog::showMenu(const QPoint& point)
{
    QTreeWidgetItem* item = ui->treeWidget->itemAt(point);
    if (item == nullptr)
        return;
    // The copy and lock slots act on this row. It stays set after the menu closes, until another
    // row is picked or a rebuild resets it.
    menuRow = item;
    if (isOutputRow(item) && walletModel != nullptr) {
        const COutPoint outpoint = outpointOf(item);
        // Asked of the model rather than read from the row's flags, so a lock changed elsewhere
        // since the list was built still enables the right action.
        const bool fLocked = walletModel->isCoinLocked(outpoint.hash, outpoint.n);
        actionCopyTxId->setEnabled(true);
        actionLockOutput->setEnabled(!fLocked);
        actionUnlockOutput->setEnabled(fLocked);
    } else {
        // A group row has no transaction id and no single outpoint to lock; its label, address and
        // amount can still be copied.
        actionCopyTxId->setEnabled(false);
        actionLockOutput->setEnabled(false);
        actionUnlockOutput->setEnabled(false);
    }
    rowMenu->exec(QCursor::pos());
}

// REQUIRES: menuRow is not null. In tree mode an output's blank label or address stands for the
// group's, so the parent row is asked; a group row has no parent here and gives its own text.
QString CoinControlDialog::menuRowText(int column) const
{
    if (ui->radioTreeMode->isChecked() && menuRow->text(column).isEmpty() && menuRow->parent() != nullptr)
        return menuRow->parent()->text(column);
    return menuRow->text(column);
}

void CoinControlDialog::copyAmount()
{
    if (menuRow != nullptr)
        GUIUtil::copyToClipboard(menuRow->text(ColumnAmount));
}

void CoinControlDialog::copyLabel()
{
    if (menuRow != nullptr)
        GUIUtil::copyToClipboard(menuRowText(ColumnLabel));
}

void CoinControlDialog::copyAddress()
{
    if (menuRow != nullptr)
        GUIUtil::copyToClipboard(menuRowText(ColumnAddress));
}

void CoinControlDialog::copyTransactionHash()
{
    if (menuRow != nullptr)
        GUIUtil::copyToClipboard(menuRow->text(ColumnTxHash));
}

void CoinControlDialog::lockCoin()
{
    if (menuRow == nullptr || !isOutputRow(menuRow) || walletModel == nullptr)
        return;
    // Unticking runs viewItemChanged, which takes the output out of the shared selection and
    // refreshes the summary, so no locked output stays chosen.
    if (menuRow->checkState(ColumnCheck) == Qt::Checked)
        menuRow->setCheckState(ColumnCheck, Qt::Unchecked);
    walletModel->lockOutput(outpointOf(menuRow));
    // Brings the row to the look a rebuild would give it, without reading the wallet's outputs
    // again.
    menuRow->setFlags(menuRow->flags() & ~Qt::ItemIsEnabled);
    menuRow->setIcon(ColumnCheck, lockIcon);
    updateLabelLocked();
}

// The row can be ticked again but stays unticked: locking took the output out of the selection,
// and unlocking does not put it back.
void CoinControlDialog::unlockCoin()
{
    if (menuRow == nullptr || !isOutputRow(menuRow) || walletModel == nullptr)
        return;
    walletModel->unlockOutput(outpointOf(menuRow));
    menuRow->setFlags(menuRow->flags() | Qt::ItemIsEnabled);
    menuRow->setIcon(ColumnCheck, QIcon());
    updateLabelLocked();
}

void CoinControlDialog::updateLabelLocked()
{
    if (walletModel == nullptr)
        return;
    // The count comes from the model, not from the rows, so it does not depend on what the tree
    // shows.
    std::vector<COutPoint> vLocked;
    walletModel->lockedOutputs(vLocked);
    ui->labelLocked->setText(tr("(%1 locked)").arg(vLocked.size()));
    ui->labelLocked->setVisible(!vLocked.empty());
}

void CoinControlDialog::clipboardQuantity() { GUIUtil::copyToClipboard(ui->labelCoinControlQuantity->text()); }
// Amounts are copied without their unit, cut at the first blank: "1.50 ABC" gives "1.50".
// Quantity, bytes, priority and low output are copied whole.
void CoinControlDialog::clipboardAmount() { GUIUtil::copyToClipboard(NumberOf(ui->labelCoinControlAmount)); }
void CoinControlDialog::clipboardFee() { GUIUtil::copyToClipboard(NumberOf(ui->labelCoinControlFee)); }
void CoinControlDialog::clipboardAfterFee() { GUIUtil::copyToClipboard(NumberOf(ui->labelCoinControlAfterFee)); }
void CoinControlDialog::clipboardBytes() { GUIUtil::copyToClipboard(ui->labelCoinControlBytes->text()); }
void CoinControlDialog::clipboardPriority() { GUIUtil::copyToClipboard(ui->labelCoinControlPriority->text()); }
void CoinControlDialog::clipboardLowOutput() { GUIUtil::copyToClipboard(ui->labelCoinControlLowOutput->text()); }
void CoinControlDialog::clipboardChange() { GUIUtil::copyToClipboard(NumberOf(ui->labelCoinControlChange)); }
