// Discovery end to end: the real dialog broadcasts in the lab, the simulated nodes answer,
// and the list, the table and the details follow.
#include "dialog_fixture.h"
#include "platform/ip_address_ctrl.h"
#include "platform/network_check.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

using namespace tarnlink;
using namespace tarnlink::test;

namespace {

QString Node(int last, const QString &extra = {})
{
    return QStringLiteral("ip=10.0.0.%1 mac=02:00:00:00:00:%2 mask=255.255.0.0 gateway=10.0.0.254 host=10.0.0.1 hc=1001 "
                          "unit1=Front unit2=Door unit3=Lobby name=Site%1 port=3001 ")
               .arg(last)
               .arg(last, 2, 16, QLatin1Char('0')) +
           extra;
}

QString Line(int last, const QString &hc = QStringLiteral("1001"))
{
    return QStringLiteral("IP=010.000.000.%1,  MAC=02-00-00-00-00-%2,  HC=%3, Front Door, Lobby,  HOST= 10.  0.  0.  1")
        .arg(last, 3, 10, QLatin1Char('0'))
        .arg(last, 2, 16, QLatin1Char('0'))
        .arg(hc);
}

std::array<std::uint8_t, 4> Address(CTarnlinkDlg &dlg, int id)
{
    std::array<std::uint8_t, 4> bytes{};
    dlg.Ctl<CIPAddressCtrl>(id)->GetAddress(bytes);
    return bytes;
}

class Discovery : public DialogFixture {};

} // namespace

TEST_F(Discovery, NodesAppearInAddressOrderAndAgeOut)
{
    StartNodes({"10.0.0.9", "10.0.0.10"}, {Node(10), Node(9)});
    OpenDialog();
    ASSERT_TRUE(WaitForListCount(3)) << ListLines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(ListLines(), (QStringList{QStringLiteral("Please select from list below"), Line(9), Line(10)}));
    EXPECT_EQ(List()->itemData(0).toInt(), -1);
    EXPECT_EQ(dlg->Ctl<QGroupBox>(Id::LocatedGroup)->title(), QStringLiteral("Located Nodes (2)"));
    EXPECT_EQ(List()->currentIndex(), 0);

    // 10.0.0.9 stops answering: gone on the third tick after its last reply.
    ASSERT_TRUE(sim->Command(QStringLiteral("silent 10.0.0.9 600")));
    ASSERT_TRUE(Tick(1));
    ASSERT_TRUE(Tick(1));
    EXPECT_EQ(List()->count(), 3);
    ASSERT_TRUE(Tick(1));
    EXPECT_EQ(ListLines(), (QStringList{QStringLiteral("Please select from list below"), Line(10)}));
    EXPECT_EQ(dlg->Ctl<QGroupBox>(Id::LocatedGroup)->title(), QStringLiteral("Located Nodes (1)"));

    ASSERT_TRUE(sim->Command(QStringLiteral("silent 10.0.0.10 600")));
    Tick();
    Tick();
    Tick();
    EXPECT_EQ(List()->count(), 0) << "no prompt line without nodes";
    EXPECT_EQ(dlg->Ctl<QGroupBox>(Id::LocatedGroup)->title(), QStringLiteral("Located Nodes (0)"));
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(QLatin1Char('|')).toStdString();
}

TEST_F(Discovery, ChangedAddressGivesOneRecordInTheLowestEmptySlot)
{
    StartNodes({"10.0.0.5", "10.0.0.6", "10.0.0.7", "10.0.0.8"}, {Node(5), Node(6)});
    OpenDialog();
    ASSERT_TRUE(WaitForListCount(3));
    // Node 5 goes away, leaving its slot empty; node 6 then changes its address.
    ASSERT_TRUE(sim->Command(QStringLiteral("silent 10.0.0.5 600")));
    ASSERT_TRUE(Tick(1));
    ASSERT_TRUE(Tick(1));
    ASSERT_TRUE(Tick(1));
    ASSERT_EQ(dlg->discovery.table.Count(), 1);
    ASSERT_TRUE(sim->Command(QStringLiteral("set 10.0.0.6 ip 10.0.0.8")));
    ASSERT_TRUE(Tick(1));
    EXPECT_EQ(dlg->discovery.table.Count(), 1);
    // Whichever slot node 5 had, slot 0 is now the lowest empty one.
    ASSERT_NE(dlg->discovery.table.At(0), nullptr);
    EXPECT_EQ(dlg->discovery.table.At(0)->Ip(), (Ipv4Address{10, 0, 0, 8}));
    EXPECT_EQ(ListLines().mid(1), QStringList{Line(8).replace(QStringLiteral("-00-08,"), QStringLiteral("-00-06,"))});
}

