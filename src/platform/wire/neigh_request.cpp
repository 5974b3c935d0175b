/*
 * Parses and checks the helper's command words and judges an existing neighbour entry against an
 * add or a delete. ParseNeighRequest checks in a fixed order: word count and verb, dotted quad,
 * address refusal, MAC syntax, MAC refusal, then interface name. The first failure sets the exit
 * code and a reason, and the request stays empty. AddressRefusalOnInterface, IsOurEntry, JudgeAdd
 * and JudgeDelete are separate steps that take the interface's addresses or the existing entry as
 * arguments.
 */
#include "platform/wire/neigh_request.h"

#include <linux/neighbour.h>

namespace tarnlink {

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::uint32_t Word(const NeighIpv4 &ip)
{
    return static_cast<std::uint32_t>(ip[0]) << 24 | static_cast<std::uint32_t>(ip[1]) << 16 |
           static_cast<std::uint32_t>(ip[2]) << 8 | ip[3];
}

} // namespace

std::optional<NeighIpv4> ParseDottedQuad(std::string_view text)
{
    NeighIpv4 ip{};
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.')
                return std::nullopt;
            ++pos;
        }
        const std::size_t start = pos;
        unsigned value = 0;
        // At most three digits are read per part, so value stays below 1000. For "1234.5.6.7" the
        // part stops at 123, and the next step then fails on '4' where a dot must be.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3)
            value = value * 10 + static_cast<unsigned>(text[pos++] - '0');
        const std::size_t digits = pos - start;
        // Rejects an empty part, a value over 255 such as 256, and leading zeros such as "01"; a
        // lone "0" passes.
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0'))
            return std::nullopt;
        ip[static_cast<std::size_t>(part)] = static_cast<std::uint8_t>(value);
    }
    if (pos != text.size())
        return std::nullopt;
    return ip;
}

std::optional<MacBytes> ParseMacAddress(std::string_view text)
{
    // Six pairs of digits plus five colons make 17; the fixed length also rules out single-digit
    // bytes such as "a:b:...".
    if (text.size() != 17)
        return std::nullopt;
    MacBytes mac{};
    for (std::size_t i = 0; i < 6; ++i) {
        const int high = HexValue(text[3 * i]);
        const int low = HexValue(text[3 * i + 1]);
        // A separator is required only after the first five pairs, since the sixth pair ends the
        // text.
        if (high < 0 || low < 0 || (i < 5 && text[3 * i + 2] != ':'))
            return std::nullopt;
        mac[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return mac;
}

bool IsInterfaceName(std::string_view text)
{
    if (text.empty() || text.size() > 15 || text == "." || text == "..")
        return false;
    // Rejects control characters, the space, DEL and bytes above 0x7F. Whether char is signed or
    // not, such a byte compares either below ' ' or above '~'.
    for (char c : text)
        if (c <= ' ' || c > '~' || c == '/')
            return false;
    return true;
}

const char *AddressRefusal(const NeighIpv4 &ip)
{
    if (ip[0] == 0)
        return "an address of the block 0.0.0.0/8 (this network)";
    if (ip[0] == 127)
        return "a loopback address";
    // Only 169.254.0.x and 169.254.255.x are refused; the rest of 169.254/16 passes.
    if (ip[0] == 169 && ip[1] == 254 && (ip[2] == 0 || ip[2] == 255))
        return "a reserved link-local address";
    if (ip[0] >= 224 && ip[0] <= 239)
        return "a multicast address";
    if (ip == NeighIpv4{255, 255, 255, 255})
        return "the broadcast address";
    if (ip[0] >= 240)
        return "a reserved address (240.0.0.0/4)";
    return nullptr;
}

const char *AddressRefusalOnInterface(const NeighIpv4 &ip, const std::vector<std::pair<NeighIpv4, int>> &addresses)
{
    const std::uint32_t word = Word(ip);
    for (const auto &[own, prefix] : addresses) {
        if (own == ip)
            return "an address of this computer on that interface";
        // A prefix below 1 is skipped as well, which also keeps the shift below 32 bits.
        if (prefix < 1 || prefix > 30)
            continue; // a /31 or /32 has no network and broadcast address of its own
        const std::uint32_t mask = ~std::uint32_t{0} << (32 - prefix);
        if ((word & mask) != (Word(own) & mask))
            continue;
        if ((word & ~mask) == 0)
            return "the network address of a subnet on that interface";
        if ((word & ~mask) == ~mask)
            return "the broadcast address of a subnet on that interface";
    }
    return nullptr;
}

const char *MacRefusal(const MacBytes &mac)
{
    // The group bit is the lowest bit of the first byte; ff:ff:ff:ff:ff:ff has it set, so
    // broadcast is caught here.
    if (mac[0] & 1)
        return "a multicast or broadcast MAC address";
    if (mac == MacBytes{})
        return "the all-zero MAC address";
    return nullptr;
}

std::string DottedText(const NeighIpv4 &ip)
{
    return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
           std::to_string(ip[3]);
}

std::string ColonMacText(const MacBytes &mac)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < mac.size(); ++i) {
        if (i > 0)
            text += ':';
        text += digits[mac[i] >> 4];
        text += digits[mac[i] & 15];
    }
    return text;
}

