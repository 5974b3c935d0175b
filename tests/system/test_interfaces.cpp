// Discovery on a PC that is on two networks (two bridges of the lab, two subnets) and has no
// default route, as an installer's laptop on an isolated node network has: every node is
// found on its own interface, the PC's address offered to a node is the one on that node's
// network, DiscoveryInterfaces restricts the broadcast, and interfaces may go down, come
// back, vanish and appear while the dialog runs.
#include "dialog_fixture.h"
#include "platform/ip_address_ctrl.h"
#include "platform/net_interfaces.h"

#include <QCheckBox>
#include <QLabel>
#include <QProcess>
#include <QTest>

using namespace tarnlink;
using namespace tarnlink::test;

namespace {

QString Node(const QString &ip, int mac)
{
    return QStringLiteral("ip=%1 mac=02:00:00:00:0a:%2 mask=255.255.255.0 host=0.0.0.0 hc=1001 unit1=Net")
        .arg(ip)
        .arg(mac, 2, 16, QLatin1Char('0'));
}

bool Ip(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("ip"), args);
    return p.waitForFinished(10000) && p.exitCode() == 0;
}

std::array<std::uint8_t, 4> Address(CTarnlinkDlg &dlg, int id)
{
    std::array<std::uint8_t, 4> bytes{};
    dlg.Ctl<CIPAddressCtrl>(id)->GetAddress(bytes);
    return bytes;
}

class TwoNetworks : public DialogFixture {
protected:
    void SetUp() override
    {
        NetLab({QStringLiteral("unbridge"), QStringLiteral("1")}); // a leftover of an aborted run
        ASSERT_TRUE(NetLab({QStringLiteral("bridge"), QStringLiteral("1"), QStringLiteral("10.1.0.1/24")}));
        // No default route: the limited broadcast has no route to follow.
        Ip({QStringLiteral("route"), QStringLiteral("del"), QStringLiteral("default")});
    }
    void TearDown() override
    {
        DialogFixture::TearDown();
        sim1.reset();
        host1.reset();
        NetLab({QStringLiteral("unbridge"), QStringLiteral("1")});
        Ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("eth0"), QStringLiteral("up")});
        Ip({QStringLiteral("route"), QStringLiteral("replace"), QStringLiteral("default"), QStringLiteral("dev"),
            QStringLiteral("eth0")});
    }
    // Two nodes on eth0's network (10.0.0.0/24), one on eth1's (10.1.0.0/24).
    void StartBothNetworks()
    {
        ASSERT_NO_FATAL_FAILURE(StartNodes({QStringLiteral("10.0.0.21"), QStringLiteral("10.0.0.22")},
                                           {Node(QStringLiteral("10.0.0.21"), 0x21), Node(QStringLiteral("10.0.0.22"), 0x22)}));
        ASSERT_NO_FATAL_FAILURE(StartSecondNetworkNode());
    }
    void StartSecondNetworkNode()
    {
        host1 = std::make_unique<LabHost>(QStringLiteral("sim1"), QStringLiteral("10.1.0.31/24"), QString(), false,
                                          QStringList{}, 1);
        ASSERT_TRUE(host1->ok());
        const QString file = files.path() + QStringLiteral("/nodes1.conf");
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(Node(QStringLiteral("10.1.0.31"), 0x31).toUtf8() + "\n");
        f.close();
        sim1 = std::make_unique<SimProcess>(QStringLiteral("sim1"), QStringList{QStringLiteral("--node-file"), file});
        ASSERT_TRUE(sim1->started());
    }
    bool Listed(const QString &ip) const
    {
        return ListLines().filter(QStringLiteral("IP=%1").arg(ip)).size() == 1;
    }
    QString ArrivalLine() const { return dlg->Ctl<QLabel>(Id::ArrivalInterface)->text(); }
    void CheckPcBox()
    {
        auto *pc = dlg->Ctl<QCheckBox>(Id::PrimaryPc);
        if (!pc->isChecked())
            QTest::mouseClick(pc, Qt::LeftButton, {}, QPoint(5, 5));
        ASSERT_TRUE(pc->isChecked());
    }

    std::unique_ptr<LabHost> host1;
    std::unique_ptr<SimProcess> sim1;
};

} // namespace

