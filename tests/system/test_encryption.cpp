// The encryption command end to end in the lab: keys typed into the masked key edit reach
// the simulated node, which deciphers them with its own code; the refusals before anything
// is sent; removing a key; the cipher library missing or incomplete.
#include "dialog_fixture.h"
#include "node_control.h"
#include "widgets/pic_edit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QTest>

using namespace tarnlink;
using namespace tarnlink::test;

namespace {

constexpr int CmdSetKey = 19;
constexpr int CmdRemoveKey = 20;
const QString Effected = QStringLiteral("Encryption command effected.");
const QString NotLongEnough = QStringLiteral("The encryption key is not long enough.");
const QString TooLong = QStringLiteral("The encryption key is too long.");
const QString WillBeRemoved =
    QStringLiteral("Encryption will be removed , ensure that the current encryption key is entered below.");

const QString Digits = QStringLiteral("0123456789abcdefFEDCBA98765432105a5A0f0F1e2d3c4b7766554433221100");

class Encryption : public DialogFixture {
protected:
    void StartAndChoose(const QString &extra = {})
    {
        StartNodes({QStringLiteral("10.0.0.90")},
                   {QStringLiteral("ip=10.0.0.90 mac=02:00:00:00:05:90 mask=255.255.0.0 gateway=10.0.0.254 "
                                   "host=10.0.0.1 hc=1001 unit1=Enc ") +
                    extra});
        OpenDialog();
        dlg->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
        dlg->cipherCandidates = {QStringLiteral(TARNLINK_CIPHER_DIR "/libOrvRijnDael.so").toStdString()};
        ASSERT_TRUE(WaitForListCount(2));
        Choose(QStringLiteral("MAC=02-00-00-00-05-90"));
    }
    CPicEdit *KeyEdit() const { return dlg->Ctl<CPicEdit>(Id::EncryptionKey); }
    QComboBox *Sizes() const { return dlg->Ctl<QComboBox>(Id::KeySize); }
    // Empties the key edit and types `digits` into it as a user does.
    void TypeKey(const QString &digits)
    {
        KeyEdit()->clear();
        KeyEdit()->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(KeyEdit(), digits);
        ASSERT_EQ(KeyEdit()->FilledCount(), digits.size());
    }
    void ChooseSize(int bits)
    {
        const int index = Sizes()->findData(bits);
        ASSERT_GE(index, 0);
        Sizes()->setCurrentIndex(index);
    }
    void Send()
    {
        boxes.texts.clear();
        QTest::mouseClick(dlg->Ctl(Id::EncryptionSend), Qt::LeftButton);
    }
    int EncryptionRequests() const
    {
        return static_cast<int>(ReceivedRequests(*sim, 0, CmdSetKey).size() + ReceivedRequests(*sim, 0, CmdRemoveKey).size());
    }
};

} // namespace

