/*
 * Builds the send form and carries a payment from its rows to the wallet. Rows come from the Add
 * button, a prefill or a payment URI; adding or removing one refreshes which rows may be removed,
 * the tab order and the coin control figures. A click on Send checks the rows, asks for
 * confirmation, unlocks the wallet, sends and reports, and a successful send empties the form. The
 * coin choice and the recipient amounts live in static members of CoinControlDialog, shared with
 * that dialog. The widgets have to be set up before the first row is added; the wallet model may
 * be attached later.
 */
#include "sendcoinsdialog.h"

#include "addresstablemodel.h"
#include "coincontroldialog.h"
#include "guiutil.h"
#include "optionsmodel.h"
#include "qvalidatedlineedit.h"
#include "sarvexunits.h"
#include "sendcoinsentry.h"
#include "walletmodel.h"

#include "base58.h"
#include "coincontrol.h"
#include "key.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const char* const EXAMPLE_ADDRESS = "ZrurntdWBCXryuUQLR4AxPJ1cbXxM18WZJ";
const char* const BOLD = "font-weight:bold;";

// Uses the dialog's class name as the context, so these texts and the dialog's own tr() calls
// share one set of translations.
QString Translate(const char* text) { return QCoreApplication::translate("SendCoinsDialog", text); }

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

// A summary value: monospace, selectable, its copy action as context menu.
QLabel* MakeValueLabel(QWidget* parent, const char* name, const QString& text)
{
    QLabel* label = MakeLabel(parent, name, text);
    QFont font(QStringLiteral("Monospace"), 10);
    label->setFont(font);
    label->setCursor(Qt::IBeamCursor);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setContextMenuPolicy(Qt::ActionsContextMenu);
    return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* text, const char* icon, const char* toolTip)
{
    auto* button = new QPushButton(Translate(text), parent);
    // connectSlotsByName finds the Send button by this name, so it has to match the slot
    // on_sendButton_clicked.
    button->setObjectName(name);
    button->setIcon(QIcon(QString::fromLatin1(icon)));
    button->setToolTip(Translate(toolTip));
    // In a dialog a push button is auto-default and would take the Enter key while focused; this
    // leaves Enter to the Send button, which setupUi makes the default.
    button->setAutoDefault(false);
    return button;
}

// The text before the first space (the number without its unit).
QString FirstWord(const QString& text) { return text.section(QLatin1Char(' '), 0, 0); }

} // namespace

// Fills the summary grid with four caption and value pairs across and two down, and stores each
// label in its member through the references given to the lambda. The values are placeholders
// until coinControlUpdateLabels has a selection to summarise.
QWidget* Ui::SendCoinsDialog::setupSummary(QWidget* parent)
{
    QWidget* summary = new QWidget(parent);
    summary->setObjectName("widgetCoinControl");
    auto* grid = new QGridLayout(summary);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(10);
    const auto pair = [&](int column, int row, QLabel*& caption, const char* captionName, const char* text,
                          QLabel*& value, const char* valueName, const QString& initial) {
        caption = MakeLabel(summary, captionName, Translate(text));
        caption->setStyleSheet(QString::fromLatin1(BOLD));
        value = MakeValueLabel(summary, valueName, initial);
        // A pair takes two grid columns: pair column 3 lands in 6 and 7, which leaves column 8
        // free to take the spare width below.
        grid->addWidget(caption, row, 2 * column);
        grid->addWidget(value, row, 2 * column + 1);
    };
    const QString placeholder = QStringLiteral("0.00 TOVAN");
    pair(0, 0, labelCoinControlQuantityText, "labelCoinControlQuantityText", "Quantity:", labelCoinControlQuantity,
         "labelCoinControlQuantity", QStringLiteral("0"));
    pair(0, 1, labelCoinControlBytesText, "labelCoinControlBytesText", "Bytes:", labelCoinControlBytes,
         "labelCoinControlBytes", QStringLiteral("0"));
    pair(1, 0, labelCoinControlAmountText, "labelCoinControlAmountText", "Amount:", labelCoinControlAmount,
         "labelCoinControlAmount", placeholder);
    pair(1, 1, labelCoinControlPriorityText, "labelCoinControlPriorityText", "Priority:", labelCoinControlPriority,
         "labelCoinControlPriority", Translate("medium"));
    pair(2, 0, labelCoinControlFeeText, "labelCoinControlFeeText", "Fee:", labelCoinControlFee,
         "labelCoinControlFee", placeholder);
    pair(2, 1, labelCoinControlLowOutputText, "labelCoinControlLowOutputText", "Low Output:",
         labelCoinControlLowOutput, "labelCoinControlLowOutput", Translate("no"));
    pair(3, 0, labelCoinControlAfterFeeText, "labelCoinControlAfterFeeText", "After Fee:", labelCoinControlAfterFee,
         "labelCoinControlAfterFee", placeholder);
    pair(3, 1, labelCoinControlChangeText, "labelCoinControlChangeText", "Change:", labelCoinControlChange,
         "labelCoinControlChange", placeholder);
    grid->setColumnStretch(8, 1);
    return summary;
}

