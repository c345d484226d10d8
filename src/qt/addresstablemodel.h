// The wallet's address book as an item model: one row per entry, label and
// address, sorted by address, with each row's kind ("R" an address of the
// wallet, "S" a payee's) under EntryKindRole. Rows are read from the wallet
// once; afterwards only the wallet's notifications (through updateEntry)
// change them, so an edit made here shows after control returns to the
// event loop.
//
//   AddressTableModel* table = walletModel->addressTable();
//   QString address = table->addEntry(AddressTableModel::SendingTag, "shop", text);
//   if (address.isEmpty()) ... table->lastEditStatus() ...
//
// GUI thread only. Wallet reads and edits take cs_wallet; none waits for a
// passphrase with it held.
#ifndef TOVALINE_QT_ADDRESSTABLEMODEL_H
#define TOVALINE_QT_ADDRESSTABLEMODEL_H

#include <QAbstractTableModel>
#include <QStringList>

#include <memory>

class AddressTablePriv;
class CWallet;
class WalletModel;

enum AddressEditStatus {
    EditOk = 0,
    EditNoChanges = 1,
    EditInvalidAddress = 2,
    EditDuplicateAddress = 3,
    EditUnlockFailed = 4,
    EditKeyGenerationFailed = 5,
    EditWriteFailed = 6, // the wallet file refused the change; nothing changed
};

class AddressTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    AddressTableModel(CWallet* wallet, WalletModel* parent);
    ~AddressTableModel() override;

    enum ColumnIndex {
        LabelColumn = 0,
        AddressColumn = 1,
    };
    enum RoleIndex {
        EntryKindRole = Qt::UserRole, // SendingTag or ReceivingTag
    };
    static const QString SendingTag;   // "S"
    static const QString ReceivingTag; // "R"

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Deletes one payee entry; own addresses are never removed.
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;

    // Adds a payee ("S") or a new receiving address from the key pool ("R",
    // the address argument ignored). The stored address, or empty with the
    // reason in lastEditStatus.
    QString addEntry(const QString& kindTag, const QString& label, const QString& address);
    // The address book's label of the address; empty when it has none.
    QString labelFor(const QString& address) const;
    // The row showing exactly this address text, or -1.
    int rowOfAddress(const QString& address) const;
    AddressEditStatus lastEditStatus() const { return editStatus; }

    void notifyRowChanged(int row);

public slots:
    // One change of the address book (status a ChangeType).
    void updateEntry(const QString& address, const QString& label, bool isMine, int status);

private:
    friend class AddressTablePriv; // raises the row signals of its changes

    bool setLabel(int row, const QString& label);
    bool setAddress(int row, const QString& address);

    WalletModel* walletModel;
    CWallet* wallet;
    std::unique_ptr<AddressTablePriv> priv;
    QStringList columns;
    AddressEditStatus editStatus = EditOk;
};

#endif
