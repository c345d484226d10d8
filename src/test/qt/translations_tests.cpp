// Translations: a German one compiled into the tests (built by lrelease)
// shows in the options dialog's language list and translates the windows.
#include "optionsdialog.h"
#include "rpcconsole.h"
#include "qvaluecombobox.h"

#include <QCoreApplication>
#include <QDir>
#include <QTabWidget>
#include <QTranslator>

#include <gtest/gtest.h>

TEST(Translations, AGermanTranslationIsListedAndUsed)
{
    EXPECT_EQ(QDir(":translations").entryList(), QStringList{"de_DE"});
    {
        OptionsDialog dialog;
        auto* lang = dialog.findChild<QValueComboBox*>("lang");
        ASSERT_NE(lang, nullptr);
        ASSERT_EQ(lang->count(), 2);
        EXPECT_EQ(lang->itemText(0), "(default)");
        EXPECT_EQ(lang->itemText(1), "Deutsch - Deutschland (de_DE)");
        EXPECT_EQ(lang->itemData(1).toString(), "de_DE");
    }
    // Loaded as the start-up loads it: the name from ":/translations/".
    QTranslator translator;
    ASSERT_TRUE(translator.load("de_DE", ":/translations/"));
    QCoreApplication::installTranslator(&translator);
    {
        RPCConsole console;
        EXPECT_EQ(console.windowTitle(), "Tovaline - Debugfenster");
        EXPECT_EQ(console.findChild<QTabWidget*>("tabWidget")->tabText(1), "&Konsole");
        OptionsDialog dialog;
        EXPECT_EQ(dialog.findChild<QValueComboBox*>("lang")->itemText(0), "(Standard)");
    }
    QCoreApplication::removeTranslator(&translator);
}
