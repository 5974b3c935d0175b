// The help texts of the command line, with examples and the exit codes.
#pragma once

#include "cli/cli_options.h"

#include <string>

namespace tarnlink::cli {

std::string GlobalHelp();
std::string CommandHelp(Command command);

} // namespace tarnlink::cli
