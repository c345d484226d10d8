// The estimate coin control shows before anything is sent: from the chosen
// outputs and the send page's recipient amounts, the inputs, their total,
// the size, the priority class, the fee, what is left after it, whether a
// recipient gets a low amount, and the change. It builds no transaction, so
// the wallet may charge another fee when it builds the real one.
//
//   std::vector<ChosenCoin> coins = CoinSelectionSummary::readChosen(model, selection);
//   CoinSelectionSummary summary = CoinSelectionSummary::estimate(amounts, coins, nPayFee, nMinFee);
//   summary.show(dialog, unit, nMinFee);   // the labels "labelCoinControl..." of dialog
//
// Every step keeps fee + change = amount - pay amount while anything is paid.
// GUI thread only (readChosen takes cs_main, then cs_wallet).
#ifndef TOVALINE_QT_COINSELECTIONSUMMARY_H
#define TOVALINE_QT_COINSELECTIONSUMMARY_H

#include <QList>
#include <QString>

#include <cstdint>
#include <vector>

class CCoinControl;
class QWidget;
class WalletModel;

// A copy of one chosen, unspent output: nothing of the wallet's records is
// kept past the lock it was read under.
struct ChosenCoin {
    int64_t nValue = 0;
    int nDepth = 0;
};

struct CoinSelectionSummary {
    static constexpr uint32_t BYTES_PER_INPUT = 108;
    static constexpr uint32_t BYTES_PER_OUTPUT = 31;
    static constexpr uint32_t FIXED_BYTES = 10;
    static constexpr uint32_t FREE_SIZE_LIMIT = 5000;
    static constexpr double PRIORITY_THRESHOLD = 230400000.0;
    static constexpr int64_t LOW_AMOUNT_LIMIT = 1000000;

    int nQuantity = 0;
    int64_t nAmount = 0;
    int64_t nPayAmount = 0;
    int nLowCount = 0;
    uint32_t nBytes = 0;
    double dPriority = 0;
    int64_t nFee = 0;
    int64_t nChange = 0;
    int64_t nAfterFee = 0;
    QString strPriority; // empty while nothing is chosen

    bool lowOutput() const { return nLowCount > 0; }

    // The chosen outputs the wallet holds, in outpoint order. Outputs the
    // wallet marks spent are dropped from `selection` and left out; outpoints
    // of records the wallet does not hold are left out and kept.
    static std::vector<ChosenCoin> readChosen(const WalletModel& model, CCoinControl& selection);
    // The figures for paying vPayAmounts from vCoins with the two fee
    // settings (per started 1000 bytes).
    static CoinSelectionSummary estimate(const QList<qint64>& vPayAmounts, const std::vector<ChosenCoin>& vCoins,
                                         int64_t nPayFeePerKB, int64_t nMinFeePerKB);
    // One of seven words, "lowest" to "highest"; a boundary falls into the
    // lower class, not-a-number into "lowest".
    static QString priorityWord(double dPriority);

    // Writes the figures, styles and tool tips into the summary labels of
    // `dialog` (looked up by object name among its descendants once per
    // widget, again when one of them is deleted); shows
    // "labelCoinControlInsuffFunds", where present, for a negative change.
    // Without all eight value labels and four captions it writes nothing
    // (logged).
    void show(QWidget* dialog, int unit, int64_t nMinFeePerKB) const;
};

#endif
