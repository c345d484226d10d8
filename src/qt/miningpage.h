// The processor-miner page of a wallet view; keeps the wallet it mines for.
//
// GUI thread only.
#ifndef TOVALINE_QT_MININGPAGE_H
#define TOVALINE_QT_MININGPAGE_H

#include <QWidget>

class WalletModel;

class MiningPage : public QWidget
{
    Q_OBJECT

public:
    explicit MiningPage(QWidget* parent = nullptr);
    void attachWalletModel(WalletModel* model) { walletModel = model; }

private:
    WalletModel* walletModel = nullptr;
};

#endif
