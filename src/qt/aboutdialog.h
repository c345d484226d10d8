// The program's about box: logo, name and version, copyright and credits.
#ifndef TOVALINE_QT_ABOUTDIALOG_H
#define TOVALINE_QT_ABOUTDIALOG_H

#include <QDialog>

class ClientModel;
class QDialogButtonBox;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace Ui {
struct AboutDialog {
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QLabel* label_4 = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QLabel* label = nullptr;
    QLabel* versionLabel = nullptr;
    QLabel* copyrightLabel = nullptr;
    QLabel* label_2 = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

    void setupUi(QDialog* dialog);
};
} // namespace Ui

class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AboutDialog(QWidget* parent = nullptr);
    ~AboutDialog() override;

    void attachClientModel(ClientModel* model);

private slots:
    void on_buttonBox_accepted();

private:
    Ui::AboutDialog* ui;
};

#endif
