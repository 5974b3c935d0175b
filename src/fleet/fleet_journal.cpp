#include "fleet/fleet_journal.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnlink {

namespace {

QString Q(const std::string &s)
{
    return QString::fromStdString(s);
}

std::string Now()
{
    return QDateTime::currentDateTime().toString(Qt::ISODate).toStdString();
}

} // namespace

std::string FleetJournalDirectory()
{
    if (const char *state = std::getenv("XDG_STATE_HOME"); state && *state)
        return std::string(state) + "/tarnlink/jobs";
    const char *home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/state/tarnlink/jobs";
}

std::string NewFleetJobId()
{
    static const char letters[] = "abcdefghijkmnpqrstuvwxyz23456789";
    std::string id = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-")).toStdString();
    for (int i = 0; i < 4; ++i)
        id += letters[QRandomGenerator::global()->bounded(static_cast<int>(sizeof letters - 1))];
    return id;
}

std::string FleetJournalPath(const std::string &job)
{
    if (job.find('/') != std::string::npos)
        return job;
    return FleetJournalDirectory() + "/" + job + ".jsonl";
}

std::string FleetJournal::Create(const std::string &directory, const FleetJobHeader &header)
{
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec)
        return directory + ": " + ec.message();
    ::chmod(directory.c_str(), 0700);
    return CreateAt(directory + "/" + header.job + ".jsonl", header);
}

std::string FleetJournal::CreateAt(const std::string &path, const FleetJobHeader &header)
{
    path_ = path;
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return path_ + ": " + std::strerror(errno);
    ::close(fd);
    QJsonObject o;
    o.insert(QStringLiteral("job"), Q(header.job));
    o.insert(QStringLiteral("state"), QStringLiteral("job"));
    o.insert(QStringLiteral("time"), Q(Now()));
    o.insert(QStringLiteral("file"), Q(header.file));
    o.insert(QStringLiteral("sha256"), Q(header.sha256));
    o.insert(QStringLiteral("target"), header.target == 1 ? QStringLiteral("boot") : QStringLiteral("application"));
    o.insert(QStringLiteral("all"), header.all);
    QJsonArray nodes;
    for (const std::string &n : header.nodes)
        nodes.append(Q(n));
    o.insert(QStringLiteral("nodes"), nodes);
    o.insert(QStringLiteral("canary"), header.canary);
    o.insert(QStringLiteral("parallel"), header.parallel);
    o.insert(QStringLiteral("maxFailures"), header.maxFailures);
    o.insert(QStringLiteral("force"), header.force);
    return WriteLine(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString());
}

std::string FleetJournal::Reopen(const std::string &path)
{
    path_ = path;
    // A line a killed job left without its end recorded nothing (the state it was to record
    // had not been entered): it goes, so that the lines written now start on their own.
    const int fd = ::open(path_.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return path_ + ": " + std::strerror(errno);
    struct stat st {};
    std::string problem;
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        std::string text(static_cast<std::size_t>(st.st_size), '\0');
        const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
        if (n == static_cast<ssize_t>(text.size()) && text.back() != '\n') {
            const std::size_t end = text.find_last_of('\n');
            const off_t keep = end == std::string::npos ? 0 : static_cast<off_t>(end + 1);
            if (::ftruncate(fd, keep) != 0 || ::fsync(fd) != 0)
                problem = path_ + ": " + std::strerror(errno);
        }
    }
    ::close(fd);
    return problem;
}

std::string FleetJournal::Append(const FleetJournalEntry &entry)
{
    QJsonObject o;
    o.insert(QStringLiteral("node"), Q(entry.node));
    o.insert(QStringLiteral("state"), Q(entry.state));
    o.insert(QStringLiteral("time"), Q(Now()));
    if (!entry.address.empty())
        o.insert(QStringLiteral("address"), Q(entry.address));
    if (!entry.reason.empty())
        o.insert(QStringLiteral("reason"), Q(entry.reason));
    return WriteLine(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString());
}

std::string FleetJournal::WriteLine(const std::string &line)
{
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return path_ + ": " + std::strerror(errno);
    const std::string whole = line + "\n";
    // One write: a line is whole or absent. Then to disk before the state changes.
    const ssize_t n = ::write(fd, whole.data(), whole.size());
    const bool ok = n == static_cast<ssize_t>(whole.size()) && ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    return ok ? std::string() : path_ + ": " + std::strerror(error ? error : EIO);
}

FleetJournalContents ReadFleetJournal(const std::string &path)
{
    FleetJournalContents contents;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        contents.error = path + ": " + std::strerror(errno);
        return contents;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int number = 0;
    bool headerSeen = false;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const bool whole = end != std::string::npos;
        const std::string line = text.substr(at, whole ? end - at : std::string::npos);
        at = whole ? end + 1 : text.size();
        ++number;
        if (line.empty())
            continue;
        QJsonParseError parse{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &parse);
        const QJsonObject o = doc.object();
        const std::string where = path + ": line " + std::to_string(number) + ": ";
        // A last line without its end was being written when the job was killed: the state it
        // was to record had not been entered yet, so it is as if it were not there.
        if (!whole && headerSeen && (parse.error != QJsonParseError::NoError || !doc.isObject()))
            break;
        if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
            contents.error = where + "not a JSON object (" + parse.errorString().toStdString() + ")";
            return contents;
        }
        const std::string state = o.value(QStringLiteral("state")).toString().toStdString();
        if (!headerSeen) {
            if (state != "job" || !o.value(QStringLiteral("job")).isString() || !o.value(QStringLiteral("file")).isString()) {
                contents.error = where + "not the header of a fleet job";
                return contents;
            }
            FleetJobHeader &h = contents.header;
            h.job = o.value(QStringLiteral("job")).toString().toStdString();
            h.file = o.value(QStringLiteral("file")).toString().toStdString();
            h.sha256 = o.value(QStringLiteral("sha256")).toString().toStdString();
            h.target = o.value(QStringLiteral("target")).toString() == QLatin1String("boot") ? 1 : 0;
            h.all = o.value(QStringLiteral("all")).toBool();
            for (const QJsonValue &v : o.value(QStringLiteral("nodes")).toArray())
                h.nodes.push_back(v.toString().toStdString());
            h.canary = o.value(QStringLiteral("canary")).toInt(1);
            h.parallel = o.value(QStringLiteral("parallel")).toInt(4);
            h.maxFailures = o.value(QStringLiteral("maxFailures")).toInt(1);
            h.force = o.value(QStringLiteral("force")).toBool();
            headerSeen = true;
            continue;
        }
        FleetJournalEntry entry;
        entry.node = o.value(QStringLiteral("node")).toString().toStdString();
        entry.state = state;
        entry.address = o.value(QStringLiteral("address")).toString().toStdString();
        entry.reason = o.value(QStringLiteral("reason")).toString().toStdString();
        if (entry.node.empty() || (state != JournalPlanned && state != JournalStarted && state != JournalDone &&
                                   state != JournalFailed && state != JournalSkipped)) {
            contents.error = where + "not a node's state";
            return contents;
        }
        contents.last[entry.node] = entry;
    }
    if (!headerSeen)
        contents.error = path + ": empty, no header";
    return contents;
}

} // namespace tarnlink
