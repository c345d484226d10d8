// The body of the history page: filter widgets (date preset, record type,
// search text, minimum amount), a panel for a custom date range and the
// wallet's transaction records as a sortable table with a context menu
// (copy address, label, amount or id, edit the label, show the details).
// The export writes the rows the filters let through to a CSV file.
//
//   TransactionView view;
//   view.attachWalletModel(walletModel);   // creates the filter proxy
//   view.exportClicked();                   // asks for a file name
//
// GUI thread only. Until a model is attached the filter, copy, edit and
// details slots do nothing; the export writes the header line only.
#ifndef TOVALINE_QT_TRANSACTIONVIEW_H
#define TOVALINE_QT_TRANSACTIONVIEW_H

#include <QDate>
#include <QDateTime>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class QAction;
class QComboBox;
class QDateEdit;
class QFrame;
class QLayout;
class QLineEdit;
class QMenu;
class QModelIndex;
class QPoint;
class QTableView;
class TransactionFilterProxy;
class WalletModel;

class TransactionView : public QWidget
{
    Q_OBJECT

public:
    explicit TransactionView(QWidget* parent = nullptr);

    // The date combo's entries (each entry's data is its value).
    enum DatePreset {
        AnyDate = 0,
        TodayOnly = 1,
        CurrentWeek = 2,
        CurrentMonth = 3,
        PreviousMonth = 4,
        CurrentYear = 5,
        CustomRange = 6,
    };
    using DateWindow = std::pair<QDateTime, QDateTime>;
    // The window a fixed preset sets on the proxy when today is `today`
    // (local time); none for CustomRange and unknown values.
    static std::optional<DateWindow> presetWindow(int preset, const QDate& today);

    // Where "today" comes from (the local date unless a test fixes it).
    void setTodaySource(std::function<QDate()> source) { todaySource = std::move(source); }

    void attachWalletModel(WalletModel* model);

    // Writes the listed rows, in the table's order, to filename; false when
    // it cannot be written. Without a model only the header line.
    bool exportTo(const QString& filename) const;

    QTableView* table() const { return view; }
    TransactionFilterProxy* filterProxy() const { return proxy; }

Q_SIGNALS:
    // An index of the filter proxy.
    void doubleClicked(const QModelIndex& index);

public Q_SLOTS:
    void chooseDate(int index);
    void chooseType(int index);
    void changedPrefix(const QString& prefix);
    void changedAmount(const QString& amount);
    void exportClicked();
    // An index of the transaction table model.
    void focusTransaction(const QModelIndex& index);
    void showDetails();

private Q_SLOTS:
    void contextualMenu(const QPoint& point);
    void dateRangeChanged();
    void copyAddress();
    void copyLabel();
    void copyAmount();
    void copyTxID();
    void editLabel();

private:
    QLayout* buildFilterRow();
    QWidget* buildDateRangeWidget();
    void buildContextMenu();

    WalletModel* walletModel = nullptr;
    TransactionFilterProxy* proxy = nullptr;
    std::function<QDate()> todaySource = [] { return QDate::currentDate(); };

    QComboBox* dateWidget;
    QComboBox* typeWidget;
    QLineEdit* addressWidget;
    QLineEdit* amountWidget;
    QTableView* view;
    QMenu* contextMenu;
    QFrame* dateRangeWidget;
    QDateEdit* dateFrom;
    QDateEdit* dateTo;
};

#endif
