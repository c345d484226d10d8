// The message signing dialog over a real wallet file: signing and
// verifying with every outcome of each tab, the digest of the field's
// own characters, unlocking a locked wallet through the passphrase dialog
// (the key wiped, the wallet locked again), the fields' focus behaviour, and
// signatures that a real tovalined makes and accepts.
#include "qt/signverifymessagedialog.h"

#include "qt/addressbookpage.h"
#include "qt/askpassphrasedialog.h"
#include "qt/qvalidatedlineedit.h"

#include "test/qt/addressbookwallet.h"
#include "test/qt/guitestutil.h"

#include "rpcwallet.h"
#include "script.h"
#include "strencodings.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTcpServer>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <openssl/crypto.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// The tests compare these sheets with a label's styleSheet() as whole strings, so any change of
// spacing or colour in the dialog has to be repeated here. SigningOutcomes also uses GREEN to
// decide whether a signature is expected.
const QString GREEN = "QLabel { color: green; }";
const QString RED = "QLabel { color: red; }";
const QString INVALID_ADDRESS = "The entered address is invalid. Please check the address and try again.";
const QString NOT_A_KEY = "The entered address does not refer to a key. Please check the address and try again.";

// Builds a well-formed address around a script hash of twenty 0x42 bytes. It passes the address
// check and is turned down one step later, for not naming a key, which is how the tests reach
// NOT_A_KEY rather than INVALID_ADDRESS.
QString ScriptAddress()
{
    uint160 id;
    std::memset(id.begin(), 0x42, 20);
    return QString::fromStdString(CSarvexAddress(CScriptID(id)).ToString());
}

