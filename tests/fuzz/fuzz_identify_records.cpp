// Identify replies as they come off the network, and the node records made of them. Any
// datagram is judged without reading past its received bytes; an accepted reply becomes a
// record whose texts, list line and version lines never reach beyond the record's own
// slots; and a run of replies merged into a node table keeps the table's rules: one record
// per MAC address, new records in the lowest empty slot, at most 256 records.
//
// The input is read twice: once as one raw datagram, and once as a run of replies made
// well formed from it (each a control byte and up to 416 bytes of body), so that the
// accepting paths and the table are explored as well as the refusals.
#include "discovery/wire/identify.h"
#include "discovery/wire/node_details.h"
#include "discovery/wire/node_table.h"
#include "transport/wire/message_header.h"
#include "transport/wire/printable_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace tarnlink;

namespace {

constexpr std::size_t ReceiveBufferLength = 2048;
constexpr std::size_t SeedBodyLength = NodeRecordLength;
// Control byte of a seed.
constexpr std::uint8_t SeedLongReply = 0x01;  // 672 bytes instead of 416
constexpr std::uint8_t SeedSmallMac = 0x02;   // MAC 00-..-00-NN with NN from the upper bits: collisions
constexpr std::uint8_t SeedFillTable = 0x0C;  // both bits: merge variants with distinct MACs first
constexpr int FillCount = NodeTableSlots + 4; // enough to fill the table and be dropped

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// The text in a slot of the record as the accessors must give it: up to the first NUL or
// the end of the slot, whichever comes first.
std::string SlotText(const NodeRecord &record, std::size_t offset, std::size_t length)
{
    const std::uint8_t *slot = record.Bytes().data() + offset;
    const std::size_t n = static_cast<std::size_t>(std::find(slot, slot + length, 0) - slot);
    return std::string(reinterpret_cast<const char *>(slot), n);
}

void ExamineRecord(const NodeRecord &record, const std::uint8_t *reply)
{
    // The record is the reply's first 416 bytes; only the hardware code and the port are
    // turned around.
    const auto &bytes = record.Bytes();
    for (std::size_t i = 0; i < NodeRecordLength; ++i) {
        if (i >= RecordHardwareCodeOffset && i < RecordHardwareCodeOffset + 4)
            Check(bytes[i] == reply[RecordHardwareCodeOffset + 3 - (i - RecordHardwareCodeOffset)]);
        else if (i >= RecordPortOffset && i < RecordPortOffset + 2)
            Check(bytes[i] == reply[RecordPortOffset + 1 - (i - RecordPortOffset)]);
        else
            Check(bytes[i] == reply[i]);
    }
    Check(record.HardwareCode() == LoadBE32(reply + RecordHardwareCodeOffset));

    const struct {
        std::string (NodeRecord::*get)(TextLine) const;
        std::size_t offsets[3];
    } groups[] = {
        {&NodeRecord::ApplicationText,
         {RecordApplicationText1Offset, RecordApplicationText2Offset, RecordApplicationText3Offset}},
        {&NodeRecord::BootText, {RecordBootText1Offset, RecordBootText2Offset, RecordBootText3Offset}},
        {&NodeRecord::UnitText, {RecordUnitText1Offset, RecordUnitText2Offset, RecordUnitText3Offset}},
    };
    const TextLine lines[] = {TextLine::First, TextLine::Second, TextLine::Third};
    for (const auto &group : groups)
        for (int i = 0; i < 3; ++i)
            Check((record.*group.get)(lines[i]) == SlotText(record, group.offsets[i], RecordTextLength));
    Check(record.NetworkName() == SlotText(record, RecordNetworkNameOffset, RecordNetworkNameLength));

    // The list line holds every piece whole: it ends with the host address.
    const std::string line = LocatedListLine(record);
    const auto host = record.PrimaryHost();
    char hostText[32];
    std::snprintf(hostText, sizeof hostText, ",  HOST=%3u.%3u.%3u.%3u", host[0], host[1], host[2], host[3]);
    Check(line.rfind("IP=", 0) == 0);
    Check(line.size() >= std::strlen(hostText) && line.compare(line.size() - std::strlen(hostText), std::string::npos, hostText) == 0);
    Check(line.find(MacText(record)) != std::string::npos);
    Check(MacText(record).size() == 17 && MacDisplayText(record).size() == 27);

    const BootVersion boot = BootVersionLine(record);
    Check(boot.nodeBootState == 1 || boot.nodeBootState == 2);
    Check(boot.bootUpgradeAllowed == (boot.nodeBootState == 2));
    Check(boot.line.size() <= 3 * RecordTextLength + 4 || boot.line.rfind("Single application", 0) == 0);
    const std::string app = ApplicationVersionLine(record, true);
    // The node's texts as they are shown: printable, every byte in its place.
    Check(app == PrintableLatin1(record.ApplicationText(TextLine::First)) + " " +
                     PrintableLatin1(record.ApplicationText(TextLine::Second)) + " - " +
                     PrintableLatin1(record.ApplicationText(TextLine::Third)));
    for (const std::string *shownText : {&app, &boot.line, &line})
        for (const char c : *shownText)
            Check(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) != 0x7F &&
                  (static_cast<unsigned char>(c) < 0x80 || static_cast<unsigned char>(c) >= 0xA0));
    const std::string shown = ApplicationVersionLine(record, false);
    Check(shown == app || shown == "Not present.");