TEST_F(Discovery, FirmwareTextChangeRefreshesInPlace)
{
    StartNodes({"10.0.0.20"}, {Node(20, QStringLiteral("app1=App app2=V1 app3=old"))});
    OpenDialog();
    ASSERT_TRUE(WaitForListCount(2));
    ASSERT_TRUE(sim->Command(QStringLiteral("set 0 unit1 Changed")));
    ASSERT_TRUE(sim->Command(QStringLiteral("set 0 app3 new")));
    ASSERT_TRUE(Tick(1));
    EXPECT_EQ(dlg->discovery.table.At(0)->ApplicationText(TextLine::Third), "new");
    EXPECT_EQ(ListLines().at(1), Line(20)) << "the line keeps its text until the next rebuild";
}

TEST_F(Discovery, MalformedRepliesChangeNothing)
{
    StartNodes({"10.0.0.30"}, {Node(30, QStringLiteral("app3=first"))});
    OpenDialog();
    ASSERT_TRUE(WaitForListCount(2));
    for (const char *fault : {"checksum", "marker", "length 415", "length 417", "length 671", "code 19"}) {
        // A reply that would change the record if it were accepted.
        ASSERT_TRUE(sim->Command(QStringLiteral("misbehave 0 identify %1").arg(QLatin1String(fault))));
        ASSERT_TRUE(sim->Command(QStringLiteral("set 0 app3 second")));
        // The spoilt reply has been received (and refused) when the tick returns.
        ASSERT_TRUE(Tick(1)) << fault;
        ASSERT_NE(dlg->discovery.table.At(0), nullptr) << fault;
        EXPECT_EQ(dlg->discovery.table.At(0)->ApplicationText(TextLine::Third), "first") << fault;
        EXPECT_EQ(dlg->discovery.table.At(0)->Age(), 2) << fault << ": the bad reply did not refresh the node";
        // A good reply again, with the record as it was.
        ASSERT_TRUE(sim->Command(QStringLiteral("misbehave 0 identify none")));
        ASSERT_TRUE(sim->Command(QStringLiteral("set 0 app3 first")));
        ASSERT_TRUE(Tick(1)) << fault;
        ASSERT_EQ(dlg->discovery.table.At(0)->Age(), 3) << fault;
    }
    ASSERT_TRUE(sim->Command(QStringLiteral("set 0 long-reply 1")));
    ASSERT_TRUE(sim->Command(QStringLiteral("set 0 app3 second")));
    ASSERT_TRUE(Tick(1));
    ASSERT_NE(dlg->discovery.table.At(0), nullptr);
    EXPECT_EQ(dlg->discovery.table.At(0)->ApplicationText(TextLine::Third), "second") << "a 672-byte reply is kept";
}

TEST_F(Discovery, HoldOffAndUpdateNodes)
{
    StartNodes({"10.0.0.40"}, {Node(40)});
    OpenDialog();
    ASSERT_TRUE(WaitForListCount(2));
    // Every broadcast that goes out is heard before the reply to the next one arrives, so
    // the count of broadcasts heard, once that reply is in, tells what the ticks sent.
    ASSERT_TRUE(WaitForHeard(*sim, 1));
    const int start = Heard(*sim);
    dlg->discovery.holdOff = 2;
    Tick();
    Tick();
    EXPECT_EQ(dlg->discovery.table.At(0)->Age(), 3) << "held-off ticks age nothing";
    ASSERT_TRUE(Tick(1));
    ASSERT_TRUE(WaitForHeard(*sim, start + 1));
    EXPECT_EQ(Heard(*sim), start + 1) << "the held-off ticks sent nothing";

    // "Update Nodes" off: no broadcast, no ageing.
    dlg->Ctl<QPushButton>(Id::UpdateNodes)->setChecked(false);
    for (int i = 0; i < 4; ++i)
        Tick();
    EXPECT_EQ(List()->count(), 2);
    EXPECT_EQ(dlg->discovery.table.At(0)->Age(), 3);
    dlg->Ctl<QPushButton>(Id::UpdateNodes)->setChecked(true);
    ASSERT_TRUE(Tick(1));
    ASSERT_TRUE(WaitForHeard(*sim, start + 2));
    EXPECT_EQ(Heard(*sim), start + 2) << "the ticks with Update Nodes off sent nothing";
}

