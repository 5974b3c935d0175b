// The main dialog shown for real (offscreen platform, inside the lab): its state after
// initialisation, keys, closing, the wait and destroy.
#include "app/strings.h"
#include "app/tarnlink_dlg.h"
#include "lab.h"
#include "message_recorder.h"
#include "node_control.h"
#include "platform/ip_address_ctrl.h"
#include "temp_config.h"
#include "widgets/pic_edit.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace tarnlink;
using namespace tarnlink::test;

namespace {

class ShellDialog : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, so every test here needs the lab.
    static void SetUpTestSuite() { RequireLab(); }
    // A member of the fixture, so it exists before the dialog: settings written through it before
    // a CTarnlinkDlg is constructed are the ones the dialog reads.
    TempConfig config;
    // Collects the text of each message box shown during a test; tests compare it to the exact
    // list expected, so an unexpected box fails them.
    MessageRecorder boxes;
};

// Reads the four octets of an address control; the array is zero-filled first, so any octet
// GetAddress leaves unset reads as 0.
std::array<std::uint8_t, 4> AddressOf(CTarnlinkDlg &dlg, int id)
{
    std::array<std::uint8_t, 4> bytes{};
    dlg.Ctl<CIPAddressCtrl>(id)->GetAddress(bytes);
    return bytes;
}

} // namespace

TEST_F(ShellDialog, StateAfterInitialisation)
{
    // The hardware code from the settings shows twice below: as the Port text "3001" and as
    // discovery.CurrentHardwareCode.
    config.WriteIni("[system]\nDefaultHardwareCode=3001\n");
    CTarnlinkDlg dlg;
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral(" Tarnlink"));
    EXPECT_FALSE(dlg.windowIcon().isNull());
    EXPECT_TRUE(dlg.Ctl<QPushButton>(Id::UpdateNodes)->isChecked());
    EXPECT_TRUE(dlg.Ctl<QPushButton>(Id::UpdateNodes)->isCheckable());
    EXPECT_FALSE(dlg.Ctl<QCheckBox>(Id::AllIdentify)->isChecked());
    EXPECT_TRUE(dlg.Ctl<QCheckBox>(Id::AllIdentify)->isHidden());
    // Each control that acts on a chosen node starts disabled; streaming the id names the control
    // that fails.
    for (int id : {Id::UpgradeBoot, Id::Configure, Id::Warmstart, Id::Coldstart, Id::ResetIp, Id::Upgrade,
                   Id::EncryptionKey, Id::KeySize, Id::EncryptionSend})
        EXPECT_FALSE(dlg.Ctl(id)->isEnabled()) << id;
    EXPECT_TRUE(dlg.Ctl(Id::GetStatus)->isHidden());
    EXPECT_TRUE(dlg.Ctl<QCheckBox>(Id::Dhcp)->isChecked());
    EXPECT_EQ(dlg.Ctl<QComboBox>(Id::KeySize)->currentText(), QStringLiteral("None"));
    EXPECT_EQ(dlg.Ctl<QComboBox>(Id::KeySize)->count(), 4);
    EXPECT_EQ(dlg.Ctl<QComboBox>(Id::KeySize)->itemData(3).toInt(), 256);
    // The key edit holds its mask, every position empty: eight groups of eight.
    EXPECT_EQ(dlg.Ctl<CPicEdit>(Id::EncryptionKey)->text(), QStringLiteral("        -").repeated(7));
    // The entered text has no separators: 64 blank positions, eight groups of eight.
    EXPECT_EQ(dlg.Ctl<CPicEdit>(Id::EncryptionKey)->GetEnteredText(), QString(64, QLatin1Char(' ')));
    EXPECT_EQ(dlg.Ctl<QLineEdit>(Id::Port)->text(), QStringLiteral("3001"));
    EXPECT_EQ(dlg.Ctl<QLineEdit>(Id::RemConn)->text(), QStringLiteral("0"));
    EXPECT_TRUE(dlg.Ctl<QRadioButton>(Id::UpgradeApplication)->isChecked());
    EXPECT_EQ(dlg.Ctl<QLabel>(Id::PrimaryHostCaption)->text(), QStringLiteral("Host IP Address from Node"));
    EXPECT_EQ(dlg.Ctl<QLabel>(Id::SecondaryHostCaption)->text(), QStringLiteral("Host IP Address"));
    // The network name takes at most 15 typed characters.
    auto *name = dlg.Ctl<QLineEdit>(Id::NetworkName);
    name->selectAll();
    // Seventeen characters are typed over the selection; only the first fifteen are expected to
    // stay.
    QTest::keyClicks(name, QStringLiteral("0123456789ABCDEFG"));
    EXPECT_EQ(name->text(), QStringLiteral("0123456789ABCDE"));
    EXPECT_TRUE(dlg.Ctl<CIPAddressCtrl>(Id::NewIp)->IsBlank());
    EXPECT_EQ(dlg.discovery.CurrentHardwareCode, 3001u);
    EXPECT_EQ(dlg.discovery.selectedIndex, -1);
    EXPECT_EQ(dlg.upgrade.NodeBootState, -1);
    EXPECT_EQ(dlg.production.ReplyTickLimit, 70);
    EXPECT_EQ(dlg.production.PollCounter, -1);
    // The discovery, upgrade time-out and examine timers start with the dialog; the production
    // timer does not.
    for (int id : {DiscoveryTimerId, UpgradeTimeoutTimerId, ExamineTimerId})
        EXPECT_TRUE(dlg.TimerRunning(id)) << id;
    EXPECT_FALSE(dlg.TimerRunning(ProductionTimerId));
    // In the lab the PC's host name resolves to its lab address, shown as primary host.
    EXPECT_EQ(dlg.discovery.pcAddress, (Ipv4{10, 0, 0, 1}));
    EXPECT_EQ(AddressOf(dlg, Id::PrimaryHost), (std::array<std::uint8_t, 4>{10, 0, 0, 1}));
    // Every control of the main layout exists under its number.
    for (int id : {1000, 1004, 1005, 1006, 1008, 1009, 1010, 1011, 1012, 1013, 1014, 1015, 1017, 1018, 1019, 1020,
                   1021, 1033, 1107, 1108, 1128, 1129, 1130, 1131, 1135, 1137, 1138, 1139, 1141, 1142, 1143, 1145,
                   1146, 1148, 1149, 1150, 1151, 1153, 1196, 57670})
        EXPECT_NE(dlg.Ctl(id), nullptr) << id;
    // The recorded texts are joined so that a failure prints each unexpected message.
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(QLatin1Char('|')).toStdString();
    // The About entry is reachable from the window.
    auto *about = dlg.findChild<QAction *>(QStringLiteral("aboutAction"));
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->text(), QStringLiteral("&About Tarnlink..."));
}

