// Failures that a timer meets on every tick are shown once, and again only after the same
// operation has worked in between: the find socket's port held by another program, a
// broadcast with nowhere to go.
#include "dialog_fixture.h"
#include "transport/node_sockets.h"

#include <QProcess>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tarnlink;
using namespace tarnlink::test;

namespace {

bool Ip(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("ip"), args);
    return p.waitForFinished(10000) && p.exitCode() == 0;
}

// A UDP socket of this process on port 49107, as another program would hold it.
int HoldFindPort()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(NodePort);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&any), sizeof any) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// Brings the PC's lab interface up and waits until it carries traffic (its carrier is on
// and its network's route is back), as a loaded machine may take a moment for either.
bool LinkUp()
{
    if (!Ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("eth0"), QStringLiteral("up")}))
        return false;
    return WaitUntil([] {
        QProcess link;
        link.start(QStringLiteral("ip"), {QStringLiteral("-o"), QStringLiteral("link"), QStringLiteral("show"), QStringLiteral("eth0")});
        link.waitForFinished(5000);
        QProcess route;
        route.start(QStringLiteral("ip"), {QStringLiteral("-o"), QStringLiteral("-4"), QStringLiteral("route"),
                                           QStringLiteral("show"), QStringLiteral("dev"), QStringLiteral("eth0")});
        route.waitForFinished(5000);
        return link.readAllStandardOutput().contains("LOWER_UP") && !route.readAllStandardOutput().trimmed().isEmpty();
    }, 10000);
}

class RepeatedReports : public DialogFixture {
protected:
    void TearDown() override
    {
        DialogFixture::TearDown();
        if (holder >= 0)
            ::close(holder);
        Ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("eth0"), QStringLiteral("up")});
        Ip({QStringLiteral("route"), QStringLiteral("replace"), QStringLiteral("default"), QStringLiteral("dev"),
            QStringLiteral("eth0")});
    }
    qsizetype Broadcasts() const { return sim->lines().filter(QStringLiteral("proto=udp")).size(); }
    int holder = -1;
};

} // namespace

TEST_F(RepeatedReports, PortHeldByAnotherProgramIsReportedOnceAndDiscoveryStartsWhenItIsFree)
{
    ASSERT_NO_FATAL_FAILURE(StartNodes({QStringLiteral("10.0.0.41")}, {QStringLiteral("ip=10.0.0.41 mac=02:00:00:00:0b:41")}));
    holder = HoldFindPort();
    ASSERT_GE(holder, 0);
    OpenDialog();
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("LANMyBro::Create,AddrInUse")});
    for (int i = 0; i < 5; ++i)
        Tick();
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("LANMyBro::Create,AddrInUse")}) << "one report, not one per tick";
    EXPECT_EQ(Broadcasts(), 0);

    // The other program lets the port go: the next tick opens the socket and finds the node.
    ::close(holder);
    holder = -1;
    ASSERT_TRUE(Tick(1));
    EXPECT_TRUE(WaitForListCount(2));
    ASSERT_TRUE(CatchUp(*sim));
    EXPECT_EQ(Broadcasts(), 1);
    EXPECT_EQ(boxes.texts.size(), 1);
}

TEST_F(RepeatedReports, BroadcastWithNowhereToGoIsReportedOnceUntilItHasWorked)
{
    ASSERT_NO_FATAL_FAILURE(StartNodes({QStringLiteral("10.0.0.42")}, {QStringLiteral("ip=10.0.0.42 mac=02:00:00:00:0b:42")}));
    // No interface to broadcast on, and no route: every send fails.
    ASSERT_TRUE(Ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("eth0"), QStringLiteral("down")}));
    const QString unreachable = QStringLiteral("LANMyBro::SendTo,Error no 10051");
    OpenDialog();
    for (int i = 0; i < 5; ++i)
        Tick();
    EXPECT_EQ(boxes.texts, QStringList{unreachable});

    // It works again (the interface is up; it needs no route) ...
    ASSERT_TRUE(LinkUp());
    ASSERT_TRUE(Tick(1));
    EXPECT_TRUE(WaitForListCount(2));
    EXPECT_EQ(boxes.texts.size(), 1);
    // ... so the next failure is news and is shown, once.
    ASSERT_TRUE(Ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("eth0"), QStringLiteral("down")}));
    for (int i = 0; i < 4; ++i)
        Tick();
    EXPECT_EQ(boxes.texts, (QStringList{unreachable, unreachable}));
}