TEST_F(Discovery, FullTableAndThe257thNode)
{
    host = std::make_unique<LabHost>(QStringLiteral("sim"), QStringLiteral("none"));
    ASSERT_TRUE(host->ok());
    ASSERT_TRUE(NetLab({QStringLiteral("addrange"), QStringLiteral("sim"), QStringLiteral("10.0.1.1"),
                        QStringLiteral("257"), QStringLiteral("16")}));
    sim = std::make_unique<SimProcess>(QStringLiteral("sim"),
                                       QStringList{QStringLiteral("--nodes"), QStringLiteral("257"),
                                                   QStringLiteral("--base-ip"), QStringLiteral("10.0.1.1"),
                                                   QStringLiteral("--quiet-udp")});
    ASSERT_TRUE(sim->started());
    OpenDialog();
    // All 257 answer the first broadcast at once; the 257th finds no empty slot. A
    // sanitizer build on a busy machine needs far longer than a normal one to take them in.
    ASSERT_TRUE(WaitForFindReplies(257, 120000)) << "replies received: " << findReplies;
    EXPECT_EQ(dlg->discovery.table.Count(), 256);
    ASSERT_TRUE(ListSettled());
    EXPECT_EQ(List()->count(), 257);
    EXPECT_EQ(dlg->Ctl<QGroupBox>(Id::LocatedGroup)->title(), QStringLiteral("Located Nodes (256)"));
}

// Real nodes answer a broadcast within a millisecond of each other, and so does the
// simulator: 256 replies arrive at once. Every one of them is listed from the first
// broadcast alone (no later broadcast fills gaps: the ticks are the test's), and neither the
// PC's kernel nor the simulator's drops a datagram.
TEST_F(Discovery, TwoHundredFiftySixRepliesAtOnceAreAllListedFromTheFirstBroadcast)
{
    host = std::make_unique<LabHost>(QStringLiteral("sim"), QStringLiteral("none"));
    ASSERT_TRUE(host->ok());
    ASSERT_TRUE(NetLab({QStringLiteral("addrange"), QStringLiteral("sim"), QStringLiteral("10.0.1.1"),
                        QStringLiteral("256"), QStringLiteral("16")}));
    sim = std::make_unique<SimProcess>(QStringLiteral("sim"),
                                       QStringList{QStringLiteral("--nodes"), QStringLiteral("256"),
                                                   QStringLiteral("--base-ip"), QStringLiteral("10.0.1.1"),
                                                   QStringLiteral("--quiet-udp")});
    ASSERT_TRUE(sim->started());
    const long dropsBefore = UdpStatistic(QStringLiteral("RcvbufErrors"));
    const long simDropsBefore = UdpStatistic(QStringLiteral("SndbufErrors"), QStringLiteral("sim"));
    ASSERT_GE(dropsBefore, 0);
    ASSERT_GE(simDropsBefore, 0);
    OpenDialog();
    // Ends early when the kernel drops a reply: that node would never be listed.
    WaitUntil([&] { return dlg->discovery.table.Count() == 256 || UdpStatistic(QStringLiteral("RcvbufErrors")) > dropsBefore; },
              120000);
    EXPECT_EQ(dlg->discovery.table.Count(), 256);
    EXPECT_EQ(UdpStatistic(QStringLiteral("RcvbufErrors")) - dropsBefore, 0) << "replies the PC's kernel dropped";
    EXPECT_EQ(UdpStatistic(QStringLiteral("SndbufErrors"), QStringLiteral("sim")) - simDropsBefore, 0)
        << "replies the simulator could not send";
    ASSERT_TRUE(ListSettled());
    EXPECT_EQ(List()->count(), 257);
    EXPECT_EQ(dlg->Ctl<QGroupBox>(Id::LocatedGroup)->title(), QStringLiteral("Located Nodes (256)"));
    EXPECT_GE(dlg->discovery.receiveBuffer, FindReceiveBufferNeeded);
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(QLatin1Char('|')).toStdString();
}

