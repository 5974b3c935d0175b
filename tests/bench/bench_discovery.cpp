// Discovery benchmark, run in a lab by scripts/bench-discovery: the time from the first
// broadcast to a complete list of N nodes, and the processor time the idle dialog uses
// while N nodes answer every broadcast, in all and per identify reply. With --burst: how
// many of N nodes that all answer at once are listed after the first broadcast alone, and
// the replies the kernels dropped on the way (the PC's receive buffer, the simulator's send
// buffer). Prints its figures; judges nothing.
#include "app/tarnlink_dlg.h"
#include "cpu_time.h"
#include "lab.h"
#include "message_recorder.h"
#include "temp_config.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <string>

using namespace tarnlink;
using namespace tarnlink::test;

namespace {

// How many UDP datagrams the kernel of the PC's namespace (or of the lab host `host`)
// counted under `field`.
long Udp(const char *field, const char *host = "")
{
    return UdpStatistic(QString::fromLatin1(field), QString::fromLatin1(host));
}

int Burst(int nodes)
{
    TempConfig config;
    MessageRecorder boxes;
    LabHost host(QStringLiteral("sim"), QStringLiteral("none"));
    if (!host.ok() || !NetLab({QStringLiteral("addrange"), QStringLiteral("sim"), QStringLiteral("10.0.1.1"),
                               QString::number(nodes), QStringLiteral("16")}))
        return 1;
    // Spread 0, the simulator's default, said here all the same: every node answers at once.
    SimProcess sim(QStringLiteral("sim"), {QStringLiteral("--nodes"), QString::number(nodes), QStringLiteral("--base-ip"),
                                           QStringLiteral("10.0.1.1"), QStringLiteral("--quiet-udp"),
                                           QStringLiteral("--identify-spread"), QStringLiteral("0")});
    if (!sim.started())
        return 1;
    const long dropsBefore = Udp("RcvbufErrors");
    const long simDropsBefore = Udp("SndbufErrors", "sim");
    const long inBefore = Udp("InDatagrams");

    CTarnlinkDlg dlg;
    QElapsedTimer clock;
    clock.start();
    dlg.show(); // initialisation sends the first broadcast
    // Only the first: the next would come one discovery period (2250 ms) later, and that
    // period is all the first broadcast has.
    dlg.StopTimer(DiscoveryTimerId);
    const bool complete = WaitUntil([&] { return dlg.discovery.table.Count() == nodes; }, 2250);
    const qint64 ms = clock.elapsed();
    // Whatever is still on its way arrives before the figures are taken.
    RunEventLoop(200);
    const long drops = Udp("RcvbufErrors") - dropsBefore;
    const long simDrops = Udp("SndbufErrors", "sim") - simDropsBefore;
    std::printf("burst: %d nodes answering at once; listed after the first broadcast: %d/%d (%s %lld ms)\n", nodes,
                dlg.discovery.locatedCount, nodes, complete ? "complete in" : "incomplete after",
                static_cast<long long>(ms));
    std::printf("dropped: %ld by the PC's kernel (UdpRcvbufErrors %ld -> %ld), %ld by the simulator's (UdpSndbufErrors); "
                "%ld datagrams in; find socket receive buffer %d KiB\n",
                drops, dropsBefore, dropsBefore + drops, simDrops, Udp("InDatagrams") - inBefore,
                dlg.discovery.receiveBuffer / 1024);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    RequireLab();
    if (argc > 1 && std::string(argv[1]) == "--burst")
        return Burst(argc > 2 ? std::atoi(argv[2]) : 256);
    const int nodes = argc > 1 ? std::atoi(argv[1]) : 256;
    const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 60;

    TempConfig config;
    MessageRecorder boxes;
    LabHost host(QStringLiteral("sim"), QStringLiteral("none"));
    if (!host.ok() || !NetLab({QStringLiteral("addrange"), QStringLiteral("sim"), QStringLiteral("10.0.1.1"),
                               QString::number(nodes), QStringLiteral("16")}))
        return 1;
    SimProcess sim(QStringLiteral("sim"), {QStringLiteral("--nodes"), QString::number(nodes), QStringLiteral("--base-ip"),
                                           QStringLiteral("10.0.1.1"), QStringLiteral("--quiet-udp")});
    if (!sim.started())
        return 1;

    CTarnlinkDlg dlg;
    QElapsedTimer clock;
    clock.start();
    dlg.show(); // initialisation sends the first broadcast
    const bool complete = WaitUntil([&] { return dlg.discovery.table.Count() == nodes; }, 30000);
    const qint64 fillMs = clock.elapsed();
    std::printf("nodes: %d\n", nodes);
    std::printf("broadcast to complete list: %s %lld ms (list lines %d)\n", complete ? "" : "INCOMPLETE after",
                static_cast<long long>(fillMs), dlg.Ctl<QComboBox>(Id::LocatedNodes)->count());

    // The idle period runs the event loop alone: no polling of the benchmark's own adds
    // to the figure.
    long replies = 0;
    dlg.hooks.received = [&](const CBaseAsyncSocket &socket, const std::uint8_t *, int) {
        if (&socket == dlg.LANMyBro.get())
            ++replies;
    };
    const double cpuBefore = CpuSeconds();
    const double systemBefore = SystemSeconds();
    clock.restart();
    RunEventLoop(idleSeconds * 1000);
    const double cpu = CpuSeconds() - cpuBefore;
    const double system = SystemSeconds() - systemBefore;
    const double wall = static_cast<double>(clock.elapsed()) / 1000.0;
    dlg.hooks.received = nullptr;
    std::printf("idle dialog over %.1f s: %.3f s processor time (%.2f %% of one core; %.3f s of it in the kernel), %d "
                "nodes still listed\n",
                wall, cpu, 100.0 * cpu / wall, system, dlg.discovery.table.Count());
    std::printf("identify replies received: %ld (%.1f a second), %.1f us of processor time per reply (all idle work "
                "counted)\n",
                replies, static_cast<double>(replies) / wall, replies > 0 ? 1e6 * cpu / static_cast<double>(replies) : 0.0);
    std::fflush(stdout);
    return 0;
}
