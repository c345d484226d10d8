// The options dialog: edits the persisted options of an options model and
// applies them on OK.
//
// GUI thread only.
#ifndef TOVALINE_QT_OPTIONSDIALOG_H
#define TOVALINE_QT_OPTIONSDIALOG_H

#include <QDialog>

class OptionsModel;
class QCheckBox;
class QComboBox;

class OptionsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit OptionsDialog(QWidget* parent = nullptr);
    void attachOptionsModel(OptionsModel* model);

private:
    void apply();

    OptionsModel* optionsModel = nullptr;
    QComboBox* unit;
    QCheckBox* minimizeToTray;
    QCheckBox* minimizeOnClose;
};

#endif
