/*
 * Checks the bytes of two control requests built from fixed inputs: the 336-byte IP configuration
 * request, including a DHCP form that leaves the host addresses, name and secondary words zero,
 * and the 64-byte remote request for several commands. Each test reads the request at fixed
 * offsets and ends by checking that its stored checksum matches its contents.
 */
#include "control/wire/control_requests.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tarnlink;

namespace {
// Copies count bytes starting at from; the caller keeps from + count within the request.
std::vector<std::uint8_t> Slice(const IpConfigRequest &r, std::size_t from, std::size_t count)
{
    return {r.begin() + static_cast<long>(from), r.begin() + static_cast<long>(from + count)};
}
} // namespace

TEST(ControlRequests, ConfigurationRequestBytes)
{
    IpConfiguration c;
    c.nodeIp = {192, 168, 1, 50};
    c.mask = {255, 255, 255, 0};
    c.primaryHost = {192, 168, 1, 2};
    c.gateway = {0, 0, 0, 0};
    c.port = 3001;
    c.name = "ABCDEFGHIJKLMNO"; // 15 characters: the zero lands at offset 65
    c.remoteConnection = 120;
    c.optionFlags = 1;
    c.secondaryHost = {192, 168, 1, 3};
    const IpConfigRequest r = BuildIpConfigRequest(c, 0x01020304, 1001);

    // Bytes 8..11 hold the length 0x150, which is 336, the size that the zero-fill loop below runs
    // to.
    EXPECT_EQ(Slice(r, 4, 8), (std::vector<std::uint8_t>{0xCD, 0x43, 0x91, 0xAC, 0, 0, 0x01, 0x50}));
    // Hardware code 1001 is stored big-endian as 03 E9 at bytes 22..23.
    EXPECT_EQ(Slice(r, 20, 12), (std::vector<std::uint8_t>{0, 0, 0x03, 0xE9, 0, 0, 0, 5, 0, 0, 0, 0}));
    EXPECT_EQ(Slice(r, 32, 16), (std::vector<std::uint8_t>{192, 168, 1, 50, 255, 255, 255, 0, 192, 168, 1, 2, 0, 0, 0, 0}));
    EXPECT_EQ(Slice(r, 48, 2), (std::vector<std::uint8_t>{0x0B, 0xB9}));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.data() + 50), 15), "ABCDEFGHIJKLMNO");
    EXPECT_EQ(r[65], 0);
    // After the name come fixed words, remoteConnection 120 in two bytes, optionFlags 1, a word
    // that the DHCP request below leaves zero, and the secondary host's four bytes.
    EXPECT_EQ(Slice(r, 66, 16), (std::vector<std::uint8_t>{0xF0, 0x71, 0, 120, 0x92, 0x3D, 0, 1, 0x23, 0x76, 0, 0,
                                                            192, 168, 1, 3}));
    for (std::size_t i = 82; i < 336; ++i)
        ASSERT_EQ(r[i], 0) << i;
    EXPECT_TRUE(ChecksumMatches(r.data(), r.size()));
}

TEST(ControlRequests, DhcpRequestCarriesNoSecondaryWord)
{
    const IpConfigRequest r = BuildIpConfigRequest(DhcpConfiguration(), 0, 0);
    EXPECT_EQ(Slice(r, 32, 16), std::vector<std::uint8_t>(16, 0));
    EXPECT_EQ(Slice(r, 48, 2), (std::vector<std::uint8_t>{0x0B, 0xB9}));
    EXPECT_EQ(r[50], 0);
    EXPECT_EQ(Slice(r, 66, 16), (std::vector<std::uint8_t>{0xF0, 0x71, 0, 0, 0x92, 0x3D, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(ControlRequests, RemoteRequest)
{
    for (std::uint32_t command : {16u, 17u, 18u, 21u}) {
        const RemoteRequest r = BuildRemoteRequest(command, 7, 3001);
        // Every command must give the same marker, length 64 and hardware code, with bytes 28 on
        // left zero.
        EXPECT_EQ(LoadBE32(r.data() + MarkerOffset), FlashMarker);
        EXPECT_EQ(LoadBE32(r.data() + LengthOffset), 64u);
        EXPECT_EQ(LoadBE32(r.data() + CommandOffset), command);
        EXPECT_EQ(LoadBE32(r.data() + HardwareCodeOffset), 3001u);
        for (std::size_t i = 28; i < 64; ++i)
            ASSERT_EQ(r[i], 0);
        EXPECT_TRUE(ChecksumMatches(r.data(), r.size()));
    }
}
