// Coin control: the wallet's spendable outputs, under the addresses they
// came from (tree mode) or as one list, to choose the outputs the next
// payment spends, to lock outputs against spending and unlock them, and the
// selection summary above them.
//
// The choice lives in one CCoinControl of the process, sharedSelection;
// the send page writes its recipient amounts into recipientAmounts before it
// refreshes a summary. How the send page uses the dialog:
//
//   CoinControlDialog dialog;                    // no parent
//   dialog.attachWalletModel(model);             // builds the list
//   dialog.exec();
//   CoinControlDialog::recipientAmounts = ...;   // one per recipient row
//   CoinControlDialog::refreshSelectionSummary(model, sendPage); // its own labels
//   model->sendPayment(recipients, CoinControlDialog::sharedSelection);
//
// The rows hold copies (transaction id, output index, value, depth): no
// record of the wallet is kept past the lock it was read under.
// GUI thread only, like the shared state.
#ifndef TOVALINE_QT_COINCONTROLDIALOG_H
#define TOVALINE_QT_COINCONTROLDIALOG_H

#include <QDialog>
#include <QIcon>
#include <QList>
#include <QString>

class CCoinControl;
class CoinControlTreeWidget;
class COutPoint;
class QAbstractButton;
class QAction;
class QDialogButtonBox;
class QFormLayout;
class QFrame;
class QHBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
class QRadioButton;
class QTreeWidgetItem;
class QVBoxLayout;
class WalletModel;

namespace Ui {
struct CoinControlDialog {
    QVBoxLayout* verticalLayout = nullptr;
    QHBoxLayout* horizontalLayoutTop = nullptr;
    QFormLayout* formLayoutCoinControl1 = nullptr;
    QFormLayout* formLayoutCoinControl2 = nullptr;
    QFormLayout* formLayoutCoinControl3 = nullptr;
    QFormLayout* formLayoutCoinControl4 = nullptr;
    QLabel* labelCoinControlQuantityText = nullptr;
    QLabel* labelCoinControlQuantity = nullptr;
    QLabel* labelCoinControlBytesText = nullptr;
    QLabel* labelCoinControlBytes = nullptr;
    QLabel* labelCoinControlAmountText = nullptr;
    QLabel* labelCoinControlAmount = nullptr;
    QLabel* labelCoinControlPriorityText = nullptr;
    QLabel* labelCoinControlPriority = nullptr;
    QLabel* labelCoinControlFeeText = nullptr;
    QLabel* labelCoinControlFee = nullptr;
    QLabel* labelCoinControlLowOutputText = nullptr;
    QLabel* labelCoinControlLowOutput = nullptr;
    QLabel* labelCoinControlAfterFeeText = nullptr;
    QLabel* labelCoinControlAfterFee = nullptr;
    QLabel* labelCoinControlChangeText = nullptr;
    QLabel* labelCoinControlChange = nullptr;
    QFrame* frame = nullptr;
    QWidget* horizontalLayoutWidget = nullptr;
    QHBoxLayout* horizontalLayoutPanel = nullptr;
    QPushButton* pushButtonSelectAll = nullptr;
    QRadioButton* radioTreeMode = nullptr;
    QRadioButton* radioListMode = nullptr;
    QLabel* labelLocked = nullptr;
    CoinControlTreeWidget* treeWidget = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

    void setupUi(QDialog* dialog);
};
} // namespace Ui

class CoinControlDialog : public QDialog
{
    Q_OBJECT

public:
    enum Column {
        ColumnCheck = 0,
        ColumnAmount,
        ColumnLabel,
        ColumnAddress,
        ColumnDate,
        ColumnConfirmations,
        ColumnPriority,
        ColumnTxHash,
        ColumnOutputIndex,
        ColumnAmountSortKey,
        ColumnPrioritySortKey,
    };

    explicit CoinControlDialog(QWidget* parent = nullptr);
    ~CoinControlDialog() override;

    // Stores the model; with its options model and address table present,
    // builds the list and refreshes the locked count and the summary.
    void attachWalletModel(WalletModel* model);

    // The summary of sharedSelection paying recipientAmounts, written into
    // the summary labels among dialog's descendants (this dialog's, or the
    // send page's). Drops chosen outputs the wallet marks spent.
    // Nothing happens without a model.
    static void refreshSelectionSummary(WalletModel* model, QWidget* dialog);
    static QString priorityLabelFor(double dPriority);

    // The process's one choice of outputs; never freed.
    static CCoinControl* const sharedSelection;
    // The send page's recipient amounts, one per row, in units.
    static QList<qint64> recipientAmounts;

private slots:
    void showMenu(const QPoint& point);
    void copyAmount();
    void copyLabel();
    void copyAddress();
    void copyTransactionHash();
    void lockCoin();
    void unlockCoin();
    void clipboardQuantity();
    void clipboardAmount();
    void clipboardFee();
    void clipboardAfterFee();
    void clipboardBytes();
    void clipboardPriority();
    void clipboardLowOutput();
    void clipboardChange();
    void radioTreeMode(bool fChecked);
    void radioListMode(bool fChecked);
    void viewItemChanged(QTreeWidgetItem* item, int column);
    void headerSectionClicked(int section);
    void buttonBoxClicked(QAbstractButton* button);
    void buttonSelectAllClicked();
    void updateLabelLocked();

private:
    void rebuildCoinTree();
    void applySort(int column, Qt::SortOrder order);
    // The header's indicator on the visible column of the current sort.
    void showSortIndicator();
    static QString padForSorting(const QString& text, int length, const QString& fill);
    static bool isOutputRow(const QTreeWidgetItem* item);
    static COutPoint outpointOf(const QTreeWidgetItem* item);
    // menuRow's text in column, in tree mode the address row's when the
    // row's own is empty.
    QString menuRowText(int column) const;

    Ui::CoinControlDialog* ui;
    WalletModel* walletModel = nullptr;
    int currentSortColumn = ColumnAmountSortKey;
    Qt::SortOrder currentSortOrder = Qt::DescendingOrder;
    QMenu* rowMenu = nullptr;
    QTreeWidgetItem* menuRow = nullptr;
    QAction* actionCopyTxId = nullptr;
    QAction* actionLockOutput = nullptr;
    QAction* actionUnlockOutput = nullptr;
    const QIcon lockIcon; // loading it costs more than building a list
};

#endif
