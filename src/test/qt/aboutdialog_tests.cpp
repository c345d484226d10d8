// The about box, with and without a client model.
#include "qt/aboutdialog.h"

#include "qt/clientmodel.h"
#include "qt/optionsmodel.h"

#include "test/qt/guitestutil.h"

#include "clientversion.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

TEST(AboutDialogOnScreen, TextsVersionAndButtons)
{
    {
        AboutDialog dialog;
        EXPECT_EQ(dialog.windowTitle(), "About Tovaline");
        EXPECT_EQ(dialog.size(), QSize(675, 383));
        auto* version = dialog.findChild<QLabel*>("versionLabel");
        ASSERT_NE(version, nullptr);
        // Attaching a null model must leave the label alone, so the dialog can be used before any
        // client model exists.
        dialog.attachClientModel(nullptr);
        EXPECT_EQ(version->text(), "0.0.0.0"); // the design-time text stays
        EXPECT_EQ(version->textFormat(), Qt::PlainText);
        EXPECT_EQ(dialog.findChild<QLabel*>("label")->text(), "<b>Tovaline</b> version");
        EXPECT_EQ(dialog.findChild<QLabel*>("copyrightLabel")->text(),
                  "Copyright &copy; 2013-2020 The Tovaline developers");
        // The loop covers the labels by object name, so renaming one in the form makes findChild()
        // return null here.
        for (const char* pszName : {"label", "versionLabel", "copyrightLabel", "label_2"}) {
            auto* label = dialog.findChild<QLabel*>(pszName);
            EXPECT_EQ(label->cursor().shape(), Qt::IBeamCursor) << pszName;
            EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse) << pszName;
        }
        dialog.show();
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    // The dialog is declared last and so destroyed first, while the client model and the options
    // it was built on still exist.
    OptionsModel options;
    ClientModel client(&options);
    AboutDialog dialog;
    dialog.attachClientModel(&client);
    // The label is compared with the model's own text, so a version bump needs no change here. The
    // next check rules out a match between two empty strings.
    EXPECT_EQ(dialog.findChild<QLabel*>("versionLabel")->text(), client.fullVersionText());
    EXPECT_FALSE(client.fullVersionText().isEmpty());
    dialog.show();
    ASSERT_TRUE(WaitUntil([&] { return dialog.isVisible(); }));
    EXPECT_FALSE(SaveScreenshot(&dialog, "about_dialog").isEmpty());
    // The dialog was opened with show(), not exec(), so click() runs the accept path directly and
    // the result can be read on the next line.
    dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
}
