/*
 * Turns a coin selection into figures and puts them on a dialog's labels. readChosen copies value
 * and depth of the chosen outputs under the locks, estimate works on those copies alone, and show
 * writes the result. Between calls, show relies on state that lives as long as the process: a list
 * of widgets with their found labels and last formatted texts, and one set of tool tips. Neither
 * has a lock, so show must stay on one thread.
 */
#include "qt/coinselectionsummary.h"

#include "qt/sarvexunits.h"
#include "qt/walletmodel.h"

#include "chain.h"
#include "coincontrol.h"
#include "policy.h"
#include "sync.h"
#include "util.h"
#include "wallet.h"

#include <QCoreApplication>
#include <QWidget>
#include <QLabel>
#include <QPointer>

#include <algorithm>
#include <memory>

namespace {

// Looks texts up in the translation context "CoinControlDialog"; under another context the
// existing translations would not be found.
QString tr(const char* text) { return QCoreApplication::translate("CoinControlDialog", text); }

// The summary's labels of one dialog, found in one walk over its descendants.
// Guarded pointers: a label deleted after the walk reads as missing.
struct SummaryLabels {
    QPointer<QLabel> quantity, amount, fee, afterFee, bytes, bytesText, priority, priorityText, lowOutput,
        lowOutputText, change, changeText, insuffFunds;

    explicit SummaryLabels(QWidget* dialog)
    {
        // The table points at this object's own members, so find fills them in place; it is needed
        // only during construction.
        const Name names[] = {
            {QLatin1String("labelCoinControlQuantity"), &quantity},
            {QLatin1String("labelCoinControlAmount"), &amount},
            {QLatin1String("labelCoinControlFee"), &fee},
            {QLatin1String("labelCoinControlAfterFee"), &afterFee},
            {QLatin1String("labelCoinControlBytes"), &bytes},
            {QLatin1String("labelCoinControlBytesText"), &bytesText},
            {QLatin1String("labelCoinControlPriority"), &priority},
            {QLatin1String("labelCoinControlPriorityText"), &priorityText},
            {QLatin1String("labelCoinControlLowOutput"), &lowOutput},
            {QLatin1String("labelCoinControlLowOutputText"), &lowOutputText},
            {QLatin1String("labelCoinControlChange"), &change},
            {QLatin1String("labelCoinControlChangeText"), &changeText},
            {QLatin1String("labelCoinControlInsuffFunds"), &insuffFunds},
        };
        find(dialog, names);
    }

    // All but the optional shortfall label.
    bool complete() const
    {
        for (const QLabel* label : {quantity.data(), amount.data(), fee.data(), afterFee.data(), bytes.data(),
                                    bytesText.data(), priority.data(), priorityText.data(), lowOutput.data(),
                                    lowOutputText.data(), change.data(), changeText.data()})
            if (label == nullptr)
                return false;
        return true;
    }

private:
    typedef std::pair<QLatin1String, QPointer<QLabel>*> Name;

    // A walk over widgets that reads names before types: most are no label.
    static void find(const QObject* parent, const Name (&names)[13])
    {
        for (QObject* child : parent->children()) {
            if (!child->isWidgetType())
                continue; // a label sits in a widget, never in another object
            const QString name = child->objectName();
            // The shared prefix rejects most widgets before the cast and the thirteen comparisons.
            if (name.startsWith(QLatin1String("labelCoinControl"))) {
                if (auto* label = qobject_cast<QLabel*>(child))
                    for (const auto& [latinName, ppLabel] : names)
                        if (ppLabel->isNull() && name == latinName)
                            *ppLabel = label;
            }
            if (!child->children().isEmpty())
                find(child, names);
        }
    }
};

// The figures as texts, kept with what they were made from: a summary
// shown again unchanged formats nothing.
struct SummaryTexts {
    int unit = -1;
    // No estimate has a negative quantity, so a fresh entry matches no summary and the first show
    // formats its texts.
    int nQuantity = -1;
    int64_t nAmount = 0, nFee = 0, nAfterFee = 0, nChange = 0;
    uint32_t nBytes = 0;
    bool fLowOutput = false;
    QString strPriority;
    QString quantity, amount, fee, afterFee, change, bytes, lowOutput;

    // Must compare each value that make() turns into text; one left out would leave an old text on
    // the label. The low outputs count only as yes or no, because their number is not shown.
    bool madeFrom(const CoinSelectionSummary& s, int unitIn) const
    {
        return unit == unitIn && nQuantity == s.nQuantity && nAmount == s.nAmount && nFee == s.nFee &&
               nAfterFee == s.nAfterFee && nChange == s.nChange && nBytes == s.nBytes &&
               fLowOutput == s.lowOutput() && strPriority == s.strPriority;
    }