TEST_F(TwoNetworks, EveryNodeIsFoundOnItsOwnInterface)
{
    // The lab is a stock machine in this respect: the host name resolves to 127.0.1.1.
    ASSERT_EQ(LookupOwnAddress(), std::optional<Ipv4>(Ipv4{127, 0, 1, 1}));
    ASSERT_NO_FATAL_FAILURE(StartBothNetworks());
    OpenDialog();
    ASSERT_TRUE(WaitForListCount(4)) << ListLines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(Listed(QStringLiteral("010.000.000.021")));
    EXPECT_TRUE(Listed(QStringLiteral("010.000.000.022")));
    EXPECT_TRUE(Listed(QStringLiteral("010.001.000.031")));
    // Each node heard exactly one broadcast, from the PC's address on its own network. (A
    // node says what it heard after it has answered: wait for its words too.)
    ASSERT_TRUE(WaitForHeard(*sim, 2));
    ASSERT_TRUE(WaitForHeard(*sim1, 1));
    EXPECT_EQ(sim->lines().filter(QStringLiteral("proto=udp cmd=4 len=416 code=18 from=10.0.0.1:49107")).size(), 2);
    EXPECT_EQ(sim1->lines().filter(QStringLiteral("proto=udp cmd=4 len=416 code=18 from=10.1.0.1:49107")).size(), 1);
    EXPECT_EQ(sim1->lines().filter(QStringLiteral("proto=udp")).size(), 1);

    // The PC address at start is that of the first interface, not the loopback address
    // the host name resolves to.
    EXPECT_EQ(dlg->discovery.pcAddress, (Ipv4{10, 0, 0, 1}));
    EXPECT_EQ(Address(*dlg, Id::PrimaryHost), (std::array<std::uint8_t, 4>{10, 0, 0, 1}));

    // The details name the interface; the "PC" boxes give the address on the node's network.
    ASSERT_NO_FATAL_FAILURE(CheckPcBox());
    QTest::mouseClick(dlg->Ctl<QCheckBox>(Id::SecondaryPc), Qt::LeftButton, {}, QPoint(5, 5));
    Choose(QStringLiteral("IP=010.001.000.031"));
    EXPECT_EQ(ArrivalLine(), QStringLiteral("eth1 (10.1.0.1)"));
    EXPECT_EQ(Address(*dlg, Id::PrimaryHost), (std::array<std::uint8_t, 4>{10, 1, 0, 1}));
    EXPECT_EQ(Address(*dlg, Id::SecondaryHost), (std::array<std::uint8_t, 4>{10, 1, 0, 1}));
    Choose(QStringLiteral("IP=010.000.000.022"));
    EXPECT_EQ(ArrivalLine(), QStringLiteral("eth0 (10.0.0.1)"));
    EXPECT_EQ(Address(*dlg, Id::PrimaryHost), (std::array<std::uint8_t, 4>{10, 0, 0, 1}));
    EXPECT_EQ(Address(*dlg, Id::SecondaryHost), (std::array<std::uint8_t, 4>{10, 0, 0, 1}));
    Choose(QStringLiteral("Please select"));
    EXPECT_TRUE(ArrivalLine().isEmpty());

    // Periodic ticks keep every node, and nothing was reported.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(Tick(3));
    EXPECT_EQ(dlg->discovery.table.Count(), 3);
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(QLatin1Char('|')).toStdString();
}

