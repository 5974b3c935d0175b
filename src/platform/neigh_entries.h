// The temporary neighbour (ARP) entries through which a node without an address is reached:
// made and removed by the helper tarnlink-neigh, which holds the one right this needs
// (cap_net_admin) so that Tarnlink itself runs without it. Here: finding the helper,
// running it, what a user may do about a helper that cannot work, and a seam through which
// tests see every call.
#pragma once

#include "platform/wire/neigh_request.h"

#include <QString>
#include <functional>
#include <string>
#include <vector>

namespace tarnlink {

struct NeighHelperResult {
    int exitCode = -1;   // the helper's exit code; -1 when it could not be started
    int startError = 0;  // errno of the failed start
    std::string helper;  // the file started, or, when none was found, empty
    std::vector<std::string> lookedIn; // where it was looked for
    std::string said;    // its line on standard error (what it did or why it refused)

    bool Done() const { return exitCode == static_cast<int>(NeighExit::Done); }
    bool Is(NeighExit exit) const { return exitCode == static_cast<int>(exit); }
    // Whether the call may have added an entry: it did, or it ended in a way that does not
    // say (a failure of the system, a signal). A refusal, or a helper that did not start,
    // added nothing.
    bool MayHaveAdded() const;
};

// The files the helper is looked for in, in this order: beside the program's own file (a
// build tree, or a program unpacked anywhere with its helper), then where the package
// installs it relative to the program (bin/../libexec/tarnlink). Never through PATH.
std::vector<std::string> NeighHelperCandidates(const std::string &programDirectory);
// The directory of this program's own file (/proc/self/exe), or empty.
std::string OwnProgramDirectory();
// Tests name the helper's file themselves; empty returns to the search.
void SetNeighHelperPath(const std::string &path);
// The helper that would be run (empty when there is none), and where it was looked for.
std::string FindNeighHelper(std::vector<std::string> *lookedIn = nullptr);

// Runs "tarnlink-neigh add|delete IP MAC IFNAME" without a shell, with an empty environment
// and nothing open but standard input and output on /dev/null and standard error on a pipe,
// and waits for it (it ends at once). `mac` with colons.
NeighHelperResult RunNeighHelper(NeighOp op, const std::string &ip, const std::string &mac, const std::string &interfaceName);

// Every call of the helper, with its result, as it ends (tests watch them).
struct NeighHelperCall {
    NeighOp op = NeighOp::Add;
    std::string ip, mac, interfaceName;
    NeighHelperResult result;
    // "add 10.0.0.50 02:00:00:00:02:50 eth0"
    std::string Text() const;
};
int AddNeighHelperWatcher(std::function<void(const NeighHelperCall &)> watcher);
void RemoveNeighHelperWatcher(int id);

// Whether this user may run the helper, and whether it can do its work.
struct NeighHelperAccess {
    std::string path; // empty: not found
    std::vector<std::string> lookedIn;
    bool runsAsRoot = false;
    bool mayRun = false;          // this process may execute it
    std::string group;            // the group that owns the file (its name, else its number)
    std::string user;             // this user's name
    bool joinedSinceLogin = false; // the user is listed in `group`, but this session is not in it
    bool hasCapability = false;    // the file carries cap_net_admin, effective
};
NeighHelperAccess InspectNeighHelper();

// What a user is told when the helper could not do its work for the temporary entry: it
// is not installed, this user may not run it, it lacks its capability, or it could not be
// started for another reason (the texts by errno); empty when there is nothing to tell (it
// did its work, or refused for a reason that Tarnlink does not report).
QString NeighHelperFailureText(const NeighHelperResult &result);
// Whether a text is one of those (the command line counts them as failures of this PC).
bool IsNeighHelperFailureText(const QString &text);

} // namespace tarnlink
