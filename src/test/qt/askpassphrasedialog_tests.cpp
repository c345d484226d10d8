// The passphrase dialog in each mode, over a real wallet file: encryption,
// unlocking and passphrase changes with their message boxes, the Caps Lock
// warning and the blanking of the fields.
#include "qt/askpassphrasedialog.h"

#include "qt/optionsmodel.h"
#include "qt/walletmodel.h"

#include "test/qt/boxanswerer.h"
#include "test/qt/guitestutil.h"
#include "test/qt/txwallettest.h"
#include "test/walletfixture.h"

#include "util.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Fills the fields of an AskPassphraseDialog, calls its accept, and lets a BoxAnswerer answer and
// record the message boxes that open meanwhile. The tests then compare the boxes, the dialog's
// result and the encryption state of the wallet model. The long test is one sequence on a single
// wallet: encrypted with a first passphrase, unlocked and locked again, then moved to a second
// one, so each of its blocks relies on the state the previous one left. The tests of layout, Caps
// Lock and screenshots attach no model, as they do not accept the dialog.
class PassphraseDialog : public WalletDirTest
{
protected:
    void SetUp() override
    {
        WalletDirTest::SetUp();
        wallet = std::make_unique<CWallet>("wallet.dat");
        bool fFirstRun = false;
        ASSERT_EQ(wallet->LoadWalletFile(fFirstRun), LOAD_OK);
        // Built only once the file has loaded, so the model starts from the wallet's real state.
        model = std::make_unique<WalletModel>(wallet.get(), &options);
    }
    void TearDown() override
    {
        // The model was given a raw pointer to the wallet and has to go first.
        model.reset();
        wallet.reset();
        WalletDirTest::TearDown();
    }
    // Finds a field by its object name, with n from 1 to 3: the current passphrase, the new one
    // and its repetition. Another n gives null, which the callers do not check.
    static QLineEdit* Edit(QDialog& dialog, int n) { return dialog.findChild<QLineEdit*>(QString("passEdit%1").arg(n)); }
    static QPushButton* Ok(QDialog& dialog)
    {
        return dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok);
    }
    // Runs accept as the OK button would, answering the boxes it opens.
    std::vector<BoxSeen> Accept(AskPassphraseDialog& dialog, QMessageBox::StandardButton answer = QMessageBox::Yes)
    {
        // Must exist before accept is called, because the boxes open and are answered inside that
        // call.
        BoxAnswerer answerer(answer);
        dialog.accept();
        return answerer.boxes;
    }
    // Sets all three fields, hidden ones included, so a second attempt in the same dialog keeps
    // nothing from the first. Pass an empty string for a field the mode does not use.
    void Fill(AskPassphraseDialog& dialog, const QString& s1, const QString& s2, const QString& s3)
    {
        Edit(dialog, 1)->setText(s1);
        Edit(dialog, 2)->setText(s2);
        Edit(dialog, 3)->setText(s3);
    }

    // Declared before the model, which takes its address, so that it is destroyed after it.
    OptionsModel options;
    std::unique_ptr<CWallet> wallet;
    std::unique_ptr<WalletModel> model;
};

} // namespace

