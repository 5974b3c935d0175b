// The network check in the lab: `tarnlink --check` and the dialog's Network Check window
// name what stands in the way (the find port held by another program, no ARP entry
// helper, strict reverse-path filtering, a default route into a VPN-like interface), each
// with what it means for the user.
#include "dialog_fixture.h"
#include "node_control.h"
#include "transport/node_sockets.h"

#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tarnlink;
using namespace tarnlink::test;

namespace {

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

void WriteProc(const QString &path, const QByteArray &value)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(value);
}

// This test program as the check names a process: its name as the kernel keeps it.
QString OwnProcess()
{
    QFile comm(QStringLiteral("/proc/self/comm"));
    comm.open(QIODevice::ReadOnly);
    return QStringLiteral("%1 (process %2)").arg(QString::fromUtf8(comm.readAll()).trimmed()).arg(::getpid());
}

class NetworkCheck : public DialogFixture {
protected:
    void TearDown() override
    {
        DialogFixture::TearDown();
        if (holder >= 0)
            ::close(holder);
        QFile rp(QStringLiteral("/proc/sys/net/ipv4/conf/eth0/rp_filter"));
        if (rp.open(QIODevice::WriteOnly))
            rp.write("0");
        tarnlink::test::Run(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("del"), QStringLiteral("tun9")});
        tarnlink::test::Run(QStringLiteral("ip"), {QStringLiteral("route"), QStringLiteral("replace"), QStringLiteral("default"),
                                   QStringLiteral("dev"), QStringLiteral("eth0")});
    }
    // Runs `PROGRAM --check` with the given PATH; its output, its exit code in `code`.
    QString CheckCommand(const QString &program, const QByteArray &path, int &code)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), QString::fromLocal8Bit(path));
        env.remove(QStringLiteral("DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("none-such")); // no window is made
        p.setProcessEnvironment(env);
        p.start(program, {QStringLiteral("--check")});
        EXPECT_TRUE(p.waitForFinished(30000));
        code = p.exitCode();
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    QString WindowText() const
    {
        auto *window = dlg->findChild<QDialog *>(QStringLiteral("networkCheckWindow"));
        return window && window->isVisible() ? window->findChild<QPlainTextEdit *>()->toPlainText() : QString();
    }
    int holder = -1;
};

} // namespace

TEST_F(NetworkCheck, CommandNamesWhatStandsInTheWay)
{
    // A stock PC in the lab: one problem-free network.
    int code = -1;
    QString out = CheckCommand(QStringLiteral(TARNLINK_PROGRAM), qgetenv("PATH"), code);
    EXPECT_EQ(code, 0) << out.toStdString();
    EXPECT_TRUE(out.startsWith(QStringLiteral("Tarnlink network check\n"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[ok]      eth0: up, 10.0.0.1/24.\n          Tarnlink looks for nodes on this network.")))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[ok]      UDP port 49107 is free.")));
    EXPECT_TRUE(out.contains(QStringLiteral("resolves to 127.0.1.1, a loopback address.\n          Tarnlink offers nodes the address "
                                            "of the interface they answer on instead (10.0.0.1 at start).")))
        << out.toStdString();
    // The helper beside the program; root needs neither the group nor the capability.
    EXPECT_TRUE(out.contains(QStringLiteral("[ok]      The helper %1/tarnlink-neigh can make temporary ARP entries "
                                            "(Tarnlink runs as root).\n")
                                 .arg(QFileInfo(QStringLiteral(TARNLINK_PROGRAM)).absolutePath())))
        << out.toStdString();
    EXPECT_TRUE(out.endsWith(QStringLiteral("No problems found.\n")));

    // The port held by another program, the program without its ARP entry helper (a copy of
    // it alone in a directory), strict reverse-path filtering and a default route into a
    // VPN-like interface.
    holder = HoldFindPort();
    ASSERT_GE(holder, 0);
    ASSERT_NO_FATAL_FAILURE(WriteProc(QStringLiteral("/proc/sys/net/ipv4/conf/eth0/rp_filter"), "1"));
    tarnlink::test::Run(QStringLiteral("ip"), {QStringLiteral("tuntap"), QStringLiteral("add"), QStringLiteral("tun9"), QStringLiteral("mode"),
                               QStringLiteral("tun")});
    tarnlink::test::Run(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("tun9"), QStringLiteral("up")});
    tarnlink::test::Run(QStringLiteral("ip"), {QStringLiteral("route"), QStringLiteral("replace"), QStringLiteral("default"),
                               QStringLiteral("dev"), QStringLiteral("tun9")});
    QTemporaryDir alone;
    const QString copy = alone.filePath(QStringLiteral("tarnlink"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TARNLINK_PROGRAM), copy));
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    out = CheckCommand(copy, qgetenv("PATH"), code);
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(out.contains(QStringLiteral("[problem] UDP port 49107 is held by %1.\n          Tarnlink receives no node's reply "
                                            "while that program holds the port")
                                 .arg(OwnProcess())))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[problem] The helper tarnlink-neigh, which makes the temporary ARP entries, is "
                                            "not installed (looked for %1/tarnlink-neigh and %2/libexec/tarnlink/tarnlink-neigh)."
                                            "\n          A node that has no IP address yet cannot be configured; install the "
                                            "tarnlink package, which brings it.\n")
                                 .arg(alone.path(), QFileInfo(alone.path()).absolutePath())))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[note]    eth0 uses strict reverse-path filtering.")));
    EXPECT_TRUE(out.contains(QStringLiteral("[note]    The default route goes through tun9, which looks like a VPN.")))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[note]    tun9: up without a link, no IPv4 address.")));
    EXPECT_TRUE(out.endsWith(QStringLiteral("2 problems found.\n"))) << out.toStdString();
}

TEST_F(NetworkCheck, DialogWindowAndThePortHeldByAnotherSocket)
{
    OpenDialog();
    QTest::mouseClick(dlg->Ctl(Id::NetworkCheck), Qt::LeftButton);
    QString text = WindowText();
    EXPECT_TRUE(text.contains(QStringLiteral("[ok]      UDP port 49107 is open in this program.\n          Its discovery socket "
                                             "receives the nodes' replies.")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("[ok]      eth0: up, 10.0.0.1/24.")));
    EXPECT_TRUE(boxes.texts.isEmpty());
    dlg.reset();

    // Another program holds the port (the simulator, whose identify socket listens on it,
    // started in the PC's namespace): one report however many ticks pass, and the check
    // names the holder.
    sim = std::make_unique<SimProcess>(QStringLiteral("pc"), QStringList{QStringLiteral("--ip"), QStringLiteral("10.0.0.1")});
    ASSERT_TRUE(sim->started());
    OpenDialog();
    for (int i = 0; i < 4; ++i)
        Tick();
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("LANMyBro::Create,AddrInUse")});
    QTest::mouseClick(dlg->Ctl(Id::NetworkCheck), Qt::LeftButton);
    text = WindowText();
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("\\[problem\\] UDP port 49107 is held by tarnlink-nodesi "
                                                                "\\(process [0-9]+\\)\\."))))
        << text.toStdString();
    // "Check again" runs it anew: the port is free once the other program has ended.
    sim.reset();
    auto *window = dlg->findChild<QDialog *>(QStringLiteral("networkCheckWindow"));
    ASSERT_NE(window, nullptr);
    for (QPushButton *b : window->findChildren<QPushButton *>())
        if (b->text() == QStringLiteral("Check again"))
            QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_TRUE(WindowText().contains(QStringLiteral("[ok]      UDP port 49107 is free."))) << WindowText().toStdString();
}
