/*
 * Runs the test side of the network lab: it checks that the program sits in the lab's PC
 * namespace, drives the netlab script to make and remove node namespaces, reads kernel UDP
 * counters, and runs the node simulator as a child process inside a namespace. SimProcess only
 * gains output lines when its readyRead slot runs, which happens only while an event loop turns,
 * so Command, Query and WaitForLine all wait through WaitUntil, whose short nested loops let those
 * signals arrive. The lab id is read from the environment on every call.
 */
#include "lab.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace tarnlink::test {

int LabId()
{
    const char *lab = std::getenv("TARNLINK_LAB");
    // An unset or empty variable gives -1; a value that is not a number gives 0 through atoi.
    return lab && *lab ? std::atoi(lab) : -1;
}

namespace {

// Whether this process runs in the named network namespace `name` (as `ip netns
// identify` tells): the variable alone could have been set by hand outside the lab.
bool InNamedNetNamespace(const std::string &name)
{
    // Two paths name the same namespace exactly when their device and inode numbers match, so the
    // link of this process is compared with the file that `ip netns add` mounted.
    struct stat own {};
    struct stat named {};
    const std::string path = "/var/run/netns/" + name;
    return ::stat("/proc/self/ns/net", &own) == 0 && ::stat(path.c_str(), &named) == 0 &&
           own.st_dev == named.st_dev && own.st_ino == named.st_ino;
}

} // namespace

void RequireLab()
{
    // The PC namespace is named from the lab id, so lab 3 expects "tl3-pc"; exit code 2 ends the
    // whole test program before any socket opens.
    if (LabId() < 0 || !InNamedNetNamespace("tl" + std::to_string(LabId()) + "-pc")) {
        std::fprintf(stderr, "This test opens sockets and must run inside a network lab: "
                             "scripts/in-lab PROGRAM (scripts/test does this).\n");
        std::exit(2);
    }
}

bool NetLab(const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral(TARNLINK_SOURCE_DIR "/scripts/netlab"), QStringList{args.value(0), QString::number(LabId())} + args.mid(1));
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

long UdpStatistic(const QString &field, const QString &hostName)
{
    QByteArray table;
    if (hostName.isEmpty()) {
        QFile snmp(QStringLiteral("/proc/net/snmp"));
        if (!snmp.open(QIODevice::ReadOnly))
            return -1;
        table = snmp.readAll();
    } else {
        QProcess p;
        // /proc/net/snmp shows the counters of the namespace that reads it, so another host's file
        // is read by cat run inside "tl<id>-<host>".
        p.start(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("exec"),
                                       QStringLiteral("tl%1-%2").arg(LabId()).arg(hostName), QStringLiteral("cat"),
                                       QStringLiteral("/proc/net/snmp")});
        if (!p.waitForFinished(10000) || p.exitCode() != 0)
            return -1;
        table = p.readAllStandardOutput();
    }
    // Two lines "Udp: NAMES" and "Udp: VALUES".
    QList<QByteArray> names;
    for (const QByteArray &line : table.split('\n')) {
        // The trailing space keeps "UdpLite:" lines out.
        if (!line.startsWith("Udp: "))
            continue;
        const QList<QByteArray> words = line.mid(5).split(' ');
        if (names.isEmpty()) {
            names = words;
            continue;
        }
        // Names and values line up by position: with names "InDatagrams NoPorts" and values "120
        // 4", "NoPorts" is at index 1 and gives 4; an unknown field gives -1.
        const qsizetype at = names.indexOf(field.toLatin1());
        return at >= 0 && at < words.size() ? words.at(at).toLong() : -1;
    }
    return -1;
}

LabHost::LabHost(const QString &name, const QString &ip, const QString &mac, bool ignoreArp,
                 const QStringList &extraIps, int bridge)
    : name_(name)
{
    // The result is ignored, since there is usually nothing to delete.
    NetLab({QStringLiteral("delnode"), name}); // a leftover of an aborted run
    QStringList args{QStringLiteral("node"), name, ip};
    if (!mac.isEmpty())
        args << QStringLiteral("--mac") << mac;
    if (ignoreArp)
        args << QStringLiteral("--no-arp");
    for (const QString &extra : extraIps)
        args << QStringLiteral("--ip") << extra;
    if (bridge != 0)
        args << QStringLiteral("--bridge") << QString::number(bridge);
    // ok_ reflects only the creation call; the neighbour flush below does not change it.
    ok_ = NetLab(args);
    // A namespace made anew has a new MAC address. What the PC side learnt of its addresses
    // before (from an earlier test in the same lab) is wrong now and would hold connections
    // up for seconds until the kernel notices: forget it. Static entries stay.
    QProcess flush;
    flush.start(QStringLiteral("ip"), {QStringLiteral("neigh"), QStringLiteral("flush"), QStringLiteral("all")});
    flush.waitForFinished(5000);
}