TEST_F(PassphraseDialog, EachModeShowsItsRowsAndEnablesOkWhenFilled)
{
    // Positions 0 to 2 stand for passEdit1 to passEdit3. Encrypting, for example, hides the first
    // field and needs the other two, since there is no current passphrase yet.
    const struct {
        AskPassphraseDialog::Mode mode;
        const char* pszTitle;
        bool fShown[3];
        bool fNeeded[3];
    } cases[] = {
        {AskPassphraseDialog::EncryptWallet, "Encrypt wallet", {false, true, true}, {false, true, true}},
        {AskPassphraseDialog::UnlockWallet, "Unlock wallet", {true, false, false}, {true, false, false}},
        {AskPassphraseDialog::ChangePassphrase, "Change passphrase", {true, true, true}, {true, true, true}},
        {AskPassphraseDialog::DecryptWallet, "Decrypt wallet", {true, false, false}, {true, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszTitle);
        AskPassphraseDialog dialog(c.mode);
        // Needed for the checks below: isVisible is false for every child of a window that is not
        // shown.
        dialog.show();
        EXPECT_EQ(dialog.windowTitle(), c.pszTitle);
        EXPECT_EQ(dialog.objectName(), "AskPassphraseDialog");
        EXPECT_GE(dialog.minimumWidth(), 550);
        for (int n = 1; n <= 3; ++n) {
            EXPECT_EQ(Edit(dialog, n)->isVisible(), c.fShown[n - 1]) << n;
            EXPECT_EQ(dialog.findChild<QLabel*>(QString("passLabel%1").arg(n))->isVisible(), c.fShown[n - 1]) << n;
            EXPECT_EQ(Edit(dialog, n)->echoMode(), QLineEdit::Password);
        }
        EXPECT_FALSE(Ok(dialog)->isEnabled());
        // Fills only the needed fields, so OK has to become enabled while the hidden ones are
        // still empty.
        for (int n = 1; n <= 3; ++n) {
            if (c.fNeeded[n - 1])
                Edit(dialog, n)->setText("x");
        }
        EXPECT_TRUE(Ok(dialog)->isEnabled());
        // Empties one needed field at a time and refills it, so each must be able to disable OK by
        // itself.
        for (int n = 1; n <= 3; ++n) {
            if (c.fNeeded[n - 1]) {
                Edit(dialog, n)->clear();
                EXPECT_FALSE(Ok(dialog)->isEnabled());
                Edit(dialog, n)->setText("x");
            }
        }
    }
    // 1024 characters are taken whole, no more.
    AskPassphraseDialog dialog(AskPassphraseDialog::UnlockWallet);
    // Text that is set and text that is typed enter the field by different ways, and both have to
    // respect the limit: 1100 characters are cut to 1024, and the two typed afterwards are
    // dropped.
    Edit(dialog, 1)->setText(QString(1100, 'k'));
    EXPECT_EQ(Edit(dialog, 1)->text(), QString(1024, 'k'));
    QTest::keyClicks(Edit(dialog, 1), "zz");
    EXPECT_EQ(Edit(dialog, 1)->text().size(), 1024);
}

TEST_F(PassphraseDialog, EncryptUnlockAndChangeThroughTheWalletModel)
{
    std::string strLog;
    // Sends the log to standard output, where it is captured for the whole sequence. The end of
    // the test searches it for the passphrases.
    fLogToConsole = true;
    testing::internal::CaptureStdout();
    {
        // No model: nothing happens.
        AskPassphraseDialog dialog(AskPassphraseDialog::EncryptWallet);
        Fill(dialog, "", "first secret", "first secret");
        EXPECT_TRUE(Accept(dialog).empty());
        // A dialog that has not been closed has the result 0, which is also the value of Rejected.
        // The missing boxes are therefore what shows that accept stopped early.
        EXPECT_EQ(dialog.result(), 0);
    }
    {
        // Declined: closed as cancelled, nothing encrypted.
        AskPassphraseDialog dialog(AskPassphraseDialog::EncryptWallet);
        dialog.attachWalletModel(model.get());
        Fill(dialog, "", "first secret", "first secret");
        const auto boxes = Accept(dialog, QMessageBox::Cancel);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "Confirm wallet encryption");
        EXPECT_EQ(boxes[0].text, "Warning: If you encrypt your wallet and lose your passphrase, you will <b>LOSE ALL OF "
                                 "YOUR TOVAN COINS</b>!<br><br>Are you sure you wish to encrypt your wallet?");
        EXPECT_EQ(boxes[0].icon, QMessageBox::Question);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_EQ(model->encryptionState(), NotEncrypted);
    }
    {
        // Mismatch: the question first, then the mismatch; the dialog stays open.
        AskPassphraseDialog dialog(AskPassphraseDialog::EncryptWallet);
        dialog.attachWalletModel(model.get());
        dialog.show();
        // The two differ only in the case of the last letter, so the comparison has to be
        // case-sensitive.
        Fill(dialog, "", "first secret", "first secreT");
        const auto boxes = Accept(dialog);
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[1].title, "Wallet encryption failed");
        EXPECT_EQ(boxes[1].text, "The supplied passphrases do not match.");
        EXPECT_EQ(boxes[1].icon, QMessageBox::Critical);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(model->encryptionState(), NotEncrypted);
    }
    {
        // Encrypted: the box, then the program is asked to end.
        AskPassphraseDialog dialog(AskPassphraseDialog::EncryptWallet);
        dialog.attachWalletModel(model.get());
        Fill(dialog, "", "first secret", "first secret");
        // Used directly instead of through Accept, because this accept has to run inside the event
        // loop started below.
        BoxAnswerer answerer;
        bool fQuitting = false;
        const auto connection = QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] { fQuitting = true; });
        // A request to quit has no effect before exec is running. The zero timer holds accept back
        // until the loop has started.
        QTimer::singleShot(0, &dialog, [&] { dialog.accept(); });
        // If the dialog does not end the program, the loop stops after 20 seconds with code 7 and
        // the test fails instead of hanging. The dialog is the timer's context, so its destruction
        // at the end of this block cancels the timer.
        QTimer::singleShot(20000, &dialog, [&] { QCoreApplication::exit(7); });
        EXPECT_EQ(QCoreApplication::exec(), 0); // the dialog asked the program to end
        // The lambda refers to a local variable, so it must be disconnected before that goes out
        // of scope.
        QObject::disconnect(connection);
        EXPECT_TRUE(fQuitting);
        ASSERT_EQ(answerer.boxes.size(), 2u);
        EXPECT_EQ(answerer.boxes[1].title, "Wallet encrypted");
        EXPECT_TRUE(answerer.boxes[1].text.startsWith("<qt>Tovaline will close now to finish the encryption process."));
        EXPECT_TRUE(answerer.boxes[1].text.endsWith("as soon as you start using the new, encrypted wallet.</b></qt>"));
        EXPECT_EQ(answerer.boxes[1].icon, QMessageBox::Warning);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        // "first secret" has 12 characters. The text is overwritten with as many spaces, not
        // emptied.
        EXPECT_EQ(Edit(dialog, 2)->text(), QString(12, ' ')); // blanked after success
        EXPECT_EQ(model->encryptionState(), EncryptedLocked);
    }
    {
        // The wrong and the right passphrase go through the same dialog, which has to stay usable
        // after a failure. Success shows no box.
        AskPassphraseDialog dialog(AskPassphraseDialog::UnlockWallet);
        dialog.attachWalletModel(model.get());
        dialog.show();
        Fill(dialog, "wrong secret", "", "");
        auto boxes = Accept(dialog);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "Wallet unlock failed");
        EXPECT_EQ(boxes[0].text, "The passphrase entered for the wallet decryption was incorrect.");
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(Edit(dialog, 1)->text(), "wrong secret"); // kept as typed
        Fill(dialog, "first secret", "", "");
        EXPECT_TRUE(Accept(dialog).empty());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(model->encryptionState(), EncryptedUnlocked);
        // Locks the wallet again, so the passphrase change below starts from a locked wallet.
        EXPECT_TRUE(model->setLocked(true));
    }
    {
        AskPassphraseDialog dialog(AskPassphraseDialog::ChangePassphrase);
        dialog.attachWalletModel(model.get());
        dialog.show();
        // Each failing attempt has a single cause: here the current passphrase is right and the
        // new ones differ, while in the next the new ones match and the current one is wrong.
        Fill(dialog, "first secret", "second secret", "second secreT");
        auto boxes = Accept(dialog);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "The supplied passphrases do not match.");
        Fill(dialog, "wrong secret", "second secret", "second secret");
        boxes = Accept(dialog);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "Wallet encryption failed");
        EXPECT_EQ(boxes[0].text, "The passphrase entered for the wallet decryption was incorrect.");
        Fill(dialog, "first secret", "second secret", "second secret");
        boxes = Accept(dialog);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "Wallet encrypted");
        EXPECT_EQ(boxes[0].text, "Wallet passphrase was successfully changed.");
        EXPECT_EQ(boxes[0].icon, QMessageBox::Information);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    {
        // Only the new passphrase opens it now.
        SecretString oldPass("first secret"), newPass("second secret");
        // The old passphrase has to fail, which shows that the change replaced it and did not just
        // add a second one.
        EXPECT_FALSE(model->setLocked(false, oldPass));
        EXPECT_TRUE(model->setLocked(false, newPass));
        EXPECT_TRUE(model->setLocked(true));
    }
    {
        AskPassphraseDialog dialog(AskPassphraseDialog::DecryptWallet);
        dialog.attachWalletModel(model.get());
        dialog.show();
        // This is the valid passphrase, so the failure box does not come from a wrong entry. The
        // dialog stays open as after the other failures.
        Fill(dialog, "second secret", "", "");
        const auto boxes = Accept(dialog);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "Wallet decryption failed");
        EXPECT_TRUE(dialog.isVisible());
    }
    strLog = testing::internal::GetCapturedStdout();
    fLogToConsole = false;
    // The rejected passphrase is searched for as well, since a failed attempt must not leave its
    // text in the log either.
    for (const char* pszSecret : {"first secret", "second secret", "wrong secret"})
        EXPECT_EQ(strLog.find(pszSecret), std::string::npos) << pszSecret;
}

