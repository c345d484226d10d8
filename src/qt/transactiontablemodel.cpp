// The transaction table: a cache of display records sorted by id, kept in
// step with the wallet's change notifications, and their texts and icons.
#include "qt/transactiontablemodel.h"

#include "qt/addresstablemodel.h"
#include "qt/guiutil.h"
#include "qt/optionsmodel.h"
#include "qt/sarvexunits.h"
#include "qt/transactiondesc.h"
#include "qt/transactionrecord.h"
#include "qt/walletmodel.h"

#include "chain.h"
#include "ui_interface.h"
#include "util.h"
#include "wallet.h"

#include <QColor>
#include <QDateTime>
#include <QHash>
#include <QIcon>
#include <QTimer>

#include <algorithm>
#include <array>
#include <deque>
#include <stdexcept>
#include <variant>

namespace {

constexpr int REFRESH_INTERVAL_MS = 250;
// Records per block of the list: an insertion or removal moves one block.
constexpr size_t RECORD_BLOCK_SIZE = 256;

const int columnAlignments[] = {
    Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignLeft | Qt::AlignVCenter,
    Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignRight | Qt::AlignVCenter,
};

const QColor COLOR_UNCONFIRMED(128, 128, 128);
const QColor COLOR_NEGATIVE(255, 0, 0);
const QColor COLOR_BAREADDRESS(140, 140, 140);
const QColor COLOR_TX_STATUS_OPENUNTILDATE(64, 64, 255);
const QColor COLOR_TX_STATUS_OFFLINE(192, 192, 192);
const QColor COLOR_BLACK(0, 0, 0);

// Icons are loaded once: building one from its file reads the image.
QIcon Icon(const QString& path)
{
    static QHash<QString, QIcon> icons;
    auto it = icons.find(path);
    if (it == icons.end())
        it = icons.insert(path, QIcon(path));
    return *it;
}

bool HasAddressWithLabel(TxKind kind)
{
    return kind == TxKindMined || kind == TxKindSentToAddress || kind == TxKindReceivedWithAddress;
}

// Appends the records of wtx (id txid) to vRecords; an amount out of range
// leaves the transaction out (logged), as an exception must never reach
// Qt's event loop.
void AppendRecordsOrNone(const CWallet& wallet, const CWalletTx& wtx, const uint256& txid, TxAddressCache& addresses,
                         std::vector<TxRecord>& vRecords)
{
    try {
        TxRecord::appendFromWalletTx(wallet, wtx, txid, addresses, vRecords);
    } catch (const std::exception& e) {
        WriteLog("TransactionTableModel: leaving out transaction %s: %s\n", txid.ToHex().c_str(), e.what());
    }
}

// The painted roles (display, decoration, foreground, tool tip) of each
// column, kept per row once asked: painting asks for them again and again.
constexpr int PAINTED_ROLES = 4;
constexpr int COLUMN_COUNT = TransactionTableModel::ColAmount + 1;
constexpr int CACHED_CELLS = PAINTED_ROLES * COLUMN_COUNT;

constexpr int PaintedRoleNumber(int role)
{
    switch (role) {
    case Qt::DisplayRole: return 0;
    case Qt::DecorationRole: return 1;
    case Qt::ForegroundRole: return 2;
    case Qt::ToolTipRole: return 3;
    }
    return -1;
}

// The column whose cell holds the value of (column, role): the tool tip is
// the row's, whatever the column, and the colour of the status, date and
// type columns is one; each is worked out once per row.
constexpr int SharedColumn(int column, int role)
{
    if (role == Qt::ToolTipRole)
        return TransactionTableModel::ColStatus;
    if (role == Qt::ForegroundRole && column < TransactionTableModel::ColAddress)
        return TransactionTableModel::ColStatus;
    return column;
}

// The cached cell of (column, role), -1 for a role not painted; a table, as
// it is looked up for every painted value.
struct SlotTable {
    static constexpr int ROLES = Qt::ForegroundRole + 1;
    int cell[COLUMN_COUNT][ROLES] = {};

