/*
 * Parses commissioning-plan CSV text into rows and checks them against the nodes that answered.
 * The first line that is neither blank nor a # comment is the header, and every later one becomes
 * a row through the helpers below. Both ParseSitePlan and CheckSitePlan stop at the first fault,
 * with a message that starts with its line.
 */
#include "fleet/wire/site_plan.h"

#include "transport/wire/printable_text.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

namespace tarnlink {

namespace {

constexpr std::size_t MaxNameLength = 32;

// Strips spaces, tabs and carriage returns at both ends, so a line ending in CR LF loses its CR.
std::string Trim(std::string_view s)
{
    const std::size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string_view::npos)
        return {};
    return std::string(s.substr(a, s.find_last_not_of(" \t\r") - a + 1));
}

// One CSV line into its cells: quoted cells may hold commas and doubled quotes.
bool SplitCsv(std::string_view line, std::vector<std::string> &cells)
{
    cells.clear();
    std::string cell;
    bool quoted = false;
    bool wasQuoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one: "x ""y""",z gives the cells x "y" and
            // z.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == '"' && Trim(cell).empty()) {
            quoted = true;
            wasQuoted = true;
            cell.clear();
        } else if (c == ',') {
            cells.push_back(wasQuoted ? cell : Trim(cell));
            cell.clear();
            wasQuoted = false;
        } else {
            cell += c;
        }
    }
    // An unclosed quote makes the line a fault rather than a cell running to its end.
    if (quoted)
        return false;
    cells.push_back(wasQuoted ? cell : Trim(cell));
    return true;
}

std::optional<Ipv4Address> Ip(const std::string &text)
{
    unsigned a, b, c, d;
    char tail;
    if (std::sscanf(text.c_str(), "%3u.%3u.%3u.%3u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 || b > 255 || c > 255 ||
        d > 255)
        return std::nullopt;
    return Ipv4Address{static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(c),
                       static_cast<std::uint8_t>(d)};
}

std::optional<MacAddress> Mac(const std::string &text)
{
    unsigned m[6];
    char tail;
    const bool colons = std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5], &tail) == 6;
    const bool dashes = std::sscanf(text.c_str(), "%2x-%2x-%2x-%2x-%2x-%2x%c", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5], &tail) == 6;
    // Either scan may match; the failing one stops after its first field, which it reads to the
    // same value. The length of 17 refuses short parts such as 1:2:3:4:5:6.
    if (text.size() != 17 || (!colons && !dashes))
        return std::nullopt;
    MacAddress mac{};
    for (int i = 0; i < 6; ++i)
        mac[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(m[i]);
    return mac;
}

std::string Dotted(const Ipv4Address &a)
{
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

std::string MacColons(const MacAddress &m)
{
    char text[24];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return text;
}

} // namespace

