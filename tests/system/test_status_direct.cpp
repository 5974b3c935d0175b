// "Get Status", direct addressing and the ARP entries, end to end in the lab.
#include "dialog_fixture.h"
#include "fieldlog/neigh_journal.h"
#include "node_control.h"
#include "platform/ip_address_ctrl.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QProcess>
#include <QTest>

using namespace tarnlink;
using namespace tarnlink::test;

namespace {

const QString EnterAddressText = QStringLiteral("Please enter a correct IP Address for the Node");

QString Node(int last, const QString &extra = {})
{
    return QStringLiteral("ip=10.0.0.%1 mac=02:00:00:00:01:%2 mask=255.255.0.0 hc=1001 unit1=Unit boot1=B boot2=V1 "
                          "boot3=x boot-check-a=3 boot-check-b=3 app1=A app2=V2 app3=y app-check-a=4 app-check-b=4 ")
               .arg(last)
               .arg(last, 2, 16, QLatin1Char('0')) +
           extra;
}

class StatusAndDirect : public DialogFixture {
protected:
    void EnterDirectMode()
    {
        auto *direct = dlg->Ctl<QCheckBox>(Id::DirectIp);
        QTest::mouseClick(direct, Qt::LeftButton, {}, QPoint(5, direct->height() / 2));
        ASSERT_TRUE(direct->isChecked());
    }
    void TypeCurrentIp(const QString &text)
    {
        auto *ip = dlg->Ctl<CIPAddressCtrl>(Id::CurrentIp);
        ip->ClearAddress();
        const QStringList parts = text.split(QLatin1Char('.'));
        for (int i = 0; i < parts.size(); ++i)
            ip->Field(i)->setText(parts[i]);
    }
};

} // namespace

TEST_F(StatusAndDirect, DirectModeSwitchesControls)
{
    StartNodes({"10.0.0.80"}, {Node(80)});
    OpenDialog();
    ASSERT_TRUE(WaitForListCount(2));
    Choose(QStringLiteral("IP=010.000.000.080"));
    ASSERT_TRUE(dlg->Ctl(Id::Warmstart)->isEnabled());

    EnterDirectMode();
    EXPECT_TRUE(dlg->Ctl(Id::CurrentIp)->isEnabled());
    EXPECT_TRUE(dlg->Ctl(Id::Configure)->isEnabled());
    EXPECT_FALSE(List()->isEnabled());
    EXPECT_EQ(List()->currentIndex(), 0);
    EXPECT_FALSE(dlg->Ctl(Id::GetStatus)->isHidden());
    EXPECT_EQ(dlg->discovery.selectedIndex, -1);

    // Broadcasts stop while direct mode is on.
    const auto broadcasts = [&] { return sim->lines().filter(QStringLiteral("proto=udp")).size(); };
    const auto before = broadcasts();
    Tick();
    EXPECT_EQ(broadcasts(), before);

    // Warmstart has no node to go to until Get Status finds one.
    QTest::mouseClick(dlg->Ctl(Id::Warmstart), Qt::LeftButton);
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("Unable to perform this request.")});

    auto *direct = dlg->Ctl<QCheckBox>(Id::DirectIp);
    QTest::mouseClick(direct, Qt::LeftButton, {}, QPoint(5, direct->height() / 2));
    EXPECT_TRUE(dlg->Ctl(Id::GetStatus)->isHidden());
    EXPECT_FALSE(dlg->Ctl(Id::Configure)->isEnabled());
    EXPECT_FALSE(dlg->Ctl(Id::CurrentIp)->isEnabled());
    EXPECT_TRUE(List()->isEnabled());
}

TEST_F(StatusAndDirect, GetStatusRefusesIncompleteAddresses)
{
    OpenDialog();
    EnterDirectMode();
    for (const QString &typed : {QStringLiteral("0.0.0.0"), QStringLiteral("10.0.0"), QString()}) {
        boxes.texts.clear();
        TypeCurrentIp(typed);
        QTest::mouseClick(dlg->Ctl(Id::GetStatus), Qt::LeftButton);
        EXPECT_EQ(boxes.texts, QStringList{EnterAddressText}) << typed.toStdString();
        EXPECT_EQ(dlg->focusWidget(), dlg->Ctl<CIPAddressCtrl>(Id::NewIp)->Field(0)) << typed.toStdString();
    }
}

