#include "qt/optionsdialog.h"

#include "qt/monitoreddatamapper.h"
#include "qt/optionsmodel.h"
#include "qt/qvalidatedlineedit.h"
#include "qt/qvaluecombobox.h"
#include "qt/sarvexamountfield.h"
#include "qt/sarvexunits.h"

#include "netbase.h"

#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

QString tr(const char* text) { return OptionsDialog::tr(text); }

QCheckBox* CheckBox(QWidget* parent, const char* pszName, const QString& text, const QString& tip)
{
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(pszName);
    box->setToolTip(tip);
    return box;
}

QLabel* Label(QWidget* parent, const char* pszName, const QString& text, QWidget* buddy = nullptr)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(pszName);
    label->setTextFormat(Qt::PlainText);
    if (buddy != nullptr)
        label->setBuddy(buddy);
    return label;
}

QHBoxLayout* Row(const char* pszName)
{
    auto* row = new QHBoxLayout();
    row->setObjectName(pszName);
    return row;
}

QSpacerItem* RowSpacer() { return new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum); }
QSpacerItem* ColumnSpacer() { return new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding); }

QWidget* Tab(QTabWidget* tabs, const char* pszName, const QString& title, QVBoxLayout*& layout)
{
    auto* tab = new QWidget();
    tab->setObjectName(pszName);
    layout = new QVBoxLayout(tab);
    tabs->addTab(tab, title);
    return tab;
}

// An address literal (IPv4, IPv6 or onion, with or without a port).
bool IsProxyAddress(const QString& text)
{
    CService service;
    return ResolveServiceLiteral(text.toStdString(), service, 0);
}

} // namespace

