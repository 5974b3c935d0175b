// The support bundle: one tar.gz file with what the support desk needs to understand a
// site's trouble, written with mode 0600. It holds the session logs, the settings file
// with its secrets withheld, the version and build, the network check, the interface and
// neighbour tables, the journals of fleet jobs and of neighbour entries, and the nodes
// located, as CSV. Never a key or a password.
#pragma once

#include <string>
#include <vector>

namespace tarnlink {

struct SupportBundleInput {
    std::string path;            // the file to write
    bool force = false;          // replace an existing file
    std::string networkCheck;    // the network check's report
    std::string locatedNodesCsv; // the located-nodes table; empty: none was located
};

struct SupportBundleResult {
    bool ok = false;
    std::string error;                // why it was not written
    std::vector<std::string> members; // the names in the bundle, in order
};

SupportBundleResult WriteSupportBundle(const SupportBundleInput &input);

// The version and build of this program, a line per fact.
std::string VersionAndBuild();

} // namespace tarnlink
