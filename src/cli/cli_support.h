// `tarnlink support-bundle -o FILE`: listens for the nodes as locate does, then writes the
// support bundle with the nodes found and the network check.
#pragma once

#include "cli/cli_session.h"

#include <QString>

namespace tarnlink::cli {

// Before anything is broadcast: a file in the way without --force ends the command.
int CheckBundleTarget(const Request &request);
int RunSupportBundle(Session &s);

} // namespace tarnlink::cli

namespace tarnlink {
// The located-nodes list of the dialog as CSV, a header line and a row per node.
QString LocatedNodesCsv(const CTarnlinkDlg &dlg);
// The network check's report with what discovery has seen.
std::string NetworkCheckReport(const CTarnlinkDlg &dlg);
} // namespace tarnlink
