// The history page over a wallet on a test chain: the form, the date
// presets with a fixed today (a Monday, a Sunday, in January), each filter
// widget, the copy actions, the export (header, rows, pinned dates, the
// formula guard, the failure box), and on a real X server the page, its
// menu, pop-ups and boxes as screenshots.
#include "qt/transactionview.h"

#include "qt/addresstablemodel.h"
#include "qt/editaddressdialog.h"
#include "qt/optionsmodel.h"
#include "qt/sarvexunits.h"
#include "qt/transactionfilterproxy.h"
#include "qt/transactiontablemodel.h"
#include "qt/walletmodel.h"

#include "test/qt/guitestutil.h"
#include "test/qt/txwallettest.h"

#include "ui_interface.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace {

constexpr int64_t FEE = COIN / 100;

// Both helpers build times in the local zone, so a record made for 10:00 is exported as 10:00 and
// day limits fall on local midnight wherever the tests run.
qint64 LocalSecs(int y, int m, int d, int h = 0) { return QDateTime(QDate(y, m, d), QTime(h, 0)).toSecsSinceEpoch(); }
QDateTime LocalMidnight(int y, int m, int d) { return QDateTime(QDate(y, m, d), QTime(0, 0)); }

// The fixed today of most cases. Being a Monday, it is itself the first day of its week, so
// "Today" and "This week" start at the same midnight.
const QDate MONDAY(2026, 3, 9);

// Calls `handle` on the pop-up or modal window that `open` brings up (once
// it is exposed) until it returns true; `open` runs the nested loop.
void WhileOpen(const std::function<void()>& open, const std::function<bool(QWidget*)>& handle)
{
    // The timer can only fire inside the event loop that `open` runs. If `open` returns without
    // one, `handle` is never called, which is why some callers also check a flag set by their
    // handler.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Pop-ups come first, because an open menu is not a modal window.
        QWidget* shown = QApplication::activePopupWidget();
        if (shown == nullptr)
            shown = QApplication::activeModalWidget();
        // A window that exists but is not yet exposed has drawn nothing, so a screenshot would be
        // too early. The next tick looks again.
        if (shown == nullptr || shown->windowHandle() == nullptr || !shown->windowHandle()->isExposed())
            return;
        // A false return keeps the polling going, so one handler can wait for the right kind of
        // window or deal with two windows in a row. The handler has to close what it accepts, or
        // `open` never returns.
        if (handle(shown))
            poll.stop();
    });
    poll.start(20);
    open();
    poll.stop();
}

// Six records of the wallet, named by their net amounts.
class HistoryView : public TxWalletChain
{
protected:
    // The records go into the wallet before the model is built over it. A record added later has
    // to be announced to the table model by hand, as the edit label test does with
    // updateTransaction.
    void SetUp() override
    {
        TxWalletChain::SetUp();
        kAlice = NewKey();
        SetLabel(kAlice, "Alice Rent");
        // A label that a spreadsheet would read as a formula, placed on the payee's address. The
        // export test relies on it for its guard, the search test for "=sum(".
        SetLabel(foreign, "=SUM(A1)");
        // This key gets no label, so its address is missing from the address book. The edit label
        // and address search tests depend on that.
        kBare = NewKey();
        (void)AddTx({COutPoint(uint256(1), 0)}, {CTxOut(COIN, PayTo(kAlice))}, {}, LocalSecs(2026, 3, 9, 10));
        (void)AddTx({COutPoint(uint256(2), 0)}, {CTxOut(2 * COIN, PayTo(kBare))}, {}, LocalSecs(2026, 3, 8, 12));
        // Dated 2020 so that none of the narrower date windows used here reaches it. The reference
        // is kept because the send that follows spends this output by its hash.
        const CWalletTx& coin = AddTx({COutPoint(uint256(3), 0)}, {CTxOut(10 * COIN, PayTo(NewKey()))}, {},
                                      LocalSecs(2020, 9, 13, 12));
        (void)AddTx({COutPoint(coin.GetHash(), 0)},
                    {CTxOut(COIN / 2, PayTo(foreign)), CTxOut(10 * COIN - COIN / 2 - FEE, PayTo(NewKey()))}, {},
                    LocalSecs(2026, 2, 15, 9));
        (void)AddTx({COutPoint(uint256(4), 0)}, {CTxOut(3 * COIN, PayTo(NewKey()))}, {}, LocalSecs(2026, 3, 10));
        (void)AddTx({COutPoint(uint256(5), 0)}, {CTxOut(COIN / 5, PayTo(NewKey()))}, {}, LocalSecs(2025, 12, 31, 23));

        options = std::make_unique<OptionsModel>();
        // Unit 0 prints COIN as "1.00", the form expected by the copy and export tests. It is set
        // for every test because one of them switches to unit 1.
        ASSERT_TRUE(options->setData(options->index(OptionsModel::OptDisplayUnit), 0, Qt::EditRole));
        walletModel = std::make_unique<WalletModel>(wallet.get(), options.get());
        view = std::make_unique<TransactionView>();
        // The lambda reads the member each time it is called, so a test can assign `today` and
        // then activate a preset, with no need to set the source again.
        view->setTodaySource([this] { return today; });
        view->attachWalletModel(walletModel.get());
        // Shown() is a set, so a size of 6 proves both that nothing is filtered at the start and
        // that the six amounts differ.
        ASSERT_EQ(Shown().size(), 6u);
    }

