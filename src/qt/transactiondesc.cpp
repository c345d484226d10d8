// The details page of a wallet transaction.
#include "qt/transactiondesc.h"

#include "qt/guiutil.h"
#include "qt/sarvexunits.h"
#include "qt/transactionrecord.h"

#include "base58.h"
#include "chain.h"
#include "coins.h"
#include "txdb.h"
#include "sign.h"
#include "util.h"
#include "wallet.h"

#include <stdexcept>

namespace {

// Every amount on the page is in TOVAN, whatever unit the list shows.
constexpr int PAGE_UNIT = 0;

QString Amount(int64_t nAmount, bool fPlusSign = false)
{
    return SarvexUnits::formatAmountWithUnit(PAGE_UNIT, nAmount, fPlusSign);
}

// The value goes in as HTML, so callers must escape text that comes from notes or labels first.
QString Line(const QString& label, const QString& value) { return "<b>" + label + ":</b> " + value + "<br>"; }

// The address book label of dest, empty when it has none; never adds one.
std::string LabelOf(const CWallet& wallet, const TxDestination& dest)
{
    const auto it = wallet.mapAddressBook.find(dest);
    return it != wallet.mapAddressBook.end() ? it->second : std::string();
}

// The label and a blank when dest has a non-empty label.
QString LabelPrefix(const CWallet& wallet, const TxDestination& dest)
{
    const std::string strLabel = LabelOf(wallet, dest);
    return strLabel.empty() ? QString() : GUIUtil::escapeHtml(strLabel) + " ";
}

// Forwards to the class's tr, so these free functions share its translation context; n fills %n
// and picks the plural form.
QString tr(const char* text, int n = -1) { return TransactionDesc::tr(text, nullptr, n); }

// The first case that fits decides: a generated coin, then a "from" note, then a net gain traced
// to one of our outputs. Without a gain there is no origin line.
QString OriginPart(const CWallet& wallet, const CWalletTx& wtx, int64_t nNet)
{
    if (wtx.IsCoinbaseTx())
        return Line(tr("Source"), tr("Generated"));
    const std::string strFrom = NoteOf(wtx, "from");
    if (!strFrom.empty())
        return Line(tr("From"), GUIUtil::escapeHtml(strFrom));
    if (nNet <= 0)
        return QString();
    for (const CTxOut& txout : wtx.vout) {
        if (!IsMine(wallet, txout.scriptPubKey))
            continue;
        // Only the first output of ours is looked at.
        TxDestination dest;
        // The address must be in the address book, though its label may be empty; otherwise the
        // part is left out, and later outputs are not tried.
        if (!GetScriptDestination(txout.scriptPubKey, dest) || !IsMine(wallet, dest) ||
            wallet.mapAddressBook.find(dest) == wallet.mapAddressBook.end())
            return QString();
        QString html = Line(tr("From"), tr("unknown"));
        html += "<b>" + tr("To") + ":</b> " + GUIUtil::escapeHtml(AddressText(dest));
        const std::string strLabel = LabelOf(wallet, dest);
        if (!strLabel.empty())
            html += " (" + tr("own address") + ", " + tr("label") + ": " + GUIUtil::escapeHtml(strLabel) + ")";
        else
            html += " (" + tr("own address") + ")";
        return html + "<br>";
    }
    return QString();
}

// The note is shown even when it is not a well-formed address; only the label lookup depends on
// that.
QString ToNotePart(const CWallet& wallet, const CWalletTx& wtx)
{
    const std::string strTo = NoteOf(wtx, "to");
    if (strTo.empty())
        return QString();
    QString html = "<b>" + tr("To") + ":</b> ";
    const CSarvexAddress address(strTo);
    if (address.IsWellFormed())
        html += LabelPrefix(wallet, address.GetDestination());
    return html + GUIUtil::escapeHtml(strTo) + "<br>";
}

// One debit line for each input of ours and one credit line for each output of ours, without
// netting. It serves transactions with mixed inputs and the debug part.
QString OwnInputsAndOutputs(const CWallet& wallet, const CWalletTx& wtx)
{
    QString html;
    for (const CTxIn& txin : wtx.vin) {
        if (wallet.OwnsInput(txin))
            html += Line(tr("Debit"), Amount(-wallet.GetDebit(txin)));
    }
    for (const CTxOut& txout : wtx.vout) {
        if (IsMine(wallet, txout.scriptPubKey))
            html += Line(tr("Credit"), Amount(txout.nValue));
    }
    return html;
}

// Picks one of four forms: a generated coin with no credit yet, a net gain as one line, mixed
// inputs line by line, or a payment made wholly from our inputs. The order matters, because the
// last form takes the whole debit as ours when it works out the fee.
QString AmountsPart(const CWallet& wallet, const CWalletTx& wtx, int64_t nCredit, int64_t nDebit, int64_t nNet)
{
    if (wtx.IsCoinbaseTx() && nCredit == 0) {
        QString html = "<b>" + tr("Credit") + ":</b> ";
        if (wtx.ConfirmationDepth() < 1)
            html += "(" + tr("not accepted") + ")";
        else
            html += Amount(wtx.ImmatureCredit()) + " (" + tr("matures in %n more block(s)", wtx.BlocksUntilMature()) + ")";
        return html + "<br>";
    }
    if (nNet > 0)
        return Line(tr("Credit"), Amount(nNet));
    if (!AllInputsOurs(wallet, wtx))
        return OwnInputsAndOutputs(wallet, wtx); // mixed

    QString html;
    // With a "to" note, ToNotePart has already named the recipient, so the outputs show amounts
    // only.
    const bool fToNote = !NoteOf(wtx, "to").empty();
    // Our own outputs are passed over as change. With inputs of 10, 3 paid out and 6.9 back, the
    // lines are -3 and a fee of -0.1, which add up to the net of -3.1.
    for (const CTxOut& txout : wtx.vout) {
        if (IsMine(wallet, txout.scriptPubKey))
            continue;
        TxDestination dest;
        if (!fToNote && GetScriptDestination(txout.scriptPubKey, dest))
            html += "<b>" + tr("To") + ":</b> " + LabelPrefix(wallet, dest) + GUIUtil::escapeHtml(AddressText(dest)) + "<br>";
        html += Line(tr("Debit"), Amount(-txout.nValue));
    }
    // A payment to ourselves has no foreign output, so the loop above printed nothing. The amount
    // moved is shown going out and coming in: with a credit of 9.9 and change of 4, the lines are
    // -5.9 and 5.9, and they cancel out in the net.
    if (AllOutputsOurs(wallet, wtx)) {
        const int64_t nChange = wtx.ChangeAmount();
        html += Line(tr("Debit"), Amount(nChange - nCredit));
        html += Line(tr("Credit"), Amount(nCredit - nChange));
    }
    // What went in less all outputs, ours and foreign. This holds only because each input was
    // found to be ours above.
    const int64_t nFee = nDebit - wtx.GetValueOut();
    if (nFee > 0)
        html += Line(tr("Transaction fee"), Amount(-nFee));
    return html;
}

// An absent or empty note adds nothing to the page. The note is escaped here, but the label goes
// in as given.
QString NotePart(const CWalletTx& wtx, const char* pszKey, const QString& label)
{
    const std::string strNote = NoteOf(wtx, pszKey);
    if (strNote.empty())
        return QString();
    return "<br><b>" + label + ":</b><br>" + GUIUtil::escapeHtml(strNote, true) + "<br>";
}

QString DebugPart(const CWallet& wallet, const CWalletTx& wtx)
{
    QString html = "<hr><br>" + tr("Debug information") + "<br><br>";
    html += OwnInputsAndOutputs(wallet, wtx);
    html += "<br><b>" + tr("Transaction") + ":</b><br>" + GUIUtil::escapeHtml(wtx.ToString(), true);
    html += "<br><b>" + tr("Inputs") + ":</b>" + "<ul>";
    for (const CTxIn& txin : wtx.vin) {
        // Inputs are looked up in the coins cache, so one whose previous output is not found or no
        // longer available is left out of the list. The availability check must come before vout
        // is indexed.
        CCoins coins;
        if (pCoinsCache == nullptr || !pCoinsCache->GetCoins(txin.prevout.hash, coins) || !coins.IsAvailable(txin.prevout.n))
            continue;
        const CTxOut& prevout = coins.vout[txin.prevout.n];
        html += "<li>";
        TxDestination dest;
        if (GetScriptDestination(prevout.scriptPubKey, dest))
            html += LabelPrefix(wallet, dest) + QString::fromStdString(AddressText(dest));
        html += " " + tr("Amount") + "=" + Amount(prevout.nValue);
        html += QString(" IsMine=") + (IsMine(wallet, prevout.scriptPubKey) ? "true" : "false") + "</li>";
    }
    return html + "</ul>";
}

// The page from the status to the end of the amounts; throws when the
// wallet's sums leave the money range. REQUIRES: cs_main, cs_wallet.
QString AmountsAndStatus(const CWallet& wallet, const CWalletTx& wtx)
{
    // The sums come first because the origin and the amounts both depend on the net.
    const int64_t nCredit = wtx.CreditAmount();
    const int64_t nDebit = wtx.DebitAmount();
    const int64_t nNet = nCredit - nDebit;
    QString html = OriginPart(wallet, wtx, nNet);
    html += ToNotePart(wallet, wtx);
    html += AmountsPart(wallet, wtx, nCredit, nDebit, nNet);
    html += Line(tr("Net amount"), Amount(nNet, true));
    return html;
}

} // namespace

