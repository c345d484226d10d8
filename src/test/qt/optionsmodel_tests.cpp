// The options model: rows against the settings store, the node options it
// soft-sets, the proxy it applies and the one-time import of old settings
// records from a real wallet file.
#include "qt/optionsmodel.h"

#include "chain.h"
#include "netbase.h"
#include "policy.h"
#include "strencodings.h"
#include "transaction.h"
#include "util.h"
#include "wallet.h"
#include "walletdb.h"

#include "test/walletfixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace {

// Adds to the wallet directory fixture a private HOME and settings store, and resets the
// process-wide state the model writes to: proxies, fee and main wallet. Without that, results
// would depend on the order of the tests.
class OptionsModelTest : public WalletDirTest
{
protected:
    void SetUp() override
    {
        WalletDirTest::SetUp();
        QStandardPaths::setTestModeEnabled(true);
        ASSERT_TRUE(home.isValid());
        // Saved before it is replaced, for TearDown. XDG_CONFIG_HOME is removed because it takes
        // precedence over $HOME/.config, where AutostartFile() looks.
        savedHome = qgetenv("HOME");
        qputenv("HOME", home.path().toUtf8());
        qunsetenv("XDG_CONFIG_HOME");
        // The default QSettings constructor takes its file from these two names, so they come
        // before the first QSettings().
        QCoreApplication::setOrganizationName("Tovaline");
        QCoreApplication::setApplicationName("Tovaline-Qt-optionstest");
        QSettings().clear();
        ClearProxies();
        SetFee(0);
    }

    void TearDown() override
    {
        // Undone in reverse: the store is cleared while HOME still points at the temporary
        // directory, and the wallet pointer is dropped before the base class tears down.
        QSettings().clear();
        ClearProxies();
        SetFee(0);
        pwalletMain = nullptr;
        qputenv("HOME", savedHome);
        WalletDirTest::TearDown();
    }

    // Puts an empty service with version 0 into the three places a proxy can be set: IPv4, IPv6
    // and host names.
    static void ClearProxies()
    {
        (void)SetProxy(NETWORK_IPV4, CService(), 0);
        (void)SetProxy(NETWORK_IPV6, CService(), 0);
        (void)SetHostnameProxy(CService(), 0);
    }

    static void SetFee(int64_t nFee)
    {
        // The fee is a global guarded by cs_main. Taking the lock in these two helpers keeps the
        // tests free of locking.
        SCOPED_LOCK(cs_main);
        nTransactionFee = nFee;
    }

    static int64_t Fee()
    {
        SCOPED_LOCK(cs_main);
        return nTransactionFee;
    }

    // Built from the temporary home, so it finds the file only as long as SetUp has redirected
    // HOME.
    QString AutostartFile() const { return home.path() + "/.config/autostart/tovaline.desktop"; }

    QTemporaryDir home;
    QByteArray savedHome;
};

