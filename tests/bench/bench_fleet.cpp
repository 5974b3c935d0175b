// Fleet upgrade benchmark, run in a lab by scripts/bench-fleet. Prints its figures; judges
// nothing.
//
//   bench_fleet [NODES [PARALLEL [RESTART_MS [ERASE_MS]]]]
//       NODES simulated nodes (default 64), each with the full 880-line application range,
//       restarting in RESTART_MS (default 1500) and erasing each block in ERASE_MS (default
//       100), are upgraded by `tarnlink fleet upgrade` twice: one after another
//       (--parallel 1) and PARALLEL at once (default 16), both without canary nodes so that
//       the two differ in nothing but the parallelism. For each run it prints the wall time,
//       the program's processor time (as a share of one core), and the median and slowest
//       node's programming rate in lines per second, from the program's JSON progress lines
//       (first line to verify, as this process sees them arrive).
#include "cli_run.h"
#include "bench_support.h"
#include "cpu_time.h"
#include "lab.h"
#include "temp_config.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

using namespace tarnlink;
using namespace tarnlink::test;

namespace {

double ChildrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

struct RunFigures {
    bool ok = false;
    double wallSeconds = 0;
    double cpuSeconds = 0;
    int done = 0;
    std::vector<double> linesPerSecond; // one per node
    double programmingSeconds = 0;      // some node programming: the union of their phases
    qint64 lines = 0;
};

// One fleet upgrade of every node, `parallel` at once.
RunFigures Run(const QString &file, int nodes, int parallel)
{
    RunFigures figures;
    struct Marks {
        double programmingAt = -1, verifyingAt = -1;
        qint64 lines = 0;
    };
    std::map<QString, Marks> marks;
    const double cpuBefore = ChildrenCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    CliProcess cli;
    cli.Start({QStringLiteral("fleet"), QStringLiteral("upgrade"), QStringLiteral("--file"), file,
               QStringLiteral("--all"), QStringLiteral("--force"), QStringLiteral("--canary"), QStringLiteral("0"),
               QStringLiteral("--parallel"), QString::number(parallel), QStringLiteral("--max-failures"),
               QString::number(nodes), QStringLiteral("--progress"), QStringLiteral("json")});
    qsizetype seen = 0;
    QString pending;
    const auto takeLines = [&] {
        const QString err = cli.ErrSoFar();
        pending += err.mid(seen);
        seen = err.size();
        const double now = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        qsizetype end;
        while ((end = pending.indexOf(QLatin1Char('\n'))) >= 0) {
            const QJsonObject o = QJsonDocument::fromJson(pending.left(end).toUtf8()).object();
            pending.remove(0, end + 1);
            Marks &m = marks[o.value(QStringLiteral("node")).toString()];
            const QString phase = o.value(QStringLiteral("phase")).toString();
            if (phase == QLatin1String("programming") && m.programmingAt < 0) {
                m.programmingAt = now;
                m.lines = o.value(QStringLiteral("lines")).toInteger();
            } else if (phase == QLatin1String("verifying") && m.verifyingAt < 0) {
                m.verifyingAt = now;
            }
        }
    };
    // Progress lines are read the moment they come, so that their times are the times they
    // were said (a node alone programs its lines in a few tens of milliseconds).
    QEventLoop loop;
    QObject::connect(&cli.Process(), &QProcess::readyReadStandardError, &loop, takeLines);
    QObject::connect(&cli.Process(), &QProcess::finished, &loop, &QEventLoop::quit);
    if (cli.Running())
        loop.exec();
    const CliResult r = cli.Finish();
    figures.wallSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    takeLines();
    figures.cpuSeconds = ChildrenCpuSeconds() - cpuBefore;
    std::vector<std::pair<double, double>> spans;
    for (const auto &[node, m] : marks)
        if (m.programmingAt >= 0 && m.verifyingAt > m.programmingAt && m.lines > 0) {
            figures.linesPerSecond.push_back(static_cast<double>(m.lines) / (m.verifyingAt - m.programmingAt));
            figures.lines += m.lines;
            spans.emplace_back(m.programmingAt, m.verifyingAt);
            ++figures.done;
        }
    std::sort(spans.begin(), spans.end());
    double coveredTo = 0;
    for (const auto &[from, to] : spans) {
        figures.programmingSeconds += std::max(0.0, to - std::max(from, coveredTo));
        coveredTo = std::max(coveredTo, to);
    }
    figures.ok = r.finished && r.exitCode == 0;
    if (!figures.ok)
        std::fprintf(stderr, "bench_fleet: the fleet upgrade ended with %d:\n%s\n", r.exitCode,
                     r.err.right(2000).toLocal8Bit().constData());
    return figures;
}

void Print(const char *what, const RunFigures &f)
{
    const double slowest =
        f.linesPerSecond.empty() ? 0 : *std::min_element(f.linesPerSecond.begin(), f.linesPerSecond.end());
    std::printf("%s: %.1f s wall, %.1f s processor (%.1f %% of one core), %d nodes programmed\n"
                "  lines/s a node: %.0f (median), %.0f (slowest); all nodes together while any programs: %.0f\n",
                what, f.wallSeconds, f.cpuSeconds, f.wallSeconds > 0 ? 100.0 * f.cpuSeconds / f.wallSeconds : 0.0,
                f.done, Median(f.linesPerSecond), slowest,
                f.programmingSeconds > 0 ? static_cast<double>(f.lines) / f.programmingSeconds : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    RequireLab();
    const int nodes = argc > 1 ? std::clamp(std::atoi(argv[1]), 2, 200) : 64;
    const int parallel = argc > 2 ? std::clamp(std::atoi(argv[2]), 2, 64) : 16;
    const int restartMs = argc > 3 ? std::atoi(argv[3]) : 1500;
    const int eraseMs = argc > 4 ? std::atoi(argv[4]) : 100;

    QTemporaryDir files;
    const QString file = QDir(files.path()).filePath(QStringLiteral("bench.mot"));
    if (!WriteBenchImage(file, "bench_fleet"))
        return 1;
    TempConfig config;
    qputenv("XDG_STATE_HOME", files.path().toUtf8()); // the jobs' journals go with the files
    LabHost host(QStringLiteral("sim"), QStringLiteral("none"));
    if (!host.ok())
        return 1;
    QStringList lines;
    for (int i = 0; i < nodes; ++i) {
        const QString ip = QStringLiteral("10.0.%1.%2").arg(1 + i / 200).arg(10 + i % 200);
        if (!host.AddIp(ip + QStringLiteral("/16")))
            return 1;
        lines << QStringLiteral("ip=%1 mac=02:00:00:00:%2:%3 mask=255.255.0.0 hc=3001 app1=OLDAPP app2=V1.00 "
                                "app3=old mode-restart-ms=%4 erase-ms=%5")
                     .arg(ip)
                     .arg(1 + i / 200, 2, 16, QLatin1Char('0'))
                     .arg(i % 200, 2, 16, QLatin1Char('0'))
                     .arg(restartMs)
                     .arg(eraseMs);
    }
    const QString nodeFile = QDir(files.path()).filePath(QStringLiteral("nodes.conf"));
    QFile f(nodeFile);
    if (!f.open(QIODevice::WriteOnly) || f.write(lines.join(QLatin1Char('\n')).toUtf8() + "\n") < 0)
        return 1;
    f.close();
    SimProcess sim(QStringLiteral("sim"), {QStringLiteral("--node-file"), nodeFile, QStringLiteral("--quiet-udp"),
                                           QStringLiteral("--quiet-tcp")});
    if (!sim.started()) {
        std::fprintf(stderr, "bench_fleet: the simulator did not start\n");
        return 1;
    }

    std::printf("%d nodes, 880 lines each, node restart %d ms, erase %d ms a block; no canary nodes\n", nodes,
                restartMs, eraseMs);
    const RunFigures serial = Run(file, nodes, 1);
    Print("one after another", serial);
    const RunFigures wide = Run(file, nodes, parallel);
    Print(qPrintable(QStringLiteral("%1 at once").arg(parallel)), wide);
    if (!serial.ok || !wide.ok)
        return 1;
    std::printf("speed-up with --parallel %d: %.1f times\n", parallel, serial.wallSeconds / wide.wallSeconds);
    std::printf("a node's line rate at %d at once: %.2f of its rate alone (median)\n", parallel,
                Median(serial.linesPerSecond) > 0 ? Median(wide.linesPerSecond) / Median(serial.linesPerSecond) : 0.0);
    return 0;
}