// Gives each test a fresh dialog on the base fixture's wallet. The base SetUp must run first
// because the dialog is handed a raw pointer to the model. TearDown goes the other way round,
// destroying the dialog before the base class takes its own objects down.
class SignVerify : public AddressBookWalletTest
{
protected:
    void SetUp() override
    {
        AddressBookWalletTest::SetUp();
        dialog = std::make_unique<SignVerifyMessageDialog>();
        dialog->attachWalletModel(model.get());
    }
    void TearDown() override
    {
        dialog.reset();
        AddressBookWalletTest::TearDown();
    }
    // Finds a child by object name and by type, where a base class matches too: addressIn_VM can
    // be fetched as a QLineEdit for its text and through Edit() for its validity mark. A missing
    // widget is reported by name, but EXPECT_NE does not end the test and the null pointer is
    // still returned.
    template <typename T>
    T* W(const char* name) const
    {
        T* widget = dialog->findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QValidatedLineEdit* Edit(const char* name) const { return W<QValidatedLineEdit>(name); }
    QLabel* Status(const char* name) const { return W<QLabel>(name); }

    // Signs `message` with `address` through the form; the signature shown.
    QString Sign(const QString& address, const QString& message)
    {
        W<QLineEdit>("addressIn_SM")->setText(address);
        W<QPlainTextEdit>("messageIn_SM")->setPlainText(message);
        // click() runs the handler before it returns, including a passphrase dialog opened on the
        // way, so the signature field can be read on the next line. After a failed attempt that
        // field is expected to be empty.
        W<QPushButton>("signMessageButton_SM")->click();
        return W<QLineEdit>("signatureOut_SM")->text();
    }
    // Verifies through the form; the status text.
    QString Verify(const QString& address, const QString& message, const QString& signature)
    {
        // The fields are filled by setText rather than by typing, so the call works on a dialog
        // that was never shown. Marks left on invalid fields stay after the call; callers that
        // compare marks reset them themselves.
        W<QLineEdit>("addressIn_VM")->setText(address);
        W<QPlainTextEdit>("messageIn_VM")->setPlainText(message);
        W<QLineEdit>("signatureIn_VM")->setText(signature);
        W<QPushButton>("verifyMessageButton_VM")->click();
        return Status("statusLabel_VM")->text();
    }

    std::unique_ptr<SignVerifyMessageDialog> dialog;
};

TEST_F(SignVerify, FormTextsAndSettings)
{
    EXPECT_EQ(dialog->windowTitle(), "Signatures - Sign / Verify a Message");
    auto* tabs = W<QTabWidget>("tabWidget");
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(tabs->tabText(0), "&Sign Message");
    EXPECT_EQ(tabs->tabText(1), "&Verify Message");
    for (const char* name : {"addressIn_SM", "addressIn_VM"}) {
        EXPECT_EQ(Edit(name)->maxLength(), 35);
        EXPECT_TRUE(Edit(name)->placeholderText().startsWith("Enter a Tovaline address (e.g. Z"));
    }
    // The example is a valid main-network address.
    const QString example = Edit("addressIn_SM")->placeholderText().section("e.g. ", 1).chopped(1);
    // section() keeps what follows "e.g. " and chopped(1) drops the closing bracket, so a
    // placeholder ending in "(e.g. Zabc)" would give "Zabc".
    EXPECT_TRUE(CSarvexAddress(example.toStdString()).IsWellFormed()) << example.toStdString();
    EXPECT_TRUE(model->isValidAddress(example));
    // In a Qt dialog, Return in a line edit can press an auto-default button, which would start an
    // action the user did not choose. Push buttons in dialogs are auto-default unless told
    // otherwise, so a newly added one fails here until it is switched off.
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        EXPECT_FALSE(button->autoDefault()) << button->objectName().toStdString();
    EXPECT_TRUE(W<QLineEdit>("signatureOut_SM")->isReadOnly());
    EXPECT_EQ(W<QLineEdit>("signatureOut_SM")->placeholderText(), "Click \"Sign Message\" to generate signature");
    EXPECT_EQ(W<QLineEdit>("signatureIn_VM")->placeholderText(), "Enter Tovaline signature");
    EXPECT_EQ(W<QLabel>("infoLabel_SM")->textFormat(), Qt::PlainText);
}

TEST_F(SignVerify, SigningOutcomes)
{
    // fMarked tells faults of the address itself from the rest. A payee's address is valid and
    // names a key, only the wallet lacks the private half, so the status turns red while the field
    // stays unmarked.
    const struct {
        QString address;
        QString status;
        QString sheet;
        bool fMarked;
    } cases[] = {
        {"notanaddress", INVALID_ADDRESS, RED, true},
        {"", INVALID_ADDRESS, RED, true},
        {ScriptAddress(), NOT_A_KEY, RED, true},
        {strPayee, "Private key for the entered address is not available.", RED, false},
        {strOwn, "<nobr>Message signed.</nobr>", GREEN, false},
    };
    for (const auto& c : cases) {
        // The stale text shows that a failed attempt empties the output. Without it the field
        // could be blank merely because nothing had been written there yet.
        W<QLineEdit>("signatureOut_SM")->setText("old signature");
        const QString signature = Sign(c.address, "hello");
        EXPECT_EQ(Status("statusLabel_SM")->text(), c.status) << c.address.toStdString();
        EXPECT_EQ(Status("statusLabel_SM")->styleSheet(), c.sheet);
        EXPECT_EQ(!Edit("addressIn_SM")->isValid(), c.fMarked);
        if (c.sheet == GREEN) {
            // A compact signature has 65 bytes: 21 full groups of three and two bytes over. Base64
            // makes 22 groups of four characters from that, 88 in all, the last ending in exactly
            // one "=".
            EXPECT_EQ(signature.size(), 88);
            EXPECT_TRUE(signature.endsWith("=") && !signature.endsWith("=="));
        } else {
            EXPECT_EQ(signature, "");
        }
        // Takes off the mark by hand, so that the next case sees only a mark it caused itself.
        Edit("addressIn_SM")->setValid(true);
    }
}

TEST_F(SignVerify, WithoutAWalletModelSigningDoesNothing)
{
    // This dialog never gets attachWalletModel(). Even a good address must then leave the status
    // empty, not show an error.
    SignVerifyMessageDialog bare;
    bare.findChild<QLineEdit*>("addressIn_SM")->setText(strOwn);
    bare.findChild<QPushButton*>("signMessageButton_SM")->click();
    EXPECT_EQ(bare.findChild<QLabel*>("statusLabel_SM")->text(), "");
}

TEST_F(SignVerify, VerifyingOutcomes)
{
    // A second key of the same wallet gives a signature that is sound in itself but belongs to
    // another address. That separates "verification failed" from the cases where the signature
    // field itself is at fault.
    const QString strOther = AddOwn("other");
    const QString signature = Sign(strOwn, "the message");
    const QString otherSignature = Sign(strOther, "the message");
    ASSERT_EQ(signature.size(), 88);
    // The bad signatures fail at different depths. "QQ=x" has a character after the padding and
    // cannot be decoded. "" and "AAAA" decode to zero and three bytes, too short for the 65 of a
    // compact signature, so no key can be recovered. The last two cases do recover a key, only not
    // that of the address, and therefore mark no field.
    const struct {
        QString address, message, signature;
        QString status;
        const char* marked; // the field marked invalid, if any
    } cases[] = {
        {strOwn, "the message", signature, "<nobr>Message verified.</nobr>", nullptr},
        {"bad", "the message", signature, INVALID_ADDRESS, "addressIn_VM"},
        {ScriptAddress(), "the message", signature, NOT_A_KEY, "addressIn_VM"},
        {strOwn, "the message", "QQ=x", "The signature could not be decoded. Please check the signature and "
                                                 "try again.", "signatureIn_VM"},
        {strOwn, "the message", "", "The signature did not match the message digest. Please check the signature and "
                                    "try again.", "signatureIn_VM"},
        {strOwn, "the message", "AAAA", "The signature did not match the message digest. Please check the signature "
                                        "and try again.", "signatureIn_VM"},
        {strOwn, "the message", otherSignature, "<nobr>Message verification failed.</nobr>", nullptr},
        {strOwn, "the message!", signature, "<nobr>Message verification failed.</nobr>", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Verify(c.address, c.message, c.signature), c.status) << c.signature.toStdString();
        // Only the success text contains "verified." with its full stop; "Message verification
        // failed." does not, so one test of the text picks the colour.
        EXPECT_EQ(Status("statusLabel_VM")->styleSheet(), c.status.contains("verified.") ? GREEN : RED);
        for (const char* name : {"addressIn_VM", "signatureIn_VM"}) {
            // Both fields are checked in every case, so a mark on the wrong one fails as well as a
            // missing one. The null test must stay ahead of strcmp, since cases without a mark
            // carry a null pointer.
            EXPECT_EQ(!Edit(name)->isValid(), c.marked != nullptr && std::strcmp(name, c.marked) == 0)
                << name << " " << c.status.toStdString();
            Edit(name)->setValid(true);
        }
    }
    // A verifying dialog needs no wallet.
    SignVerifyMessageDialog bare;
    // The key is recovered from the signature and the message and then compared with the address,
    // so these three fields are all that verifying takes.
    bare.findChild<QLineEdit*>("addressIn_VM")->setText(strOwn);
    bare.findChild<QPlainTextEdit*>("messageIn_VM")->setPlainText("the message");
    bare.findChild<QLineEdit*>("signatureIn_VM")->setText(signature);
    bare.findChild<QPushButton*>("verifyMessageButton_VM")->click();
    EXPECT_EQ(bare.findChild<QLabel*>("statusLabel_VM")->text(), "<nobr>Message verified.</nobr>");
}

// Each message verifies as itself and fails as its near neighbour: line
// breaks, blanks and characters count.
TEST_F(SignVerify, MessagesRoundTripExactly)
{
    // The neighbours differ by one blank, one line break, or a no-break space against an ordinary
    // one. The UTF-8 literals are split after \x9F and \xA0 because a hex escape takes in every
    // hex digit that follows: the "e" or the "b" of "break" would otherwise become part of the
    // escape.
    const struct {
        QString message, neighbour;
    } cases[] = {
        {"", " "},
        {"plain ASCII", "plain ASCII "},
        {"line one\nline two\n\nline four", "line one\nline two\nline four"},
        {"trailing newline\n", "trailing newline"},
        {QString::fromUtf8("gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80 no\xC2\xA0" "break"),
         QString::fromUtf8("gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80 no break")},
    };
    for (const auto& c : cases) {
        const QString signature = Sign(strOwn, c.message);
        ASSERT_EQ(signature.size(), 88) << c.message.toStdString();
        EXPECT_EQ(Verify(strOwn, c.message, signature), "<nobr>Message verified.</nobr>") << c.message.toStdString();
        EXPECT_EQ(Verify(strOwn, c.neighbour, signature), "<nobr>Message verification failed.</nobr>")
            << c.message.toStdString();
    }
}

TEST_F(SignVerify, TheDigestIsOfTheFieldsOwnCharacters)
{
    QPlainTextEdit field;
    // QPlainTextEdit::toPlainText() turns a no-break space into an ordinary one. The bytes C2 A0
    // in this string show whether messageBytes() avoids that, and the final "\n" whether a
    // trailing empty line survives.
    const std::string utf8 = "a\xC2\xA0" "b\nc\n";
    field.setPlainText(QString::fromStdString(utf8));
    EXPECT_EQ(SignVerifyMessageDialog::messageBytes(&field), utf8);
    field.setPlainText("");
    EXPECT_EQ(SignVerifyMessageDialog::messageBytes(&field), "");
    // Typed as the user types it: Return makes a paragraph break.
    field.show();
    field.setFocus();
    QTest::keyClicks(&field, "x");
    QTest::keyClick(&field, Qt::Key_Return);
    QTest::keyClicks(&field, "y");
    EXPECT_EQ(SignVerifyMessageDialog::messageBytes(&field), "x\ny");

    // The dialog signs exactly SignedMessageHash of those bytes.
    const QString signature = Sign(strOwn, QString::fromStdString(utf8));
    bool fInvalid = false;
    const std::vector<unsigned char> vchSig = FromBase64(signature.toStdString().c_str(), &fInvalid);
    ASSERT_FALSE(fInvalid);
    CPubKey pubkey;
    // Recovery yields the signer's key only for the very hash that was signed; another hash gives
    // a different key or none. Arriving at strOwn therefore proves which bytes the dialog hashed,
    // without comparing hashes directly.
    ASSERT_TRUE(pubkey.RecoverFromCompact(SignedMessageHash(utf8), vchSig));
    EXPECT_EQ(QString::fromStdString(CSarvexAddress(pubkey.ComputeKeyId()).ToString()), strOwn);
}

TEST_F(SignVerify, FieldsClearTheStatusAndTheSignatureSelectsItself)
{
    dialog->show();
    Sign(strOwn, "select me");
    // The status must hold text before the click, or the check for an empty one afterwards would
    // prove nothing.
    ASSERT_FALSE(Status("statusLabel_SM")->text().isEmpty());
    auto* signature = W<QLineEdit>("signatureOut_SM");
    QTest::mouseClick(signature, Qt::LeftButton);
    EXPECT_EQ(Status("statusLabel_SM")->text(), "");
    EXPECT_EQ(signature->selectedText(), signature->text());
    W<QPushButton>("copySignatureButton_SM")->click();
    EXPECT_EQ(QApplication::clipboard()->text(), signature->text());

    dialog->openVerifyTab(false);
    for (const char* name : {"addressIn_VM", "messageIn_VM", "signatureIn_VM"}) {
        // Each round needs a new failure to fill the status again, because the round before has
        // just cleared it.
        Verify("bad", "m", "s");
        ASSERT_FALSE(Status("statusLabel_VM")->text().isEmpty());
        // The event is sent straight to the field, so the check does not depend on the window
        // system giving this window the keyboard focus.
        QEvent focusIn(QEvent::FocusIn);
        QApplication::sendEvent(W<QWidget>(name), &focusIn);
        EXPECT_EQ(Status("statusLabel_VM")->text(), "") << name;
    }
}

TEST_F(SignVerify, ClearPasteAndPresets)
{
    dialog->show();
    // The bad address leaves a mark, a text and a red status behind, so the clear button has
    // something to undo in each place checked below.
    Sign("bad", "text");
    W<QPushButton>("clearButton_SM")->click();
    EXPECT_TRUE(Edit("addressIn_SM")->isValid());
    EXPECT_EQ(Edit("addressIn_SM")->text(), "");
    EXPECT_EQ(W<QPlainTextEdit>("messageIn_SM")->toPlainText(), "");
    EXPECT_EQ(Status("statusLabel_SM")->text(), "");
    EXPECT_EQ(dialog->focusWidget(), Edit("addressIn_SM"));

    Verify("bad", "text", "!!");
    W<QPushButton>("clearButton_VM")->click();
    EXPECT_TRUE(Edit("addressIn_VM")->isValid());
    EXPECT_EQ(Edit("signatureIn_VM")->text(), "");
    EXPECT_EQ(W<QPlainTextEdit>("messageIn_VM")->toPlainText(), "");
    EXPECT_EQ(Status("statusLabel_VM")->text(), "");

    // Pasting and presetting both fill the address and then move the focus on to the message, the
    // next field the user needs.
    QApplication::clipboard()->setText(strOwn);
    W<QPushButton>("pasteButton_SM")->click();
    EXPECT_EQ(dialog->signAddress(), strOwn);
    EXPECT_EQ(dialog->focusWidget(), W<QPlainTextEdit>("messageIn_SM"));
    dialog->openVerifyTab(false);
    dialog->presetVerifyAddress(strPayee);
    EXPECT_EQ(dialog->currentTab(), 1);
    EXPECT_EQ(dialog->verifyAddress(), strPayee);
    EXPECT_EQ(dialog->focusWidget(), W<QPlainTextEdit>("messageIn_VM"));
}

// The address book buttons open a picker of the tab's kind.
TEST_F(SignVerify, AddressBookButtonsPickFromTheirKind)
{
    const struct {
        const char* button;
        QString address;
    } cases[] = {{"addressBookButton_SM", strOwn}, {"addressBookButton_VM", strPayee}};
    for (const auto& c : cases) {
        QStringList shown;
        // The timer has to be set before the click, because click() does not return until the
        // modal picker closes. The lambda runs inside the picker's own event loop, and its
        // references stay good as the loop body is still waiting in click().
        QTimer::singleShot(50, [&] {
            auto* picker = qobject_cast<AddressBookPage*>(QApplication::activeModalWidget());
            ASSERT_NE(picker, nullptr);
            for (int row = 0; row < picker->table()->model()->rowCount(); ++row)
                shown << picker->table()->model()->index(row, 1).data().toString();
            picker->table()->selectRow(0);
            picker->accept();
        });
        W<QPushButton>(c.button)->click();
        // Exactly one row is expected: the wallet's own address for signing and the payee's for
        // verifying. An unfiltered picker would list both and fail.
        EXPECT_EQ(shown, QStringList{c.address});
    }
    EXPECT_EQ(dialog->signAddress(), strOwn);
    EXPECT_EQ(dialog->verifyAddress(), strPayee);
}

// -- a locked wallet

constexpr unsigned char KEY_MASK = 0x5A;

// Whether the 32 bytes whose masked form is `masked` appear in any writable
// mapping of this process. Memory is compared masked, so the search holds
// no plain copy; the search's own buffer is skipped (unmasked again it
// would show the masked copy).
bool SecretInMemory(const std::array<unsigned char, 32>& masked)
{
    // Walks the writable mappings listed by the kernel and reads each through /proc/self/mem,
    // where an unreadable page gives a failed read instead of a crash. If that file cannot be
    // opened the answer is true, so a scan that never ran cannot pass for one that found nothing.
    std::ifstream maps("/proc/self/maps");
    const int mem = open("/proc/self/mem", O_RDONLY);
    if (mem < 0)
        return true;
    std::vector<unsigned char> buffer(1 << 20);
    const auto nOwnBegin = reinterpret_cast<unsigned long>(buffer.data());
    const unsigned long nOwnEnd = nOwnBegin + buffer.size();
    std::string line;
    bool fFound = false;
    while (!fFound && std::getline(maps, line)) {
        unsigned long nBegin = 0, nEnd = 0;
        char perms[5] = {};
        // Takes only mappings that are both readable and writable. The last condition is the usual
        // overlap test for half-open ranges and drops the mapping that holds the search buffer.
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &nBegin, &nEnd, perms) != 3 || perms[0] != 'r' ||
            perms[1] != 'w' || line.find("[vvar") != std::string::npos || (nBegin < nOwnEnd && nOwnBegin < nEnd))
            continue;
        for (unsigned long nAt = nBegin; nAt < nEnd && !fFound;) {
            const size_t nWant = std::min<unsigned long>(buffer.size(), nEnd - nAt);
            const ssize_t nRead = pread(mem, buffer.data(), nWant, static_cast<off_t>(nAt));
            if (nRead <= 0)
                break;
            // Masks the bytes in place, so a plain key in memory turns into the pattern sought,
            // while the masked array itself, masked once more, does not match.
            for (ssize_t i = 0; i < nRead; ++i)
                buffer[i] ^= KEY_MASK;
            fFound = std::search(buffer.begin(), buffer.begin() + nRead, masked.begin(), masked.end()) !=
                     buffer.begin() + nRead;
            // Steps back 31 bytes so that a key lying across two reads is still seen whole. For a
            // mapping of 4096 bytes the first read advances by 4065, the second gets the last 31
            // bytes and advances by all of them, which ends the loop.
            nAt += nRead > 31 ? nRead - 31 : nRead;
        }
    }
    close(mem);
    return fFound;
}

