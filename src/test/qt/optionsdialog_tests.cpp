// The options dialog over the options model on a settings store of its own:
// the form, what OK, Apply, Cancel and Reset store, the restart warnings and
// the proxy address check.
#include "qt/optionsdialog.h"

#include "qt/optionsmodel.h"
#include "qt/qvalidatedlineedit.h"
#include "qt/qvaluecombobox.h"

#include "test/qt/boxanswerer.h"
#include "test/qt/guitestutil.h"

#include <QCheckBox>
#include <QFocusEvent>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Gives each test a settings store in a temporary directory, so nothing leaks in from the user's
// own configuration or from the test before.
class OptionsDialogTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(configDir.isValid());
        // The environment variable covers code that looks up the configuration directory itself,
        // setPath() covers QSettings. Both have to be in place before the first QSettings object
        // below.
        setenv("XDG_CONFIG_HOME", configDir.path().toUtf8().constData(), 1);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configDir.path());
        QSettings().clear();
    }
    template <typename T>
    T* Child(QDialog& dialog, const char* pszName)
    {
        // Looks the widget up by object name and type, so renaming a widget in the form breaks
        // these tests. A miss is reported by name with EXPECT, as gtest's ASSERT macros cannot be
        // used in a function that returns a value.
        T* child = dialog.findChild<T*>(pszName);
        EXPECT_NE(child, nullptr) << pszName;
        return child;
    }
    static void FocusOut(QWidget* widget)
    {
        // Delivers the event directly and synchronously, so the field's check has run when this
        // returns, whether or not the widget ever had the keyboard focus. sendEvent() does not
        // take ownership, so a stack object is fine.
        QFocusEvent event(QEvent::FocusOut);
        QApplication::sendEvent(widget, &event);
    }

    QTemporaryDir configDir;
};

} // namespace

