#include "sarvexaddressvalidator.h"

#include <gtest/gtest.h>

TEST(SarvexAddressValidatorTest, CleansAndChecksCharacters)
{
    const struct {
        QString input;
        QString cleaned;
        QValidator::State state;
    } cases[] = {
        {QStringLiteral(" 1Abc def\n"), QStringLiteral("1Abcdef"), QValidator::Acceptable},
        {QStringLiteral("1Ab\u200Bc\uFEFFd"), QStringLiteral("1Abcd"), QValidator::Acceptable},
        {QStringLiteral("\t\u00A0\u2028\u3000 "), QString(), QValidator::Intermediate},
        {QString(), QString(), QValidator::Intermediate},
        {QStringLiteral("1Ab0"), QStringLiteral("1Ab0"), QValidator::Invalid},
        {QStringLiteral("1AbO"), QStringLiteral("1AbO"), QValidator::Invalid},
        {QStringLiteral("1AbI"), QStringLiteral("1AbI"), QValidator::Invalid},
        {QStringLiteral("1Abl"), QStringLiteral("1Abl"), QValidator::Invalid},
        {QStringLiteral("1Ab-"), QStringLiteral("1Ab-"), QValidator::Invalid},
        {QStringLiteral("1Ab\u00E9"), QStringLiteral("1Ab\u00E9"), QValidator::Invalid},
        {QStringLiteral("123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"),
         QStringLiteral("123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"), QValidator::Acceptable},
    };
    SarvexAddressValidator validator;
    for (const auto& c : cases) {
        QString text = c.input;
        int pos = 3;
        EXPECT_EQ(validator.validate(text, pos), c.state) << c.input.toStdString();
        EXPECT_EQ(text, c.cleaned);
        EXPECT_EQ(pos, 3);
    }
}
