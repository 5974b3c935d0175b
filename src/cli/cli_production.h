// The production commands: a new node's MAC address (production-config) and the production
// test (production-test), each run in the dialog's own production layout.
#pragma once

#include "cli/cli_session.h"

namespace tarnlink {
class NodeRecord;
}

namespace tarnlink::cli {

// Whether the node has a test set and every test asked for by --tests is in it. Returns the
// exit code of a mistake, or -1. Runs before the node is chosen, so that a wrong choice of
// tests sends nothing to it.
int CheckTestSelection(const Request &request, const NodeRecord &node);

int RunProductionConfig(Session &s);
int RunProductionTest(Session &s);

// Every test set with its tests, a row each: the row number --tests takes, the test's name,
// the command sent, the reply that passes, and whether the operator is instructed or asked.
QString TestSetList();

} // namespace tarnlink::cli