void Ui::OptionsDialog::setupUi(QDialog* dialog)
{
    if (dialog->objectName().isEmpty())
        dialog->setObjectName("OptionsDialog");
    dialog->resize(540, 380);
    dialog->setModal(true);
    dialog->setWindowTitle(tr("Options"));
    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setObjectName("verticalLayout");
    tabWidget = new QTabWidget(dialog);
    tabWidget->setObjectName("tabWidget");
    verticalLayout->addWidget(tabWidget);

    QVBoxLayout* layout = nullptr;
    tabMain = Tab(tabWidget, "tabMain", tr("&Main"), layout);
    transactionFeeInfoLabel = Label(tabMain, "transactionFeeInfoLabel",
                                    tr("Optional transaction fee per kB that helps make sure your transactions are "
                                       "processed quickly. Most transactions are 1 kB."));
    transactionFeeInfoLabel->setWordWrap(true);
    layout->addWidget(transactionFeeInfoLabel);
    QHBoxLayout* row = Row("horizontalLayout_1_Main");
    transactionFee = new SarvexAmountField(tabMain);
    transactionFee->setObjectName("transactionFee");
    transactionFeeLabel = Label(tabMain, "transactionFeeLabel", tr("Pay transaction &fee"), transactionFee);
    row->addWidget(transactionFeeLabel);
    row->addWidget(transactionFee);
    row->addItem(RowSpacer());
    layout->addLayout(row);
    sarvexAtStartup = CheckBox(tabMain, "sarvexAtStartup", tr("&Start Tovaline on system login"),
                               tr("Automatically start Tovaline after logging in to the system."));
    layout->addWidget(sarvexAtStartup);
    layout->addItem(ColumnSpacer());
    row = Row("horizontalLayout_2_Main");
    row->addItem(RowSpacer());
    resetButton = new QPushButton(tr("&Reset Options"), tabMain);
    resetButton->setObjectName("resetButton");
    resetButton->setToolTip(tr("Reset all client options to default."));
    resetButton->setAutoDefault(false);
    row->addWidget(resetButton);
    layout->addLayout(row);

    tabNetwork = Tab(tabWidget, "tabNetwork", tr("&Network"), layout);
    mapPortUpnp = CheckBox(tabNetwork, "mapPortUpnp", tr("Map port using &UPnP"),
                           tr("Automatically open the Tovaline client port on the router. This only works when your "
                              "router supports UPnP and it is enabled."));
    layout->addWidget(mapPortUpnp);
    connectSocks = CheckBox(tabNetwork, "connectSocks", tr("&Connect through SOCKS proxy:"),
                            tr("Connect to the Tovaline network through a SOCKS proxy (e.g. when connecting through Tor)."));
    layout->addWidget(connectSocks);
    row = Row("horizontalLayout_Network");
    proxyIp = new QValidatedLineEdit(tabNetwork);
    proxyIp->setObjectName("proxyIp");
    proxyIp->setMaximumWidth(140);
    proxyIp->setToolTip(tr("IP address of the proxy (e.g. 127.0.0.1)"));
    proxyIpLabel = Label(tabNetwork, "proxyIpLabel", tr("Proxy &IP:"), proxyIp);
    proxyPort = new QLineEdit(tabNetwork);
    proxyPort->setObjectName("proxyPort");
    proxyPort->setMaximumWidth(55);
    proxyPort->setToolTip(tr("Port of the proxy (e.g. 9050)"));
    proxyPortLabel = Label(tabNetwork, "proxyPortLabel", tr("&Port:"), proxyPort);
    socksVersion = new QValueComboBox(tabNetwork);
    socksVersion->setObjectName("socksVersion");
    socksVersion->setToolTip(tr("SOCKS version of the proxy (e.g. 5)"));
    socksVersionLabel = Label(tabNetwork, "socksVersionLabel", tr("SOCKS &Version:"), socksVersion);
    for (QWidget* widget : std::initializer_list<QWidget*>{proxyIpLabel, proxyIp, proxyPortLabel, proxyPort,
                                                           socksVersionLabel, socksVersion})
        row->addWidget(widget);
    row->addItem(RowSpacer());
    layout->addLayout(row);
    layout->addItem(ColumnSpacer());

    tabWindow = Tab(tabWidget, "tabWindow", tr("&Window"), layout);
    minimizeToTray = CheckBox(tabWindow, "minimizeToTray", tr("&Minimize to the tray instead of the taskbar"),
                              tr("Show only a tray icon after minimizing the window."));
    layout->addWidget(minimizeToTray);
    minimizeOnClose = CheckBox(tabWindow, "minimizeOnClose", tr("M&inimize on close"),
                               tr("Minimize instead of exit the application when the window is closed. When this "
                                  "option is enabled, the application will be closed only after selecting Quit in the "
                                  "menu."));
    layout->addWidget(minimizeOnClose);
    layout->addItem(ColumnSpacer());

    tabDisplay = Tab(tabWidget, "tabDisplay", tr("&Display"), layout);
    row = Row("horizontalLayout_1_Display");
    lang = new QValueComboBox(tabDisplay);
    lang->setObjectName("lang");
    lang->setToolTip(tr("The user interface language can be set here. This setting will take effect after restarting "
                        "Tovaline."));
    langLabel = Label(tabDisplay, "langLabel", tr("User Interface &language:"), lang);
    row->addWidget(langLabel);
    row->addWidget(lang);
    layout->addLayout(row);
    row = Row("horizontalLayout_2_Display");
    unit = new QValueComboBox(tabDisplay);
    unit->setObjectName("unit");
    unit->setToolTip(tr("Choose the default subdivision unit to show in the interface and when sending coins."));
    unitLabel = Label(tabDisplay, "unitLabel", tr("&Unit to show amounts in:"), unit);
    row->addWidget(unitLabel);
    row->addWidget(unit);
    layout->addLayout(row);
    displayAddresses = CheckBox(tabDisplay, "displayAddresses", tr("&Display addresses in transaction list"),
                                tr("Whether to show Tovaline addresses in the transaction list or not."));
    layout->addWidget(displayAddresses);
    coinControlFeatures = CheckBox(tabDisplay, "coinControlFeatures", tr("Display coin &control features (experts only!)"),
                                   tr("Whether to show coin control features or not."));
    layout->addWidget(coinControlFeatures);
    layout->addItem(ColumnSpacer());
    tabWidget->setCurrentIndex(0);

    row = Row("horizontalLayout_Buttons");
    row->addItem(new QSpacerItem(40, 48, QSizePolicy::Expanding, QSizePolicy::Minimum));
    statusLabel = Label(dialog, "statusLabel", QString());
    QFont bold = statusLabel->font();
    bold.setBold(true);
    statusLabel->setFont(bold);
    statusLabel->setWordWrap(true);
    row->addWidget(statusLabel);
    row->addItem(new QSpacerItem(40, 48, QSizePolicy::Expanding, QSizePolicy::Minimum));
    okButton = new QPushButton(tr("&OK"), dialog);
    okButton->setObjectName("okButton");
    cancelButton = new QPushButton(tr("&Cancel"), dialog);
    cancelButton->setObjectName("cancelButton");
    cancelButton->setAutoDefault(false);
    applyButton = new QPushButton(tr("&Apply"), dialog);
    applyButton->setObjectName("applyButton");
    applyButton->setAutoDefault(false);
    row->addWidget(okButton);
    row->addWidget(cancelButton);
    row->addWidget(applyButton);
    verticalLayout->addLayout(row);
    QMetaObject::connectSlotsByName(dialog);
}

