// Helpers for the tests of the commands that act on one node: entering addresses, what the
// simulated node received and holds, the PC's neighbour table and the calls of the ARP
// entry helper.
#pragma once

#include "lab.h"
#include "platform/ip_address_ctrl.h"
#include "platform/neigh_entries.h"

#include <QByteArray>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>

namespace tarnlink::test {

// Fills an address control from a dotted text; an empty part leaves its field blank, so
// "10.0.." fills two fields.
inline void EnterAddress(CIPAddressCtrl *control, const QString &dotted)
{
    control->ClearAddress();
    const QStringList parts = dotted.split(QLatin1Char('.'));
    for (int i = 0; i < parts.size() && i < 4; ++i)
        control->Field(i)->setText(parts[i]);
}

// Whether the keyboard focus is on `control` or inside it (an address control's fields).
inline bool HasFocus(const QWidget *dialog, const QWidget *control)
{
    const QWidget *focus = dialog->focusWidget();
    return focus && (focus == control || control->isAncestorOf(focus));
}

// The TCP requests of one command that node `node` received, oldest first, as bytes.
inline QList<QByteArray> ReceivedRequests(SimProcess &sim, int node, int command)
{
    QList<QByteArray> requests;
    const QString wanted = QStringLiteral(" proto=tcp cmd=%1 ").arg(command);
    for (const QString &line : sim.Query(QStringLiteral("requests %1").arg(node))) {
        const int hex = line.indexOf(QLatin1String(" hex="));
        if (line.contains(wanted) && hex >= 0)
            requests << QByteArray::fromHex(line.mid(hex + 5).toLatin1());
    }
    return requests;
}

// One word of the node's dump line ("keysize", "traffic-key", "remconn", ...); a null
// string when the line has no such word.
inline QString DumpValue(SimProcess &sim, int node, const QString &key)
{
    const QStringList lines = sim.Query(QStringLiteral("dump %1").arg(node));
    const QRegularExpression word(QStringLiteral("(?:^| )%1=(\\S*)").arg(QRegularExpression::escape(key)));
    const QRegularExpressionMatch match = lines.isEmpty() ? QRegularExpressionMatch() : word.match(lines.first());
    return match.hasMatch() ? match.captured(1) : QString();
}

// Runs a program in the test's own namespace and returns its standard output.
inline QString Run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The PC's neighbour entry for an address as `ip neigh` shows it; empty when there is none.
inline QString Neighbour(const QString &ip)
{
    return Run(QStringLiteral("ip"), {QStringLiteral("neigh"), QStringLiteral("show"), ip});
}

// The MAC address of the PC's lab interface.
inline QString PcMac()
{
    const QString link = Run(QStringLiteral("ip"), {QStringLiteral("-o"), QStringLiteral("link"), QStringLiteral("show"),
                                                    QStringLiteral("eth0")});
    return QRegularExpression(QStringLiteral("link/ether (\\S+)")).match(link).captured(1);
}

// Records the program's calls of the ARP entry helper (tarnlink-neigh) while this object
// lives: one line per call, "add 10.0.0.50 02:00:00:00:02:50 eth0", and its exit code.
class HelperLog {
public:
    HelperLog()
    {
        id_ = AddNeighHelperWatcher([this](const NeighHelperCall &call) {
            calls_ << QString::fromStdString(call.Text());
            exitCodes_ << call.result.exitCode;
        });
    }
    ~HelperLog() { RemoveNeighHelperWatcher(id_); }
    HelperLog(const HelperLog &) = delete;
    HelperLog &operator=(const HelperLog &) = delete;

    // Every call so far; forgotten by Clear.
    const QStringList &Calls() const { return calls_; }
    const QList<int> &ExitCodes() const { return exitCodes_; }
    void Clear()
    {
        calls_.clear();
        exitCodes_.clear();
    }

private:
    int id_ = 0;
    QStringList calls_;
    QList<int> exitCodes_;
};

} // namespace tarnlink::test