TEST_F(OptionsDialogTest, TheFormBeforeAModel)
{
    OptionsDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Options");
    EXPECT_EQ(dialog.size(), QSize(540, 380));
    auto* tabs = Child<QTabWidget>(dialog, "tabWidget");
    // ASSERT rather than EXPECT, because the loop below indexes tabs 0 to 3.
    ASSERT_EQ(tabs->count(), 4);
    EXPECT_EQ(tabs->currentIndex(), 0);
    const char* titles[] = {"&Main", "&Network", "&Window", "&Display"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(tabs->tabText(i), titles[i]);
    auto* upnp = Child<QCheckBox>(dialog, "mapPortUpnp");
    EXPECT_FALSE(upnp->isEnabled());
    EXPECT_FALSE(upnp->isChecked());
    auto* socks = Child<QValueComboBox>(dialog, "socksVersion");
    ASSERT_EQ(socks->count(), 2);
    EXPECT_EQ(socks->itemText(0), "5");
    EXPECT_EQ(socks->currentValue().toInt(), 5);
    EXPECT_FALSE(socks->isEnabled());
    EXPECT_EQ(Child<QValueComboBox>(dialog, "lang")->itemText(0), "(default)");
    EXPECT_EQ(Child<QCheckBox>(dialog, "connectSocks")->toolTip(),
              "Connect to the Tovaline network through a SOCKS proxy (e.g. when connecting through Tor).");
    EXPECT_EQ(Child<QLabel>(dialog, "proxyIpLabel")->buddy(), Child<QWidget>(dialog, "proxyIp"));
    // Without a model, Reset does nothing.
    BoxAnswerer answerer;
    // The reset confirmation would show up as a recorded box, so an empty list proves that the
    // click ended before asking.
    Child<QPushButton>(dialog, "resetButton")->click();
    EXPECT_TRUE(answerer.boxes.empty());
}

TEST_F(OptionsDialogTest, OkOnAFreshStoreWritesEveryKey)
{
    // Declared before the dialog, so that it is destroyed after it. The other tests keep the same
    // order.
    OptionsModel model;
    OptionsDialog dialog;
    dialog.attachOptionsModel(&model);
    // Filling the widgets from the model must not count as an edit, otherwise Apply would be on
    // from the start.
    EXPECT_FALSE(Child<QPushButton>(dialog, "applyButton")->isEnabled());
    EXPECT_EQ(Child<QLineEdit>(dialog, "proxyIp")->text(), "127.0.0.1");
    EXPECT_EQ(Child<QLineEdit>(dialog, "proxyPort")->text(), "9050");
    Child<QPushButton>(dialog, "okButton")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    QSettings settings;
    // Eleven keys for the model's thirteen rows: start on login is a file rather than a key, and
    // proxy host and port share addrProxy, so 13 - 1 - 1 = 11.
    EXPECT_EQ(settings.allKeys().size(), 11) << settings.allKeys().join(",").toStdString();
    EXPECT_EQ(settings.value("addrProxy").toString(), "127.0.0.1:9050");
    EXPECT_EQ(settings.value("nSocksVersion").toInt(), 5);
}

TEST_F(OptionsDialogTest, ARefusedProxyAddressIsNeverStored)
{
    OptionsModel model;
    OptionsDialog dialog;
    dialog.attachOptionsModel(&model);
    // Shown so that isVisible() further down can tell whether OK closed the dialog.
    dialog.show();
    auto* connectSocks = Child<QCheckBox>(dialog, "connectSocks");
    auto* proxyIp = Child<QValidatedLineEdit>(dialog, "proxyIp");
    auto* ok = Child<QPushButton>(dialog, "okButton");
    auto* apply = Child<QPushButton>(dialog, "applyButton");
    auto* status = Child<QLabel>(dialog, "statusLabel");
    {
        // The restart warning, the first time only.
        BoxAnswerer answerer;
        // A fresh store has the proxy off, so three clicks go on, off, on. The box ends up
        // checked, which the address checks below need, and just one warning was recorded for
        // three changes.
        connectSocks->click();
        connectSocks->click();
        connectSocks->click();
        ASSERT_EQ(answerer.boxes.size(), 1u);
        EXPECT_EQ(answerer.boxes[0].title, "Warning");
        EXPECT_EQ(answerer.boxes[0].text, "This setting will take effect after restarting Tovaline.");
    }
    EXPECT_TRUE(proxyIp->isEnabled());
    EXPECT_TRUE(apply->isEnabled());

    // Neither an empty field nor a host name is an acceptable address. The loop body also clicks
    // displayAddresses once per text, so after two rounds that box is back where it began.
    for (const char* pszText : {"", "proxy.example.com"}) {
        proxyIp->setText(pszText);
        FocusOut(proxyIp);
        EXPECT_EQ(status->text(), "The supplied proxy address is invalid.") << pszText;
        EXPECT_FALSE(ok->isEnabled());
        EXPECT_FALSE(apply->isEnabled());
        EXPECT_FALSE(proxyIp->isValid());
        // Editing another field leaves Apply off while the address is refused.
        Child<QCheckBox>(dialog, "displayAddresses")->click();
        EXPECT_FALSE(apply->isEnabled());
    }
    // A literal is accepted, with or without a port.
    for (const char* pszText : {"10.0.0.1", "[::1]:9150"}) {
        // The second text carries its own port in the bracketed IPv6 form. Both follow a refused
        // text, so they also show that the message goes away and the buttons come back.
        proxyIp->setText(pszText);
        FocusOut(proxyIp);
        EXPECT_EQ(status->text(), QString()) << pszText;
        EXPECT_TRUE(ok->isEnabled());
        EXPECT_TRUE(apply->isEnabled());
    }
    // Typed after the last check and confirmed at once (Alt+O): OK and Apply check again.
    proxyIp->setText("proxy.example.com");
    // No focus-out is sent after the new text, so Apply is still enabled from the accepted
    // [::1]:9150 and the click gets through. A disabled button would ignore click() and the test
    // would prove nothing.
    apply->click();
    ok->click();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(status->text(), "The supplied proxy address is invalid.");
    // The literals accepted above are absent too: passing the check enables the buttons but stores
    // nothing by itself.
    EXPECT_FALSE(QSettings().contains("addrProxy"));

    proxyIp->setText("10.0.0.2");
    EXPECT_FALSE(ok->isEnabled()); // until the field is checked again
    FocusOut(proxyIp);
    ok->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(QSettings().value("addrProxy").toString(), "10.0.0.2:9050");
    EXPECT_TRUE(QSettings().value("fUseProxy").toBool());
}

TEST_F(OptionsDialogTest, ApplyCancelAndReset)
{
    OptionsModel model;
    {
        // The block destroys this dialog, so the second one below has to take its state from the
        // model.
        OptionsDialog dialog;
        dialog.attachOptionsModel(&model);
        auto* apply = Child<QPushButton>(dialog, "applyButton");
        Child<QCheckBox>(dialog, "minimizeToTray")->click();
        EXPECT_TRUE(apply->isEnabled());
        apply->click();
        EXPECT_FALSE(apply->isEnabled());
        // Edited after Apply, so this change exists in the widget alone until Cancel drops it,
        // while minimizeToTray is already stored.
        Child<QCheckBox>(dialog, "minimizeOnClose")->click();
        Child<QPushButton>(dialog, "cancelButton")->click();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    EXPECT_TRUE(model.minimizeToTray());
    // A missing key also reads as false, so this holds whether Apply wrote the old value or no
    // value.
    EXPECT_FALSE(QSettings().value("fMinimizeOnClose").toBool());
    {
        OptionsDialog dialog;
        dialog.attachOptionsModel(&model);
        EXPECT_TRUE(Child<QCheckBox>(dialog, "minimizeToTray")->isChecked());
        {
            // The inner block ends this answerer before the one that says Yes is created, so the
            // two never compete for the same box.
            BoxAnswerer answerer(QMessageBox::Cancel);
            Child<QPushButton>(dialog, "resetButton")->click();
            ASSERT_EQ(answerer.boxes.size(), 1u);
            EXPECT_EQ(answerer.boxes[0].title, "Confirm options reset");
            EXPECT_EQ(answerer.boxes[0].text,
                      "Some settings may require a client restart to take effect.<br><br>Do you want to proceed?");
        }
        EXPECT_TRUE(model.minimizeToTray());
        BoxAnswerer answerer(QMessageBox::Yes);
        Child<QPushButton>(dialog, "resetButton")->click();
        EXPECT_EQ(answerer.boxes.size(), 1u); // no restart warnings during a reset
        // The reset has to reach the model and the open form alike. A form left with the old check
        // mark would write it back on the next OK.
        EXPECT_FALSE(model.minimizeToTray());
        EXPECT_FALSE(Child<QCheckBox>(dialog, "minimizeToTray")->isChecked());
    }
}

namespace {
// Adds nothing to the fixture but a suite name of its own, which a gtest filter can use to run or
// leave out the screenshots.
class OptionsDialogOnScreen : public OptionsDialogTest
{
};
} // namespace

TEST_F(OptionsDialogOnScreen, EveryTabWithARefusedProxy)
{
    OptionsModel model;
    OptionsDialog dialog;
    dialog.attachOptionsModel(&model);
    dialog.show();
    ASSERT_TRUE(WaitUntil([&] { return dialog.isVisible(); }));
    {
        BoxAnswerer answerer;
        // The first change of this box raises the restart warning, which the answerer closes;
        // otherwise the click would wait on a modal box. The change also enables the address field
        // edited next.
        Child<QCheckBox>(dialog, "connectSocks")->click();
    }
    auto* proxyIp = Child<QValidatedLineEdit>(dialog, "proxyIp");
    proxyIp->setText("proxy.example.com");
    FocusOut(proxyIp);
    auto* tabs = Child<QTabWidget>(dialog, "tabWidget");
    // File names in tab order, so they must follow the order of the tabs in the form.
    const char* names[] = {"options_main", "options_network_refused_proxy", "options_window", "options_display"};
    for (int i = 0; i < 4; ++i) {
        tabs->setCurrentIndex(i);
        // Lets the newly selected page be laid out and painted before it is captured.
        QApplication::processEvents();
        EXPECT_FALSE(SaveScreenshot(&dialog, names[i]).isEmpty());
    }
}