    const int keyIndex = KeySizeListIndex(record.KeySizeCode());
    Check(keyIndex >= 0 && keyIndex <= 3);
    int productClass = 7;
    int memoryMapClass = 9;
    ClassifyHardwareCode(record.HardwareCode(), productClass, memoryMapClass);
    Check(productClass >= -1 && productClass <= 4);
    Check(memoryMapClass == 9 ? productClass == -1 : memoryMapClass >= 0 && memoryMapClass <= 4);
}

// Merges a record and checks what the table says about it.
void MergeAndCheck(NodeTable &table, const NodeRecord &record, bool checkUnique)
{
    const int before = table.Count();
    const NodeTable::MergeResult result = table.Merge(record);
    switch (result.outcome) {
    case NodeTable::Outcome::Refreshed:
        Check(result.replacedSlot == -1 && table.Count() == before);
        break;
    case NodeTable::Outcome::Added:
        // The lowest empty slot: every slot below it is occupied.
        for (int s = 0; s < result.slot; ++s)
            Check(table.Occupied(s));
        Check(table.Count() == before + (result.replacedSlot >= 0 ? 0 : 1));
        break;
    case NodeTable::Outcome::Dropped:
        Check(result.slot == -1 && table.Count() == NodeTableSlots - (result.replacedSlot >= 0 ? 1 : 0));
        break;
    }
    if (result.slot >= 0) {
        const NodeRecord *kept = table.At(result.slot);
        Check(kept && kept->Mac() == record.Mac() && kept->Age() == FreshNodeAge);
        Check(kept->Ip() == record.Ip() && kept->HardwareCode() == record.HardwareCode());
    }
    Check(table.Count() <= NodeTableSlots);
    if (checkUnique) {
        std::set<MacAddress> macs;
        for (int s = 0; s < NodeTableSlots; ++s)
            if (const NodeRecord *r = table.At(s))
                Check(macs.insert(r->Mac()).second);
    }
}

std::vector<std::uint8_t> WellFormedReply(std::uint8_t control, const std::uint8_t *body, std::size_t bodyLength)
{
    std::vector<std::uint8_t> reply((control & SeedLongReply) ? IdentifyLongReplyLength : IdentifyReplyLength, 0);
    std::memcpy(reply.data(), body, std::min(bodyLength, reply.size()));
    StoreBE32(IdentifyMarker, reply.data() + MarkerOffset);
    StoreBE32(IdentificationReplyCode, reply.data() + ReplyCodeOffset);
    if (control & SeedSmallMac) {
        std::memset(reply.data() + RecordMacOffset, 0, 6);
        reply[RecordMacOffset + 5] = static_cast<std::uint8_t>(control >> 4);
    }
    SealMessage(reply.data(), reply.size());
    return reply;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // One raw datagram, in a buffer of exactly its size.
    const std::size_t count = std::min(size, ReceiveBufferLength);
    auto exact = std::make_unique<std::uint8_t[]>(count ? count : 1);
    std::memcpy(exact.get(), data, count);
    if (IdentifyReplyAcceptable(exact.get(), count)) {
        Check(count == IdentifyReplyLength || count == IdentifyLongReplyLength);
        Check(ChecksumMatches(exact.get(), count));
        ExamineRecord(RecordFromReply(exact.get(), count), exact.get());
    }

    // A run of well-formed replies merged into a table.
    NodeTable table;
    std::size_t at = 0;
    int seeds = 0;
    while (at < size && seeds < 64) {
        const std::uint8_t control = data[at++];
        const std::size_t bodyLength = std::min(SeedBodyLength, size - at);
        const std::vector<std::uint8_t> reply = WellFormedReply(control, data + at, bodyLength);
        at += bodyLength;
        ++seeds;
        Check(IdentifyReplyAcceptable(reply.data(), reply.size()));
        const NodeRecord record = RecordFromReply(reply.data(), reply.size());
        ExamineRecord(record, reply.data());
        if ((control & SeedFillTable) == SeedFillTable && table.Count() < NodeTableSlots) {
            NodeRecord variant = record;
            for (int i = 0; i < FillCount; ++i) {
                variant.SetMac({0xF0, 0, 0, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)});
                MergeAndCheck(table, variant, false);
            }
        }
        MergeAndCheck(table, record, true);
    }
    return 0;
}
