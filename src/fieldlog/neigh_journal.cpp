/*
 * Opens, locks, reads, appends to and empties a per-user journal file under the state directory,
 * and names the running process for it. NeighJournalFile's constructor does all the checking
 * (owner, file type, no symbolic links, mode 0600) and takes an exclusive flock. The lock lasts
 * until the object is destroyed or Fail closes the descriptor, so Read, Append and Clear run under
 * it and do nothing once the open has failed. Paths come from NeighJournalPath, which builds on
 * StateDirectory; the session log uses the same class.
 */
#include "fieldlog/neigh_journal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnlink {

namespace {

constexpr const char *JournalName = "neigh.journal";
// A journal is emptied at every start once nothing in it is open; one of this size is no
// journal of ours.
constexpr off_t MaxJournalBytes = 16 << 20;

// Returns the first line without its line end; a file that cannot be opened or is empty gives an
// empty string.
std::string ReadFirstLine(const std::string &path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string Errno(int error)
{
    return std::strerror(error);
}

// Makes every missing directory of `path` with mode 0700, as the XDG base directories
// are made.
bool MakeDirectories(const std::string &path, std::string &error)
{
    // Stops at each slash after the first character, so each leading directory is made in turn and
    // then the whole path: for "/a/b" it makes "/a", then "/a/b". An existing directory (EEXIST)
    // is passed over; any other failure stops with that part named in `error`.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot make " + part + ": " + Errno(errno);
            return false;
        }
        if (slash == std::string::npos)
            return true;
    }
}

} // namespace

std::string StateDirectory()
{
    // A relative XDG_STATE_HOME is ignored and the home-based default is used instead.
    const char *state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        return std::string(state) + "/tarnlink";
    std::string home;
    if (const char *h = std::getenv("HOME"); h && h[0] == '/')
        home = h;
    else if (const passwd *pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
        home = pw->pw_dir;
    // With no absolute home from HOME or the user database, the empty result tells callers there
    // is no state directory.
    if (home.empty())
        return {};
    // Trailing slashes are trimmed, so "/home/u/" becomes "/home/u", but never below one
    // character.
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    return home + "/.local/state/tarnlink";
}

std::string NeighJournalPath()
{
    const std::string dir = StateDirectory();
    return dir.empty() ? std::string() : dir + "/" + JournalName;
}

ProcessIdentity OwnProcessIdentity()
{
    ProcessIdentity self;
    char link[128] = {};
    // One byte is kept free, and readlink does not terminate its text, so only the n bytes it
    // returned are handed on. When the link or its parse fails, netns stays 0.
    const ssize_t n = ::readlink("/proc/self/ns/net", link, sizeof link - 1);
    if (n > 0)
        self.netns = NamespaceInode(std::string_view(link, static_cast<std::size_t>(n))).value_or(0);
    self.bootId = ReadFirstLine("/proc/sys/kernel/random/boot_id");
    self.pid = static_cast<int>(::getpid());
    self.start = StartTimeFromStat(ReadFirstLine("/proc/self/stat")).value_or(0);
    return self;
}

bool ProcessStillRuns(const ProcessIdentity &process)
{
    // A pid with no stat file, or one now used by a process with another start time, gives false;
    // only a matching start time counts as the same process.
    const std::string stat = ReadFirstLine("/proc/" + std::to_string(process.pid) + "/stat");
    const std::optional<std::uint64_t> start = StartTimeFromStat(stat);
    return start && *start == process.start;
}

std::string JournalTimeNow()
{
    // UTC to whole seconds, written as ISO 8601 with a trailing Z.
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

NeighJournalFile::NeighJournalFile(const std::string &path, Mode mode) : path_(path)
{
    const std::size_t slash = path.rfind('/');
    // A path with no directory part, or one directly under the root, is treated as having no state
    // directory.
    if (path.empty() || slash == std::string::npos || slash == 0) {
        error_ = "there is no state directory (neither XDG_STATE_HOME nor a home directory is known)";
        return;
    }
    const std::string dir = path.substr(0, slash);
    const std::string name = path.substr(slash + 1);
    if (mode == Mode::Create && !MakeDirectories(dir, error_))
        return;
    // O_NOFOLLOW refuses a directory that is a symbolic link (ELOOP or ENOTDIR). The file is then
    // opened relative to this descriptor, so the directory that was checked is the one used.
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) {
        // A missing directory in ExistingOnly mode leaves error_ empty and fd_ at -1, so ok() is
        // true and exists() is false.
        if (errno == ENOENT && mode == Mode::ExistingOnly)
            return;
        Fail(errno == ELOOP || errno == ENOTDIR ? dir + " is not a directory (a symbolic link?)" : dir + ": " + Errno(errno));
        return;
    }
    struct stat st {};
    if (::fstat(dirFd, &st) != 0 || st.st_uid != ::geteuid()) {
        ::close(dirFd);
        Fail(dir + " belongs to another user");
        return;
    }
    constexpr int flags = O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
    fd_ = ::openat(dirFd, name.c_str(), flags);
    // The first open has no O_CREAT. Only a missing file in Create mode is made, and O_EXCL
    // ensures two racing runs never both create it.
    if (fd_ < 0 && errno == ENOENT && mode == Mode::Create) {
        fd_ = ::openat(dirFd, name.c_str(), flags | O_CREAT | O_EXCL, 0600);
        // The new name must survive a power cut as much as the line written into it.
        if (fd_ >= 0)
            ::fsync(dirFd);
        else if (errno == EEXIST) // another run made it a moment ago
            fd_ = ::openat(dirFd, name.c_str(), flags);
    }
    // errno is saved here because closing the directory may change it.
    const int openError = errno;
    ::close(dirFd);
    if (fd_ < 0) {
        if (openError == ENOENT && mode == Mode::ExistingOnly)
            return;
        Fail(openError == ELOOP ? "it is a symbolic link" : Errno(openError));
        return;
    }
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        Fail("it is not a regular file");
        return;
    }
    if (st.st_uid != ::geteuid()) {
        Fail("it belongs to another user");
        return;
    }
    // A wrong mode is set back to 0600 rather than refused.
    if ((st.st_mode & 0777) != 0600)
        ::fchmod(fd_, 0600);
    // Blocks until another holder closes its descriptor; a signal that interrupts the wait only
    // makes it retry.
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            Fail("cannot lock it: " + Errno(errno));
            return;
        }
    }
}

