/*
 * Builds rtnetlink requests for links, IPv4 addresses and neighbours, and takes the kernel's
 * replies apart. Each Build function drives a MessageBuilder: the constructor appends a zeroed
 * netlink header, Fixed appends the family's header, Attribute appends rtattr-framed values, each
 * piece padded to 4 bytes, and Finish writes the total length into nlmsg_len. Replies go through
 * SplitNetlink, which hands each message to a callback as a NetlinkPart. NetlinkErrorOf and the
 * Decode functions check the type and minimum length, copy the fixed header out with memcpy and
 * let ForEachAttribute walk what follows it.
 */
#include "platform/wire/neigh_netlink.h"

#include <cstring>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

namespace tarnlink {

namespace {

// Rounds up to a multiple of 4, the netlink alignment: 5 becomes 8, while 8 stays 8.
constexpr std::size_t Align4(std::size_t n)
{
    return (n + 3) & ~std::size_t{3};
}

// A message under construction: the netlink header first, its length set by Finish.
class MessageBuilder {
public:
    MessageBuilder(std::uint16_t type, std::uint16_t flags, std::uint32_t sequence)
    {
        nlmsghdr header{};
        header.nlmsg_type = type;
        header.nlmsg_flags = flags;
        header.nlmsg_seq = sequence;
        Append(&header, sizeof header);
    }
    template <class T>
    void Fixed(const T &value)
    {
        Append(&value, sizeof value);
    }
    void Attribute(std::uint16_t type, const void *data, std::size_t length)
    {
        rtattr attribute{};
        attribute.rta_type = type;
        // rta_len counts the 4-byte rtattr header plus the unpadded data. For the name "eth0" with
        // its NUL that is 4 + 5 = 9; the padding that Append adds lies outside it.
        attribute.rta_len = static_cast<unsigned short>(RTA_LENGTH(length));
        Append(&attribute, sizeof attribute);
        Append(data, length);
    }
    NetlinkMessage Finish()
    {
        const auto length = static_cast<std::uint32_t>(bytes_.size());
        // The length includes the padding after the last piece, because every Append pads. memcpy
        // writes the field into the byte buffer without treating the buffer as an nlmsghdr.
        std::memcpy(bytes_.data() + offsetof(nlmsghdr, nlmsg_len), &length, sizeof length);
        return std::move(bytes_);
    }

private:
    void Append(const void *data, std::size_t length)
    {
        const auto *p = static_cast<const std::uint8_t *>(data);
        bytes_.insert(bytes_.end(), p, p + length);
        // Padding after every piece keeps the next header or attribute 4-byte aligned, which is
        // where the reader looks for it.
        bytes_.resize(Align4(bytes_.size()), 0);
    }
    NetlinkMessage bytes_;
};

// Walks the attributes that follow a fixed header of `fixedLength` bytes.
template <class Each>
void ForEachAttribute(const NetlinkPart &part, std::size_t fixedLength, Each each)
{
    // Attributes begin after the fixed header rounded up to 4. The loop test makes sure a whole
    // rtattr header lies inside the payload before it is copied.
    std::size_t offset = Align4(fixedLength);
    while (offset + sizeof(rtattr) <= part.payloadLength) {
        rtattr attribute{};
        std::memcpy(&attribute, part.payload + offset, sizeof attribute);
        // A length shorter than its own header would never advance the offset, and one past the
        // payload would read outside it, so either ends the walk. Attributes handed on before it
        // stay handed on.
        if (attribute.rta_len < sizeof(rtattr) || offset + attribute.rta_len > part.payloadLength)
            return;
        each(attribute.rta_type, part.payload + offset + sizeof(rtattr), attribute.rta_len - sizeof(rtattr));
        offset += Align4(attribute.rta_len);
    }
}

} // namespace

NetlinkMessage BuildGetLinkRequest(std::uint32_t sequence, const std::string &name)
{
    // Acknowledged, so that the answer has an end after the interface (or is the error).
    MessageBuilder m(RTM_GETLINK, NLM_F_REQUEST | NLM_F_ACK, sequence);
    ifinfomsg info{};
    info.ifi_family = AF_UNSPEC;
    m.Fixed(info);
    // The name is sent with its terminating NUL, hence size() + 1.
    m.Attribute(IFLA_IFNAME, name.c_str(), name.size() + 1);
    return m.Finish();
}

NetlinkMessage BuildGetAddressDump(std::uint32_t sequence)
{
    MessageBuilder m(RTM_GETADDR, NLM_F_REQUEST | NLM_F_DUMP, sequence);
    ifaddrmsg info{};
    info.ifa_family = AF_INET;
    m.Fixed(info);
    return m.Finish();
}

NetlinkMessage BuildGetNeighbourDump(std::uint32_t sequence)
{
    MessageBuilder m(RTM_GETNEIGH, NLM_F_REQUEST | NLM_F_DUMP, sequence);
    ndmsg info{};
    info.ndm_family = AF_INET;
    m.Fixed(info);
    return m.Finish();
}

NetlinkMessage BuildAddNeighbour(std::uint32_t sequence, int interfaceIndex, const NeighIpv4 &ip, const MacBytes &mac)
{
    // CREATE together with REPLACE makes the entry whether or not the table already holds one for
    // the address.
    MessageBuilder m(RTM_NEWNEIGH, NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE, sequence);
    ndmsg info{};
    info.ndm_family = AF_INET;
    info.ndm_ifindex = interfaceIndex;
    info.ndm_state = NUD_PERMANENT;
    m.Fixed(info);
    m.Attribute(NDA_DST, ip.data(), ip.size());
    m.Attribute(NDA_LLADDR, mac.data(), mac.size());
    const std::uint8_t protocol = NeighProtocolTarnlink;
    m.Attribute(NDA_PROTOCOL, &protocol, sizeof protocol);
    return m.Finish();
}

NetlinkMessage BuildDeleteNeighbour(std::uint32_t sequence, int interfaceIndex, const NeighIpv4 &ip)
{
    // No state and no MAC: only the interface and NDA_DST name the entry to remove.
    MessageBuilder m(RTM_DELNEIGH, NLM_F_REQUEST | NLM_F_ACK, sequence);
    ndmsg info{};
    info.ndm_family = AF_INET;
    info.ndm_ifindex = interfaceIndex;
    m.Fixed(info);
    m.Attribute(NDA_DST, ip.data(), ip.size());
    return m.Finish();
}

bool SplitNetlink(const std::uint8_t *bytes, std::size_t count, const std::function<void(const NetlinkPart &)> &each)
{
    std::size_t offset = 0;
    while (offset < count) {
        // A buffer ending in a partial header ends the split with false.
        if (count - offset < sizeof(nlmsghdr))
            return false;
        nlmsghdr header{};
        std::memcpy(&header, bytes + offset, sizeof header);
        // nlmsg_len includes the header, so a smaller value would give a negative payload length,
        // and a larger one than the rest would run off the buffer.
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > count - offset)
            return false;
        NetlinkPart part;
        part.type = header.nlmsg_type;
        part.sequence = header.nlmsg_seq;
        part.payload = bytes + offset + sizeof(nlmsghdr);
        part.payloadLength = header.nlmsg_len - sizeof(nlmsghdr);
        each(part);
        // The padded step can pass count after the last message, which ends the loop with true.
        offset += Align4(header.nlmsg_len);
    }
    return true;
}

