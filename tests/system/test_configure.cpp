// "Configure" end to end in the lab: the checks and their order, the request as the node
// receives it, the reply, the node coming back with its new settings, and a node without an
// address reached through a static ARP entry.
#include "dialog_fixture.h"
#include "node_control.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTest>

using namespace tarnlink;
using namespace tarnlink::test;

namespace {

constexpr int CmdConfigure = 5;
const QString Accepted = QStringLiteral("Configuration Accepted.");
const QString EnterAddress107 = QStringLiteral("Please enter a correct IP Address for the Node");
const QString RemoteRange102 = QStringLiteral("Please enter a remote connection value between 120 and 65535 seconds");
const QString NameTooLong131 = QStringLiteral("Network name is too long");

QString Node(const QString &extra = {})
{
    return QStringLiteral("ip=10.0.0.60 mac=02:00:00:00:03:60 mask=255.255.0.0 gateway=10.0.0.254 host=10.0.0.1 "
                          "host2=10.0.0.2 hc=1001 name=Door port=3001 remconn=0 options=1 unit1=Cfg ") +
           extra;
}

QByteArray Hex(const char *hex)
{
    return QByteArray::fromHex(hex);
}

class Configure : public DialogFixture {
protected:
    CIPAddressCtrl *Address(int id) const { return dlg->Ctl<CIPAddressCtrl>(id); }
    QLineEdit *Edit(int id) const { return dlg->Ctl<QLineEdit>(id); }
    void Press(int id) { QTest::mouseClick(dlg->Ctl(id), Qt::LeftButton); }
    // Types into an edit as a user does: everything selected, then the keys.
    void Type(int id, const QString &text)
    {
        Edit(id)->setFocus();
        Edit(id)->selectAll();
        QTest::keyClick(Edit(id), Qt::Key_Delete);
        QTest::keyClicks(Edit(id), text);
    }
    QString Shown(int id) const
    {
        std::array<std::uint8_t, 4> a{};
        const int filled = Address(id)->GetAddress(a);
        return filled == 0 ? QString() : QStringLiteral("%1.%2.%3.%4").arg(a[0]).arg(a[1]).arg(a[2]).arg(a[3]);
    }

    // The node at 10.0.0.60 found and chosen; 10.0.0.61 is free for it to move to.
    void StartAndChoose(const QString &extra = {})
    {
        StartNodes({QStringLiteral("10.0.0.60"), QStringLiteral("10.0.0.61")}, {Node(extra)});
        OpenDialog();
        ASSERT_TRUE(WaitForListCount(2));
        Choose(QStringLiteral("MAC=02-00-00-00-03-60"));
    }

    // A configuration that passes every check and changes nothing on the node.
    void FillValid()
    {
        EnterAddress(Address(Id::CurrentIp), QStringLiteral("10.0.0.60"));
        Address(Id::NewIp)->ClearAddress();
        EnterAddress(Address(Id::PrimaryHost), QStringLiteral("10.0.0.1"));
        EnterAddress(Address(Id::SecondaryHost), QStringLiteral("10.0.0.2"));
        EnterAddress(Address(Id::Gateway), QStringLiteral("10.0.0.254"));
        EnterAddress(Address(Id::SubnetMask), QStringLiteral("255.255.0.0"));
        Edit(Id::NetworkName)->setText(QStringLiteral("Door"));
        Edit(Id::Port)->setText(QStringLiteral("3001"));
        Edit(Id::RemConn)->setText(QStringLiteral("0"));
    }

    // After a configuration: the hold-off tick broadcasts nothing, the next one finds the
    // node again; the line that names `mac` is chosen.
    void Rediscover(const QString &mac = QStringLiteral("MAC=02-00-00-00-03-60"))
    {
        const auto broadcasts = [&] { return sim->lines().filter(QStringLiteral("proto=udp")).size(); };
        ASSERT_TRUE(CatchUp(*sim));
        const auto before = broadcasts();
        Tick();
        // The next tick's broadcast is heard before its reply comes back: by then, a
        // broadcast of the held-off tick would have been heard too.
        ASSERT_TRUE(Tick(1)) << sim->lines().join(QLatin1Char('\n')).toStdString();
        ASSERT_TRUE(WaitForListCount(2)) << sim->lines().join(QLatin1Char('\n')).toStdString();
        ASSERT_TRUE(WaitUntil([&] { return broadcasts() >= before + 1; }, EventWaitMs));
        EXPECT_EQ(broadcasts(), before + 1) << "the tick after a configuration is held off";
        Choose(mac);
    }
};

} // namespace

