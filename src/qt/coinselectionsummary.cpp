#include "qt/coinselectionsummary.h"

#include "qt/sarvexunits.h"
#include "qt/walletmodel.h"

#include "chain.h"
#include "coincontrol.h"
#include "policy.h"
#include "sync.h"
#include "wallet.h"

#include <QCoreApplication>
#include <QWidget>
#include <QLabel>

#include <algorithm>

namespace {

QString tr(const char* text) { return QCoreApplication::translate("CoinControlDialog", text); }

// The summary's labels of one dialog, found in one walk over its descendants.
struct SummaryLabels {
    QLabel* quantity = nullptr;
    QLabel* amount = nullptr;
    QLabel* fee = nullptr;
    QLabel* afterFee = nullptr;
    QLabel* bytes = nullptr;
    QLabel* bytesText = nullptr;
    QLabel* priority = nullptr;
    QLabel* priorityText = nullptr;
    QLabel* lowOutput = nullptr;
    QLabel* lowOutputText = nullptr;
    QLabel* change = nullptr;
    QLabel* changeText = nullptr;
    QLabel* insuffFunds = nullptr;

    explicit SummaryLabels(QWidget* dialog)
    {
        const std::pair<const char*, QLabel**> names[] = {
            {"labelCoinControlQuantity", &quantity},     {"labelCoinControlAmount", &amount},
            {"labelCoinControlFee", &fee},               {"labelCoinControlAfterFee", &afterFee},
            {"labelCoinControlBytes", &bytes},           {"labelCoinControlBytesText", &bytesText},
            {"labelCoinControlPriority", &priority},     {"labelCoinControlPriorityText", &priorityText},
            {"labelCoinControlLowOutput", &lowOutput},   {"labelCoinControlLowOutputText", &lowOutputText},
            {"labelCoinControlChange", &change},         {"labelCoinControlChangeText", &changeText},
            {"labelCoinControlInsuffFunds", &insuffFunds},
        };
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            const QString name = label->objectName();
            if (!name.startsWith(QLatin1String("labelCoinControl")))
                continue;
            for (const auto& [pszName, ppLabel] : names)
                if (*ppLabel == nullptr && name == QLatin1String(pszName))
                    *ppLabel = label;
        }
    }
};

// Style sheets and tool tips change rarely: setting an equal one again
// would still restyle the label or post an event.
void SetRed(QLabel* label, bool fRed)
{
    const QString style = fRed ? QStringLiteral("color:red;") : QString();
    if (label->styleSheet() != style)
        label->setStyleSheet(style);
}

void SetToolTips(QLabel* value, QLabel* caption, const QString& tip)
{
    if (value->toolTip() != tip)
        value->setToolTip(tip);
    if (caption->toolTip() != tip)
        caption->setToolTip(tip);
}

} // namespace

std::vector<ChosenCoin> CoinSelectionSummary::readChosen(const WalletModel& model, CCoinControl& selection)
{
    std::vector<COutPoint> vChosen;
    selection.ListChosen(vChosen);
    std::vector<ChosenCoin> vCoins;
    vCoins.reserve(vChosen.size());
    SCOPED_LOCK(cs_main);
    SCOPED_LOCK(model.wallet()->cs_wallet);
    std::vector<CSpendableOutput> vOutputs;
    model.outputsFor(vChosen, vOutputs);
    // The records are read here, under the lock outputsFor handed them out under.
    for (const CSpendableOutput& output : vOutputs) {
        const CWalletTx& wtx = *output.pWalletTx;
        const auto n = static_cast<unsigned int>(output.nOutIndex);
        if (n >= wtx.vout.size())
            continue; // no such output: nothing to spend, nothing to drop
        if (wtx.IsSpent(n)) {
            selection.Unchoose(COutPoint(wtx.GetHash(), n));
            continue;
        }
        vCoins.push_back({wtx.vout[n].nValue, output.nConfirmations});
    }
    return vCoins;
}