    void make(const CoinSelectionSummary& s, int unitIn)
    {
        unit = unitIn;
        nQuantity = s.nQuantity;
        nAmount = s.nAmount;
        nFee = s.nFee;
        nAfterFee = s.nAfterFee;
        nChange = s.nChange;
        nBytes = s.nBytes;
        fLowOutput = s.lowOutput();
        strPriority = s.strPriority;
        quantity = QString::number(s.nQuantity);
        amount = SarvexUnits::formatAmountWithUnit(unit, s.nAmount);
        fee = SarvexUnits::formatAmountWithUnit(unit, s.nFee);
        afterFee = SarvexUnits::formatAmountWithUnit(unit, s.nAfterFee);
        change = SarvexUnits::formatAmountWithUnit(unit, s.nChange);
        // The size is an estimate, hence the "~"; zero means nothing is chosen and is exact.
        bytes = s.nBytes != 0 ? "~" + QString::number(s.nBytes) : QStringLiteral("0");
        lowOutput = s.lowOutput() ? tr("yes") : tr("no");
    }
};

// The labels of each widget a summary was shown in, found once: a walk over
// a page's descendants costs more than the rest of a refresh. Entries of
// deleted widgets are dropped; a widget lacking labels is walked each time.
struct ShownSummary {
    QPointer<QWidget> owner;
    SummaryLabels labels;
    SummaryTexts texts;

    // Returns the entry of this widget, made on first use, or null when labels are missing. The
    // list owns the entry; since it is held by pointer, its address survives growth of the vector.
    // It goes away in a later call, once its widget or one of its labels is deleted.
    static ShownSummary* of(QWidget* dialog)
    {
        static std::vector<std::unique_ptr<ShownSummary>> vShown;
        vShown.erase(std::remove_if(vShown.begin(), vShown.end(),
                                    [](const std::unique_ptr<ShownSummary>& p) { return p->owner.isNull(); }),
                     vShown.end());
        for (auto it = vShown.begin(); it != vShown.end(); ++it) {
            if ((*it)->owner != dialog)
                continue;
            if ((*it)->labels.complete())
                return it->get();
            // Erasing invalidates the iterator, so the loop has to end here.
            vShown.erase(it); // a label was deleted: walk again
            break;
        }
        auto shown = std::make_unique<ShownSummary>(dialog);
        if (!shown->labels.complete())
            return nullptr;
        vShown.push_back(std::move(shown));
        return vShown.back().get();
    }

    explicit ShownSummary(QWidget* dialog) : owner(dialog), labels(dialog) {}
};

// Texts, style sheets and tool tips change rarely: setting an equal one
// again would still lay out or restyle the label, or post an event.
void SetText(QLabel* label, const QString& text)
{
    const QString current = label->text();
    // Two strings sharing one buffer are equal without looking at their characters, which is the
    // usual case when a cached text is set again.
    if (!current.isSharedWith(text) && current != text)
        label->setText(text);
}

// Owns the label's whole style sheet: any other style set on the label itself is replaced, and not
// red means an empty sheet.
void SetRed(QLabel* label, bool fRed)
{
    // Kept static so that later calls hand out the same buffer and the sharing test below can
    // succeed.
    static const QString red = QStringLiteral("color:red;");
    const QString style = fRed ? red : QString();
    const QString current = label->styleSheet();
    if (!current.isSharedWith(style) && current != style)
        label->setStyleSheet(style);
}

void SetToolTip(QLabel* label, const QString& tip)
{
    const QString current = label->toolTip();
    if (!current.isSharedWith(tip) && current != tip)
        label->setToolTip(tip);
}

void SetToolTips(QLabel* value, QLabel* caption, const QString& tip)
{
    SetToolTip(value, tip);
    SetToolTip(caption, tip);
}

// The four tool tips, which depend on the unit and the minimum fee alone:
// made again only when one of them changes.
struct ToolTips {
    int unit = -1;
    int64_t nMinFeePerKB = -1;
    QString bytes, priority, lowOutput, change;

    // One set serves all dialogs. The reference stays valid, but its texts change with the next
    // call for another unit or fee, so use it at once.
    static const ToolTips& of(int unit, int64_t nMinFeePerKB)
    {
        static ToolTips tips;
        if (tips.unit != unit || tips.nMinFeePerKB != nMinFeePerKB)
            tips = ToolTips(unit, nMinFeePerKB);
        return tips;
    }