class SignVerifyLocked : public SignVerify
{
protected:
    void SetUp() override
    {
        SignVerify::SetUp();
        // A key made after encryption (a plain key once written to the file
        // would stay in the database's cache), known here only masked.
        ASSERT_TRUE(model->setEncrypted(true, "sign pass"));
        ASSERT_TRUE(model->setLocked(false, "sign pass"));
        {
            // The wallet must be unlocked here for the key to be made and read back. The inner
            // block releases cs_wallet and ends the life of the local CKey before the wallet is
            // locked again, leaving only the masked bytes and the address.
            SCOPED_LOCK(wallet->cs_wallet);
            const CPubKey pubkey = wallet->GenerateNewKey();
            CKey key;
            ASSERT_TRUE(wallet->LookupKey(pubkey.ComputeKeyId(), key));
            for (size_t i = 0; i < masked.size(); ++i)
                masked[i] = key.begin()[i] ^ KEY_MASK;
            strKnown = QString::fromStdString(CSarvexAddress(pubkey.ComputeKeyId()).ToString());
        }
        ASSERT_TRUE(model->setLocked(true));
        ASSERT_EQ(model->encryptionState(), EncryptedLocked);
        // As the window's view does: the passphrase dialog on request.
        QObject::connect(model.get(), &WalletModel::requireUnlock, model.get(), [this] {
            // exec() blocks, so the signal returns to the signing code only once the user's answer
            // is in. The zero timer is queued before exec() and fires in its loop, when the dialog
            // can already take input. An empty passphrase stands for pressing Cancel.
            AskPassphraseDialog ask(AskPassphraseDialog::UnlockWallet, dialog.get());
            ask.attachWalletModel(model.get());
            ++nAsked;
            QTimer::singleShot(0, &ask, [&] {
                if (passphrase.isEmpty()) {
                    ask.reject();
                    return;
                }
                ask.findChild<QLineEdit*>("passEdit1")->setText(passphrase);
                ask.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
            });
            ask.exec();
        });
    }

