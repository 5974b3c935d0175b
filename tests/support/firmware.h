// Firmware files for tests: written by tarnlink-fwgen into a directory of the test's own.
#pragma once

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace tarnlink::test {

// Writes `dir`/`name` with tarnlink-fwgen and the options given; true on success.
inline bool MakeFirmware(const QString &dir, const QString &name, const QStringList &options)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral(TARNLINK_FWGEN), options + QStringList{QStringLiteral("-o"), QDir(dir).filePath(name)});
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace tarnlink::test
