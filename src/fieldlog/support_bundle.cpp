/*
 * Gathers the session logs, the redacted settings, build and network information, the fleet job
 * journals, the neighbour journal and the located nodes into a temporary staging directory. It
 * then packs them with tar into a gzip archive held in memory and writes that to the requested
 * path. Staging removes the directory on every return from WriteSupportBundle. Every member goes
 * through the add lambda, which stops after the first write error and records each name in
 * result.members, the list later given to tar. The archive is written under a ".partial" name and
 * renamed into place.
 */
#include "fieldlog/support_bundle.h"

#include "app/settings.h"
#include "fieldlog/neigh_journal.h"
#include "fieldlog/session_log.h"
#include "fieldlog/wire/settings_redaction.h"
#include "fleet/fleet_journal.h"
#include "platform/external_tool.h"
#include "platform/profile.h"

#include <QtGlobal>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef TARNLINK_VERSION
#define TARNLINK_VERSION "unknown"
#endif

namespace tarnlink {

namespace {

// A bundle bigger than this holds something that is no log of ours.
constexpr std::size_t MaxBundleBytes = 256u << 20;
// A file larger than this is not copied into the bundle (the logs are at most 1 MiB each).
constexpr std::uintmax_t MaxMemberBytes = 16u << 20;

std::string Errno(int error)
{
    return std::strerror(error);
}

// Writes all of `bytes` to a new file `path` (mode 0600, never through a link).
bool WriteNewFile(const std::string &path, const std::string &bytes, std::string &error)
{
    // O_EXCL makes this fail when anything, a link included, already has the name, so callers
    // remove a stale file first.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = path + ": " + Errno(errno);
        return false;
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = path + ": " + Errno(n < 0 ? errno : EIO);
            ::close(fd);
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    // The sync error is saved before close can change errno; only a synced file counts as written.
    const bool synced = ::fsync(fd) == 0;
    const int syncError = errno;
    ::close(fd);
    if (!synced)
        error = path + ": " + Errno(syncError);
    return synced;
}

// Reads a regular file of ours (not through a link, not larger than the limit).
bool ReadSmallFile(const std::string &path, std::string &bytes)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO; the file type is then checked on the
    // descriptor itself.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    // Anything that is not a regular file, or is larger than 16 MiB, reads as false, which callers
    // treat as absent.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > MaxMemberBytes) {
        ::close(fd);
        return false;
    }
    bytes.assign(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        // A read error or an early end keeps what was read, and the call still returns true.
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    ::close(fd);
    return true;
}

std::string BaseName(const std::string &path)
{
    // "/x/logs/tarnlink.log.1" gives "tarnlink.log.1"; a name without a slash is returned
    // unchanged.
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The staging directory, removed with everything in it when the bundle is done.
struct Staging {
    std::string dir;
    Staging()
    {
        const char *tmp = std::getenv("TMPDIR");
        // TMPDIR counts only when it is absolute; mkdtemp makes the directory, giving it a unique
        // name in place of the six Xs.
        std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/tarnlink-bundle-XXXXXX";
        // On failure dir stays empty, and the caller reports errno.
        if (::mkdtemp(pattern.data()))
            dir = pattern;
    }
    ~Staging()
    {
        if (!dir.empty()) {
            std::error_code ignored;
            // Errors during removal are ignored.
            std::filesystem::remove_all(dir, ignored);
        }
    }
    Staging(const Staging &) = delete;
    Staging &operator=(const Staging &) = delete;
};

} // namespace

std::string VersionAndBuild()
{
    std::string text = std::string("tarnlink ") + TARNLINK_VERSION + "\n";
    // __DATE__ and __TIME__ give the moment this file was compiled.
    text += std::string("built ") + __DATE__ + " " + __TIME__ + " with ";
#if defined(__clang__)
    text += "clang " __clang_version__;
#elif defined(__GNUC__)
    text += "gcc " __VERSION__;
#endif
    text += "\n";
    // Gives the Qt version compiled against and the one loaded at run time, which can differ.
    text += std::string("Qt ") + QT_VERSION_STR + " (run with " + qVersion() + ")\n";
#ifdef NDEBUG
    text += "release build\n";
#else
    text += "debug build\n";
#endif
    return text;
}

SupportBundleResult WriteSupportBundle(const SupportBundleInput &input)
{
    SupportBundleResult result;
    struct stat existing {};
    // Without force, any existing name is refused, even a dangling link, since lstat does not
    // follow it.
    if (::lstat(input.path.c_str(), &existing) == 0 && !input.force) {
        result.error = input.path + " exists already; give --force to replace it";
        return result;
    }
    // Even with force a directory is refused, because the archive is renamed over the path.
    if (::lstat(input.path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
        result.error = input.path + " is a directory";
        return result;
    }
    Staging staging;
    if (staging.dir.empty()) {
        result.error = "cannot make a staging directory: " + Errno(errno);
        return result;
    }
    std::string error;
    auto add = [&](const std::string &name, const std::string &bytes) {
        // Once one member has failed the rest are skipped, so `error` keeps the first failure.
        if (!error.empty())
            return;
        const std::string target = staging.dir + "/" + name;
        const std::size_t slash = name.rfind('/');
        // A name with a slash gets its one directory level made; the mkdir result is not checked,
        // so an existing directory is passed over.
        if (slash != std::string::npos)
            ::mkdir((staging.dir + "/" + name.substr(0, slash)).c_str(), 0700);
        if (WriteNewFile(target, bytes, error))
            result.members.push_back(name);
    };

    for (const std::string &log : SessionLogFiles()) {
        std::string bytes;
        if (ReadSmallFile(log, bytes))
            add("logs/" + BaseName(log), bytes);
    }
    std::string settingsText;
    if (ReadSmallFile(ProfilePath(SettingsFileName), settingsText))
        add(std::string("settings/") + SettingsFileName, RedactSettingsText(settingsText));
    add("version.txt", VersionAndBuild());
    add("network-check.txt", input.networkCheck);
    for (const char *table : {"addr", "neigh"}) {
        std::string output;
        const ToolResult ran = RunToolOutput("ip", {"-j", table}, output);
        // A tool that could not start (negative exit code) or ended with an error leaves a
        // one-line note in place of its output, so the member is still present.
        if (ran.exitCode != 0)
            output = "ip -j " + std::string(table) + ": " +
                     (ran.exitCode < 0 ? ToolStartFailureText(ran.startError).toStdString()
                                       : "exit code " + std::to_string(ran.exitCode)) + "\n";
        add(std::string("ip-") + table + ".json", output);
    }
    std::error_code dirError;
    const std::string jobs = FleetJournalDirectory();
    // An unreadable or missing jobs directory adds nothing; only regular files are copied, under
    // jobs/.
    if (!jobs.empty() && std::filesystem::is_directory(jobs, dirError))
        for (const auto &entry : std::filesystem::directory_iterator(jobs, dirError)) {
            std::string bytes;
            if (entry.is_regular_file() && ReadSmallFile(entry.path().string(), bytes))
                add("jobs/" + entry.path().filename().string(), bytes);
        }
    if (std::string bytes; ReadSmallFile(NeighJournalPath(), bytes))
        add("neigh.journal", bytes);
    add("located-nodes.csv", input.locatedNodesCsv);
    if (!error.empty()) {
        result.error = error;
        return result;
    }

    std::string archive;
    // Owner and group are stored as 0, so no local user or group names go into the archive. "-f -"
    // sends the gzip stream to standard output, collected into `archive` with MaxBundleBytes
    // passed as the limit.
    std::vector<std::string> args = {"-C", staging.dir, "--owner=0", "--group=0", "--numeric-owner", "-czf", "-"};
    args.insert(args.end(), result.members.begin(), result.members.end());
    const ToolResult tar = RunToolOutput("tar", args, archive, MaxBundleBytes);
    // An empty archive counts as failure even with exit code 0.
    if (tar.exitCode != 0 || archive.empty()) {
        result.error = tar.exitCode < 0 ? "tar: " + ToolStartFailureText(tar.startError).toStdString()
                                        : "tar ended with exit code " + std::to_string(tar.exitCode);
        return result;
    }
    // Written beside its final name and renamed over it, so a bundle is whole or absent,
    // and a link at the final name is replaced rather than followed.
    const std::string partial = input.path + ".partial";
    ::unlink(partial.c_str());
    if (!WriteNewFile(partial, archive, result.error))
        return result;
    // Existence is checked again, since a file may have appeared at the name while the bundle was
    // being made.
    if (!input.force && ::lstat(input.path.c_str(), &existing) == 0) {
        ::unlink(partial.c_str());
        result.error = input.path + " exists already; give --force to replace it";
        return result;
    }
    // On failure the partial file is removed, so nothing is left beside the target.
    if (::rename(partial.c_str(), input.path.c_str()) != 0) {
        result.error = input.path + ": " + Errno(errno);
        ::unlink(partial.c_str());
        return result;
    }
    result.ok = true;
    return result;
}

} // namespace tarnlink
