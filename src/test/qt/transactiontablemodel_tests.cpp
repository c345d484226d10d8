// The transaction table over a wallet on a real test chain: values per kind,
// state, column and role; change notifications row by row; the locks only
// tried from the GUI thread.
#include "qt/transactiontablemodel.h"

#include "qt/csvmodelwriter.h"
#include "qt/optionsmodel.h"
#include "qt/sarvexunits.h"
#include "qt/transactionrecord.h"
#include "qt/walletmodel.h"

#include "test/qt/guitestutil.h"
#include "test/qt/txwallettest.h"

#include "ui_interface.h"
#include "txmempool.h"
#include "util.h"

#include <QColor>
#include <QDateTime>
#include <QIcon>
#include <QImage>
#include <QSignalSpy>
#include <QTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTableView>
#include <QHeaderView>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Drives the transaction table as a view would, through indexes and roles, over a wallet on a test
// chain. Transactions enter the wallet either silently, after which the test rebuilds the model or
// calls updateTransaction, or through the wallet's own signals, which a WalletModel passes on
// through the event loop. Rows are sorted by transaction id, and the records of one transaction
// stay together in output order. Handing out an index refreshes that row's status when the height
// has changed, so looking at a row has an effect. Tests therefore mind the order in which they
// mine, tick and read.
constexpr int64_t FEE = COIN / 100;

QString Hex(const uint256& txid) { return QString::fromStdString(txid.ToHex()); }

// Whether the variant is the icon at path (drawn the same at 16 x 16).
bool IsIcon(const QVariant& value, const QString& path)
{
    // The type is checked as well because a pixmap also converts to QIcon, and a plain colour must
    // not pass either.
    if (!value.canConvert<QIcon>() || value.type() != QVariant::Icon)
        return false;
    const QImage image = qvariant_cast<QIcon>(value).pixmap(16, 16).toImage();
    // QIcon has no equality operator, so the drawn pixels are compared. A missing icon would give
    // a null image on both sides and count as equal, hence the null check first.
    return !image.isNull() && image == QIcon(path).pixmap(16, 16).toImage();
}

// Fills in two numbers, used for the row ranges in the expected log lines. Text beyond 255
// characters would be cut.
std::string Format(const char* pszFormat, int a, int b)
{
    char buf[256];
    std::snprintf(buf, sizeof(buf), pszFormat, a, b);
    return buf;
}

// Runs f with the log sent to standard output and returns what was printed meanwhile. The flag is
// set only around the call, so other tests' output stays free of log lines.
std::string CaptureLog(const std::function<void()>& f)
{
    fLogToConsole = true;
    testing::internal::CaptureStdout();
    f();
    std::string text = testing::internal::GetCapturedStdout();
    fLogToConsole = false;
    return text;
}

class TxTable : public TxWalletChain
{
protected:
    void TearDown() override
    {
        // The model was built on a raw pointer to the wallet, so it has to go before the base
        // class tears its side down.
        model.reset();
        TxWalletChain::TearDown();
    }
    // Builds the model at the first call. What is in the wallet by then is loaded by the
    // constructor; later silent additions need updateTransaction, or model.reset() followed by
    // another call.
    TransactionTableModel& Model()
    {
        if (!model)
            model = std::make_unique<TransactionTableModel>(wallet.get(), nullptr);
        return *model;
    }
    // The first row of txid, -1 when it has none.
    int RowOf(const uint256& txid)
    {
        for (int row = 0; row < Model().rowCount(); ++row) {
            // The role's text is the transaction id plus an output number such as "-000", so only
            // the beginning is compared. The first hit is the transaction's lowest row.
            if (Model().index(row, 0).data(TransactionTableModel::TransactionIdRole).toString().startsWith(Hex(txid)))
                return row;
        }
        return -1;
    }
    QVariant Data(const uint256& txid, int column, int role)
    {
        // A transaction without rows gives row -1, hence an invalid index and an invalid variant
        // rather than a crash.
        return Model().index(RowOf(txid), column).data(role);
    }
    // Transaction ids in row order, one per row, so a transaction with three records appears three
    // times. They are read from the record behind each index.
    std::vector<uint256> RowIds()
    {
        std::vector<uint256> vIds;
        for (int row = 0; row < Model().rowCount(); ++row)
            vIds.push_back(static_cast<TxRecord*>(Model().index(row, 0).internalPointer())->txHash);
        return vIds;
    }
    // A record of ours paying nValue to a new key of ours.
    COutPoint OwnCoin(int64_t nValue)
    {
        // Counting from 5000 keeps these inputs apart from the small numbers and the ranges from
        // 100 and 1000 that the tests use themselves.
        const CWalletTx& wtx = AddTx({COutPoint(uint256(nNextForeign++), 0)}, {CTxOut(nValue, PayTo(NewKey()))});
        return COutPoint(wtx.GetHash(), 0);
    }

    std::unique_ptr<TransactionTableModel> model;
    uint32_t nNextForeign = 5000;
};

} // namespace

TEST_F(TxTable, HeadersAndInvalidRequests)
{
    TransactionTableModel& table = Model();
    EXPECT_EQ(table.columnCount(), 5);
    EXPECT_EQ(table.rowCount(), 0);
    const char* headers[] = {"", "Date", "Type", "Address", "Amount"};
    const char* tips[] = {"Transaction status. Hover over this field to show number of confirmations.",
                          "Date and time that the transaction was received.", "Type of transaction.",
                          "Destination address of transaction.", "Amount removed from or added to balance."};
    for (int section = 0; section < 5; ++section) {
        EXPECT_EQ(table.headerData(section, Qt::Horizontal, Qt::DisplayRole).toString(), headers[section]);
        EXPECT_EQ(table.headerData(section, Qt::Horizontal, Qt::ToolTipRole).toString(), tips[section]);
        // The numbers are Qt's alignment flags: vertical centre 128 plus left 1 or right 2. Only
        // the amount column is aligned to the right.
        EXPECT_EQ(table.headerData(section, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), section == 4 ? 130 : 129);
        EXPECT_FALSE(table.headerData(section, Qt::Vertical, Qt::DisplayRole).isValid());
    }
    EXPECT_FALSE(table.headerData(5, Qt::Horizontal, Qt::DisplayRole).isValid());
    EXPECT_FALSE(table.headerData(0, Qt::Horizontal, Qt::DecorationRole).isValid());

    (void)AddTx({COutPoint(uint256(1), 0)}, {CTxOut(COIN, PayTo(NewKey()))});
    // The first model was built over an empty wallet. After the reset the reference named table is
    // dangling, so the lines below ask Model() again, which loads the new transaction.
    model.reset();
    ASSERT_EQ(Model().rowCount(), 1);
    // One row and five columns exist; each of these is just outside on one side.
    EXPECT_FALSE(Model().index(-1, 0).isValid());
    EXPECT_FALSE(Model().index(1, 0).isValid());
    EXPECT_FALSE(Model().index(0, 5).isValid());
    EXPECT_FALSE(Model().data(QModelIndex(), Qt::DisplayRole).isValid());
    EXPECT_FALSE(Model().index(0, 0).data(Qt::UserRole + 9).isValid());
    EXPECT_FALSE(Model().index(0, 0).data(Qt::FontRole).isValid());
    EXPECT_FALSE(Model().index(0, 0).data(Qt::DisplayRole).isValid()); // the status column shows an icon only
}

