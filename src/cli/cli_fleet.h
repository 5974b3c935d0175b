// The fleet commands: one upgrade over many nodes in waves, resumable from its journal, and
// the commissioning of a site from its plan.
#pragma once

#include "cli/cli_options.h"
#include "fleet/fleet_journal.h"

#include <string>

namespace tarnlink::cli {

class Session;

// For --resume: reads the job's journal and puts its file, target, nodes and options into
// the request, so that the file is checked as any other. Returns an exit code, or -1.
int PrepareFleetResume(Request &request, FleetJournalContents &resumed);

// `file`: the firmware file, absolute. `resumed`: the journal read for --resume, or null.
int RunFleetUpgrade(Session &s, const std::string &file, const FleetJournalContents *resumed);

int RunFleetConfigure(Session &s);

// From the single-node commands: choose a node in the list as a user does, and configure the
// chosen node with the values of `values` (those given; the others keep the node's).
int ChooseNodeOf(Session &s, const NodeRef &node, double seconds);
int ConfigureChosenNode(Session &s, const Request &values);

} // namespace tarnlink::cli
