// Warm start, cold start and the reset of the IP configuration end to end in the lab, the
// refusals without a node, a node that does not answer, and the production-test layout's
// reset, flash-bank switch and DHCP operations.
#include "dialog_fixture.h"
#include "node_control.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTest>

using namespace tarnlink;
using namespace tarnlink::test;

namespace {

const QString Unable = QStringLiteral("Unable to perform this request.");

QString Node(int last, const QString &extra = {})
{
    return QStringLiteral("ip=10.0.0.%1 mac=02:00:00:00:04:%1 mask=255.255.0.0 gateway=10.0.0.254 host=10.0.0.1 "
                          "hc=1001 unit1=Rc restart-seconds=2 ")
               .arg(last) +
           extra;
}

class RemoteControl : public DialogFixture {
protected:
    void Press(int id) { QTest::mouseClick(dlg->Ctl(id), Qt::LeftButton); }
    void ToggleDirect()
    {
        auto *direct = dlg->Ctl<QCheckBox>(Id::DirectIp);
        QTest::mouseClick(direct, Qt::LeftButton, {}, QPoint(5, direct->height() / 2));
    }
    int TcpRequests() const { return static_cast<int>(sim->lines().filter(QStringLiteral("proto=tcp")).size()); }
    void ExpectNodeCommandsOff()
    {
        for (int id : {Id::Configure, Id::Warmstart, Id::Coldstart, Id::ResetIp})
            EXPECT_FALSE(dlg->Ctl(id)->isEnabled()) << id;
    }
};

} // namespace

// Each command is answered with its text; the table is cleared, the next tick is held off,
// and the node comes back: after its restart for warm and cold start, without an address
// after Reset IP.
TEST_F(RemoteControl, CommandsClearTheTableAndTheNodeComesBack)
{
    StartNodes({QStringLiteral("10.0.0.70")}, {Node(70)});
    OpenDialog();
    ASSERT_TRUE(WaitForListCount(2));
    const struct {
        int button;
        int command;
        int code;
        QString reply;
        bool restarts;
    } rows[] = {
        {Id::Warmstart, 16, 46, QStringLiteral("Warmstart has been scheduled"), true},
        {Id::Coldstart, 17, 47, QStringLiteral("The node has been scheduled to coldstart"), true},
        {Id::ResetIp, 18, 48, QStringLiteral("The IP configuration has been scheduled to initialise"), false},
    };
    for (const auto &row : rows) {
        Choose(QStringLiteral("MAC=02-00-00-00-04-70"));
        boxes.texts.clear();
        const int from = sim->LineCount();
        Press(row.button);
        EXPECT_EQ(boxes.texts, QStringList{row.reply}) << row.command;
        EXPECT_GE(sim->WaitForLine(QStringLiteral("cmd=%1 len=64 code=%2").arg(row.command).arg(row.code), EventWaitMs, from), 0);
        const QList<QByteArray> sent = ReceivedRequests(*sim, 0, row.command);
        ASSERT_EQ(sent.size(), 1) << row.command;
        EXPECT_EQ(sent.first().mid(4, 8), QByteArray::fromHex("ab5e14c200000040")) << row.command;
        EXPECT_EQ(sent.first().mid(20, 8), QByteArray::fromHex("000003e9") + QByteArray::fromHex(
                                                QByteArray::number(row.command, 16).rightJustified(8, '0')));
        EXPECT_EQ(sent.first().mid(28), QByteArray(36, '\0')) << row.command;

        EXPECT_EQ(dlg->discovery.table.Count(), 0) << row.command;
        EXPECT_EQ(List()->count(), 0) << row.command;
        EXPECT_TRUE(List()->isEnabled()) << row.command;
        ExpectNodeCommandsOff();
        EXPECT_EQ(dlg->discovery.holdOff, 1) << row.command;

        Tick(); // held off
        if (row.restarts) {
            // Still restarting: the broadcast goes unanswered.
            ASSERT_GE(sim->WaitForLine(QStringLiteral("silent 10.0.0.70 node=0 seconds=2"), EventWaitMs, from), 0);
            const int awakeFrom = sim->LineCount();
            Tick();
            EXPECT_EQ(List()->count(), 0) << row.command;
            ASSERT_GE(sim->WaitForLine(QStringLiteral("awake 10.0.0.70"), EventWaitMs, awakeFrom), 0);
        }
        ASSERT_TRUE(Tick(1)) << row.command;
        ASSERT_TRUE(WaitForListCount(2)) << row.command;
        const QString address = row.restarts ? QStringLiteral("010.000.000.070") : QStringLiteral("000.000.000.000");
        EXPECT_TRUE(ListLines().at(1).startsWith(QStringLiteral("IP=%1,  MAC=02-00-00-00-04-70").arg(address)))
            << ListLines().at(1).toStdString();
    }
}

