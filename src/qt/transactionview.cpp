/*
 * Builds the history page and turns each edit in its filter row into a setting on one
 * TransactionFilterProxy, placed between the wallet's transaction table and the QTableView. The
 * constructor creates the widgets and connects their signals; attachWalletModel creates the proxy
 * later, so the filter slots return early while it is null. The table shows proxy rows, and the
 * copy, edit and details slots work on the rows selected there. The export reads the same proxy,
 * so the file follows the current filters and sort order. focusTransaction goes the other way and
 * maps a source index into the proxy.
 */
#include "qt/transactionview.h"

#include "qt/addresstablemodel.h"
#include "qt/csvmodelwriter.h"
#include "qt/editaddressdialog.h"
#include "qt/guiutil.h"
#include "qt/optionsmodel.h"
#include "qt/sarvexunits.h"
#include "qt/transactiondescdialog.h"
#include "qt/transactionfilterproxy.h"
#include "qt/transactionrecord.h"
#include "qt/transactiontablemodel.h"
#include "qt/walletmodel.h"

#include <QAction>
#include <QComboBox>
#include <QCursor>
#include <QDateTime>
#include <QDateEdit>
#include <QDoubleValidator>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Equal to the width attachWalletModel gives the status column, so the first filter field starts
// where the date column does. Change both together.
constexpr int LEADING_SPACE = 23;

QDateTime StartOfDay(const QDate& date) { return QDateTime(date, QTime(0, 0)); }

// Joins one bit per kind into a mask. It is returned as int because it is stored as combo item
// data and read back with toInt; chooseType casts it to quint32 again, which restores the same
// bits even if the int is negative.
int TypeMaskOf(std::initializer_list<TxKind> kinds)
{
    quint32 mask = 0;
    for (TxKind kind : kinds)
        mask |= TransactionFilterProxy::typeBit(kind);
    return static_cast<int>(mask);
}

// 120 pixels, or what the view's font needs for the widest date where that
// is more: otherwise dates of wide digits or long month names are cut to
// "...". Each month's text is measured with its digits all the widest one.
int DateColumnWidth(const QTableView* view)
{
    const QFontMetrics metrics = view->fontMetrics();
    QChar widestDigit = QLatin1Char('0');
    for (char digit = '1'; digit <= '9'; ++digit) {
        if (metrics.horizontalAdvance(QLatin1Char(digit)) > metrics.horizontalAdvance(widestDigit))
            widestDigit = QLatin1Char(digit);
    }
    int nWidest = 0;
    for (int nMonth = 1; nMonth <= 12; ++nMonth) {
        // Day 28 exists in all twelve months, so the date is valid on every pass.
        QString text = GUIUtil::formatDateTime(QDateTime(QDate(2026, nMonth, 28), QTime(20, 58)));
        for (QChar& c : text) {
            if (c.isDigit())
                c = widestDigit;
        }
        nWidest = std::max(nWidest, metrics.horizontalAdvance(text));
    }
    // The cell's text margins, its grid line and the rounding of glyph widths.
    const int nMargins = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1) + 4;
    return std::max(120, nWidest + nMargins);
}

} // namespace

TransactionView::TransactionView(QWidget* parent) : QWidget(parent)
{
    // The table is created before the filter row because buildFilterRow asks its vertical scroll
    // bar for a width.
    view = new QTableView(this);
    view->setObjectName("transactionTable");
    // A permanently shown scroll bar keeps the space reserved for it at the end of the filter row
    // correct, however few rows are listed.
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab leaves the table for the next widget instead of stepping from cell to cell.
    view->setTabKeyNavigation(false);
    view->setContextMenuPolicy(Qt::CustomContextMenu);

    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(buildFilterRow());
    layout->addWidget(buildDateRangeWidget());
    layout->addWidget(view);

    buildContextMenu();

    // activated fires when the user picks an entry, even the one already shown, and not on
    // setCurrentIndex. Picking "Today" again after midnight therefore computes a new window, while
    // code that changes the combo must call the slot itself.
    connect(dateWidget, qOverload<int>(&QComboBox::activated), this, &TransactionView::chooseDate);
    connect(typeWidget, qOverload<int>(&QComboBox::activated), this, &TransactionView::chooseType);
    connect(addressWidget, &QLineEdit::textChanged, this, &TransactionView::changedPrefix);
    connect(amountWidget, &QLineEdit::textChanged, this, &TransactionView::changedAmount);
    connect(view, &QTableView::doubleClicked, this, &TransactionView::doubleClicked);
    connect(view, &QTableView::customContextMenuRequested, this, &TransactionView::contextualMenu);
}

