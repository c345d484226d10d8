// QValidatedLineEdit: a line edit that can be marked invalid (light red
// background) until the user edits the text or focuses the field.
#ifndef TOVALINE_QT_QVALIDATEDLINEEDIT_H
#define TOVALINE_QT_QVALIDATEDLINEEDIT_H

#include <QLineEdit>

class QValidatedLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit QValidatedLineEdit(QWidget* parent = nullptr);
    // Marks valid and clears the text.
    void resetInput();
    bool isValid() const { return valid; }

public slots:
    void setValid(bool valid);
    void markValid();

protected:
    void focusInEvent(QFocusEvent* event) override;

private:
    bool valid = true;
};

#endif