TEST_F(TxTable, ValuesPerKindStateColumnAndRole)
{
    // A coinbase of ours at depth 30, and a mature one to spend.
    const CBlock spendable = MineToWallet();
    // Puts the first coinbase at depth 121, beyond the 120 blocks it needs to mature, so it can be
    // spent below.
    ASSERT_TRUE(builder.Extend(120));
    const CBlock mined = MineToWallet();
    ASSERT_TRUE(builder.Extend(29));

    // Sent to a foreign address with change, in a block 6 deep.
    const CTransaction& coinbase = spendable.vtx[0];
    // What remains after 5 coins and the fee goes to a fresh key of ours. It counts as change, so
    // the row shows -5.01 and not the whole coinbase value.
    const int64_t nChange = coinbase.vout[0].nValue - 5 * COIN - FEE;
    const CTransaction sentTx = builder.SpendTo(
        coinbase, 0, {CTxOut(5 * COIN, PayTo(foreign)), CTxOut(nChange, PayTo(NewKey()))}, *wallet);
    (void)MineBlock({sentTx});
    // Five blocks on top make the payment 6 deep. The second coinbase is now at 30 + 1 + 5 = 36,
    // with 120 - 36 = 84 blocks to go, as its status text says.
    ASSERT_TRUE(builder.Extend(5));

    // Received, not in a block; paid to ourselves, not in a block.
    const CKeyID kReceived = NewKey();
    const CWalletTx& received = AddTx({COutPoint(uint256(1), 0)}, {CTxOut(COIN + COIN / 2, PayTo(kReceived))}, {},
                                      1600000000);
    const COutPoint coin = OwnCoin(3 * COIN);
    const CWalletTx& self = AddTx({coin}, {CTxOut(3 * COIN - FEE, PayTo(NewKey()))});
    {
        SCOPED_LOCK(wallet->cs_wallet);
        // A count of 1 keeps both unconfirmed rather than offline.
        wallet->mapRelayRequests[received.GetHash()] = 1;
        wallet->mapRelayRequests[self.GetHash()] = 1;
    }
    SetTimeOverride(1600000000 + 60);

    const uint256 idMined = mined.vtx[0].GetHash(), idSent = sentTx.GetHash(), idReceived = received.GetHash(),
                  idSelf = self.GetHash();
    const int64_t nReward = mined.vtx[0].vout[0].nValue;
    const QString strMinerAddress = QString::fromStdString(AddressText(minerKey.GetPubKey().ComputeKeyId()));
    const QString strForeign = QString::fromStdString(AddressText(foreign));
    using TTM = TransactionTableModel;

    // One row per kind. Brackets surround an amount that does not count yet, either unconfirmed or
    // immature, while the plain text role leaves them out. The mined row shows that confirmed is
    // not enough: at depth 36 it is neither grey nor counted as confirmed.
    const struct {
        uint256 txid;
        int nKind;
        QString strType, strAddress, strAmount, strAmountText, strStatus, strIcon;
        qint64 nNet;
        bool fGrey, fConfirmedRole;
    } cases[] = {
        {idMined, TxKindMined, "Mined", "(" + strMinerAddress + ")", "[" + SarvexUnits::formatAmount(0, nReward) + "]",
         SarvexUnits::formatAmount(0, nReward),
         "Confirmed (36 confirmations)\nMined balance will be available when it matures in 84 more block(s)",
         ":/icons/transaction_2", nReward, false, false},
        {idSent, TxKindSentToAddress, "Sent to", "(" + strForeign + ")", "-5.01", "-5.01",
         "Confirmed (6 confirmations)", ":/icons/transaction_confirmed", -5 * COIN - FEE, false, true},
        {idReceived, TxKindReceivedWithAddress, "Received with",
         "(" + QString::fromStdString(AddressText(kReceived)) + ")", "[1.50]", "1.50",
         "Unconfirmed (0 of 6 confirmations)", ":/icons/transaction_0", COIN + COIN / 2, true, false},
        {idSelf, TxKindPaymentToSelf, "Payment to yourself", "(n/a)", "[-0.01]", "-0.01",
         "Unconfirmed (0 of 6 confirmations)", ":/icons/transaction_0", -FEE, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strType.toStdString());
        const int row = RowOf(c.txid);
        ASSERT_GE(row, 0);
        // Takes a new index for each read, the way a view does.
        auto at = [&](int column, int role) { return Model().index(row, column).data(role); };
        EXPECT_EQ(at(TTM::ColType, Qt::DisplayRole).toString(), c.strType);
        // Read again, from the row's painted cells: still a string.
        EXPECT_EQ(at(TTM::ColType, Qt::DisplayRole).userType(), QMetaType::QString);
        EXPECT_FALSE(at(TTM::ColDate, Qt::DecorationRole).isValid());
        EXPECT_EQ(at(TTM::ColType, Qt::EditRole).toString(), c.strType);
        EXPECT_EQ(at(TTM::ColAddress, Qt::DisplayRole).toString(), c.strAddress);
        EXPECT_EQ(at(TTM::ColAmount, Qt::DisplayRole).toString(), c.strAmount);
        // The edit role gives the amount as a number, so sorting and comparing do not depend on
        // the formatted text.
        EXPECT_EQ(at(TTM::ColAmount, Qt::EditRole).toLongLong(), c.nNet);
        // These roles describe the whole row, so they are asked at column 0 and do not depend on
        // the column.
        EXPECT_EQ(at(0, TTM::AmountTextRole).toString(), c.strAmountText);
        EXPECT_EQ(at(0, TTM::NetAmountRole).toLongLong(), c.nNet);
        EXPECT_EQ(at(0, TTM::KindRole).toInt(), c.nKind);
        EXPECT_EQ(at(0, TTM::IsConfirmedRole).toBool(), c.fConfirmedRole);
        EXPECT_EQ(at(0, TTM::TransactionIdRole).toString(), Hex(c.txid) + "-000");
        EXPECT_TRUE(IsIcon(at(TTM::ColStatus, Qt::DecorationRole), c.strIcon));
        const QString strTip = at(TTM::ColDate, Qt::ToolTipRole).toString();
        // The tool tip starts with the status text, which may itself span two lines as in the
        // mined case, followed by the type.
        EXPECT_TRUE(strTip.startsWith(c.strStatus + "\n" + c.strType)) << strTip.toStdString();
        for (int column = 0; column < 5; ++column) {
            EXPECT_EQ(at(column, Qt::TextAlignmentRole).toInt(), column == 4 ? 130 : 129);
            // Grey applies to the whole row, not just to the amount; only rows at depth 0 have it
            // here.
            if (c.fGrey) {
                EXPECT_EQ(at(column, Qt::ForegroundRole).value<QColor>(), QColor(128, 128, 128));
            }
        }
    }
    // Confirmed: red for a negative amount only; grey (140) for an unlabelled address.
    EXPECT_EQ(Data(idSent, TTM::ColAmount, Qt::ForegroundRole).value<QColor>(), QColor(255, 0, 0));
    // A positive confirmed amount sets no colour and is left to the view's default.
    EXPECT_FALSE(Data(idMined, TTM::ColAmount, Qt::ForegroundRole).isValid());
    EXPECT_FALSE(Data(idSent, TTM::ColDate, Qt::ForegroundRole).isValid());
    EXPECT_EQ(Data(idMined, TTM::ColAddress, Qt::ForegroundRole).value<QColor>(), QColor(140, 140, 140));
    // The tool tip names the address in full for sends and receipts only.
    EXPECT_TRUE(Data(idSent, 0, Qt::ToolTipRole).toString().endsWith("Sent to (" + strForeign + ")"));
    EXPECT_TRUE(Data(idSelf, 0, Qt::ToolTipRole).toString().endsWith("\nPayment to yourself"));
    // Kind icons in the address column.
    EXPECT_TRUE(IsIcon(Data(idMined, TTM::ColAddress, Qt::DecorationRole), ":/icons/tx_mined"));
    EXPECT_TRUE(IsIcon(Data(idSent, TTM::ColAddress, Qt::DecorationRole), ":/icons/tx_output"));
    EXPECT_TRUE(IsIcon(Data(idReceived, TTM::ColAddress, Qt::DecorationRole), ":/icons/tx_input"));
    EXPECT_TRUE(IsIcon(Data(idSelf, TTM::ColAddress, Qt::DecorationRole), ":/icons/tx_inout"));
    // Times, texts and keys.
    EXPECT_EQ(Data(idReceived, TTM::ColDate, Qt::EditRole).toLongLong(), 1600000000);
    EXPECT_EQ(Data(idReceived, 0, TTM::TimeRole).toDateTime(), QDateTime::fromSecsSinceEpoch(1600000000));
    EXPECT_EQ(Data(idReceived, 0, TTM::AddressTextRole).toString(), QString::fromStdString(AddressText(kReceived)));
    // No label exists for this key, so the role yields an empty string and not the address.
    EXPECT_EQ(Data(idReceived, 0, TTM::AddressLabelRole).toString(), QString());
    // The status column sorts by the record's sorting key; its display role is empty.
    EXPECT_EQ(Data(idReceived, TTM::ColStatus, Qt::EditRole).toString(), "2147483647-0-1600000000-000");
    // The text depends on the local time zone and format, so only its presence is checked. The
    // exact time is covered by the edit role above.
    EXPECT_FALSE(Data(idReceived, TTM::ColDate, Qt::DisplayRole).toString().isEmpty());
    EXPECT_TRUE(Data(idReceived, 0, TTM::DetailsHtmlRole).toString().startsWith("<html>"));
}

