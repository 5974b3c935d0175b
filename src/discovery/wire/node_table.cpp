/*
 * Checks raw identify replies, turns accepted ones into records, and keeps records in 256 owned
 * slots. Merge refreshes, replaces or adds records so that each MAC keeps one record, or one per
 * address during a clash.
 */
#include "discovery/wire/node_table.h"

#include "discovery/wire/identify.h"
#include "transport/wire/message_header.h"

namespace tarnlink {

// The length must be exactly one of the two reply sizes; `bytes` must hold `count` bytes. The &&
// stops early, so the checksum is computed only after the marker and the reply code match.
bool IdentifyReplyAcceptable(const std::uint8_t *bytes, std::size_t count)
{
    if (count != IdentifyReplyLength && count != IdentifyLongReplyLength)
        return false;
    return LoadBE32(bytes + MarkerOffset) == IdentifyMarker &&
           LoadBE32(bytes + ReplyCodeOffset) == IdentificationReplyCode && ChecksumMatches(bytes, count);
}

NodeRecord RecordFromReply(const std::uint8_t *bytes, std::size_t count)
{
    NodeRecord record = NodeRecord::FromBytes(bytes, count);
    // The only conversion a record gets; converting again would swap the hardware code and port
    // back.
    record.ConvertToHostOrder();
    return record;
}

namespace {

bool SameAddressing(const NodeRecord &a, const NodeRecord &b)
{
    return a.Ip() == b.Ip() && a.Mask() == b.Mask() && a.Gateway() == b.Gateway() &&
           a.PrimaryHost() == b.PrimaryHost() && a.HardwareCode() == b.HardwareCode() && a.Port() == b.Port();
}

} // namespace

// Works in three passes: refresh a matching record in place, free the MAC's leftover records, then
// add to the lowest empty slot if nothing was refreshed.
NodeTable::MergeResult NodeTable::Merge(const NodeRecord &record, bool clash)
{
    auto sameNode = [&](const NodeRecord &existing) {
        return existing.Mac() == record.Mac() && (!clash || existing.Ip() == record.Ip());
    };
    int refreshed = -1;
    for (int slot = 0; slot < NodeTableSlots && refreshed < 0; ++slot) {
        NodeRecord *existing = At(slot);
        if (existing && sameNode(*existing) && SameAddressing(*existing, record)) {
            *existing = record;
            // The copy brings in the reply's bytes 154-155, so the age has to be set again after
            // it.
            existing->SetAge(FreshNodeAge);
            refreshed = slot;
        }
    }
    // What is left of the MAC (of this address only, during a clash) is freed: the record
    // the reply replaces, and once a clash is over the records of the MAC's other addresses.
    int replaced = -1;
    int pruned = 0;
    // Frees every other slot of the same node. Example: the MAC sits in slots 3 and 7 with changed
    // addresses, so slot 3 becomes replacedSlot and slot 7 counts as pruned = 1.
    for (int slot = 0; slot < NodeTableSlots; ++slot) {
        const NodeRecord *existing = At(slot);
        if (slot == refreshed || !existing || !sameNode(*existing))
            continue;
        Free(slot);
        if (refreshed < 0 && replaced < 0)
            replaced = slot;
        else
            ++pruned;
    }
    if (refreshed >= 0)
        return {Outcome::Refreshed, refreshed, -1, pruned};
    // Runs after the frees, so a replaced slot can take the new record again.
    for (int slot = 0; slot < NodeTableSlots; ++slot) {
        if (!slots_[static_cast<std::size_t>(slot)]) {
            slots_[static_cast<std::size_t>(slot)] = std::make_unique<NodeRecord>(record);
            slots_[static_cast<std::size_t>(slot)]->SetAge(FreshNodeAge);
            return {Outcome::Added, slot, replaced, pruned};
        }
    }
    // The freed slots stay freed even though the new record is not stored.
    return {Outcome::Dropped, -1, replaced, pruned};
}

// Returns null for an index out of range, so Occupied is false for it.
const NodeRecord *NodeTable::At(int slot) const
{
    if (slot < 0 || slot >= NodeTableSlots)
        return nullptr;
    return slots_[static_cast<std::size_t>(slot)].get();
}

NodeRecord *NodeTable::At(int slot)
{
    if (slot < 0 || slot >= NodeTableSlots)
        return nullptr;
    return slots_[static_cast<std::size_t>(slot)].get();
}

int NodeTable::Count() const
{
    int n = 0;
    for (const auto &s : slots_)
        n += s ? 1 : 0;
    return n;
}

void NodeTable::Free(int slot)
{
    if (slot >= 0 && slot < NodeTableSlots)
        slots_[static_cast<std::size_t>(slot)].reset();
}

void NodeTable::Clear()
{
    for (auto &s : slots_)
        s.reset();
}

// Replaces whatever the slot held with a copy of `record`; an index out of range is ignored.
void NodeTable::Put(int slot, const NodeRecord &record)
{
    if (slot >= 0 && slot < NodeTableSlots)
        slots_[static_cast<std::size_t>(slot)] = std::make_unique<NodeRecord>(record);
}

} // namespace tarnlink