// Each check stops Configure with its message and its focus, before anything is sent and
// without touching the table, the hold-off or the ARP table. Every row also carries the
// faults of every later check, so a row passes only if its own check comes first.
TEST_F(Configure, ChecksStopInTheirOrder)
{
    StartAndChoose();
    // The user types the node's current address in direct mode; that is where a partly
    // filled current address can occur.
    auto *direct = dlg->Ctl<QCheckBox>(Id::DirectIp);
    QTest::mouseClick(direct, Qt::LeftButton, {}, QPoint(5, direct->height() / 2));
    ASSERT_TRUE(direct->isChecked());
    HelperLog arp;

    struct Fault {
        const char *name;
        bool addresses; // sets Current and New IP Address (at most one such fault applies)
        std::function<void()> apply;
        QString message;
        int focus;
    };
    const std::vector<Fault> faults = {
        {"both addresses blank", true,
         [&] { Address(Id::CurrentIp)->ClearAddress(); }, EnterAddress107, Id::NewIp},
        {"current address partly filled", true,
         [&] { EnterAddress(Address(Id::CurrentIp), QStringLiteral("10.0.0.")); }, EnterAddress107, Id::CurrentIp},
        {"new address partly filled", true,
         [&] { EnterAddress(Address(Id::NewIp), QStringLiteral("10..0.")); }, EnterAddress107, Id::NewIp},
        {"primary host partly filled", false,
         [&] { EnterAddress(Address(Id::PrimaryHost), QStringLiteral("10.0..1")); },
         QStringLiteral("Incorrect host address"), Id::PrimaryHost},
        {"remote connection value 119", false,
         [&] { Edit(Id::RemConn)->setText(QStringLiteral("119")); }, RemoteRange102, Id::RemConn},
        {"secondary host blank", false,
         [&] { Address(Id::SecondaryHost)->ClearAddress(); },
         QStringLiteral("Incorrect Secondary Host IP Address"), Id::SecondaryHost},
        {"no address and no new address", true,
         [&] { EnterAddress(Address(Id::CurrentIp), QStringLiteral("0.0.0.0")); }, EnterAddress107, Id::NewIp},
        {"gateway partly filled", false,
         [&] { EnterAddress(Address(Id::Gateway), QStringLiteral("10.0..")); },
         QStringLiteral("Incorrect gateway address"), Id::Gateway},
        {"mask partly filled", false,
         [&] { EnterAddress(Address(Id::SubnetMask), QStringLiteral("255.255.255.")); },
         QStringLiteral("Incorrect IP Mask specification."), Id::SubnetMask},
        // The edit takes no more than 15 characters from the keyboard; a longer name comes
        // from a node or from the program.
        {"16-character name", false,
         [&] { Edit(Id::NetworkName)->setText(QStringLiteral("Sixteen-chars-16")); }, NameTooLong131, Id::NetworkName},
    };

    for (std::size_t row = 0; row < faults.size(); ++row) {
        FillValid();
        // The row's own fault, the address fault of a later row when the row has none of its
        // own, and every later fault that is not about the addresses.
        bool addressesSet = false;
        for (std::size_t later = row; later < faults.size(); ++later) {
            if (faults[later].addresses) {
                if (addressesSet)
                    continue;
                addressesSet = true;
            }
            faults[later].apply();
        }
        ASSERT_EQ(Edit(Id::NetworkName)->text().size(), 16) << faults[row].name;
        boxes.texts.clear();
        Press(Id::Configure);
        EXPECT_EQ(boxes.texts, QStringList{faults[row].message}) << faults[row].name;
        EXPECT_TRUE(HasFocus(dlg.get(), dlg->Ctl(faults[row].focus))) << faults[row].name;
    }

    // The transfer of the port and remote connection entries comes before every check and
    // stops Configure as well.
    const struct {
        int id;
        const char *text;
        QString message;
    } entries[] = {
        {Id::Port, "0", QStringLiteral("Enter an integer between 1 and 65535.")},
        {Id::Port, "65536", QStringLiteral("Enter an integer between 1 and 65535.")},
        {Id::Port, "30x1", QStringLiteral("Enter a positive integer.")},
        {Id::RemConn, "-120", QStringLiteral("Enter a positive integer.")},
    };
    for (const auto &entry : entries) {
        FillValid();
        Address(Id::CurrentIp)->ClearAddress(); // would be refused next
        Edit(entry.id)->setText(QLatin1String(entry.text));
        boxes.texts.clear();
        Press(Id::Configure);
        EXPECT_EQ(boxes.texts, QStringList{entry.message}) << entry.text;
        EXPECT_TRUE(HasFocus(dlg.get(), Edit(entry.id))) << entry.text;
    }

    EXPECT_TRUE(ReceivedRequests(*sim, 0, CmdConfigure).isEmpty());
    EXPECT_TRUE(arp.Calls().isEmpty()) << arp.Calls().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(dlg->discovery.holdOff, 0);
    EXPECT_EQ(dlg->discovery.table.Count(), 1);
    EXPECT_TRUE(dlg->Ctl(Id::Configure)->isEnabled());
}

