// The node table: 256 slots, each empty or owning one node record, and the merge of an
// accepted identify reply into it. Pure code: the dialog decides what the list shows.
#pragma once

#include "discovery/wire/node_record.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace tarnlink {

constexpr int NodeTableSlots = 256;
constexpr std::uint16_t FreshNodeAge = 3; // discovery ticks a node lives after each reply

// The checks an identify reply must pass before anything else looks at it: 416 or 672
// bytes, the identify marker, reply code 18, and a checksum over every received byte.
bool IdentifyReplyAcceptable(const std::uint8_t *bytes, std::size_t count);

// The record an accepted reply becomes: its first 416 bytes, hardware code and port in
// host order. Call only after IdentifyReplyAcceptable.
NodeRecord RecordFromReply(const std::uint8_t *bytes, std::size_t count);

class NodeTable {
public:
    enum class Outcome {
        Refreshed, // same node, same addresses: copied over in place, list unchanged
        Added,     // new record in the lowest empty slot: the list must be rebuilt
        Dropped,   // no empty slot
    };
    struct MergeResult {
        Outcome outcome;
        int slot;           // where the record is now (-1 when dropped)
        int replacedSlot;   // slot of a record with the same MAC that was freed, or -1
        int pruned = 0;     // further records of the MAC freed (left from a clash)
    };

    // Merges a record made by RecordFromReply. A record with the same MAC and the same IP
    // address, mask, gateway, primary host, hardware code and port is refreshed in place.
    // One with the same MAC that differs in any of those is freed, and the reply goes into
    // the lowest empty slot, which may be below its old one. So the table holds one record
    // per MAC.
    //
    // With `clash` (the MAC has answered from two addresses in one broadcast round: a cloned
    // or forged node), records are told apart by MAC and IP address: the reply refreshes or
    // replaces the record of its own address and leaves the other address's record alone,
    // so that both can be shown. Once the clash is over, the first reply of the MAC frees
    // the records of its other addresses.
    MergeResult Merge(const NodeRecord &record, bool clash = false);

    const NodeRecord *At(int slot) const;
    NodeRecord *At(int slot);
    bool Occupied(int slot) const { return At(slot) != nullptr; }
    int Count() const;
    void Free(int slot);
    void Clear();
    // Puts a record into a given slot (direct use by tests and the simulator's tools).
    void Put(int slot, const NodeRecord &record);

private:
    std::array<std::unique_ptr<NodeRecord>, NodeTableSlots> slots_;
};

} // namespace tarnlink