TEST_F(TxTable, StatusIconsAndTextsOfEveryState)
{
    // All three transactions spend one input that is not ours, which makes them receipts.
    // Different amounts give them different ids and so separate rows.
    const COutPoint coin(uint256(77), 0);
    SetTimeOverride(1700000000);
    // Lock time 100 lies below 500000000 and is a height, 1800000000 in the next line is a time
    // still ahead of the clock. Sequence 0 on the input is what makes the lock time count.
    const CWalletTx& openHeight = AddTx({coin}, {CTxOut(COIN, PayTo(NewKey()))}, {}, 1700000000, 100, 0);
    const CWalletTx& openTime = AddTx({coin}, {CTxOut(2 * COIN, PayTo(NewKey()))}, {}, 1700000000, 1800000000, 0);
    // An age of 500 seconds together with the zero count below makes it offline.
    const CWalletTx& offline = AddTx({coin}, {CTxOut(3 * COIN, PayTo(NewKey()))}, {}, 1700000000 - 500);
    {
        SCOPED_LOCK(wallet->cs_wallet);
        wallet->mapRelayRequests[offline.GetHash()] = 0;
    }
    // Only the first line of the tool tip is compared. A lock at the current height would still
    // say 1 block, hence the + 1.
    EXPECT_EQ(Data(openHeight.GetHash(), 0, Qt::ToolTipRole).toString().section('\n', 0, 0),
              QString("Open for %1 more block(s)").arg(100 - nBestHeight + 1));
    // Open and offline rows are decorated with a plain colour; the numbered rings and the tick are
    // icons.
    EXPECT_EQ(Data(openHeight.GetHash(), 0, Qt::DecorationRole).value<QColor>(), QColor(64, 64, 255));
    EXPECT_TRUE(Data(openTime.GetHash(), 0, Qt::ToolTipRole).toString().startsWith("Open until "));
    EXPECT_EQ(Data(openTime.GetHash(), 0, Qt::DecorationRole).value<QColor>(), QColor(64, 64, 255));
    EXPECT_TRUE(Data(offline.GetHash(), 0, Qt::ToolTipRole).toString().startsWith("Offline (0 confirmations)\n"));
    EXPECT_EQ(Data(offline.GetHash(), 0, Qt::DecorationRole).value<QColor>(), QColor(192, 192, 192));

    // A mined record's ring fills as it matures.
    const CBlock block = MineToWallet();
    const int nMinedHeight = nBestHeight;
    const uint256 idMined = block.vtx[0].GetHash();
    {
        SCOPED_LOCK(wallet->cs_wallet);
        // Recorded under the block's hash, this keeps the mined record out of the offline state
        // whatever its age on the fixed clock.
        wallet->mapRelayRequests[block.GetHash()] = 1;
    }
    // The model already exists from the reads above and was not told of the new block's coinbase,
    // so it is rebuilt.
    model.reset();
    // The ring gains a step every 30 of the 120 blocks: 30 gives the second, 60 the third and 90
    // the fourth. At 119 it is still the fourth, and maturity at 120 brings the tick.
    const std::pair<int, const char*> minedIcons[] = {
        {1, ":/icons/transaction_1"},  {30, ":/icons/transaction_2"},  {60, ":/icons/transaction_3"},
        {90, ":/icons/transaction_4"}, {119, ":/icons/transaction_4"}, {120, ":/icons/transaction_confirmed"}};
    for (const auto& [nDepth, pszIcon] : minedIcons) {
        SCOPED_TRACE(nDepth);
        ASSERT_TRUE(builder.Extend(nMinedHeight + nDepth - 1 - nBestHeight));
        // Tells the model to look at the new height, which here stands in for its own regular
        // tick.
        Model().updateConfirmations();
        EXPECT_TRUE(IsIcon(Data(idMined, 0, Qt::DecorationRole), pszIcon));
    }

    // An ordinary transaction: the ring by depth, 0 to 5, then the tick.
    const CTransaction spend = builder.SpendTo(block.vtx[0], 0, {CTxOut(block.vtx[0].vout[0].nValue - FEE, PayTo(foreign))}, *wallet);
    {
        SCOPED_LOCK(wallet->cs_wallet);
        CWalletTx& wtx = wallet->mapWallet[spend.GetHash()];
        // The assignment replaces the whole entry, so the wallet pointer, time and request count
        // have to be set after it.
        wtx = CWalletTx(spend);
        wtx.AttachToWallet(wallet.get());
        wtx.nReceivedTime = 1700000000;
        wallet->mapRelayRequests[spend.GetHash()] = 1;
    }
    // The entry was written straight into the map without any signal, so the model has to be told.
    Model().updateTransaction(Hex(spend.GetHash()), CT_NEW);
    EXPECT_TRUE(IsIcon(Data(spend.GetHash(), 0, Qt::DecorationRole), ":/icons/transaction_0"));
    (void)MineBlock({spend});
    for (int nDepth = 1; nDepth <= 6; ++nDepth) {
        SCOPED_TRACE(nDepth);
        // Mining the payment itself already gave depth 1; each later round adds a single block.
        if (nDepth > 1) {
            ASSERT_TRUE(builder.Extend(1));
        }
        Model().updateConfirmations();
        EXPECT_TRUE(IsIcon(Data(spend.GetHash(), 0, Qt::DecorationRole),
                           nDepth == 6 ? QString(":/icons/transaction_confirmed") : QString(":/icons/transaction_%1").arg(nDepth)));
    }
}

