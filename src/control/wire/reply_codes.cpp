/*
 * Maps node reply codes to texts and string numbers, and sorts each message received on a
 * configuration socket. DispatchConfReply picks the reply family from the command word. CheckReply
 * then holds the message to that family's exact length, marker and checksum, and turns its reply
 * code into text through the code table. Anything unlisted that starts with byte 2 is routed to
 * production handling. The tables are constant, so every function depends only on its arguments.
 */
#include "control/wire/reply_codes.h"

#include "transport/wire/message_header.h"

namespace tarnlink {
namespace {

struct ReplyCodeEntry {
    int stringId;
    const char *text;
};

// Shared by every gap in the table and by any code above 53, so lookups never fail.
constexpr ReplyCodeEntry UnknownResponse{113, "Unknown response."};

// Indexed by reply code, 0 to 53.
constexpr ReplyCodeEntry ReplyCodes[HighestReplyCode + 1] = {
    UnknownResponse,
    {126, "Enquiry information."},
    {125, "Flash mode has started."},
    {124, "Line flashed OK."},
    {114, "Incorrect data length in message."},
    {115, "Incorrect start marker in message."},
    {116, "Checksum failure."},
    {117, "Incorrect hardware code."},
    {227, "Incorrect port number"},
    {118, "Wait"},
    {119, "Line has not flashed correctly in upgrade process."},
    {120, "Unknown mode of operation encountered."},
    {121, "Unsupported mode of operation encountered."},
    {122, "The netcore block has been sucessfully moved."},
    {228, "Unknown command."},
    {127, "The higher flash memory bank has not erased."},
    {128, "The command received was not meaningful during this process."},
    {123, "The main application block has been loaded."},
    {226, "Identification"},
    {112, "Configuration Accepted."},
    {135, "Production Configuration Accepted."},
    {210, "memory Information"},
    {211, "Entering boot mode."},
    {212, "Entering application mode."},
    {215, "The line length is not a multiple of the smallest line that this flash memory supports."},
    {225, "The line address is below the main boot area."},
    {224, "The line address is above the main boot area."},
    {230, "Cannot upgrade main boot from the main boot instance."},
    {221, "Cannot erase main boot from the main boot instance."},
    {223, "The line address is below the main application area."},
    {222, "The line address is above the main application area."},
    {229, "Cannot upgrade main application from the main Application instance."},
    {220, "Cannot erase main application from the main Application instance."},
    {216, "Block erased but more to go."},
    {217, "All blocks now erased."},
    {218, "Block NOT erased."},
    {231, "Cannot enter boot mode."},
    {232, "Cannot enter application mode."},
    UnknownResponse, // 38
    UnknownResponse, // 39
    UnknownResponse, // 40
    UnknownResponse, // 41
    UnknownResponse, // 42
    {245, "BGA Memory is OK"},
    {246, "BGA Memory has FAILED"},
    UnknownResponse, // 45
    {247, "Warmstart has been scheduled"},
    {248, "The node has been scheduled to coldstart"},
    {249, "The IP configuration has been scheduled to initialise"},
    {254, "Encryption command effected."},
    {255, "Encryption command failed."},
    {258, "Encryption initialisation has failed."},
    {284, "Encryption command incorrect."},
    {286, "The flash bank has been requested to alternate."},
};

// Bounds the index before the table is read: code 46 yields "Warmstart has been scheduled", while
// 60 falls past 53 and yields the unknown entry.
const ReplyCodeEntry &Entry(std::uint32_t code)
{
    return code <= HighestReplyCode ? ReplyCodes[code] : UnknownResponse;
}

// The command lists are disjoint, so at most one family matches a command. commandCount limits the
// search to the listed entries, so the zero padding of a one-command family never matches command
// word 0.
constexpr ReplyFamily ReplyFamilies[] = {
    {{2, 8, 10, 11}, 4, FlashLength, FlashMarker, FlashReplyA},
    {{3, 9}, 2, FlashLength, FlashMarker, FlashReplyB},
    {{5}, 1, IpConfigLength, IpConfigMarker, ConfigReply},
    {{6}, 1, ProdConfigLength, ProdConfigMarker, ProdConfigReply},
    {{7, 15}, 2, EngineeringReplyLength, EngineeringMarker, MemoryReply},
    {{16, 17, 18, 21}, 4, FlashLength, FlashMarker, CommandReply},
    {{19, 20}, 2, EncryptionLength, EncryptionMarker, EncryptionReply},
};

} // namespace

const char *ReplyCodeText(std::uint32_t code)
{
    return Entry(code).text;
}

int ReplyCodeStringId(std::uint32_t code)
{
    return Entry(code).stringId;
}

// A linear scan that returns the first entry with that number; number 113 occurs several times,
// but always with the same text.
const char *ReplyStringById(int id)
{
    for (const ReplyCodeEntry &entry : ReplyCodes)
        if (entry.stringId == id)
            return entry.text;
    return nullptr;
}

const ReplyFamily *ReplyFamilyOfCommand(std::uint32_t command)
{
    for (const ReplyFamily &family : ReplyFamilies)
        for (std::size_t i = 0; i < family.commandCount; ++i)
            if (family.commands[i] == command)
                return &family;
    return nullptr;
}

std::optional<ReplyVerdict> CheckReply(const ReplyFamily &family, const std::uint8_t *bytes, std::size_t count)
{
    // The second test keeps the reply-code read in bounds even for a family whose length is
    // shorter than the code field.
    if (count != family.length || count < ReplyCodeOffset + 4)
        return std::nullopt;
    if (LoadBE32(bytes + MarkerOffset) != family.marker || !ChecksumMatches(bytes, count))
        return std::nullopt;
    const std::uint32_t code = LoadBE32(bytes + ReplyCodeOffset);
    // The memory view answers its own command with "OK" rather than the code's text.
    if (LoadBE32(bytes + CommandOffset) == CmdEngineeringView && code == ReplyCodeMemoryInformation)
        return ReplyVerdict{family.slot, "OK"};
    return ReplyVerdict{family.slot, ReplyCodeText(code)};
}

ConfDispatch DispatchConfReply(const std::uint8_t *bytes, std::size_t count)
{
    // An empty message has no first byte to test.
    if (count == 0)
        return {ConfRoute::Ignored, std::nullopt};
    // A message shorter than the command word gets no family, so it can only be production or
    // ignored.
    const ReplyFamily *family =
        count >= CommandOffset + 4 ? ReplyFamilyOfCommand(LoadBE32(bytes + CommandOffset)) : nullptr;
    if (family) {
        auto verdict = CheckReply(*family, bytes, count);
        return {verdict ? ConfRoute::Slot : ConfRoute::Dropped, verdict};
    }
    // A listed command wins over the start byte: a message beginning with 2 whose command word a
    // family lists goes to that family, and is dropped if its checks fail.
    if (bytes[0] == ProductionFrameStart)
        return {ConfRoute::Production, std::nullopt};
    return {ConfRoute::Ignored, std::nullopt};
}

} // namespace tarnlink