    constexpr SlotTable()
    {
        for (int column = 0; column < COLUMN_COUNT; ++column) {
            for (int role = 0; role < ROLES; ++role) {
                const int nRole = PaintedRoleNumber(role);
                cell[column][role] = nRole < 0 ? -1 : SharedColumn(column, role) * PAINTED_ROLES + nRole;
            }
        }
    }
    constexpr int operator()(int column, int role) const { return role >= 0 && role < ROLES ? cell[column][role] : -1; }
};
constexpr SlotTable PaintedRoleSlot;

// The painted values that read nothing of the status: the texts of the
// date, type and address, the type icon and the empty cells.
constexpr uint32_t SlotBit(int column, int nRole) { return uint32_t{1} << (column * PAINTED_ROLES + nRole); }
constexpr uint32_t STATUS_FREE_SLOTS =
    SlotBit(TransactionTableModel::ColStatus, 0) | SlotBit(TransactionTableModel::ColDate, 0) |
    SlotBit(TransactionTableModel::ColDate, 1) | SlotBit(TransactionTableModel::ColType, 0) |
    SlotBit(TransactionTableModel::ColType, 1) | SlotBit(TransactionTableModel::ColAddress, 0) |
    SlotBit(TransactionTableModel::ColAddress, 1) | SlotBit(TransactionTableModel::ColAmount, 1);

// What the painted roles read of a status.
struct ShownStatus {
    bool countsAsConfirmed;
    TxMaturity maturity;
    int blocksToMaturity;
    TxDisplayState state;
    int64_t confirmationDepth;
    int64_t openFor;

    explicit ShownStatus(const TxRecordStatus& s)
        : countsAsConfirmed(s.countsAsConfirmed), maturity(s.maturity), blocksToMaturity(s.blocksToMaturity),
          state(s.state), confirmationDepth(s.confirmationDepth), openFor(s.openFor)
    {
    }
    bool operator==(const ShownStatus&) const = default;
};

// A painted value as kept. Texts, most of the values, are kept as strings:
// a variant made from a string costs less than a copy of a variant holding
// one, which goes through Qt's dispatch on the type.
using PaintedCell = std::variant<QVariant, QString>;

struct TxRow {
    explicit TxRow(TxRecord&& recIn) : rec(std::move(recIn)) {}

    TxRecord rec;
    // The painted values kept, a bit per slot, while nGeneration is the
    // cache's; beside the record, so that a painted value is found in one step.
    uint32_t nFilled = 0;
    unsigned nGeneration = 0;
    std::unique_ptr<std::array<PaintedCell, CACHED_CELLS>> cells;
};

// The records in id order, in blocks, so that finding a row is a bisection
// and an insertion or removal moves the records of one block only.
class RecordList
{
public:
    int size() const { return nRows; }

    // Painting asks for one row's cells in a run: the last row found is
    // kept until the list changes.
    TxRow& at(int row)
    {
        if (row != nLastRow) {
            const size_t b = std::upper_bound(vBlockEnd.begin(), vBlockEnd.end(), row) - vBlockEnd.begin();
            pLastRow = &vBlocks[b][row - BlockStart(b)];
            nLastRow = row;
        }
        return *pLastRow;
    }

    // First row whose id is not less than txid, and first row whose id is greater.
    int lowerBound(const uint256& txid) const
    {
        return Bound(txid, [](const uint256& a, const uint256& b) { return a < b; });
    }
    int upperBound(const uint256& txid) const
    {
        return Bound(txid, [](const uint256& a, const uint256& b) { return !(b < a); });
    }

    void clear()
    {
        ForgetLastRow();
        vBlocks.clear();
        vBlockEnd.clear();
        nRows = 0;
    }

    // Adds records with ids not below those held (filling in id order).
    void append(std::vector<TxRecord>&& vRecords)
    {
        ForgetLastRow();
        for (TxRecord& rec : vRecords) {
            if (vBlocks.empty() || vBlocks.back().size() >= RECORD_BLOCK_SIZE) {
                vBlocks.emplace_back();
                vBlocks.back().reserve(RECORD_BLOCK_SIZE);
                vBlockEnd.push_back(size());
            }
            vBlocks.back().emplace_back(std::move(rec));
            nRows = ++vBlockEnd.back();
        }
    }