TEST_F(ShellDialog, SettingsShapeTheControls)
{
    // One setting unhides AllIdentify, one gives NewIp a last octet of 300, which is expected to
    // come out as 44 (300 - 256), and Path is shown as the upgrade folder.
    config.WriteIni("[system]\nShowAllIdentifyBroadcast=1\nNewNICIPAddress=192.168.1.300\nPath=/srv/fw\n");
    CTarnlinkDlg dlg;
    dlg.show();
    EXPECT_FALSE(dlg.Ctl<QCheckBox>(Id::AllIdentify)->isHidden());
    EXPECT_EQ(AddressOf(dlg, Id::NewIp), (std::array<std::uint8_t, 4>{192, 168, 1, 44}));
    EXPECT_EQ(dlg.Ctl<QLabel>(Id::UpgradePath)->text(), QStringLiteral("/srv/fw"));
}

TEST_F(ShellDialog, EmptyAboutTextAddsNoMenuEntry)
{
    // An empty About string must leave the window with no actions at all.
    OverrideString(Str::AboutMenu, QString());
    CTarnlinkDlg dlg;
    dlg.show();
    EXPECT_EQ(dlg.findChild<QAction *>(QStringLiteral("aboutAction")), nullptr);
    EXPECT_TRUE(dlg.actions().isEmpty());
    // Failed EXPECTs do not return, so this reset is reached and later tests get the default About
    // string.
    ClearStringOverrides();
}

TEST_F(ShellDialog, EnterValidatesPortBeforeEnding)
{
    struct Row { const char *port; bool ends; };
    // Ports 0 and 70000 lie outside 1..65535 and must keep the dialog open; 3002 is in range and
    // ends it as accepted.
    for (const Row &row : {Row{"0", false}, Row{"70000", false}, Row{"3002", true}}) {
        // Made inside the loop; its texts are expected to hold only this row's message.
        MessageRecorder local;
        CTarnlinkDlg dlg;
        dlg.show();
        auto *port = dlg.Ctl<QLineEdit>(Id::Port);
        port->setText(QString::fromLatin1(row.port));
        // Return goes to the name field, not the port, so the check itself must move focus back to
        // the port.
        dlg.Ctl<QLineEdit>(Id::NetworkName)->setFocus();
        QTest::keyClick(dlg.Ctl<QLineEdit>(Id::NetworkName), Qt::Key_Return);
        EXPECT_EQ(dlg.isVisible(), !row.ends) << row.port;
        if (!row.ends) {
            EXPECT_EQ(local.texts, QStringList{QStringLiteral("Enter an integer between 1 and 65535.")});
            EXPECT_EQ(dlg.focusWidget(), port);
        } else {
            EXPECT_EQ(dlg.result(), QDialog::Accepted);
        }
    }
}