// Nodes without an address of their own answer through the simulator's one shared socket:
// 256 replies from one socket at once. None is lost on the simulator's side either.
TEST_F(Discovery, TwoHundredFiftySixNodesWithoutAnAddressAnswerAtOnceThroughOneSocket)
{
    QStringList nodes;
    for (int i = 0; i < 256; ++i)
        nodes << QStringLiteral("ip=0.0.0.0 mac=02:00:00:01:%1:%2 refuse=1 prod-listen=0")
                     .arg(i / 16, 2, 16, QLatin1Char('0'))
                     .arg(i % 16, 2, 16, QLatin1Char('0'));
    ASSERT_NO_FATAL_FAILURE(StartNodes({QStringLiteral("10.0.0.60")}, nodes, {QStringLiteral("--quiet-udp")}));
    const long dropsBefore = UdpStatistic(QStringLiteral("RcvbufErrors"));
    const long simDropsBefore = UdpStatistic(QStringLiteral("SndbufErrors"), QStringLiteral("sim"));
    OpenDialog();
    WaitUntil([&] { return dlg->discovery.table.Count() == 256 || UdpStatistic(QStringLiteral("RcvbufErrors")) > dropsBefore; },
              120000);
    EXPECT_EQ(dlg->discovery.table.Count(), 256);
    EXPECT_EQ(UdpStatistic(QStringLiteral("RcvbufErrors")) - dropsBefore, 0) << "replies the PC's kernel dropped";
    EXPECT_EQ(UdpStatistic(QStringLiteral("SndbufErrors"), QStringLiteral("sim")) - simDropsBefore, 0)
        << "replies the simulator's kernel refused for want of room (each waits and goes later)";
}