    void TearDown() override
    {
        // Reverse order of construction: the view was attached to the model, and the model was
        // given raw pointers to the options and the wallet. Each user goes before what it uses.
        view.reset();
        walletModel.reset();
        options.reset();
        TxWalletChain::TearDown();
    }

    template <typename W>
    W* Child(const char* name)
    {
        // An ASSERT cannot be used in a function that returns a value, so a missing widget is
        // reported by name here, before the caller uses the null pointer.
        W* child = view->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }

    // The net amounts of the rows the table shows, in its order.
    std::vector<int64_t> ShownInOrder()
    {
        std::vector<int64_t> amounts;
        // This is the filter proxy and not the source model, so the result reflects the filters
        // and the sort order in force at the time of the call.
        QAbstractItemModel* model = view->table()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            amounts.push_back(model->index(row, 0).data(TransactionTableModel::NetAmountRole).toLongLong());
        return amounts;
    }
    std::set<int64_t> Shown()
    {
        // Drops the order, and would merge equal amounts. A record added by a test needs an amount
        // of its own to be told apart.
        const std::vector<int64_t> amounts = ShownInOrder();
        return {amounts.begin(), amounts.end()};
    }
    int ProxyRowOf(int64_t amount)
    {
        // Gives -1 for a record that is filtered out. Rows shift with filters and sorting, so look
        // the row up again after changing either.
        const std::vector<int64_t> amounts = ShownInOrder();
        const auto it = std::find(amounts.begin(), amounts.end(), amount);
        return it == amounts.end() ? -1 : static_cast<int>(it - amounts.begin());
    }

    void Activate(const char* comboName, int index)
    {
        QComboBox* combo = Child<QComboBox>(comboName);
        // Setting the index from code does not emit activated(), which Qt keeps for a user's
        // choice. The signal is therefore sent by hand. The index is the position in the list, not
        // the entry's data: "Sent to" is 2, although its data is 12.
        combo->setCurrentIndex(index);
        Q_EMIT combo->activated(index);
    }

    QString ExportText()
    {
        // The directory and the file in it vanish when this function returns, so the text is read
        // before that.
        QTemporaryDir dir;
        const QString path = dir.filePath("history.csv");
        EXPECT_TRUE(view->exportTo(path));
        QFile file(path);
        // The marker makes a file that cannot be opened fail the comparison with a clear text,
        // where an empty string could pass for an empty export.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString("<unreadable>");
    }

    // The records, by net amount.
    const int64_t A = COIN, B = 2 * COIN, C = 10 * COIN, S = -(COIN / 2 + FEE), N = 3 * COIN, D = COIN / 5;
    // Has to stay below the amounts, since members are initialised in the order of their
    // declaration. In coins they are A 1, B 2, C 10, S -0.51, N 3 and D 0.2.
    const std::set<int64_t> ALL = {A, B, C, S, N, D};
    CKeyID kAlice, kBare;
    // Read through the source set in SetUp. A change takes effect the next time a date preset is
    // activated.
    QDate today = MONDAY;
    std::unique_ptr<OptionsModel> options;
    std::unique_ptr<WalletModel> walletModel;
    std::unique_ptr<TransactionView> view;
};

// Includes the line break, so it equals the complete export when no row passes the filters.
const char HEADER[] = "\"Confirmed\",\"Date\",\"Type\",\"Label\",\"Address\",\"Amount\",\"ID\"\n";

} // namespace

// presetWindow takes today as an argument, so the calendar edges can be checked without a widget
// or a clock. Presets that run up to the present have no upper limit: their window ends at
// LATEST_DATE. Only last month ends early, at the first midnight of the following month.
TEST(TransactionViewTest, DatePresetWindows)
{
    const QDateTime earliest = TransactionFilterProxy::EARLIEST_DATE, latest = TransactionFilterProxy::LATEST_DATE;
    using TV = TransactionView;
    const struct {
        QDate today;
        int preset;
        QDateTime from, to;
    } cases[] = {
        {MONDAY, TV::AnyDate, earliest, latest},
        {MONDAY, TV::TodayOnly, LocalMidnight(2026, 3, 9), latest},
        {MONDAY, TV::CurrentWeek, LocalMidnight(2026, 3, 9), latest},
        {MONDAY, TV::CurrentMonth, LocalMidnight(2026, 3, 1), latest},
        {MONDAY, TV::PreviousMonth, LocalMidnight(2026, 2, 1), LocalMidnight(2026, 3, 1)},
        {MONDAY, TV::CurrentYear, LocalMidnight(2026, 1, 1), latest},
        // A Sunday: the week began six days before.
        {QDate(2026, 3, 15), TV::TodayOnly, LocalMidnight(2026, 3, 15), latest},
        {QDate(2026, 3, 15), TV::CurrentWeek, LocalMidnight(2026, 3, 9), latest},
        // January: last month is December of the year before.
        {QDate(2026, 1, 20), TV::PreviousMonth, LocalMidnight(2025, 12, 1), LocalMidnight(2026, 1, 1)},
        {QDate(2026, 1, 20), TV::CurrentMonth, LocalMidnight(2026, 1, 1), latest},
        {QDate(2026, 1, 20), TV::CurrentYear, LocalMidnight(2026, 1, 1), latest},
        // A week reaching back into the old year.
        {QDate(2026, 1, 4), TV::CurrentWeek, LocalMidnight(2025, 12, 29), latest},
        {QDate(2026, 12, 31), TV::PreviousMonth, LocalMidnight(2026, 11, 1), LocalMidnight(2026, 12, 1)},
    };
    // For Sunday 15 March the week starts on the 9th, six days back; for Sunday 4 January it
    // starts on 29 December 2025. From 31 December, last month is November, which has no day 31,
    // and its window is still 1 November to 1 December.
    for (const auto& c : cases) {
        const auto window = TV::presetWindow(c.preset, c.today);
        // Stops the test here, since the next lines dereference the optional.
        ASSERT_TRUE(window.has_value()) << c.preset;
        EXPECT_EQ(window->first, c.from) << c.today.toString(Qt::ISODate).toStdString() << " preset " << c.preset;
        EXPECT_EQ(window->second, c.to) << c.today.toString(Qt::ISODate).toStdString() << " preset " << c.preset;
        EXPECT_TRUE(window->first.isValid() && window->second.isValid());
    }
    // A custom range has no window of its own, as its limits come from the two date editors.
    // Values outside the list of presets also give no window.
    for (int preset : {int(TV::CustomRange), 7, -1})
        EXPECT_FALSE(TV::presetWindow(preset, MONDAY).has_value()) << preset;
}