TEST_F(ShellDialog, KeysAndClicksDuringAWait)
{
    CTarnlinkDlg dlg;
    dlg.show();
    bool helpRanInsideWait = false;
    bool waiting = false;
    // The message recorder stands in for the help box's own loop; a click during the wait
    // must run its handler while the wait is still going on.
    auto *refresh = dlg.Ctl<QPushButton>(Id::UpdateNodes);
    QObject::connect(refresh, &QPushButton::clicked, [&] { helpRanInsideWait = waiting; });
    // The timer fires while PumpWait runs its loop; Escape and Return sent then must not end the
    // dialog, and the click must still reach its handler.
    QTimer::singleShot(50, [&] {
        QTest::keyClick(&dlg, Qt::Key_Escape);
        QTest::keyClick(&dlg, Qt::Key_Return);
        QTest::mouseClick(refresh, Qt::LeftButton);
    });
    // The flag brackets the wait, so the handler sees true only if it runs inside PumpWait.
    waiting = true;
    dlg.PumpWait(4);
    waiting = false;
    EXPECT_TRUE(helpRanInsideWait);
    EXPECT_TRUE(dlg.isVisible()) << "Enter and Escape during a wait leave the dialog open";
    // Outside the wait, Escape closes the dialog as rejected.
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

TEST_F(ShellDialog, CloseRefusedWhileBusy)
{
    CTarnlinkDlg dlg;
    dlg.show();
    // While ExchangeBusy is nonzero, close() returns false and the dialog stays shown.
    dlg.ExchangeBusy = 1;
    EXPECT_FALSE(dlg.close());
    EXPECT_TRUE(dlg.isVisible());
    dlg.ExchangeBusy = 0;
    EXPECT_TRUE(dlg.close());
    EXPECT_FALSE(dlg.isVisible());
}

// Destroy stops the timers and removes an entry of ours for the placeholder address, once;
// without one it asks the helper nothing, and a static entry that is not ours stays.
TEST_F(ShellDialog, DestroyRemovesThePlaceholderArpEntryAndStopsTimers)
{
    {
        // Made before the dialog, so it records any helper call made while the dialog opens or
        // closes; none is expected when no entry was added.
        HelperLog calls;
        CTarnlinkDlg dlg;
        dlg.show();
        dlg.close();
        EXPECT_FALSE(dlg.TimerRunning(DiscoveryTimerId));
        EXPECT_FALSE(dlg.TimerRunning(UpgradeTimeoutTimerId));
        EXPECT_FALSE(dlg.TimerRunning(ExamineTimerId));
        EXPECT_TRUE(calls.Calls().isEmpty()) << calls.Calls().join(QLatin1Char('|')).toStdString();
    }
    {
        CTarnlinkDlg dlg;
        dlg.show();
        // An entry made through the dialog, so it counts as one of its own.
        dlg.AddResolutionEntry("1.2.3.4", "02:00:00:00:12:34", "eth0");
        ASSERT_TRUE(Neighbour(QStringLiteral("1.2.3.4")).contains(QStringLiteral("lladdr 02:00:00:00:12:34 PERMANENT proto 84")))
            << Neighbour(QStringLiteral("1.2.3.4")).toStdString();
        // Made after the entry was added, so the log holds only what close does: one delete, exit
        // code 0.
        HelperLog calls;
        dlg.close();
        EXPECT_EQ(calls.Calls(), QStringList{QStringLiteral("delete 1.2.3.4 02:00:00:00:12:34 eth0")}) << "exactly once";
        EXPECT_EQ(calls.ExitCodes(), QList<int>{0});
        EXPECT_TRUE(Neighbour(QStringLiteral("1.2.3.4")).isEmpty()) << Neighbour(QStringLiteral("1.2.3.4")).toStdString();
    }
    // A permanent entry for the same address with another MAC, made outside the dialog, so not one
    // of its own.
    tarnlink::test::Run(QStringLiteral("ip"), {QStringLiteral("neigh"), QStringLiteral("replace"), QStringLiteral("1.2.3.4"), QStringLiteral("lladdr"),
                               QStringLiteral("02:00:00:00:12:35"), QStringLiteral("dev"), QStringLiteral("eth0"),
                               QStringLiteral("nud"), QStringLiteral("permanent")});
    {
        // This dialog added nothing, so closing it must not call the helper, and the foreign entry
        // must survive.
        HelperLog calls;
        CTarnlinkDlg dlg;
        dlg.show();
        dlg.close();
        EXPECT_TRUE(calls.Calls().isEmpty()) << calls.Calls().join(QLatin1Char('|')).toStdString();
    }
    EXPECT_TRUE(Neighbour(QStringLiteral("1.2.3.4")).contains(QStringLiteral("lladdr 02:00:00:00:12:35 PERMANENT")))
        << Neighbour(QStringLiteral("1.2.3.4")).toStdString();
    // Removes the foreign entry so that later tests start without it.
    tarnlink::test::Run(QStringLiteral("ip"), {QStringLiteral("neigh"), QStringLiteral("del"), QStringLiteral("1.2.3.4"), QStringLiteral("dev"),
                               QStringLiteral("eth0")});
}