// Returns a layout without a parent; the constructor's addLayout takes ownership. The widgets
// themselves are children of this page.
QLayout* TransactionView::buildFilterRow()
{
    QHBoxLayout* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addSpacing(LEADING_SPACE);

    dateWidget = new QComboBox(this);
    dateWidget->setObjectName("dateWidget");
    dateWidget->setFixedWidth(120);
    // chooseDate reads the preset from the item data, not from the position or the text, so
    // entries can be reordered and translated freely.
    dateWidget->addItem(tr("All"), AnyDate);
    dateWidget->addItem(tr("Today"), TodayOnly);
    dateWidget->addItem(tr("This week"), CurrentWeek);
    dateWidget->addItem(tr("This month"), CurrentMonth);
    dateWidget->addItem(tr("Last month"), PreviousMonth);
    dateWidget->addItem(tr("This year"), CurrentYear);
    dateWidget->addItem(tr("Range..."), CustomRange);
    row->addWidget(dateWidget);

    typeWidget = new QComboBox(this);
    typeWidget->setObjectName("typeWidget");
    typeWidget->setFixedWidth(120);
    typeWidget->addItem(tr("All"), static_cast<int>(TransactionFilterProxy::ANY_TYPE));
    // One entry may cover several record kinds: this one sets two bits, so a record of either kind
    // matches the mask.
    typeWidget->addItem(tr("Received with"), TypeMaskOf({TxKindReceivedWithAddress, TxKindReceivedFromOther}));
    typeWidget->addItem(tr("Sent to"), TypeMaskOf({TxKindSentToAddress, TxKindSentToOther}));
    typeWidget->addItem(tr("To yourself"), TypeMaskOf({TxKindPaymentToSelf}));
    typeWidget->addItem(tr("Mined"), TypeMaskOf({TxKindMined}));
    typeWidget->addItem(tr("Other"), TypeMaskOf({TxKindOther}));
    row->addWidget(typeWidget);

    addressWidget = new QLineEdit(this);
    addressWidget->setObjectName("addressWidget");
    addressWidget->setPlaceholderText(tr("Enter address or label to search"));
    row->addWidget(addressWidget);

    amountWidget = new QLineEdit(this);
    amountWidget->setObjectName("amountWidget");
    amountWidget->setPlaceholderText(tr("Min amount"));
    amountWidget->setFixedWidth(100);
    // Allows up to 8 decimals. A validator still lets unfinished input such as an empty field
    // stand, and textChanged reports that too, so changedAmount has to cope with text that is not
    // a number.
    amountWidget->setValidator(new QDoubleValidator(0, 1e20, 8, this));
    row->addWidget(amountWidget);

    // Lines the fields up with the table's columns, beside its scroll bar.
    row->addSpacing(view->verticalScrollBar()->sizeHint().width());
    return row;
}

