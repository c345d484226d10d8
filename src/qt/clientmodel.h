// The desktop wallet's read-only view of the node in the same process:
// chain height and the peers' estimate, connections, block source, the best
// block's time, alerts and the status-bar warning, and the version texts.
//
//   ClientModel client(&options);
//   connect(&client, &ClientModel::numBlocksChanged, window, &Window::setNumBlocks);
//
// Lives on the GUI thread. A 250 ms tick reads the node by trying its locks
// (it never waits for cs_main) and answers from its last good reading; the
// node's notifications arrive as queued slot calls.
#ifndef TOVALINE_QT_CLIENTMODEL_H
#define TOVALINE_QT_CLIENTMODEL_H

#include <QDateTime>
#include <QObject>
#include <QString>

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <memory>

class CoreBridgeFence;
class OptionsModel;
class QTimer;

enum BlockSource {
    BlockSourceNone = 0,
    BlockSourceReindex = 1,
    BlockSourceImport = 2,
    BlockSourcePeers = 3,
};

class ClientModel : public QObject
{
    Q_OBJECT

public:
    explicit ClientModel(OptionsModel* options, QObject* parent = nullptr);
    ~ClientModel() override;

    OptionsModel* options() const { return attachedOptions; }

    int peerConnectionCount() const;
    // -1 before any block.
    int chainHeight() const;
    // The first chain height read that was not -1, kept from then on.
    int startupChainHeight();
    double estimatedVerificationProgress() const;
    bool onTestNetwork() const;
    // The genesis block's time while there is no tip.
    QDateTime lastBlockTime() const;
    bool isInitialDownload() const;
    BlockSource currentBlockSource() const;
    int peerMedianHeight() const;
    QString warningsForStatusBar() const;

    QString fullVersionText() const;
    QString buildDateText() const;
    bool isReleaseBuild() const { return true; }
    QString clientNameText() const;
    QString startupTimeText() const;

signals:
    void numConnectionsChanged(int count);
    void numBlocksChanged(int count, int countOfPeers);
    void alertsChanged(const QString& warnings);
    void message(const QString& title, const QString& message, unsigned int style);

public slots:
    void updateTimer();
    void updateNumConnections(int numConnections);
    void updateAlert(const QString& hash, int status);

private:
    // The chain values the tick compares; read under cs_main when free.
    struct ChainReading {
        int nHeight = -1;
        int nPeerMedian = 0;
        int64_t nTipTime = 0;
        double dProgress = 0;
        bool fInitialSync = true;
    };
    // Refreshes lastReading when cs_main can be had at once.
    bool tryReadChain() const;
    void connectCoreSignals();
    void disconnectCoreSignals();

    OptionsModel* attachedOptions;
    int seenHeight = 0;
    int seenPeerMedian = 0;
    bool seenReindexing = false;
    bool seenImporting = false;
    int startupHeight = -1;
    QTimer* refreshTimer;
    mutable ChainReading lastReading;
    mutable int nLastConnections = 0;
    mutable QString lastWarnings;
    std::shared_ptr<CoreBridgeFence> fence;
    boost::signals2::connection connChainChanged;
    boost::signals2::connection connConnectionCount;
    boost::signals2::connection connAlertChanged;
};

#endif