// Nothing is sent without a node: in direct mode before Get Status, and when the chosen
// node has aged out of the table. A rebuilt list still addresses the node chosen last.
TEST_F(RemoteControl, RefusedWithoutANodeAndAddressedToTheNodeChosenLast)
{
    StartNodes({QStringLiteral("10.0.0.70"), QStringLiteral("10.0.0.71")}, {Node(70), Node(71)});
    OpenDialog();
    ASSERT_TRUE(WaitForListCount(3));

    for (int button : {Id::Warmstart, Id::Coldstart, Id::ResetIp}) {
        if (List()->count() == 0) {
            ToggleDirect(); // off: the broadcasts find the nodes again
            ASSERT_TRUE(Tick(2));
            ASSERT_TRUE(WaitForListCount(3));
        }
        Choose(QStringLiteral("MAC=02-00-00-00-04-70"));
        ToggleDirect();
        ASSERT_TRUE(dlg->Ctl(button)->isEnabled());
        boxes.texts.clear();
        const int before = TcpRequests();
        Press(button);
        EXPECT_EQ(boxes.texts, QStringList{Unable}) << button;
        WaitUntil([] { return false; }, 100);
        EXPECT_EQ(TcpRequests(), before) << button;
        EXPECT_EQ(dlg->discovery.holdOff, 0) << button;
    }
    ToggleDirect();
    ASSERT_TRUE(Tick(2));
    ASSERT_TRUE(WaitForListCount(3));

    // The chosen node goes quiet and ages out; its slot is empty. (The other node answers
    // every tick and stays.)
    Choose(QStringLiteral("MAC=02-00-00-00-04-71"));
    ASSERT_TRUE(sim->Command(QStringLiteral("silent 10.0.0.71 600")));
    ASSERT_TRUE(Tick(1));
    ASSERT_TRUE(Tick(1));
    ASSERT_TRUE(Tick(1));
    ASSERT_EQ(List()->count(), 2);
    ASSERT_TRUE(dlg->Ctl(Id::Warmstart)->isEnabled());
    boxes.texts.clear();
    const int before = TcpRequests();
    Press(Id::Warmstart);
    EXPECT_EQ(boxes.texts, QStringList{Unable});
    EXPECT_EQ(TcpRequests(), before);

    // A rebuild of the list (the other node returns) leaves the choice where it was.
    ASSERT_TRUE(Tick(1));
    ASSERT_TRUE(WaitForListCount(2));
    Choose(QStringLiteral("MAC=02-00-00-00-04-70"));
    ASSERT_TRUE(sim->Command(QStringLiteral("silent 10.0.0.71 0")));
    ASSERT_TRUE(Tick(2));
    ASSERT_TRUE(WaitForListCount(3));
    ASSERT_EQ(List()->currentIndex(), 0) << "the prompt line shows";
    boxes.texts.clear();
    const int from = sim->LineCount();
    Press(Id::Warmstart);
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("Warmstart has been scheduled")});
    EXPECT_GE(sim->WaitForLine(QStringLiteral("rx 10.0.0.70 node=0 proto=tcp cmd=16"), EventWaitMs, from), 0);
}

