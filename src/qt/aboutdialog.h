// The about box: the program's name and full version.
//
// GUI thread only.
#ifndef TOVALINE_QT_ABOUTDIALOG_H
#define TOVALINE_QT_ABOUTDIALOG_H

#include <QDialog>

class ClientModel;
class QLabel;

class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AboutDialog(QWidget* parent = nullptr);
    // Shows the model's version text; none leaves the box as it is.
    void attachClientModel(ClientModel* model);

private:
    QLabel* versionLabel;
};

#endif
