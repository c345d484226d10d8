// The desktop wallet's user options: kept in the desktop settings store,
// shown to the options dialog as a list model of OptionRow rows, and applied
// to the node where they belong to it (the fee, the proxy, the language).
//
//   OptionsModel options;                        // loads at once
//   options.importWalletSettings();              // once, after start-up
//   options.setData(options.index(OptionsModel::OptDisplayUnit), 1, Qt::EditRole);
//
// GUI thread only.
#ifndef TOVALINE_QT_OPTIONSMODEL_H
#define TOVALINE_QT_OPTIONSMODEL_H

#include <QAbstractListModel>
#include <QString>
#include <QVariant>

#include <atomic>
#include <cstdint>

class OptionsModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit OptionsModel(QObject* parent = nullptr);

    enum OptionRow {
        OptStartOnLogin = 0,     // bool
        OptMinimizeToTray = 1,   // bool
        OptMapPortUpnp = 2,      // bool
        OptMinimizeOnClose = 3,  // bool
        OptProxyEnabled = 4,     // bool
        OptProxyHost = 5,        // QString
        OptProxyPort = 6,        // int
        OptSocksVersion = 7,     // int
        OptTransactionFee = 8,   // qint64
        OptDisplayUnit = 9,      // int
        OptDisplayAddresses = 10, // bool
        OptLanguage = 11,        // QString
        OptCoinControl = 12,     // bool
        OptionRowCount = 13,
    };

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // The edit role only; anything else is an invalid variant.
    QVariant data(const QModelIndex& index, int role = Qt::EditRole) const override;
    // Acts on the edit role only; always emits dataChanged for the index.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // Empties the store, turns start-on-login off, reloads the defaults and
    // marks the wallet import as done.
    void restoreDefaults();
    // One-time move of the options older versions kept in "wallet.dat";
    // false when it ran before or when no wallet is loaded.
    bool importWalletSettings();

    // The wallet's fee per 1000 bytes. Read under cs_main when it is free,
    // else the value last seen.
    qint64 transactionFee() const;
    bool coinControlEnabled() const { return fCoinControlFeatures; }
    int displayUnit() const { return nDisplayUnit; }
    bool displayAddressesEnabled() const { return fDisplayAddresses; }
    bool minimizeToTrayEnabled() const { return fMinimizeToTray; }
    bool minimizeOnCloseEnabled() const { return fMinimizeOnClose; }
    bool minimizeToTray() const { return fMinimizeToTray; }
    bool minimizeOnClose() const { return fMinimizeOnClose; }
    // The language loaded at start (the store may hold a newer choice).
    QString language() const { return strLanguage; }

signals:
    void displayUnitChanged(int unit);
    void transactionFeeChanged(qint64 fee);
    void coinControlFeaturesChanged(bool enabled);

private:
    void loadSettings();
    bool applyProxyFromSettings();
    void setTransactionFee(qint64 nFee);
    // Stores a proxy address whose host or port was edited: the node's
    // IPv4 proxy (127.0.0.1:9050 without one) with that part replaced.
    void storeProxyWith(const QVariant& value, bool fHost);

    int nDisplayUnit = 0;
    bool fDisplayAddresses = false;
    bool fMinimizeToTray = false;
    bool fMinimizeOnClose = false;
    QString strLanguage;
    bool fCoinControlFeatures = false;
    mutable std::atomic<int64_t> nLastFeeSeen{0};
};

#endif