// Needs no wallet: the view is built alone, which pins what the constructor sets up and shows that
// its slots can be called before a model is attached.
TEST(TransactionViewTest, TheFormBeforeAModel)
{
    TransactionView view;
    const QDate today = QDate::currentDate();
    // Collects text and data of each entry, so one comparison checks wording, order and the value
    // behind each entry.
    auto texts = [](QComboBox* combo) {
        std::vector<std::pair<std::string, int>> entries;
        for (int i = 0; i < combo->count(); ++i)
            entries.emplace_back(combo->itemText(i).toStdString(), combo->itemData(i).toInt());
        return entries;
    };
    auto* dates = view.findChild<QComboBox*>("dateWidget");
    auto* types = view.findChild<QComboBox*>("typeWidget");
    ASSERT_TRUE(dates && types);
    // Here data and position agree, which is why tests may pass a preset such as CustomRange to
    // Activate as an index.
    EXPECT_EQ(texts(dates), (std::vector<std::pair<std::string, int>>{{"All", 0}, {"Today", 1}, {"This week", 2},
                                                                      {"This month", 3}, {"Last month", 4},
                                                                      {"This year", 5}, {"Range...", 6}}));
    // Here data and position differ: entry 1 carries 48. The filter test selects these entries by
    // position.
    EXPECT_EQ(texts(types), (std::vector<std::pair<std::string, int>>{{"All", -1}, {"Received with", 48}, {"Sent to", 12},
                                                                      {"To yourself", 64}, {"Mined", 2}, {"Other", 1}}));
    EXPECT_EQ(dates->width(), 120);
    EXPECT_EQ(types->width(), 120);
    EXPECT_EQ(view.findChild<QLineEdit*>("addressWidget")->placeholderText(), "Enter address or label to search");
    auto* amount = view.findChild<QLineEdit*>("amountWidget");
    EXPECT_EQ(amount->placeholderText(), "Min amount");
    EXPECT_EQ(amount->width(), 100);
    // validate() takes both arguments by non-const reference, so they have to be variables.
    QString typed = "1.123456789";
    int pos = 0;
    // Nine decimals are one more than COIN can express, and eight are the limit. The check is for
    // "not acceptable", so it leaves open whether the validator calls the text invalid or
    // unfinished.
    EXPECT_NE(amount->validator()->validate(typed, pos), QValidator::Acceptable);
    typed = "1.12345678";
    EXPECT_EQ(amount->validator()->validate(typed, pos), QValidator::Acceptable);

    QStringList actions;
    for (QAction* action : view.findChild<QMenu*>("contextMenu")->actions())
        actions << action->text();
    // The order matters beyond looks: other tests pick these actions by position, from 0 for the
    // address to 4 for the label editor.
    EXPECT_EQ(actions, QStringList({"Copy address", "Copy label", "Copy amount", "Copy transaction ID", "Edit label",
                                    "Show transaction details"}));
    auto* range = view.findChild<QFrame*>("dateRangeWidget");
    EXPECT_TRUE(range->isHidden());
    auto* from = view.findChild<QDateEdit*>("dateFrom");
    auto* to = view.findChild<QDateEdit*>("dateTo");
    // No today source is set on this view, so its editors start from the real date and span the
    // seven days before it.
    EXPECT_EQ(from->date(), today.addDays(-7));
    EXPECT_EQ(to->date(), today);
    EXPECT_EQ(from->displayFormat(), "dd/MM/yy");
    EXPECT_TRUE(from->calendarPopup());
    EXPECT_EQ(view.table()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(view.table()->contextMenuPolicy(), Qt::CustomContextMenu);
    // With this off, the Tab key moves on to the next widget rather than from cell to cell.
    EXPECT_FALSE(view.table()->tabKeyNavigation());

    // Without a model the filters do nothing and the export is its header.
    Q_EMIT dates->activated(TransactionView::CustomRange);
    // Choosing the range entry would open the panel if a model were attached, as the custom range
    // test shows.
    EXPECT_TRUE(range->isHidden());
    view.changedAmount("1");
    view.focusTransaction(QModelIndex());
    QTemporaryDir dir;
    // Having no rows is not a failure: the export reports success and writes the header line
    // alone.
    ASSERT_TRUE(view.exportTo(dir.filePath("empty.csv")));
    QFile file(dir.filePath("empty.csv"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray(HEADER));
}

TEST_F(HistoryView, TheTableIsSortedByStatusDescendingWithItsColumnWidths)
{
    QTableView* table = view->table();
    EXPECT_EQ(table->model(), view->filterProxy());
    // The view is the proxy's parent, so the proxy is deleted together with the view.
    EXPECT_EQ(view->filterProxy()->parent(), view.get());
    EXPECT_EQ(view->filterProxy()->sourceModel(), walletModel->transactionTable());
    // Sorting uses the key each cell gives for EditRole, which need not be the text the user sees.
    EXPECT_EQ(view->filterProxy()->sortRole(), Qt::EditRole);
    // Keeps the order and the filter up to date when source rows are added or changed.
    EXPECT_TRUE(view->filterProxy()->dynamicSortFilter());
    EXPECT_EQ(table->horizontalHeader()->sortIndicatorSection(), TransactionTableModel::ColStatus);
    EXPECT_EQ(table->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_TRUE(table->verticalHeader()->isHidden());
    EXPECT_EQ(table->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(table->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(table->columnWidth(TransactionTableModel::ColStatus), 23);
    // 120 pixels at least, and wide enough that no date is cut.
    const int nDateWidth = table->columnWidth(TransactionTableModel::ColDate);
    EXPECT_GE(nDateWidth, 120);
    for (int row = 0; row < table->model()->rowCount(); ++row) {
        const QString date = table->model()->index(row, TransactionTableModel::ColDate).data().toString();
        // Text width depends on the font of the machine, so each date is measured with the table's
        // own font and must leave six pixels to spare.
        EXPECT_LE(table->fontMetrics().horizontalAdvance(date) + 6, nDateWidth) << date.toStdString();
    }
    EXPECT_EQ(table->columnWidth(TransactionTableModel::ColAmount), 100);
    EXPECT_EQ(table->horizontalHeader()->sectionResizeMode(TransactionTableModel::ColAddress), QHeaderView::Stretch);
    QStringList keys;
    for (int row = 0; row < table->model()->rowCount(); ++row)
        keys << table->model()->index(row, 0).data(Qt::EditRole).toString();
    QStringList sorted = keys;
    // Sorting a copy of the keys, rather than naming an expected order, keeps the check
    // independent of how records with equal keys are arranged.
    std::sort(sorted.begin(), sorted.end(), std::greater<QString>());
    EXPECT_EQ(keys, sorted);
}

// With today on Monday the 9th, B, received the day before, falls out of this week. With today on
// Sunday the 8th the week starts on the 2nd and B is back. N, dated the 10th, shows under "Today"
// on the 9th because that window has no upper limit. This year leaves out C from 2020 and D from
// an hour before New Year.
TEST_F(HistoryView, DatePresetsThroughTheCombo)
{
    const struct {
        QDate today;
        int preset;
        std::set<int64_t> shown;
    } cases[] = {
        {MONDAY, TransactionView::TodayOnly, {A, N}},
        {MONDAY, TransactionView::CurrentWeek, {A, N}},
        {QDate(2026, 3, 15), TransactionView::CurrentWeek, {A, N}},
        {QDate(2026, 3, 8), TransactionView::CurrentWeek, {A, B, N}},
        {MONDAY, TransactionView::CurrentMonth, {A, B, N}},
        {MONDAY, TransactionView::PreviousMonth, {S}},
        {QDate(2026, 1, 20), TransactionView::PreviousMonth, {D}},
        {MONDAY, TransactionView::CurrentYear, {A, B, S, N}},
        {MONDAY, TransactionView::AnyDate, ALL},
    };
    for (const auto& c : cases) {
        // Must come before Activate, which is where the preset is turned into a window.
        today = c.today;
        Activate("dateWidget", c.preset);
        EXPECT_EQ(Shown(), c.shown) << c.today.toString(Qt::ISODate).toStdString() << " preset " << c.preset;
    }
    // A programmatic change of the combo filters nothing.
    Child<QComboBox>("dateWidget")->setCurrentIndex(TransactionView::TodayOnly);
    // Still everything, because the last case chose AnyDate and setCurrentIndex alone does not
    // emit activated().
    EXPECT_EQ(Shown(), ALL);
}

// The upper limit is midnight after the chosen last day, and that instant still counts. N is dated
// exactly 10 March 00:00, so a range from the 9th to the 9th shows it beside A.
TEST_F(HistoryView, ACustomRangeIncludesMidnightOfTheDayAfter)
{
    auto* range = Child<QFrame>("dateRangeWidget");
    auto* from = Child<QDateEdit>("dateFrom");
    auto* to = Child<QDateEdit>("dateTo");
    Activate("dateWidget", TransactionView::CustomRange);
    EXPECT_FALSE(range->isHidden());
    // From here on each change of an editor filters again without another activation of the combo.
    from->setDate(MONDAY);
    to->setDate(MONDAY);
    EXPECT_EQ(Shown(), (std::set<int64_t>{A, N}));
    // From the 10th to the 8th: a start after the end matches nothing and is not swapped round.
    from->setDate(MONDAY.addDays(1));
    to->setDate(MONDAY.addDays(-1));
    EXPECT_EQ(Shown(), std::set<int64_t>{});
    // Both end days count in full: D is dated 31 December at 23:00 and S is dated 15 February at
    // 09:00.
    from->setDate(QDate(2025, 12, 31));
    to->setDate(QDate(2026, 2, 15));
    EXPECT_EQ(Shown(), (std::set<int64_t>{S, D}));

    // Another entry hides the panel; its dates stay for the next time.
    Activate("dateWidget", TransactionView::AnyDate);
    EXPECT_TRUE(range->isHidden());
    EXPECT_EQ(Shown(), ALL);
    EXPECT_EQ(from->date(), QDate(2025, 12, 31));
    // Choosing the range again applies the dates that the hidden editors kept, with no new input.
    Activate("dateWidget", TransactionView::CustomRange);
    EXPECT_EQ(Shown(), (std::set<int64_t>{S, D}));
}

// The filters work together, so the type and the search tables end by clearing their own filter.
// Otherwise the next table would start from a reduced list.
TEST_F(HistoryView, TypeSearchAndAmountFilters)
{
    const struct {
        int typeEntry;
        std::set<int64_t> shown;
    } types[] = {
        {2, {S}}, {1, {A, B, C, N, D}}, {3, {}}, {4, {}}, {5, {}}, {0, ALL},
    };
    // Five records are receipts and one is a send, so the remaining types show nothing. Entry 0
    // comes last to bring all rows back.
    for (const auto& t : types) {
        Activate("typeWidget", t.typeEntry);
        EXPECT_EQ(Shown(), t.shown) << "type entry " << t.typeEntry;
    }

    auto* search = Child<QLineEdit>("addressWidget");
    const QString bare = QString::fromStdString(AddressText(kBare));
    const struct {
        QString text;
        std::set<int64_t> shown;
    } searches[] = {
        {"alice", {A}},                            // in the label only
        {bare.mid(3, 12).toLower(), {B}},          // part of the address, any case
        {"=sum(", {S}},                            // a payee's label
        {"no such text anywhere", {}},
        {"", ALL},
    };
    // The address piece is cut from the middle and put in lower case, so it only matches if the
    // search looks inside the address and ignores case.
    for (const auto& s : searches) {
        search->setText(s.text);
        EXPECT_EQ(Shown(), s.shown) << s.text.toStdString();
    }

    auto* amount = Child<QLineEdit>("amountWidget");
    const struct {
        QString text;
        std::set<int64_t> shown;
    } amounts[] = {
        {"1", {A, B, C, N}}, {"1.5", {B, C, N}}, {"0.51", {A, B, C, S, N}}, {"", ALL}, {"1.5.", ALL}, {"2", {B, C, N}},
    };
    // The minimum is inclusive and compared with the size of the amount, whatever its sign: "0.51"
    // keeps S at -0.51, and "1" keeps A but drops S. Text that does not parse, such as "1.5.",
    // sets no minimum at all.
    for (const auto& a : amounts) {
        amount->setText(a.text);
        EXPECT_EQ(Shown(), a.shown) << a.text.toStdString();
    }
    // A new display unit leaves the typed minimum as parsed until the text changes.
    ASSERT_TRUE(options->setData(options->index(OptionsModel::OptDisplayUnit), 1, Qt::EditRole));
    // The field still reads "2", and the minimum is still two coins of the old unit.
    EXPECT_EQ(Shown(), (std::set<int64_t>{B, C, N}));
    amount->setText("500");
    // Now the text is read in unit 1. The limit lies above D's 0.2 coin and lets S's 0.51 through.
    EXPECT_EQ(Shown(), (std::set<int64_t>{A, B, C, S, N}));
}

TEST_F(HistoryView, CopyActionsTakeTheFirstSelectedRow)
{
    QClipboard* clipboard = QApplication::clipboard();
    // A known text in the clipboard makes it visible that triggering an action with no selection
    // copies nothing.
    clipboard->setText("before");
    const QList<QAction*> actions = Child<QMenu>("contextMenu")->actions();
    actions[0]->trigger();
    EXPECT_EQ(clipboard->text(), "before");

    view->table()->selectRow(ProxyRowOf(A));
    // The expected ID comes from the model, as the hash depends on keys made afresh in SetUp.
    const QString txid = view->table()->model()->index(ProxyRowOf(A), 0).data(TransactionTableModel::TransactionIdRole).toString();
    const struct {
        int action;
        QString copied;
    } cases[] = {
        {0, QString::fromStdString(AddressText(kAlice))},
        {1, "Alice Rent"},
        {2, "1.00"},
        {3, txid},
    };
    for (const auto& c : cases) {
        actions[c.action]->trigger();
        EXPECT_EQ(clipboard->text(), c.copied) << c.action;
    }
    // The record's ID is the 64 hex digits of the transaction hash followed by "-000".
    EXPECT_EQ(txid.size(), 64 + 4);
    EXPECT_TRUE(txid.endsWith("-000"));

    // Selecting another row replaces the selection. The amount of a send is copied with its sign.
    view->table()->selectRow(ProxyRowOf(S));
    actions[2]->trigger();
    EXPECT_EQ(clipboard->text(), "-0.51");
}

// The index passed in belongs to the source model, while the table works on proxy rows. Mapping
// the current index back is what allows the two to be compared, as sorting can put a record at a
// different row.
TEST_F(HistoryView, FocusingATransactionMakesItsRowCurrent)
{
    TransactionTableModel* source = walletModel->transactionTable();
    for (int row = 0; row < source->rowCount(); ++row) {
        const QModelIndex index = source->index(row, 0);
        view->focusTransaction(index);
        EXPECT_EQ(view->filterProxy()->mapToSource(view->table()->currentIndex()).row(), row);
    }
}

TEST_F(HistoryView, TheExportHoldsTheFilteredRowsInTableOrder)
{
    QString text = ExportText();
    QStringList lines = text.split('\n');
    // Splitting at line breaks leaves an empty last piece, because the last row ends with a break
    // too.
    ASSERT_EQ(lines.size(), 8) << text.toStdString(); // the header, six rows, the final line break
    EXPECT_EQ(lines[0] + "\n", HEADER);
    EXPECT_EQ(lines[7], "");
    const std::vector<int64_t> order = ShownInOrder();
    for (size_t i = 0; i < order.size(); ++i) {
        const QString id = view->table()->model()->index(int(i), 0).data(TransactionTableModel::TransactionIdRole).toString();
        // The ID is the last column, so the end of each line tells which record it holds and in
        // what order they were written.
        EXPECT_TRUE(lines[int(i) + 1].endsWith("\"" + id + "\"")) << i;
    }
    const QString alice = QString::fromStdString(AddressText(kAlice));
    const QString payee = QString::fromStdString(AddressText(foreign));
    const QString aliceId =
        view->table()->model()->index(ProxyRowOf(A), 0).data(TransactionTableModel::TransactionIdRole).toString();
    // One whole line is pinned, with quotes, local ISO time and an amount without a unit name. The
    // added 1 skips the header.
    EXPECT_EQ(lines[ProxyRowOf(A) + 1],
              QString("\"false\",\"2026-03-09T10:00:00\",\"Received with\",\"Alice Rent\",\"%1\",\"1.00\",\"%2\"")
                  .arg(alice, aliceId));
    // The label "=SUM(A1)" gets a leading apostrophe, so a spreadsheet takes it as text. The
    // amount also starts with a sign but stays a plain number.
    EXPECT_TRUE(text.contains(QString("\"2026-02-15T09:00:00\",\"Sent to\",\"'=SUM(A1)\",\"%1\",\"-0.51\"").arg(payee)))
        << text.toStdString();

    // Calls the search slot directly. The export follows the rows the table shows, so one match
    // gives the header, one row and the empty last piece.
    view->changedPrefix("alice");
    lines = ExportText().split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[1].contains("Alice Rent"));

    view->changedPrefix("no such text anywhere");
    EXPECT_EQ(ExportText(), HEADER);
}

namespace {

// The history page in the main window's wallet view, on a real X server.
class HistoryViewOnScreen : public HistoryView
{
protected:
    void SetUp() override
    {
        HistoryView::SetUp();
        page.resize(900, 420);
        auto* layout = new QVBoxLayout(&page);
        // The page becomes the parent while the unique_ptr still owns the view, so TearDown has to
        // undo this.
        view->setParent(&page);
        layout->addWidget(view.get());
        exportButton = new QPushButton("&Export", &page);
        layout->addWidget(exportButton, 0, Qt::AlignRight);
        QObject::connect(exportButton, &QPushButton::clicked, view.get(), &TransactionView::exportClicked);
        // The view only emits doubleClicked. Opening the details is wired up from outside, and the
        // double click test needs this connection.
        QObject::connect(view.get(), &TransactionView::doubleClicked, view.get(), &TransactionView::showDetails);
        page.show();
        // Screenshots and mouse positions need a window that is really on the screen, and show()
        // returns before that is so.
        ASSERT_TRUE(WaitUntil([&] { return page.windowHandle() && page.windowHandle()->isExposed(); }));
    }
    void TearDown() override
    {
        // Detaches the view from the page first, leaving the unique_ptr as its only owner when the
        // base class deletes it.
        view->setParent(nullptr);
        HistoryView::TearDown();
    }

    QPoint RowCentre(int row)
    {
        QTableView* table = view->table();
        // In viewport coordinates, as the mouse and context menu events expect. The row is a proxy
        // row, so take it from ProxyRowOf.
        return table->visualRect(table->model()->index(row, TransactionTableModel::ColType)).center();
    }

    // Answers the save dialog with name (a screenshot first).
    std::function<bool(QWidget*)> AnswerSaveDialog(const QString& name, const QString& screenshot)
    {
        // Captures by value: the returned function runs later, when the strings behind the
        // reference parameters may be gone.
        return [=](QWidget* shown) {
            auto* dialog = qobject_cast<QFileDialog*>(shown);
            if (dialog == nullptr)
                return false;
            if (!screenshot.isEmpty()) {
                EXPECT_FALSE(SaveScreenshot(dialog, screenshot).isEmpty());
            }
            // "fileNameEdit" is a widget inside Qt's own file dialog, so this works only when that
            // dialog is used and not one of the platform.
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText(name);
            // accept() is protected in QFileDialog but public in QDialog. It is virtual, so the
            // call through the base still runs the file dialog's own version.
            static_cast<QDialog*>(dialog)->accept();
            return true;
        };
    }

    QWidget page;
    QPushButton* exportButton = nullptr;
};

} // namespace

TEST_F(HistoryViewOnScreen, ThePageItsPopUpsAndTheRangePanel)
{
    EXPECT_FALSE(SaveScreenshot(&page, "history_page").isEmpty());

    for (const char* name : {"dateWidget", "typeWidget"}) {
        QComboBox* combo = Child<QComboBox>(name);
        // showPopup() returns at once and runs no nested loop, so the test waits for the window
        // itself and does not need WhileOpen.
        combo->showPopup();
        QWidget* popup = combo->view()->window();
        ASSERT_TRUE(WaitUntil([&] { return popup->windowHandle() && popup->windowHandle()->isExposed(); }));
        EXPECT_FALSE(SaveScreenshot(popup, QString("history_%1_popup").arg(name)).isEmpty());
        combo->hidePopup();
    }

    Activate("dateWidget", TransactionView::CustomRange);
    Child<QDateEdit>("dateFrom")->setDate(QDate(2026, 2, 1));
    Child<QDateEdit>("dateTo")->setDate(MONDAY);
    Child<QLineEdit>("amountWidget")->setText("0.5");
    ASSERT_TRUE(WaitUntil([&] { return Child<QFrame>("dateRangeWidget")->isVisible(); }));
    // The dates remove C and D, and the minimum of 0.5 would remove D as well. S passes with 0.51,
    // and N passes as midnight after the last day.
    EXPECT_EQ(Shown(), (std::set<int64_t>{A, B, S, N}));
    EXPECT_FALSE(SaveScreenshot(&page, "history_range").isEmpty());
}

TEST_F(HistoryViewOnScreen, TheContextMenuCopiesAndOpensTheDetails)
{
    QTableView* table = view->table();
    const int row = ProxyRowOf(A);
    const QPoint point = RowCentre(row);
    table->selectRow(row);
    // Brings the real pointer to the place named in the event sent below, so the two agree.
    QCursor::setPos(table->viewport()->mapToGlobal(point));
    bool fMenuSeen = false;
    WhileOpen(
        [&] {
            QContextMenuEvent event(QContextMenuEvent::Mouse, point, table->viewport()->mapToGlobal(point));
            QApplication::sendEvent(table->viewport(), &event);
        },
        [&](QWidget* shown) {
            auto* menu = qobject_cast<QMenu*>(shown);
            if (menu == nullptr)
                return false;
            EXPECT_FALSE(SaveScreenshot(menu, "history_context_menu").isEmpty());
            fMenuSeen = true;
            // trigger() runs the action but does not close the menu. close() is what ends the
            // menu's loop and lets WhileOpen return.
            menu->actions()[1]->trigger();
            menu->close();
            return true;
        });
    EXPECT_TRUE(fMenuSeen);
    EXPECT_EQ(QApplication::clipboard()->text(), "Alice Rent");

    // Below the last row there is no menu.
    const QPoint empty(10, table->viewport()->height() - 2);
    // Makes sure the point really lies under the last row. With more records or a lower page it
    // could hit one, and the next check would mean nothing.
    ASSERT_FALSE(table->indexAt(empty).isValid());
    QContextMenuEvent outside(QContextMenuEvent::Mouse, empty, table->viewport()->mapToGlobal(empty));
    // Sent without WhileOpen, because no menu is expected and so no nested loop has to be ended.
    QApplication::sendEvent(table->viewport(), &outside);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

    // A double click opens the details of the row, without a parent.
    QString detailsTitle;
    QSignalSpy spyDbl(view.get(), &TransactionView::doubleClicked);
    WhileOpen(
        [&] {
            // A widget's double click as the toolkit delivers it: a click, then the double click.
            QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, point);
            // The details open in a modal loop inside this call, which returns once the handler
            // has rejected the dialog.
            QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, point);
        },
              [&](QWidget* shown) {
                  EXPECT_EQ(shown->parentWidget(), nullptr);
                  detailsTitle = shown->windowTitle();
                  EXPECT_FALSE(SaveScreenshot(shown, "history_details").isEmpty());
                  static_cast<QDialog*>(shown)->reject();
                  return true;
              });
    // The plain click sent first must not count as a double click.
    EXPECT_EQ(spyDbl.count(), 1);
    EXPECT_EQ(detailsTitle, "Transaction details");

    // Focus is taken away first, so the check below shows that focusTransaction gives it back to
    // the table besides choosing the row.
    table->clearFocus();
    view->focusTransaction(walletModel->transactionTable()->index(0, 0));
    EXPECT_EQ(page.focusWidget(), table);
}

TEST_F(HistoryViewOnScreen, ExportThroughTheSaveDialogAndItsFailureBox)
{
    QTemporaryDir dir;
    view->changedPrefix("alice");
    // The name is typed without an ending, and the file is then found as "alice.csv", so the
    // suffix is added on the way.
    WhileOpen([&] { exportButton->click(); }, AnswerSaveDialog(dir.filePath("alice"), "history_export_dialog"));
    QFile file(dir.filePath("alice.csv"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith(HEADER));

    // A name that cannot be written: the box shows it as typed.
    const QString bad = dir.filePath("missing/<b>bold.csv");
    bool fSaveAnswered = false;
    QString title, text;
    // Starts with a value the test does not expect, so the check for plain text cannot pass unless
    // the box was seen.
    Qt::TextFormat format = Qt::RichText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    const auto answerSave = AnswerSaveDialog(bad, "");
    WhileOpen([&] { exportButton->click(); },
              [&](QWidget* shown) {
                  // One click brings up the save dialog and then the failure box, both within the
                  // same `open`. The first stage returns false even after it has answered, which
                  // keeps the polling alive for the box.
                  if (!fSaveAnswered) {
                      fSaveAnswered = answerSave(shown);
                      return false;
                  }
                  auto* box = qobject_cast<QMessageBox*>(shown);
                  if (box == nullptr)
                      return false;
                  title = box->windowTitle();
                  text = box->text();
                  format = box->textFormat();
                  icon = box->icon();
                  EXPECT_NE(box->button(QMessageBox::Abort), nullptr);
                  // Abort is the only button, so the user has nothing to choose.
                  EXPECT_EQ(box->buttons().size(), 1);
                  EXPECT_FALSE(SaveScreenshot(box, "history_export_failed").isEmpty());
                  // The values were copied out before this click, as the box may be gone once its
                  // loop ends.
                  box->button(QMessageBox::Abort)->click();
                  return true;
              });
    EXPECT_EQ(title, "Error exporting");
    EXPECT_EQ(text, "Could not write to file " + bad + ".");
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(icon, QMessageBox::Critical);
}

TEST_F(HistoryViewOnScreen, EditLabelOpensTheAddressEditorInTheModeOfTheEntry)
{
    AddressTableModel* book = walletModel->addressTable();
    const QString alice = QString::fromStdString(AddressText(kAlice));
    const QString payee = QString::fromStdString(AddressText(foreign));
    const QString bare = QString::fromStdString(AddressText(kBare));
    // These three checks fix the starting point: two addresses are in the book and one is not. The
    // title and the editable fields expected below follow from that.
    ASSERT_GE(book->rowOfAddress(alice), 0);
    ASSERT_GE(book->rowOfAddress(payee), 0);
    ASSERT_LT(book->rowOfAddress(bare), 0);

    QAction* editLabel = Child<QMenu>("contextMenu")->actions()[4];
    // Nothing selected: no editor.
    editLabel->trigger();
    // An editor opened here by mistake would block inside trigger(), as no handler is running to
    // close it.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    const struct {
        int64_t record;
        const char* title;
        QString label, address;
        bool fAddressEditable;
        const char* screenshot;
    } cases[] = {
        {A, "Edit receiving address", "Alice Rent", alice, false, "history_edit_label_receiving"},
        {S, "Edit sending address", "=SUM(A1)", payee, true, "history_edit_label_sending"},
        {B, "New sending address", "", bare, true, "history_edit_label_new_payee"},
    };
    // A labelled address of the wallet is fixed and only its label can change. A labelled foreign
    // address can be edited in both fields. B's address has no entry in the book, so the editor
    // opens for a new one, with the address filled in and the label empty.
    for (const auto& c : cases) {
        view->table()->selectRow(ProxyRowOf(c.record));
        bool fSeen = false;
        WhileOpen([&] { editLabel->trigger(); },
                  [&](QWidget* shown) {
                      auto* dialog = qobject_cast<EditAddressDialog*>(shown);
                      if (dialog == nullptr)
                          return false;
                      fSeen = true;
                      EXPECT_EQ(dialog->parentWidget(), view.get());
                      EXPECT_EQ(dialog->windowTitle(), c.title);
                      auto* labelEdit = dialog->findChild<QLineEdit*>("labelEdit");
                      auto* addressEdit = dialog->findChild<QLineEdit*>("addressEdit");
                      EXPECT_EQ(labelEdit->text(), c.label) << c.title;
                      EXPECT_EQ(addressEdit->text(), c.address) << c.title;
                      EXPECT_EQ(addressEdit->isEnabled(), c.fAddressEditable) << c.title;
                      EXPECT_FALSE(SaveScreenshot(dialog, c.screenshot).isEmpty());
                      // Rejecting leaves the address book as it was, so the cases do not affect
                      // each other.
                      dialog->reject();
                      return true;
                  });
        // Catches an editor that never opened: in that case the handler, and with it every check
        // inside it, did not run.
        EXPECT_TRUE(fSeen) << c.title;
    }

    // A record without an address opens nothing.
    CScript scriptNoAddress;
    // A script of OP_RETURN alone pays to no address, so the record has none to show.
    scriptNoAddress << OP_RETURN;
    const CWalletTx& coin = AddTx({COutPoint(uint256(6), 0)}, {CTxOut(4 * COIN, PayTo(NewKey()))});
    // Spends 4 coins, sends 3.99 to that script and pays 0.01 as fee. Nothing comes back, so the
    // net amount is -4 coins, which no other record has.
    const CWalletTx& burn = AddTx({COutPoint(coin.GetHash(), 0)}, {CTxOut(4 * COIN - FEE, scriptNoAddress)});
    // The model is told about this transaction by hand. Without the call the table would not show
    // it and the row lookup below would give -1.
    walletModel->transactionTable()->updateTransaction(QString::fromStdString(burn.GetHash().ToHex()), CT_NEW);
    const int row = ProxyRowOf(-4 * COIN);
    ASSERT_GE(row, 0);
    // Without this check, the missing editor could be put down to some other cause than the empty
    // address.
    ASSERT_TRUE(view->table()->model()->index(row, 0).data(TransactionTableModel::AddressTextRole).toString().isEmpty());
    view->table()->selectRow(row);
    editLabel->trigger();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}