    void insert(int row, std::vector<TxRecord>&& vRecords)
    {
        ForgetLastRow();
        if (vBlocks.empty()) {
            append(std::move(vRecords));
            return;
        }
        size_t b = std::upper_bound(vBlockEnd.begin(), vBlockEnd.end(), row) - vBlockEnd.begin();
        if (b == vBlocks.size())
            --b; // at the end
        std::vector<TxRow>& block = vBlocks[b];
        std::vector<TxRow> vRows;
        vRows.reserve(vRecords.size());
        for (TxRecord& rec : vRecords)
            vRows.emplace_back(std::move(rec));
        block.insert(block.begin() + (row - BlockStart(b)), std::make_move_iterator(vRows.begin()),
                     std::make_move_iterator(vRows.end()));
        if (block.size() > 2 * RECORD_BLOCK_SIZE) {
            std::vector<TxRow> upper(std::make_move_iterator(block.begin() + RECORD_BLOCK_SIZE),
                                        std::make_move_iterator(block.end()));
            block.erase(block.begin() + RECORD_BLOCK_SIZE, block.end());
            vBlocks.insert(vBlocks.begin() + b + 1, std::move(upper));
            vBlockEnd.insert(vBlockEnd.begin() + b + 1, 0);
        }
        RecountFrom(b);
    }

    // Removes rows first to last - 1.
    void erase(int first, int last)
    {
        ForgetLastRow();
        size_t b = std::upper_bound(vBlockEnd.begin(), vBlockEnd.end(), first) - vBlockEnd.begin();
        const size_t bFirst = b;
        int nLeft = last - first;
        while (nLeft > 0) {
            std::vector<TxRow>& block = vBlocks[b];
            const int nStart = std::max(first - BlockStart(b), 0);
            const int nTaken = std::min<int>(nLeft, static_cast<int>(block.size()) - nStart);
            block.erase(block.begin() + nStart, block.begin() + nStart + nTaken);
            nLeft -= nTaken;
            ++b;
        }
        for (size_t i = b; i-- > bFirst;) {
            if (vBlocks[i].empty()) {
                vBlocks.erase(vBlocks.begin() + i);
                vBlockEnd.erase(vBlockEnd.begin() + i);
            }
        }
        RecountFrom(bFirst);
    }

private:
    int BlockStart(size_t b) const { return b == 0 ? 0 : vBlockEnd[b - 1]; }
    void ForgetLastRow() { nLastRow = -1; }

    void RecountFrom(size_t b)
    {
        for (size_t i = b; i < vBlocks.size(); ++i)
            vBlockEnd[i] = BlockStart(i) + static_cast<int>(vBlocks[i].size());
        nRows = vBlockEnd.empty() ? 0 : vBlockEnd.back();
    }

    // The first row whose id does not satisfy fBefore(id, txid).
    template <typename Before>
    int Bound(const uint256& txid, Before fBefore) const
    {
        const auto itBlock = std::partition_point(vBlocks.begin(), vBlocks.end(), [&](const std::vector<TxRow>& block) {
            return fBefore(block.back().rec.txHash, txid);
        });
        if (itBlock == vBlocks.end())
            return size();
        const size_t b = itBlock - vBlocks.begin();
        const auto it = std::partition_point(itBlock->begin(), itBlock->end(),
                                             [&](const TxRow& row) { return fBefore(row.rec.txHash, txid); });
        return BlockStart(b) + static_cast<int>(it - itBlock->begin());
    }

    std::vector<std::vector<TxRow>> vBlocks; // none empty
    std::vector<int> vBlockEnd;                 // row after each block
    int nRows = 0;                              // vBlockEnd's last, kept as painting reads it per value
    int nLastRow = -1;
    TxRow* pLastRow = nullptr;
};

} // namespace

