// The rtnetlink messages of the ARP entry helper, byte for byte, and the kernel's answers
// as the helper and the program take them apart. Netlink is host byte order; the bytes
// below are those of a little-endian machine.
#include "platform/wire/neigh_netlink.h"

#include <QByteArray>
#include <bit>
#include <gtest/gtest.h>
#include <linux/neighbour.h>

using namespace tarnlink;

static_assert(std::endian::native == std::endian::little, "the expected bytes are little-endian");

namespace {

// Bytes from hexadecimal digits; blanks between them are for the reader.
NetlinkMessage Bytes(const char *hex)
{
    const QByteArray b = QByteArray::fromHex(QByteArray(hex));
    return NetlinkMessage(b.begin(), b.end());
}

// A buffer as the kernel would send it, split into its messages (which point into it).
struct Split {
    explicit Split(const char *hex) : bytes(Bytes(hex))
    {
        whole = SplitNetlink(bytes.data(), bytes.size(), [&](const NetlinkPart &p) { parts.push_back(p); });
    }
    Split(const Split &) = delete;
    Split &operator=(const Split &) = delete;
    const NetlinkMessage bytes;
    std::vector<NetlinkPart> parts;
    bool whole = false;
};

} // namespace

TEST(NeighNetlink, RequestsByteForByte)
{
    const NeighIpv4 ip{10, 0, 0, 50};
    const MacBytes mac{0x02, 0x00, 0x00, 0x00, 0x02, 0x50};
    // length 56, RTM_NEWNEIGH, request|ack|replace|create, sequence 7; AF_INET, interface
    // 2, NUD_PERMANENT; NDA_DST, NDA_LLADDR (padded), NDA_PROTOCOL 84 (padded).
    EXPECT_EQ(BuildAddNeighbour(7, 2, ip, mac), Bytes("38000000 1c00 0505 07000000 00000000"
                                                      "02000000 02000000 8000 00 00"
                                                      "0800 0100 0a000032"
                                                      "0a00 0200 020000000250 0000"
                                                      "0500 0c00 54 000000"));
    EXPECT_EQ(BuildDeleteNeighbour(8, 3, ip), Bytes("24000000 1d00 0500 08000000 00000000"
                                                    "02000000 03000000 0000 00 00"
                                                    "0800 0100 0a000032"));
    // RTM_GETLINK, request|ack; an empty ifinfomsg; IFLA_IFNAME "eth0" and its NUL.
    EXPECT_EQ(BuildGetLinkRequest(1, "eth0"), Bytes("2c000000 1200 0500 01000000 00000000"
                                                    "00000000 00000000 00000000 00000000"
                                                    "0900 0300 6574683000 000000"));
    // Dumps: RTM_GETNEIGH and RTM_GETADDR, request|dump, family AF_INET.
    EXPECT_EQ(BuildGetNeighbourDump(2), Bytes("1c000000 1e00 0103 02000000 00000000"
                                              "02000000 00000000 00000000"));
    EXPECT_EQ(BuildGetAddressDump(3), Bytes("18000000 1600 0103 03000000 00000000"
                                            "02000000 00000000"));
}

TEST(NeighNetlink, NeighbourEntriesAsTheKernelSendsThem)
{
    // Two entries in one buffer, then the end of the dump: ours (permanent, tagged), and an
    // unresolved one (no MAC, no protocol) with an NDA_CACHEINFO the reader skips.
    const Split dump("38000000 1c00 0200 05000000 00000000"
                                      "02000000 02000000 8000 00 01"
                                      "0800 0100 0a000032"
                                      "0a00 0200 020000000250 0000"
                                      "0500 0c00 54 000000"
                                      "38000000 1c00 0200 05000000 00000000"
                                      "02000000 04000000 0100 00 01"
                                      "0800 0100 0a000033"
                                      "1400 0300 01000000 02000000 03000000 04000000"
                                      "14000000 0300 0200 05000000 00000000 00000000");
    ASSERT_TRUE(dump.whole);
    const std::vector<NetlinkPart> &parts = dump.parts;
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[2].type, NLMSG_DONE);

    const std::optional<NeighEntry> ours = DecodeNeighbour(parts[0]);
    ASSERT_TRUE(ours);
    EXPECT_EQ(ours->interfaceIndex, 2);
    EXPECT_EQ(ours->ip, (NeighIpv4{10, 0, 0, 50}));
    EXPECT_EQ(ours->mac, (MacBytes{0x02, 0, 0, 0, 0x02, 0x50}));
    EXPECT_EQ(ours->state, NUD_PERMANENT);
    EXPECT_EQ(ours->protocol, NeighProtocolTarnlink);
    EXPECT_TRUE(IsOurEntry(*ours, MacBytes{0x02, 0, 0, 0, 0x02, 0x50}));
    EXPECT_FALSE(IsOurEntry(*ours, MacBytes{0x02, 0, 0, 0, 0x02, 0x51}));

    const std::optional<NeighEntry> unresolved = DecodeNeighbour(parts[1]);
    ASSERT_TRUE(unresolved);
    EXPECT_EQ(unresolved->interfaceIndex, 4);
    EXPECT_EQ(unresolved->ip, (NeighIpv4{10, 0, 0, 51}));
    EXPECT_FALSE(unresolved->mac);
    EXPECT_FALSE(unresolved->protocol);
    EXPECT_EQ(unresolved->state, NUD_INCOMPLETE);
}