// A node that takes the request and never answers: message 213 once the exchange has
// waited its time out, and the table is cleared all the same.
TEST_F(RemoteControl, SilentNodeGivesMessage213)
{
    StartNodes({QStringLiteral("10.0.0.70")}, {Node(70)});
    OpenDialog();
    ASSERT_TRUE(WaitForListCount(2));
    Choose(QStringLiteral("MAC=02-00-00-00-04-70"));
    ASSERT_TRUE(sim->Command(QStringLiteral("misbehave 0 16 noreply")));
    QElapsedTimer clock;
    clock.start();
    Press(Id::Warmstart);
    EXPECT_GE(clock.elapsed(), 2700);
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("The node has failed to respond to a command.")});
    EXPECT_EQ(dlg->discovery.table.Count(), 0);
    EXPECT_TRUE(List()->isEnabled());
    EXPECT_EQ(dlg->ExchangeBusy, 0);
}

// The operations behind the production-test layout's buttons: Reset IP Addr leaves the
// table alone, Sw.FlashBank clears it and removes the ARP entry of ours for its target,
// DHCP goes to the node that last received a production configuration.
TEST_F(RemoteControl, ProductionTestOperations)
{
    StartNodes({QStringLiteral("10.0.0.70")}, {Node(70, QStringLiteral("options=0"))});
    // The node's namespace has the node's MAC on its link, as a real node has: the
    // temporary entry below leads to it.
    ASSERT_TRUE(NetLab({QStringLiteral("exec"), QStringLiteral("sim"), QStringLiteral("ip"), QStringLiteral("link"),
                        QStringLiteral("set"), QStringLiteral("eth0"), QStringLiteral("address"),
                        QStringLiteral("02:00:00:00:04:70")}));
    OpenDialog();
    ASSERT_TRUE(WaitForListCount(2));
    Choose(QStringLiteral("MAC=02-00-00-00-04-70"));

    dlg->OnResetIpAddr();
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("The IP configuration has been scheduled to initialise")});
    EXPECT_EQ(DumpValue(*sim, 0, QStringLiteral("ip")), QStringLiteral("0.0.0.0"));
    EXPECT_EQ(dlg->discovery.table.Count(), 1);
    EXPECT_EQ(List()->count(), 2);

    ASSERT_TRUE(sim->Command(QStringLiteral("set 0 ip 10.0.0.70")));
    // An entry of ours for the node's address, as a configuration that could not remove
    // its entry leaves it.
    dlg->AddResolutionEntry("10.0.0.70", "02:00:00:00:04:70", "eth0");
    ASSERT_TRUE(Neighbour(QStringLiteral("10.0.0.70")).contains(QStringLiteral("PERMANENT proto 84")))
        << Neighbour(QStringLiteral("10.0.0.70")).toStdString();
    HelperLog arp;
    boxes.texts.clear();
    dlg->OnSwitchFlashBank();
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("The flash bank has been requested to alternate.")});
    EXPECT_EQ(ReceivedRequests(*sim, 0, 21).size(), 1);
    EXPECT_EQ(arp.Calls(), QStringList{QStringLiteral("delete 10.0.0.70 02:00:00:00:04:70 eth0")});
    EXPECT_EQ(arp.ExitCodes(), QList<int>{0});
    EXPECT_FALSE(Neighbour(QStringLiteral("10.0.0.70")).contains(QStringLiteral("PERMANENT")))
        << Neighbour(QStringLiteral("10.0.0.70")).toStdString();
    EXPECT_TRUE(dlg->openNeighbourEntries.empty());
    EXPECT_EQ(dlg->discovery.table.Count(), 0);
    EXPECT_FALSE(dlg->Ctl(Id::Warmstart)->isEnabled()) << "no node is shown after the reselection";

    // No production configuration yet: nobody to send it to.
    boxes.texts.clear();
    dlg->OnDhcp();
    EXPECT_EQ(boxes.texts, QStringList{Unable});
    EXPECT_TRUE(ReceivedRequests(*sim, 0, 5).isEmpty());

    dlg->production.lastConfiguredAddress = QStringLiteral("10.0.0.70");
    dlg->production.lastConfiguredHardwareCode = 1001;
    boxes.texts.clear();
    dlg->OnDhcp();
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("Configuration Accepted.")});
    const QList<QByteArray> sent = ReceivedRequests(*sim, 0, 5);
    ASSERT_EQ(sent.size(), 1);
    // Every address zero, the port the node's server listens on, no name, remote connection
    // off, DHCP on, no secondary host word.
    EXPECT_EQ(sent.first().mid(28, 22), QByteArray(20, '\0') + QByteArray::fromHex("0bb9"));
    EXPECT_EQ(sent.first().mid(50, 16), QByteArray(16, '\0'));
    EXPECT_EQ(sent.first().mid(66), QByteArray::fromHex("f0710000923d0001") + QByteArray(262, '\0'));
    EXPECT_EQ(DumpValue(*sim, 0, QStringLiteral("options")), QStringLiteral("1"));
    EXPECT_EQ(DumpValue(*sim, 0, QStringLiteral("ip")), QStringLiteral("0.0.0.0"));
    EXPECT_EQ(dlg->discovery.optionFlags, 1u);
}