// The records of the model and the wallet changes still to apply. Touched
// on the GUI thread only.
class TransactionTableCache
{
public:
    TransactionTableCache(CWallet* walletIn, TransactionTableModel* modelIn) : wallet(walletIn), model(modelIn) {}

    // Fills the list from the wallet; waits for the locks (start-up).
    void refreshWallet()
    {
        WriteLog("refreshWallet\n");
        records.clear();
        SCOPED_LOCK(cs_main);
        SCOPED_LOCK(wallet->cs_wallet);
        nKnownHeight = nBestHeight;
        std::vector<TxRecord> vRecords;
        for (const auto& [txid, wtx] : wallet->mapWallet) {
            if (!TxRecord::isShown(wtx))
                continue;
            AppendRecordsOrNone(*wallet, wtx, txid, addresses, vRecords);
            records.append(std::move(vRecords));
            vRecords.clear();
        }
    }

    // Queues a change and applies what the locks allow, in order.
    void updateWallet(const uint256& txid, int status)
    {
        pending.emplace_back(txid, status);
        applyPending();
    }

    void applyPending()
    {
        while (!pending.empty()) {
            SCOPED_TRY_LOCK(cs_main, lockMain);
            if (!lockMain.OwnsLock())
                return;
            SCOPED_TRY_LOCK(wallet->cs_wallet, lockWallet);
            if (!lockWallet.OwnsLock())
                return;
            nKnownHeight = nBestHeight;
            const auto [txid, status] = pending.front();
            pending.pop_front();
            apply(txid, status);
        }
    }

    int pendingCount() const { return static_cast<int>(pending.size()); }
    int size() const { return records.size(); }

    // The record of row; its status recomputed first when the chain height
    // moved and the locks are free.
    TxRecord& recordAt(int row) { return rowAt(row).rec; }
    // The record of row as it stands, its status not recomputed.
    TxRecord& storedRecordAt(int row) { return records.at(row).rec; }

    // The value of a painted role (slot) of row: (column, role) of its
    // record, computed again when the row's texts are older than its status
    // or the labels and options.
    QVariant paintedValue(int nRow, int slot, int column, int role)
    {
        TxRow& row = rowAt(nRow);
        if (row.nGeneration != nGeneration || !(row.nFilled & (uint32_t{1} << slot))) [[unlikely]]
            fillCell(row, slot, column, role);
        const PaintedCell& cell = (*row.cells)[slot];
        if (const QString* text = std::get_if<QString>(&cell))
            return *text;
        const QVariant& value = *std::get_if<QVariant>(&cell);
        return value.isValid() ? value : QVariant(); // an empty cell is made, not copied
    }

    // Labels, units or options changed: every painted value is stale.
    void forgetPaintedValues() { ++nGeneration; }

    // The chain height, when cs_main is free; else the last one seen.
    int chainHeight()
    {
        SCOPED_TRY_LOCK(cs_main, lockMain);
        if (lockMain.OwnsLock())
            nKnownHeight = nBestHeight;
        return nKnownHeight;
    }

private:
    TxRow& rowAt(int nRow)
    {
        TxRow& row = records.at(nRow);
        if (row.rec.needsStatusUpdate(nKnownHeight)) [[unlikely]]
            refreshStatus(row);
        return row;
    }

    // Out of line, as is refreshStatus: painting asks for cached cells
    // hundreds of times per screen, so their path is kept short.
    [[gnu::noinline]] void fillCell(TxRow& row, int slot, int column, int role)
    {
        if (!row.cells)
            row.cells = std::make_unique<std::array<PaintedCell, CACHED_CELLS>>();
        if (row.nGeneration != nGeneration) {
            row.nFilled = 0;
            row.nGeneration = nGeneration;
        }
        QVariant value = model->cellData(row.rec, column, role);
        if (value.userType() == QMetaType::QString)
            (*row.cells)[slot] = value.toString();
        else
            (*row.cells)[slot] = std::move(value);
        row.nFilled |= uint32_t{1} << slot;
    }

