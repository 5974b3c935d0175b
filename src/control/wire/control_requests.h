// The IP configuration request (also used for the DHCP command) and the 64-byte remote
// control request.
#pragma once

#include "transport/wire/message_header.h"

#include <array>
#include <cstdint>
#include <string>

namespace tarnlink {

// IP configuration request body.
constexpr std::size_t ConfigNodeIpOffset = 32;
constexpr std::size_t ConfigMaskOffset = 36;
constexpr std::size_t ConfigPrimaryHostOffset = 40;
constexpr std::size_t ConfigGatewayOffset = 44;
constexpr std::size_t ConfigPortOffset = 48;            // 2, big-endian
constexpr std::size_t ConfigNameOffset = 50;            // 16, NUL-terminated
constexpr std::size_t ConfigNameLength = 16;
constexpr std::size_t ConfigRemoteConnectionOffset = 66; // tagged word
constexpr std::size_t ConfigOptionWordOffset = 70;       // tagged word
constexpr std::size_t ConfigSecondaryTagOffset = 74;     // tagged word
constexpr std::size_t ConfigSecondaryHostOffset = 78;
constexpr std::size_t NetworkNameMaxLength = 15;

using Ipv4Bytes = std::array<std::uint8_t, 4>;
using IpConfigRequest = std::array<std::uint8_t, IpConfigLength>;
using RemoteRequest = std::array<std::uint8_t, FlashLength>;

struct IpConfiguration {
    Ipv4Bytes nodeIp{};
    Ipv4Bytes mask{};
    Ipv4Bytes primaryHost{};
    Ipv4Bytes gateway{};
    std::uint16_t port = 0;
    std::string name;               // at most 15 characters; longer is cut
    std::uint16_t remoteConnection = 0;
    std::uint16_t optionFlags = 0;
    bool secondaryTag = true;       // the DHCP request carries no secondary-host word
    Ipv4Bytes secondaryHost{};
};

// A sealed configuration request (command 5).
IpConfigRequest BuildIpConfigRequest(const IpConfiguration &config, std::uint32_t tick, std::uint32_t hardwareCode);

// The configuration that puts a node on DHCP: every address 0.0.0.0, no name, remote
// connection off, the DHCP option on, no secondary-host word. The port is the default
// 3001: the node keeps listening where its server expects it.
IpConfiguration DhcpConfiguration();

// A sealed 64-byte remote control request with every body field 0.
RemoteRequest BuildRemoteRequest(std::uint32_t command, std::uint32_t tick, std::uint32_t hardwareCode);

} // namespace tarnlink