TEST_F(TxTable, ChangesAreAppliedRowByRowWithTheirLogLines)
{
    const CKeyID k1 = NewKey(), k2 = NewKey(), k3 = NewKey();
    // Six transactions with one row each, so that the next one has neighbours to be sorted among.
    for (uint32_t n = 0; n < 6; ++n)
        (void)AddTx({COutPoint(uint256(100 + n), 0)}, {CTxOut(COIN, PayTo(k1))});
    TransactionTableModel& table = Model();
    ASSERT_EQ(table.rowCount(), 6);
    QSignalSpy inserted(&table, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&table, &QAbstractItemModel::rowsRemoved);

    // Three records land as three rows at their sorted place.
    const CWalletTx& three = AddTx({COutPoint(uint256(1), 0)},
                                   {CTxOut(COIN, PayTo(k1)), CTxOut(2 * COIN, PayTo(k2)), CTxOut(3 * COIN, PayTo(k3))});
    // A copy, because the wallet entry behind the reference is erased further down.
    const uint256 txid = three.GetHash();
    std::vector<uint256> vBefore = RowIds();
    // Rows are ordered by id, so the lower bound among the present ids is where the new rows must
    // go. The model does not know the transaction yet; it was added after the model was built.
    const int nAt = static_cast<int>(std::lower_bound(vBefore.begin(), vBefore.end(), txid) - vBefore.begin());
    // The status passed in is only a hint. In the wallet but not in the model makes an update into
    // an insertion, logged as derived status 0.
    std::string strLog = CaptureLog([&] { table.updateTransaction(Hex(txid), CT_UPDATED); });
    EXPECT_NE(strLog.find("updateWallet " + txid.ToHex() + " 1\n"), std::string::npos) << strLog;
    // The logged range is half open, so equal ends mean that no row was found. The Qt signals
    // checked below use an inclusive last row instead: three rows run from nAt to nAt + 2.
    EXPECT_NE(strLog.find(Format("   inWallet=1 inModel=0 Index=%d-%d showTransaction=1 derivedStatus=0\n", nAt, nAt)),
              std::string::npos)
        << strLog;
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), nAt);
    EXPECT_EQ(inserted[0][2].toInt(), nAt + 2);
    ASSERT_EQ(table.rowCount(), 9);
    const std::vector<uint256> vAfter = RowIds();
    // Equal neighbours are allowed, since the three new rows share one id.
    EXPECT_TRUE(std::is_sorted(vAfter.begin(), vAfter.end()));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(table.index(nAt + i, 0).data(TransactionTableModel::TransactionIdRole).toString(),
                  Hex(txid) + QString("-%1").arg(i, 3, 10, QChar('0')));
        // The amounts 1, 2 and 3 show that the records keep the order of the outputs.
        EXPECT_EQ(table.index(nAt + i, 0).data(TransactionTableModel::NetAmountRole).toLongLong(), (i + 1) * COIN);
    }

    // A second CT_NEW keeps one copy.
    strLog = CaptureLog([&] { table.updateTransaction(Hex(txid), CT_NEW); });
    // The duplicate is reported and ignored; inserting it again would show the payment twice.
    EXPECT_NE(strLog.find("Warning: updateWallet: Got CT_NEW, but transaction is already in model\n"), std::string::npos);
    EXPECT_EQ(table.rowCount(), 9);

    // Gone from the wallet: CT_UPDATED becomes CT_DELETED and takes its rows.
    {
        SCOPED_LOCK(wallet->cs_wallet);
        // Removed from the map directly, without a notice, so the row is still in the model when
        // the next update arrives.
        wallet->mapWallet.erase(txid);
    }
    strLog = CaptureLog([&] { table.updateTransaction(Hex(txid), CT_UPDATED); });
    // The range is now filled, nAt to nAt + 3 half open, and the derived status 2 is the deletion.
    EXPECT_NE(strLog.find(Format("   inWallet=0 inModel=1 Index=%d-%d showTransaction=0 derivedStatus=2\n", nAt, nAt + 3)),
              std::string::npos)
        << strLog;
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(std::make_pair(removed[0][1].toInt(), removed[0][2].toInt()), std::make_pair(nAt, nAt + 2));
    // The remaining rows are exactly the earlier ones in the earlier order, so only the three were
    // taken out.
    EXPECT_EQ(RowIds(), vBefore);

    // The transaction is now in neither the wallet nor the model, so a deletion has nothing to
    // remove and an addition nothing to insert. Both end in a warning.
    const struct {
        int nStatus;
        const char* pszWarning;
    } warnings[] = {
        {CT_DELETED, "Warning: updateWallet: Got CT_DELETED, but transaction is not in model\n"},
        {CT_NEW, "Warning: updateWallet: Got CT_NEW, but transaction is not in wallet\n"},
    };
    for (const auto& w : warnings) {
        strLog = CaptureLog([&] { table.updateTransaction(Hex(txid), w.nStatus); });
        EXPECT_NE(strLog.find(w.pszWarning), std::string::npos) << strLog;
    }
    // CT_UPDATED of something listed changes no rows; the hex reader skips blanks and "0x".
    strLog = CaptureLog([&] { table.updateTransaction("  0x" + Hex(vBefore[0]), CT_UPDATED); });
    EXPECT_NE(strLog.find("updateWallet " + vBefore[0].ToHex() + " 1\n"), std::string::npos);
    // Still one insertion and one removal, those from above; an update for a listed row leaves the
    // row structure alone.
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(removed.count(), 1);
    // The locks were free during each call, so the changes were applied at once and none was put
    // off.
    EXPECT_EQ(table.pendingChangeCount(), 0);
}

