// Firmware upgrade benchmark, run in a lab by scripts/bench-upgrade. Prints its figures;
// judges nothing.
//
//   bench_upgrade [UPGRADES [RESTART_MS [ERASE_MS]]]
//       in the PC namespace: the real dialog upgrades the full 880-line application range of
//       a simulated node UPGRADES times (default 5). For each upgrade it prints the lines per
//       second of the programming phase (from the first line going out to the verify
//       request going out) and the processor time of this process, the dialog's, over the
//       fixed waits: the mode switch, the node's restart (RESTART_MS, default 1500) and the
//       erasure (14 blocks of ERASE_MS, default 100, each; until the first line). Between the
//       upgrades a minimal lock-step client in this process and a minimal server in the
//       node's namespace make the same 880 exchanges of 1080 bytes and 64 bytes over a
//       connection of the flash socket's kind, for comparison. Prints the medians, and the
//       fastest upgrade beside the fastest round of the pair.
//   bench_upgrade serve IP PORT
//       the minimal server: answers every 1080 bytes it receives with 64 bytes, connection
//       after connection, until it is terminated.
#include "app/tarnlink_dlg.h"
#include "bench_support.h"
#include "cpu_time.h"
#include "lab.h"
#include "message_recorder.h"
#include "temp_config.h"
#include "transport/wire/message_header.h"
#include "upgrade/wire/flash_messages.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace tarnlink;
using namespace tarnlink::test;

namespace {

constexpr int LineMessageLength = 1080;
constexpr int ReplyLength = 64;
constexpr int RangeLines = 880; // 0xFFF00000 ... 0xFFFDBFFF
constexpr const char *NodeIp = "10.0.0.30";
constexpr unsigned PairPort = 49200;
constexpr int PairRoundsPerUpgrade = 3;
const QString Done = QStringLiteral("The flash upgrade has been done.");

double Now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

bool SendAll(int fd, const std::uint8_t *bytes, int length)
{
    int done = 0;
    while (done < length) {
        const ssize_t n = ::send(fd, bytes + done, static_cast<std::size_t>(length - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<int>(n);
    }
    return true;
}

// 0 at the peer's close, -1 on an error, else `length`.
int ReceiveAll(int fd, std::uint8_t *bytes, int length)
{
    int done = 0;
    while (done < length) {
        const ssize_t n = ::recv(fd, bytes + done, static_cast<std::size_t>(length - done), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return static_cast<int>(n);
        done += static_cast<int>(n);
    }
    return length;
}

// The options both ends of the program's flash connection set: the do-not-linger close.
// Anything the program adds there belongs here too, so that the pair stays a fair floor.
void SetFlashSocketOptions(int fd)
{
    const linger off{0, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
}

int Serve(const char *ip, unsigned port)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, ip, &address.sin_addr);
    if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0) {
        std::fprintf(stderr, "bench_upgrade serve: cannot listen on %s:%u: %s\n", ip, port, std::strerror(errno));
        return 1;
    }
    std::uint8_t request[LineMessageLength];
    std::uint8_t reply[ReplyLength] = {};
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        while (ReceiveAll(fd, request, LineMessageLength) == LineMessageLength && SendAll(fd, reply, ReplyLength)) {
        }
        ::close(fd);
    }
}

// The spread of a run of lock-step exchanges, from the instant each one ended: the typical
// (median) and the longest time between two, in microseconds.
struct Spread {
    double medianUs = 0;
    double longestUs = 0;
};

Spread SpreadOf(const std::vector<double> &ends)
{
    std::vector<double> gaps;
    for (std::size_t i = 1; i < ends.size(); ++i)
        gaps.push_back(1e6 * (ends[i] - ends[i - 1]));
    if (gaps.empty())
        return {};
    return {Median(gaps), *std::max_element(gaps.begin(), gaps.end())};
}

struct PairFigures {
    double rate = 0; // exchanges per second, 0 after a failure
    Spread spread;
    double clientCpuUs = 0; // processor time per exchange
    double serverCpuUs = 0;
};

// A connection of the flash socket's kind to the minimal server; -1 when it cannot be made.
int ConnectPair()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    SetFlashSocketOptions(fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(PairPort));
    inet_pton(AF_INET, NodeIp, &address.sin_addr);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool PairListening()
{
    const int fd = ConnectPair();
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}

// One round of the minimal client: connect, then `exchanges` lock-step exchanges.
PairFigures PairRound(int exchanges, qint64 serverPid)
{
    PairFigures figures;
    const int fd = ConnectPair();
    if (fd < 0)
        return figures;
    std::uint8_t line[LineMessageLength];
    std::memset(line, 0x5A, sizeof line);
    std::uint8_t reply[ReplyLength];
    std::vector<double> ends;
    ends.reserve(static_cast<std::size_t>(exchanges) + 1);
    const double clientBefore = CpuSeconds(RUSAGE_THREAD);
    const double serverBefore = ProcessCpuSeconds(serverPid);
    const double start = Now();
    ends.push_back(start);
    bool ok = true;
    for (int i = 0; ok && i < exchanges; ++i) {
        ok = SendAll(fd, line, LineMessageLength) && ReceiveAll(fd, reply, ReplyLength) == ReplyLength;
        ends.push_back(Now());
    }
    const double elapsed = ends.back() - start;
    figures.clientCpuUs = 1e6 * (CpuSeconds(RUSAGE_THREAD) - clientBefore) / exchanges;
    figures.serverCpuUs = 1e6 * (ProcessCpuSeconds(serverPid) - serverBefore) / exchanges;
    ::close(fd);
    if (ok && elapsed > 0) {
        figures.rate = exchanges / elapsed;
        figures.spread = SpreadOf(ends);
    }
    return figures;
}

// What one upgrade measured.
struct UpgradeFigures {
    bool done = false;
    std::uint32_t lines = 0;
    double linesPerSecond = 0;
    double cpuPerLineUs = 0; // the dialog's processor time per line while programming
    double simPerLineUs = 0; // the simulator's
    Spread spread;           // of the replies to the lines
    double phaseWall[3] = {}; // mode switch, restart, erase
    double phaseCpu[3] = {};
};

class Bench {
public:
    Bench(CTarnlinkDlg &dlg, MessageRecorder &boxes, qint64 simPid)
        : dlg_(dlg), boxes_(boxes), simPid_(simPid)
    {
    }