    ToolTips() = default;
    ToolTips(int unitIn, int64_t nMinFeeIn) : unit(unitIn), nMinFeePerKB(nMinFeeIn)
    {
        const QString minFee = SarvexUnits::formatAmountWithUnit(unit, nMinFeePerKB);
        const QString lowLimit = SarvexUnits::formatAmountWithUnit(unit, CoinSelectionSummary::LOW_AMOUNT_LIMIT);
        bytes = tr("This label turns red, if the transaction size is bigger than 5000 bytes.\n\n This means a fee "
                   "of at least %1 per kb is required.\n\n Can vary +/- 1 Byte per input.")
                    .arg(minFee);
        priority = tr("Transactions with higher priority get more likely into a block.\n\nThis label turns red, if "
                      "the priority is smaller than \"medium\".\n\n This means a fee of at least %1 per kb is "
                      "required.")
                       .arg(minFee);
        // Both values go into one arg() call, which replaces the markers in a single pass; text
        // inserted for %1 is not searched for %2.
        lowOutput = tr("This label turns red, if any recipient receives an amount smaller than %1.\n\n This means a "
                       "fee of at least %2 is required. \n\n Amounts below 0.546 times the minimum relay fee are "
                       "shown as DUST.")
                        .arg(lowLimit, minFee);
        change = tr("This label turns red, if the change is smaller than %1.\n\n This means a fee of at least %2 "
                    "is required.")
                     .arg(lowLimit, minFee);
    }
};

} // namespace

