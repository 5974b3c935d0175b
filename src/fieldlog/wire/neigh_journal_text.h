// The journal of temporary neighbour (ARP) entries as text: a line is appended (and flushed
// to the disk) before the program adds an entry, and another after it has removed it, so
// that the next start can remove what a crash left behind. One line per event:
//
//   add 10.0.0.50 02:00:00:00:02:50 eth0 net=4026532288 boot=0c6f...-...e1 pid=4711 start=123456 at=2025-05-01T10:00:00Z
//   del 10.0.0.50 02:00:00:00:02:50 eth0 net=4026532288 boot=0c6f...-...e1 pid=4711 start=123456 at=2025-05-01T10:00:02Z
//
// An entry is the address, the MAC, the interface, and the process that added it (its
// network namespace, the boot it ran in, its process id and start time); a "del" line
// repeats the entry it closes and gives its own time. Pure: text in, entries and verdicts
// out.
#pragma once

#include "platform/wire/neigh_request.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnlink {

// A process as the journal names it: unique across boots and process-id reuse.
struct ProcessIdentity {
    std::uint64_t netns = 0;   // inode of its network namespace
    std::string bootId;        // the kernel's random id of this boot
    int pid = 0;
    std::uint64_t start = 0;   // start time, clock ticks after boot
    bool operator==(const ProcessIdentity &) const = default;
};

struct JournalEntry {
    NeighIpv4 ip{};
    MacBytes mac{};
    std::string interfaceName;
    ProcessIdentity owner;
    std::string at; // when the line was written, UTC, "YYYY-MM-DDTHH:MM:SSZ"

    // The same entry, whenever its lines were written.
    bool SameEntry(const JournalEntry &other) const
    {
        return ip == other.ip && mac == other.mac && interfaceName == other.interfaceName && owner == other.owner;
    }
};

enum class JournalWord { Add, Delete };

// One line, with its line end.
std::string FormatJournalLine(JournalWord word, const JournalEntry &entry);
// One line without its line end; nullopt with `reason` set when it does not parse.
std::optional<std::pair<JournalWord, JournalEntry>> ParseJournalLine(std::string_view line, std::string &reason);

struct JournalReading {
    struct Open {
        int line = 0; // of its "add", from 1
        JournalEntry entry;
    };
    struct Unreadable {
        int line = 0;
        std::string reason;
    };
    std::vector<Open> open;             // added and not removed, in the order of their lines
    std::vector<Unreadable> unreadable; // lines that do not parse (left as they are)
};

// The whole journal. A "del" closes the earliest open "add" of the same entry; one that
// closes nothing changes nothing. Empty lines are skipped.
JournalReading ReadJournalText(std::string_view text);

// The start time of a process from its /proc/PID/stat line (field 22, counted after the
// name in parentheses, which may itself hold blanks and parentheses).
std::optional<std::uint64_t> StartTimeFromStat(std::string_view stat);
// The inode of a namespace from its /proc/PID/ns link text ("net:[4026531840]").
std::optional<std::uint64_t> NamespaceInode(std::string_view link);

// What becomes of an entry that the journal holds open, at a start of the program.
enum class LeftEntryVerdict {
    InUse,          // its process still runs (another Tarnlink): left to it
    OtherNamespace, // made in another network namespace: left for a run there
    EarlierBoot,    // made before the computer restarted: gone with the restart
    Gone,           // the table holds no entry for the address on that interface any more
                    // (or only the system's own unresolved lookup of it)
    Changed,        // the table's entry is no longer the permanent one of ours for that MAC: left alone
    Remove,         // still there as it was made: to be removed
};
// `current`: the table's entry for the address on the entry's interface, if any;
// `ownerRunning`: whether the entry's process still runs (only asked in this boot).
LeftEntryVerdict JudgeLeftEntry(const JournalEntry &entry, const ProcessIdentity &self, bool ownerRunning,
                                const std::optional<NeighEntry> &current);

} // namespace tarnlink
