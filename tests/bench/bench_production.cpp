// Production benchmark, run in a lab by scripts/bench-production: the processor time of the
// production test layout while it polls a node that answers, and how long the event loop is
// held at most while the node is silent (every wait must stay within a production tick).
// Prints its figures; judges nothing.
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

using namespace tarnlink;
using namespace tarnlink::test;

namespace {

int FrameCount(SimProcess &sim)
{
    int frames = 0;
    for (const QString &line : sim.Query(QStringLiteral("dump 0"))) {
        const int at = line.indexOf(QLatin1String("prod-frames="));
        if (at >= 0)
            frames = line.mid(at + 12).section(QLatin1Char(' '), 0, 0).toInt();
    }
    return frames;
}

// The longest time between two runs of a 10 ms timer over `ms`: how long anything in the
// event loop held it.
qint64 LongestStall(int ms)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    probe.start(10);
    RunEventLoop(ms);
    return longest;
}

struct Figures {
    double cpu = 0;
    double wall = 0;
    int frames = 0;
    qint64 stall = 0;
};

// `seconds` of idle running for the processor time and the frames the node received, then a
// third of that with the stall probe.
Figures Measure(SimProcess &sim, int seconds)
{
    Figures f;
    const int framesBefore = FrameCount(sim);
    const double cpuBefore = CpuSeconds();
    QElapsedTimer clock;
    clock.start();
    RunEventLoop(seconds * 1000);
    f.cpu = CpuSeconds() - cpuBefore;
    f.wall = static_cast<double>(clock.elapsed()) / 1000.0;
    f.frames = FrameCount(sim) - framesBefore;
    f.stall = LongestStall(std::max(1, seconds / 3) * 1000);
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    RequireLab();
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;

    TempConfig config;
    config.WriteIni(QByteArray("[system]\n"));
    MessageRecorder boxes;
    LabHost host(QStringLiteral("sim"), QStringLiteral("10.0.0.40/24"));
    if (!host.ok())
        return 1;
    SimProcess sim(QStringLiteral("sim"), {QStringLiteral("--ip"), QStringLiteral("10.0.0.40"), QStringLiteral("--hc"),
                                           QStringLiteral("1001"), QStringLiteral("--quiet-udp")});
    if (!sim.started())
        return 1;

    CTarnlinkDlg dlg(DialogLayout::ProductionTest);
    dlg.show();
    auto *list = dlg.Ctl<QComboBox>(Id::LocatedNodes);
    if (!WaitUntil([&] { return list->count() == 2; }, 10000))
        return 1;
    list->setCurrentIndex(1);
    emit list->activated(1);
    WaitUntil([] { return false; }, 3000); // the set-up commands of the poll sequence

    // Processor time is measured without the stall probe: the probe's own 10 ms timer would
    // cost more than what is measured. The stall is measured in a pass of its own.
    const Figures answering = Measure(sim, seconds);
    std::printf("production test layout polling an answering node for %.1f s: %d frames (%.1f a second), "
                "%.3f s processor time (%.2f %% of one core), longest stall of the event loop %lld ms\n",
                answering.wall, answering.frames, answering.frames / answering.wall, answering.cpu,
                100.0 * answering.cpu / answering.wall, static_cast<long long>(answering.stall));

    sim.Command(QStringLiteral("set 0 prod-answer none"));
    const Figures silent = Measure(sim, seconds);
    std::printf("the same with a silent node for %.1f s: %.3f s processor time (%.2f %% of one core), longest stall "
                "of the event loop %lld ms (a production tick is %u ms), %lld status time-out reports\n",
                silent.wall, silent.cpu, 100.0 * silent.cpu / silent.wall, static_cast<long long>(silent.stall),
                dlg.settings.ProductionTickPeriod, static_cast<long long>(boxes.texts.size()));
    std::fflush(stdout);
    return 0;
}