TEST_F(Discovery, DetailsOfTheSelectedNode)
{
    StartNodes({"10.0.0.50", "10.0.0.51", "10.0.0.52", "10.0.0.53"},
               {Node(50, QStringLiteral("hc=3001 dist=7 boot1=Boot boot2=V2 boot3=2024 boot-check-a=5 boot-check-b=5 "
                                        "app1=App app2=V1.12 app3=2024 app-check-a=1 app-check-b=1 keysize=4 "
                                        "remconn=120 options=0 host2=10.0.0.2")),
                Node(51, QStringLiteral("hc=10500 boot-check-a=0x61 boot-check-b=0x55555555 app-check-a=1 app-check-b=2 "
                                        "keysize=1 options=1")),
                Node(52, QStringLiteral("boot-check-a=0x1E boot-check-b=0x55555555")),
                Node(53, QStringLiteral("boot-check-a=1 boot-check-b=2"))});
    OpenDialog();
    ASSERT_TRUE(WaitForListCount(5));

    Choose(QStringLiteral("IP=010.000.000.050"));
    EXPECT_EQ(dlg->Ctl<QLabel>(Id::HardwareCodeLine)->text(), QStringLiteral("Hardware code = 3001 , Distributor code = 7"));
    EXPECT_EQ(dlg->Ctl<QLineEdit>(Id::MacAddress)->text(), QStringLiteral("02 - 00 - 00 - 00 - 00 - 32"));
    EXPECT_EQ(dlg->discovery.macText, "02-00-00-00-00-32");
    EXPECT_EQ(Address(*dlg, Id::CurrentIp), (std::array<std::uint8_t, 4>{10, 0, 0, 50}));
    EXPECT_EQ(Address(*dlg, Id::SubnetMask), (std::array<std::uint8_t, 4>{255, 255, 0, 0}));
    EXPECT_EQ(Address(*dlg, Id::Gateway), (std::array<std::uint8_t, 4>{10, 0, 0, 254}));
    EXPECT_EQ(Address(*dlg, Id::SecondaryHost), (std::array<std::uint8_t, 4>{10, 0, 0, 2}));
    EXPECT_EQ(dlg->Ctl<QLineEdit>(Id::NetworkName)->text(), QStringLiteral("Site50"));
    EXPECT_EQ(dlg->Ctl<QLineEdit>(Id::RemConn)->text(), QStringLiteral("120"));
    EXPECT_FALSE(dlg->Ctl<QCheckBox>(Id::Dhcp)->isChecked());
    EXPECT_EQ(dlg->Ctl<QLineEdit>(Id::BootVersion)->text(), QStringLiteral("Boot V2 - 2024"));
    EXPECT_EQ(dlg->Ctl<QLineEdit>(Id::AppVersion)->text(), QStringLiteral("App V1.12 - 2024"));
    EXPECT_EQ(dlg->upgrade.NodeBootState, 2);
    EXPECT_TRUE(dlg->Ctl(Id::UpgradeBoot)->isEnabled());
    EXPECT_EQ(dlg->Ctl<QComboBox>(Id::KeySize)->currentText(), QStringLiteral("192"));
    EXPECT_EQ(dlg->discovery.CurrentHardwareCode, 3001u);
    EXPECT_EQ(dlg->discovery.memoryMapClass, 1);
    for (int id : {Id::Configure, Id::Warmstart, Id::Coldstart, Id::ResetIp, Id::EncryptionKey, Id::KeySize,
                   Id::EncryptionSend})
        EXPECT_TRUE(dlg->Ctl(id)->isEnabled()) << id;

    // Hardware code 10500 keeps the memory map of the node shown before; no secondary tag
    // leaves the secondary host as it was.
    Choose(QStringLiteral("IP=010.000.000.051"));
    EXPECT_EQ(dlg->discovery.productClass, -1);
    EXPECT_EQ(dlg->discovery.memoryMapClass, 1);
    EXPECT_EQ(dlg->Ctl<QLineEdit>(Id::BootVersion)->text(), QStringLiteral("Single application detected - PSD Bank selected"));
    EXPECT_EQ(dlg->Ctl<QLineEdit>(Id::AppVersion)->text(), QStringLiteral("Not present."));
    EXPECT_EQ(dlg->upgrade.NodeBootState, 1);
    EXPECT_FALSE(dlg->Ctl(Id::UpgradeBoot)->isEnabled());
    EXPECT_EQ(dlg->Ctl<QComboBox>(Id::KeySize)->currentText(), QStringLiteral("None"));
    EXPECT_TRUE(dlg->Ctl<QCheckBox>(Id::Dhcp)->isChecked());
    EXPECT_EQ(Address(*dlg, Id::SecondaryHost), (std::array<std::uint8_t, 4>{10, 0, 0, 2}));

    Choose(QStringLiteral("IP=010.000.000.052"));
    EXPECT_EQ(dlg->Ctl<QLineEdit>(Id::BootVersion)->text(),
              QStringLiteral("Single application detected - External Bank selected"));
    Choose(QStringLiteral("IP=010.000.000.053"));
    EXPECT_EQ(dlg->Ctl<QLineEdit>(Id::BootVersion)->text(), QStringLiteral("Corrupted boot."));
    EXPECT_EQ(dlg->upgrade.NodeBootState, 2);
    EXPECT_TRUE(dlg->Ctl(Id::UpgradeBoot)->isEnabled());

    // The prompt line resets everything.
    Choose(QStringLiteral("Please select"));
    EXPECT_EQ(dlg->discovery.selectedIndex, -1);
    EXPECT_EQ(dlg->Ctl<QLineEdit>(Id::NetworkName)->text(), QStringLiteral("OrvNetTessarin"));
    EXPECT_EQ(Address(*dlg, Id::SubnetMask), (std::array<std::uint8_t, 4>{255, 0, 0, 0}));
    EXPECT_TRUE(dlg->Ctl<QLabel>(Id::HardwareCodeLine)->text().isEmpty());
    for (int id : {Id::Configure, Id::Warmstart, Id::Coldstart, Id::ResetIp, Id::Upgrade, Id::EncryptionSend})
        EXPECT_FALSE(dlg->Ctl(id)->isEnabled()) << id;
}

TEST_F(Discovery, ShowApplicationVersionAnyway)
{
    config.WriteIni("[system]\nShowAppVersionAnyways=1\n");
    StartNodes({"10.0.0.60"}, {Node(60, QStringLiteral("app1=App app2=V3 app3=x app-check-a=1 app-check-b=2"))});
    OpenDialog();
    ASSERT_TRUE(WaitForListCount(2));
    Choose(QStringLiteral("IP=010.000.000.060"));
    EXPECT_EQ(dlg->Ctl<QLineEdit>(Id::AppVersion)->text(), QStringLiteral("App V3 - x"));
}

