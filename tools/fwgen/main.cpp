// tarnlink-fwgen: writes a firmware image file for tests and the demo. See --help.
#include "fwgen/fwgen.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

using namespace tarnlink::fwgen;

// Parses the command line, prints the usage text on a help request, builds the firmware file and
// writes its text to standard output ("-") or to the named file. A bad command line exits with 2,
// even when help was also asked for, and a failed build or write exits with 1. Build warnings go
// to standard error before the output is written and leave the exit status at 0.
int main(int argc, char **argv)
{
    Options options;
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (std::string error = ParseOptions(args, options); !error.empty()) {
        std::fprintf(stderr, "tarnlink-fwgen: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(Usage(), stdout);
        return 0;
    }
    FirmwareFile file;
    if (std::string error = BuildFirmwareFile(options, file); !error.empty()) {
        std::fprintf(stderr, "tarnlink-fwgen: %s\n", error.c_str());
        return 1;
    }
    for (const std::string &warning : file.warnings)
        std::fprintf(stderr, "tarnlink-fwgen: warning: %s\n", warning.c_str());
    if (options.output == "-") {
        std::cout << file.text << std::flush;
        return std::cout ? 0 : 1;
    }
    std::ofstream out(options.output, std::ios::binary | std::ios::trunc);
    out << file.text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "tarnlink-fwgen: cannot write %s\n", options.output.c_str());
        return 1;
    }
    return 0;
}