NeighJournalFile::~NeighJournalFile()
{
    if (fd_ >= 0)
        ::close(fd_); // and with it the lock
}

// Records the message, closes the descriptor (dropping the lock) and returns false, so callers can
// write `return Fail(...)`.
bool NeighJournalFile::Fail(const std::string &what)
{
    error_ = what;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    return false;
}

std::string NeighJournalFile::Read()
{
    if (fd_ < 0)
        return {};
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        error_ = "cannot read it: " + Errno(errno);
        return {};
    }
    // A file over 16 MiB is refused unread.
    if (st.st_size > MaxJournalBytes) {
        error_ = "it is larger than " + std::to_string(MaxJournalBytes >> 20) + " MiB";
        return {};
    }
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        // pread at explicit offsets reads from the start whatever the O_APPEND file offset is;
        // EINTR retries.
        const ssize_t n = ::pread(fd_, text.data() + got, text.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error_ = "cannot read it: " + Errno(errno);
            return {};
        }
        // The file shrank after fstat; what was read is kept and the string is cut to it.
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return text;
}

bool NeighJournalFile::Append(const std::string &line)
{
    // Fail keeps an earlier open error as the message, so the caller still sees why the file is
    // not open.
    if (fd_ < 0)
        return Fail(error_.empty() ? "it is not open" : error_);
    std::string bytes = line;
    struct stat st {};
    char last = '\n';
    // Checks the last byte and puts a line end in front when it is not one. An empty file or a
    // failed check writes the line as given.
    if (::fstat(fd_, &st) == 0 && st.st_size > 0 && ::pread(fd_, &last, 1, st.st_size - 1) == 1 && last != '\n')
        bytes.insert(bytes.begin(), '\n');
    std::size_t written = 0;
    while (written < bytes.size()) {
        // O_APPEND puts each write at the current end. Short writes are continued, and a write of
        // zero bytes is reported as EIO.
        const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error_ = "cannot write it: " + Errno(n < 0 ? errno : EIO);
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    // Success is reported only after fsync, so true means the line reached the disk.
    if (::fsync(fd_) != 0) {
        error_ = "cannot flush it to the disk: " + Errno(errno);
        return false;
    }
    return true;
}

bool NeighJournalFile::Clear()
{
    if (fd_ < 0)
        return true;
    // Truncates to zero, then syncs; with O_APPEND the next Append starts at offset 0.
    if (::ftruncate(fd_, 0) != 0 || ::fsync(fd_) != 0) {
        error_ = "cannot empty it: " + Errno(errno);
        return false;
    }
    return true;
}

} // namespace tarnlink