OptionsDialog::OptionsDialog(QWidget* parent) : QDialog(parent), ui(new Ui::OptionsDialog)
{
    ui->setupUi(this);

    ui->mapPortUpnp->setEnabled(false); // the desktop wallet maps no ports
    ui->proxyIp->setEnabled(false);
    ui->proxyPort->setEnabled(false);
    ui->proxyPort->setValidator(new QIntValidator(1, 65535, this));
    ui->socksVersion->setEnabled(false);
    ui->socksVersion->addItem("5", 5);
    ui->socksVersion->addItem("4", 4);
    ui->socksVersion->setCurrentIndex(0);

    connect(ui->connectSocks, &QCheckBox::toggled, ui->proxyIp, &QWidget::setEnabled);
    connect(ui->connectSocks, &QCheckBox::toggled, ui->proxyPort, &QWidget::setEnabled);
    connect(ui->connectSocks, &QCheckBox::toggled, ui->socksVersion, &QWidget::setEnabled);
    connect(ui->connectSocks, &QCheckBox::clicked, this, &OptionsDialog::showRestartWarning_Proxy);
    ui->proxyIp->installEventFilter(this);

    ui->lang->addItem("(" + tr("default") + ")", QString());
    const QStringList translations = QDir(":translations").entryList(QDir::NoFilter, QDir::Name | QDir::IgnoreCase);
    for (const QString& name : translations) {
        const QLocale locale(name);
        QString text = locale.nativeLanguageName();
        if (name.contains('_'))
            text += " - " + locale.nativeCountryName();
        ui->lang->addItem(text + " (" + name + ")", name);
    }
    ui->unit->setModel(new SarvexUnits(this));

    mapper = new MonitoredDataMapper(this);
    mapper->setSubmitPolicy(QDataWidgetMapper::ManualSubmit);
    mapper->setOrientation(Qt::Vertical);
    connect(mapper, &MonitoredDataMapper::viewModified, this, &OptionsDialog::enableApplyButton);
    connect(mapper, &QDataWidgetMapper::currentIndexChanged, this, &OptionsDialog::disableApplyButton);
    connect(this, &OptionsDialog::proxyIpValid, this, &OptionsDialog::handleProxyIpValid);
}

OptionsDialog::~OptionsDialog() { delete ui; }

void OptionsDialog::attachOptionsModel(OptionsModel* modelIn)
{
    model = modelIn;
    if (model != nullptr) {
        connect(model, &OptionsModel::displayUnitChanged, this, &OptionsDialog::updateDisplayUnit);
        mapper->setModel(model);
        mapOptionWidgets();
        mapper->toFirst();
    }
    updateDisplayUnit();
    connect(ui->lang, &QValueComboBox::valueChanged, this, &OptionsDialog::showRestartWarning_Lang);
    disableApplyButton();
}