    [[gnu::noinline]] void refreshStatus(TxRow& row)
    {
        TxRecord& rec = row.rec;
        SCOPED_TRY_LOCK(cs_main, lockMain);
        if (!lockMain.OwnsLock())
            return;
        nKnownHeight = nBestHeight;
        if (!rec.needsStatusUpdate(nKnownHeight))
            return;
        SCOPED_TRY_LOCK(wallet->cs_wallet, lockWallet);
        if (!lockWallet.OwnsLock())
            return;
        const auto it = wallet->mapWallet.find(rec.txHash);
        if (it == wallet->mapWallet.end())
            return;
        try {
            const ShownStatus before(rec.txStatus);
            rec.refreshStatus(it->second);
            if (!(ShownStatus(rec.txStatus) == before))
                row.nFilled &= STATUS_FREE_SLOTS; // the date, type and address texts stay
        } catch (const std::exception& e) {
            WriteLog("TransactionTableModel: no status for transaction %s: %s\n", rec.txHash.ToHex().c_str(), e.what());
        }
    }

    // REQUIRES: cs_main, cs_wallet.
    void apply(const uint256& txid, int status)
    {
        WriteLog("updateWallet %s %i\n", txid.ToHex().c_str(), status);
        const auto it = wallet->mapWallet.find(txid);
        const bool inWallet = it != wallet->mapWallet.end();
        const int lower = records.lowerBound(txid);
        const int upper = records.upperBound(txid);
        const bool inModel = lower != upper;
        const bool showTransaction = inWallet && TxRecord::isShown(it->second);
        if (status == CT_UPDATED) {
            if (showTransaction && !inModel)
                status = CT_NEW;
            else if (!showTransaction && inModel)
                status = CT_DELETED;
        }
        WriteLog("   inWallet=%i inModel=%i Index=%i-%i showTransaction=%i derivedStatus=%i\n", inWallet, inModel, lower,
                 upper, showTransaction, status);
        if (status == CT_NEW) {
            if (inModel) {
                WriteLog("Warning: updateWallet: Got CT_NEW, but transaction is already in model\n");
            } else if (!inWallet) {
                WriteLog("Warning: updateWallet: Got CT_NEW, but transaction is not in wallet\n");
            } else if (showTransaction) {
                std::vector<TxRecord> vNew;
                AppendRecordsOrNone(*wallet, it->second, txid, addresses, vNew);
                if (!vNew.empty()) {
                    model->beginInsertRows(QModelIndex(), lower, lower + static_cast<int>(vNew.size()) - 1);
                    records.insert(lower, std::move(vNew));
                    model->endInsertRows();
                }
            }
        } else if (status == CT_DELETED) {
            if (!inModel) {
                WriteLog("Warning: updateWallet: Got CT_DELETED, but transaction is not in model\n");
            } else {
                model->beginRemoveRows(QModelIndex(), lower, upper - 1);
                records.erase(lower, upper);
                model->endRemoveRows();
            }
        }
    }

    CWallet* const wallet;
    TransactionTableModel* const model;
    RecordList records;
    TxAddressCache addresses;
    std::deque<std::pair<uint256, int>> pending;
    int nKnownHeight = -1;
    unsigned nGeneration = 0;
};

TransactionTableModel::TransactionTableModel(CWallet* walletIn, WalletModel* parent)
    : QAbstractTableModel(parent), wallet(walletIn), walletModel(parent),
      cache(std::make_unique<TransactionTableCache>(walletIn, this))
{
    columns << QString() << tr("Date") << tr("Type") << tr("Address") << tr("Amount");
    cache->refreshWallet();
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &TransactionTableModel::updateConfirmations);
    timer->start(REFRESH_INTERVAL_MS);
    if (walletModel != nullptr && walletModel->options() != nullptr) {
        connect(walletModel->options(), &OptionsModel::displayUnitChanged, this, &TransactionTableModel::updateDisplayUnit);
        connect(walletModel->options(), &QAbstractItemModel::dataChanged, this, [this] { cache->forgetPaintedValues(); });
    }
    if (walletModel != nullptr && walletModel->addressTable() != nullptr) {
        // Labels: rows and texts of the address table.
        const auto forget = [this] { cache->forgetPaintedValues(); };
        AddressTableModel* labels = walletModel->addressTable();
        connect(labels, &QAbstractItemModel::dataChanged, this, forget);
        connect(labels, &QAbstractItemModel::rowsInserted, this, forget);
        connect(labels, &QAbstractItemModel::rowsRemoved, this, forget);
        connect(labels, &QAbstractItemModel::modelReset, this, forget);
        connect(labels, &QAbstractItemModel::layoutChanged, this, forget);
    }
}