TEST_F(TxTable, ACoinbaseLeavingTheMainChainLosesItsRows)
{
    ASSERT_TRUE(builder.Extend(2));
    const CBlock block = MineToWallet();
    TransactionTableModel& table = Model();
    ASSERT_EQ(table.rowCount(), 1);
    // The coinbase's block is no longer on the main chain, which makes the transaction one that is
    // not shown. An update then removes its row, just as if it had been deleted. Here the model is
    // told directly; a later test relies on the wallet's notice.
    ReplaceTipBlock();
    table.updateTransaction(Hex(block.vtx[0].GetHash()), CT_UPDATED);
    EXPECT_EQ(table.rowCount(), 0);
}

TEST_F(TxTable, AStatusIsRecomputedOncePerHeightAndOnlyForRowsHandedOut)
{
    for (uint32_t n = 0; n < 5; ++n)
        (void)AddTx({COutPoint(uint256(100 + n), 0)}, {CTxOut(COIN, PayTo(NewKey()))});
    TransactionTableModel& table = Model();
    QSignalSpy changed(&table, &QAbstractItemModel::dataChanged);
    // Run once before measuring, so that the signals counted below come only from the new block.
    table.updateConfirmations(); // the first tick after construction
    // The records themselves, read without handing their rows out again.
    std::vector<const TxRecord*> vRecords;
    // Taking an index refreshes the row, so this loop also brings all five records to the present
    // height. The pointers stay usable because no row is added or removed in this test.
    for (int row = 0; row < 5; ++row)
        vRecords.push_back(static_cast<const TxRecord*>(table.index(row, 0).internalPointer()));
    const int h0 = nBestHeight;
    for (const TxRecord* rec : vRecords)
        EXPECT_EQ(rec->txStatus.chainHeightSeen, h0);

    ASSERT_TRUE(builder.Extend(1));
    // Discards signals from before, so the positions 0 and 1 below refer to the new block's tick.
    changed.clear();
    table.updateConfirmations();
    ASSERT_EQ(changed.count(), 2); // the status and address columns, rows 0 to 4
    // Read through the saved pointers on purpose: going through an index would refresh the very
    // record being checked.
    for (const TxRecord* rec : vRecords) // naming the range recomputes nothing
        EXPECT_EQ(rec->txStatus.chainHeightSeen, h0);
    // These comparisons take indexes for rows 0 and 4 and thereby refresh those two records. That
    // is why the check of the unchanged heights has to come before them.
    EXPECT_EQ(changed[0][0].toModelIndex(), table.index(0, TransactionTableModel::ColStatus));
    EXPECT_EQ(changed[0][1].toModelIndex(), table.index(4, TransactionTableModel::ColStatus));
    EXPECT_EQ(changed[1][1].toModelIndex(), table.index(4, TransactionTableModel::ColAddress));
    // Only the corner rows were handed out since.
    EXPECT_EQ(vRecords[0]->txStatus.chainHeightSeen, h0 + 1);
    EXPECT_EQ(vRecords[4]->txStatus.chainHeightSeen, h0 + 1);
    // The middle rows were inside the signalled range but nobody asked for them, so they still
    // hold the old height.
    for (int row = 1; row < 4; ++row)
        EXPECT_EQ(vRecords[row]->txStatus.chainHeightSeen, h0) << row;
    (void)table.index(2, 1).data(Qt::DisplayRole);
    // One read was enough to bring row 2 up to date.
    EXPECT_EQ(vRecords[2]->txStatus.chainHeightSeen, h0 + 1);
    table.updateConfirmations(); // same height: nothing
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(TxTable, AnEmptyTableSignalsNoChange)
{
    TransactionTableModel& table = Model();
    QSignalSpy changed(&table, &QAbstractItemModel::dataChanged);
    // A new height would normally cause signals. Without rows the last row would be -1, which is
    // no valid range to report.
    ASSERT_TRUE(builder.Extend(1));
    table.updateConfirmations();
    table.updateDisplayUnit();
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(TxTable, ARecordWhoseAmountsOverflowIsLeftOutAndLogged)
{
    const CKeyID k1 = NewKey();
    // Each amount is just within the allowed range on its own; only their sum, as the debit of the
    // spending transaction, goes beyond it.
    const CWalletTx& big1 = AddTx({COutPoint(uint256(1), 0)}, {CTxOut(MAX_AMOUNT, PayTo(k1))});
    const CWalletTx& big2 = AddTx({COutPoint(uint256(2), 0)}, {CTxOut(MAX_AMOUNT, PayTo(k1))});
    // Spends both: its debit is above MAX_AMOUNT.
    const CWalletTx& spend = AddTx({COutPoint(big1.GetHash(), 0), COutPoint(big2.GetHash(), 0)},
                                   {CTxOut(COIN, PayTo(foreign))});
    // This is the first call of Model(), so the capture covers the constructor loading the wallet.
    // One bad transaction must not stop the others from being listed.
    std::string strLog = CaptureLog([&] { (void)Model(); });
    EXPECT_NE(strLog.find("TransactionTableModel: leaving out transaction " + spend.GetHash().ToHex() +
                          ": CWallet::GetDebit() : value out of range\n"),
              std::string::npos)
        << strLog;
    // The two receipts remain, one row each.
    EXPECT_EQ(Model().rowCount(), 2);
    EXPECT_EQ(RowOf(spend.GetHash()), -1);
    // The same protection has to hold on the second way in, a change notice for a single
    // transaction.
    strLog = CaptureLog([&] { Model().updateTransaction(Hex(spend.GetHash()), CT_UPDATED); });
    EXPECT_NE(strLog.find("leaving out transaction " + spend.GetHash().ToHex()), std::string::npos);
    EXPECT_EQ(Model().rowCount(), 2);
}

TEST_F(TxTable, ChangesWaitingForABusyLockAreAppliedInOrderWithoutBlockingTheGuiThread)
{
    // Built while the wallet is empty, so the hundred transactions below can reach the table only
    // through notices.
    TransactionTableModel& table = Model();
    std::vector<uint256> vIds;
    for (uint32_t n = 0; n < 100; ++n)
        vIds.push_back(AddTx({COutPoint(uint256(1000 + n), 0)}, {CTxOut(COIN, PayTo(foreign)), CTxOut(COIN, PayTo(NewKey()))})
                           .GetHash());

    std::atomic<bool> fHolding{false};
    // Another thread keeps cs_main for a second, long enough for the GUI thread's attempts to find
    // it taken.
    std::thread holder([&] {
        SCOPED_LOCK(cs_main);
        fHolding = true;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    });
    // Waits until the lock is really held; otherwise the notices might be applied before the other
    // thread gets there.
    while (!fHolding)
        std::this_thread::yield();

    int nTicks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++nTicks; });
    ticker.start(50);
    const auto start = std::chrono::steady_clock::now();
    for (const uint256& txid : vIds)
        QMetaObject::invokeMethod(&table, "updateTransaction", Qt::QueuedConnection, Q_ARG(QString, Hex(txid)),
                                  Q_ARG(int, CT_NEW));
    QCoreApplication::processEvents();
    // Half of the holding time: a handler waiting for the lock would come back only after about a
    // second.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    // None was lost and none applied; they are kept until the lock can be had.
    EXPECT_EQ(table.pendingChangeCount(), 100);
    EXPECT_EQ(table.rowCount(), 0);
    // The waiting changes are retried from the event loop, so the rows appear without any further
    // notice.
    EXPECT_TRUE(WaitUntil([&] { return table.rowCount() == 100; }));
    // A thread must be joined before its object is destroyed, or the program ends. Only EXPECT is
    // used since it was started, so a failed check cannot skip this line.
    holder.join();
    // At 50 ms about 20 ticks fit into the second; 12 leaves room for a slow machine.
    EXPECT_GE(nTicks, 12); // the GUI thread kept running while the lock was held
    EXPECT_EQ(table.pendingChangeCount(), 0);
    std::vector<uint256> vRows = RowIds();
    // The ids were collected in order of creation while the rows are sorted by id, so they are
    // sorted before comparing.
    std::sort(vIds.begin(), vIds.end());
    EXPECT_EQ(vRows, vIds);
}

