// The options dialog: the options model's rows on four tabs, stored by OK
// or Apply, with a check of the proxy address.
#ifndef TOVALINE_QT_OPTIONSDIALOG_H
#define TOVALINE_QT_OPTIONSDIALOG_H

#include <QDialog>

class MonitoredDataMapper;
class OptionsModel;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QVBoxLayout;
class QValidatedLineEdit;
class QValueComboBox;
class SarvexAmountField;

namespace Ui {
struct OptionsDialog {
    QVBoxLayout* verticalLayout = nullptr;
    QTabWidget* tabWidget = nullptr;
    QWidget* tabMain = nullptr;
    QLabel* transactionFeeInfoLabel = nullptr;
    QLabel* transactionFeeLabel = nullptr;
    SarvexAmountField* transactionFee = nullptr;
    QCheckBox* sarvexAtStartup = nullptr;
    QPushButton* resetButton = nullptr;
    QWidget* tabNetwork = nullptr;
    QCheckBox* mapPortUpnp = nullptr;
    QCheckBox* connectSocks = nullptr;
    QLabel* proxyIpLabel = nullptr;
    QValidatedLineEdit* proxyIp = nullptr;
    QLabel* proxyPortLabel = nullptr;
    QLineEdit* proxyPort = nullptr;
    QLabel* socksVersionLabel = nullptr;
    QValueComboBox* socksVersion = nullptr;
    QWidget* tabWindow = nullptr;
    QCheckBox* minimizeToTray = nullptr;
    QCheckBox* minimizeOnClose = nullptr;
    QWidget* tabDisplay = nullptr;
    QLabel* langLabel = nullptr;
    QValueComboBox* lang = nullptr;
    QLabel* unitLabel = nullptr;
    QValueComboBox* unit = nullptr;
    QCheckBox* displayAddresses = nullptr;
    QCheckBox* coinControlFeatures = nullptr;
    QLabel* statusLabel = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QPushButton* applyButton = nullptr;

    void setupUi(QDialog* dialog);
};
} // namespace Ui

class OptionsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit OptionsDialog(QWidget* parent = nullptr);
    ~OptionsDialog() override;

    void attachOptionsModel(OptionsModel* model);
    void mapOptionWidgets();

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private slots:
    void enableApplyButton();
    void disableApplyButton();
    void enableSaveButtons();
    void disableSaveButtons();
    void setSaveButtonState(bool fState);
    void on_resetButton_clicked();
    void on_okButton_clicked();
    void on_cancelButton_clicked();
    void on_applyButton_clicked();
    void showRestartWarning_Proxy();
    void showRestartWarning_Lang();
    void updateDisplayUnit();
    void handleProxyIpValid(QValidatedLineEdit* object, bool fState);

signals:
    void proxyIpValid(QValidatedLineEdit* object, bool fValid);

private:
    // Checks the proxy field now; false when it holds no address literal.
    bool recheckProxyIp();

    Ui::OptionsDialog* ui;
    OptionsModel* model = nullptr;
    MonitoredDataMapper* mapper = nullptr;
    bool fProxyRestartWarningShown = false;
    bool fLanguageRestartWarningShown = false;
    bool fProxyIpValid = true;
};

#endif