QWidget* TransactionView::buildDateRangeWidget()
{
    dateRangeWidget = new QFrame(this);
    dateRangeWidget->setObjectName("dateRangeWidget");
    dateRangeWidget->setFrameShape(QFrame::Panel);
    dateRangeWidget->setFrameShadow(QFrame::Raised);
    dateRangeWidget->setContentsMargins(1, 1, 1, 1);
    QHBoxLayout* layout = new QHBoxLayout(dateRangeWidget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addSpacing(LEADING_SPACE);
    layout->addWidget(new QLabel(tr("Range:"), dateRangeWidget));

    // Read once, during construction. A source given later through setTodaySource affects the
    // presets but not the two dates filled in here.
    const QDate today = todaySource();
    auto makeEditor = [this](const QDate& date, const char* name) {
        QDateEdit* editor = new QDateEdit(date, dateRangeWidget);
        editor->setObjectName(name);
        editor->setDisplayFormat("dd/MM/yy");
        editor->setCalendarPopup(true);
        editor->setMinimumWidth(100);
        // Connected after the editor received its date, so the initial value triggers no slot.
        connect(editor, &QDateEdit::dateChanged, this, &TransactionView::dateRangeChanged);
        return editor;
    };
    // The starting range counts both ends: with today at 10 March it runs from 3 to 10 March,
    // eight days.
    dateFrom = makeEditor(today.addDays(-7), "dateFrom");
    layout->addWidget(dateFrom);
    layout->addWidget(new QLabel(tr("to"), dateRangeWidget));
    dateTo = makeEditor(today, "dateTo");
    layout->addWidget(dateTo);
    layout->addStretch();

    // Stays hidden until chooseDate meets the CustomRange entry.
    dateRangeWidget->setVisible(false);
    return dateRangeWidget;
}

void TransactionView::buildContextMenu()
{
    contextMenu = new QMenu(this);
    contextMenu->setObjectName("contextMenu");
    // Pairs each text with the slot it triggers; a new menu entry needs one more line here and a
    // slot without parameters.
    const std::pair<QString, void (TransactionView::*)()> entries[] = {
        {tr("Copy address"), &TransactionView::copyAddress},
        {tr("Copy label"), &TransactionView::copyLabel},
        {tr("Copy amount"), &TransactionView::copyAmount},
        {tr("Copy transaction ID"), &TransactionView::copyTxID},
        {tr("Edit label"), &TransactionView::editLabel},
        {tr("Show transaction details"), &TransactionView::showDetails},
    };
    for (const auto& [text, slot] : entries) {
        QAction* action = contextMenu->addAction(text);
        connect(action, &QAction::triggered, this, slot);
    }
}

// Puts a new proxy over the wallet's table and sets up the view on top of it. A null model is
// stored and nothing else happens.
void TransactionView::attachWalletModel(WalletModel* model)
{
    walletModel = model;
    if (!model)
        return;

    proxy = new TransactionFilterProxy(this);
    proxy->setSourceModel(model->transactionTable());
    proxy->setDynamicSortFilter(true);
    proxy->setSortCaseSensitivity(Qt::CaseInsensitive);
    proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    // Sorting compares the values the model returns for EditRole, not the texts shown in the
    // cells.
    proxy->setSortRole(Qt::EditRole);

    view->setModel(proxy);
    view->setAlternatingRowColors(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSortingEnabled(true);
    view->sortByColumn(TransactionTableModel::ColStatus, Qt::DescendingOrder);
    view->verticalHeader()->hide();

    // Header sections exist once the view has a model with columns, so the widths must be set
    // after setModel.
    QHeaderView* header = view->horizontalHeader();
    header->resizeSection(TransactionTableModel::ColStatus, 23);
    header->resizeSection(TransactionTableModel::ColDate, DateColumnWidth(view));
    header->resizeSection(TransactionTableModel::ColType, 120);
    // The address column takes the width the other columns leave over.
    header->setSectionResizeMode(TransactionTableModel::ColAddress, QHeaderView::Stretch);
    header->resizeSection(TransactionTableModel::ColAmount, 100);
}

// Gives the start and end of a preset as local midnights. Presets that reach up to now end at
// LATEST_DATE rather than at the coming midnight, so a record dated after today stays inside the
// window.
std::optional<TransactionView::DateWindow> TransactionView::presetWindow(int preset, const QDate& today)
{
    const QDateTime& latest = TransactionFilterProxy::LATEST_DATE;
    const QDate firstOfMonth(today.year(), today.month(), 1);
    switch (preset) {
    case AnyDate:
        return DateWindow{TransactionFilterProxy::EARLIEST_DATE, latest};
    case TodayOnly:
        return DateWindow{StartOfDay(today), latest};
    case CurrentWeek:
        // dayOfWeek counts from Monday as 1 to Sunday as 7, so weeks start on Monday: a Wednesday
        // (3) goes back 2 days, a Sunday goes back 6 and a Monday stays.
        return DateWindow{StartOfDay(today.addDays(-(today.dayOfWeek() - 1))), latest};
    case CurrentMonth:
        return DateWindow{StartOfDay(firstOfMonth), latest};
    // The one preset that ends before today: on 10 March it runs from 1 February 00:00 to 1 March
    // 00:00.
    case PreviousMonth:
        // addMonths crosses the year: in January this is 1 December before.
        return DateWindow{StartOfDay(firstOfMonth.addMonths(-1)), StartOfDay(firstOfMonth)};
    case CurrentYear:
        return DateWindow{StartOfDay(QDate(today.year(), 1, 1)), latest};
    }
    return std::nullopt;
}

void TransactionView::chooseDate(int index)
{
    if (!proxy)
        return;
    // Hidden first for every choice, so leaving the custom range closes its panel without a branch
    // of its own.
    dateRangeWidget->setVisible(false);
    // An index outside the combo has no data, which toInt reads as 0, the value of AnyDate.
    const int preset = dateWidget->itemData(index).toInt();
    if (preset == CustomRange) {
        dateRangeWidget->setVisible(true);
        // Showing the panel changes no date and so emits no signal; the call applies the dates
        // already in the editors at once.
        dateRangeChanged();
        return;
    }
    // A value without a window leaves the proxy's previous window in place.
    if (const std::optional<DateWindow> window = presetWindow(preset, todaySource()))
        proxy->setDateWindow(window->first, window->second);
}

void TransactionView::dateRangeChanged()
{
    if (!proxy)
        return;
    // The end is moved to the midnight after the chosen last day so that this day is covered: 3 to
    // 10 March becomes 3 March 00:00 to 11 March 00:00, and the same date in both editors gives
    // one full day.
    proxy->setDateWindow(StartOfDay(dateFrom->date()), StartOfDay(dateTo->date().addDays(1)));
}

void TransactionView::chooseType(int index)
{
    if (!proxy)
        return;
    proxy->setTypeMask(static_cast<quint32>(typeWidget->itemData(index).toInt()));
}

void TransactionView::changedPrefix(const QString& prefix)
{
    if (!proxy)
        return;
    proxy->setSearchText(prefix);
}

void TransactionView::changedAmount(const QString& amount)
{
    if (!proxy)
        return;
    // The typed number is read in the unit the wallet currently displays, or in unit 0 when there
    // are no options.
    const int unit = walletModel->options() ? walletModel->options()->displayUnit() : 0;
    qint64 minimum = 0;
    // Text that does not parse counts as a minimum of 0. The assignment also discards anything the
    // failed call may have written.
    if (!SarvexUnits::parseAmount(unit, amount, &minimum))
        minimum = 0;
    proxy->setMinimumAmount(minimum);
}

void TransactionView::contextualMenu(const QPoint& point)
{
    // The point is in viewport coordinates, which is what indexAt expects, while exec needs a
    // screen position and takes the cursor's. Below the last row there is no valid index and no
    // menu.
    if (view->indexAt(point).isValid())
        contextMenu->exec(QCursor::pos());
}

void TransactionView::copyAddress()
{
    // The role selects the field, not the column, which is why the four copy slots all pass column
    // 0.
    GUIUtil::copySelectedEntry(view, 0, TransactionTableModel::AddressTextRole);
}

void TransactionView::copyLabel() { GUIUtil::copySelectedEntry(view, 0, TransactionTableModel::AddressLabelRole); }

void TransactionView::copyAmount() { GUIUtil::copySelectedEntry(view, 0, TransactionTableModel::AmountTextRole); }

void TransactionView::copyTxID() { GUIUtil::copySelectedEntry(view, 0, TransactionTableModel::TransactionIdRole); }

void TransactionView::editLabel()
{
    // A view has no selection model before setModel, so this also covers the time before a wallet
    // is attached.
    if (!view->selectionModel() || !walletModel)
        return;
    const QModelIndexList rows = view->selectionModel()->selectedRows(0);
    AddressTableModel* addressBook = walletModel->addressTable();
    if (rows.isEmpty() || !addressBook)
        return;
    // With several rows selected, the first one in the list is edited.
    const QString address = rows.first().data(TransactionTableModel::AddressTextRole).toString();
    // A record without an address has nothing the address book could label.
    if (address.isEmpty())
        return;
    const int row = addressBook->rowOfAddress(address);
    if (row < 0) {
        // Not in the book yet: a new payee entry for it.
        EditAddressDialog dialog(EditAddressDialog::AddSending, this);
        dialog.attachAddressModel(addressBook);
        dialog.presetAddress(address);
        dialog.exec();
        return;
    }
    // The entry's kind decides the dialog mode: a receiving entry is one of the wallet's own
    // addresses, anything else is edited as a sending one.
    const bool fOwn = addressBook->index(row, AddressTableModel::LabelColumn)
                          .data(AddressTableModel::EntryKindRole)
                          .toString() == AddressTableModel::ReceivingTag;
    EditAddressDialog dialog(fOwn ? EditAddressDialog::ChangeReceiving : EditAddressDialog::ChangeSending, this);
    dialog.attachAddressModel(addressBook);
    dialog.showRow(row);
    dialog.exec();
}

void TransactionView::showDetails()
{
    if (!view->selectionModel())
        return;
    const QModelIndexList rows = view->selectionModel()->selectedRows(0);
    if (rows.isEmpty())
        return;
    // The index belongs to the proxy. The dialog is modal and lives on the stack, so it is gone
    // when this slot returns.
    TransactionDescDialog dialog(rows.first());
    dialog.exec();
}

void TransactionView::focusTransaction(const QModelIndex& index)
{
    if (!proxy)
        return;
    // The index must come from the proxy's source model. A row the filters hide maps to an invalid
    // index, and the table then has nothing to scroll to; the filters are not reset.
    const QModelIndex target = proxy->mapFromSource(index);
    view->scrollTo(target);
    view->setCurrentIndex(target);
    view->setFocus();
}

bool TransactionView::exportTo(const QString& filename) const
{
    CSVModelWriter writer(filename);
    writer.setSourceModel(proxy);
    writer.addExportColumn(tr("Confirmed"), 0, TransactionTableModel::IsConfirmedRole);
    writer.addExportColumn(tr("Date"), 0, TransactionTableModel::TimeRole);
    // Type is the one field read from its own column; the others are read from column 0 by role.
    // The order of these calls is the order of the CSV columns.
    writer.addExportColumn(tr("Type"), TransactionTableModel::ColType, Qt::EditRole);
    writer.addExportColumn(tr("Label"), 0, TransactionTableModel::AddressLabelRole);
    writer.addExportColumn(tr("Address"), 0, TransactionTableModel::AddressTextRole);
    writer.addExportColumn(tr("Amount"), 0, TransactionTableModel::AmountTextRole);
    writer.addExportColumn(tr("ID"), 0, TransactionTableModel::TransactionIdRole);
    return writer.writeFile();
}

void TransactionView::exportClicked()
{
    const QString filename = GUIUtil::askSaveFileName(this, tr("Export Transaction Data"), QString(),
                                                      tr("Comma separated file (*.csv)"), nullptr);
    // An empty name ends the export without a message. Success is silent too; a failed write is
    // what brings up a box.
    if (filename.isEmpty())
        return;
    if (exportTo(filename))
        return;
    // The name is the user's: shown as typed, never as markup.
    QMessageBox box(QMessageBox::Critical, tr("Error exporting"), tr("Could not write to file %1.").arg(filename),
                    QMessageBox::Abort, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