// Works from a copied list of outpoints, so that Unchoose can change the selection while the loop
// runs. The result can be shorter than the selection.
std::vector<ChosenCoin> CoinSelectionSummary::readChosen(const WalletModel& model, CCoinControl& selection)
{
    std::vector<COutPoint> vChosen;
    vChosen.reserve(selection.setChosen.size());
    selection.ListChosen(vChosen);
    std::vector<ChosenCoin> vCoins;
    vCoins.reserve(vChosen.size());
    // cs_main comes before cs_wallet; taking them the other way round could deadlock with code
    // that uses this order.
    SCOPED_LOCK(cs_main);
    SCOPED_LOCK(model.wallet()->cs_wallet);
    std::vector<CSpendableOutput> vOutputs;
    model.outputsFor(vChosen, vOutputs);
    // The records are read here, under the lock outputsFor handed them out under.
    for (const CSpendableOutput& output : vOutputs) {
        const CWalletTx& wtx = *output.pWalletTx;
        // A negative index becomes a huge unsigned one and fails the range check below.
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

// Pure arithmetic on its arguments: size and priority first, then the fee from both, then the
// change, which may in turn raise the fee.
CoinSelectionSummary CoinSelectionSummary::estimate(const QList<qint64>& vPayAmounts,
                                                    const std::vector<ChosenCoin>& vCoins, int64_t nPayFeePerKB,
                                                    int64_t nMinFeePerKB)
{
    CoinSelectionSummary s;
    for (const qint64 nPay : vPayAmounts) {
        s.nPayAmount += nPay;
        // A zero or negative amount, such as a recipient not filled in yet, is not low. 999999
        // counts, 1000000 does not.
        if (nPay > 0 && nPay < LOW_AMOUNT_LIMIT)
            ++s.nLowCount;
    }
    double dPrioritySum = 0;
    for (const ChosenCoin& coin : vCoins) {
        ++s.nQuantity;
        s.nAmount += coin.nValue;
        // Multiplied as doubles, since value times depth could overflow 64 bits. The added 1 lets
        // an unconfirmed output weigh in with its value instead of zero.
        dPrioritySum += static_cast<double>(coin.nValue) * static_cast<double>(coin.nDepth + 1);
    }
    // With no inputs, fee, change and size stay zero and the priority word empty; only the pay
    // amount and the low count are set. A payment without chosen coins therefore shows no
    // shortfall.
    if (s.nQuantity == 0)
        return s;

    // Each recipient plus one change output; with no recipients, one payment and change are
    // assumed. Two inputs and one recipient give 108 * 2 + 31 * 2 + 10 = 288 bytes.
    const auto nOutputs = static_cast<uint32_t>(vPayAmounts.size()) + (vPayAmounts.isEmpty() ? 2 : 1);
    s.nBytes = BYTES_PER_INPUT * static_cast<uint32_t>(s.nQuantity) + BYTES_PER_OUTPUT * nOutputs + FIXED_BYTES;
    s.dPriority = dPrioritySum / s.nBytes;
    s.strPriority = priorityWord(s.dPriority);

    // 288 and 999 bytes count as 1, and exactly 1000 already as 2.
    const int64_t nKB = s.nBytes / 1000 + 1;
    const bool fFree = s.nBytes < FREE_SIZE_LIMIT && s.dPriority > PRIORITY_THRESHOLD;
    // Each low output costs one more minimum fee: with a minimum of 10000, 288 bytes and two low
    // outputs make 30000. A small transaction of high priority owes nothing here, even with low
    // outputs; the raise further down covers those.
    const int64_t nMinTerm = fFree ? 0 : nMinFeePerKB * (nKB + s.nLowCount);
    s.nFee = std::max(nPayFeePerKB * nKB, nMinTerm);

    if (s.nPayAmount > 0) {
        s.nChange = s.nAmount - s.nFee - s.nPayAmount;
        // With non-negative settings this is reached only when the minimum was waived above and
        // the pay fee is below it.
        if (s.nFee < nMinFeePerKB) {
            // Two low outputs, a minimum of 10000 and a fee of 0 move 20000 from change to fee.
            // The change may turn negative, which show reports as a shortfall. The fee then
            // reaches the minimum, so the next step is skipped.
            if (s.lowOutput()) {
                // The change pays the whole raise, however many low outputs.
                const int64_t nRaise = nMinFeePerKB * s.nLowCount - s.nFee;
                s.nFee += nRaise;
                s.nChange -= nRaise;
            }
            if (s.nFee < nMinFeePerKB && s.nChange > 0 && s.nChange < LOW_AMOUNT_LIMIT) {
                // Change too small to cover the minimum goes to the fee entirely: with a minimum
                // of 10000, fee 0 and change 4000 become fee 4000 and change 0.
                if (s.nChange < nMinFeePerKB) {
                    s.nFee += s.nChange;
                    s.nChange = 0;
                } else {
                    // Only the missing part is taken: fee 2000 and change 50000 become 10000 and
                    // 42000. The change must be set first, as it reads the old fee. It can end at
                    // exactly 0, when it equals the minimum and the fee was 0.
                    s.nChange += s.nFee - nMinFeePerKB;
                    s.nFee = nMinFeePerKB;
                }
            }
        }
        // Only the shown size shrinks, from 288 to 257 in the example above; fee and priority keep
        // the values worked out with the change output.
        if (s.nChange == 0)
            s.nBytes -= BYTES_PER_OUTPUT; // no change output
    }
    // A fee above the total of the inputs leaves zero, not a negative amount.
    s.nAfterFee = std::max<int64_t>(s.nAmount - s.nFee, 0);
    return s;
}

// Each class is a power of ten times the threshold T of 230400000. A priority of 30000000000
// divided by 100 is above T, divided by 1000 is not, so it is "medium-high"; 3000000 times 100 is
// above T, so it is "low-medium".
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
    ShownSummary* shown = ShownSummary::of(dialog);
    if (shown == nullptr) {
        WriteLog("CoinSelectionSummary::show : %s lacks summary labels\n", dialog->objectName().toStdString().c_str());
        return;
    }
    // The entry was checked as complete, so the labels are used without null tests, except for the
    // optional shortfall label.
    const SummaryLabels& labels = shown->labels;
    SummaryTexts& texts = shown->texts;
    if (!texts.madeFrom(*this, unit))
        texts.make(*this, unit);
    // Low output and change mean nothing until something is paid, so their values and captions are
    // greyed out.
    const bool fPaying = nPayAmount > 0;
    for (QLabel* label : {labels.lowOutputText.data(), labels.lowOutput.data(), labels.changeText.data(),
                          labels.change.data()})
        label->setEnabled(fPaying);

    SetText(labels.quantity, texts.quantity);
    SetText(labels.amount, texts.amount);
    SetText(labels.fee, texts.fee);
    SetText(labels.afterFee, texts.afterFee);
    SetText(labels.change, texts.change);
    SetText(labels.bytes, texts.bytes);
    SetText(labels.priority, strPriority);
    SetText(labels.lowOutput, texts.lowOutput);

    SetRed(labels.bytes, nBytes >= FREE_SIZE_LIMIT);
    // Written as a negated "greater than" so that a priority exactly at the threshold, or not a
    // number, turns red too.
    SetRed(labels.priority, !(dPriority > PRIORITY_THRESHOLD));
    SetRed(labels.lowOutput, lowOutput());
    // No change at all is not red, nor is a negative one, which has its own label below.
    SetRed(labels.change, nChange > 0 && nChange < LOW_AMOUNT_LIMIT);

    const ToolTips& tips = ToolTips::of(unit, nMinFeePerKB);
    SetToolTips(labels.bytes, labels.bytesText, tips.bytes);
    SetToolTips(labels.priority, labels.priorityText, tips.priority);
    SetToolTips(labels.lowOutput, labels.lowOutputText, tips.lowOutput);
    SetToolTips(labels.change, labels.changeText, tips.change);

    // Set on each call, so the warning also disappears once the coins suffice.
    if (labels.insuffFunds != nullptr)
        labels.insuffFunds->setVisible(nChange < 0);
}