LabHost::~LabHost()
{
    NetLab({QStringLiteral("delnode"), name_});
}

bool LabHost::AddIp(const QString &ipWithPrefix)
{
    return NetLab({QStringLiteral("addip"), name_, ipWithPrefix});
}

SimProcess::SimProcess(const QString &hostName, const QStringList &args) : process_(std::make_unique<QProcess>())
{
    // Output is taken in only by this slot, that is only while an event loop runs.
    QObject::connect(process_.get(), &QProcess::readyReadStandardOutput, [this] { ReadOutput(); });
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    process_->setReadChannel(QProcess::StandardOutput);
    const QString ns = QStringLiteral("tl%1-%2").arg(LabId()).arg(hostName);
    process_->start(QStringLiteral("ip"), QStringList{QStringLiteral("netns"), QStringLiteral("exec"), ns,
                                                      QStringLiteral(TARNLINK_NODESIM)} + args);
    if (!process_->waitForStarted(10000))
        return;
    // The simulator prints "ready" once it is set up; if the process never started, ready_ stays
    // false.
    ready_ = WaitForLine(QStringLiteral("ready"), 10000) >= 0;
    if (!ready_)
        std::fprintf(stderr, "simulator did not start: %s\n", process_->readAllStandardError().constData());
}

SimProcess::~SimProcess()
{
    if (process_->state() != QProcess::NotRunning) {
        // The simulator is asked to quit first and killed only if it has not ended within two
        // seconds.
        process_->write("quit\n");
        if (!process_->waitForFinished(2000)) {
            process_->kill();
            process_->waitForFinished(2000);
        }
    }
}

QStringList SimProcess::Query(const QString &line)
{
    // Counting starts before the command, so older lines are not taken as its answer.
    const int from = LineCount();
    if (!Command(line))
        return {};
    QStringList answer;
    for (int i = from; i < lines_.size() && lines_[i] != QLatin1String("ok"); ++i)
        if (!lines_[i].startsWith(QLatin1String("rx ")) && !lines_[i].startsWith(QLatin1String("silent ")) &&
            !lines_[i].startsWith(QLatin1String("awake ")))
            answer << lines_[i];
    return answer;
}

bool SimProcess::Command(const QString &line)
{
    const int from = LineCount();
    process_->write((line + QLatin1Char('\n')).toUtf8());
    process_->waitForBytesWritten(1000);
    int answer = -1;
    // Up to five seconds for a line "ok" or one starting "error" at or after the line count taken
    // before writing.
    WaitUntil(
        [&] {
            for (int i = from; i < lines_.size(); ++i)
                if (lines_[i] == QLatin1String("ok") || lines_[i].startsWith(QLatin1String("error"))) {
                    answer = i;
                    return true;
                }
            return false;
        },
        5000);
    if (answer < 0 || lines_[answer] != QLatin1String("ok")) {
        std::fprintf(stderr, "simulator command '%s' failed: %s\n", qPrintable(line),
                     answer < 0 ? "no answer" : qPrintable(lines_[answer]));
        return false;
    }
    return true;
}

void SimProcess::ReadOutput()
{
    // A line without its newline stays in partial_ until the rest arrives in a later read.
    partial_ += QString::fromUtf8(process_->readAllStandardOutput());
    for (;;) {
        const int nl = partial_.indexOf(QLatin1Char('\n'));
        if (nl < 0)
            break;
        lines_.append(partial_.left(nl));
        partial_.remove(0, nl + 1);
    }
}

int SimProcess::WaitForLine(const QString &text, int timeoutMs, int from)
{
    int found = -1;
    WaitUntil(
        [&] {
            for (int i = from; i < lines_.size(); ++i)
                if (lines_[i].contains(text)) {
                    found = i;
                    return true;
                }
            return false;
        },
        timeoutMs);
    return found;
}

bool WaitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is checked before the clock, so it is tested once even with a time-out of 0.
    while (!condition()) {
        if (clock.elapsed() >= timeoutMs)
            return false;
        // Sleep in the event loop until something happens or a short slice has passed.
        QEventLoop loop;
        // The nested loop lets socket and process signals be handled, and the 10 ms timer bounds
        // each slice.
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

double ProcessCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/schedstat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // The first field is nanoseconds: "2500000000 ..." gives 2.5 seconds.
    return stat.readLine().split(' ').value(0).toDouble() / 1e9;
}

} // namespace tarnlink::test