    std::array<unsigned char, 32> masked{};
    QString strKnown;
    QString passphrase;
    int nAsked = 0;
};

TEST_F(SignVerifyLocked, CancellingTheUnlockSignsNothing)
{
    // The passphrase was left empty, so the handler rejects the dialog. One request is expected: a
    // refusal must not be followed by a second prompt.
    EXPECT_EQ(Sign(strKnown, "locked"), "");
    EXPECT_EQ(nAsked, 1);
    EXPECT_EQ(Status("statusLabel_SM")->text(), "Wallet unlock was cancelled.");
    EXPECT_EQ(Status("statusLabel_SM")->styleSheet(), RED);
    EXPECT_EQ(model->encryptionState(), EncryptedLocked);
}

TEST_F(SignVerifyLocked, SigningUnlocksOnceRelocksAndWipesTheKey)
{
    // The sanitizers' shadow and allocator mappings span terabytes: no scan there.
    const bool fScan = std::getenv("TOVALINE_SANITIZED") == nullptr;
    // This first scan gives the last one its meaning: with no plain key found before signing, one
    // found afterwards must come from the signing.
    ASSERT_FALSE(fScan && SecretInMemory(masked)) << "the wallet keeps the plain key after locking";
    passphrase = "sign pass";
    const QString signature = Sign(strKnown, "locked wallet");
    EXPECT_EQ(nAsked, 1);
    EXPECT_EQ(Status("statusLabel_SM")->text(), "<nobr>Message signed.</nobr>");
    EXPECT_EQ(model->encryptionState(), EncryptedLocked);
    // The wallet is locked again by now, and verifying still works because it needs no private
    // key.
    EXPECT_EQ(Verify(strKnown, "locked wallet", signature), "<nobr>Message verified.</nobr>");
    EXPECT_FALSE(fScan && SecretInMemory(masked));
}