TEST_F(StatusAndDirect, GetStatusShowsTheAnsweringNode)
{
    StartNodes({"10.0.0.81"}, {Node(81)});
    OpenDialog();
    ASSERT_TRUE(WaitForListCount(2));
    EnterDirectMode();
    TypeCurrentIp(QStringLiteral("10.0.0.81"));
    QTest::mouseClick(dlg->Ctl(Id::GetStatus), Qt::LeftButton);
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(dlg->discovery.table.Count(), 1);
    ASSERT_NE(dlg->discovery.table.At(0), nullptr);
    EXPECT_EQ(dlg->discovery.selectedIndex, 0);
    EXPECT_EQ(dlg->Ctl<QLineEdit>(Id::BootVersion)->text(), QStringLiteral("B V1 - x"));
    EXPECT_EQ(dlg->Ctl<QLineEdit>(Id::AppVersion)->text(), QStringLiteral("A V2 - y"));
    EXPECT_EQ(dlg->ExchangeBusy, 0);
    EXPECT_GE(sim->WaitForLine(QStringLiteral("proto=tcp cmd=4 len=416 code=18"), 1000), 0);
    // The node is now the selected one: Warmstart goes to it.
    QTest::mouseClick(dlg->Ctl(Id::Warmstart), Qt::LeftButton);
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("Warmstart has been scheduled")});
}

TEST_F(StatusAndDirect, GetStatusWithBadOrMissingReplies)
{
    StartNodes({"10.0.0.82"}, {Node(82)});
    OpenDialog();
    ASSERT_TRUE(WaitForListCount(2)); // the reply to the first broadcast is in
    EnterDirectMode();
    TypeCurrentIp(QStringLiteral("10.0.0.82"));
    for (const char *fault : {"code 17", "checksum", "noreply"}) {
        ASSERT_TRUE(sim->Command(QStringLiteral("misbehave 0 status %1").arg(QLatin1String(fault))));
        TypeCurrentIp(QStringLiteral("10.0.0.82"));
        QTest::mouseClick(dlg->Ctl(Id::GetStatus), Qt::LeftButton);
        EXPECT_EQ(dlg->discovery.table.Count(), 0) << fault;
        EXPECT_TRUE(dlg->Ctl<QLineEdit>(Id::BootVersion)->text().isEmpty()) << fault;
        EXPECT_TRUE(boxes.texts.isEmpty()) << fault << boxes.texts.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(dlg->ExchangeBusy, 0);
    }
    // Nobody listening: the connection failure is shown and reported.
    ASSERT_TRUE(sim->Command(QStringLiteral("set 0 refuse 1")));
    TypeCurrentIp(QStringLiteral("10.0.0.82"));
    QTest::mouseClick(dlg->Ctl(Id::GetStatus), Qt::LeftButton);
    ASSERT_EQ(boxes.texts.size(), 2) << boxes.texts.join(QLatin1Char('|')).toStdString() << "\n"
                                     << sim->lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(boxes.texts[0].startsWith(QStringLiteral("The attempt to connect was forcefully rejected.")));
    EXPECT_EQ(boxes.texts[1], QStringLiteral("LANMySocket::Connect,ConnRefused"));
    EXPECT_EQ(dlg->ExchangeBusy, 0);
    EXPECT_TRUE(dlg->close()) << "the dialog closes normally afterwards";
}

