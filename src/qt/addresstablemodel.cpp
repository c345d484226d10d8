/*
 * Presents the wallet's address book as a two-column table, backed by a cached copy of its
 * entries. data() and flags() read the cache alone and never take the wallet lock. Edits go the
 * other way: setData(), removeRows() and addEntry() write to the wallet under cs_wallet, undo the
 * change if the write fails, and leave the cache untouched. After the first load, cache and views
 * change only through updateEntry(), which applies one reported wallet change. editStatus keeps
 * the reason for a refusal, such as a duplicate address.
 */
#include "qt/addresstablemodel.h"

#include "qt/guiutil.h"
#include "qt/walletmodel.h"

#include "base58.h"
#include "sign.h"
#include "util.h"
#include "wallet.h"

#include <QFont>
#include <QVector>

#include <algorithm>
#include <optional>

// data() returns these for EntryKindRole, AddressBookPage filters on them and addEntry() takes one
// to choose the kind, so the three must agree.
const QString AddressTableModel::SendingTag = QStringLiteral("S");
const QString AddressTableModel::ReceivingTag = QStringLiteral("R");

// One cached row of the address book.
struct AddressBookRow {
    enum Kind { SendingEntry = 0, ReceivingEntry = 1 };
    Kind kind = SendingEntry;
    QString label;
    QString address;
};
namespace {

// Has to order exactly as the sort in reload() does, or the binary searches would miss rows that
// exist.
bool AddressLess(const AddressBookRow* row, const QString& address) { return row->address < address; }

// The cache is keyed by address text but the wallet's map by destination; this converts one to the
// other.
TxDestination DestinationOf(const QString& address) { return CSarvexAddress(address.toStdString()).GetDestination(); }

// The label the book holds for dest, if any. REQUIRES: cs_wallet.
std::optional<std::string> BookLabel(const CWallet& wallet, const TxDestination& dest)
{
    // No entry and an entry with an empty label are different results: RestoreBookEntry() removes
    // the entry for the first and writes the empty label back for the second.
    const auto it = wallet.mapAddressBook.find(dest);
    if (it == wallet.mapAddressBook.end())
        return std::nullopt;
    return it->second;
}

// Puts the book's entry for dest back as it was before a failed write: the
// map changed and the notification went out before the write failed.
// REQUIRES: cs_wallet.
void RestoreBookEntry(CWallet& wallet, const TxDestination& dest, const std::optional<std::string>& oldLabel)
{
    // The results are ignored because this write may fail like the one before it; what matters is
    // that the map and its listeners return to the old state.
    if (oldLabel)
        (void)wallet.SetAddressLabel(dest, *oldLabel);
    else
        (void)wallet.RemoveAddressLabel(dest);
}

} // namespace

// Holds the cached rows and keeps them sorted, calling the model's begin and end functions around
// each insertion or removal so that views and proxies stay in step.
class AddressTablePriv
{
public:
    AddressTablePriv(CWallet* walletIn, AddressTableModel* modelIn) : wallet(walletIn), model(modelIn) {}
    ~AddressTablePriv() { qDeleteAll(rows); }
    // A copy would delete the same rows a second time.
    AddressTablePriv(const AddressTablePriv&) = delete;
    AddressTablePriv& operator=(const AddressTablePriv&) = delete;

    // Sends no model signals, so it suits only the constructor, before a view is attached; a view
    // already showing the table would not learn of the new rows.
    void reload()
    {
        qDeleteAll(rows);
        rows.clear();
        {
            // The lock covers only the copying of the map; sorting works on the cache and needs no
            // lock.
            SCOPED_LOCK(wallet->cs_wallet);
            for (const auto& [dest, strLabel] : wallet->mapAddressBook) {
                // The kind is not read from the book but worked out: an address the wallet owns is
                // a receiving entry, any other a sending one.
                const auto kind = IsMine(*wallet, dest) ? AddressBookRow::ReceivingEntry : AddressBookRow::SendingEntry;
                rows.push_back(
                    new AddressBookRow{kind, QString::fromStdString(strLabel), QString::fromStdString(AddressText(dest))});
            }
        }
        std::sort(rows.begin(), rows.end(),
                  [](const AddressBookRow* a, const AddressBookRow* b) { return a->address < b->address; });
    }