void OptionsDialog::mapOptionWidgets()
{
    // The order of the writes of a submit: rows 4 to 7 apply the proxy at once.
    mapper->mapAndWatch(ui->transactionFee, OptionsModel::OptTransactionFee);
    mapper->mapAndWatch(ui->sarvexAtStartup, OptionsModel::OptStartOnLogin);
    mapper->mapAndWatch(ui->mapPortUpnp, OptionsModel::OptMapPortUpnp);
    mapper->mapAndWatch(ui->connectSocks, OptionsModel::OptProxyEnabled);
    mapper->mapAndWatch(ui->proxyIp, OptionsModel::OptProxyHost);
    mapper->mapAndWatch(ui->proxyPort, OptionsModel::OptProxyPort);
    mapper->mapAndWatch(ui->socksVersion, OptionsModel::OptSocksVersion);
    mapper->mapAndWatch(ui->minimizeToTray, OptionsModel::OptMinimizeToTray);
    mapper->mapAndWatch(ui->minimizeOnClose, OptionsModel::OptMinimizeOnClose);
    mapper->mapAndWatch(ui->lang, OptionsModel::OptLanguage);
    mapper->mapAndWatch(ui->unit, OptionsModel::OptDisplayUnit);
    mapper->mapAndWatch(ui->displayAddresses, OptionsModel::OptDisplayAddresses);
    mapper->mapAndWatch(ui->coinControlFeatures, OptionsModel::OptCoinControl);
}

void OptionsDialog::enableApplyButton()
{
    // Not while the proxy address is refused: Apply would store it.
    ui->applyButton->setEnabled(fProxyIpValid);
}

void OptionsDialog::disableApplyButton() { ui->applyButton->setEnabled(false); }

void OptionsDialog::enableSaveButtons()
{
    if (fProxyIpValid)
        setSaveButtonState(true);
}

void OptionsDialog::disableSaveButtons() { setSaveButtonState(false); }

void OptionsDialog::setSaveButtonState(bool fState)
{
    ui->applyButton->setEnabled(fState);
    ui->okButton->setEnabled(fState);
}

void OptionsDialog::on_resetButton_clicked()
{
    if (model == nullptr)
        return;
    const QMessageBox::StandardButton answer = QMessageBox::question(
        this, tr("Confirm options reset"),
        tr("Some settings may require a client restart to take effect.") + "<br><br>" + tr("Do you want to proceed?"),
        QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
    if (answer == QMessageBox::Cancel)
        return;
    disableApplyButton();
    fProxyRestartWarningShown = true;
    fLanguageRestartWarningShown = true;
    model->restoreDefaults();
    mapper->toFirst();
    mapper->submit();
    fProxyRestartWarningShown = false;
    fLanguageRestartWarningShown = false;
}

bool OptionsDialog::recheckProxyIp()
{
    // A shortcut (Alt+O) presses OK without the field losing the focus.
    emit proxyIpValid(ui->proxyIp, IsProxyAddress(ui->proxyIp->text()));
    return fProxyIpValid;
}

void OptionsDialog::on_okButton_clicked()
{
    if (!recheckProxyIp())
        return;
    mapper->submit();
    accept();
}

void OptionsDialog::on_cancelButton_clicked() { reject(); }

void OptionsDialog::on_applyButton_clicked()
{
    if (!recheckProxyIp())
        return;
    mapper->submit();
    disableApplyButton();
}

void OptionsDialog::showRestartWarning_Proxy()
{
    if (fProxyRestartWarningShown)
        return;
    QMessageBox::warning(this, tr("Warning"), tr("This setting will take effect after restarting Tovaline."),
                         QMessageBox::Ok);
    fProxyRestartWarningShown = true;
}

void OptionsDialog::showRestartWarning_Lang()
{
    if (fLanguageRestartWarningShown)
        return;
    QMessageBox::warning(this, tr("Warning"), tr("This setting will take effect after restarting Tovaline."),
                         QMessageBox::Ok);
    fLanguageRestartWarningShown = true;
}

void OptionsDialog::updateDisplayUnit()
{
    if (model != nullptr)
        ui->transactionFee->selectUnit(model->displayUnit());
}

void OptionsDialog::handleProxyIpValid(QValidatedLineEdit* object, bool fState)
{
    fProxyIpValid = fState;
    if (fState) {
        enableSaveButtons();
        ui->statusLabel->clear();
    } else {
        disableSaveButtons();
        object->setValid(false);
        ui->statusLabel->setStyleSheet("QLabel { color: red; }");
        ui->statusLabel->setText(tr("The supplied proxy address is invalid."));
    }
}

bool OptionsDialog::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::FocusOut && object == ui->proxyIp)
        emit proxyIpValid(ui->proxyIp, IsProxyAddress(ui->proxyIp->text()));
    return QDialog::eventFilter(object, event);
}