// The entries are made and removed for real, through the helper, and the journal has
// each while it exists; a missing helper is reported on adding and on removing, a refusal
// of the helper goes into the message history.
TEST_F(StatusAndDirect, ArpEntriesAreAddedAndRemovedForReal)
{
    OpenDialog();
    HelperLog calls;
    auto journal = [] {
        QFile f(QString::fromLocal8Bit(NeighJournalPath().c_str()));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    dlg->AddResolutionEntry("10.0.0.77", "02:00:00:00:00:77", "eth0");
    EXPECT_TRUE(Neighbour(QStringLiteral("10.0.0.77")).contains(QStringLiteral("lladdr 02:00:00:00:00:77 PERMANENT proto 84")))
        << Neighbour(QStringLiteral("10.0.0.77")).toStdString();
    const QRegularExpression add(QStringLiteral("^add 10\\.0\\.0\\.77 02:00:00:00:00:77 eth0 net=\\d+ boot=[0-9a-f-]+ pid=%1 "
                                                "start=\\d+ at=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\\n$")
                                     .arg(QCoreApplication::applicationPid()));
    EXPECT_TRUE(add.match(journal()).hasMatch()) << journal().toStdString();
    dlg->RemoveResolutionEntry("10.0.0.77", "02:00:00:00:00:77", "eth0", true);
    EXPECT_TRUE(Neighbour(QStringLiteral("10.0.0.77")).isEmpty());
    const QStringList lines = journal().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << journal().toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("del ")));
    EXPECT_EQ(lines[1].section(QLatin1Char(' '), 1, 7), lines[0].section(QLatin1Char(' '), 1, 7)) << "the same entry";
    // Removing an entry that does not exist shows nothing.
    dlg->RemoveResolutionEntry("10.0.0.77", "02:00:00:00:00:77", "eth0", true);
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(calls.ExitCodes(), (QList<int>{0, 0, 7}));

    // An entry that is not ours holds the address: the helper refuses, and says why in the
    // message history; the entry stays as it was.
    tarnlink::test::Run(QStringLiteral("ip"), {QStringLiteral("neigh"), QStringLiteral("replace"), QStringLiteral("10.0.0.79"), QStringLiteral("lladdr"),
                               QStringLiteral("02:00:00:00:00:99"), QStringLiteral("dev"), QStringLiteral("eth0"),
                               QStringLiteral("nud"), QStringLiteral("permanent")});
    dlg->AddResolutionEntry("10.0.0.79", "02:00:00:00:00:79", "eth0");
    dlg->RemoveResolutionEntry("10.0.0.79", "02:00:00:00:00:79", "eth0", true);
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(QLatin1Char('|')).toStdString();
    const QString history = dlg->Ctl<QPlainTextEdit>(Id::MessageLog)->toPlainText();
    EXPECT_TRUE(history.contains(QStringLiteral("No temporary ARP entry was made for 10.0.0.79 (02:00:00:00:00:79 on eth0): "
                                                "refused add 10.0.0.79 02:00:00:00:00:79 eth0: a static entry that Tarnlink "
                                                "did not make holds the address")))
        << history.toStdString();
    EXPECT_TRUE(history.contains(QStringLiteral("The temporary ARP entry for 10.0.0.79 (02:00:00:00:00:79 on eth0) was not "
                                                "removed: refused delete 10.0.0.79 02:00:00:00:00:79 eth0: the entry for the "
                                                "address is not one that Tarnlink made")))
        << history.toStdString();
    EXPECT_TRUE(Neighbour(QStringLiteral("10.0.0.79")).contains(QStringLiteral("lladdr 02:00:00:00:00:99 PERMANENT")));
    tarnlink::test::Run(QStringLiteral("ip"), {QStringLiteral("neigh"), QStringLiteral("del"), QStringLiteral("10.0.0.79"), QStringLiteral("dev"),
                               QStringLiteral("eth0")});
    EXPECT_TRUE(dlg->openNeighbourEntries.empty());

    // Without the helper each report says so, and what to do; the removal that does not
    // report shows nothing.
    SetNeighHelperPath("/nonexistent/tarnlink-neigh");
    dlg->AddResolutionEntry("10.0.0.78", "02:00:00:00:00:78", "eth0");
    dlg->RemoveResolutionEntry("10.0.0.78", "02:00:00:00:00:78", "eth0", true);
    dlg->RemoveResolutionEntry("10.0.0.78", "02:00:00:00:00:78", "eth0", false);
    SetNeighHelperPath(TARNLINK_NEIGH_HELPER);
    const QString missing = QStringLiteral("File or path is not found: the helper tarnlink-neigh, which makes the temporary "
                                           "ARP entry for a node without an IP address, is not installed (looked for "
                                           "/nonexistent/tarnlink-neigh). Install the tarnlink package.");
    EXPECT_EQ(boxes.texts, (QStringList{missing, missing}));
    EXPECT_TRUE(dlg->openNeighbourEntries.empty()) << "nothing was added";
}

// Replies to a broadcast sent just before direct addressing was switched on arrive while
// Get Status waits for its node: they must not take the asked node's place in slot 0.
TEST_F(StatusAndDirect, GetStatusShowsTheAskedNodeWhileBroadcastRepliesArrive)
{
    StartNodes({"10.0.0.9", "10.0.0.51"}, {Node(9), Node(51)});
    // The asked node answers the status request late and no broadcast at all; the other
    // node answers broadcasts a little late, so that its reply comes during the wait.
    ASSERT_TRUE(sim->Command(QStringLiteral("misbehave 0 identify noreply")));
    ASSERT_TRUE(sim->Command(QStringLiteral("misbehave 0 status delay 800")));
    ASSERT_TRUE(sim->Command(QStringLiteral("misbehave 1 identify delay 300")));
    OpenDialog();
    ASSERT_TRUE(WaitForListCount(2));
    const int from = sim->LineCount();
    dlg->OnTimer(DiscoveryTimerId); // the broadcast just before direct addressing
    EnterDirectMode();
    TypeCurrentIp(QStringLiteral("10.0.0.9"));
    QTest::mouseClick(dlg->Ctl(Id::GetStatus), Qt::LeftButton);
    // The late broadcast reply did come during the wait.
    ASSERT_GE(sim->WaitForLine(QStringLiteral("10.0.0.51 node=1 proto=udp"), 1000, from), 0);
    EXPECT_EQ(dlg->discovery.table.Count(), 1);
    ASSERT_NE(dlg->discovery.table.At(0), nullptr);
    EXPECT_EQ(dlg->discovery.table.At(0)->Ip(), (Ipv4Address{10, 0, 0, 9}));
    EXPECT_EQ(dlg->Ctl<QLineEdit>(Id::MacAddress)->text(), QStringLiteral("02 - 00 - 00 - 00 - 01 - 09"));
    // The reply came over the connection, whose own address tells the interface.
    EXPECT_EQ(dlg->Ctl<QLabel>(Id::ArrivalInterface)->text(), QStringLiteral("eth0 (10.0.0.1)"));
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(QLatin1Char('|')).toStdString();
    // Once the request has ended, replies reach the table again as before.
    EXPECT_EQ(dlg->discovery.statusSource, nullptr);
}
