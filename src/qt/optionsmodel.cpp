/*
 * Keeps the user's options in step across three places: the settings store, the members read by
 * the GUI, and the node's own state. Construction loads the store into the members, the fee and
 * the node's options; setData then changes one row at a time, and data answers from members, store
 * or node depending on the row. Proxy edits go to the store first and are applied from there.
 * importWalletSettings fills the store from old wallet records and then runs the same apply and
 * load steps, so it needs the wallet to be loaded already.
 */
#include "qt/optionsmodel.h"

#include "qt/guiutil.h"
#include "qt/sarvexunits.h"


#include "chain.h"
#include "net.h"
#include "netbase.h"
#include "policy.h"
#include "protocol.h"
#include "transaction.h"
#include "util.h"
#include "wallet.h"
#include "walletdb.h"

#include <QSettings>

#include <optional>

namespace {

const char* const DEFAULT_PROXY = "127.0.0.1:9050";
constexpr uint16_t DEFAULT_PROXY_PORT = 9050;

// Both ends are allowed. Loading and editing share this test, so a fee accepted by setData is also
// accepted at the next start.
bool IsFeeInRange(qint64 nFee) { return nFee >= 0 && nFee <= MAX_AMOUNT; }

// The service the node's IPv4 proxy uses, or 127.0.0.1:9050 without one.
CService ProxyServiceInForce()
{
    proxyType proxy;
    if (GetProxy(NETWORK_IPV4, proxy))
        return proxy.service;
    return CService(DEFAULT_PROXY, 0, false);
}

// The old wallet-file forms of one setting, read from its stored bytes.
std::optional<int32_t> StoredInt(CDataStream ss)
{
    // The stream is taken by value, so reading here leaves the caller's copy untouched. Three
    // bytes or fewer count as unreadable; bytes after the fourth are ignored.
    if (ss.size() < 4)
        return std::nullopt;
    int32_t n = 0;
    ss >> n;
    return n;
}

// Only the first byte counts: 0 is false and anything else true. An empty record is unreadable
// rather than false.
std::optional<bool> StoredBool(CDataStream ss)
{
    if (ss.empty())
        return std::nullopt;
    return ss[0] != 0;
}

// A record too short or malformed for a CAddress throws while being read; the empty result makes
// MoveWalletSettings try the other form.
std::optional<CService> StoredAddressRecord(CDataStream ss)
{
    try {
        CAddress addr;
        ss >> addr;
        return CService(addr);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Moves each readable old setting into the store and erases its record;
// unreadable or absent ones stay in the file.
void MoveWalletSettings(CWalletDB& walletdb, QSettings& settings)
{
    CDataStream ssValue(SERIAL_DISK, CLIENT_RELEASE_VERSION);
    for (const char* pszName : {"nDisplayUnit", "nTransactionFee"}) {
        if (!walletdb.FetchSetting(pszName, ssValue))
            continue;
        // Tests that a value was read, not that it is nonzero: a stored 0 is moved too.
        if (const auto n = StoredInt(ssValue)) {
            settings.setValue(pszName, *n);
            (void)walletdb.DropSetting(pszName);
        }
    }
    for (const char* pszName : {"bDisplayAddresses", "fMinimizeToTray", "fMinimizeOnClose", "fUseProxy", "fUseUPnP"}) {
        if (!walletdb.FetchSetting(pszName, ssValue))
            continue;
        if (const auto f = StoredBool(ssValue)) {
            settings.setValue(pszName, *f);
            (void)walletdb.DropSetting(pszName);
        }
    }
    if (!walletdb.FetchSetting("addrProxy", ssValue))
        return;
    // The record may hold a full CAddress or a bare CService. The longer form is tried first, and
    // the second fetch reads the same record again as the shorter one.
    std::optional<CService> service = StoredAddressRecord(ssValue);
    CService oldForm;
    if (!service && walletdb.FetchSetting("addrProxy", oldForm))
        service = oldForm;
    if (service) {
        settings.setValue("addrProxy", QString::fromStdString(service->AddressPortText()));
        (void)walletdb.DropSetting("addrProxy");
    }
}

} // namespace

OptionsModel::OptionsModel(QObject* parent) : QAbstractListModel(parent) { loadSettings(); }

void OptionsModel::loadSettings()
{
    QSettings settings;
    nDisplayUnit = settings.value("nDisplayUnit", 0).toInt();
    // A unit id that this program does not know falls back to 0 in memory; the stored value is
    // left as it is.
    if (!SarvexUnits::isValidUnit(nDisplayUnit))
        nDisplayUnit = 0;
    fDisplayAddresses = settings.value("bDisplayAddresses", false).toBool();
    fMinimizeToTray = settings.value("fMinimizeToTray", false).toBool();
    fMinimizeOnClose = settings.value("fMinimizeOnClose", false).toBool();
    // A missing key yields 0, so a first start gets a zero fee without a log line; a stored -1 is
    // logged and also becomes 0.
    const qint64 nFee = settings.value("nTransactionFee").toLongLong();
    if (!IsFeeInRange(nFee))
        WriteLog("OptionsModel: stored fee %lld is out of range, using 0\n", static_cast<long long>(nFee));
    setTransactionFee(IsFeeInRange(nFee) ? nFee : 0);
    strLanguage = settings.value("language", "").toString();
    fCoinControlFeatures = settings.value("fCoinControlFeatures", false).toBool();

    // Options are handed over only when their key is stored, so an untouched setting leaves the
    // node's own default in place. The proxy address and version also need fUseProxy.
    if (settings.contains("fUseUPnP"))
        SoftSetBoolOption("-upnp", settings.value("fUseUPnP").toBool());
    const bool fUseProxy = settings.value("fUseProxy", false).toBool();
    if (settings.contains("addrProxy") && fUseProxy)
        SoftSetOption("-proxy", settings.value("addrProxy").toString().toStdString());
    if (settings.contains("nSocksVersion") && fUseProxy)
        SoftSetOption("-socks", std::to_string(settings.value("nSocksVersion").toInt()));
    if (!strLanguage.isEmpty())
        SoftSetOption("-lang", strLanguage.toStdString());
}

// Reads the proxy back from the store, so callers must write their change first. False means that
// the proxy is switched off or its address is unusable; true means that the settings were handed
// to the node, whose own results are not looked at.
bool OptionsModel::applyProxyFromSettings()
{
    QSettings settings;
    const CService addrProxy(settings.value("addrProxy", DEFAULT_PROXY).toString().toStdString(), 0, false);
    const int nSocksVersion = settings.value("nSocksVersion", 5).toInt();
    if (!settings.value("fUseProxy", false).toBool())
        return false;
    if (nSocksVersion != 0 && !addrProxy.IsUsable())
        return false;
    if (!IsNetworkLimited(NETWORK_IPV4))
        (void)SetProxy(NETWORK_IPV4, addrProxy, nSocksVersion);
    // Version 4 sets the IPv4 proxy alone; version 5 also covers IPv6 and host names. A network
    // that the node is limited from is skipped.
    if (nSocksVersion > 4) {
        if (!IsNetworkLimited(NETWORK_IPV6))
            (void)SetProxy(NETWORK_IPV6, addrProxy, nSocksVersion);
        (void)SetHostnameProxy(addrProxy, nSocksVersion);
    }
    return true;
}

void OptionsModel::setTransactionFee(qint64 nFee)
{
    // The fee and its cached copy change under one lock, so a reader that cannot get cs_main still
    // sees the new fee.
    SCOPED_LOCK(cs_main);
    nTransactionFee = nFee;
    nLastFeeSeen = nFee;
}

qint64 OptionsModel::transactionFee() const
{
    // Only tries the lock, so the GUI does not freeze while another thread holds cs_main. If the
    // fee changes elsewhere from 1000 to 2000, this may return 1000 until a call finds the lock
    // free. The cache is atomic because it is also read without the lock.
    SCOPED_TRY_LOCK(cs_main, lockMain);
    if (lockMain.OwnsLock())
        nLastFeeSeen = nTransactionFee;
    return nLastFeeSeen;
}

int OptionsModel::rowCount(const QModelIndex&) const { return OptionRowCount; }

QVariant OptionsModel::data(const QModelIndex& index, int role) const
{
    // The cast also rejects an invalid index: its row -1 becomes 4294967295, far above the 13
    // rows.
    if (role != Qt::EditRole || static_cast<unsigned int>(index.row()) >= OptionRowCount)
        return QVariant();
    // The proxy rows show what the node uses now, not what is stored; without a proxy they show
    // the defaults.
    proxyType proxy;
    const bool fProxy = GetProxy(NETWORK_IPV4, proxy);
    switch (index.row()) {
    case OptStartOnLogin:
        return GUIUtil::isStartOnLoginEnabled();
    case OptMinimizeToTray:
        return fMinimizeToTray;
    case OptMapPortUpnp:
        return false; // the desktop wallet maps no ports
    case OptMinimizeOnClose:
        return fMinimizeOnClose;
    case OptProxyEnabled:
        return fProxy;
    case OptProxyHost:
        return fProxy ? QString::fromStdString(proxy.service.IPText()) : QString("127.0.0.1");
    case OptProxyPort:
        return fProxy ? static_cast<int>(proxy.service.PortNumber()) : static_cast<int>(DEFAULT_PROXY_PORT);
    case OptSocksVersion:
        return fProxy ? proxy.nVersion : 5;
    case OptTransactionFee:
        return transactionFee();
    case OptDisplayUnit:
        return nDisplayUnit;
    case OptDisplayAddresses:
        return fDisplayAddresses;
    case OptLanguage:
        // Read from the store because setData puts a new choice there and leaves strLanguage as
        // loaded.
        return QSettings().value("language", "");
    case OptCoinControl:
        return fCoinControlFeatures;
    default:
        return QVariant();
    }
}

void OptionsModel::storeProxyWith(const QVariant& value, bool fHost)
{
    CService service = ProxyServiceInForce();
    if (fHost)
        service = CService(CNetAddr(value.toString().toStdString(), false), service.PortNumber());
    else
        service.SetPortNumber(static_cast<uint16_t>(value.toInt() & 0xffff));
    QSettings().setValue("addrProxy", QString::fromStdString(service.AddressPortText()));
}

bool OptionsModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    bool fSuccess = true;
    if (role == Qt::EditRole && static_cast<unsigned int>(index.row()) < OptionRowCount) {
        QSettings settings;
        switch (index.row()) {
        case OptStartOnLogin:
            fSuccess = GUIUtil::setStartOnLogin(value.toBool());
            break;
        case OptMinimizeToTray:
            fMinimizeToTray = value.toBool();
            settings.setValue("fMinimizeToTray", fMinimizeToTray);
            break;
        case OptMapPortUpnp:
            settings.setValue("fUseUPnP", value.toBool());
            break;
        case OptMinimizeOnClose:
            fMinimizeOnClose = value.toBool();
            settings.setValue("fMinimizeOnClose", fMinimizeOnClose);
            break;
        case OptProxyEnabled:
            // Stored before applying, because applyProxyFromSettings reads it through its own
            // QSettings object; objects in one process see each other's changes at once.
            settings.setValue("fUseProxy", value.toBool());
            fSuccess = applyProxyFromSettings();
            break;
        case OptProxyHost:
        case OptProxyPort:
            storeProxyWith(value, index.row() == OptProxyHost);
            fSuccess = applyProxyFromSettings();
            break;
        case OptSocksVersion:
            settings.setValue("nSocksVersion", value.toInt());
            fSuccess = applyProxyFromSettings();
            break;
        case OptTransactionFee: {
            const qint64 nFee = value.toLongLong();
            // A refused fee leaves the node, the store and listeners of transactionFeeChanged
            // untouched.
            if (!IsFeeInRange(nFee)) {
                fSuccess = false;
                break;
            }
            setTransactionFee(nFee);
            settings.setValue("nTransactionFee", nFee);
            emit transactionFeeChanged(nFee);
            break;
        }
        case OptDisplayUnit:
            nDisplayUnit = value.toInt();
            settings.setValue("nDisplayUnit", nDisplayUnit);
            emit displayUnitChanged(nDisplayUnit);
            break;
        case OptDisplayAddresses:
            fDisplayAddresses = value.toBool();
            settings.setValue("bDisplayAddresses", fDisplayAddresses);
            break;
        case OptLanguage:
            settings.setValue("language", value);
            break;
        case OptCoinControl:
            fCoinControlFeatures = value.toBool();
            settings.setValue("fCoinControlFeatures", fCoinControlFeatures);
            emit coinControlFeaturesChanged(fCoinControlFeatures);
            break;
        default:
            break;
        }
    }
    // Sent for refused values as well, so a view reads the row again and shows the value that was
    // kept.
    emit dataChanged(index, index);
    return fSuccess;
}

void OptionsModel::restoreDefaults()
{
    QSettings settings;
    settings.clear();
    if (GUIUtil::isStartOnLoginEnabled())
        (void)GUIUtil::setStartOnLogin(false);
    loadSettings();
    // Must follow clear(), which erases this flag too. Without it the next import could bring old
    // wallet settings back over the defaults.
    settings.setValue("bImportFinished", true);
}

bool OptionsModel::importWalletSettings()
{
    QSettings settings;
    if (settings.contains("bImportFinished") || pwalletMain == nullptr || !pwalletMain->fHasDbFile)
        return false;
    try {
        CWalletDB walletdb(pwalletMain->strDbFile, "r+");
        // Set after the file is open but before the move: a failed open can be retried at a later
        // call, while an error halfway through is not, and later edits cannot be overwritten by
        // old records.
        settings.setValue("bImportFinished", true);
        MoveWalletSettings(walletdb, settings);
        walletdb.CloseHandle();
    } catch (const std::exception& e) {
        WriteLog("OptionsModel::importWalletSettings : %s\n", e.what());
        return false;
    }
    // loadSettings passes the proxy on only as an option, so the imported one is applied to the
    // node directly first.
    applyProxyFromSettings();
    loadSettings();
    return true;
}