TEST_F(TxTable, TheWalletModelForwardsChangesAndTheAddressTableGivesLabels)
{
    OptionsModel options;
    // Both options are set outright, so that the expected texts do not depend on defaults or
    // earlier values.
    options.setData(options.index(OptionsModel::OptDisplayAddresses), false, Qt::EditRole);
    options.setData(options.index(OptionsModel::OptDisplayUnit), 0, Qt::EditRole);
    const CKeyID kLabelled = NewKey(), kBare = NewKey();
    SetLabel(kLabelled, "Rent <b> & \"co\"");
    WalletModel walletModel(wallet.get(), &options);
    TransactionTableModel* table = walletModel.transactionTable();
    ASSERT_NE(table, nullptr);
    // The wallet model is the table's parent, so the table must not be used after walletModel goes
    // out of scope.
    EXPECT_EQ(table->parent(), &walletModel);
    EXPECT_EQ(table->rowCount(), 0);

    // A payment arriving through the wallet's own signal lands as a row.
    CTransaction tx;
    tx.vin.emplace_back(COutPoint(uint256(1), 0));
    tx.vout = {CTxOut(COIN, PayTo(kLabelled)), CTxOut(2 * COIN, PayTo(kBare))};
    {
        SCOPED_LOCK(cs_main);
        SCOPED_LOCK(wallet->cs_wallet);
        CWalletTx wtx(tx);
        wtx.AttachToWallet(wallet.get());
        // Goes through the wallet's own AddToWallet, which sends the notice this test is about;
        // the other tests put their entries in directly.
        ASSERT_TRUE(wallet->AddToWallet(wtx));
    }
    // The notice reaches the table through the event loop, so the rows are not there as soon as
    // AddToWallet returns.
    ASSERT_TRUE(WaitUntil([&] { return table->rowCount() == 2; }));
    const QString strLabelled = QString::fromStdString(AddressText(kLabelled));
    const QString strBare = QString::fromStdString(AddressText(kBare));
    using TTM = TransactionTableModel;
    // Finds which of the two rows is the labelled one; the other is then 1 - rowLabelled.
    const int rowLabelled = table->index(0, 0).data(TTM::AddressTextRole).toString() == strLabelled ? 0 : 1;
    auto at = [&](int row, int column, int role) { return table->index(row, column).data(role); };
    // With addresses switched off the short form is the label and a space. Characters such as <
    // and & stay as they are, since this is plain text and not HTML.
    EXPECT_EQ(at(rowLabelled, TTM::ColAddress, Qt::DisplayRole).toString(), "Rent <b> & \"co\" ");
    // The edit role has the address whatever the option says.
    EXPECT_EQ(at(rowLabelled, TTM::ColAddress, Qt::EditRole).toString(), "Rent <b> & \"co\" (" + strLabelled + ")");
    EXPECT_EQ(at(rowLabelled, 0, TTM::AddressLabelRole).toString(), "Rent <b> & \"co\"");
    EXPECT_TRUE(at(rowLabelled, 0, Qt::ToolTipRole).toString().endsWith("Received with Rent <b> & \"co\" (" + strLabelled + ")"));
    // Without a label the address is shown in spite of the option, as the cell would otherwise be
    // blank.
    EXPECT_EQ(at(1 - rowLabelled, TTM::ColAddress, Qt::DisplayRole).toString(), "(" + strBare + ")");

    // Showing addresses adds them to the short form; a unit change signals the amount column.
    QSignalSpy changed(table, &QAbstractItemModel::dataChanged);
    options.setData(options.index(OptionsModel::OptDisplayAddresses), true, Qt::EditRole);
    EXPECT_EQ(at(rowLabelled, TTM::ColAddress, Qt::DisplayRole).toString(), "Rent <b> & \"co\" (" + strLabelled + ")");
    options.setData(options.index(OptionsModel::OptDisplayUnit), 1, Qt::EditRole);
    // Other signals may have come in between, so only the last one is examined: the amount column
    // down to row 1.
    ASSERT_GE(changed.count(), 1);
    EXPECT_EQ(changed.back()[0].toModelIndex().column(), TTM::ColAmount);
    EXPECT_EQ(changed.back()[1].toModelIndex().row(), 1);
    // The amount is formatted in the new unit and keeps its brackets, as the payment is still
    // unconfirmed.
    EXPECT_EQ(at(1 - rowLabelled, TTM::ColAmount, Qt::DisplayRole).toString(), "[" + SarvexUnits::formatAmount(1, 2 * COIN) + "]");
}

namespace {
// Adds nothing to the fixture; the separate name makes a test suite of its own that a filter can
// select or leave out.
class TxTableOnScreen : public TxTable
{
};
} // namespace

