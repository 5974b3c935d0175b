// The commissioning plan of a site: a CSV file with the header
//   mac,ip,mask,gateway,host,secondary_host,name,dhcp
// and a row for each node to configure; an empty cell keeps the node's value. Pure: the
// file's text in, rows or the first fault (with its line) out, and the checks that need the
// nodes found.
#pragma once

#include "discovery/wire/node_record.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnlink {

struct SitePlanRow {
    int line = 0; // in the file, for messages
    MacAddress mac{};
    std::optional<Ipv4Address> ip, mask, gateway, host, secondaryHost;
    std::optional<std::string> name;
    std::optional<bool> dhcp;
};

struct SitePlan {
    std::vector<SitePlanRow> rows;
    std::string error; // "line N: ..." for the first fault; then no row is to be used
};

SitePlan ParseSitePlan(std::string_view text);

// What a node found answers as: its MAC and its address.
struct SiteNode {
    MacAddress mac{};
    Ipv4Address address{};
};

// The checks before anything is sent: every row's MAC is among the nodes found, no address
// is given to two nodes, and no address of the plan is one that another node (not the
// row's) answers on. Returns "" or the first fault.
std::string CheckSitePlan(const SitePlan &plan, const std::vector<SiteNode> &found);

} // namespace tarnlink