TransactionTableModel::~TransactionTableModel() = default;

int TransactionTableModel::pendingChangeCount() const { return cache->pendingCount(); }

void TransactionTableModel::updateTransaction(const QString& hash, int status)
{
    uint256 txid;
    txid.FromHex(hash.toStdString());
    cache->updateWallet(txid, status);
}

void TransactionTableModel::updateConfirmations()
{
    cache->applyPending();
    const int nHeight = cache->chainHeight();
    if (nHeight == refreshedAtHeight)
        return;
    refreshedAtHeight = nHeight;
    emitColumnChanged(ColStatus);
    emitColumnChanged(ColAddress);
}

void TransactionTableModel::updateDisplayUnit()
{
    cache->forgetPaintedValues();
    emitColumnChanged(ColAmount);
}

void TransactionTableModel::emitColumnChanged(int column)
{
    const int nRows = cache->size();
    if (nRows == 0)
        return; // rows 0 to -1 would be invalid indexes
    // The corners only bound the range: each row's status is recomputed when
    // the row is read, not for naming it here.
    emit dataChanged(createIndex(0, column, &cache->storedRecordAt(0)),
                     createIndex(nRows - 1, column, &cache->storedRecordAt(nRows - 1)));
}

QModelIndex TransactionTableModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || row < 0 || row >= cache->size() || column < 0 || column >= COLUMN_COUNT)
        return QModelIndex();
    return createIndex(row, column, &cache->recordAt(row));
}

int TransactionTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : cache->size(); }

int TransactionTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns.size(); }

QString TransactionTableModel::statusText(const TxRecord& rec) const
{
    const TxRecordStatus& status = rec.txStatus;
    QString text;
    switch (status.state) {
    case StateOpenUntilTime:
        text = tr("Open until %1").arg(GUIUtil::formatDateTime(status.openFor));
        break;
    case StateOpenUntilHeight:
        text = tr("Open for %n more block(s)", nullptr, static_cast<int>(status.openFor));
        break;
    case StateOffline:
        text = tr("Offline (%1 confirmations)").arg(status.confirmationDepth);
        break;
    case StateUnconfirmed:
        text = tr("Unconfirmed (%1 of %2 confirmations)").arg(status.confirmationDepth).arg(TX_CONFIRMED_DEPTH);
        break;
    case StateConfirmed:
        text = tr("Confirmed (%1 confirmations)").arg(status.confirmationDepth);
        break;
    }
    if (rec.recordKind != TxKindMined)
        return text;
    switch (status.maturity) {
    case MaturityImmature:
        text += "\n" + tr("Mined balance will be available when it matures in %n more block(s)", nullptr,
                          status.blocksToMaturity);
        break;
    case MaturityWarning:
        text += "\n" + tr("This block was not received by any other nodes and will probably not be accepted!");
        break;
    case MaturityRejected:
        text += "\n" + tr("Generated but not accepted");
        break;
    case MaturityMature:
        break;
    }
    return text;
}

QString TransactionTableModel::dateText(const TxRecord& rec) const
{
    return rec.txTime != 0 ? GUIUtil::formatDateTime(rec.txTime) : QString();
}

QString TransactionTableModel::labelOf(const std::string& address) const
{
    // The address table's cache: no cs_wallet per painted row.
    if (walletModel == nullptr || walletModel->addressTable() == nullptr)
        return QString();
    return walletModel->addressTable()->labelFor(QString::fromStdString(address));
}