TEST_F(TxTableOnScreen, AViewWithEveryStatusIcon)
{
    // Coinbases of ours at depths 121, 101, 81, 61, 41, 21 and 1.
    for (int i = 0; i < 7; ++i) {
        (void)MineToWallet();
        // Each round but the last adds 1 + 19 = 20 blocks, which gives the spacing of the depths
        // above. The last coinbase stays at the tip.
        if (i < 6) {
            ASSERT_TRUE(builder.Extend(19));
        }
    }
    // Fixes the clock at the present, so the ages of 500, 10 and 5 seconds below do not drift
    // while the view is drawn.
    SetTimeOverride(CurrentTime());
    const COutPoint coin(uint256(77), 0);
    (void)AddTx({coin}, {CTxOut(COIN, PayTo(NewKey()))}, {}, CurrentTime(), nBestHeight + 5, 0);
    const CWalletTx& offline = AddTx({coin}, {CTxOut(2 * COIN, PayTo(NewKey()))}, {}, CurrentTime() - 500);
    (void)AddTx({coin}, {CTxOut(3 * COIN, PayTo(NewKey()))}, {}, CurrentTime() - 10);
    (void)AddTx({OwnCoin(4 * COIN)}, {CTxOut(COIN, PayTo(foreign)), CTxOut(3 * COIN - FEE, PayTo(NewKey()))}, {}, CurrentTime() - 5);
    {
        SCOPED_LOCK(wallet->cs_wallet);
        // Old enough and never requested: this is the row with the offline colour.
        wallet->mapRelayRequests[offline.GetHash()] = 0;
    }
    QTableView view;
    // The view is local to the test and so is gone before TearDown destroys the model it points
    // to.
    view.setModel(&Model());
    view.resize(900, 420);
    view.horizontalHeader()->setStretchLastSection(true);
    view.setColumnWidth(TransactionTableModel::ColStatus, 30);
    view.setColumnWidth(TransactionTableModel::ColDate, 130);
    view.setColumnWidth(TransactionTableModel::ColType, 130);
    view.setColumnWidth(TransactionTableModel::ColAddress, 420);
    view.show();
    ASSERT_TRUE(WaitUntil([&] { return view.isVisible(); }));
    // Seven coinbases, one open, one offline and one recent receipt, the coin from OwnCoin and the
    // payment spending it make 12. The payment's change adds no row.
    EXPECT_EQ(Model().rowCount(), 12);
    EXPECT_FALSE(SaveScreenshot(&view, "txtable_status_icons").isEmpty());
}

TEST_F(TxTable, TheCsvWriterDefusesFormulaLikeLabelsAndKeepsAmountsAsNumbers)
{
    OptionsModel options;
    const CKeyID kFormula = NewKey();
    // A label starting with an equals sign would be taken for a formula by a spreadsheet program.
    SetLabel(kFormula, "=HYPERLINK(\"x\")");
    CScript scriptNoAddress;
    scriptNoAddress << OP_RETURN;
    // Spent below on a script without an address, where the "to" note takes the place of the
    // address. That brings user text into the address column of the export too.
    const COutPoint coin = OwnCoin(10 * COIN);
    (void)AddTx({COutPoint(uint256(1), 0)}, {CTxOut(COIN, PayTo(kFormula))});
    (void)AddTx({coin}, {CTxOut(5 * COIN, scriptNoAddress), CTxOut(5 * COIN - FEE, PayTo(NewKey()))}, {{"to", "+cmd|calc"}});
    WalletModel walletModel(wallet.get(), &options);
    TransactionTableModel* table = walletModel.transactionTable();
    QTemporaryDir dir;
    const QString path = dir.filePath("history.csv");
    CSVModelWriter writer(path);
    // The source has to be set before the file is written, since the writer reads its rows from
    // it.
    writer.setSourceModel(table);
    // The exported values come from roles that hold for the whole row, so column 0 serves for all
    // three.
    writer.addExportColumn("Label", 0, TransactionTableModel::AddressLabelRole);
    writer.addExportColumn("Address", 0, TransactionTableModel::AddressTextRole);
    writer.addExportColumn("Amount", 0, TransactionTableModel::AmountTextRole);
    ASSERT_TRUE(writer.writeFile());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // An apostrophe in front turns the formula into text, and the quotes inside the label are
    // doubled as CSV requires.
    EXPECT_TRUE(text.contains("\"'=HYPERLINK(\"\"x\"\")\"")) << text.toStdString();
    EXPECT_TRUE(text.contains("\"'+cmd|calc\"")) << text.toStdString();
    // The amount also starts with a sign but gets no apostrophe, because it has to stay a number
    // for the reader of the file.
    EXPECT_TRUE(text.contains("\"-5.01\"")) << text.toStdString();
    // The model's own values stay raw.
    bool fFound = false;
    // The row order depends on the ids, so all rows are searched. The apostrophe belongs to the
    // file alone.
    for (int row = 0; row < table->rowCount(); ++row)
        fFound |= table->index(row, 0).data(TransactionTableModel::AddressLabelRole).toString() == "=HYPERLINK(\"x\")";
    EXPECT_TRUE(fFound);
}

// Painted texts are kept per row: a label given, changed or removed after a
// row was painted shows once the address table has it; a unit change at once.
TEST_F(TxTable, PaintedTextsFollowLabelsAndUnitsAfterTheFirstPaint)
{
    OptionsModel options;
    options.setData(options.index(OptionsModel::OptDisplayAddresses), false, Qt::EditRole);
    options.setData(options.index(OptionsModel::OptDisplayUnit), 0, Qt::EditRole);
    const CKeyID key = NewKey();
    (void)AddTx({COutPoint(uint256(1), 0)}, {CTxOut(COIN, PayTo(key))});
    WalletModel walletModel(wallet.get(), &options);
    TransactionTableModel* table = walletModel.transactionTable();
    ASSERT_EQ(table->rowCount(), 1);
    const QString strAddress = QString::fromStdString(AddressText(key));
    using TTM = TransactionTableModel;
    auto at = [&](int column, int role) { return table->index(0, column).data(role); };
    // Joins the texts of three cells, so a single comparison shows whether they changed together.
    auto painted = [&] {
        return at(TTM::ColAddress, Qt::DisplayRole).toString() + "|" + at(TTM::ColAddress, Qt::ToolTipRole).toString() +
               "|" + at(TTM::ColAmount, Qt::DisplayRole).toString();
    };
    // The first line of the tool tip holds the status. It is taken once, as neither labels nor
    // units affect it.
    const QString strStatus = at(TTM::ColStatus, Qt::ToolTipRole).toString().section('\n', 0, 0);
    // This first read is also the first paint, which fills the row's stored texts. The steps below
    // check that those are replaced.
    EXPECT_EQ(painted(), "(" + strAddress + ")|" + strStatus + "\nReceived with (" + strAddress + ")|[1.00]");
    // Covers a label given, one changed and one removed; after the last the address stands alone
    // in brackets again.
    const struct {
        const char* label;
        const char* shown;
    } steps[] = {{"Rent", "Rent "}, {"Food", "Food "}, {"", ""}};
    for (const auto& step : steps) {
        SetLabel(key, step.label);
        // Looks at the first character, which is the terminator for the empty label.
        const QString strShown = *step.label ? QString::fromLatin1(step.shown) : "(" + strAddress + ")";
        const QString strTip = *step.label ? QString(step.shown) + "(" + strAddress + ")" : "(" + strAddress + ")";
        const QString expected = strShown + "|" + strStatus + "\nReceived with " + strTip + "|[1.00]";
        // The address table learns of a label through the event loop, so the old text may still be
        // shown for a while.
        EXPECT_TRUE(WaitUntil([&] { return painted() == expected; })) << painted().toStdString() << " / " << step.label;
    }
    options.setData(options.index(OptionsModel::OptDisplayUnit), 1, Qt::EditRole);
    // Checked without waiting, unlike the labels: the stored amount text must be gone as soon as
    // the option is set.
    EXPECT_EQ(at(TTM::ColAmount, Qt::DisplayRole).toString(), "[" + SarvexUnits::formatAmount(1, COIN) + "]");
}

