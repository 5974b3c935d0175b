// The command line's production-line commands that need no node and no socket, only the
// settings and the production database: `mac-pool status`, `units` and `production-report`.
#pragma once

#include <string>
#include <vector>

namespace tarnlink::cli {

// Runs the command that `args` (without the program name) names, when it is one of these,
// and returns its exit code; -1 for any other command.
int RunProductionDataCommand(const std::vector<std::string> &args);

} // namespace tarnlink::cli