// For each size the node recovers exactly the key typed, takes its key size, and reports
// it in its next identify reply; the key never travels in clear.
TEST_F(Encryption, TypedKeysOfEverySizeReachTheNode)
{
    StartAndChoose();
    const struct {
        int bits;
        const char *code;
        QString list;
        QString check; // worked out with `openssl enc -aes-N-ecb -nopad` on a zero block
    } sizes[] = {{128, "2", QStringLiteral("128"), QStringLiteral("D5C825")},
                 {192, "4", QStringLiteral("192"), QStringLiteral("180DF3")},
                 {256, "8", QStringLiteral("256"), QStringLiteral("8F3F97")}};
    for (const auto &size : sizes) {
        const QString key = Digits.left(size.bits / 4);
        ASSERT_NO_FATAL_FAILURE(TypeKey(key));
        ASSERT_NO_FATAL_FAILURE(ChooseSize(size.bits));
        Send();
        EXPECT_EQ(boxes.texts, QStringList{Effected}) << size.bits;
        // The message history shows the key's check value, never the key.
        const QString history = dlg->Ctl<QPlainTextEdit>(Id::MessageLog)->toPlainText();
        EXPECT_TRUE(history.endsWith(QStringLiteral("The node 02-00-00-00-05-90 now has the key with the check value "
                                                    "%1 (AES-%2).")
                                         .arg(size.check)
                                         .arg(size.bits)))
            << history.toStdString();
        EXPECT_FALSE(history.contains(key.left(8), Qt::CaseInsensitive));
        EXPECT_EQ(DumpValue(*sim, 0, QStringLiteral("traffic-key")), key.toLower()) << size.bits;
        EXPECT_EQ(DumpValue(*sim, 0, QStringLiteral("keysize")), QLatin1String(size.code)) << size.bits;
        const QList<QByteArray> sent = ReceivedRequests(*sim, 0, CmdSetKey);
        ASSERT_FALSE(sent.isEmpty());
        EXPECT_EQ(sent.last().size(), 224);
        EXPECT_FALSE(sent.last().contains(QByteArray::fromHex(key.toLatin1()).left(8))) << "the key is enciphered";
        EXPECT_EQ(dlg->discovery.holdOff, 1);

        // The next identify reply carries the new key size.
        Sizes()->setCurrentIndex(0);
        Tick(); // held off
        ASSERT_TRUE(Tick(1)) << size.bits;
        Choose(QStringLiteral("MAC=02-00-00-00-05-90"));
        EXPECT_EQ(Sizes()->currentText(), size.list) << size.bits;
    }
}

// Refusals before anything is sent, with the focus where the user must correct.
TEST_F(Encryption, KeyLengthRefusals)
{
    StartAndChoose();
    const struct {
        int bits;
        int digits;
        QString message;
    } rows[] = {
        {128, 31, NotLongEnough}, {128, 33, TooLong}, {192, 47, NotLongEnough}, {192, 49, TooLong},
        {256, 63, NotLongEnough}, {256, 0, NotLongEnough},
    };
    for (const auto &row : rows) {
        ASSERT_NO_FATAL_FAILURE(TypeKey(Digits.left(row.digits)));
        ASSERT_NO_FATAL_FAILURE(ChooseSize(row.bits));
        dlg->Ctl(Id::EncryptionSend)->setFocus();
        Send();
        EXPECT_EQ(boxes.texts, QStringList{row.message}) << row.bits << " " << row.digits;
        EXPECT_EQ(dlg->focusWidget(), KeyEdit()) << row.bits << " " << row.digits;
    }
    // No size chosen at all.
    ASSERT_NO_FATAL_FAILURE(TypeKey(Digits.left(32)));
    Sizes()->setCurrentIndex(-1);
    Send();
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("Please select the number of encryption bits.")});
    EXPECT_EQ(dlg->focusWidget(), Sizes());

    EXPECT_EQ(EncryptionRequests(), 0);
    EXPECT_EQ(dlg->discovery.holdOff, 0);
}

// "None" removes the key, after a notice, with as many whole key bytes as were typed.
TEST_F(Encryption, NoneRemovesTheKey)
{
    StartAndChoose(QStringLiteral("keysize=2"));
    ASSERT_EQ(Sizes()->currentText(), QStringLiteral("128"));
    const struct {
        QString typed;
        QString received;
    } rows[] = {
        {QString(), QString(64, QLatin1Char('0'))},
        // The seventh digit is no whole byte and is left out.
        {QStringLiteral("1234567"), QStringLiteral("123456") + QString(58, QLatin1Char('0'))},
    };
    for (const auto &row : rows) {
        ASSERT_TRUE(sim->Command(QStringLiteral("set 0 keysize 2")));
        ASSERT_NO_FATAL_FAILURE(TypeKey(row.typed));
        ASSERT_NO_FATAL_FAILURE(ChooseSize(0));
        Send();
        EXPECT_EQ(boxes.texts, (QStringList{WillBeRemoved, Effected})) << row.typed.toStdString();
        EXPECT_EQ(ReceivedRequests(*sim, 0, CmdRemoveKey).size(), row.typed.isEmpty() ? 1 : 2);
        EXPECT_EQ(DumpValue(*sim, 0, QStringLiteral("received-key")), row.received) << row.typed.toStdString();
        EXPECT_EQ(DumpValue(*sim, 0, QStringLiteral("keysize")), QStringLiteral("0"));
        EXPECT_EQ(DumpValue(*sim, 0, QStringLiteral("traffic-key")), QStringLiteral("none"));
    }
}