// Needs verticalLayout to exist, since the finished frame is added to it at the end; setupUi
// therefore creates the layout first.
void Ui::SendCoinsDialog::setupCoinControl(QDialog* page)
{
    frameCoinControl = new QFrame(page);
    frameCoinControl->setObjectName("frameCoinControl");
    frameCoinControl->setFrameShape(QFrame::StyledPanel);
    frameCoinControl->setFrameShadow(QFrame::Sunken);
    auto* layout = new QVBoxLayout(frameCoinControl);

    labelCoinControlFeatures = MakeLabel(frameCoinControl, "labelCoinControlFeatures", Translate("Coin Control Features"));
    labelCoinControlFeatures->setStyleSheet(QString::fromLatin1(BOLD));
    layout->addWidget(labelCoinControlFeatures);

    auto* inputsRow = new QHBoxLayout();
    pushButtonCoinControl = new QPushButton(Translate("Inputs..."), frameCoinControl);
    pushButtonCoinControl->setObjectName("pushButtonCoinControl");
    pushButtonCoinControl->setAutoDefault(false);
    labelCoinControlAutomaticallySelected =
        MakeLabel(frameCoinControl, "labelCoinControlAutomaticallySelected", Translate("automatically selected"));
    labelCoinControlInsuffFunds = MakeLabel(frameCoinControl, "labelCoinControlInsuffFunds", Translate("Insufficient funds!"));
    labelCoinControlInsuffFunds->setStyleSheet(QStringLiteral("color:red;font-weight:bold;"));
    inputsRow->addWidget(pushButtonCoinControl);
    inputsRow->addWidget(labelCoinControlAutomaticallySelected);
    inputsRow->addWidget(labelCoinControlInsuffFunds);
    inputsRow->addStretch();
    layout->addLayout(inputsRow);

    widgetCoinControl = setupSummary(frameCoinControl);
    layout->addWidget(widgetCoinControl);

    auto* changeRow = new QHBoxLayout();
    checkBoxCoinControlChange = new QCheckBox(Translate("custom change address"), frameCoinControl);
    checkBoxCoinControlChange->setObjectName("checkBoxCoinControlChange");
    lineEditCoinControlChange = new QValidatedLineEdit(frameCoinControl);
    lineEditCoinControlChange->setObjectName("lineEditCoinControlChange");
    // Enabled by coinControlChangeChecked once the box is ticked.
    lineEditCoinControlChange->setEnabled(false);
    labelCoinControlChangeLabel = MakeLabel(frameCoinControl, "labelCoinControlChangeLabel", QString());
    // May show a label from the address book, which is free text; plain format keeps markup in it
    // from being rendered.
    labelCoinControlChangeLabel->setTextFormat(Qt::PlainText);
    changeRow->addWidget(checkBoxCoinControlChange);
    changeRow->addWidget(lineEditCoinControlChange, 1);
    changeRow->addWidget(labelCoinControlChangeLabel, 1);
    layout->addLayout(changeRow);
    verticalLayout->addWidget(frameCoinControl);
}