// -- a real tovalined

// tovalined beside this test binary on a fresh main-network data
// directory: loopback RPC only, no listening, no seeds.
class Daemon
{
public:
    explicit Daemon(const QString& dirIn) : dir(dirIn)
    {
        // The daemon and the client calls in Rpc() both read this file through -datadir, so they
        // agree on port and password. The temporary QTextStream flushes at the end of its
        // statement, and the file closes when the constructor returns.
        QFile conf(dir + "/tovaline.conf");
        EXPECT_TRUE(conf.open(QIODevice::WriteOnly));
        QTextStream(&conf) << "rpcuser=signer\nrpcpassword=" << QString::number(GetRandomNumber()) << "x\n"
                           << "rpcport=" << FreePort() << "\nrpcconnect=127.0.0.1\nport=" << FreePort()
                           << "\ndnsseed=0\nupnp=0\ndiscover=0\nlisten=0\n";
    }
    // Asks for an orderly stop over RPC and kills the process only if it is still there after 30
    // seconds. The last wait collects a killed process and returns at once for one that has
    // already ended.
    ~Daemon()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        Rpc({"stop"});
        if (!process.waitForFinished(30000))
            process.kill();
        process.waitForFinished(5000);
    }
    static QString Program() { return QCoreApplication::applicationDirPath() + "/tovalined"; }
    bool Start()
    {
        process.setProcessEnvironment(Env());
        process.setProgram(Program());
        process.setArguments({"-datadir=" + dir});
        process.setStandardOutputFile(dir + "/stdout.txt");
        process.setStandardErrorFile(dir + "/stderr.txt");
        process.start();
        if (!process.waitForStarted(10000))
            return false;
        // Running is not enough, since RPC comes up later than the process. Start() polls until a
        // harmless query exits with 0, or gives up after a minute.
        return WaitUntil([&] { return process.state() == QProcess::Running && Rpc({"getblockcount"}).first == 0; },
                         std::chrono::seconds(60));
    }
    // The client's exit code and its output less the final line break.
    std::pair<int, QString> Rpc(const QStringList& words) const
    {
        // Runs the same program as a client, with the command words after -datadir. QProcess
        // passes them without a shell, so empty messages and line breaks arrive unchanged. A
        // client that hangs gives -1.
        QProcess client;
        client.setProcessEnvironment(Env());
        client.start(Program(), QStringList{"-datadir=" + dir} + words);
        if (!client.waitForFinished(30000)) {
            client.kill();
            client.waitForFinished();
            return {-1, QString()};
        }
        QString out = QString::fromUtf8(client.readAllStandardOutput());
        if (out.endsWith('\n'))
            out.chop(1);
        return {client.exitCode(), out};
    }