    void updateEntry(const QString& address, const QString& label, bool isMine, int status)
    {
        // Addresses are unique: the entry's rows are [lower, upper), at most one.
        const auto lower = std::lower_bound(rows.begin(), rows.end(), address, AddressLess);
        const auto upper = lower != rows.end() && (*lower)->address == address ? lower + 1 : lower;
        const int nLower = static_cast<int>(lower - rows.begin());
        const int nUpper = static_cast<int>(upper - rows.begin());
        const bool fInModel = lower != upper;
        const auto kind = isMine ? AddressBookRow::ReceivingEntry : AddressBookRow::SendingEntry;
        switch (status) {
        // lower is the first row not below the address, which is also where it belongs. With rows
        // A and C, adding B finds C at row 1, so B is inserted at 1 and the order holds without
        // sorting again.
        case CT_NEW:
            if (fInModel) {
                WriteLog("Warning: AddressTablePriv::updateEntry: Got CT_NOW, but entry is already in model\n");
                break;
            }
            // Must be called before the rows change, with endInsertRows() after, because proxies
            // and selections adjust their stored indexes between the two.
            model->beginInsertRows(QModelIndex(), nLower, nLower);
            rows.insert(nLower, new AddressBookRow{kind, label, address});
            model->endInsertRows();
            break;
        case CT_UPDATED:
            if (!fInModel) {
                WriteLog("Warning: AddressTablePriv::updateEntry: Got CT_UPDATED, but entry is not in model\n");
                break;
            }
            (*lower)->kind = kind;
            (*lower)->label = label;
            // The address is unchanged, so the row keeps its place. The kind may have changed, and
            // this signal lets a dynamic filter move the entry to the other tab.
            model->notifyRowChanged(nLower);
            break;
        case CT_DELETED:
            if (!fInModel) {
                WriteLog("Warning: AddressTablePriv::updateEntry: Got CT_DELETED, but entry is not in model\n");
                break;
            }
            // The last row is inclusive here while nUpper is one past the end: a match at row 3
            // has nLower 3 and nUpper 4, so rows 3 to 3 are removed.
            model->beginRemoveRows(QModelIndex(), nLower, nUpper - 1);
            // erase() drops only the pointers, so the rows are freed first.
            qDeleteAll(lower, upper);
            rows.erase(lower, upper);
            model->endRemoveRows();
            break;
        default:
            break;
        }
    }

    // The cached label of an address, if the cache has it.
    std::optional<QString> cachedLabel(const QString& address) const
    {
        const auto it = std::lower_bound(rows.begin(), rows.end(), address, AddressLess);
        if (it == rows.end() || (*it)->address != address)
            return std::nullopt;
        return (*it)->label;
    }

    CWallet* wallet;
    AddressTableModel* model;
    // Ascending by address; owned. Pointers keep an insert's move of the rows
    // after it as cheap as a list of texts.
    QVector<AddressBookRow*> rows;
};

// The column titles must be in the order of LabelColumn and AddressColumn, since headerData() uses
// the section number as an index into them.
AddressTableModel::AddressTableModel(CWallet* walletIn, WalletModel* parent)
    : QAbstractTableModel(parent), walletModel(parent), wallet(walletIn),
      priv(std::make_unique<AddressTablePriv>(walletIn, this))
{
    columns << tr("Label") << tr("Address");
    priv->reload();
}

// Defined here because std::unique_ptr needs the complete AddressTablePriv type to delete it.
AddressTableModel::~AddressTableModel() = default;

int AddressTableModel::rowCount(const QModelIndex&) const { return priv->rows.size(); }

int AddressTableModel::columnCount(const QModelIndex&) const { return columns.size(); }