void Ui::SendCoinsDialog::setupUi(QDialog* page)
{
    page->setObjectName("SendCoinsDialog");
    page->setWindowTitle(Translate("Send Coins"));
    page->resize(850, 400);
    verticalLayout = new QVBoxLayout(page);
    verticalLayout->setObjectName("verticalLayout");

    setupCoinControl(page);

    scrollArea = new QScrollArea(page);
    scrollArea->setObjectName("scrollArea");
    scrollArea->setWidgetResizable(true);
    scrollAreaWidgetContents = new QWidget();
    scrollAreaWidgetContents->setObjectName("scrollAreaWidgetContents");
    // The rows go into the inner entries layout; the stretch after it keeps a few rows together at
    // the top instead of spreading them over the height.
    auto* contentsLayout = new QVBoxLayout(scrollAreaWidgetContents);
    entries = new QVBoxLayout();
    entries->setObjectName("entries");
    entries->setSpacing(6);
    contentsLayout->addLayout(entries);
    contentsLayout->addStretch();
    scrollArea->setWidget(scrollAreaWidgetContents);
    verticalLayout->addWidget(scrollArea, 1);

    buttonLayout = new QHBoxLayout();
    // Not "Add &Recipient" and "Clear &All": the window's "&Receive" and
    // "&About" hold R and A, and Qt fires neither of two equal mnemonics.
    addButton = MakeButton(page, "addButton", "Add Re&cipient", ":/icons/add", "Send to multiple recipients at once");
    clearButton = MakeButton(page, "clearButton", "C&lear All", ":/icons/remove", "Remove all transaction fields");
    balanceCaption = MakeLabel(page, "balanceCaption", Translate("Balance:"));
    labelBalance = MakeLabel(page, "labelBalance", QStringLiteral("0.00 TOVAN"));
    labelBalance->setCursor(Qt::IBeamCursor);
    labelBalance->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    sendButton = MakeButton(page, "sendButton", "S&end", ":/icons/send", "Confirm the send action");
    sendButton->setMinimumWidth(150);
    sendButton->setDefault(true);
    buttonLayout->addWidget(addButton);
    buttonLayout->addWidget(clearButton);
    buttonLayout->addWidget(balanceCaption);
    buttonLayout->addWidget(labelBalance);
    buttonLayout->addStretch();
    buttonLayout->addWidget(sendButton);
    verticalLayout->addLayout(buttonLayout);

    // Connects on_sendButton_clicked to the child named sendButton, for which there is no explicit
    // connect. It has to run after the children exist and have their names.
    QMetaObject::connectSlotsByName(page);
}

