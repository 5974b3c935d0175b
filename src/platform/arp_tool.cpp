/*
 * Starts external programs without a shell and waits for their exit codes. The ARP entry helpers
 * build their argument lists and pass them to RunTool, and ToolStartFailureText turns the
 * startError of a failed start into a message.
 */
#include "platform/arp_tool.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace tarnlink {

ToolResult RunTool(const std::string &program, const std::vector<std::string> &args)
{
    std::vector<std::string> argvStrings;
    argvStrings.push_back(program);
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    // posix_spawnp takes non-const char pointers, so the arguments are copied into strings of
    // their own. argvStrings is not changed afterwards, so the pointers stay valid through the
    // call. program also serves as argv[0].
    std::vector<char *> argv;
    for (std::string &s : argvStrings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    // The tool's own words ("No ARP entry for ...") are no output of this program: only its
    // exit code counts. They would otherwise land in the output of a command line run.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error number instead of setting errno.
    if (rc != 0)
        return ToolResult{-1, rc};
    int status = 0;
    // A wait cut short by a signal is retried.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return ToolResult{-1, errno};
    }
    // A tool ended by a signal reports 128 plus the signal number, for example 137 for signal 9.
    return ToolResult{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), 0};
}

ToolResult AddArpEntry(const std::string &ipText, const std::string &macText)
{
    std::string mac = macText;
    // Text already in colon form passes through unchanged.
    for (char &c : mac)
        if (c == '-')
            c = ':';
    return RunTool("arp", {"-s", ipText, mac});
}

ToolResult RemoveArpEntry(const std::string &ipText)
{
    return RunTool("arp", {"-d", ipText});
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
