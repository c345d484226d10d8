/*
 * Answers the window's questions about the node by trying its locks and falling back on cached
 * values when they are busy. A timer compares four of these values with the ones last announced
 * and emits numBlocksChanged when one differs. Core signals for connections and alerts take
 * another path: their handlers post through the fence to the update slots. The fence must
 * therefore exist before the signals are connected, and it is closed before they are disconnected.
 */
#include "qt/clientmodel.h"

#include "qt/corebridge.h"

#include "alert.h"
#include "chain.h"
#include "chainparams.h"
#include "checkpoints.h"
#include "clientversion.h"
#include "net.h"
#include "ui_interface.h"
#include "util.h"
#include "warnings.h"

#include <QTimer>

namespace {

// When the program was loaded.
const int64_t nStartupTime = CurrentTime();

constexpr int REFRESH_INTERVAL_MS = 250;

} // namespace

ClientModel::ClientModel(OptionsModel* options, QObject* parent)
    : QObject(parent), attachedOptions(options), refreshTimer(new QTimer(this)),
      fence(std::make_shared<CoreBridgeFence>(this))
{
    refreshTimer->setInterval(REFRESH_INTERVAL_MS);
    refreshTimer->start();
    connect(refreshTimer, &QTimer::timeout, this, &ClientModel::updateTimer);
    connectCoreSignals();
}

// The connected lambdas share ownership of the fence, so a handler still running on another thread
// during the disconnect has a living object to call.
ClientModel::~ClientModel()
{
    fence->Close();
    disconnectCoreSignals();
}

// Copies all five values under one hold of cs_main, so they describe the same moment. When the
// lock is busy lastReading stays untouched and the result is false; the getters ignore that and
// serve the older reading.
bool ClientModel::tryReadChain() const
{
    SCOPED_TRY_LOCK(cs_main, lockMain);
    if (!lockMain.OwnsLock())
        return false;
    lastReading.nHeight = nBestHeight;
    lastReading.nPeerMedian = GetPeerMedianHeight();
    lastReading.nTipTime = pindexTip != nullptr ? pindexTip->nTime : GENESIS_BLOCK_TIME;
    lastReading.dProgress = EstimateSyncProgress(pindexTip);
    lastReading.fInitialSync = IsInitialSync();
    return true;
}

// With cs_vNodes busy this returns the last count, which came from here or from
// updateNumConnections, whichever ran later.
int ClientModel::peerConnectionCount() const
{
    SCOPED_TRY_LOCK(cs_vNodes, lockNodes);
    if (lockNodes.OwnsLock())
        nLastConnections = static_cast<int>(vNodes.size());
    return nLastConnections;
}

int ClientModel::chainHeight() const
{
    (void)tryReadChain();
    return lastReading.nHeight;
}

int ClientModel::startupChainHeight()
{
    // -1 marks a height not known yet, so each call tries again: readings of -1, 500 and 501
    // return -1, 500 and 500.
    if (startupHeight == -1)
        startupHeight = chainHeight();
    return startupHeight;
}

double ClientModel::estimatedVerificationProgress() const
{
    (void)tryReadChain();
    return lastReading.dProgress;
}

bool ClientModel::onTestNetwork() const { return fTestNetwork; }

QDateTime ClientModel::lastBlockTime() const
{
    (void)tryReadChain();
    return QDateTime::fromSecsSinceEpoch(lastReading.nTipTime, Qt::UTC);
}

bool ClientModel::isInitialDownload() const
{
    (void)tryReadChain();
    return lastReading.fInitialSync;
}

// The first match wins: a reindex hides an import, and both hide connected peers.
BlockSource ClientModel::currentBlockSource() const
{
    if (fReindexing)
        return BlockSourceReindex;
    if (fImporting)
        return BlockSourceImport;
    if (peerConnectionCount() > 0)
        return BlockSourcePeers;
    return BlockSourceNone;
}

int ClientModel::peerMedianHeight() const
{
    (void)tryReadChain();
    return lastReading.nPeerMedian;
}

QString ClientModel::warningsForStatusBar() const
{
    // The warnings look at the chain: read them only when cs_main is free.
    SCOPED_TRY_LOCK(cs_main, lockMain);
    if (lockMain.OwnsLock())
        lastWarnings = QString::fromStdString(GetWarnings("statusbar"));
    return lastWarnings;
}

QString ClientModel::fullVersionText() const { return QString::fromStdString(FullVersionString()); }

QString ClientModel::buildDateText() const { return QString::fromStdString(ClientBuildDate); }

QString ClientModel::clientNameText() const { return QString::fromStdString(ClientName); }

QString ClientModel::startupTimeText() const
{
    return QDateTime::fromSecsSinceEpoch(static_cast<uint32_t>(nStartupTime)).toString(Qt::TextDate);
}

void ClientModel::updateTimer()
{
    if (!tryReadChain())
        return; // busy node: try again at the next tick
    const int nHeight = lastReading.nHeight;
    const int nPeerMedian = lastReading.nPeerMedian;
    const bool fReindexNow = fReindexing;
    const bool fImportNow = fImporting;
    if (nHeight == seenHeight && nPeerMedian == seenPeerMedian && fReindexNow == seenReindexing &&
        fImportNow == seenImporting)
        return;
    // Stored before the emit, so a slot that leads back here does not announce the same change
    // twice.
    seenHeight = nHeight;
    seenPeerMedian = nPeerMedian;
    seenReindexing = fReindexNow;
    seenImporting = fImportNow;
    // The second figure is never below the first: height 120 with a peer median of 100 is sent as
    // 120 and 120.
    emit numBlocksChanged(nHeight, std::max(nHeight, nPeerMedian));
}

void ClientModel::updateNumConnections(int numConnections)
{
    nLastConnections = numConnections;
    emit numConnectionsChanged(numConnections);
}

// A new alert raises a message only if its hash still finds one; alertsChanged goes out for every
// status, so the status bar also follows updates and removals.
void ClientModel::updateAlert(const QString& hash, int status)
{
    if (status == CT_NEW) {
        uint256 hashAlert;
        hashAlert.FromHex(hash.toStdString());
        const CAlert alert = CAlert::FindByHash(hashAlert);
        if (!alert.IsEmpty())
            emit message(tr("Network Alert"), QString::fromStdString(alert.strStatusBar), STYLE_ICON_ERROR);
    }
    emit alertsChanged(warningsForStatusBar());
}

namespace {
void IgnoreBlocksChanged() {}
} // namespace

void ClientModel::connectCoreSignals()
{
    // The tick reads the new height. A plain function: GCC 12 misreads the
    // copy of an empty lambda inside boost::function as uninitialised.
    connChainChanged = uiSignals.BlocksChanged.connect(&IgnoreBlocksChanged);
    connConnectionCount = uiSignals.ConnectionCountChanged.connect(
        [fence = fence](int nConnections) { fence->Post("updateNumConnections", Q_ARG(int, nConnections)); });
    // Raised under cs_mapAlerts: log and post, take nothing else.
    connAlertChanged = uiSignals.AlertChanged.connect([fence = fence](const uint256& hash, ChangeType status) {
        const std::string strHash = hash.ToHex();
        WriteLog("NotifyAlertChanged %s status=%i\n", strHash.c_str(), static_cast<int>(status));
        fence->Post("updateAlert", Q_ARG(QString, QString::fromStdString(strHash)), Q_ARG(int, status));
    });
}

void ClientModel::disconnectCoreSignals()
{
    connChainChanged.disconnect();
    connConnectionCount.disconnect();
    connAlertChanged.disconnect();
}