TEST_F(Discovery, PcCheckBoxes)
{
    StartNodes({"10.0.0.70", "10.0.0.71"},
               {Node(70, QStringLiteral("host=10.0.0.99 host2=10.0.0.98")), Node(71, QStringLiteral("host=10.0.0.97 host2=none"))});
    OpenDialog();
    ASSERT_TRUE(WaitForListCount(3));
    auto *primaryPc = dlg->Ctl<QCheckBox>(Id::PrimaryPc);
    auto *secondaryPc = dlg->Ctl<QCheckBox>(Id::SecondaryPc);

    // Without a node only the caption changes.
    QTest::mouseClick(secondaryPc, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(dlg->Ctl<QLabel>(Id::SecondaryHostCaption)->text(), QStringLiteral("Host IP Address from PC"));
    EXPECT_TRUE(dlg->Ctl<CIPAddressCtrl>(Id::SecondaryHost)->IsBlank());
    QTest::mouseClick(secondaryPc, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(dlg->Ctl<QLabel>(Id::SecondaryHostCaption)->text(), QStringLiteral("Host IP Address from Node"));

    Choose(QStringLiteral("IP=010.000.000.070"));
    EXPECT_EQ(Address(*dlg, Id::PrimaryHost), (std::array<std::uint8_t, 4>{10, 0, 0, 99}));
    QTest::mouseClick(primaryPc, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(dlg->Ctl<QLabel>(Id::PrimaryHostCaption)->text(), QStringLiteral("Host IP Address from PC"));
    EXPECT_EQ(Address(*dlg, Id::PrimaryHost), (std::array<std::uint8_t, 4>{10, 0, 0, 1}));
    QTest::mouseClick(secondaryPc, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(Address(*dlg, Id::SecondaryHost), (std::array<std::uint8_t, 4>{10, 0, 0, 1}));
    QTest::mouseClick(secondaryPc, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(Address(*dlg, Id::SecondaryHost), (std::array<std::uint8_t, 4>{10, 0, 0, 98}));

    // A node without the secondary tag leaves the secondary host as it was, even the PC's.
    QTest::mouseClick(secondaryPc, Qt::LeftButton, {}, QPoint(5, 5));
    Choose(QStringLiteral("IP=010.000.000.071"));
    EXPECT_EQ(Address(*dlg, Id::PrimaryHost), (std::array<std::uint8_t, 4>{10, 0, 0, 1})) << "PC box still checked";
    QTest::mouseClick(secondaryPc, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(Address(*dlg, Id::SecondaryHost), (std::array<std::uint8_t, 4>{10, 0, 0, 1}));
    EXPECT_FALSE(dlg->Ctl<QCheckBox>(Id::AllIdentify)->isChecked());
}

namespace {

// An upgrade of `node` (a node with a boot program, last seen running the other program)
// that has had the switch answered and waits for the node to restart: the state in which
// identify replies of its node are its business.
std::shared_ptr<UpgradeJob> UpgradeWaitingForRestart(const NodeRecord &node, int target)
{
    UpgradeSnapshot s;
    s.mac = node.Mac();
    s.address = node.Ip();
    s.hardwareCode = node.HardwareCode();
    s.target = target;
    s.nodeHasBoot = true;
    s.runningModeWord = target == 0 ? 1 : 0;
    auto job = std::make_shared<UpgradeJob>(s);
    UpgradeActions a = job->Feed({UpgradeEvent::Kind::Start});
    UpgradeEvent connected{UpgradeEvent::Kind::Connected};
    connected.token = a.items[0].token;
    job->Feed(connected);
    std::uint8_t reply[64] = {0, 0, 0, 0, 0xAB, 0x5E, 0x14, 0xC2, 0, 0, 0, 64};
    reply[31] = target == 0 ? 22 : 23;
    std::uint32_t sum = 0;
    for (int i = 4; i < 64; ++i)
        sum += reply[i];
    for (int i = 0; i < 4; ++i)
        reply[i] = static_cast<std::uint8_t>(sum >> (24 - 8 * i));
    UpgradeEvent answer{UpgradeEvent::Kind::Reply};
    answer.bytes = reply;
    answer.count = sizeof reply;
    job->Feed(answer);
    EXPECT_EQ(job->Phase(), UpgradePhase::WaitingForRestart);
    return job;
}

} // namespace

TEST_F(Discovery, UpgradeHandOverOfTheSelectedNode)
{
    // Running-mode word 0: the node runs its boot program, as it does when an application
    // upgrade has sent it there.
    StartNodes({"10.0.0.95", "10.0.0.96"}, {Node(95, QStringLiteral("mode=0")), Node(96, QStringLiteral("mode=0"))});
    OpenDialog();
    ASSERT_TRUE(WaitForListCount(3));
    Choose(QStringLiteral("IP=010.000.000.095"));
    int bootModeCalls = 0;
    // The hand-over is all this test is about: the upgrade ends as soon as it begins erasing.
    dlg->hooks.nowInBootMode = [&] {
        ++bootModeCalls;
        dlg->StopUpgrade(false);
    };
    dlg->upgrade.job = UpgradeWaitingForRestart(*dlg->SelectedRecord(), 0);
    dlg->upgrade.UpgradeInProgress = 1;
    ASSERT_TRUE(sim->Command(QStringLiteral("set all app3 changed")));
    ASSERT_TRUE(Tick(2));
    // The selected node's reply went to the upgrade and left its record alone; the other
    // node's reply was merged as usual.
    EXPECT_TRUE(WaitUntil([&] { return bootModeCalls == 1; }, 5000));
    const NodeRecord *selected = dlg->SelectedRecord();
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(selected->Ip(), (Ipv4Address{10, 0, 0, 95}));
    EXPECT_NE(selected->ApplicationText(TextLine::Third), "changed");
    int other = dlg->discovery.selectedIndex == 0 ? 1 : 0;
    ASSERT_NE(dlg->discovery.table.At(other), nullptr);
    EXPECT_EQ(dlg->discovery.table.At(other)->ApplicationText(TextLine::Third), "changed");

    // A boot upgrade waits for the application instead: the same reply is merged. (The
    // hand-over set the hold-off of an upgrade that starts erasing; it is lifted here so
    // that the next tick broadcasts.)
    dlg->discovery.holdOff = 0;
    dlg->upgrade.job = UpgradeWaitingForRestart(*dlg->SelectedRecord(), 1);
    dlg->upgrade.UpgradeInProgress = 1;
    ASSERT_TRUE(Tick(2));
    EXPECT_EQ(bootModeCalls, 1);
    EXPECT_EQ(dlg->SelectedRecord()->ApplicationText(TextLine::Third), "changed");
    dlg->StopUpgrade(false);
}

TEST_F(Discovery, SimulatorWithoutAControlChannelAnswers)
{
    // Started as the demo starts it, in the background: standard input is /dev/null, which
    // cannot be waited on like a pipe. The node answers all the same.
    host = std::make_unique<LabHost>(QStringLiteral("sim"), QStringLiteral("10.0.0.30/16"));
    ASSERT_TRUE(host->ok());
    QProcess node;
    node.setStandardInputFile(QProcess::nullDevice());
    node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    node.start(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("exec"),
                                      QStringLiteral("tl%1-sim").arg(LabId()), QStringLiteral(TARNLINK_NODESIM),
                                      QStringLiteral("--ip"), QStringLiteral("10.0.0.30")});
    ASSERT_TRUE(node.waitForStarted(10000));
    OpenDialog(false);
    EXPECT_TRUE(WaitForListCount(2, 10000));
    EXPECT_EQ(node.state(), QProcess::Running);
    dlg.reset();
    // Nor does it keep turning over the input it has found closed: a second idle costs it
    // next to no processor time.
    const double before = ProcessCpuSeconds(node.processId());
    QTest::qWait(1000);
    EXPECT_LT(ProcessCpuSeconds(node.processId()) - before, 0.2);
    node.terminate();
    EXPECT_TRUE(node.waitForFinished(5000));
}

// A reply is taken only from the address it claims: a host that answers with a known node's
// MAC and another address from its own changes nothing and is counted. Two addresses that
// answer with one MAC in a round are both listed and marked, commands to that MAC are
// refused, and once only one answers the list is as before.
TEST_F(Discovery, RepliesAreCheckedAgainstTheirSenderAndAClashingMacIsShown)
{
    const QString mac = QStringLiteral("mac=02:00:00:00:00:28");
    StartNodes({"10.0.0.40", "10.0.0.41", "10.0.0.42"},
               {Node(40, mac), Node(41, mac + QStringLiteral(" claim-ip=10.0.0.99")), Node(42, mac)});
    ASSERT_TRUE(sim->Command(QStringLiteral("silent 10.0.0.42 600")));
    OpenDialog();
    ASSERT_TRUE(WaitForFindReplies(2));
    ASSERT_TRUE(ListSettled());
    ASSERT_EQ(List()->count(), 2) << ListLines().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(ListLines().at(1).startsWith(QLatin1String("IP=010.000.000.040,  MAC=02-00-00-00-00-28")));
    EXPECT_EQ(dlg->discovery.misattributedReplies, 1u);
    EXPECT_EQ(dlg->discovery.lastMisattributed, "10.0.0.41 claiming 10.0.0.99");

    // The clone at .42 answers too: both are listed, marked.
    ASSERT_TRUE(sim->Command(QStringLiteral("silent 10.0.0.42 0")));
    ASSERT_TRUE(Tick(3));
    ASSERT_EQ(List()->count(), 3) << ListLines().join(QLatin1Char('|')).toStdString();
    for (int i : {1, 2})
        EXPECT_TRUE(ListLines().at(i).endsWith(QLatin1String("  (MAC answered from two addresses)")))
            << ListLines().at(i).toStdString();
    EXPECT_EQ(dlg->discovery.misattributedReplies, 2u);

    // A command to either is refused, and nothing is sent.
    Choose(QStringLiteral("IP=010.000.000.040"));
    const int tcpBefore = static_cast<int>(sim->lines().filter(QStringLiteral("proto=tcp")).size());
    boxes.texts.clear();
    QTest::mouseClick(dlg->Ctl(Id::Warmstart), Qt::LeftButton);
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].startsWith(QLatin1String("Two addresses answer with the MAC address 02-00-00-00-00-28")))
        << boxes.texts[0].toStdString();
    ASSERT_TRUE(CatchUp(*sim));
    EXPECT_EQ(sim->lines().filter(QStringLiteral("proto=tcp")).size(), tcpBefore);

    // The network check tells both.
    std::vector<NetworkFinding> seen = dlg->DiscoveryFindings();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].fact, "2 identify replies were ignored because they came from another address than the one they "
                            "claim (the latest from 10.0.0.41 claiming 10.0.0.99).");
    EXPECT_EQ(seen[1].level, NetworkFinding::Level::Problem);
    EXPECT_EQ(seen[1].fact, "The MAC address 02-00-00-00-00-28 answers from more than one address.");

    // The clone goes quiet: after a round in which only .40 answered, one record is left.
    ASSERT_TRUE(sim->Command(QStringLiteral("silent 10.0.0.42 600")));
    ASSERT_TRUE(Tick(2));
    ASSERT_TRUE(Tick(2));
    ASSERT_EQ(List()->count(), 2) << ListLines().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(ListLines().at(1).startsWith(QLatin1String("IP=010.000.000.040,  MAC=02-00-00-00-00-28")));
    EXPECT_FALSE(ListLines().at(1).contains(QLatin1String("two addresses")));
    EXPECT_TRUE(dlg->discovery.clashingMacs.empty());
    EXPECT_EQ(dlg->discovery.table.Count(), 1);
}

// A node whose record keeps changing (a flapping or hostile node: every reply claims another
// port) cannot make the window rebuild its list without bound: a burst of hundreds of
// changes is shown in a rebuild or two, and the last of them is the one listed.
TEST_F(Discovery, AFlappingNodeIsRebuiltAFewTimesASecondAtMost)
{
    StartNodes({"10.0.0.43"}, {Node(43, QStringLiteral("flap=300 port=3001"))});
    // At most one rebuild in each 300 ms and one at the end, however slow the machine.
    QElapsedTimer clock;
    auto bound = [&] { return static_cast<std::uint64_t>(2 + clock.elapsed() / 300); };
    clock.start();
    OpenDialog();
    ASSERT_TRUE(WaitForFindReplies(301));
    ASSERT_TRUE(ListSettled());
    const std::uint64_t first = dlg->discovery.rebuilds;
    EXPECT_LE(first, bound()) << "rebuilds for 301 changes";
    clock.restart();
    ASSERT_TRUE(Tick(301));
    EXPECT_LE(dlg->discovery.rebuilds - first, bound()) << "rebuilds for 301 more changes";
    ASSERT_EQ(dlg->discovery.table.Count(), 1);
    EXPECT_EQ(List()->count(), 2);
    const NodeRecord *listed = dlg->discovery.table.At(List()->itemData(1).toInt());
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->Port(), 3301) << "the last reply's port";
}