QString TransactionTableModel::lookupAddressText(const std::string& address, bool full) const
{
    const QString label = labelOf(address);
    QString text;
    if (!label.isEmpty())
        text += label + ' ';
    const bool fDisplayAddresses = walletModel != nullptr && walletModel->options() != nullptr &&
                                   walletModel->options()->displayAddressesEnabled();
    if (label.isEmpty() || fDisplayAddresses || full)
        text += "(" + QString::fromStdString(address) + ")";
    return text;
}

QString TransactionTableModel::typeText(const TxRecord& rec) const
{
    switch (rec.recordKind) {
    case TxKindMined:
        return tr("Mined");
    case TxKindSentToAddress:
    case TxKindSentToOther:
        return tr("Sent to");
    case TxKindReceivedWithAddress:
        return tr("Received with");
    case TxKindReceivedFromOther:
        return tr("Received from");
    case TxKindPaymentToSelf:
        return tr("Payment to yourself");
    case TxKindOther:
        break;
    }
    return QString();
}

QVariant TransactionTableModel::typeIcon(const TxRecord& rec) const
{
    switch (rec.recordKind) {
    case TxKindMined:
        return Icon(":/icons/tx_mined");
    case TxKindSentToAddress:
    case TxKindSentToOther:
        return Icon(":/icons/tx_output");
    case TxKindReceivedWithAddress:
    case TxKindReceivedFromOther:
        return Icon(":/icons/tx_input");
    default:
        return Icon(":/icons/tx_inout");
    }
}

QString TransactionTableModel::addressText(const TxRecord& rec, bool full) const
{
    if (HasAddressWithLabel(rec.recordKind))
        return lookupAddressText(rec.addressText, full);
    if (rec.recordKind == TxKindSentToOther || rec.recordKind == TxKindReceivedFromOther)
        return QString::fromStdString(rec.addressText);
    return tr("(n/a)");
}

QVariant TransactionTableModel::addressColor(const TxRecord& rec) const
{
    if (HasAddressWithLabel(rec.recordKind) && labelOf(rec.addressText).isEmpty())
        return COLOR_BAREADDRESS;
    if (rec.recordKind == TxKindPaymentToSelf)
        return COLOR_BAREADDRESS;
    return QVariant();
}

QString TransactionTableModel::amountText(const TxRecord& rec, bool bracketed) const
{
    const int nUnit = walletModel != nullptr && walletModel->options() != nullptr ? walletModel->options()->displayUnit() : 0;
    QString text = SarvexUnits::formatAmount(nUnit, rec.netAmount(), false);
    if (bracketed && (!rec.txStatus.countsAsConfirmed || rec.txStatus.maturity != MaturityMature))
        text = "[" + text + "]";
    return text;
}

QVariant TransactionTableModel::statusIcon(const TxRecord& rec) const
{
    const TxRecordStatus& status = rec.txStatus;
    if (rec.recordKind == TxKindMined) {
        switch (status.maturity) {
        case MaturityMature:
            return Icon(":/icons/transaction_confirmed");
        case MaturityImmature: {
            const int64_t nTotal = status.confirmationDepth + status.blocksToMaturity;
            const int64_t nPart = nTotal > 0 ? status.confirmationDepth * 4 / nTotal + 1 : 1;
            return Icon(QString(":/icons/transaction_%1").arg(nPart));
        }
        case MaturityWarning:
        case MaturityRejected:
            return Icon(":/icons/transaction_0");
        }
        return COLOR_BLACK;
    }
    switch (status.state) {
    case StateOpenUntilTime:
    case StateOpenUntilHeight:
        return COLOR_TX_STATUS_OPENUNTILDATE;
    case StateOffline:
        return COLOR_TX_STATUS_OFFLINE;
    case StateUnconfirmed:
        return Icon(QString(":/icons/transaction_%1").arg(std::min<int64_t>(std::max<int64_t>(status.confirmationDepth, 0), 5)));
    case StateConfirmed:
        return Icon(":/icons/transaction_confirmed");
    }
    return COLOR_BLACK;
}