CoinSelectionSummary CoinSelectionSummary::estimate(const QList<qint64>& vPayAmounts,
                                                    const std::vector<ChosenCoin>& vCoins, int64_t nPayFeePerKB,
                                                    int64_t nMinFeePerKB)
{
    CoinSelectionSummary s;
    for (const qint64 nPay : vPayAmounts) {
        s.nPayAmount += nPay;
        if (nPay > 0 && nPay < LOW_AMOUNT_LIMIT)
            ++s.nLowCount;
    }
    double dPrioritySum = 0;
    for (const ChosenCoin& coin : vCoins) {
        ++s.nQuantity;
        s.nAmount += coin.nValue;
        dPrioritySum += static_cast<double>(coin.nValue) * static_cast<double>(coin.nDepth + 1);
    }
    if (s.nQuantity == 0)
        return s;

    const auto nOutputs = static_cast<uint32_t>(vPayAmounts.size()) + (vPayAmounts.isEmpty() ? 2 : 1);
    s.nBytes = BYTES_PER_INPUT * static_cast<uint32_t>(s.nQuantity) + BYTES_PER_OUTPUT * nOutputs + FIXED_BYTES;
    s.dPriority = dPrioritySum / s.nBytes;
    s.strPriority = priorityWord(s.dPriority);

    const int64_t nKB = s.nBytes / 1000 + 1;
    const bool fFree = s.nBytes < FREE_SIZE_LIMIT && s.dPriority > PRIORITY_THRESHOLD;
    const int64_t nMinTerm = fFree ? 0 : nMinFeePerKB * (nKB + s.nLowCount);
    s.nFee = std::max(nPayFeePerKB * nKB, nMinTerm);

    if (s.nPayAmount > 0) {
        s.nChange = s.nAmount - s.nFee - s.nPayAmount;
        if (s.nFee < nMinFeePerKB) {
            if (s.lowOutput()) {
                // The change pays the whole raise, however many low outputs.
                const int64_t nRaise = nMinFeePerKB * s.nLowCount - s.nFee;
                s.nFee += nRaise;
                s.nChange -= nRaise;
            }
            if (s.nFee < nMinFeePerKB && s.nChange > 0 && s.nChange < LOW_AMOUNT_LIMIT) {
                if (s.nChange < nMinFeePerKB) {
                    s.nFee += s.nChange;
                    s.nChange = 0;
                } else {
                    s.nChange += s.nFee - nMinFeePerKB;
                    s.nFee = nMinFeePerKB;
                }
            }
        }
        if (s.nChange == 0)
            s.nBytes -= BYTES_PER_OUTPUT; // no change output
    }
    s.nAfterFee = std::max<int64_t>(s.nAmount - s.nFee, 0);
    return s;
}

QString CoinSelectionSummary::priorityWord(double dPriority)
{
    const double T = PRIORITY_THRESHOLD;
    if (dPriority > T) {
        if (dPriority / 10000 > T)
            return tr("highest");
        if (dPriority / 1000 > T)
            return tr("high");
        if (dPriority / 100 > T)
            return tr("medium-high");
        return tr("medium");
    }
    if (dPriority * 100 > T)
        return tr("low-medium");
    if (dPriority * 10000 > T)
        return tr("low");
    return tr("lowest");
}

void CoinSelectionSummary::show(QWidget* dialog, int unit, int64_t nMinFeePerKB) const
{
    const SummaryLabels labels(dialog);
    const bool fPaying = nPayAmount > 0;
    for (QLabel* label : {labels.lowOutputText, labels.lowOutput, labels.changeText, labels.change})
        label->setEnabled(fPaying);

    labels.quantity->setText(QString::number(nQuantity));
    labels.amount->setText(SarvexUnits::formatAmountWithUnit(unit, nAmount));
    labels.fee->setText(SarvexUnits::formatAmountWithUnit(unit, nFee));
    labels.afterFee->setText(SarvexUnits::formatAmountWithUnit(unit, nAfterFee));
    labels.change->setText(SarvexUnits::formatAmountWithUnit(unit, nChange));
    labels.bytes->setText(nBytes != 0 ? "~" + QString::number(nBytes) : QStringLiteral("0"));
    labels.priority->setText(strPriority);
    labels.lowOutput->setText(lowOutput() ? tr("yes") : tr("no"));

    SetRed(labels.bytes, nBytes >= FREE_SIZE_LIMIT);
    SetRed(labels.priority, !(dPriority > PRIORITY_THRESHOLD));
    SetRed(labels.lowOutput, lowOutput());
    SetRed(labels.change, nChange > 0 && nChange < LOW_AMOUNT_LIMIT);

    const QString minFee = SarvexUnits::formatAmountWithUnit(unit, nMinFeePerKB);
    const QString lowLimit = SarvexUnits::formatAmountWithUnit(unit, LOW_AMOUNT_LIMIT);
    SetToolTips(labels.bytes, labels.bytesText,
                tr("This label turns red, if the transaction size is bigger than 5000 bytes.\n\n This means a fee "
                   "of at least %1 per kb is required.\n\n Can vary +/- 1 Byte per input.")
                    .arg(minFee));
    SetToolTips(labels.priority, labels.priorityText,
                tr("Transactions with higher priority get more likely into a block.\n\nThis label turns red, if "
                   "the priority is smaller than \"medium\".\n\n This means a fee of at least %1 per kb is "
                   "required.")
                    .arg(minFee));
    SetToolTips(labels.lowOutput, labels.lowOutputText,
                tr("This label turns red, if any recipient receives an amount smaller than %1.\n\n This means a "
                   "fee of at least %2 is required. \n\n Amounts below 0.546 times the minimum relay fee are "
                   "shown as DUST.")
                    .arg(lowLimit, minFee));
    SetToolTips(labels.change, labels.changeText,
                tr("This label turns red, if the change is smaller than %1.\n\n This means a fee of at least %2 "
                   "is required.")
                    .arg(lowLimit, minFee));

    if (labels.insuffFunds != nullptr)
        labels.insuffFunds->setVisible(nChange < 0);
}