TEST_F(OptionsModelTest, AnEmptyStoreGivesTheDefaultsAndSoftSetsNothing)
{
    // A value other than zero, so the zero expected below can only come from loading the model.
    SetFee(777);
    OptionsModel model;
    EXPECT_EQ(model.rowCount(), 13);
    // The parent index is ignored: a valid row as parent gives 13 as well, not 0 as a flat Qt
    // model usually would.
    EXPECT_EQ(model.rowCount(model.index(3)), 13);
    EXPECT_EQ(model.displayUnit(), 0);
    EXPECT_FALSE(model.displayAddressesEnabled());
    EXPECT_FALSE(model.minimizeToTray());
    EXPECT_FALSE(model.minimizeOnClose());
    EXPECT_FALSE(model.coinControlEnabled());
    EXPECT_EQ(model.language(), QString());
    EXPECT_EQ(Fee(), 0); // loading always sets the wallet's fee
    EXPECT_EQ(model.transactionFee(), 0);
    // GetOption() returns the given fallback for an option that was not set, so "unset" proves
    // that an empty store hands no option to the node.
    for (const char* pszOption : {"-upnp", "-proxy", "-socks", "-lang"})
        EXPECT_EQ(GetOption(pszOption, "unset"), "unset") << pszOption;

    const struct {
        int nRow;
        QVariant expected;
    } rows[] = {
        {OptionsModel::OptStartOnLogin, false},  {OptionsModel::OptProxyEnabled, false},
        {OptionsModel::OptProxyHost, "127.0.0.1"}, {OptionsModel::OptProxyPort, 9050},
        {OptionsModel::OptSocksVersion, 5},      {OptionsModel::OptTransactionFee, qint64(0)},
        {OptionsModel::OptLanguage, ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(model.data(model.index(row.nRow), Qt::EditRole), row.expected) << row.nRow;
    // Values come back under the edit role. Valid rows are 0 to 12, so row 13 is the first one
    // past the end and gives an invalid QVariant.
    EXPECT_FALSE(model.data(model.index(1), Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.data(model.index(13), Qt::EditRole).isValid());
}

TEST_F(OptionsModelTest, EveryRowRoundTripsAndThirteenRowsKeepElevenKeys)
{
    OptionsModel model;
    const struct {
        int nRow;
        // What is written and what is read back are kept apart, because some rows report the state
        // in force rather than the stored value.
        QVariant value;
        QVariant readBack;
        const char* pszKey; // null: not a settings key
    } rows[] = {
        {OptionsModel::OptStartOnLogin, true, true, nullptr},
        {OptionsModel::OptMinimizeToTray, true, true, "fMinimizeToTray"},
        {OptionsModel::OptMapPortUpnp, true, false, "fUseUPnP"}, // no UPnP in the desktop wallet
        {OptionsModel::OptMinimizeOnClose, true, true, "fMinimizeOnClose"},
        {OptionsModel::OptProxyEnabled, false, false, "fUseProxy"},
        {OptionsModel::OptProxyHost, "10.1.2.3", "127.0.0.1", "addrProxy"}, // shows the proxy in force
        {OptionsModel::OptProxyPort, 1080, 9050, "addrProxy"},
        {OptionsModel::OptSocksVersion, 4, 5, "nSocksVersion"},
        {OptionsModel::OptTransactionFee, qint64(123456), qint64(123456), "nTransactionFee"},
        {OptionsModel::OptDisplayUnit, 2, 2, "nDisplayUnit"},
        {OptionsModel::OptDisplayAddresses, true, true, "bDisplayAddresses"},
        {OptionsModel::OptLanguage, "de", "de", "language"},
        {OptionsModel::OptCoinControl, true, true, "fCoinControlFeatures"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.nRow);
        // Created anew for each row, so the count of 1 belongs to this row's write alone.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // With the proxy off, writes to the proxy rows are stored but return false because nothing
        // was applied. The range test relies on OptProxyEnabled to OptSocksVersion being adjacent
        // in the enum; a row inserted between them would be taken for a proxy row.
        const bool fApplies = row.nRow < OptionsModel::OptProxyEnabled || row.nRow > OptionsModel::OptSocksVersion;
        EXPECT_EQ(model.setData(model.index(row.nRow), row.value, Qt::EditRole), fApplies);
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(model.data(model.index(row.nRow), Qt::EditRole), row.readBack);
        if (row.pszKey != nullptr) {
            EXPECT_TRUE(QSettings().contains(row.pszKey));
        }
    }
    // Thirteen rows, less the autostart row without a key, less one because host and port share
    // addrProxy, leave 11.
    EXPECT_EQ(QSettings().allKeys().size(), 11);
    EXPECT_EQ(QSettings().value("addrProxy").toString(), "127.0.0.1:1080"); // the port row starts from 127.0.0.1
    EXPECT_TRUE(QFile::exists(AutostartFile()));
    EXPECT_EQ(Fee(), 123456);

    // A new model loads what the old one stored.
    OptionsModel reloaded;
    EXPECT_EQ(reloaded.displayUnit(), 2);
    EXPECT_TRUE(reloaded.minimizeToTray() && reloaded.minimizeOnClose() && reloaded.coinControlEnabled());
    EXPECT_EQ(reloaded.language(), "de");
    EXPECT_EQ(GetOption("-lang", ""), "de");
    // The stored value decides here, not the row: fUseUPnP was stored as true although the row
    // reads back false.
    EXPECT_EQ(GetOption("-upnp", ""), "1");

    EXPECT_TRUE(model.setData(model.index(OptionsModel::OptStartOnLogin), false, Qt::EditRole));
    EXPECT_FALSE(QFile::exists(AutostartFile()));
}

TEST_F(OptionsModelTest, ChangeSignalsComeOnEveryWriteAndOtherRolesStoreNothing)
{
    OptionsModel model;
    QSignalSpy fee(&model, &OptionsModel::transactionFeeChanged);
    QSignalSpy unit(&model, &OptionsModel::displayUnitChanged);
    QSignalSpy coinControl(&model, &OptionsModel::coinControlFeaturesChanged);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // The second round writes the same values again, and each signal still fires: two rounds, two
    // signals. Listeners cannot take a signal as proof of a change.
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(model.setData(model.index(OptionsModel::OptTransactionFee), qint64(5000), Qt::EditRole));
        EXPECT_TRUE(model.setData(model.index(OptionsModel::OptDisplayUnit), 1, Qt::EditRole));
        EXPECT_TRUE(model.setData(model.index(OptionsModel::OptCoinControl), true, Qt::EditRole));
    }
    EXPECT_EQ(fee.count(), 2);
    EXPECT_EQ(fee.last().at(0).toLongLong(), 5000);
    EXPECT_EQ(unit.count(), 2);
    EXPECT_EQ(coinControl.count(), 2);

    // Emptied first, so that a key found afterwards must come from one of the two writes below.
    QSettings().clear();
    changed.clear();
    // A write under another role and a write to row 20, past the end, both return true and emit
    // dataChanged, yet store nothing.
    EXPECT_TRUE(model.setData(model.index(OptionsModel::OptDisplayUnit), 2, Qt::DisplayRole));
    EXPECT_TRUE(model.setData(model.index(20), 2, Qt::EditRole));
    EXPECT_EQ(changed.count(), 2);
    EXPECT_TRUE(QSettings().allKeys().isEmpty());
    // The unit is still the 1 set in the loop: the model keeps its own copy, which neither the
    // cleared store nor the ignored write of 2 touches.
    EXPECT_EQ(model.displayUnit(), 1);
}

TEST_F(OptionsModelTest, FeesOutsideTheAmountRangeAndUnknownUnitsAreRefused)
{
    {
        // Written before the model exists, because its constructor is what reads the store.
        QSettings settings;
        settings.setValue("nTransactionFee", qint64(-5));
        settings.setValue("nDisplayUnit", 7);
    }
    SetFee(99);
    OptionsModel model;
    // The bad values are replaced by 0 on loading, in the fee as well as in the unit. The 99 set
    // before shows that the fee really was overwritten.
    EXPECT_EQ(Fee(), 0);
    EXPECT_EQ(model.displayUnit(), 0);

    QSignalSpy fee(&model, &OptionsModel::transactionFeeChanged);
    // One below the range, one above it, and the most negative value. The upper bound itself is
    // allowed, as the write of MAX_AMOUNT further down shows.
    for (const qint64 nBad : {qint64(-1), qint64(MAX_AMOUNT + 1), std::numeric_limits<qint64>::min()}) {
        EXPECT_FALSE(model.setData(model.index(OptionsModel::OptTransactionFee), nBad, Qt::EditRole)) << nBad;
        EXPECT_EQ(Fee(), 0);
    }
    EXPECT_EQ(fee.count(), 0);
    EXPECT_EQ(QSettings().value("nTransactionFee").toLongLong(), -5); // never replaced by a refused write
    EXPECT_TRUE(model.setData(model.index(OptionsModel::OptTransactionFee), qint64(MAX_AMOUNT), Qt::EditRole));
    EXPECT_EQ(Fee(), MAX_AMOUNT);
}

TEST_F(OptionsModelTest, TheProxyIsAppliedWhenOnAndItsAddressIsUsable)
{
    OptionsModel model;
    EXPECT_FALSE(model.setData(model.index(OptionsModel::OptProxyHost), "127.0.0.1", Qt::EditRole)); // proxy off
    // The host was written without a port, so the default 9050 is joined to it. Storing does not
    // depend on the proxy being on.
    EXPECT_EQ(QSettings().value("addrProxy").toString(), "127.0.0.1:9050");
    // Switching on applies the address stored a moment ago, so true here means that it was usable.
    EXPECT_TRUE(model.setData(model.index(OptionsModel::OptProxyEnabled), true, Qt::EditRole));
    EXPECT_TRUE(model.data(model.index(OptionsModel::OptProxyEnabled), Qt::EditRole).toBool());
    EXPECT_EQ(model.data(model.index(OptionsModel::OptProxyPort), Qt::EditRole).toInt(), 9050);
    EXPECT_TRUE(HasHostnameProxy());

    // The port edit starts from the proxy in force.
    EXPECT_TRUE(model.setData(model.index(OptionsModel::OptProxyPort), 9150, Qt::EditRole));
    EXPECT_EQ(QSettings().value("addrProxy").toString(), "127.0.0.1:9150");
    EXPECT_EQ(model.data(model.index(OptionsModel::OptProxyPort), Qt::EditRole).toInt(), 9150);

    // An unusable address is stored but not applied.
    EXPECT_FALSE(model.setData(model.index(OptionsModel::OptProxyHost), "not an address", Qt::EditRole));
    // Only the ending is compared: the port stays the 9150 of the proxy in force, whatever text
    // the host part was stored as.
    const QString strUnusable = QSettings().value("addrProxy").toString();
    EXPECT_TRUE(strUnusable.endsWith(":9150")) << strUnusable.toStdString();
    // The row shows the proxy in force, which the failed change left alone, so the form and the
    // store differ at this point.
    EXPECT_EQ(model.data(model.index(OptionsModel::OptProxyHost), Qt::EditRole).toString(), "127.0.0.1");

    // Loading soft-sets the stored proxy; an option given first wins.
    EXPECT_TRUE(SoftSetOption("-socks", "4"));
    // Stored as 5 while the option already says 4, so the two sources can be told apart after
    // loading.
    QSettings().setValue("nSocksVersion", 5);
    OptionsModel reloaded;
    // The stored address goes to -proxy as it is, even though the model itself refused to apply
    // it.
    EXPECT_EQ(GetOption("-proxy", ""), strUnusable.toStdString());
    EXPECT_EQ(GetOption("-socks", ""), "4");
}

TEST_F(OptionsModelTest, RestoringDefaultsLeavesOnlyTheImportMark)
{
    OptionsModel model;
    EXPECT_TRUE(model.setData(model.index(OptionsModel::OptStartOnLogin), true, Qt::EditRole));
    EXPECT_TRUE(model.setData(model.index(OptionsModel::OptDisplayUnit), 2, Qt::EditRole));
    EXPECT_TRUE(model.setData(model.index(OptionsModel::OptTransactionFee), qint64(1000), Qt::EditRole));
    // A key the model has no row for. It goes too, so the reset empties the whole store instead of
    // just the model's own keys.
    QSettings().setValue("MainWindowGeometry", QByteArray("x"));
    model.restoreDefaults();
    // The mark has to outlast the reset, since it is what records that the one-time import is
    // over.
    EXPECT_EQ(QSettings().allKeys(), QStringList{"bImportFinished"});
    EXPECT_FALSE(QFile::exists(AutostartFile()));
    EXPECT_EQ(model.displayUnit(), 0);
    EXPECT_EQ(Fee(), 0);
    EXPECT_FALSE(model.importWalletSettings());
}

// Old settings records in a real wallet file, written as older versions
// stored them.
class OptionsImportTest : public OptionsModelTest
{
protected:
    void SetUp() override
    {
        // The base class comes first because it prepares the directory in which the wallet file is
        // created. "cr+" creates the file, which PutRawSetting() later opens with "r+".
        OptionsModelTest::SetUp();
        CDB create("wallet.dat", "cr+");
        wallet = std::make_unique<CWallet>("wallet.dat");
    }

    void TearDown() override
    {
        // The wallet is destroyed while its directory still exists; the base class then clears
        // pwalletMain.
        wallet.reset();
        OptionsModelTest::TearDown();
    }

    static void PutRawSetting(const std::string& strName, const std::string& strValueHex)
    {
        CDB db("wallet.dat", "r+");
        CDataStream ssKey(SERIAL_DISK, CLIENT_RELEASE_VERSION);
        // A settings record is keyed by the pair of the word "setting" and the name, so the name
        // appears in the file as readable text.
        ssKey << std::make_pair(std::string("setting"), strName);
        // The hex is the serialized value byte for byte, which lets a test write records of odd
        // lengths that a typed write could not produce.
        const std::vector<unsigned char> vch = HexToBytes(strValueHex);
        CDataStream ssValue(vch.begin(), vch.end(), SERIAL_DISK, CLIENT_RELEASE_VERSION);
        ASSERT_TRUE(db.PutRaw(ssKey, ssValue, true));
    }

    // The wallet file as db5.3_dump prints it, once the environment has let go of it.
    std::string DumpedFile() const
    {
        dbEnvMain.Flush(false);
        QProcess dump;
        // Needs the db5.3_dump tool on the PATH. With -p it prints printable bytes as characters,
        // so the tests can search for record names as plain text.
        dump.start("db5.3_dump", {"-p", QString::fromStdString(PathOf("wallet.dat"))});
        EXPECT_TRUE(dump.waitForFinished(30000));
        EXPECT_EQ(dump.exitCode(), 0);
        return dump.readAllStandardOutput().toStdString();
    }

    // Owns the wallet. The tests lend it to pwalletMain themselves, after writing their records.
    std::unique_ptr<CWallet> wallet;
};

// Sixteen address bytes, an IPv4-mapped address ending in 0a 00 00 05, then the port with the high
// byte first: 0x0438 = 4 * 256 + 56 = 1080. That makes 18 bytes in all.
const std::string SERVICE_HEX = "00000000000000000000ffff0a000005" "0438"; // 10.0.0.5:1080

TEST_F(OptionsImportTest, RecordsOfEveryFormMoveIntoTheStoreOnce)
{
    // Integers are stored low byte first, so 02 00 00 00 is 2.
    PutRawSetting("nDisplayUnit", "02000000");
    // The bytes a0 86 01 00 give 160 + 134 * 256 + 65536 = 100000, the fee expected below.
    PutRawSetting("nTransactionFee", "a086010000000000"); // 8 bytes: the first 4 count
    PutRawSetting("bDisplayAddresses", "01");
    PutRawSetting("fMinimizeToTray", "00");
    PutRawSetting("fUseProxy", "01");
    // The longer form: 16 bytes come before the 18 of the service, 34 in all. The next test stores
    // the service alone.
    PutRawSetting("addrProxy", "62670100" "00e1f505" "0100000000000000" + SERVICE_HEX);
    PutRawSetting("language", "02656e"); // never imported
    pwalletMain = wallet.get();

    OptionsModel model;
    EXPECT_TRUE(model.importWalletSettings());
    QSettings settings;
    EXPECT_EQ(settings.value("nDisplayUnit").toInt(), 2);
    EXPECT_EQ(settings.value("nTransactionFee").toLongLong(), 100000);
    EXPECT_TRUE(settings.value("bDisplayAddresses").toBool());
    // The fallback is true, so false proves that the key was written; a missing key would fail
    // here.
    EXPECT_FALSE(settings.value("fMinimizeToTray", true).toBool());
    EXPECT_TRUE(settings.value("fUseProxy").toBool());
    EXPECT_EQ(settings.value("addrProxy").toString(), "10.0.0.5:1080");
    EXPECT_FALSE(settings.contains("language"));
    EXPECT_TRUE(settings.value("bImportFinished").toBool());
    // The import also refreshes the model that is already loaded, and puts fee and proxy into
    // force without a restart.
    EXPECT_EQ(model.displayUnit(), 2);
    EXPECT_EQ(Fee(), 100000);
    proxyType proxy;
    ASSERT_TRUE(GetProxy(NETWORK_IPV4, proxy));
    EXPECT_EQ(proxy.service.AddressPortText(), "10.0.0.5:1080");

    // Imported records are removed from the wallet file, while one that is not imported must
    // remain. The dump reads the file itself, so it also shows that the removal reached the disk.
    const std::string strDump = DumpedFile();
    for (const char* pszMoved : {"nDisplayUnit", "nTransactionFee", "bDisplayAddresses", "fMinimizeToTray",
                                 "fUseProxy", "addrProxy"})
        EXPECT_EQ(strDump.find(pszMoved), std::string::npos) << pszMoved;
    EXPECT_NE(strDump.find("language"), std::string::npos);

    // bImportFinished is set by now, so a second call does nothing and returns false.
    EXPECT_FALSE(model.importWalletSettings());
}

TEST_F(OptionsImportTest, TheServiceFormMovesAndAnUnreadableRecordStays)
{
    PutRawSetting("addrProxy", SERVICE_HEX);
    PutRawSetting("nDisplayUnit", "0200"); // too short for an int
    PutRawSetting("fUseUPnP", "01");
    pwalletMain = wallet.get();
    OptionsModel model;
    // One unreadable record does not fail the import: the others still move and the call returns
    // true.
    EXPECT_TRUE(model.importWalletSettings());
    EXPECT_EQ(QSettings().value("addrProxy").toString(), "10.0.0.5:1080");
    EXPECT_FALSE(QSettings().contains("nDisplayUnit"));
    EXPECT_TRUE(QSettings().value("fUseUPnP").toBool());
    const std::string strDump = DumpedFile();
    EXPECT_EQ(strDump.find("addrProxy"), std::string::npos);
    // The record stays in the wallet because its value did not reach the store; removing it would
    // lose the setting.
    EXPECT_NE(strDump.find("nDisplayUnit"), std::string::npos);
}

TEST_F(OptionsImportTest, AProxyRecordOfNeitherFormStays)
{
    // Fits neither the 18 bytes of the plain service nor the 34 of the longer form.
    PutRawSetting("addrProxy", "00112233445566778899"); // 10 bytes
    pwalletMain = wallet.get();
    OptionsModel model;
    EXPECT_TRUE(model.importWalletSettings());
    EXPECT_FALSE(QSettings().contains("addrProxy"));
    EXPECT_NE(DumpedFile().find("addrProxy"), std::string::npos);
}

TEST_F(OptionsImportTest, WithoutAWalletOrItsFileTheStoreStaysUntouched)
{
    OptionsModel model;
    pwalletMain = nullptr;
    EXPECT_FALSE(model.importWalletSettings());
    // Not even bImportFinished may be written here. With the mark set, a later call with a usable
    // wallet would return false and the old settings would be left behind.
    EXPECT_TRUE(QSettings().allKeys().isEmpty());

    CWallet missing("no-such-wallet.dat"); // opening "r+" does not create it
    pwalletMain = &missing;
    EXPECT_FALSE(model.importWalletSettings());
    EXPECT_TRUE(QSettings().allKeys().isEmpty());
    // The failed opening does not pass silently: it leaves a log line naming the function.
    EXPECT_NE(LogText().find("importWalletSettings"), std::string::npos);

    // A wallet constructed without a file name, so there is no file to import from.
    CWallet scratch;
    pwalletMain = &scratch;
    EXPECT_FALSE(model.importWalletSettings());
    EXPECT_TRUE(QSettings().allKeys().isEmpty());
}

} // namespace
