/*
 * Turns located nodes into plan facts, decides for each chosen node whether it is upgraded or left
 * alone and why, and paces the upgrades. FleetWaves knows only indices 0..count-1. The caller maps
 * them to plan rows and reports each end through Finished before calling Next again.
 */
#include "fleet/wire/fleet_plan.h"

#include "discovery/wire/node_details.h"
#include "transport/wire/message_header.h"

#include <algorithm>

namespace tarnlink {

FleetNode FleetNodeOf(const NodeRecord &record, int target, bool clash)
{
    FleetNode n;
    n.mac = record.Mac();
    n.address = record.Ip();
    n.hardwareCode = record.HardwareCode();
    n.hasBoot = BootVersionLine(record).nodeBootState == 2;
    n.runningModeWord = record.RunningModeWord();
    // target 1 compares against the boot program's version line, and any other value against the
    // application's.
    n.version = target == 1 ? BootVersionLine(record).line : ApplicationVersionLine(record, false);
    n.clash = clash;
    return n;
}

std::string FleetActionReason(FleetAction action, const FleetNode &node, const FleetImage &image)
{
    switch (action) {
    case FleetAction::Upgrade: return {};
    case FleetAction::SkipOtherHardware:
        return "the file is made for hardware code " + std::to_string(image.hardwareCode) + ", the node has " +
               std::to_string(node.hardwareCode);
    case FleetAction::SkipSameVersion: return "it runs this version already (--force upgrades it all the same)";
    case FleetAction::SkipNoAddress: return "it has no IP address; configure it first";
    case FleetAction::SkipNoBoot: return "it has no boot program to replace";
    case FleetAction::SkipClash: return "its MAC address answers from two addresses";
    case FleetAction::NotFound: return "it did not answer";
    case FleetAction::AlreadyDone: return "done in the run resumed";
    }
    return {};
}

std::vector<FleetPlanRow> MakeFleetPlan(const std::vector<FleetNode> &found, const FleetImage &image,
                                        const FleetSelection &selection)
{
    std::vector<FleetNode> chosen;
    if (selection.all) {
        chosen = found;
        std::sort(chosen.begin(), chosen.end(), [](const FleetNode &a, const FleetNode &b) {
            return LoadBE32(a.address.data()) < LoadBE32(b.address.data());
        });
    } else {
        for (const MacAddress &mac : selection.macs) {
            const auto it = std::find_if(found.begin(), found.end(), [&](const FleetNode &n) { return n.mac == mac; });
            if (it != found.end()) {
                chosen.push_back(*it);
            } else {
                // A named MAC that did not answer still gets a row. NotFound is tested first
                // below, so its empty facts pick no other action.
                FleetNode missing;
                missing.mac = mac;
                chosen.push_back(missing);
            }
        }
    }
    std::vector<FleetPlanRow> rows;
    std::set<MacAddress> seen;
    for (const FleetNode &node : chosen) {
        // The first entry of a MAC keeps the row; with all, that is the entry with the lower
        // address.
        if (!seen.insert(node.mac).second)
            continue; // named twice, or heard at two addresses: one row
        FleetPlanRow row;
        row.node = node;
        row.versionAfter = image.version;
        const bool missing = !selection.all && std::none_of(found.begin(), found.end(),
                                                            [&](const FleetNode &n) { return n.mac == node.mac; });
        // The first test that holds gives the action, and none holding leaves Upgrade. Example:
        // image hardware code 7 and node code 5 give SkipOtherHardware with "the file is made for
        // hardware code 7, the node has 5".
        if (missing)
            row.action = FleetAction::NotFound;
        else if (selection.done.count(node.mac))
            row.action = FleetAction::AlreadyDone;
        else if (node.clash)
            row.action = FleetAction::SkipClash;
        else if (node.address == Ipv4Address{})
            row.action = FleetAction::SkipNoAddress;
        else if (node.hardwareCode != image.hardwareCode)
            row.action = FleetAction::SkipOtherHardware;
        else if (image.target == 1 && !node.hasBoot)
            row.action = FleetAction::SkipNoBoot;
        else if (!selection.force && !image.version.empty() && node.version == image.version)
            row.action = FleetAction::SkipSameVersion;
        row.reason = FleetActionReason(row.action, row.node, image);
        rows.push_back(row);
    }
    return rows;
}

// FleetWaves(5, 9, 0, 0) keeps 5 nodes, all 5 of them canaries, 1 at a time, and halts after the
// first failure; a negative count becomes 0.
FleetWaves::FleetWaves(int count, int canary, int parallel, int maxFailures)
    : count_(std::max(count, 0)), canary_(std::clamp(canary, 0, std::max(count, 0))),
      parallel_(std::max(parallel, 1)), maxFailures_(std::max(maxFailures, 1))
{
}

std::vector<int> FleetWaves::Next()
{
    std::vector<int> start;
    if (Stopping())
        return start;
    // The canaries one after another: the next only when the one before has ended.
    if (canaryDone_ < canary_) {
        if (running_ == 0 && next_ < canary_) {
            start.push_back(next_++);
            ++running_;
        }
        return start;
    }
    // Example with count 6, canary 2, parallel 3: Next gives {0}, after 0 ends {1}, after 1 ends
    // {2, 3, 4}, then {5} once one of these ends.
    while (running_ < parallel_ && next_ < count_) {
        start.push_back(next_++);
        ++running_;
    }
    return start;
}

void FleetWaves::Finished(int node, bool ok)
{
    if (running_ > 0)
        --running_;
    if (!ok)
        ++failures_;
    // A canary counts as done whether it failed or not; failures stop further starts only through
    // Halted.
    if (node < canary_)
        ++canaryDone_;
}

} // namespace tarnlink