// Answers that are not what the reader wants, or that lie about their lengths, give
// nothing rather than bytes from beyond the buffer.
TEST(NeighNetlink, AnswersThatDoNotFit)
{
    const struct {
        const char *what;
        const char *hex;
        bool whole;
        bool entry;
    } rows[] = {
        {"an IPv6 entry", "24000000 1c00 0000 01000000 00000000 0a000000 02000000 8000 00 00 0800 0100 0a000032", true, false},
        {"no address", "1c000000 1c00 0000 01000000 00000000 02000000 02000000 8000 00 00", true, false},
        {"an address of 16 bytes for AF_INET",
         "30000000 1c00 0000 01000000 00000000 02000000 02000000 8000 00 00 1400 0100"
         "00000000000000000000000000000001",
         true, false},
        {"fixed header cut short", "18000000 1c00 0000 01000000 00000000 02000000 02000000", true, false},
        {"an attribute longer than the message",
         "24000000 1c00 0000 01000000 00000000 02000000 02000000 8000 00 00 4000 0100 0a000032", true, false},
        {"a message longer than the buffer", "ff000000 1c00 0000 01000000 00000000 02000000 02000000 8000 00 00", false, false},
        {"a length shorter than the header", "08000000 1c00 0000 01000000 00000000", false, false},
        {"a header cut short", "1c000000 1c00", false, false},
        {"another message type", "24000000 1000 0000 01000000 00000000 02000000 02000000 8000 00 00 0800 0100 0a000032",
         true, false},
    };
    for (const auto &row : rows) {
        const Split split(row.hex);
        EXPECT_EQ(split.whole, row.whole) << row.what;
        bool entry = false;
        for (const NetlinkPart &p : split.parts)
            entry = entry || DecodeNeighbour(p).has_value();
        EXPECT_EQ(entry, row.entry) << row.what;
    }
}

TEST(NeighNetlink, ErrorsLinksAndAddresses)
{
    // NLMSG_ERROR with -EPERM (the request's header follows), and an acknowledgement.
    const Split refused("24000000 0200 0000 09000000 00000000 ffffffff"
                        "38000000 1c00 0505 09000000 00000000");
    ASSERT_EQ(refused.parts.size(), 1u);
    EXPECT_EQ(NetlinkErrorOf(refused.parts[0]), 1);
    const Split ack("24000000 0200 0001 09000000 00000000 00000000"
                    "38000000 1c00 0505 09000000 00000000");
    ASSERT_EQ(ack.parts.size(), 1u);
    EXPECT_EQ(NetlinkErrorOf(ack.parts[0]), 0);
    const Split cut("12000000 0200 0000 09000000 00000000 0000");
    ASSERT_EQ(cut.parts.size(), 1u);
    EXPECT_FALSE(NetlinkErrorOf(cut.parts[0])) << "cut short";

    // RTM_NEWLINK: ARPHRD_ETHER, index 2, up|broadcast|running|multicast, IFLA_IFNAME.
    const Split link("2c000000 1000 0000 01000000 00000000"
                     "00 00 0100 02000000 43110100 00000000"
                     "0900 0300 6574683000 000000");
    ASSERT_EQ(link.parts.size(), 1u);
    const std::optional<LinkInfo> info = DecodeLink(link.parts[0]);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->index, 2);
    EXPECT_EQ(info->type, 1);
    EXPECT_EQ(info->flags, 0x11143u);
    EXPECT_EQ(info->name, "eth0");

    // RTM_NEWADDR: 10.0.0.1/24 on interface 2; IFA_LOCAL wins over IFA_ADDRESS (the peer on
    // a point-to-point link).
    const Split address("28000000 1400 0000 01000000 00000000"
                        "02 18 00 00 02000000"
                        "0800 0200 0a000001"
                        "0800 0100 0a000002");
    ASSERT_EQ(address.parts.size(), 1u);
    const std::optional<AddressInfo> a = DecodeAddress(address.parts[0]);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->interfaceIndex, 2);
    EXPECT_EQ(a->prefix, 24);
    EXPECT_EQ(a->address, (NeighIpv4{10, 0, 0, 1}));
    const Split onlyAddress("20000000 1400 0000 01000000 00000000"
                            "02 18 00 00 02000000"
                            "0800 0100 0a000007");
    ASSERT_EQ(onlyAddress.parts.size(), 1u);
    ASSERT_TRUE(DecodeAddress(onlyAddress.parts[0]));
    EXPECT_EQ(DecodeAddress(onlyAddress.parts[0])->address, (NeighIpv4{10, 0, 0, 7}));
    const Split inet6("18000000 1400 0000 01000000 00000000 0a 40 00 00 02000000");
    ASSERT_EQ(inet6.parts.size(), 1u);
    EXPECT_FALSE(DecodeAddress(inet6.parts[0]));
}
