/*
 * Tints the field red while its input is marked invalid; typing, focusing or resetting removes the
 * mark.
 */
#include "qvalidatedlineedit.h"

QValidatedLineEdit::QValidatedLineEdit(QWidget* parent) : QLineEdit(parent)
{
    connect(this, &QLineEdit::textChanged, this, &QValidatedLineEdit::markValid);
}

void QValidatedLineEdit::setValid(bool newValid)
{
    // Typing calls this at every text change, so an unchanged state skips the costly style sheet
    // update.
    if (newValid == valid)
        return;
    setStyleSheet(newValid ? QString() : QStringLiteral("background:#FF8080"));
    valid = newValid;
}

void QValidatedLineEdit::markValid()
{
    setValid(true);
}

void QValidatedLineEdit::resetInput()
{
    setValid(true);
    clear();
}

void QValidatedLineEdit::focusInEvent(QFocusEvent* event)
{
    setValid(true);
    QLineEdit::focusInEvent(event);
}
