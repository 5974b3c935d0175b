// Feeds arbitrary bytes to the readers of what the ARP entry helper and the journal take
// from outside: the journal file (which a user can edit), the helper's words, and the
// kernel's netlink answers. Each must end with a verdict, and what it accepts must come
// out again as it went in.
#include "fieldlog/wire/neigh_journal_text.h"
#include "platform/wire/neigh_netlink.h"
#include "platform/wire/neigh_request.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace tarnlink;

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);

    // The journal: every open entry and every unreadable line has a line number in it, and
    // a line that parses is written as one that reads back the same.
    const JournalReading reading = ReadJournalText(text);
    int lines = 1;
    for (char c : text)
        lines += c == '\n' ? 1 : 0;
    for (const JournalReading::Open &open : reading.open)
        Check(open.line >= 1 && open.line <= lines);
    for (const JournalReading::Unreadable &bad : reading.unreadable)
        Check(bad.line >= 1 && bad.line <= lines && !bad.reason.empty());
    const std::string_view firstLine = text.substr(0, text.find('\n'));
    std::string reason;
    if (const auto parsed = ParseJournalLine(firstLine, reason)) {
        const std::string written = FormatJournalLine(parsed->first, parsed->second);
        const auto again = ParseJournalLine(std::string_view(written).substr(0, written.size() - 1), reason);
        Check(again && again->first == parsed->first && again->second.SameEntry(parsed->second) &&
              again->second.at == parsed->second.at);
    } else {
        Check(!reason.empty());
    }

    // The helper's words, split at blanks as a shell would hand them over.
    std::vector<std::string_view> words;
    for (std::size_t start = 0; start < size;) {
        const std::size_t blank = std::min(text.find(' ', start), size);
        if (blank > start)
            words.push_back(text.substr(start, blank - start));
        start = blank + 1;
    }
    const NeighParse parse = ParseNeighRequest(words);
    Check(parse.request.has_value() == (parse.exit == NeighExit::Done));
    if (parse.request) {
        Check(!AddressRefusal(parse.request->ip) && !MacRefusal(parse.request->mac));
        Check(ParseDottedQuad(DottedText(parse.request->ip)) == parse.request->ip);
        Check(ParseMacAddress(ColonMacText(parse.request->mac)) == parse.request->mac);
    }

    // The kernel's answers: every message stays inside the buffer.
    SplitNetlink(data, size, [&](const NetlinkPart &part) {
        Check(part.payload >= data && part.payload + part.payloadLength <= data + size);
        (void)NetlinkErrorOf(part);
        (void)DecodeLink(part);
        (void)DecodeAddress(part);
        if (const std::optional<NeighEntry> e = DecodeNeighbour(part)) {
            std::string why;
            (void)JudgeAdd(e, MacBytes{2, 0, 0, 0, 0, 1}, why);
            (void)JudgeDelete(e, MacBytes{2, 0, 0, 0, 0, 1}, why);
        }
    });
    return 0;
}
