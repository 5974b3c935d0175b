/*
 * Finds, runs and explains the helper that makes and removes temporary neighbour entries.
 * FindNeighHelper returns the path set by SetNeighHelperPath, or else the first regular file among
 * the candidates. RunNeighHelper runs it with fixed arguments, reads its standard error through
 * Collect, and hands every result, failed starts included, to the registered watchers. After a
 * failure, NeighHelperFailureText picks the user's message, calling InspectNeighHelper to tell a
 * missing group membership from one not yet active. The override path and the watchers are
 * function-local statics shared by all calls.
 */
#include "platform/neigh_entries.h"

#include "platform/external_tool.h"
#include "platform/wire/file_capability.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <map>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

// Where the package puts the helper, from the directory of the program (the build sets it
// from its install directories).
#ifndef TARNLINK_NEIGH_FROM_BIN
#define TARNLINK_NEIGH_FROM_BIN "../libexec/tarnlink"
#endif

namespace tarnlink {

namespace {

// The helper says one line; more is not read.
constexpr std::size_t SaidLimit = 4096;

std::string &HelperPathOverride()
{
    // Empty means no override, which SetNeighHelperPath("") restores.
    static std::string path;
    return path;
}

struct Watchers {
    int next = 1;
    std::map<int, std::function<void(const NeighHelperCall &)>> byId;
};
Watchers &NeighWatchers()
{
    static Watchers watchers;
    return watchers;
}

bool IsRegularFile(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Joined(const std::vector<std::string> &paths)
{
    std::string text;
    for (std::size_t i = 0; i < paths.size(); ++i)
        text += (i == 0 ? "" : i + 1 == paths.size() ? " and " : ", ") + paths[i];
    return text;
}

QString Local(const std::string &text)
{
    return QString::fromLocal8Bit(text.c_str());
}

// TheEntry is written into the failure texts and looked for again by IsNeighHelperFailureText, so
// both change together. The prefixes there must match the texts built in NeighHelperFailureText.
const QString TheEntry = QStringLiteral("which makes the temporary ARP entry for a node without an IP address");

// Waits for the child, reading what it writes on the pipe meanwhile.
NeighHelperResult Collect(pid_t pid, int readFd, NeighHelperResult result)
{
    char chunk[512];
    for (;;) {
        const ssize_t n = ::read(readFd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // At most SaidLimit bytes are kept. The rest is read and dropped so the helper never
        // blocks writing to a full pipe.
        if (result.said.size() < SaidLimit)
            result.said.append(chunk, static_cast<std::size_t>(std::min<ssize_t>(n, static_cast<ssize_t>(SaidLimit - result.said.size()))));
    }
    ::close(readFd);
    // Trailing line ends are removed, so "x\r\n" is kept as "x".
    while (!result.said.empty() && (result.said.back() == '\n' || result.said.back() == '\r'))
        result.said.pop_back();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            // A failed wait leaves exitCode at -1, so callers treat it like a failed start with
            // this errno.
            result.startError = errno;
            return result;
        }
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

} // namespace

bool NeighHelperResult::MayHaveAdded() const
{
    if (exitCode < 0)
        return false;
    // Any exit code the switch does not list, such as 137 after a kill by signal, leaves the
    // switch and counts as a possible addition. Only the listed refusals and a failed start (-1)
    // count as none.
    switch (static_cast<NeighExit>(exitCode)) {
    case NeighExit::Usage:
    case NeighExit::BadAddress:
    case NeighExit::BadMac:
    case NeighExit::BadInterface:
    case NeighExit::InTheWay:
    case NeighExit::NoEntry:
    case NeighExit::NotPermitted: return false;
    case NeighExit::Done:
    case NeighExit::SystemError: break;
    }
    return true;
}

std::vector<std::string> NeighHelperCandidates(const std::string &programDirectory)
{
    if (programDirectory.empty())
        return {};
    const std::filesystem::path dir(programDirectory);
    // For "/usr/bin" with the default install directory, this gives "/usr/bin/" and
    // "/usr/libexec/tarnlink/" followed by the helper's name; lexically_normal removes the
    // "bin/.." step. An empty directory gives no candidates, which FindNeighHelper reports as not
    // found.
    return {(dir / NeighHelperName).lexically_normal().string(),
            (dir / TARNLINK_NEIGH_FROM_BIN / NeighHelperName).lexically_normal().string()};
}

std::string OwnProgramDirectory()
{
    char path[PATH_MAX] = {};
    // readlink does not terminate what it writes, so the length n is used. A failure or an empty
    // result gives an empty directory.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    return std::filesystem::path(std::string(path, static_cast<std::size_t>(n))).parent_path().string();
}

void SetNeighHelperPath(const std::string &path)
{
    HelperPathOverride() = path;
}

std::string FindNeighHelper(std::vector<std::string> *lookedIn)
{
    // A set override replaces the search entirely: it is the only path tried and the only one
    // reported in lookedIn.
    const std::vector<std::string> candidates =
        HelperPathOverride().empty() ? NeighHelperCandidates(OwnProgramDirectory()) : std::vector{HelperPathOverride()};
    if (lookedIn)
        *lookedIn = candidates;
    for (const std::string &candidate : candidates)
        if (IsRegularFile(candidate))
            return candidate;
    return {};
}

NeighHelperResult RunNeighHelper(NeighOp op, const std::string &ip, const std::string &mac, const std::string &interfaceName)
{
    NeighHelperResult result;
    result.helper = FindNeighHelper(&result.lookedIn);
    // Every return path goes through told, so watchers see failed starts as well as finished runs,
    // each with the result in a NeighHelperCall.
    auto told = [&](const NeighHelperResult &r) {
        NeighHelperCall call{op, ip, mac, interfaceName, r};
        // A watcher may remove itself: call a copy.
        const auto watchers = NeighWatchers().byId;
        for (const auto &[id, watcher] : watchers)
            watcher(call);
        return r;
    };
    if (result.helper.empty()) {
        result.startError = ENOENT;
        return told(result);
    }

    std::vector<std::string> words{result.helper, op == NeighOp::Add ? "add" : "delete", ip, mac, interfaceName};
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    // The helper gets an empty environment. posix_spawn, unlike posix_spawnp, takes result.helper
    // as an exact path, so PATH plays no part.
    char *noEnvironment[] = {nullptr};

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.startError = errno;
        return told(result);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input and output go to /dev/null and standard error to the pipe, from which the
    // helper's line of explanation is read.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    // Sockets and files of the program's that lack close-on-exec stay with the program.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, result.helper.c_str(), &actions, nullptr, argv.data(), noEnvironment);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    // With the parent's write end closed just above, Collect's reads end when the helper ends. rc
    // is an error number, not errno.
    if (rc != 0) {
        ::close(pipeFds[0]);
        result.startError = rc;
        return told(result);
    }
    // Collect receives result by value with helper and lookedIn already set, and adds said and
    // exitCode.
    return told(Collect(pid, pipeFds[0], result));
}

std::string NeighHelperCall::Text() const
{
    return std::string(op == NeighOp::Add ? "add " : "delete ") + ip + " " + mac + " " + interfaceName;
}

int AddNeighHelperWatcher(std::function<void(const NeighHelperCall &)> watcher)
{
    Watchers &w = NeighWatchers();
    const int id = w.next++;
    w.byId.emplace(id, std::move(watcher));
    return id;
}

void RemoveNeighHelperWatcher(int id)
{
    NeighWatchers().byId.erase(id);
}

NeighHelperAccess InspectNeighHelper()
{
    NeighHelperAccess access;
    access.path = FindNeighHelper(&access.lookedIn);
    access.runsAsRoot = ::geteuid() == 0;
    const passwd *pw = ::getpwuid(::getuid());
    access.user = pw ? pw->pw_name : std::to_string(::getuid());
    const gid_t primary = pw ? pw->pw_gid : ::getgid();
    if (access.path.empty())
        return access;
    struct stat st {};
    if (::stat(access.path.c_str(), &st) != 0)
        return access;
    // AT_EACCESS checks with the effective user and group, whereas user above comes from the real
    // user id.
    access.mayRun = ::faccessat(AT_FDCWD, access.path.c_str(), X_OK, AT_EACCESS) == 0;
    const group *gr = ::getgrgid(st.st_gid);
    access.group = gr ? gr->gr_name : std::to_string(st.st_gid);
    if (!access.mayRun && gr) {
        // Listed in the group (or having it as the primary group) without this session
        // having it: the user joined after logging in.
        bool listed = primary == st.st_gid;
        // The user counts as listed when the group is their primary group in the password database
        // or names them among its members.
        for (char **member = gr->gr_mem; member && *member && !listed; ++member)
            listed = access.user == *member;
        // getgroups(0, nullptr) returns the number of supplementary groups, which sizes the second
        // call. A failure (-1) gives an empty list.
        std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
        const int n = ::getgroups(static_cast<int>(groups.size()), groups.data());
        groups.resize(static_cast<std::size_t>(std::max(n, 0)));
        const bool inSession = ::getegid() == st.st_gid || std::find(groups.begin(), groups.end(), st.st_gid) != groups.end();
        // joinedSinceLogin can only become true when execution was refused and the owning group
        // was found.
        access.joinedSinceLogin = listed && !inSession;
    }
    std::uint8_t attribute[64];
    // The capability comes from the file's security.capability attribute. A missing or empty
    // attribute (n not above 0) means no capability.
    const ssize_t n = ::getxattr(access.path.c_str(), "security.capability", attribute, sizeof attribute);
    access.hasCapability = n > 0 && ReadFileCapability(attribute, static_cast<std::size_t>(n)).Grants(CapNetAdmin);
    return access;
}

QString NeighHelperFailureText(const NeighHelperResult &result)
{
    if (result.exitCode == -1 && result.startError == ENOENT)
        return QStringLiteral("%1: the helper %2, %3, is not installed (looked for %4). Install the tarnlink package.")
            .arg(ToolStartFailureText(ENOENT), QLatin1String(NeighHelperName), TheEntry, Local(Joined(result.lookedIn)));
    if (result.exitCode == -1 && result.startError == EACCES) {
        // For a refused start, the helper's access is inspected afresh, so the advice reflects the
        // file and groups as they are now. When the user may run it or the group is unknown, the
        // generic errno text below is used.
        const NeighHelperAccess access = InspectNeighHelper();
        if (!access.mayRun && !access.group.empty()) {
            if (access.joinedSinceLogin)
                return QStringLiteral("This session may not run the helper %1, %2: %3 has joined the group %4 since "
                                      "logging in. Log out and in again.")
                    .arg(Local(result.helper), TheEntry, Local(access.user), Local(access.group));
            return QStringLiteral("This user may not run the helper %1, %2: only members of the group %3 may. Join the "
                                  "group (sudo adduser %4 %3) and log in again.")
                .arg(Local(result.helper), TheEntry, Local(access.group), Local(access.user));
        }
    }
    if (result.exitCode == -1)
        return ToolStartFailureText(result.startError);
    // NotPermitted is the only refusal with its own text; any other exit, Done included, gives an
    // empty text.
    if (result.Is(NeighExit::NotPermitted))
        return QStringLiteral("The helper %1, %2, may not change the ARP table: it lacks the capability cap_net_admin. "
                              "Reinstall the tarnlink package, or as root run: setcap cap_net_admin+ep %1")
            .arg(Local(result.helper), TheEntry);
    return {};
}

bool IsNeighHelperFailureText(const QString &text)
{
    // Every text this accepts contains TheEntry. The generic errno texts of other failed starts do
    // not, so they are not counted.
    return text.contains(TheEntry) &&
           (text.startsWith(ToolStartFailureText(ENOENT) + QLatin1String(": the helper ")) ||
            text.startsWith(QLatin1String("This user may not run the helper ")) ||
            text.startsWith(QLatin1String("This session may not run the helper ")) ||
            text.startsWith(QLatin1String("The helper ")));
}

} // namespace tarnlink