NeighParse ParseNeighRequest(const std::vector<std::string_view> &words)
{
    NeighParse parse;
    // Returns a copy of parse with the exit code and reason set, and the request left empty.
    auto refuse = [&](NeighExit exit, std::string reason) {
        parse.exit = exit;
        parse.reason = std::move(reason);
        return parse;
    };
    if (words.size() != 4 || (words[0] != "add" && words[0] != "delete"))
        return refuse(NeighExit::Usage, "usage: tarnlink-neigh add|delete IP MAC IFNAME");
    NeighRequest request;
    request.op = words[0] == "add" ? NeighOp::Add : NeighOp::Delete;
    const std::optional<NeighIpv4> ip = ParseDottedQuad(words[1]);
    if (!ip)
        return refuse(NeighExit::BadAddress, "the address is not written a.b.c.d");
    if (const char *why = AddressRefusal(*ip))
        return refuse(NeighExit::BadAddress, DottedText(*ip) + " is " + why);
    const std::optional<MacBytes> mac = ParseMacAddress(words[2]);
    if (!mac)
        return refuse(NeighExit::BadMac, "the MAC address is not written xx:xx:xx:xx:xx:xx");
    if (const char *why = MacRefusal(*mac))
        return refuse(NeighExit::BadMac, ColonMacText(*mac) + " is " + why);
    // Only the form of the name is checked here, not whether the interface exists.
    if (!IsInterfaceName(words[3]))
        return refuse(NeighExit::BadInterface, "the interface name is malformed");
    request.ip = *ip;
    request.mac = *mac;
    request.interfaceName = std::string(words[3]);
    parse.request = request;
    return parse;
}

bool IsOurEntry(const NeighEntry &entry, const MacBytes &mac)
{
    // An entry without NDA_PROTOCOL holds an empty optional, which never equals the tag, so it is
    // never ours.
    return entry.protocol == NeighProtocolTarnlink && (entry.state & NUD_PERMANENT) != 0 && entry.mac == mac;
}

NeighExit JudgeAdd(const std::optional<NeighEntry> &existing, const MacBytes &mac, std::string &reason)
{
    if (!existing)
        return NeighExit::Done;
    const bool ours = existing->protocol == NeighProtocolTarnlink;
    // NOARP counts as fixed just as PERMANENT does.
    const bool fixed = (existing->state & (NUD_PERMANENT | NUD_NOARP)) != 0;
    // A fixed entry that is not ours is refused even when its MAC matches.
    if (fixed && !ours) {
        reason = "a static entry that Tarnlink did not make holds the address";
        return NeighExit::InTheWay;
    }
    // With no MAC yet, or the same MAC, the add goes ahead and replaces the entry. A learnt entry
    // for 02:00:00:00:00:01 gives Done for that MAC and InTheWay for 02:00:00:00:00:02.
    if (!existing->mac || *existing->mac == mac)
        return NeighExit::Done;
    reason = (ours ? "an entry of Tarnlink's holds the address for " : "a machine answers at the address: ") +
             ColonMacText(*existing->mac);
    return NeighExit::InTheWay;
}

NeighExit JudgeDelete(const std::optional<NeighEntry> &existing, const MacBytes &mac, std::string &reason)
{
    if (!existing) {
        reason = "there is no entry for the address";
        return NeighExit::NoEntry;
    }
    if (IsOurEntry(*existing, mac))
        return NeighExit::Done;
    // The reason names the first check that fails: the tag, then permanence, then the MAC.
    if (existing->protocol != NeighProtocolTarnlink)
        reason = "the entry for the address is not one that Tarnlink made";
    else if ((existing->state & NUD_PERMANENT) == 0)
        reason = "the entry for the address is not permanent";
    else
        reason = "the entry for the address is for " + (existing->mac ? ColonMacText(*existing->mac) : std::string("no MAC"));
    return NeighExit::InTheWay;
}

} // namespace tarnlink
