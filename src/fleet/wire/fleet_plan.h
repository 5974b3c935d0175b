// The plan of a fleet upgrade: which of the nodes found are upgraded and which are left
// alone, and why; and the waves in which the chosen ones go: the canary nodes one after
// another, then the rest several at a time, until too many have failed. Pure: node facts
// in, rows and decisions out.
#pragma once

#include "discovery/wire/node_record.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarnlink {

// What the plan needs of a node, taken from its latest identify reply.
struct FleetNode {
    MacAddress mac{};
    Ipv4Address address{};
    std::uint32_t hardwareCode = 0;
    bool hasBoot = false;              // the node changes program for an upgrade
    std::uint32_t runningModeWord = 1;
    std::string version;               // the version line of the program the upgrade replaces
    bool clash = false;                // its MAC answers from two addresses
};

// The plan's facts of a node from its identify record, for an upgrade of `target` (0
// application, 1 boot); `clash`: its MAC answers from two addresses.
FleetNode FleetNodeOf(const NodeRecord &record, int target, bool clash);

// What the plan needs of the image.
struct FleetImage {
    std::uint32_t hardwareCode = 0;
    int target = 0;      // 0 application, 1 boot
    std::string version; // its version line, as a node reports it once it runs it
};

enum class FleetAction {
    Upgrade,
    SkipOtherHardware, // the image is made for another hardware code
    SkipSameVersion,   // the node runs the image's version already (--force upgrades it)
    SkipNoAddress,     // the node has no IP address (configure it first)
    SkipNoBoot,        // a boot image for a node without a boot program
    SkipClash,         // its MAC answers from two addresses
    NotFound,          // named on the command line, not found on the network
    AlreadyDone,       // done in the run being resumed
};

struct FleetPlanRow {
    FleetNode node;
    FleetAction action = FleetAction::Upgrade;
    std::string versionAfter; // what the node will report once upgraded
    std::string reason;       // why it is left alone (FleetActionReason), or ""
};

// The reason of an action that is not Upgrade, one sentence without a full stop.
std::string FleetActionReason(FleetAction action, const FleetNode &node, const FleetImage &image);

struct FleetSelection {
    bool all = false;
    std::vector<MacAddress> macs;  // nodes named (with --node or --nodes)
    bool force = false;            // upgrade also a node that runs the image's version
    std::set<MacAddress> done;     // nodes the resumed run has done already
};

// One row per node chosen (all found, or those named in the order named), sorted by
// address for all.
std::vector<FleetPlanRow> MakeFleetPlan(const std::vector<FleetNode> &found, const FleetImage &image,
                                        const FleetSelection &selection);

// The waves: the canary nodes one after another; when they have passed, the others with at
// most `parallel` at once; after `maxFailures` failed nodes no further node starts.
class FleetWaves {
public:
    // `count` nodes to upgrade, numbered 0..count-1 in plan order.
    FleetWaves(int count, int canary, int parallel, int maxFailures);

    // The nodes to start now (possibly none).
    std::vector<int> Next();
    void Finished(int node, bool ok);
    // No further node starts (an interrupt); the running ones finish.
    void StopStarting() { stopped_ = true; }

    bool Halted() const { return failures_ >= maxFailures_; }
    bool Stopping() const { return stopped_ || Halted(); }
    int Running() const { return running_; }
    int Failures() const { return failures_; }
    // Nothing runs and nothing more will start.
    bool Over() const { return running_ == 0 && (Stopping() || next_ >= count_); }

private:
    int count_;
    int canary_;
    int parallel_;
    int maxFailures_;
    int next_ = 0;
    int running_ = 0;
    int failures_ = 0;
    int canaryDone_ = 0;
    bool stopped_ = false;
};

} // namespace tarnlink