// The form starts with one row and the coin control frame hidden; attachWalletModel shows the
// frame if the option is on. The last line opens the finished form to prefillRecipient.
SendCoinsDialog::SendCoinsDialog(QWidget* parent) : QDialog(parent), ui(new Ui::SendCoinsDialog)
{
    ui->setupUi(this);
    ui->lineEditCoinControlChange->setPlaceholderText(
        tr("Enter a Tovaline address (e.g. %1)").arg(QLatin1String(EXAMPLE_ADDRESS)));
    ui->lineEditCoinControlChange->setFont(GUIUtil::addressFont());
    ui->frameCoinControl->setVisible(false);
    addEntry();

    connect(ui->addButton, &QPushButton::clicked, this, &SendCoinsDialog::addEntry);
    connect(ui->clearButton, &QPushButton::clicked, this, &SendCoinsDialog::clear);
    connect(ui->pushButtonCoinControl, &QPushButton::clicked, this, &SendCoinsDialog::coinControlButtonClicked);
    connect(ui->checkBoxCoinControlChange, &QCheckBox::stateChanged, this, &SendCoinsDialog::coinControlChangeChecked);
    connect(ui->lineEditCoinControlChange, &QLineEdit::textEdited, this, &SendCoinsDialog::coinControlChangeEdited);

    addCopyAction(ui->labelCoinControlQuantity, tr("Copy quantity"), &SendCoinsDialog::coinControlClipboardQuantity);
    addCopyAction(ui->labelCoinControlAmount, tr("Copy amount"), &SendCoinsDialog::coinControlClipboardAmount);
    addCopyAction(ui->labelCoinControlFee, tr("Copy fee"), &SendCoinsDialog::coinControlClipboardFee);
    addCopyAction(ui->labelCoinControlAfterFee, tr("Copy after fee"), &SendCoinsDialog::coinControlClipboardAfterFee);
    addCopyAction(ui->labelCoinControlBytes, tr("Copy bytes"), &SendCoinsDialog::coinControlClipboardBytes);
    addCopyAction(ui->labelCoinControlPriority, tr("Copy priority"), &SendCoinsDialog::coinControlClipboardPriority);
    addCopyAction(ui->labelCoinControlLowOutput, tr("Copy low output"), &SendCoinsDialog::coinControlClipboardLowOutput);
    addCopyAction(ui->labelCoinControlChange, tr("Copy change"), &SendCoinsDialog::coinControlClipboardChange);
    acceptingRecipients = true;
}

SendCoinsDialog::~SendCoinsDialog() { delete ui; }

void SendCoinsDialog::addCopyAction(QLabel* label, const QString& text, void (SendCoinsDialog::*slot)())
{
    auto* action = new QAction(text, this);
    connect(action, &QAction::triggered, this, slot);
    // The label's ActionsContextMenu policy turns its action list into the right-click menu, so no
    // menu is built here.
    label->addAction(action);
}

void SendCoinsDialog::attachWalletModel(WalletModel* model)
{
    // Kept for rows added later, to which addEntry hands the same model.
    walletModel = model;
    for (SendCoinsEntry* row : rows)
        row->attachWalletModel(model);
    // A null model still reaches the rows above, but nothing is shown or connected for it.
    if (!model || !model->options())
        return;
    // Shown once by hand, as the signal connected next brings only later changes.
    setBalance(model->balance(), model->unconfirmedBalance(), model->immatureBalance());
    connect(model, &WalletModel::balanceChanged, this, &SendCoinsDialog::setBalance);
    OptionsModel* options = model->options();
    connect(options, &OptionsModel::displayUnitChanged, this, &SendCoinsDialog::updateDisplayUnit);
    connect(options, &OptionsModel::displayUnitChanged, this, &SendCoinsDialog::coinControlUpdateLabels);
    connect(options, &OptionsModel::coinControlFeaturesChanged, this, &SendCoinsDialog::coinControlFeatureChanged);
    connect(options, &OptionsModel::transactionFeeChanged, this, &SendCoinsDialog::coinControlUpdateLabels);
    ui->frameCoinControl->setVisible(options->coinControlEnabled());
    coinControlUpdateLabels();
}

PaymentRecipient SendCoinsDialog::recipient(int i) const
{
    // value() gives null for an index outside the list, which is answered with an empty recipient
    // instead of an out-of-range access.
    SendCoinsEntry* row = rows.value(i);
    return row ? row->recipient() : PaymentRecipient();
}

// ---------------------------------------------------------------------------
// Rows

