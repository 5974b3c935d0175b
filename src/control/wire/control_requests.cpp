/*
 * Builds the sealed byte images of the IP configuration request and the remote control request:
 * each starts zero-filled, gets its header, then its body fields at fixed offsets, and is sealed
 * last.
 */
#include "control/wire/control_requests.h"

#include "discovery/wire/node_record.h"

#include <algorithm>
#include <cstring>

namespace tarnlink {

IpConfigRequest BuildIpConfigRequest(const IpConfiguration &config, std::uint32_t tick, std::uint32_t hardwareCode)
{
    IpConfigRequest r{};
    BuildHeader(r.data(), CmdIpConfig, r.size(), IpConfigMarker, tick, hardwareCode);
    std::copy(config.nodeIp.begin(), config.nodeIp.end(), r.begin() + ConfigNodeIpOffset);
    std::copy(config.mask.begin(), config.mask.end(), r.begin() + ConfigMaskOffset);
    std::copy(config.primaryHost.begin(), config.primaryHost.end(), r.begin() + ConfigPrimaryHostOffset);
    std::copy(config.gateway.begin(), config.gateway.end(), r.begin() + ConfigGatewayOffset);
    StoreBE16(config.port, r.data() + ConfigPortOffset);
    // At most 15 name bytes are copied into the 16-byte field, so byte 65 stays 0 from the zero
    // fill: a 20-character name keeps its first 15.
    const std::size_t nameLength = std::min(config.name.size(), NetworkNameMaxLength);
    std::memcpy(r.data() + ConfigNameOffset, config.name.data(), nameLength); // zero follows
    StoreBE32(TaggedWord(RemoteConnectionTag, config.remoteConnection), r.data() + ConfigRemoteConnectionOffset);
    StoreBE32(TaggedWord(OptionFlagsTag, config.optionFlags), r.data() + ConfigOptionWordOffset);
    // Without the secondary tag, the tag word and host at offsets 74 to 81 stay zero, as the DHCP
    // configuration needs.
    if (config.secondaryTag) {
        StoreBE32(TaggedWord(SecondaryHostTag, 0), r.data() + ConfigSecondaryTagOffset);
        std::copy(config.secondaryHost.begin(), config.secondaryHost.end(), r.begin() + ConfigSecondaryHostOffset);
    }
    SealMessage(r.data(), r.size());
    return r;
}

IpConfiguration DhcpConfiguration()
{
    IpConfiguration c;
    c.port = 3001;
    c.optionFlags = OptionFlagDhcp;
    c.secondaryTag = false;
    return c;
}

// Only the header varies; every body byte stays 0.
RemoteRequest BuildRemoteRequest(std::uint32_t command, std::uint32_t tick, std::uint32_t hardwareCode)
{
    RemoteRequest r{};
    BuildHeader(r.data(), command, r.size(), FlashMarker, tick, hardwareCode);
    SealMessage(r.data(), r.size());
    return r;
}

} // namespace tarnlink
