/*
 * Checks two input widgets: a line edit whose invalid mark is cleared by typing, focus or a reset,
 * and a combo box that selects and reports entries by their data instead of their index.
 */
#include "qvalidatedlineedit.h"
#include "qvaluecombobox.h"

#include <QFocusEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

TEST(QValidatedLineEditTest, InvalidMarkLastsUntilTouched)
{
    QValidatedLineEdit edit;
    edit.setValid(false);
    EXPECT_EQ(edit.styleSheet(), QStringLiteral("background:#FF8080"));
    edit.setStyleSheet(QStringLiteral("marker")); // a second setValid(false) must not restyle
    edit.setValid(false);
    EXPECT_EQ(edit.styleSheet(), QStringLiteral("marker"));
    QTest::keyClick(&edit, Qt::Key_A);
    EXPECT_TRUE(edit.isValid());
    // Clearing the mark empties the style sheet altogether, so even the planted marker goes.
    EXPECT_EQ(edit.styleSheet(), QString());

    edit.setValid(false);
    // Sent directly, so the test needs no visible or active window.
    QFocusEvent focusIn(QEvent::FocusIn);
    QCoreApplication::sendEvent(&edit, &focusIn);
    EXPECT_TRUE(edit.isValid());

    edit.setValid(false);
    edit.resetInput();
    EXPECT_TRUE(edit.text().isEmpty());
    EXPECT_TRUE(edit.isValid());
    EXPECT_EQ(edit.styleSheet(), QString());
}

TEST(QValueComboBoxTest, SelectsAndReportsByValue)
{
    QValueComboBox box;
    box.addItem(QStringLiteral("a"), 10);
    box.addItem(QStringLiteral("b"), 20);
    box.addItem(QStringLiteral("c"), 30);
    QSignalSpy changed(&box, &QValueComboBox::valueChanged);
    box.selectValue(30);
    EXPECT_EQ(box.currentIndex(), 2);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(box.currentValue(), QVariant(30));
    EXPECT_EQ(box.property("value"), QVariant(30));
    // An unknown value clears the selection instead of keeping the old one.
    box.selectValue(99);
    EXPECT_EQ(box.currentIndex(), -1);
    EXPECT_FALSE(box.currentValue().isValid());
    // From here on values are matched against the displayed text, so "b" finds row 1.
    box.setValueRole(Qt::DisplayRole);
    box.selectValue(QStringLiteral("b"));
    EXPECT_EQ(box.currentIndex(), 1);
}