SendCoinsEntry* SendCoinsDialog::addEntry()
{
    // Puts the new row into the layout and the list, then refreshes what depends on the row count.
    // The append has to come before updateRemoveEnabled: with a second row the count is 2 and both
    // rows become removable.
    auto* row = new SendCoinsEntry(this);
    row->attachWalletModel(walletModel);
    ui->entries->addWidget(row);
    // Shown now, not by the layout's queued call, so the size hint below
    // counts it.
    row->show();
    rows.append(row);
    connect(row, &SendCoinsEntry::removeEntry, this, &SendCoinsDialog::removeEntry);
    connect(row, &SendCoinsEntry::payAmountChanged, this, &SendCoinsDialog::coinControlUpdateLabels);
    updateRemoveEnabled();
    row->clear();
    row->focusPayTo();
    // Grows the contents at once, so that the scroll range can cover the new row when
    // scrollToLastRow runs.
    ui->scrollAreaWidgetContents->resize(ui->scrollAreaWidgetContents->sizeHint());
    // Scrolled once the layout has settled, from the event loop: processing
    // pending events here could run a Send click or a payment URI inside
    // whatever called addEntry.
    QTimer::singleShot(0, this, &SendCoinsDialog::scrollToLastRow);
    return row;
}

void SendCoinsDialog::scrollToLastRow()
{
    // The maximum is the bottom of the contents, where the newest row stands.
    if (QScrollBar* bar = ui->scrollArea->verticalScrollBar())
        bar->setValue(bar->maximum());
}

void SendCoinsDialog::removeEntry(SendCoinsEntry* entry)
{
    // A row that has already left the list is ignored, so a repeated signal does no harm.
    if (!rows.removeOne(entry))
        return;
    ui->entries->removeWidget(entry);
    entry->hide();
    // Not deleted directly: the row itself emits the signal that leads here, so its code may still
    // be on the stack. Until the event loop deletes it, it is hidden and out of the layout.
    entry->deleteLater();
    updateRemoveEnabled();
}