std::optional<int> NetlinkErrorOf(const NetlinkPart &part)
{
    if (part.type != NLMSG_ERROR || part.payloadLength < sizeof(int))
        return std::nullopt;
    int error = 0;
    std::memcpy(&error, part.payload, sizeof error);
    // The kernel puts a negated errno here and 0 in an acknowledgement, so the result is a
    // positive errno or 0.
    return error < 0 ? -error : error;
}

std::optional<LinkInfo> DecodeLink(const NetlinkPart &part)
{
    if (part.type != RTM_NEWLINK || part.payloadLength < sizeof(ifinfomsg))
        return std::nullopt;
    ifinfomsg info{};
    std::memcpy(&info, part.payload, sizeof info);
    LinkInfo link;
    link.index = info.ifi_index;
    link.type = info.ifi_type;
    link.flags = info.ifi_flags;
    ForEachAttribute(part, sizeof info, [&](std::uint16_t type, const std::uint8_t *data, std::size_t length) {
        if (type == IFLA_IFNAME)
            link.name.assign(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), length));
    });
    return link;
}

std::optional<AddressInfo> DecodeAddress(const NetlinkPart &part)
{
    if (part.type != RTM_NEWADDR || part.payloadLength < sizeof(ifaddrmsg))
        return std::nullopt;
    ifaddrmsg info{};
    std::memcpy(&info, part.payload, sizeof info);
    if (info.ifa_family != AF_INET)
        return std::nullopt;
    AddressInfo address;
    address.interfaceIndex = static_cast<int>(info.ifa_index);
    address.prefix = info.ifa_prefixlen;
    bool local = false;
    bool any = false;
    ForEachAttribute(part, sizeof info, [&](std::uint16_t type, const std::uint8_t *data, std::size_t length) {
        // IFA_LOCAL wins in either order. With ADDRESS then LOCAL, LOCAL overwrites; with LOCAL
        // then ADDRESS, local is already true and ADDRESS is skipped. Values that are not 4 bytes
        // long are ignored.
        if ((type == IFA_LOCAL || (type == IFA_ADDRESS && !local)) && length == 4) {
            std::memcpy(address.address.data(), data, 4);
            local = local || type == IFA_LOCAL;
            any = true;
        }
    });
    // With neither attribute there is no address to report, so the message yields nothing.
    if (!any)
        return std::nullopt;
    return address;
}

std::optional<NeighEntry> DecodeNeighbour(const NetlinkPart &part)
{
    if (part.type != RTM_NEWNEIGH || part.payloadLength < sizeof(ndmsg))
        return std::nullopt;
    ndmsg info{};
    std::memcpy(&info, part.payload, sizeof info);
    if (info.ndm_family != AF_INET)
        return std::nullopt;
    NeighEntry entry;
    entry.interfaceIndex = info.ndm_ifindex;
    entry.state = info.ndm_state;
    bool destination = false;
    ForEachAttribute(part, sizeof info, [&](std::uint16_t type, const std::uint8_t *data, std::size_t length) {
        // Attributes of unexpected length are skipped. mac stays empty when no 6-byte NDA_LLADDR
        // arrives, and protocol stays empty without NDA_PROTOCOL.
        if (type == NDA_DST && length == 4) {
            std::memcpy(entry.ip.data(), data, 4);
            destination = true;
        } else if (type == NDA_LLADDR && length == 6) {
            MacBytes mac{};
            std::memcpy(mac.data(), data, 6);
            entry.mac = mac;
        } else if (type == NDA_PROTOCOL && length == 1) {
            entry.protocol = data[0];
        }
    });
    // An entry with no 4-byte NDA_DST cannot be matched to an address and is dropped.
    if (!destination)
        return std::nullopt;
    return entry;
}

} // namespace tarnlink