private:
    static quint16 FreePort()
    {
        // Port 0 lets the system choose an unused port; the server closes on return, which frees
        // it for the daemon.
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        return server.serverPort();
    }
    static unsigned int GetRandomNumber()
    {
        std::array<unsigned char, 4> bytes{};
        std::ifstream("/dev/urandom").read(reinterpret_cast<char*>(bytes.data()), bytes.size());
        // Puts the bytes together lowest first: 01 02 03 80 gives 0x80030201. The top byte is cast
        // before its shift because it could reach the sign bit of an int.
        return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<unsigned int>(bytes[3]) << 24;
    }
    QProcessEnvironment Env() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Keeps whatever the program looks up under the home directory inside the test's own
        // folder.
        env.insert("HOME", dir);
        return env;
    }

    QString dir;
    mutable QProcess process;
};

TEST_F(SignVerify, InteroperatesWithARealDaemon)
{
    ASSERT_TRUE(QFile::exists(Daemon::Program())) << "build tovalined first";
    const QString daemonDir = QString::fromStdString(PathOf("daemon"));
    ASSERT_TRUE(QDir().mkpath(daemonDir));
    Daemon daemon(daemonDir);
    ASSERT_TRUE(daemon.Start());
    const auto [nExit, strDaemonAddress] = daemon.Rpc({"getnewaddress"});
    ASSERT_EQ(nExit, 0);
    const QString messages[] = {
        "plain ASCII",
        "",
        "several\nlines\n\nhere",
        "trailing newline\n",
        QString::fromUtf8("gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80 no\xC2\xA0" "break"),
    };
    for (const QString& message : messages) {
        SCOPED_TRACE(message.toStdString());
        // The daemon signs, the dialog verifies.
        const auto [nSignExit, daemonSignature] = daemon.Rpc({"signmessage", strDaemonAddress, message});
        ASSERT_EQ(nSignExit, 0);
        EXPECT_EQ(Verify(strDaemonAddress, message, daemonSignature), "<nobr>Message verified.</nobr>");
        // The dialog signs, the daemon verifies.
        const QString signature = Sign(strOwn, message);
        // A signature that does not match is an answer, not an error: the exit code is 0 either
        // way, so the printed word has to be compared too.
        EXPECT_EQ(daemon.Rpc({"verifymessage", strOwn, signature, message}), std::make_pair(0, QString("true")));
        EXPECT_EQ(daemon.Rpc({"verifymessage", strOwn, signature, message + "x"}),
                  std::make_pair(0, QString("false")));
    }
}

} // namespace