TEST_F(TwoNetworks, DiscoveryInterfacesRestrictsTheBroadcast)
{
    // Blanks, an empty entry and a name that no interface has are all harmless.
    config.WriteIni("[system]\nDiscoveryInterfaces= eth1 ,, nosuch0\n");
    ASSERT_NO_FATAL_FAILURE(StartBothNetworks());
    OpenDialog();
    ASSERT_TRUE(WaitForListCount(2)) << ListLines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(Listed(QStringLiteral("010.001.000.031")));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Tick(1));
    EXPECT_EQ(dlg->discovery.table.Count(), 1);
    ASSERT_TRUE(WaitForHeard(*sim1, 4));
    EXPECT_EQ(Heard(*sim1), 4);
    EXPECT_EQ(Heard(*sim), 0) << "nothing was sent on eth0";
    // The PC address follows the interfaces discovery uses.
    EXPECT_EQ(dlg->discovery.pcAddress, (Ipv4{10, 1, 0, 1}));
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(QLatin1Char('|')).toStdString();

    // Only names that no interface has: nothing is sent, nothing is reported, and the
    // dialog goes on.
    dlg.reset();
    config.WriteIni("[system]\nDiscoveryInterfaces=nosuch0\n");
    const auto before = sim1->lines().filter(QStringLiteral("proto=udp")).size();
    OpenDialog();
    for (int i = 0; i < 3; ++i)
        Tick();
    EXPECT_EQ(sim1->lines().filter(QStringLiteral("proto=udp")).size(), before);
    EXPECT_EQ(List()->count(), 0);
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(QLatin1Char('|')).toStdString();
}

TEST_F(TwoNetworks, InterfacesGoDownComeBackVanishAndAppear)
{
    ASSERT_NO_FATAL_FAILURE(StartBothNetworks());
    OpenDialog();
    ASSERT_TRUE(WaitForListCount(4));

    // eth1 goes down: its node ages out, the others stay, and the ticks report nothing.
    ASSERT_TRUE(Ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("eth1"), QStringLiteral("down")}));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(Tick(2));
    EXPECT_FALSE(Listed(QStringLiteral("010.001.000.031")));
    EXPECT_TRUE(Listed(QStringLiteral("010.000.000.021")));
    EXPECT_TRUE(Listed(QStringLiteral("010.000.000.022")));
    // ... and back up: found again.
    // (The link comes up in its own time; each tick waits for the two nodes on eth0.)
    ASSERT_TRUE(Ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("eth1"), QStringLiteral("up")}));
    ASSERT_TRUE(WaitUntil(
        [&] {
            Tick(2);
            return Listed(QStringLiteral("010.001.000.031"));
        },
        EventWaitMs));

    // The selected node's interface vanishes: the details say so, the ticks go on
    // undisturbed on eth0, and no box appears.
    Choose(QStringLiteral("IP=010.001.000.031"));
    ASSERT_EQ(ArrivalLine(), QStringLiteral("eth1 (10.1.0.1)"));
    sim1.reset();
    host1.reset();
    ASSERT_TRUE(NetLab({QStringLiteral("unbridge"), QStringLiteral("1")}));
    Choose(QStringLiteral("IP=010.001.000.031"));
    EXPECT_EQ(ArrivalLine(), QStringLiteral("an interface that is gone (10.1.0.1)"));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(Tick(2));
    EXPECT_FALSE(Listed(QStringLiteral("010.001.000.031")));
    EXPECT_EQ(dlg->discovery.table.Count(), 2);

    // A network that appears while the dialog runs is searched from the next tick on.
    ASSERT_TRUE(NetLab({QStringLiteral("bridge"), QStringLiteral("1"), QStringLiteral("10.1.0.1/24")}));
    ASSERT_NO_FATAL_FAILURE(StartSecondNetworkNode());
    ASSERT_TRUE(WaitUntil(
        [&] {
            Tick(2);
            return Listed(QStringLiteral("010.001.000.031"));
        },
        EventWaitMs));
    EXPECT_EQ(dlg->discovery.table.Count(), 3);
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(QLatin1Char('|')).toStdString();
}
