/*
 * Turns a node record into the texts and values the dialog shows. The list line, MAC texts and
 * version lines are formatted with snprintf into fixed buffers. The node's own texts pass through
 * PrintableLatin1 first. BootVersionLine compares the two boot check words and returns a line
 * together with the boot state and upgrade flags that ShowSelectedNode applies. The two remaining
 * functions map codes to list indexes and classes.
 */
#include "discovery/wire/node_details.h"

#include "transport/wire/printable_text.h"

#include <cstdio>

namespace tarnlink {

std::string LocatedListLine(const NodeRecord &record)
{
    const auto ip = record.Ip();
    const auto mac = record.Mac();
    const auto host = record.PrimaryHost();
    // The node's own texts are shown as printable text only.
    const std::string u1 = PrintableLatin1(record.UnitText(TextLine::First));
    const std::string u2 = PrintableLatin1(record.UnitText(TextLine::Second));
    const std::string u3 = PrintableLatin1(record.UnitText(TextLine::Third));
    // snprintf truncates a line that would exceed 255 characters, which long unit texts can cause.
    char line[256];
    std::snprintf(line, sizeof line,
                  "IP=%03u.%03u.%03u.%03u,  MAC=%02x-%02x-%02x-%02x-%02x-%02x,  HC=%u, %s %s, %s,  HOST=%3u.%3u.%3u.%3u",
                  ip[0], ip[1], ip[2], ip[3], mac[0], mac[1], mac[2], mac[3], mac[4], mac[5],
                  record.HardwareCode(), u1.c_str(), u2.c_str(), u3.c_str(), host[0], host[1], host[2], host[3]);
    return line;
}

std::string MacText(const NodeRecord &record)
{
    return MacText(record.Mac());
}

std::string MacText(const MacAddress &m)
{
    char text[32];
    std::snprintf(text, sizeof text, "%02x-%02x-%02x-%02x-%02x-%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return text;
}

std::string MacDisplayText(const NodeRecord &record)
{
    const auto m = record.Mac();
    char text[48];
    std::snprintf(text, sizeof text, "%02X - %02X - %02X - %02X - %02X - %02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    return text;
}

namespace {
std::string VersionText(const std::string &a, const std::string &b, const std::string &c)
{
    return PrintableLatin1(a) + " " + PrintableLatin1(b) + " - " + PrintableLatin1(c);
}
} // namespace

BootVersion BootVersionLine(const NodeRecord &record)
{
    // Equal check words mean a boot program is present: state 2, boot upgrade allowed, target not
    // reset.
    if (record.BootCheckWordA() == record.BootCheckWordB())
        return {VersionText(record.BootText(TextLine::First), record.BootText(TextLine::Second),
                            record.BootText(TextLine::Third)),
                2, true, false};
    // No boot program: state 1, boot upgrade refused, and the upgrade target goes back to
    // application.
    if (record.BootCheckWordB() == NoBootProgramCheckWord) {
        // The last byte of check word A tells which bank the single application runs from.
        const std::uint8_t bank = record.Bytes()[RecordBootCheckAOffset + 3];
        const char *text = bank == 30   ? "Single application detected - External Bank selected"
                           : bank == 97 ? "Single application detected - PSD Bank selected"
                                        : "Not present.";
        return {text, 1, false, true};
    }
    // Check words differ and neither matches the no-boot value: state 2, boot upgrade still
    // allowed, target reset.
    return {"Corrupted boot.", 2, true, true};
}

std::string ApplicationVersionLine(const NodeRecord &record, bool showAnyway)
{
    // Unequal check words give "Not present." unless showAnyway is set.
    if (record.AppCheckWordA() == record.AppCheckWordB() || showAnyway)
        return VersionText(record.ApplicationText(TextLine::First), record.ApplicationText(TextLine::Second),
                           record.ApplicationText(TextLine::Third));
    return "Not present.";
}

int KeySizeListIndex(std::uint32_t keySizeCode)
{
    switch (keySizeCode) {
    case KeySizeCode128: return 1;
    case KeySizeCode192: return 2;
    case KeySizeCode256: return 3;
    default: return 0;
    }
}

void ClassifyHardwareCode(std::uint32_t code, int &productClass, int &memoryMapClass)
{
    // The ranges do not overlap, so at most one rule sets the classes. Example: 1050 gives 0 and
    // 0; 5000 gives -1 and leaves the memory-map class unchanged.
    productClass = -1;
    if (code >= 1000 && code <= 1099) {
        productClass = 0;
        memoryMapClass = 0;
    }
    if (code >= 3000 && code <= 3999) {
        productClass = 1;
        memoryMapClass = 1;
    }
    if (code >= 1100 && code <= 1999) {
        productClass = 3;
        memoryMapClass = 2;
    }
    if (code == 10000) {
        productClass = 2;
        memoryMapClass = 3;
    }
    if (code >= 11000 && code <= 11999) {
        productClass = 4;
        memoryMapClass = 4;
    }
}

} // namespace tarnlink