    // Chooses the node once it is listed, as a user would.
    bool ChooseNode()
    {
        auto *list = dlg_.Ctl<QComboBox>(Id::LocatedNodes);
        if (!WaitUntil([&] { return list->count() == 2; }, 20000))
            return false;
        // The file list is filled for the node when it is chosen: the file must have been
        // examined by then.
        const bool examined = WaitUntil([&] {
            for (const CatalogueEntry &e : dlg_.upgrade.catalogue.entries)
                if (!e.Free() && e.status != EntryNotExamined)
                    return true;
            return false;
        }, 10000);
        if (!examined)
            return false;
        list->setCurrentIndex(1);
        emit list->activated(1);
        auto *files = dlg_.Ctl<QComboBox>(Id::UpgradeFiles);
        if (!WaitUntil([&] { return files->count() >= 1; }, 10000))
            return false;
        files->setCurrentIndex(0);
        emit files->activated(0);
        return true;
    }

    UpgradeFigures Run()
    {
        UpgradeFigures f;
        boxes_.texts.clear();
        // The marks: start, restart wait begins, erasure begins, first line, verify request.
        double wall[5] = {};
        double cpu[5] = {};
        double simCpu[5] = {};
        const auto markNow = [&](int mark) {
            wall[mark] = Now();
            // every thread of the process: the painting of the widgets also runs in threads of a pool
            cpu[mark] = CpuSeconds();
            simCpu[mark] = ProcessCpuSeconds(simPid_);
        };
        UpgradePhase last = UpgradePhase::Idle;
        dlg_.hooks.upgradeProgress = [&](const QString &) {
            const UpgradePhase phase = dlg_.upgrade.phase;
            if (phase == last)
                return;
            last = phase;
            if (phase == UpgradePhase::WaitingForRestart)
                markNow(1);
            else if (phase == UpgradePhase::Erasing)
                markNow(2);
        };
        // The line loop runs from the first line to the verify request: as they go out, so
        // that the display shown around them (painted while the node works) is not counted.
        dlg_.hooks.flashSent = [&](const std::uint8_t *bytes, int count) {
            if (dlg_.upgrade.phase != UpgradePhase::Programming)
                return;
            if (wall[3] == 0)
                markNow(3);
            else if (count >= static_cast<int>(CommandOffset + 4) && LoadBE32(bytes + CommandOffset) == CmdTerminateAndVerify)
                markNow(4);
        };
        // When each reply to a line arrived.
        std::vector<double> replies;
        replies.reserve(2 * RangeLines);
        dlg_.hooks.received = [&](const CBaseAsyncSocket &socket, const std::uint8_t *, int) {
            if (&socket == dlg_.m_FlashSocket.get() && dlg_.upgrade.phase == UpgradePhase::Programming)
                replies.push_back(Now());
        };
        // The wait runs the event loop alone: no polling of the benchmark's own adds to the
        // processor time measured.
        QEventLoop loop;
        boxes_.onShow = [&](const QString &) { loop.quit(); };
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        auto *button = dlg_.Ctl<QPushButton>(Id::Upgrade);
        wall[0] = Now();
        cpu[0] = CpuSeconds();
        QTimer::singleShot(0, button, &QPushButton::click);
        loop.exec();
        boxes_.onShow = nullptr;
        dlg_.hooks.upgradeProgress = nullptr;
        dlg_.hooks.received = nullptr;
        dlg_.hooks.flashSent = nullptr;

        f.done = boxes_.texts == QStringList{Done};
        if (!f.done) {
            std::fprintf(stderr, "bench_upgrade: the upgrade ended with: %s\n",
                         qPrintable(boxes_.texts.join(QStringLiteral(" / "))));
            return f;
        }
        f.lines = dlg_.upgrade.linesSent;
        if (wall[4] > wall[3] && f.lines > 0) {
            f.linesPerSecond = f.lines / (wall[4] - wall[3]);
            f.cpuPerLineUs = 1e6 * (cpu[4] - cpu[3]) / f.lines;
            f.simPerLineUs = 1e6 * (simCpu[4] - simCpu[3]) / f.lines;
            replies.insert(replies.begin(), wall[3]);
            f.spread = SpreadOf(replies);
        }
        for (int i = 0; i < 3; ++i) {
            f.phaseWall[i] = wall[i + 1] - wall[i];
            f.phaseCpu[i] = cpu[i + 1] - cpu[i];
        }
        return f;
    }

private:
    CTarnlinkDlg &dlg_;
    MessageRecorder &boxes_;
    qint64 simPid_;
};

// A process in a lab namespace, started without QProcess and with its output going straight
// to this program's (the simulated node's, which only a test reads, to nowhere): no pipe or
// process descriptor of it joins the descriptors that the dialog's event loop waits on, as
// none would in the field. Terminated at the end.
class Helper {
public:
    Helper(const QString &ns, const QStringList &command)
    {
        std::vector<QByteArray> words{QByteArrayLiteral("ip"), QByteArrayLiteral("netns"), QByteArrayLiteral("exec"),
                                      ns.toLocal8Bit()};
        for (const QString &c : command)
            words.push_back(c.toLocal8Bit());
        std::vector<char *> argv;
        for (QByteArray &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (command.value(0) == QLatin1String(TARNLINK_NODESIM))
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "ip", &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Helper()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    Helper(const Helper &) = delete;
    Helper &operator=(const Helper &) = delete;

    bool started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; } // `ip netns exec` becomes the command itself

private:
    pid_t pid_ = -1;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "serve") == 0)
        return Serve(argv[2], static_cast<unsigned>(std::atoi(argv[3])));