// Without the library, or with one that lacks an entry point, every Send says so and
// nothing reaches the node; discovery carries on undisturbed.
TEST_F(Encryption, CipherLibraryAbsentOrIncomplete)
{
    StartAndChoose();
    const struct {
        std::string library;
        QString message;
    } rows[] = {
        {"/nonexistent/libOrvRijnDael.so", QStringLiteral("OrvRijnDael.dll has not been loaded")},
        {TARNLINK_INCOMPLETE_CIPHER, QStringLiteral("OrvRijnDael.dll has not been initialised")},
    };
    for (const auto &row : rows) {
        if (!dlg) {
            OpenDialog();
            ASSERT_TRUE(WaitForListCount(2));
            Choose(QStringLiteral("MAC=02-00-00-00-05-90"));
        }
        dlg->cipherCandidates = {row.library};
        ASSERT_NO_FATAL_FAILURE(TypeKey(Digits.left(32)));
        ASSERT_NO_FATAL_FAILURE(ChooseSize(128));
        for (int attempt = 0; attempt < 2; ++attempt) {
            Send();
            EXPECT_EQ(boxes.texts, QStringList{row.message}) << row.library << " attempt " << attempt;
        }
        EXPECT_EQ(dlg->discovery.holdOff, 0);
        dlg.reset(); // the library is kept for the dialog's life: a fresh one for the next row
    }
    EXPECT_EQ(EncryptionRequests(), 0);
}

// Direct addressing leaves the encryption controls on with no node behind them: Send
// refuses and sends nothing.
TEST_F(Encryption, SendWithoutANodeSendsNothing)
{
    StartAndChoose();
    auto *direct = dlg->Ctl<QCheckBox>(Id::DirectIp);
    QTest::mouseClick(direct, Qt::LeftButton, {}, QPoint(5, direct->height() / 2));
    ASSERT_TRUE(direct->isChecked());
    ASSERT_TRUE(dlg->Ctl(Id::EncryptionSend)->isEnabled());
    ASSERT_NO_FATAL_FAILURE(TypeKey(Digits.left(32)));
    ASSERT_NO_FATAL_FAILURE(ChooseSize(128));
    const int tcpBefore = static_cast<int>(sim->lines().filter(QStringLiteral("proto=tcp")).size());
    Send();
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("Unable to perform this request.")});
    WaitUntil([] { return false; }, 200);
    EXPECT_EQ(sim->lines().filter(QStringLiteral("proto=tcp")).size(), tcpBefore);
    EXPECT_EQ(dlg->discovery.holdOff, 0);
}

// The notice before a removal is a modal box in which discovery goes on: when the node ages
// out (or its slot is taken by another node) meanwhile, the command refuses instead of
// building the request from a record that is gone (the sanitizer build would see a read of
// freed memory).
TEST_F(Encryption, RemovalRefusedWhenTheNodeAgesOutDuringTheNotice)
{
    StartAndChoose();
    ASSERT_NO_FATAL_FAILURE(TypeKey(Digits.left(8)));
    ASSERT_NO_FATAL_FAILURE(ChooseSize(0));
    boxes.onShow = [&](const QString &text) {
        if (text != WillBeRemoved)
            return;
        ASSERT_TRUE(sim->Command(QStringLiteral("silent 0 600")));
        for (int i = 0; i < 3; ++i)
            Tick();
    };
    Send();
    boxes.onShow = nullptr;
    EXPECT_EQ(dlg->discovery.table.Count(), 0) << "the node aged out while the notice was open";
    EXPECT_EQ(boxes.texts, (QStringList{WillBeRemoved, QStringLiteral("Unable to perform this request.")}));
    EXPECT_EQ(EncryptionRequests(), 0);
    EXPECT_EQ(dlg->ExchangeBusy, 0);
}