// 0 and 120 to 65535 are accepted and reach the node; 1, 119 and 65536 are refused. The
// edit takes the six digits of 65536 and the transfer reads them; the range check refuses.
// With New IP Address blank the request carries the current address and the address
// controls stay as they were.
TEST_F(Configure, RemoteConnectionValues)
{
    StartAndChoose();
    for (const char *value : {"1", "119", "65536"}) {
        FillValid();
        Type(Id::RemConn, QLatin1String(value));
        ASSERT_EQ(Edit(Id::RemConn)->text(), QLatin1String(value));
        boxes.texts.clear();
        Press(Id::Configure);
        EXPECT_EQ(boxes.texts, QStringList{RemoteRange102}) << value;
        EXPECT_TRUE(HasFocus(dlg.get(), Edit(Id::RemConn))) << value;
    }
    EXPECT_TRUE(ReceivedRequests(*sim, 0, CmdConfigure).isEmpty());

    for (const char *value : {"120", "65535", "0"}) {
        FillValid();
        Type(Id::RemConn, QLatin1String(value));
        boxes.texts.clear();
        Press(Id::Configure);
        EXPECT_EQ(boxes.texts, QStringList{Accepted}) << value;
        const QList<QByteArray> sent = ReceivedRequests(*sim, 0, CmdConfigure);
        ASSERT_FALSE(sent.isEmpty()) << value;
        const QByteArray word = Hex("f071") + QByteArray::fromHex(QByteArray::number(QByteArray(value).toUInt(), 16).rightJustified(4, '0'));
        EXPECT_EQ(sent.last().mid(66, 4), word) << value;
        EXPECT_EQ(sent.last().mid(32, 4), Hex("0a00003c")) << value;
        EXPECT_EQ(Shown(Id::CurrentIp), QStringLiteral("10.0.0.60")) << value;
        EXPECT_TRUE(Shown(Id::NewIp).isEmpty()) << value;
        EXPECT_EQ(dlg->discovery.table.Count(), 0) << value;
        EXPECT_EQ(List()->count(), 0) << value;
        ASSERT_NO_FATAL_FAILURE(Rediscover());
        EXPECT_EQ(Edit(Id::RemConn)->text(), QLatin1String(value)) << "the node reports the value it took";
    }
}

