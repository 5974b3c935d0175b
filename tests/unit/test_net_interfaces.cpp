// The choices made from the PC's interfaces, and the report latch.
#include "platform/net_interfaces.h"
#include "transport/wire/report_latch.h"

#include <gtest/gtest.h>

using namespace tarnlink;

namespace {

NetInterface Interface(const std::string &name, unsigned index, Ipv4 address, bool up = true, bool running = true,
                       bool broadcasts = true, bool loopback = false)
{
    NetInterface i;
    i.name = name;
    i.index = index;
    i.up = up;
    i.running = running;
    i.broadcasts = broadcasts;
    i.loopback = loopback;
    if (address != Ipv4{})
        i.addresses.push_back({address, {}, 24});
    return i;
}

std::vector<std::string> Names(const std::vector<NetInterface> &list)
{
    std::vector<std::string> names;
    for (const NetInterface &i : list)
        names.push_back(i.name);
    return names;
}

} // namespace

TEST(NetInterfaces, InterfaceListSetting)
{
    const struct {
        const char *setting;
        std::vector<std::string> names;
    } rows[] = {
        {"", {}},
        {"   ", {}},
        {"eth0", {"eth0"}},
        {" eth0 , wlan0,", {"eth0", "wlan0"}},
        {",,enp3s0,,\tusb0\t", {"enp3s0", "usb0"}},
    };
    for (const auto &row : rows)
        EXPECT_EQ(ParseInterfaceList(row.setting), row.names) << '"' << row.setting << '"';
}

TEST(NetInterfaces, WhichInterfacesDiscoveryUses)
{
    const std::vector<NetInterface> all{
        Interface("lo", 1, {127, 0, 0, 1}, true, true, false, true),
        Interface("eth0", 2, {10, 0, 0, 1}),
        Interface("eth1", 3, {}),                                  // no IPv4 address
        Interface("eth2", 4, {10, 2, 0, 1}, false),                // down
        Interface("eth3", 5, {10, 3, 0, 1}, true, false),          // no link
        Interface("tun0", 6, {10, 8, 0, 2}, true, true, false),    // cannot broadcast
        Interface("wlan0", 7, {192, 168, 1, 20}),
    };
    const struct {
        std::vector<std::string> allowed;
        std::vector<std::string> chosen;
    } rows[] = {
        {{}, {"eth0", "wlan0"}},
        {{"wlan0"}, {"wlan0"}},
        {{"wlan0", "eth0"}, {"eth0", "wlan0"}}, // in the system's order
        {{"eth2", "tun0", "lo"}, {}},           // named, but unfit
        {{"nosuch0"}, {}},
        {{"nosuch0", "eth0"}, {"eth0"}},
    };
    for (const auto &row : rows)
        EXPECT_EQ(Names(DiscoveryInterfacesOf(all, row.allowed)), row.chosen) << testing::PrintToString(row.allowed);
}