QVariant AddressTableModel::data(const QModelIndex& index, int role) const
{
    // An index kept across a removal may point past the end, so the row is checked as well as the
    // validity.
    if (!index.isValid() || index.row() >= priv->rows.size())
        return QVariant();
    const AddressBookRow& row = *priv->rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        // The placeholder is for display only. Editors and the export ask for EditRole and get the
        // stored empty text, so "(no label)" cannot be saved back as a label by accident.
        if (index.column() == LabelColumn)
            return role == Qt::DisplayRole && row.label.isEmpty() ? tr("(no label)") : row.label;
        if (index.column() == AddressColumn)
            return row.address;
        return QVariant();
    case Qt::FontRole:
        return index.column() == AddressColumn ? GUIUtil::addressFont() : QFont();
    case EntryKindRole:
        return row.kind == AddressBookRow::ReceivingEntry ? ReceivingTag : SendingTag;
    default:
        return QVariant();
    }
}

QVariant AddressTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columns.size())
        return columns[section];
    return QVariant();
}

QModelIndex AddressTableModel::index(int row, int column, const QModelIndex&) const
{
    if (row < 0 || row >= priv->rows.size() || column < 0 || column >= columns.size())
        return QModelIndex();
    return createIndex(row, column);
}

Qt::ItemFlags AddressTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= priv->rows.size())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    // A sending entry can be edited in both columns, a receiving one only in its label, as its
    // address comes from a wallet key.
    if (priv->rows[index.row()]->kind == AddressBookRow::SendingEntry || index.column() == LabelColumn)
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool AddressTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.row() >= priv->rows.size())
        return false;
    // Cleared first, so that a reason left by an earlier edit is not taken for this one's.
    editStatus = EditOk;
    if (role != Qt::EditRole)
        return false;
    if (index.column() == LabelColumn)
        return setLabel(index.row(), value.toString());
    if (index.column() == AddressColumn)
        return setAddress(index.row(), value.toString());
    return true;
}

// True means the wallet accepted the label; the cached row still holds the old one until
// updateEntry() brings the change back.
bool AddressTableModel::setLabel(int row, const QString& label)
{
    const AddressBookRow& entry = *priv->rows[row];
    if (entry.label == label) {
        editStatus = EditNoChanges;
        return false;
    }
    // Held from reading the old label to any restore, so no other thread can change the entry in
    // between and have its label overwritten.
    SCOPED_LOCK(wallet->cs_wallet);
    const TxDestination dest = DestinationOf(entry.address);
    const std::optional<std::string> oldLabel = BookLabel(*wallet, dest);
    if (!wallet->SetAddressLabel(dest, label.toStdString())) {
        RestoreBookEntry(*wallet, dest, oldLabel);
        editStatus = EditWriteFailed;
        return false;
    }
    return true;
}

bool AddressTableModel::setAddress(int row, const QString& address)
{
    const AddressBookRow& entry = *priv->rows[row];
    // Compares parsed addresses instead of the typed text, and comes before the duplicate check,
    // which would otherwise report the entry as a duplicate of itself.
    if (CSarvexAddress(entry.address.toStdString()) == CSarvexAddress(address.toStdString())) {
        editStatus = EditNoChanges;
        return false;
    }
    if (!walletModel->isValidAddress(address)) {
        editStatus = EditInvalidAddress;
        return false;
    }
    SCOPED_LOCK(wallet->cs_wallet);
    const TxDestination newDest = DestinationOf(address);
    // The map has one entry per destination, so writing to an existing one would replace its label
    // and merge two entries.
    if (wallet->mapAddressBook.count(newDest) != 0) {
        editStatus = EditDuplicateAddress;
        return false;
    }
    if (entry.kind != AddressBookRow::SendingEntry)
        return true;
    const TxDestination oldDest = DestinationOf(entry.address);
    const std::optional<std::string> oldLabel = BookLabel(*wallet, oldDest);
    // The wallet's label, not the cache's: a label written just before in
    // the same edit has not come back through the notifications yet.
    const std::string strLabel = oldLabel.value_or(entry.label.toStdString());
    // The address is the map's key, so changing it means removing one entry and adding another.
    // With rows A, B and C, changing B to D takes out row 1 and then inserts D at row 2, after C.
    if (!wallet->RemoveAddressLabel(oldDest)) {
        RestoreBookEntry(*wallet, oldDest, oldLabel);
        editStatus = EditWriteFailed;
        return false;
    }
    // Both halves have to be undone here: the new entry goes and the old one returns with its
    // former label.
    if (!wallet->SetAddressLabel(newDest, strLabel)) {
        RestoreBookEntry(*wallet, newDest, std::nullopt);
        RestoreBookEntry(*wallet, oldDest, oldLabel);
        editStatus = EditWriteFailed;
        return false;
    }
    return true;
}