// The state of Caps Lock is inferred from the typed letter and Shift. A lower-case letter with
// Shift or a capital without it means on, and a lower-case letter without Shift means off.
TEST_F(PassphraseDialog, CapsLockWarningAndBlankedFields)
{
    const QString strWarning = "Warning: The Caps Lock key is on!";
    // Lives outside the dialog's block, because the last texts are written to it while the dialog
    // is being destroyed.
    std::vector<QString> vLastTexts(3);
    {
        AskPassphraseDialog dialog(AskPassphraseDialog::ChangePassphrase);
        dialog.show();
        auto* caps = dialog.findChild<QLabel*>("capsLabel");
        QLineEdit* edit = Edit(dialog, 1);
        QTest::keyClick(edit, 'a', Qt::ShiftModifier);
        EXPECT_EQ(caps->text(), strWarning);
        // A digit has no case and so says nothing about Caps Lock: the warning stays as it was.
        QTest::keyClick(edit, '7');
        EXPECT_EQ(caps->text(), strWarning);
        QTest::keyClick(edit, 'a');
        EXPECT_EQ(caps->text(), QString());
        QTest::keyClick(edit, 'B');
        EXPECT_EQ(caps->text(), strWarning);
        QKeyEvent eacute(QEvent::KeyPress, Qt::Key_Eacute, Qt::NoModifier, QString(QChar(0x00E9)));
        QApplication::sendEvent(edit, &eacute); // a non-ASCII letter clears it
        EXPECT_EQ(caps->text(), QString());
        // The Caps Lock key reaching the dialog toggles the warning.
        QTest::keyClick(&dialog, Qt::Key_CapsLock);
        EXPECT_EQ(caps->text(), strWarning);
        QTest::keyClick(&dialog, Qt::Key_CapsLock);
        EXPECT_EQ(caps->text(), QString());

        // Filled before the signals are connected, so only later changes are recorded, the last of
        // them being the blanking.
        Fill(dialog, "one", "second", "third one");
        for (int n = 1; n <= 3; ++n)
            QObject::connect(Edit(dialog, n), &QLineEdit::textChanged, [&, n](const QString& text) { vLastTexts[n - 1] = text; });
    }
    // The texts had 3, 6 and 9 characters and end as 3, 6 and 9 spaces. The dialog was destroyed
    // without being accepted, so closing it unused blanks the fields too.
    EXPECT_EQ(vLastTexts, (std::vector<QString>{"   ", "      ", "         "}));
}