    QApplication app(argc, argv);
    RequireLab();
    const int upgrades = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int restartMs = argc > 2 ? std::atoi(argv[2]) : 1500;
    const int eraseMs = argc > 3 ? std::atoi(argv[3]) : 100;

    QTemporaryDir files;
    if (!WriteBenchImage(QDir(files.path()).filePath(QStringLiteral("bench.mot")), "bench_upgrade"))
        return 1;
    TempConfig config;
    config.WriteIni(QStringLiteral("[system]\nPath=%1\n").arg(files.path()).toUtf8());
    MessageRecorder boxes;
    LabHost host(QStringLiteral("sim"), QStringLiteral("%1/24").arg(QLatin1String(NodeIp)));
    if (!host.ok())
        return 1;
    // The simulated node and the minimal server, side by side in the node's namespace.
    const QString ns = QStringLiteral("tl%1-sim").arg(LabId());
    Helper sim(ns, {QStringLiteral(TARNLINK_NODESIM), QStringLiteral("--ip"), QLatin1String(NodeIp),
                    QStringLiteral("--hc"), QStringLiteral("3001"), QStringLiteral("--mode-restart-ms"),
                    QString::number(restartMs), QStringLiteral("--erase-ms"), QString::number(eraseMs),
                    QStringLiteral("--quiet-udp"), QStringLiteral("--quiet-tcp")});
    Helper server(ns, {QCoreApplication::applicationFilePath(), QStringLiteral("serve"), QLatin1String(NodeIp),
                       QString::number(PairPort)});
    if (!sim.started() || !server.started() || !WaitUntil([] { return PairListening(); }, 10000)) {
        std::fprintf(stderr, "bench_upgrade: the simulated node or the minimal server did not start\n");
        return 1;
    }