TEST_F(TxTable, ACoinbaseDroppedByAOneBlockReorganisationLeavesThroughTheWalletsNotice)
{
    OptionsModel options;
    ASSERT_TRUE(builder.Extend(2));
    // Built before the coinbase is mined, so both its arrival and its removal have to come as
    // notices.
    WalletModel walletModel(wallet.get(), &options);
    TransactionTableModel* table = walletModel.transactionTable();
    (void)MineToWallet();
    ASSERT_TRUE(WaitUntil([&] { return table->rowCount() == 1; }));
    ReplaceTipBlock();
    // No call to updateTransaction here: the wallet has to report the dropped coinbase by itself,
    // within three seconds.
    EXPECT_TRUE(WaitUntil([&] { return table->rowCount() == 0; }, std::chrono::seconds(3)));
}

TEST_F(TxTable, APaymentFromAnotherNodeTurnsFromGreyToConfirmingAndOursIsRedInABlock)
{
    OptionsModel options;
    ASSERT_TRUE(builder.Extend(121)); // the other node's coins mature
    WalletModel walletModel(wallet.get(), &options);
    TransactionTableModel* table = walletModel.transactionTable();
    using TTM = TransactionTableModel;
    // Enters a transaction the way one from the network would, through the memory pool. The wallet
    // then learns of it through its own notices instead of a direct entry.
    auto accept = [](const CTransaction& tx) {
        SCOPED_LOCK(cs_main);
        CValidationState state;
        return AcceptToMemoryPool(tx, state, true, false, nullptr);
    };

    // The other node pays this wallet: grey, bracketed, unconfirmed.
    const CKeyID kOurs = NewKey();
    // The coinbase at height 1 is the oldest one and has had more than 120 blocks on top of it, so
    // it can be spent.
    const CTransaction foreignCoinbase = builder.CoinbaseAt(1);
    // Signed with the miner's keys, as the wallet does not own this coin. The rest returns to the
    // miner, so only the 3 coins concern the wallet.
    const CTransaction payment = builder.SpendTo(
        foreignCoinbase, 0,
        {CTxOut(3 * COIN, PayTo(kOurs)),
         CTxOut(foreignCoinbase.vout[0].nValue - 3 * COIN - FEE, PayTo(foreignMinerKey.GetPubKey().ComputeKeyId()))},
        builder.MinerKeyStore());
    ASSERT_TRUE(accept(payment));
    ASSERT_TRUE(WaitUntil([&] { return table->rowCount() == 1; }));
    auto at = [&](int column, int role) { return table->index(0, column).data(role); };
    EXPECT_EQ(at(TTM::ColAmount, Qt::DisplayRole).toString(), "[3.00]");
    EXPECT_EQ(at(TTM::ColAmount, Qt::ForegroundRole).value<QColor>(), QColor(128, 128, 128));
    EXPECT_TRUE(at(0, Qt::ToolTipRole).toString().startsWith("Unconfirmed (0 of 6 confirmations)\n"));
    EXPECT_EQ(at(TTM::ColStatus, Qt::ForegroundRole).value<QColor>(), QColor(128, 128, 128));
    // Kept for comparison after the payment is in a block.
    const QString strDate = at(TTM::ColDate, Qt::DisplayRole).toString();

    // Mined: one confirmation, the first ring, no longer grey.
    (void)MineBlock({payment});
    // Called directly, so the checks below do not have to wait for a tick.
    table->updateConfirmations();
    // The text still says unconfirmed below 6, but grey and brackets belong to depth 0 only and
    // are gone after one block.
    EXPECT_TRUE(at(0, Qt::ToolTipRole).toString().startsWith("Unconfirmed (1 of 6 confirmations)\n"));
    // Every column shows the row's tool tip; the grey leaves the whole row; the date stays.
    EXPECT_EQ(at(TTM::ColAmount, Qt::ToolTipRole).toString(), at(0, Qt::ToolTipRole).toString());
    EXPECT_FALSE(at(TTM::ColStatus, Qt::ForegroundRole).isValid());
    EXPECT_FALSE(at(TTM::ColType, Qt::ForegroundRole).isValid());
    // The date must not jump when a payment that was already listed gets into a block.
    EXPECT_EQ(at(TTM::ColDate, Qt::DisplayRole).toString(), strDate);
    EXPECT_TRUE(IsIcon(at(TTM::ColStatus, Qt::DecorationRole), ":/icons/transaction_1"));
    EXPECT_FALSE(at(TTM::ColAmount, Qt::ForegroundRole).isValid());
    EXPECT_EQ(at(TTM::ColAmount, Qt::DisplayRole).toString(), "3.00");

    // A payment sent from here is red once in a block.
    const CTransaction spend = builder.SpendTo(
        payment, 0, {CTxOut(2 * COIN, PayTo(foreign)), CTxOut(COIN - FEE, PayTo(NewKey()))}, *wallet);
    ASSERT_TRUE(accept(spend));
    // The spending transaction is a second row; the receipt it spends stays listed.
    ASSERT_TRUE(WaitUntil([&] { return table->rowCount() == 2; }));
    (void)MineBlock({spend});
    table->updateConfirmations();
    // The rows are sorted by id, so the payment may be in either place and is found by its kind.
    const int row = table->index(0, 0).data(TTM::KindRole).toInt() == TxKindSentToAddress ? 0 : 1;
    EXPECT_EQ(table->index(row, TTM::ColAmount).data(Qt::DisplayRole).toString(), "-2.01");
    // Red appears at one confirmation already; while it was outside a block, grey took its place.
    EXPECT_EQ(table->index(row, TTM::ColAmount).data(Qt::ForegroundRole).value<QColor>(), QColor(255, 0, 0));
}