// The checks go from open to offline to depth, so an offline transaction is shown as such whatever
// its depth. It reads nBestHeight, which detailsHtml covers by holding cs_main.
QString TransactionDesc::describeStatus(const CWalletTx& wtx)
{
    if (IsTxOpen(wtx)) {
        // Below the threshold nLockTime is a block height, otherwise a time. A lock height of 105
        // at best height 100 gives 105 - 100 + 1 = 6 blocks.
        if (wtx.nLockTime < LOCKTIME_THRESHOLD)
            return tr("Open for %n more block(s)", nullptr, static_cast<int32_t>(wtx.nLockTime - static_cast<uint32_t>(nBestHeight) + 1));
        return tr("Open until %1").arg(GUIUtil::formatDateTime(wtx.nLockTime));
    }
    const int nDepth = wtx.ConfirmationDepth();
    if (IsTxOffline(wtx))
        return tr("%1/offline").arg(nDepth);
    if (nDepth < TX_CONFIRMED_DEPTH)
        return tr("%1/unconfirmed").arg(nDepth);
    return tr("%1 confirmations").arg(nDepth);
}

QString TransactionDesc::detailsHtml(CWallet* wallet, const CWalletTx& wtx)
{
    // cs_main is taken before cs_wallet, and both are held until the page is built, so status,
    // amounts and notes describe one state. Code that takes both locks must keep this order to
    // avoid a deadlock.
    SCOPED_LOCK(cs_main);
    SCOPED_LOCK(wallet->cs_wallet);
    QString html;
    html.reserve(4000);
    html += "<html><font face='verdana, arial, helvetica, sans-serif'>";

    html += "<b>" + tr("Status") + ":</b> " + describeStatus(wtx);
    // A negative count matches neither branch and adds no text about broadcasting.
    const int nRequests = wtx.RequestCount();
    if (nRequests == 0)
        html += tr(", has not been successfully broadcast yet");
    else if (nRequests > 0)
        html += tr(", broadcast through %n node(s)", nullptr, nRequests);
    html += "<br>";

    const int64_t nTime = wtx.GetDisplayTime();
    html += Line(tr("Date"), nTime != 0 ? GUIUtil::formatDateTime(nTime) : QString());

    // The text is appended only after AmountsAndStatus returns, so a throw leaves no half-built
    // amounts: the page gets the error line instead and goes on with the notes and the id.
    try {
        html += AmountsAndStatus(*wallet, wtx);
    } catch (const std::exception& e) {
        WriteLog("TransactionDesc: amounts of transaction %s: %s\n", wtx.GetHash().ToHex().c_str(), e.what());
        html += Line(tr("Error"), tr("The amounts of this transaction are out of range."));
    }

    html += NotePart(wtx, "message", tr("Message"));
    html += NotePart(wtx, "comment", tr("Comment"));
    html += Line(tr("Transaction ID"), QString::fromStdString(wtx.GetHash().ToHex()));

    if (wtx.IsCoinbaseTx())
        html += "<br>" +
                tr("Generated coins must mature 120 blocks before they can be spent. When you generated this block, it "
                   "was broadcast to the network to be added to the block chain. If it fails to get into the chain, its "
                   "state will change to \"not accepted\" and it won't be spendable. This may occasionally happen if "
                   "another node generates a block within a few seconds of yours.") +
                "<br>";

    // A separate try, because the debug part sums and formats amounts again and can throw by
    // itself; the page is still closed properly below.
    if (fDebugOutput) {
        try {
            html += DebugPart(*wallet, wtx);
        } catch (const std::exception& e) {
            WriteLog("TransactionDesc: debug part of transaction %s: %s\n", wtx.GetHash().ToHex().c_str(), e.what());
            html += Line(tr("Error"), tr("The amounts of this transaction are out of range."));
        }
    }
    html += "</font></html>";
    return html;
}
