// The wallet's first page: the chain and the wallet as a time line. Keeps
// the models and whether the node is still catching up.
//
// GUI thread only.
#ifndef TOVALINE_QT_TIMELINEPAGE_H
#define TOVALINE_QT_TIMELINEPAGE_H

#include <QStringList>
#include <QWidget>

class ClientModel;
class QLabel;
class WalletModel;

class TimelinePage : public QWidget
{
    Q_OBJECT

public:
    explicit TimelinePage(QWidget* parent = nullptr);

    void attachClientModel(ClientModel* model) { clientModel = model; }
    void attachWalletModel(WalletModel* model) { walletModel = model; }
    // Syncing while count < nTotalBlocks or the best block is older than
    // 5399 s; the texts are not shown here.
    void setSyncState(const QStringList& texts, int count, int nTotalBlocks, int secs);
    bool isSyncing() const { return syncing; }

private:
    ClientModel* clientModel = nullptr;
    WalletModel* walletModel = nullptr;
    bool syncing = true;
    QLabel* stateLabel;
};

#endif
