// Runs the system's ARP tool to add or remove a static address-resolution entry.
#pragma once

#include <QString>
#include <string>
#include <vector>

namespace tarnlink {

struct ToolResult {
    int exitCode = -1;   // the tool's exit code, or -1 when it could not be started
    int startError = 0;  // errno of the failed start (exitCode -1)
};

// Starts `program` found through PATH with `args`, without a shell, and waits for it to
// end. The user interface is not serviced meanwhile (the tool ends at once). Only its exit
// code counts: what it reads and writes is /dev/null.
ToolResult RunTool(const std::string &program, const std::vector<std::string> &args);

// Starts `program` like RunTool and collects what it writes to standard output (at most
// `limit` bytes; its standard error is dropped). The exit code as RunTool's.
ToolResult RunToolOutput(const std::string &program, const std::vector<std::string> &args, std::string &output,
                         std::size_t limit = 1 << 20);

// Where `program` would be found on PATH (an executable file), or empty.
std::string FindOnPath(const std::string &program);

// "arp -s IP MAC": the MAC text is the dialog's "%02x-%02x-..." form; the Linux tool
// wants colons, so the dashes are turned into colons here.
ToolResult AddArpEntry(const std::string &ipText, const std::string &macText);
// "arp -d IP".
ToolResult RemoveArpEntry(const std::string &ipText);

// The message for a tool that could not be started, by errno.
QString ToolStartFailureText(int error);

} // namespace tarnlink