// The chosen node ages out and another node takes its slot: the list shows the prompt line,
// and a command must not go to the node in the slot now. Nothing is sent, the choice ends
// and the node commands are switched off; the message history says why.
TEST_F(RemoteControl, ACommandNeverReachesANodeThatTookTheChosenNodesSlot)
{
    StartNodes({QStringLiteral("10.0.0.70"), QStringLiteral("10.0.0.71")}, {Node(70), Node(71)});
    ASSERT_TRUE(sim->Command(QStringLiteral("silent 10.0.0.71 600")));
    OpenDialog();
    ASSERT_TRUE(WaitForListCount(2));
    Choose(QStringLiteral("MAC=02-00-00-00-04-70"));
    ASSERT_EQ(dlg->discovery.selectedIndex, 0);
    // A falls silent and ages out; B answers and takes the freed slot 0.
    ASSERT_TRUE(sim->Command(QStringLiteral("silent 10.0.0.70 600")));
    for (int i = 0; i < 3; ++i)
        Tick();
    ASSERT_TRUE(WaitForListCount(0));
    ASSERT_TRUE(sim->Command(QStringLiteral("silent 10.0.0.71 0")));
    ASSERT_TRUE(Tick(1));
    ASSERT_TRUE(WaitForListCount(2));
    ASSERT_NE(dlg->discovery.table.At(0), nullptr);
    ASSERT_EQ(dlg->discovery.table.At(0)->Mac(), (MacAddress{2, 0, 0, 0, 4, 0x71}));
    ASSERT_EQ(dlg->discovery.selectedIndex, 0) << "the slot chosen last, now B's";

    for (int button : {Id::Warmstart, Id::Coldstart, Id::ResetIp}) {
        SCOPED_TRACE(button);
        const int before = TcpRequests();
        boxes.texts.clear();
        dlg->Ctl<QAbstractButton>(button)->setEnabled(true); // as a stale window may leave it
        Press(button);
        EXPECT_EQ(boxes.texts, QStringList{Unable});
        EXPECT_EQ(TcpRequests(), before);
        ExpectNodeCommandsOff();
        EXPECT_EQ(dlg->discovery.selectedIndex, -1);
    }
    EXPECT_TRUE(dlg->Ctl<QPlainTextEdit>(Id::MessageLog)
                    ->toPlainText()
                    .contains(QLatin1String("The node chosen last (02-00-00-00-04-70) no longer answers")));
    // Choosing B is a choice like any other (the refused commands cleared the table, as
    // every remote command does).
    ASSERT_TRUE(Tick(1));
    ASSERT_TRUE(WaitForListCount(2));
    Choose(QStringLiteral("MAC=02-00-00-00-04-71"));
    boxes.texts.clear();
    Press(Id::Warmstart);
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("Warmstart has been scheduled")});
}
