// The command line front end: `tarnlink COMMAND ...` runs one job of the dialog without
// showing it and ends with an exit code a script can rely on.
#pragma once

namespace tarnlink::cli {

// Whether argv asks for the command line (a command, help or the version) rather than the
// window.
bool IsCommandLine(int argc, char **argv);

// Runs the command line; returns the process's exit code.
int RunCommandLine(int argc, char **argv);

} // namespace tarnlink::cli