QString TransactionTableModel::tooltipText(const TxRecord& rec) const
{
    QString text = statusText(rec) + "\n" + typeText(rec);
    if (rec.recordKind == TxKindSentToAddress || rec.recordKind == TxKindSentToOther ||
        rec.recordKind == TxKindReceivedWithAddress || rec.recordKind == TxKindReceivedFromOther)
        text += " " + addressText(rec, true);
    return text;
}

QString TransactionTableModel::detailsHtml(const TxRecord& rec) const
{
    // A user action: may wait for the locks.
    SCOPED_LOCK(cs_main);
    SCOPED_LOCK(wallet->cs_wallet);
    const auto it = wallet->mapWallet.find(rec.txHash);
    return it != wallet->mapWallet.end() ? TransactionDesc::detailsHtml(wallet, it->second) : QString();
}

QVariant TransactionTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.model() != this || index.row() >= cache->size())
        return QVariant();
    // By row, not the internal pointer: a persistent index outlives a splice.
    const int column = index.column();
    const int slot = PaintedRoleSlot(column, role);
    if (slot >= 0)
        return cache->paintedValue(index.row(), slot, column, role);
    return cellData(cache->recordAt(index.row()), column, role);
}

QVariant TransactionTableModel::cellData(const TxRecord& rec, int column, int role) const
{
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case ColDate:
            return dateText(rec);
        case ColType:
            return typeText(rec);
        case ColAddress:
            return addressText(rec, false);
        case ColAmount:
            return amountText(rec, true);
        }
        return QVariant();
    case Qt::DecorationRole:
        if (column == ColStatus)
            return statusIcon(rec);
        if (column == ColAddress)
            return typeIcon(rec);
        return QVariant();
    case Qt::EditRole:
        switch (column) {
        case ColStatus:
            return QString::fromStdString(rec.txStatus.sortingKey);
        case ColDate:
            return qint64(rec.txTime);
        case ColType:
            return typeText(rec);
        case ColAddress:
            return addressText(rec, true);
        case ColAmount:
            return qint64(rec.netAmount());
        }
        return QVariant();
    case Qt::ToolTipRole:
        return tooltipText(rec);
    case Qt::TextAlignmentRole:
        return columnAlignments[column];
    case Qt::ForegroundRole:
        if (!rec.txStatus.countsAsConfirmed)
            return COLOR_UNCONFIRMED;
        if (column == ColAmount && rec.netAmount() < 0)
            return COLOR_NEGATIVE;
        if (column == ColAddress)
            return addressColor(rec);
        return QVariant();
    case KindRole:
        return int(rec.recordKind);
    case TimeRole:
        return QDateTime::fromSecsSinceEpoch(rec.txTime);
    case DetailsHtmlRole:
        return detailsHtml(rec);
    case AddressTextRole:
        return QString::fromStdString(rec.addressText);
    case AddressLabelRole:
        return labelOf(rec.addressText);
    case NetAmountRole:
        return qint64(rec.netAmount());
    case TransactionIdRole:
        return QString::fromStdString(rec.subTxIdText());
    case IsConfirmedRole:
        return rec.txStatus.countsAsConfirmed && (rec.recordKind != TxKindMined || rec.txStatus.maturity == MaturityMature);
    case AmountTextRole:
        return amountText(rec, false);
    }
    return QVariant();
}

QVariant TransactionTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columns.size())
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return columns[section];
    case Qt::TextAlignmentRole:
        return columnAlignments[section];
    case Qt::ToolTipRole:
        switch (section) {
        case ColStatus:
            return tr("Transaction status. Hover over this field to show number of confirmations.");
        case ColDate:
            return tr("Date and time that the transaction was received.");
        case ColType:
            return tr("Type of transaction.");
        case ColAddress:
            return tr("Destination address of transaction.");
        case ColAmount:
            return tr("Amount removed from or added to balance.");
        }
    }
    return QVariant();
}