namespace {

class SignVerifyOnScreen : public SignVerify
{
protected:
    // After the layout has taken the new status text in.
    void Shot(const char* name)
    {
        // Without this the picture could still show the label's old text or size.
        QCoreApplication::processEvents();
        EXPECT_FALSE(SaveScreenshot(dialog.get(), name).isEmpty());
    }
};

// Both tabs after a success and after a failure.
TEST_F(SignVerifyOnScreen, BothTabsGreenAndRed)
{
    dialog->show();
    // Until the window is exposed there may be nothing drawn to capture.
    ASSERT_TRUE(WaitUntil([&] { return dialog->windowHandle() && dialog->windowHandle()->isExposed(); }));
    const QString message = "I own this address.\nSigned on the 28th.";
    const QString signature = Sign(strOwn, message);
    // Asserted before each picture, so that no image is saved under a name its colour contradicts.
    ASSERT_EQ(Status("statusLabel_SM")->styleSheet(), GREEN);
    Shot("signverify_sign_green");
    Sign(ScriptAddress(), message);
    ASSERT_EQ(Status("statusLabel_SM")->styleSheet(), RED);
    Shot("signverify_sign_red");

    dialog->openVerifyTab(false);
    Verify(strOwn, message, signature);
    ASSERT_EQ(Status("statusLabel_VM")->styleSheet(), GREEN);
    Shot("signverify_verify_green");
    Verify(strOwn, message, "QQ=x");
    ASSERT_EQ(Status("statusLabel_VM")->styleSheet(), RED);
    Shot("signverify_verify_red");
}

} // namespace