    CTarnlinkDlg dlg;
    dlg.show();
    Bench bench(dlg, boxes, sim.Pid());

    std::printf("upgrade of %d lines (every one non-blank), node restart %d ms, erase %d ms a block; %d upgrades, "
                "each followed by %d rounds of the minimal pair\n",
                RangeLines, restartMs, eraseMs, upgrades, PairRoundsPerUpgrade);
    std::vector<double> rates, pairRates, cpuPerLine, simPerLine, waitShares, phaseShares[3];
    for (int i = 0; i < upgrades; ++i) {
        if (!bench.ChooseNode()) {
            std::fprintf(stderr, "bench_upgrade: the node was not listed\n");
            return 1;
        }
        const UpgradeFigures f = bench.Run();
        if (!f.done)
            return 1;
        std::vector<double> pairs, pairClient, pairServer;
        Spread pairSpread;
        for (int r = 0; r < PairRoundsPerUpgrade; ++r) {
            const PairFigures pf = PairRound(RangeLines, server.Pid());
            pairClient.push_back(pf.clientCpuUs);
            pairServer.push_back(pf.serverCpuUs);
            pairs.push_back(pf.rate);
            pairSpread.medianUs = r == 0 ? pf.spread.medianUs : std::min(pairSpread.medianUs, pf.spread.medianUs);
            pairSpread.longestUs = std::max(pairSpread.longestUs, pf.spread.longestUs);
        }
        pairRates.insert(pairRates.end(), pairs.begin(), pairs.end());
        double waitWall = 0, waitCpu = 0;
        for (int p = 0; p < 3; ++p) {
            waitWall += f.phaseWall[p];
            waitCpu += f.phaseCpu[p];
            phaseShares[p].push_back(100.0 * f.phaseCpu[p] / f.phaseWall[p]);
        }
        rates.push_back(f.linesPerSecond);
        cpuPerLine.push_back(f.cpuPerLineUs);
        simPerLine.push_back(f.simPerLineUs);
        waitShares.push_back(100.0 * waitCpu / waitWall);
        std::printf("upgrade %d: %u lines at %.0f lines/s (a line typically %.1f us, the longest %.0f us), %.1f us "
                    "processor time a line (simulator %.1f us); minimal pair %.0f exchanges/s (typically %.1f us, the "
                    "longest %.0f us; %.1f us processor time an exchange, server %.1f us); fixed waits %.2f s with %.3f s processor time (%.2f %% of one core): mode "
                    "switch %.2f %% of %.2f s, restart %.2f %% of %.2f s, erase %.2f %% of %.2f s\n",
                    i + 1, f.lines, f.linesPerSecond, f.spread.medianUs, f.spread.longestUs, f.cpuPerLineUs,
                    f.simPerLineUs, Median(pairs), pairSpread.medianUs, pairSpread.longestUs, Median(pairClient),
                    Median(pairServer), waitWall, waitCpu,
                    waitShares.back(), phaseShares[0].back(), f.phaseWall[0], phaseShares[1].back(), f.phaseWall[1],
                    phaseShares[2].back(), f.phaseWall[2]);
        std::fflush(stdout);
    }
    const double rate = Median(rates);
    const double pair = Median(pairRates);
    std::printf("programming (medians): %.0f lines/s, %.1f us of the dialog's processor time a line (the simulator's "
                "%.1f us); minimal pair %.0f exchanges/s, %.2fx the dialog's rate\n",
                rate, Median(cpuPerLine), Median(simPerLine), pair, rate > 0 ? pair / rate : 0.0);
    // A virtual machine's speed changes with its host's load, from one run to the next; the
    // fastest of each compares the two as the machine runs when undisturbed. (The pair has
    // more rounds than the dialog has upgrades, so this leans, if at all, the pair's way.)
    const double bestRate = *std::max_element(rates.begin(), rates.end());
    const double bestPair = *std::max_element(pairRates.begin(), pairRates.end());
    std::printf("programming (fastest of each): %.0f lines/s; minimal pair %.0f exchanges/s, %.2fx the dialog's rate\n",
                bestRate, bestPair, bestRate > 0 ? bestPair / bestRate : 0.0);
    std::printf("fixed waits (medians): %.2f %% of one core (mode switch %.2f %%, restart %.2f %%, erase %.2f %%)\n",
                Median(waitShares), Median(phaseShares[0]), Median(phaseShares[1]), Median(phaseShares[2]));
    std::fflush(stdout);
    return 0;
}