SitePlan ParseSitePlan(std::string_view text)
{
    SitePlan plan;
    static const char *const Columns[] = {"mac", "ip", "mask", "gateway", "host", "secondary_host", "name", "dhcp"};
    std::map<std::string, std::size_t> column; // name → cell index
    std::vector<std::string> cells;
    int number = 0;
    bool header = false;
    std::set<MacAddress> macs;
    // The condition at <= size reads a last line without a newline. A trailing newline adds one
    // empty line, which is skipped. number counts blank and comment lines too, so it is the line
    // in the file.
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        const std::string where = "line " + std::to_string(number) + ": ";
        if (Trim(line).empty() || Trim(line)[0] == '#')
            continue;
        if (!SplitCsv(line, cells)) {
            plan.error = where + "a quoted cell is not closed";
            return plan;
        }
        // Columns may come in any order, and all but mac may be left out. A missing column reads
        // as an empty cell, which keeps the node's value.
        if (!header) {
            for (std::size_t i = 0; i < cells.size(); ++i) {
                const std::string name = Trim(cells[i]);
                if (std::find(std::begin(Columns), std::end(Columns), name) == std::end(Columns)) {
                    plan.error = where + "'" + PrintableUtf8(name) + "' is not a column of a plan (mac, ip, mask, gateway, "
                                 "host, secondary_host, name, dhcp)";
                    return plan;
                }
                if (!column.emplace(name, i).second) {
                    plan.error = where + "the column " + name + " is given twice";
                    return plan;
                }
            }
            if (!column.count("mac")) {
                plan.error = where + "the header has no column mac";
                return plan;
            }
            header = true;
            continue;
        }
        if (cells.size() != column.size()) {
            plan.error = where + std::to_string(cells.size()) + " cells, the header has " + std::to_string(column.size());
            return plan;
        }
        SitePlanRow row;
        row.line = number;
        auto cell = [&](const char *name) -> std::string {
            const auto it = column.find(name);
            return it == column.end() ? std::string() : cells[it->second];
        };
        const auto mac = Mac(cell("mac"));
        if (!mac) {
            plan.error = where + "'" + PrintableUtf8(cell("mac")) + "' is not a MAC address";
            return plan;
        }
        row.mac = *mac;
        // One row per MAC; messages print it in lowercase colon form whichever separator the file
        // used.
        if (!macs.insert(*mac).second) {
            plan.error = where + "the MAC address " + MacColons(*mac) + " has a row already";
            return plan;
        }
        for (auto [name, field] : {std::pair{"ip", &row.ip}, std::pair{"mask", &row.mask}, std::pair{"gateway", &row.gateway},
                                   std::pair{"host", &row.host}, std::pair{"secondary_host", &row.secondaryHost}}) {
            const std::string value = cell(name);
            if (value.empty())
                continue;
            const auto address = Ip(value);
            if (!address) {
                plan.error = where + name + ": '" + PrintableUtf8(value) + "' is not an IPv4 address";
                return plan;
            }
            *field = *address;
        }
        if (row.ip && (*row.ip == Ipv4Address{} || (*row.ip)[0] == 127 || (*row.ip)[0] >= 224)) {
            plan.error = where + "ip: " + Dotted(*row.ip) + " is no address for a node";
            return plan;
        }
        if (const std::string name = cell("name"); !name.empty()) {
            // Only bytes 0x20 to 0x7E pass, so a tab or any UTF-8 multi-byte character refuses the
            // name.
            const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
                return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
            });
            if (!plain || name.size() > MaxNameLength) {
                plan.error = where + "name: printable ASCII characters only, at most 32";
                return plan;
            }
            row.name = name;
        }
        if (const std::string dhcp = cell("dhcp"); !dhcp.empty()) {
            // Only lowercase on or off, exactly.
            if (dhcp != "on" && dhcp != "off") {
                plan.error = where + "dhcp: '" + PrintableUtf8(dhcp) + "' is neither on nor off";
                return plan;
            }
            row.dhcp = dhcp == "on";
        }
        plan.rows.push_back(row);
    }
    // Reached when the text holds only blank and comment lines.
    if (!header)
        plan.error = "the plan has no header line";
    return plan;
}

std::string CheckSitePlan(const SitePlan &plan, const std::vector<SiteNode> &found)
{
    std::map<Ipv4Address, int> given;
    for (const SitePlanRow &row : plan.rows) {
        const std::string where = "line " + std::to_string(row.line) + ": ";
        if (std::none_of(found.begin(), found.end(), [&](const SiteNode &n) { return n.mac == row.mac; }))
            return where + "no node with the MAC address " + MacColons(row.mac) + " answered";
        // A row without ip still needs its MAC among the nodes found, but it skips the address
        // checks.
        if (!row.ip)
            continue;
        if (const auto [it, added] = given.emplace(*row.ip, row.line); !added)
            return where + "the address " + Dotted(*row.ip) + " is given to line " + std::to_string(it->second) +
                   " too";
        // The row's own node may already answer at the address. The comparison is with the
        // addresses answered on now, so a plan that swaps two nodes' addresses is refused.
        for (const SiteNode &n : found)
            if (n.address == *row.ip && n.mac != row.mac)
                return where + "the node " + MacColons(n.mac) + " answers at " + Dotted(*row.ip) + " already";
    }
    return {};
}

} // namespace tarnlink