// Accepts a single sending entry per call. It only asks the wallet to delete; the row itself
// leaves the table in updateEntry(), so no remove signals are sent here.
bool AddressTableModel::removeRows(int row, int count, const QModelIndex&)
{
    if (count != 1 || row < 0 || row >= priv->rows.size() ||
        priv->rows[row]->kind != AddressBookRow::SendingEntry)
        return false;
    SCOPED_LOCK(wallet->cs_wallet);
    const TxDestination dest = DestinationOf(priv->rows[row]->address);
    const std::optional<std::string> oldLabel = BookLabel(*wallet, dest);
    if (!wallet->RemoveAddressLabel(dest)) {
        RestoreBookEntry(*wallet, dest, oldLabel);
        editStatus = EditWriteFailed;
        return false;
    }
    return true;
}

// Returns the address of the new entry, or an empty string on failure. For a receiving entry the
// address argument is ignored, as the wallet supplies the key.
QString AddressTableModel::addEntry(const QString& kindTag, const QString& label, const QString& address)
{
    editStatus = EditOk;
    QString strAddress;
    if (kindTag == SendingTag) {
        if (!walletModel->isValidAddress(address)) {
            editStatus = EditInvalidAddress;
            return QString();
        }
        SCOPED_LOCK(wallet->cs_wallet);
        if (wallet->mapAddressBook.count(DestinationOf(address)) != 0) {
            editStatus = EditDuplicateAddress;
            return QString();
        }
        strAddress = address;
    } else if (kindTag == ReceivingTag) {
        // The guard relocks before the label is stored.
        const UnlockGuard guard = walletModel->beginUnlock();
        // Taking a key needs an unlocked wallet; if unlocking fails, nothing has been changed yet.
        if (!guard.isValid()) {
            editStatus = EditUnlockFailed;
            return QString();
        }
        CPubKey pubkey;
        if (!wallet->TakeKeyFromPool(pubkey, false)) {
            editStatus = EditKeyGenerationFailed;
            return QString();
        }
        strAddress = QString::fromStdString(AddressText(pubkey.ComputeKeyId()));
    } else {
        return QString();
    }
    SCOPED_LOCK(wallet->cs_wallet);
    const TxDestination dest = DestinationOf(strAddress);
    // Shared by both kinds. The entry did not exist before, so undoing a failed write means
    // removing it.
    if (!wallet->SetAddressLabel(dest, label.toStdString())) {
        RestoreBookEntry(*wallet, dest, std::nullopt);
        editStatus = EditWriteFailed;
        return QString();
    }
    return strAddress;
}

QString AddressTableModel::labelFor(const QString& address) const
{
    // Painting asks for labels: never wait for the wallet, the cache follows it.
    SCOPED_TRY_LOCK(wallet->cs_wallet, lockWallet);
    // The cached label may lag behind the wallet, but an address missing from the cache simply
    // gives empty text.
    if (!lockWallet.OwnsLock())
        return priv->cachedLabel(address).value_or(QString());
    const std::optional<std::string> label = BookLabel(*wallet, DestinationOf(address));
    return label ? QString::fromStdString(*label) : QString();
}

// Returns a row of this model, not of a proxy, or -1 if the address is absent. One hit is enough,
// as addresses are unique.
int AddressTableModel::rowOfAddress(const QString& address) const
{
    const QModelIndexList matches = match(index(0, AddressColumn), Qt::EditRole, address, 1, Qt::MatchExactly);
    return matches.isEmpty() ? -1 : matches.first().row();
}

// Covers both columns, so a view repaints the whole row.
void AddressTableModel::notifyRowChanged(int row)
{
    emit dataChanged(index(row, 0), index(row, columns.size() - 1));
}

// Must run on the model's own thread: it changes rows that data() reads without a lock, and views
// react to its signals directly.
void AddressTableModel::updateEntry(const QString& address, const QString& label, bool isMine, int status)
{
    priv->updateEntry(address, label, isMine, status);
}
