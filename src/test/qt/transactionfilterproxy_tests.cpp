// The history's filter proxy over a plain model answering the transaction
// table's roles: each filter's boundaries as a table of cases, the row limit
// after sorting, and rows arriving after a filter was set.
#include "qt/transactionfilterproxy.h"

#include "qt/transactionrecord.h"
#include "qt/transactiontablemodel.h"

#include "transaction.h"

#include <QStandardItemModel>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using TTM = TransactionTableModel;

// Local midnight, so the date window is in local time like the proxy's default bounds.
const QDateTime START(QDate(2026, 3, 10), QTime(0, 0));
const QDateTime END = START.addDays(1);

// One line of the test history. The name identifies the row in the results; the other fields feed
// the filters.
struct Row {
    const char* name;
    TxKind kind;
    QDateTime time;
    const char* address;
    const char* label;
    qint64 amount;
};

// Two rows lie exactly on the window's ends and two lie one second outside, so a wrong comparison
// shows at once. The letters "ab" occur in mixed case in an address and in labels, and the amounts
// include negative ones, zero and one unit less than a coin.
const Row ROWS[] = {
    {"atStart", TxKindReceivedWithAddress, START, "TaBcdef", "", COIN},
    {"beforeStart", TxKindSentToAddress, START.addSecs(-1), "Txyz", "Shop AB", -COIN},
    {"atEnd", TxKindSentToOther, END, "", "", -COIN / 2},
    {"afterEnd", TxKindMined, END.addSecs(1), "Tq", "xaBy", 0},
    {"other", TxKindOther, START.addSecs(3600), "Tzz", "", 2 * COIN},
    {"self", TxKindPaymentToSelf, START.addSecs(7200), "Tself", "me", COIN - 1},
    {"fromOther", TxKindReceivedFromOther, START.addSecs(-86400 * 400), "", "", 3 * COIN},
};

// Lays a row out as the proxy expects it: kind, address, label and net amount as roles of the
// first column, then a date and an amount column.
void AppendRow(QStandardItemModel& model, const Row& row)
{
    // The model takes over the items when the row is appended, so they aren't deleted here.
    auto* item = new QStandardItem(QString::fromLatin1(row.name));
    item->setData(int(row.kind), TTM::KindRole);
    item->setData(QString::fromLatin1(row.address), TTM::AddressTextRole);
    item->setData(QString::fromLatin1(row.label), TTM::AddressLabelRole);
    item->setData(row.amount, TTM::NetAmountRole);
    // The table's date column holds the time as seconds for editing and sorting.
    auto* date = new QStandardItem();
    date->setData(row.time.toSecsSinceEpoch(), Qt::EditRole);
    auto* amount = new QStandardItem();
    // Stored as a number, so that sorting by this column compares values and not text.
    amount->setData(row.amount, Qt::EditRole);
    // Appended last, with its data complete, because the proxy tests a row as soon as it is
    // inserted.
    model.appendRow({item, date, amount});
}

// Returns a set, so the comparisons say which rows are shown but nothing about their order.
std::set<std::string> Shown(const TransactionFilterProxy& proxy)
{
    std::set<std::string> names;
    for (int row = 0; row < proxy.rowCount(); ++row)
        names.insert(proxy.index(row, 0).data(Qt::DisplayRole).toString().toStdString());
    return names;
}

class TransactionFilterProxyTest : public testing::Test
{
protected:
    void SetUp() override
    {
        for (const Row& row : ROWS)
            AppendRow(source, row);
        proxy.setSourceModel(&source);
    }
    // Declared before the proxy, so it outlives the proxy that reads from it.
    QStandardItemModel source;
    TransactionFilterProxy proxy;
};

} // namespace

