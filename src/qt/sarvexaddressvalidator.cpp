/*
 * Cleans typed or pasted address text in place, then judges what is left by its characters alone;
 * emptied text counts as Intermediate.
 */
#include "sarvexaddressvalidator.h"

#include <algorithm>

namespace {

bool IsDroppedCharacter(QChar c)
{
    return c.isSpace() || c == QChar(0x200B) || c == QChar(0xFEFF);
}

bool IsBase58Character(QChar c)
{
    const ushort u = c.unicode();
    return (u >= '1' && u <= '9') || (u >= 'A' && u <= 'Z' && u != 'I' && u != 'O') ||
           (u >= 'a' && u <= 'z' && u != 'l');
}

} // namespace

SarvexAddressValidator::SarvexAddressValidator(QObject* parent) : QValidator(parent) {}

QValidator::State SarvexAddressValidator::validate(QString& input, int&) const
{
    // Goes backwards so that a removal does not shift characters still to be examined.
    for (int i = input.size() - 1; i >= 0; --i) {
        if (IsDroppedCharacter(input[i]))
            input.remove(i, 1);
    }
    if (input.isEmpty())
        return Intermediate;
    return std::all_of(input.cbegin(), input.cend(), IsBase58Character) ? Acceptable : Invalid;
}
