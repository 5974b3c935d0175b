// Helpers for the tests of the commands that act on one node: entering addresses, what the
// simulated node received and holds, the PC's neighbour table and the ARP tool's calls.
#pragma once

#include "lab.h"
#include "platform/ip_address_ctrl.h"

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

// Records the program's calls of the ARP tool: a script named arp, first on PATH while
// this object lives, writes its arguments to a log and runs the real tool.
class ArpLog {
public:
    ArpLog()
    {
        const QString real = QStandardPaths::findExecutable(QStringLiteral("arp"));
        QFile script(dir_.filePath(QStringLiteral("arp")));
        if (real.isEmpty() || !script.open(QIODevice::WriteOnly))
            return;
        script.write(QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\nexec '%2' \"$@\"\n")
                         .arg(dir_.filePath(QStringLiteral("calls")), real)
                         .toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        path_ = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(dir_.path()) + ":" + path_);
        ok_ = true;
    }
    ~ArpLog()
    {
        if (ok_)
            qputenv("PATH", path_);
    }
    ArpLog(const ArpLog &) = delete;
    ArpLog &operator=(const ArpLog &) = delete;

    bool ok() const { return ok_; }
    // Every call so far, one line of arguments each; forgotten by Clear.
    QStringList Calls() const
    {
        QFile log(dir_.filePath(QStringLiteral("calls")));
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    void Clear() { QFile::remove(dir_.filePath(QStringLiteral("calls"))); }

private:
    QTemporaryDir dir_;
    QByteArray path_;
    bool ok_ = false;
};

} // namespace tarnlink::test