TEST(NetInterfaces, ThePcAddressIsNeverALoopbackAddress)
{
    const std::vector<NetInterface> two{Interface("eth0", 2, {10, 0, 0, 1}), Interface("eth1", 3, {10, 1, 0, 1})};
    const std::vector<NetInterface> none;
    using Opt = std::optional<Ipv4>;
    const struct {
        Opt arrival;
        const std::vector<NetInterface> *interfaces;
        Opt lookup;
        Opt expected;
    } rows[] = {
        // The address the node's reply arrived on comes first.
        {Ipv4{10, 1, 0, 1}, &two, Ipv4{127, 0, 1, 1}, Ipv4{10, 1, 0, 1}},
        // Else the first interface discovery uses, whatever the host name resolves to.
        {std::nullopt, &two, Ipv4{127, 0, 1, 1}, Ipv4{10, 0, 0, 1}},
        {std::nullopt, &two, Ipv4{192, 168, 7, 7}, Ipv4{10, 0, 0, 1}},
        {Ipv4{0, 0, 0, 0}, &two, std::nullopt, Ipv4{10, 0, 0, 1}},
        // Without interfaces the lookup, unless it is a loopback address.
        {std::nullopt, &none, Ipv4{192, 168, 7, 7}, Ipv4{192, 168, 7, 7}},
        {std::nullopt, &none, Ipv4{127, 0, 1, 1}, std::nullopt},
        {std::nullopt, &none, Ipv4{127, 0, 0, 1}, std::nullopt},
        {Ipv4{127, 0, 0, 1}, &none, std::nullopt, std::nullopt},
        {std::nullopt, &none, std::nullopt, std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(ChoosePcAddress(rows[i].arrival, *rows[i].interfaces, rows[i].lookup), rows[i].expected) << "row " << i;
}

TEST(NetInterfaces, InterfaceWithAddress)
{
    const std::vector<NetInterface> two{Interface("eth0", 2, {10, 0, 0, 1}), Interface("eth1", 3, {10, 1, 0, 1})};
    ASSERT_NE(InterfaceWithAddress(two, {10, 1, 0, 1}), nullptr);
    EXPECT_EQ(InterfaceWithAddress(two, {10, 1, 0, 1})->name, "eth1");
    EXPECT_EQ(InterfaceWithAddress(two, {10, 1, 0, 2}), nullptr);
}

TEST(ReportLatch, OnceUntilTheSiteHasWorked)
{
    ReportLatch latch;
    EXPECT_TRUE(latch.Failed("LANMyBro::SendTo,eth0"));
    EXPECT_FALSE(latch.Failed("LANMyBro::SendTo,eth0"));
    EXPECT_FALSE(latch.Failed("LANMyBro::SendTo,eth0"));
    // Another site is reported on its own.
    EXPECT_TRUE(latch.Failed("LANMyBro::SendTo,eth1"));
    // Success of another site does not re-arm this one.
    latch.Worked("LANMyBro::SendTo,eth1");
    EXPECT_FALSE(latch.Failed("LANMyBro::SendTo,eth0"));
    latch.Worked("LANMyBro::SendTo,eth0");
    EXPECT_FALSE(latch.Holding("LANMyBro::SendTo,eth0"));
    EXPECT_TRUE(latch.Failed("LANMyBro::SendTo,eth0"));
    // Working without a failure before changes nothing.
    latch.Worked("never failed");
    EXPECT_TRUE(latch.Failed("never failed"));
}

// Where a temporary ARP entry goes when no reply of the node says: the interface whose
// subnet holds the address, the longest prefix first, else the default route's; never the
// loopback.
TEST(NetInterfaces, InterfaceForAnAddress)
{
    NetInterface wide = Interface("eth1", 3, {10, 0, 0, 1});
    wide.addresses[0].prefix = 8;
    NetInterface lo = Interface("lo", 1, {127, 0, 0, 1}, true, true, false, true);
    lo.addresses[0].prefix = 8;
    const std::vector<NetInterface> all = {lo, wide, Interface("eth0", 2, {10, 0, 0, 2}), Interface("wlan0", 4, {})};
    const struct {
        Ipv4 ip;
        std::vector<std::string> defaultRoutes;
        const char *chosen;
    } rows[] = {
        {{10, 0, 0, 50}, {}, "eth0"},                // the /24 before the /8
        {{10, 9, 0, 50}, {"wlan0"}, "eth1"},         // only the /8 holds it
        {{192, 168, 1, 5}, {"wlan0", "eth0"}, "wlan0"},
        {{192, 168, 1, 5}, {"tun0", "eth0"}, "eth0"}, // a route through an interface that is gone
        {{192, 168, 1, 5}, {}, ""},
        {{127, 0, 0, 5}, {}, ""},                    // not the loopback
        {{127, 0, 0, 5}, {"lo"}, ""},
    };
    for (const auto &row : rows)
        EXPECT_EQ(InterfaceForAddress(row.ip, all, row.defaultRoutes), row.chosen) << DottedAddress(row.ip);
}