TEST_F(TransactionFilterProxyTest, EachFilterAtItsBoundaries)
{
    const std::set<std::string> all = {"atStart", "beforeStart", "atEnd", "afterEnd", "other", "self", "fromOther"};
    const struct {
        const char* what;
        // Both ends belong to the window, down to the millisecond: moving each inward by one drops
        // the rows on the bounds. A start after the end shows nothing.
        QDateTime from, to;
        // Matched without regard to case, in the address or the label; an empty text lets every
        // row pass.
        QString search;
        // One bit per kind. The literal 12 (4 + 8) stands for the two sent kinds and 48 (16 + 32)
        // for the two received kinds; 0 hides everything.
        quint32 mask;
        // Compared with the size of the amount, not its sign: -1 coin passes a minimum of one
        // coin, -0.5 doesn't. A minimum of 1 hides only the mined row with amount 0.
        qint64 minimum;
        std::set<std::string> shown;
    } cases[] = {
        {"defaults", TransactionFilterProxy::EARLIEST_DATE, TransactionFilterProxy::LATEST_DATE, "",
         TransactionFilterProxy::ANY_TYPE, 0, all},
        {"both bounds inclusive", START, END, "", TransactionFilterProxy::ANY_TYPE, 0, {"atStart", "atEnd", "other", "self"}},
        {"a bound a millisecond past a record", START.addMSecs(1), END.addMSecs(-1), "",
         TransactionFilterProxy::ANY_TYPE, 0, {"other", "self"}},
        {"a window of one instant", END, END, "", TransactionFilterProxy::ANY_TYPE, 0, {"atEnd"}},
        {"start after end", END, START, "", TransactionFilterProxy::ANY_TYPE, 0, {}},
        {"sent kinds", TransactionFilterProxy::EARLIEST_DATE, TransactionFilterProxy::LATEST_DATE, "", 12, 0,
         {"beforeStart", "atEnd"}},
        {"received kinds", TransactionFilterProxy::EARLIEST_DATE, TransactionFilterProxy::LATEST_DATE, "", 48, 0,
         {"atStart", "fromOther"}},
        {"mined, other, to self", TransactionFilterProxy::EARLIEST_DATE, TransactionFilterProxy::LATEST_DATE, "",
         2 | 1 | 64, 0, {"afterEnd", "other", "self"}},
        {"no kind", TransactionFilterProxy::EARLIEST_DATE, TransactionFilterProxy::LATEST_DATE, "", 0, 0, {}},
        {"search in address or label", TransactionFilterProxy::EARLIEST_DATE, TransactionFilterProxy::LATEST_DATE,
         "ab", TransactionFilterProxy::ANY_TYPE, 0, {"atStart", "beforeStart", "afterEnd"}},
        {"search ignores case", TransactionFilterProxy::EARLIEST_DATE, TransactionFilterProxy::LATEST_DATE, "AB",
         TransactionFilterProxy::ANY_TYPE, 0, {"atStart", "beforeStart", "afterEnd"}},
        {"search in label only", TransactionFilterProxy::EARLIEST_DATE, TransactionFilterProxy::LATEST_DATE, "ME",
         TransactionFilterProxy::ANY_TYPE, 0, {"self"}},
        {"search found nowhere", TransactionFilterProxy::EARLIEST_DATE, TransactionFilterProxy::LATEST_DATE, "qq",
         TransactionFilterProxy::ANY_TYPE, 0, {}},
        {"one coin either way", TransactionFilterProxy::EARLIEST_DATE, TransactionFilterProxy::LATEST_DATE, "",
         TransactionFilterProxy::ANY_TYPE, COIN, {"atStart", "beforeStart", "other", "fromOther"}},
        {"one unit", TransactionFilterProxy::EARLIEST_DATE, TransactionFilterProxy::LATEST_DATE, "",
         TransactionFilterProxy::ANY_TYPE, 1, {"atStart", "beforeStart", "atEnd", "other", "self", "fromOther"}},
        {"all together", START, END, "t", 1 | 16 | 64, COIN - 1, {"atStart", "other", "self"}},
    };
    // All four filters are set for each case, so nothing is left over from the case before.
    for (const auto& c : cases) {
        proxy.setDateWindow(c.from, c.to);
        proxy.setSearchText(c.search);
        proxy.setTypeMask(c.mask);
        proxy.setMinimumAmount(c.minimum);
        EXPECT_EQ(Shown(proxy), c.shown) << c.what;
    }
}

TEST_F(TransactionFilterProxyTest, TheWindowDefaultsAreTheUnsigned32BitTimes)
{
    EXPECT_EQ(TransactionFilterProxy::EARLIEST_DATE.toSecsSinceEpoch(), 0);
    // The largest unsigned 32-bit number of seconds, 2^32 - 1.
    EXPECT_EQ(TransactionFilterProxy::LATEST_DATE.toSecsSinceEpoch(), 4294967295LL);
    EXPECT_EQ(TransactionFilterProxy::EARLIEST_DATE.timeSpec(), Qt::LocalTime);
    // All 32 bits are set, which reads as -1 when taken as signed.
    EXPECT_EQ(static_cast<qint32>(TransactionFilterProxy::ANY_TYPE), -1);
    EXPECT_EQ(TransactionFilterProxy::typeBit(TxKindPaymentToSelf), 64u);
    // A kind of 32 or more wraps around to the low bits: 33 acts like 1 and gives 2. A plain
    // 32-bit shift by 33 would be undefined in C++.
    EXPECT_EQ(TransactionFilterProxy::typeBit(32 + TxKindMined), 2u);
}

TEST_F(TransactionFilterProxyTest, TheRowLimitCutsTheSortedRows)
{
    // The amount column keeps its number under the edit role, so sorting has to use that role.
    proxy.setSortRole(Qt::EditRole);
    proxy.sort(2, Qt::DescendingOrder);
    // Clears a single bit of the full mask, which hides atEnd and leaves six of the seven rows.
    proxy.setTypeMask(~TransactionFilterProxy::typeBit(TxKindSentToOther));
    ASSERT_EQ(proxy.rowCount(), 6);
    proxy.setRowLimit(3);
    // Sorted downward, the amounts start with 3, 2 and 1 coins. The row "self" is one unit short
    // of a coin and comes fourth, so the limit must be applied after sorting.
    EXPECT_EQ(Shown(proxy), (std::set<std::string>{"fromOther", "other", "atStart"}));
    // A limit above the number of rows changes nothing, and a negative one means no limit.
    proxy.setRowLimit(10);
    EXPECT_EQ(proxy.rowCount(), 6);
    proxy.setRowLimit(-1);
    EXPECT_EQ(proxy.rowCount(), 6);
}

TEST_F(TransactionFilterProxyTest, RowsArrivingLaterAreTested)
{
    proxy.setSearchText("shop");
    ASSERT_EQ(Shown(proxy), (std::set<std::string>{"beforeStart"}));
    // The filter is already set, so each row is judged as it arrives: "SHOP 2" matches despite its
    // case, "cafe" doesn't.
    AppendRow(source, {"newShop", TxKindSentToAddress, START, "T1", "SHOP 2", -5});
    AppendRow(source, {"newOther", TxKindSentToAddress, START, "T2", "cafe", -5});
    EXPECT_EQ(Shown(proxy), (std::set<std::string>{"beforeStart", "newShop"}));
    // Changes the label of the last row, newOther. The model reports the change, and the proxy has
    // to test the row again and bring it in without the filter being set anew.
    source.item(source.rowCount() - 1, 0)->setData(QStringLiteral("shopping"), TTM::AddressLabelRole);
    EXPECT_EQ(Shown(proxy), (std::set<std::string>{"beforeStart", "newShop", "newOther"}));
}
