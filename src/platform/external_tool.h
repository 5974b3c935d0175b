// Runs other programs of the system (the firewall's rule listers for the network check)
// without a shell, and the texts for a program that could not be started.
#pragma once

#include <QString>
#include <string>
#include <vector>

namespace tarnlink {

struct ToolResult {
    int exitCode = -1;   // the tool's exit code, or -1 when it could not be started
    int startError = 0;  // errno of the failed start (exitCode -1)
};

// Starts `program` found through PATH with `args`, without a shell, waits for it to end
// (the user interface is not serviced meanwhile) and collects what it writes to standard
// output (at most `limit` bytes; its standard error is dropped).
ToolResult RunToolOutput(const std::string &program, const std::vector<std::string> &args, std::string &output,
                         std::size_t limit = 1 << 20);

// Where `program` would be found on PATH (an executable file), or empty.
std::string FindOnPath(const std::string &program);

// The message for a program that could not be started, by errno.
QString ToolStartFailureText(int error);

} // namespace tarnlink