// Needs no wallet and no fixture, because the dialogs are only shown and typed into.
TEST(PassphraseDialogOnScreen, EachMode)
{
    const std::pair<AskPassphraseDialog::Mode, const char*> modes[] = {
        {AskPassphraseDialog::EncryptWallet, "passphrase_encrypt"},
        {AskPassphraseDialog::UnlockWallet, "passphrase_unlock"},
        {AskPassphraseDialog::ChangePassphrase, "passphrase_change"},
        {AskPassphraseDialog::DecryptWallet, "passphrase_decrypt"},
    };
    for (const auto& [mode, pszName] : modes) {
        AskPassphraseDialog dialog(mode);
        dialog.show();
        ASSERT_TRUE(WaitUntil([&] { return dialog.isVisible(); }));
        // Encrypting hides passEdit1, so the key goes to the first field that is visible in the
        // mode.
        QLineEdit* edit = dialog.findChild<QLineEdit*>(mode == AskPassphraseDialog::EncryptWallet ? "passEdit2" : "passEdit1");
        QTest::keyClick(edit, 'a', Qt::ShiftModifier); // with the Caps Lock warning
        // Checks only that a picture was saved, under a name of its own for each mode. What it
        // shows is not compared.
        EXPECT_FALSE(SaveScreenshot(&dialog, pszName).isEmpty());
    }
}
