/*
 * Builds the simulated nodes the simulator starts with, and gives each node its own tick count.
 * DefaultNode fills a record with fixed defaults, and only the MAC and the network name depend on
 * the index. VariedNode starts from DefaultNode and then cycles hardware codes, key sizes, texts,
 * check words and tagged words through short index cycles of different lengths, so neighbouring
 * nodes differ in several fields at once. NodeTick adds a node's tickOffset, which VariedNode
 * sets, to the simulator clock.
 */
#include "nodesim/sim_node.h"

#include <cstdio>

namespace tarnlink::nodesim {

bool Fault::Active() const
{
    return !Empty() && remaining != 0;
}

SimNode DefaultNode(std::size_t index)
{
    SimNode node;
    NodeRecord &r = node.record;
    // Counting starts at 1, so node index 0 gets MAC ending 00:00:01 and is named "Node 1".
    const std::size_t n = index + 1;
    // The last three MAC bytes are n in big-endian order, cut to its low 24 bits. For example, n =
    // 300 gives 00:01:2C.
    r.SetMac({0x02, 0x54, 0x4C, static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
              static_cast<std::uint8_t>(n)});
    r.SetMask({255, 255, 255, 0});
    r.SetHardwareCodeWire(1001);
    r.SetPortWire(3001);
    char name[24];
    // snprintf truncates at 23 characters and always terminates the string, so the name never
    // overflows the buffer.
    std::snprintf(name, sizeof name, "Node %zu", n);
    r.SetNetworkName(name);
    r.SetApplicationText(TextLine::First, "APP");
    r.SetApplicationText(TextLine::Second, "V2.04");
    r.SetApplicationText(TextLine::Third, "12/03/2024");
    r.SetBootText(TextLine::First, "BOOT");
    r.SetBootText(TextLine::Second, "V1.01");
    r.SetBootText(TextLine::Third, "01/02/2023");
    r.SetUnitText(TextLine::First, "Unit");
    r.SetUnitText(TextLine::Second, "Door");
    r.SetUnitText(TextLine::Third, "1");
    r.SetBootCheckWordA(0x0B0070A1);
    r.SetBootCheckWordB(0x0B0070A1);
    r.SetAppCheckWordA(0x0A9970A1);
    r.SetAppCheckWordB(0x0A9970A1);
    r.SetRemoteConnectionWord(TaggedWord(RemoteConnectionTag, 0));
    r.SetOptionWord(TaggedWord(OptionFlagsTag, 0));
    // Running its application (0 would mean running its boot program).
    r.SetRunningModeWord(1);
    return node;
}

SimNode VariedNode(std::size_t index, const Ipv4Address &ip)
{
    // Each table is indexed by index modulo its size. For example, index 7 picks hardware code
    // 1050 (7 % 6 = 1) and key size KeySizeCode192 (7 % 4 = 3).
    static const std::uint32_t hardwareCodes[] = {1001, 1050, 3000, 1100, 10000, 11000};
    static const std::uint32_t keySizes[] = {0, KeySizeCode128, KeySizeCode192, KeySizeCode256};

    SimNode node = DefaultNode(index);
    NodeRecord &r = node.record;
    const std::size_t n = index + 1;
    r.SetIp(ip);
    r.SetGateway({ip[0], ip[1], ip[2], 1});
    r.SetPrimaryHost({ip[0], ip[1], ip[2], 1});
    r.SetHardwareCodeWire(hardwareCodes[index % std::size(hardwareCodes)]);
    r.SetDistributorCode(static_cast<std::uint8_t>(index % 4));
    r.SetKeySizeCode(keySizes[index % std::size(keySizes)]);

    char text[40];
    std::snprintf(text, sizeof text, "Site %zu", n);
    r.SetNetworkName(text);
    // Only the last three decimal digits are kept, zero-padded. For example, n = 1234 gives "234".
    std::snprintf(text, sizeof text, "%03zu", n % 1000);
    r.SetUnitText(TextLine::Second, text);
    r.SetUnitText(TextLine::Third, index % 2 == 0 ? "Zone A" : "Zone B");
    std::snprintf(text, sizeof text, "V2.%02zu", index % 100);
    r.SetApplicationText(TextLine::Second, text);

    // Every fifth node has no boot program (with the two bank markers in turn), one in seven a
    // damaged application.
    if (index % 5 == 3 || index % 5 == 4) {
        r.SetBootCheckWordB(NoBootProgramCheckWord);
        // The A check word alternates with index: index 3, 8, 13… get 0x1E, and index 4, 9, 14…
        // get 0x61.
        r.SetBootCheckWordA(index % 5 == 3 ? 0x0000001E : 0x00000061);
    }
    // Index 6, 13, 20… get a changed application B check word while their A word keeps its
    // default.
    if (index % 7 == 6)
        r.SetAppCheckWordB(0xDEAD0000);

    // Index 1, 4, 7… get 300 in the remote connection word, and odd indexes get the DHCP option
    // flag.
    r.SetRemoteConnectionWord(TaggedWord(RemoteConnectionTag, index % 3 == 1 ? 300 : 0));
    r.SetOptionWord(TaggedWord(OptionFlagsTag, index % 2 == 1 ? OptionFlagDhcp : 0));
    if (index % 3 == 0) {
        r.SetSecondaryHostWord(TaggedWord(SecondaryHostTag, 0));
        r.SetSecondaryHostAddress({ip[0], ip[1], ip[2], 2});
    }
    // The offset is computed in size_t and then cut to 32 bits. For example, index 2 gives 15838,
    // so nodes made together report ticks far apart.
    node.tickOffset = static_cast<std::uint32_t>(index * 7919u);
    return node;
}

std::uint32_t NodeTick(const SimNode &node, std::uint64_t nowMs)
{
    // Only the low 32 bits of the clock are used, and the sum wraps modulo 2^32 like a node's own
    // counter.
    return static_cast<std::uint32_t>(nowMs) + node.tickOffset;
}

} // namespace tarnlink::nodesim
