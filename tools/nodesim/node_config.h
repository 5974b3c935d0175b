// The simulator's text interface, free of sockets: node keys and their values, node files,
// fault specifications, control-channel lines and the node descriptions that `dump` prints.
// Every parser returns an error text ("" on success) and leaves its target unchanged on error.
#pragma once

#include "nodesim/sim_node.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnlink::nodesim {

std::optional<std::uint64_t> ParseUnsigned(std::string_view text, std::uint64_t max);
std::optional<Ipv4Address> ParseIpv4(std::string_view text);
std::optional<MacAddress> ParseMac(std::string_view text);
std::string FormatIpv4(const Ipv4Address &ip);
std::string FormatMac(const MacAddress &mac);

// Splits a line into words at blanks. Double quotes group blanks into a word and may start in
// the middle of one (name="Front door"); inside and outside quotes \" \\ and \xNN stand for
// the character. Returns an error for an unterminated quote or a bad escape.
std::string SplitWords(std::string_view line, std::vector<std::string> &words);

// A single value: trimmed, and unquoted when it is one quoted word.
std::string ParseValue(std::string_view raw, std::string &value);

// A text quoted so that ParseValue and SplitWords give it back unchanged.
std::string QuoteText(std::string_view text);

// Sets one key of a node (the keys are listed in NodeKeyHelp).
std::string SetNodeKey(SimNode &node, std::string_view key, std::string_view value);

// The fault part of `misbehave`: "<target> <fault words...>".
std::string ApplyMisbehave(SimNode &node, const std::vector<std::string> &words);

// Reads a node file. Two forms: `[node]` sections of key=value lines, or, in a file without
// sections, one node per line as key=value words. `#` starts a comment line. Nodes are
// appended to `nodes`, each starting from DefaultNode with its position among all nodes.
std::string LoadNodeFile(std::string_view content, std::vector<SimNode> &nodes);

// Every key of a node as key=value words, in a form SetNodeKey reads back.
std::string DescribeNode(const SimNode &node);

// Indexes of the nodes a selector names: a node index, an IP address, a MAC address, or "all".
std::string SelectNodes(const std::vector<SimNode> &nodes, std::string_view selector,
                        std::vector<std::size_t> &selected);

// A control-channel line split into its verb, node selector and the rest.
struct ControlLine {
    std::string verb;              // set, misbehave, silent, dump, requests, flash, poke, event, prodlog, quit
    std::string selector;          // empty for quit and a plain dump
    std::string key;               // set: the key
    std::string value;             // set: the value (unquoted)
    std::vector<std::string> args; // misbehave: target and fault words; silent: seconds;
                                   // flash: address and count; poke: address and hex bytes
                                   // event: the event and the door or input
};
std::string ParseControlLine(std::string_view line, ControlLine &parsed);

// Help texts for --help.
const char *NodeKeyHelp();
const char *FaultHelp();

} // namespace tarnlink::nodesim
