/*
 * Starts other programs without a shell and reports how they ended. RunToolOutput spawns a program
 * found through PATH with its standard output on a pipe and blocks until it ends. FindOnPath walks
 * PATH by hand to tell whether an executable file exists, and ToolStartFailureText turns a start's
 * errno into the user's message.
 */
#include "platform/external_tool.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace tarnlink {

ToolResult RunToolOutput(const std::string &program, const std::vector<std::string> &args, std::string &output,
                         std::size_t limit)
{
    output.clear();
    std::vector<std::string> argvStrings{program};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &s : argvStrings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return ToolResult{-1, errno};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    // The parent's write end is closed just above, so the read loop sees end of file once every
    // holder of the write end has ended. rc is an error number, not errno.
    if (rc != 0) {
        ::close(pipeFds[0]);
        return ToolResult{-1, rc};
    }
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Past limit, chunks are still read and dropped so the child never blocks on a full pipe.
        // The check comes before each append, so the last chunk kept is appended whole.
        if (output.size() < limit)
            output.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return ToolResult{-1, errno};
    }
    // A child killed by a signal reports 128 plus the signal number, as shells do: SIGKILL (9)
    // gives 137.
    return ToolResult{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), 0};
}

std::string FindOnPath(const std::string &program)
{
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t colon = dirs.find(':', start);
        if (colon == std::string::npos)
            colon = dirs.size();
        const std::string dir = dirs.substr(start, colon - start);
        // An empty PATH element means the current directory. An unset or empty PATH makes one pass
        // with dir empty and tries "./program".
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = colon + 1;
    }
    return {};
}

QString ToolStartFailureText(int error)
{
    switch (error) {
    case 2: return QStringLiteral("File or path is not found");
    case 7: return QStringLiteral("Argument list exceeds 1024 bytes");
    case 8: return QStringLiteral("Specified file is not executable or has invalid executable-file format");
    case 12: return QStringLiteral("Not enough memory is available to execute new process");
    case 22: return QStringLiteral("mode argument is invalid");
    default: return QStringLiteral("Unknown errno error = %1").arg(static_cast<unsigned>(error));
    }
}

} // namespace tarnlink
