// Runs the built `tarnlink` program as a child process (in the test's own namespace) and
// collects what it printed and how it ended.
#pragma once

#include "lab.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace tarnlink::test {

struct CliResult {
    bool finished = false;
    int exitCode = -1;
    QString out;
    QString err;
    qint64 pid = 0;
    // Standard error as lines, without empty ones.
    QStringList ErrLines() const { return err.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
    QStringList OutLines() const { return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
};

// A running command: started by Start, ended by Finish. `onStarted` lets a test act on the
// running program (send it a signal).
class CliProcess {
public:
    void Start(const QStringList &args, const QByteArray &input = {},
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        process_.setProcessEnvironment(environment);
        process_.start(QStringLiteral(TARNLINK_PROGRAM), args);
        process_.waitForStarted(10000);
        if (!input.isEmpty())
            process_.write(input);
        process_.closeWriteChannel();
    }
    qint64 Pid() const { return process_.processId(); }
    bool Running() const { return process_.state() != QProcess::NotRunning; }
    // The process itself, for a caller that waits on its signals.
    QProcess &Process() { return process_; }
    // Standard error so far (the program keeps running).
    QString ErrSoFar()
    {
        err_ += QString::fromUtf8(process_.readAllStandardError());
        return err_;
    }
    // Standard output so far.
    QString OutSoFar()
    {
        out_ += QString::fromUtf8(process_.readAllStandardOutput());
        return out_;
    }
    CliResult Finish(int timeoutMs = 120000)
    {
        CliResult r;
        // The event loop runs meanwhile, so that the simulator's output keeps being read.
        r.finished = WaitUntil([&] { return process_.state() == QProcess::NotRunning; }, timeoutMs);
        if (!r.finished) {
            process_.kill();
            process_.waitForFinished(5000);
        }
        r.exitCode = process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
        r.out = out_ + QString::fromUtf8(process_.readAllStandardOutput());
        r.err = err_ + QString::fromUtf8(process_.readAllStandardError());
        return r;
    }

private:
    QProcess process_;
    QString out_;
    QString err_;
};

inline CliResult RunCli(const QStringList &args, const QByteArray &input = {}, int timeoutMs = 120000)
{
    CliProcess p;
    p.Start(args, input);
    return p.Finish(timeoutMs);
}

// Description of a result for failure messages.
inline std::string Describe(const CliResult &r)
{
    return QStringLiteral("exit %1\n--- stdout\n%2--- stderr\n%3").arg(r.exitCode).arg(r.out, r.err).toStdString();
}

} // namespace tarnlink::test
