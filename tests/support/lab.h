// Helpers for system tests, which run inside the PC namespace of a network lab (see
// scripts/netlab): node namespaces on the lab's bridge, the simulated node as a child
// process, and waiting for conditions while the event loop runs.
#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QProcess;

namespace tarnlink::test {

// The lab this test program runs in (TARNLINK_LAB); -1 outside a lab.
int LabId();
// Fails the calling test program at once when it does not run inside a lab.
void RequireLab();

// Runs scripts/netlab with the lab id in front of `args`; true on success.
bool NetLab(const QStringList &args);

// A node namespace on the lab's bridge, removed again by the destructor.
class LabHost {
public:
    // ip "10.0.0.20/24" or "none"; mac "02:00:00:00:00:14" or empty; on the lab's bridge
    // `bridge` (0 unless the test has added another, netlab bridge).
    LabHost(const QString &name, const QString &ip, const QString &mac = {}, bool ignoreArp = false,
            const QStringList &extraIps = {}, int bridge = 0);
    ~LabHost();
    bool ok() const { return ok_; }
    const QString &name() const { return name_; }
    bool AddIp(const QString &ipWithPrefix);

private:
    QString name_;
    bool ok_ = false;
};

// The simulated node running in a lab namespace. Lines it prints are collected; tests
// wait for them.
class SimProcess {
public:
    SimProcess(const QString &hostName, const QStringList &args);
    ~SimProcess();
    bool started() const { return ready_; }
    // Writes one control line to the simulator's standard input and waits for its answer;
    // true when the simulator said "ok".
    bool Command(const QString &line);
    // Like Command, and returns the lines the simulator printed before its "ok" (empty on
    // failure): the answer of dump and requests.
    QStringList Query(const QString &line);
    // Waits, with the event loop running, until a line containing `text` has appeared
    // (counting from line `from`); returns its index or -1 on time-out.
    int WaitForLine(const QString &text, int timeoutMs, int from = 0);
    const QStringList &lines() const { return lines_; }
    int LineCount() const { return static_cast<int>(lines_.size()); }

private:
    void ReadOutput();
    std::unique_ptr<QProcess> process_;
    QStringList lines_;
    QString partial_;
    bool ready_ = false;
};

// A counter of the kernel's UDP statistics ("RcvbufErrors", "SndbufErrors", "InDatagrams",
// ...) in the namespace of the lab host `hostName`, or in this process's namespace (the PC)
// when it is empty; -1 when it cannot be read.
long UdpStatistic(const QString &field, const QString &hostName = {});

// Runs the event loop until `condition` holds or `timeoutMs` has passed; returns whether
// it holds.
bool WaitUntil(const std::function<bool()> &condition, int timeoutMs);

// Processor time of a single-threaded process so far (the simulator, say): the scheduler's
// account of its thread, to the nanosecond (the first field of its schedstat); 0 when it
// cannot be read.
double ProcessCpuSeconds(qint64 pid);

} // namespace tarnlink::test