void SendCoinsDialog::clear()
{
    // Rows are replaced, not blanked: whether there were five or one, the form ends with a single
    // new row from addEntry.
    while (!rows.isEmpty()) {
        SendCoinsEntry* row = rows.takeFirst();
        ui->entries->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    addEntry();
    updateRemoveEnabled();
    ui->sendButton->setDefault(true);
}

// QDialog's own reject, which Escape triggers, would hide the dialog. This form stays open and is
// emptied instead.
void SendCoinsDialog::reject() { clear(); }

// Keeps the form open in the same way; on_sendButton_clicked calls it after a successful send.
void SendCoinsDialog::accept() { clear(); }

// Has to run after each change of the row count. A lone row is not removable, so there is still
// one to type in; the tab order and the coin control amounts are rebuilt from the current list.
void SendCoinsDialog::updateRemoveEnabled()
{
    const bool enabled = rows.size() > 1;
    for (SendCoinsEntry* row : rows)
        row->setRemoveEnabled(enabled);
    chainTabOrder(nullptr);
    coinControlUpdateLabels();
}

// Threads the tab order through the rows: each row gets the widget that comes before it and
// returns the one the next row is to follow. The last leads to the Add button and on to Send,
// which is returned so that a caller can continue the chain.
QWidget* SendCoinsDialog::chainTabOrder(QWidget* prev)
{
    for (SendCoinsEntry* row : rows)
        prev = row->chainTabOrder(prev);
    if (prev)
        QWidget::setTabOrder(prev, ui->addButton);
    QWidget::setTabOrder(ui->addButton, ui->sendButton);
    return ui->sendButton;
}

SendCoinsEntry* SendCoinsDialog::rowForNewRecipient()
{
    // Reuses the row of an untouched form. One filled row leads to a second, and two rows lead to
    // a third even if both are blank.
    if (rows.size() == 1 && rows.first()->isBlank())
        return rows.first();
    return addEntry();
}

void SendCoinsDialog::prefillAddress(const QString& address) { rowForNewRecipient()->presetAddress(address); }

// Drops the recipient silently while a send is under way, so that the form does not gain a payment
// that the open confirmation does not list.
void SendCoinsDialog::prefillRecipient(const PaymentRecipient& recipient)
{
    if (!acceptingRecipients)
        return;
    rowForNewRecipient()->fillFrom(recipient);
}

bool SendCoinsDialog::openPaymentUri(const QString& uri)
{
    PaymentRecipient parsed;
    if (!GUIUtil::parsePaymentUri(uri, &parsed))
        return false;
    // Tested before a row is touched, so a malformed address leaves the form as it was. The return
    // value speaks of the URI, not of whether a row took it.
    if (!CSarvexAddress(parsed.address.toStdString()).IsWellFormed())
        return false;
    prefillRecipient(parsed);
    return true;
}

// ---------------------------------------------------------------------------
// Balance

void SendCoinsDialog::setBalance(qint64 balance, qint64 /*unconfirmedBalance*/, qint64 /*immatureBalance*/)
{
    // Without options there is no display unit to write in. Only the first amount is shown, which
    // is why updateDisplayUnit can pass zeros for the other two.
    if (!walletModel || !walletModel->options())
        return;
    ui->labelBalance->setText(SarvexUnits::formatAmountWithUnit(walletModel->options()->displayUnit(), balance));
}

void SendCoinsDialog::updateDisplayUnit()
{
    if (walletModel)
        setBalance(walletModel->balance(), 0, 0);
}

// ---------------------------------------------------------------------------
// Sending

bool SendCoinsDialog::collectRecipients(QList<PaymentRecipient>& recipients)
{
    // Goes on after a bad row, so that checkEntry runs on each of them. When the result is false
    // the list may hold just the good rows and must not be sent.
    bool valid = true;
    for (SendCoinsEntry* row : rows) {
        if (row->checkEntry())
            recipients.append(row->recipient());
        else
            valid = false;
    }
    return valid;
}

bool SendCoinsDialog::confirmRecipients(const QList<PaymentRecipient>& recipients)
{
    QStringList lines;
    // Amounts are written in whole coins whatever the display unit is. Label and address are
    // escaped because the box renders rich text, and the three-argument arg() fills the places in
    // one pass, so a %3 typed into a label stays as typed.
    for (const PaymentRecipient& recipient : recipients)
        lines.append(tr("<b>%1</b> to %2 (%3)")
                         .arg(SarvexUnits::formatAmountWithUnit(SarvexUnits::UnitWhole, recipient.amount),
                              recipient.label.toHtmlEscaped(), recipient.address.toHtmlEscaped()));
    QMessageBox question(QMessageBox::Question, tr("Confirm send coins"),
                         tr("Are you sure you want to send %1?").arg(lines.join(tr(" and "))),
                         QMessageBox::Yes | QMessageBox::Cancel, this);
    question.setTextFormat(Qt::RichText);
    // Enter in an untouched box cancels, and so does closing it; only a chosen Yes returns true.
    question.setDefaultButton(QMessageBox::Cancel);
    return question.exec() == QMessageBox::Yes;
}

// The order is fixed: check, confirm, unlock, send, report. Leaving early or failing keeps the
// rows, so the user can correct them and try again.
void SendCoinsDialog::on_sendButton_clicked()
{
    if (!walletModel)
        return;
    QList<PaymentRecipient> recipients;
    if (!collectRecipients(recipients) || recipients.isEmpty())
        return;

    // The boxes below run nested event loops: no recipient is taken in
    // until the send is over.
    acceptingRecipients = false;
    // Sets the flag in its destructor, so each return below, and an exception too, makes the form
    // accept recipients again.
    struct Reopen {
        bool& flag;
        ~Reopen() { flag = true; }
    } reopen{acceptingRecipients};
    if (!confirmRecipients(recipients))
        return;
    // Requested after the confirmation, so a cancelled send does not lead to an unlock. As a named
    // local the guard lives past sendPayment, where a temporary would be gone at once. An invalid
    // guard ends the send without a message here.
    const UnlockGuard guard = walletModel->beginUnlock();
    if (!guard.isValid())
        return;
    // With coin control off the wallet gets null instead of the shared selection and picks the
    // inputs without it.
    const SendResult result =
        walletModel->sendPayment(recipients, coinControlOn() ? CoinControlDialog::sharedSelection : nullptr);
    showSendResult(result);
    if (result.code == SendOk) {
        accept();
        CoinControlDialog::sharedSelection->UnchooseAll();
        // Needed again after UnchooseAll: accept() has already refreshed the labels through
        // addEntry, but at that point the spent inputs were still chosen.
        coinControlUpdateLabels();
    }
}

// Turns a failure into one warning box. Success and an abort return without a word. The text
// starts out empty, so a new result code needs its own case here.
void SendCoinsDialog::showSendResult(const SendResult& result)
{
    QString text;
    switch (result.code) {
    case SendOk:
    case SendAborted:
        return;
    case SendInvalidAmount:
        text = tr("The amount to pay must be larger than 0.");
        break;
    case SendInvalidAddress:
        text = tr("The recipient address is not valid, please recheck.");
        break;
    case SendExceedsBalance:
        text = tr("The amount exceeds your balance.");
        break;
    // The one message with a figure, the fee in whole coins: 10000 base units read 0.0001 TOVAN.
    case SendWithFeeExceedsBalance:
        text = tr("The total exceeds your balance when the %1 transaction fee is included.")
                   .arg(SarvexUnits::formatAmountWithUnit(SarvexUnits::UnitWhole, result.requiredFee));
        break;
    case SendDuplicateAddress:
        text = tr("Duplicate address found, can only send to each address once per send operation.");
        break;
    case SendCreateFailed:
        text = tr("Error: Transaction creation failed!");
        break;
    case SendCommitFailed:
        text = tr("Error: The transaction was rejected. This might happen if some of the coins in your wallet were "
                  "already spent, such as if you used a copy of wallet.dat and coins were spent in the copy but not "
                  "marked as spent here.");
        break;
    }
    QMessageBox box(QMessageBox::Warning, tr("Send Coins"), text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

// ---------------------------------------------------------------------------
// Coin control

bool SendCoinsDialog::coinControlOn() const
{
    // False until both a wallet model and its options exist, so code behind this test can use them
    // without null checks.
    return walletModel && walletModel->options() && walletModel->options()->coinControlEnabled();
}

// Hiding the frame also resets the shared selection; otherwise a choice the user can no longer see
// would still be there when the option is turned on again.
void SendCoinsDialog::coinControlFeatureChanged(bool on)
{
    ui->frameCoinControl->setVisible(on);
    if (!on && walletModel)
        CoinControlDialog::sharedSelection->Reset();
}

void SendCoinsDialog::coinControlButtonClicked()
{
    // The result of exec() is not read, since the choice lives in the shared selection: the labels
    // are refreshed however the dialog was closed.
    CoinControlDialog dialog;
    dialog.attachWalletModel(walletModel);
    dialog.exec();
    coinControlUpdateLabels();
}

void SendCoinsDialog::coinControlChangeChecked(int state)
{
    // Ticking takes over the text already in the field, because textEdited fires only on user
    // edits. Unticking sets the empty destination, which drops the custom address while the field
    // keeps its text.
    if (walletModel) {
        CoinControlDialog::sharedSelection->destCustomChange =
            state == Qt::Checked ? CSarvexAddress(ui->lineEditCoinControlChange->text().toStdString()).GetDestination()
                                 : TxDestination(CNoDestination());
    }
    ui->lineEditCoinControlChange->setEnabled(state == Qt::Checked);
    ui->labelCoinControlChangeLabel->setVisible(state == Qt::Checked);
}

// Takes over the change address as the user types and explains it beside the field. The cases are
// tried in order: empty, malformed, labelled in the address book, a key of the wallet, unknown.
// The first that fits decides the label.
void SendCoinsDialog::coinControlChangeEdited(const QString& text)
{
    if (!walletModel)
        return;
    const CSarvexAddress address(text.toStdString());
    // In force even when a warning below says the address is not the wallet's.
    CoinControlDialog::sharedSelection->destCustomChange = address.GetDestination();
    QLabel* label = ui->labelCoinControlChangeLabel;
    // Undoes the red that a warning for the previous text may have left.
    label->setStyleSheet(QStringLiteral("QLabel{color:black;}"));
    if (text.isEmpty()) {
        label->clear();
        return;
    }
    const auto warn = [label](const QString& warning) {
        label->setStyleSheet(QStringLiteral("QLabel{color:red;}"));
        label->setText(warning);
    };
    if (!address.IsWellFormed()) {
        warn(tr("Warning: Invalid Tovaline address"));
        return;
    }
    // A labelled address ends the check here, before the wallet is asked for its key. Without an
    // address table the label counts as empty and the check goes on.
    const QString bookLabel = walletModel->addressTable() ? walletModel->addressTable()->labelFor(text) : QString();
    if (!bookLabel.isEmpty()) {
        label->setText(bookLabel);
        return;
    }
    const TxDestination dest = address.GetDestination();
    CPubKey pubkey;
    // Only a CKeyID can be looked up with publicKeyFor. Other kinds of destination, and keys for
    // which the lookup fails, get the warning.
    if (const CKeyID* keyId = std::get_if<CKeyID>(&dest); keyId && walletModel->publicKeyFor(*keyId, pubkey))
        label->setText(tr("(no label)"));
    else
        warn(tr("Warning: Unknown change address"));
}

// Brings the coin control area in line with the rows and the selection. It is called after changes
// to rows, amounts, display unit, fee or chosen inputs. While coin control is off it returns at
// once and leaves the shared amounts as they are.
void SendCoinsDialog::coinControlUpdateLabels()
{
    if (!coinControlOn())
        return;
    // Rebuilt from scratch, so that removed rows no longer count: rows of 1 and 2 coins give
    // 100000000 and 200000000.
    CoinControlDialog::recipientAmounts.clear();
    for (SendCoinsEntry* row : rows)
        CoinControlDialog::recipientAmounts.append(row->recipient().amount);
    // With chosen inputs the summary is worked out for this dialog and shown. With none chosen
    // there is nothing to sum up, so the figures and the funds warning give way to the automatic
    // note.
    if (CoinControlDialog::sharedSelection->HasChosen()) {
        CoinControlDialog::refreshSelectionSummary(walletModel, this);
        ui->labelCoinControlAutomaticallySelected->hide();
        ui->widgetCoinControl->show();
    } else {
        ui->labelCoinControlAutomaticallySelected->show();
        ui->widgetCoinControl->hide();
        ui->labelCoinControlInsuffFunds->hide();
    }
}

// ---------------------------------------------------------------------------
// Copying the summary

void SendCoinsDialog::coinControlClipboardQuantity() { GUIUtil::copyToClipboard(ui->labelCoinControlQuantity->text()); }
// The label ends in a unit, which is cut off: 1.50 TOVAN is copied as 1.50.
void SendCoinsDialog::coinControlClipboardAmount()
{
    GUIUtil::copyToClipboard(FirstWord(ui->labelCoinControlAmount->text()));
}
void SendCoinsDialog::coinControlClipboardFee() { GUIUtil::copyToClipboard(FirstWord(ui->labelCoinControlFee->text())); }
void SendCoinsDialog::coinControlClipboardAfterFee()
{
    GUIUtil::copyToClipboard(FirstWord(ui->labelCoinControlAfterFee->text()));
}
// Copied whole, unlike the amounts, as there is no unit to cut off.
void SendCoinsDialog::coinControlClipboardBytes() { GUIUtil::copyToClipboard(ui->labelCoinControlBytes->text()); }
void SendCoinsDialog::coinControlClipboardPriority() { GUIUtil::copyToClipboard(ui->labelCoinControlPriority->text()); }
void SendCoinsDialog::coinControlClipboardLowOutput()
{
    GUIUtil::copyToClipboard(ui->labelCoinControlLowOutput->text());
}
// Cuts the unit in the same way as the amount, fee and after-fee copies.
void SendCoinsDialog::coinControlClipboardChange()
{
    GUIUtil::copyToClipboard(FirstWord(ui->labelCoinControlChange->text()));
}
