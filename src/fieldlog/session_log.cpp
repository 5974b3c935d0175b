/*
 * Writes timestamped, levelled lines to the session log and rotates it by renaming. The level, the
 * stderr copy and the once-only failure notice are process-wide state: Configure sets them and
 * Write reads them. Each Write opens the log through NeighJournalFile, which brings the directory
 * and file checks and the exclusive lock, held only while that line goes in.
 */
#include "fieldlog/session_log.h"

#include "fieldlog/neigh_journal.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnlink {

namespace {

constexpr const char *LogName = "tarnlink.log";

// The level until Configure is called.
LogLevel CurrentLevel = LogLevel::Info;
bool ToStderr = false;
// Set by the first failure, so later ones stay silent on standard error.
bool FailureTold = false;

// Splits milliseconds since the epoch into whole seconds for strftime and a three-digit remainder;
// 1234 ms gives second 1 and ".234Z".
std::string UtcMillisecondsNow()
{
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[40] = {};
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char full[48] = {};
    std::snprintf(full, sizeof full, "%s.%03dZ", text, static_cast<int>(ms % 1000));
    return full;
}

std::string Numbered(const std::string &path, int n)
{
    // n 0 is the log itself; n 2 gives "tarnlink.log.2".
    return n == 0 ? path : path + "." + std::to_string(n);
}

void TellFailureOnce(const std::string &path, const std::string &why)
{
    if (FailureTold)
        return;
    FailureTold = true;
    std::fprintf(stderr, "tarnlink: the session log %s cannot be written: %s\n", path.c_str(), why.c_str());
}

} // namespace

std::string SessionLogPath()
{
    const std::string dir = StateDirectory();
    return dir.empty() ? std::string() : dir + "/" + LogName;
}

std::vector<std::string> SessionLogFiles()
{
    std::vector<std::string> files;
    const std::string path = SessionLogPath();
    if (path.empty())
        return files;
    for (int n = 0; n < SessionLogFilesKept; ++n) {
        struct stat st {};
        // lstat leaves out links and anything that is not a regular file; counting up from 0 lists
        // the newest first.
        if (::lstat(Numbered(path, n).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            files.push_back(Numbered(path, n));
    }
    return files;
}

namespace SessionLog {

void Configure(LogLevel level, bool toStderr)
{
    CurrentLevel = level;
    ToStderr = toStderr;
}

LogLevel Level()
{
    return CurrentLevel;
}

bool Wants(LogLevel level)
{
    // A line passes when its level's value is at most the configured one, so each level also lets
    // through every level with a lower value.
    return static_cast<int>(level) <= static_cast<int>(CurrentLevel);
}

void Write(LogLevel level, const std::string &text)
{
    if (!Wants(level))
        return;
    const std::string line = SessionLogLine(UtcMillisecondsNow(), static_cast<int>(::getpid()), level, text);
    // The stderr copy goes out before the file is tried, so it appears even when no log can be
    // written.
    if (ToStderr) {
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }
    const std::string path = SessionLogPath();
    if (path.empty()) {
        TellFailureOnce("(no state directory)", "neither XDG_STATE_HOME nor a home directory is known");
        return;
    }
    bool rotated = false;
    {
        NeighJournalFile file(path, NeighJournalFile::Mode::Create);
        if (!file.ok()) {
            TellFailureOnce(path, file.error());
            return;
        }
        // Rotation happens under the lock of the full log, so two runs never rotate the
        // same file twice; a run that waited for the lock writes its line into the file it
        // opened, now tarnlink.log.1, which loses nothing.
        struct stat st {};
        // Rotates when this line would take the file past 1 MiB, but never an empty file, so a
        // single oversized line still goes into a log.
        if (::lstat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) + line.size() > SessionLogRotateBytes &&
            st.st_size > 0) {
            // Renames from the top down: .3 to .4, and so on, then the log to .1. Renaming onto .4
            // drops the oldest; a missing file makes its rename fail without stopping the rest.
            for (int n = SessionLogFilesKept - 1; n >= 1; --n)
                ::rename(Numbered(path, n - 1).c_str(), Numbered(path, n).c_str());
            rotated = true;
        } else if (!file.Append(line)) {
            TellFailureOnce(path, file.error());
        }
    }
    // The line goes into a newly made log only after the first object has closed and released its
    // lock.
    if (rotated) {
        NeighJournalFile fresh(path, NeighJournalFile::Mode::Create);
        if (!fresh.ok() || !fresh.Append(line))
            TellFailureOnce(path, fresh.error());
    }
}

LogLevel ChooseLevel(const std::string &option, const std::string &setting, std::string &problem)
{
    // A valid command-line value wins. An invalid one is noted in `problem`, and the setting is
    // tried next.
    if (!option.empty()) {
        if (const auto level = ParseLogLevel(option))
            return *level;
        problem = "--log-level: '" + option + "' is not one of error, info, debug";
    }
    if (!setting.empty()) {
        if (const auto level = ParseLogLevel(setting))
            return *level;
        // A problem with the option is kept in preference to one with the setting.
        if (problem.empty())
            problem = "the setting LogLevel '" + setting + "' is not one of error, info, debug; info is used";
    }
    // Neither value was given or valid, so info is used.
    return LogLevel::Info;
}

} // namespace SessionLog

} // namespace tarnlink