// The whole request as the node receives it, the reply, the address controls afterwards
// and the node back at its new address with the values sent.
TEST_F(Configure, RequestBytesAndTheNodeAtItsNewAddress)
{
    StartAndChoose();
    FillValid();
    EnterAddress(Address(Id::NewIp), QStringLiteral("10.0.0.61"));
    Address(Id::Gateway)->ClearAddress();
    EnterAddress(Address(Id::PrimaryHost), QStringLiteral("10.0.0.5"));
    EnterAddress(Address(Id::SecondaryHost), QStringLiteral("10.0.0.6"));
    Type(Id::RemConn, QStringLiteral("300"));
    dlg->Ctl<QCheckBox>(Id::Dhcp)->setChecked(false);
    // Typed beyond the limit: the edit keeps 15 characters.
    Type(Id::NetworkName, QStringLiteral("Front-Door-0123-and-more"));
    ASSERT_EQ(Edit(Id::NetworkName)->text(), QStringLiteral("Front-Door-0123"));

    Press(Id::Configure);
    EXPECT_EQ(boxes.texts, QStringList{Accepted});
    const QList<QByteArray> sent = ReceivedRequests(*sim, 0, CmdConfigure);
    ASSERT_EQ(sent.size(), 1);
    const QByteArray &r = sent.first();
    ASSERT_EQ(r.size(), 336);
    EXPECT_EQ(r.mid(4, 8), Hex("cd4391ac00000150"));
    EXPECT_EQ(r.mid(20, 12), Hex("000003e9" "00000005" "00000000"));
    EXPECT_EQ(r.mid(32, 16), Hex("0a00003d" "ffff0000" "0a000005" "00000000"));
    EXPECT_EQ(r.mid(48, 2), Hex("0bb9")) << "port 3001";
    EXPECT_EQ(r.mid(50, 16), QByteArray("Front-Door-0123") + '\0');
    EXPECT_EQ(r.mid(66, 16), Hex("f071012c" "923d0000" "23760000" "0a000006"));
    EXPECT_EQ(r.mid(82), QByteArray(254, '\0'));

    EXPECT_EQ(Shown(Id::CurrentIp), QStringLiteral("10.0.0.61"));
    EXPECT_TRUE(Shown(Id::NewIp).isEmpty());
    EXPECT_EQ(dlg->discovery.table.Count(), 0);
    EXPECT_EQ(List()->count(), 0);
    EXPECT_TRUE(List()->isEnabled());
    EXPECT_FALSE(dlg->Ctl(Id::Warmstart)->isEnabled()) << "node commands wait for a new choice";

    ASSERT_NO_FATAL_FAILURE(Rediscover());
    EXPECT_TRUE(ListLines().at(1).startsWith(QStringLiteral("IP=010.000.000.061,  MAC=02-00-00-00-03-60")));
    EXPECT_EQ(Shown(Id::CurrentIp), QStringLiteral("10.0.0.61"));
    EXPECT_EQ(Shown(Id::Gateway), QStringLiteral("0.0.0.0"));
    EXPECT_EQ(Shown(Id::PrimaryHost), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(Shown(Id::SecondaryHost), QStringLiteral("10.0.0.6"));
    EXPECT_EQ(Edit(Id::NetworkName)->text(), QStringLiteral("Front-Door-0123"));
    EXPECT_EQ(Edit(Id::RemConn)->text(), QStringLiteral("300"));
    EXPECT_FALSE(dlg->Ctl<QCheckBox>(Id::Dhcp)->isChecked());

    // A node whose name is longer than the edit's limit shows it whole, and Configure
    // refuses it until the user shortens it.
    ASSERT_TRUE(sim->Command(QStringLiteral("set 0 name Sixteen-chars-16")));
    ASSERT_TRUE(Tick(1));
    Choose(QStringLiteral("MAC=02-00-00-00-03-60"));
    ASSERT_EQ(Edit(Id::NetworkName)->text(), QStringLiteral("Sixteen-chars-16"));
    boxes.texts.clear();
    Press(Id::Configure);
    EXPECT_EQ(boxes.texts, QStringList{NameTooLong131});
    Edit(Id::NetworkName)->setFocus();
    Edit(Id::NetworkName)->end(false);
    QTest::keyClick(Edit(Id::NetworkName), Qt::Key_Backspace);
    boxes.texts.clear();
    Press(Id::Configure);
    EXPECT_EQ(boxes.texts, QStringList{Accepted});
    EXPECT_EQ(ReceivedRequests(*sim, 0, CmdConfigure).last().mid(50, 16), QByteArray("Sixteen-chars-1") + '\0');
}

// The node's verdict is shown whatever it is, and the address controls follow the request
// even then; no reply at all gives message 111.
TEST_F(Configure, RefusalsAndSilenceOfTheNode)
{
    StartAndChoose();
    ASSERT_TRUE(sim->Command(QStringLiteral("misbehave 0 5 code 8 times 1")));
    FillValid();
    EnterAddress(Address(Id::NewIp), QStringLiteral("10.0.0.61"));
    Press(Id::Configure);
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("Incorrect port number")});
    EXPECT_EQ(Shown(Id::CurrentIp), QStringLiteral("10.0.0.61"));
    EXPECT_EQ(dlg->discovery.table.Count(), 0);
    ASSERT_NO_FATAL_FAILURE(Rediscover());
    EXPECT_EQ(Shown(Id::CurrentIp), QStringLiteral("10.0.0.60")) << "the node refused and kept its address";

    ASSERT_TRUE(sim->Command(QStringLiteral("misbehave 0 5 noreply")));
    FillValid();
    boxes.texts.clear();
    Press(Id::Configure);
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("The node has failed to respond during configuration.")});
    EXPECT_EQ(dlg->discovery.table.Count(), 0);
    EXPECT_TRUE(List()->isEnabled());
    EXPECT_EQ(dlg->ExchangeBusy, 0);
}

// A node without an address ignores ARP requests; the program reaches it at its new
// address through a static entry for its MAC, which exists during the exchange and is gone
// afterwards, also when a later check stops Configure.
TEST_F(Configure, NodeWithoutAddressThroughStaticArpEntry)
{
    const QString mac = QStringLiteral("02:00:00:00:02:50");
    StartBareNode(QStringLiteral("10.0.0.50"), mac,
                  QStringLiteral("ip=0.0.0.0 listen=10.0.0.50 mac=%1 mask=255.255.255.0 host=10.0.0.1 host2=10.0.0.2 "
                                 "hc=1001 name=Bare")
                      .arg(mac));
    OpenDialog();
    ASSERT_TRUE(WaitForListCount(2));
    Choose(QStringLiteral("IP=000.000.000.000"));
    ASSERT_EQ(Shown(Id::CurrentIp), QStringLiteral("0.0.0.0"));
    ASSERT_TRUE(Neighbour(QStringLiteral("10.0.0.50")).isEmpty()) << Neighbour(QStringLiteral("10.0.0.50")).toStdString();
    HelperLog arp;

    // Without a new address there is nowhere to send the request: no entry is made.
    Press(Id::Configure);
    EXPECT_EQ(boxes.texts, QStringList{EnterAddress107});
    EXPECT_TRUE(HasFocus(dlg.get(), Address(Id::NewIp)));
    EXPECT_TRUE(arp.Calls().isEmpty());

    // A check after the entry was made stops Configure and takes the entry away again.
    EnterAddress(Address(Id::NewIp), QStringLiteral("10.0.0.50"));
    EnterAddress(Address(Id::Gateway), QStringLiteral("10.0.."));
    boxes.texts.clear();
    Press(Id::Configure);
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("Incorrect gateway address")});
    EXPECT_EQ(arp.Calls(), (QStringList{QStringLiteral("add 10.0.0.50 02:00:00:00:02:50 eth0"),
                                        QStringLiteral("delete 10.0.0.50 02:00:00:00:02:50 eth0")}));
    EXPECT_EQ(arp.ExitCodes(), (QList<int>{0, 0}));
    EXPECT_TRUE(Neighbour(QStringLiteral("10.0.0.50")).isEmpty());
    EXPECT_TRUE(ReceivedRequests(*sim, 0, CmdConfigure).isEmpty());
    EXPECT_EQ(dlg->discovery.holdOff, 0);

    // The real thing: the entry is there while the reply comes in.
    arp.Clear();
    Address(Id::Gateway)->ClearAddress();
    QString duringExchange;
    received = [&](const CBaseAsyncSocket &, const std::uint8_t *, int count) {
        if (count == 336)
            duringExchange = Neighbour(QStringLiteral("10.0.0.50"));
    };
    boxes.texts.clear();
    Press(Id::Configure);
    EXPECT_EQ(boxes.texts, QStringList{Accepted});
    EXPECT_TRUE(duringExchange.contains(QStringLiteral("lladdr 02:00:00:00:02:50 PERMANENT proto 84")))
        << duringExchange.toStdString();
    // The static entry is gone. The system finishes the closed connection in the background;
    // when its last packet goes out after the removal (a busy machine), the system looks the
    // address up itself and keeps an unresolved entry of its own (the node answers no ARP):
    // no address is held for 10.0.0.50 either way.
    const QString left = Neighbour(QStringLiteral("10.0.0.50"));
    EXPECT_FALSE(left.contains(QStringLiteral("lladdr"))) << left.toStdString();
    EXPECT_EQ(arp.Calls(), (QStringList{QStringLiteral("add 10.0.0.50 02:00:00:00:02:50 eth0"),
                                        QStringLiteral("delete 10.0.0.50 02:00:00:00:02:50 eth0")}));
    EXPECT_EQ(arp.ExitCodes(), (QList<int>{0, 0}));
    const QList<QByteArray> sent = ReceivedRequests(*sim, 0, CmdConfigure);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().mid(32, 16), Hex("0a000032" "ffffff00" "0a000001" "00000000"));
    EXPECT_EQ(Shown(Id::CurrentIp), QStringLiteral("10.0.0.50"));
    EXPECT_TRUE(Shown(Id::NewIp).isEmpty());
    EXPECT_EQ(dlg->discovery.table.Count(), 0);

    received = nullptr;
    ASSERT_NO_FATAL_FAILURE(Rediscover(QStringLiteral("IP=010.000.000.050,  MAC=02-00-00-00-02-50")));
    EXPECT_EQ(Edit(Id::NetworkName)->text(), QStringLiteral("Bare"));
}
