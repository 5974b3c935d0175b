// The node record: the first 416 bytes of an identify reply, the one description of a node
// that the node table keeps and that the simulated node answers with.
//
// Byte order. On the wire every field is big-endian, IP and MAC addresses are plain byte
// sequences (a.b.c.d) and the sender tick is four raw bytes in the node's own order. The
// program keeps a record almost exactly as it arrived, with two exceptions: on acceptance it
// turns the hardware code (offset 20) and the port (offset 152) into host order, and it uses
// offsets 154-155 for the record's age. The API keeps the two forms apart:
//   - HardwareCodeWire / PortWire read and write the big-endian wire form; the simulated node
//     and a freshly received reply use them;
//   - ConvertToHostOrder is the one conversion the program applies when it accepts a reply;
//   - HardwareCode / Port / Age read and write the kept form.
// "Host order" is written out as little-endian, the order of every machine this runs on, so
// that a kept record has the same bytes everywhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnlink {

using MacAddress = std::array<std::uint8_t, 6>;
using Ipv4Address = std::array<std::uint8_t, 4>;

constexpr std::size_t NodeRecordLength = 416;

// Record layout (offsets from the start of the identify reply).
constexpr std::size_t RecordSenderTickOffset = 16;      // 4 raw bytes
constexpr std::size_t RecordHardwareCodeOffset = 20;    // 4
constexpr std::size_t RecordCommandOffset = 24;         // 4
constexpr std::size_t RecordReplyCodeOffset = 28;       // 4, always 18 in a kept record
constexpr std::size_t RecordMacOffset = 32;             // 6
constexpr std::size_t RecordIpOffset = 38;              // 4
constexpr std::size_t RecordMaskOffset = 42;            // 4
constexpr std::size_t RecordGatewayOffset = 46;         // 4
constexpr std::size_t RecordPrimaryHostOffset = 50;     // 4
constexpr std::size_t RecordApplicationText1Offset = 54; // 16
constexpr std::size_t RecordApplicationText2Offset = 70; // 16
constexpr std::size_t RecordApplicationText3Offset = 86; // 16
constexpr std::size_t RecordNetworkNameOffset = 118;    // 32
constexpr std::size_t RecordDistributorCodeOffset = 150; // 1
constexpr std::size_t RecordPortOffset = 152;           // 2
constexpr std::size_t RecordAgeOffset = 154;            // 2
constexpr std::size_t RecordKeySizeCodeOffset = 156;    // 4
constexpr std::size_t RecordRunningModeOffset = 164;    // 4
constexpr std::size_t RecordBootCheckAOffset = 168;     // 4
constexpr std::size_t RecordAppCheckAOffset = 172;      // 4
constexpr std::size_t RecordBootCheckBOffset = 176;     // 4
constexpr std::size_t RecordAppCheckBOffset = 180;      // 4
constexpr std::size_t RecordBootText1Offset = 204;      // 16
constexpr std::size_t RecordBootText2Offset = 220;      // 16
constexpr std::size_t RecordBootText3Offset = 236;      // 16
constexpr std::size_t RecordUnitText1Offset = 332;      // 16
constexpr std::size_t RecordUnitText2Offset = 348;      // 16
constexpr std::size_t RecordUnitText3Offset = 364;      // 16
constexpr std::size_t RecordRemoteConnectionOffset = 400; // 4
constexpr std::size_t RecordOptionWordOffset = 404;     // 4
constexpr std::size_t RecordSecondaryHostWordOffset = 408; // 4
constexpr std::size_t RecordSecondaryHostOffset = 412;  // 4

constexpr std::size_t RecordTextLength = 16;        // application, boot and unit texts
constexpr std::size_t RecordNetworkNameLength = 32;

// Tagged words: the upper 16 bits carry a fixed tag, the lower 16 bits the value. The same
// tags travel in the configuration request.
constexpr std::uint16_t RemoteConnectionTag = 0xF071; // value: remote connection interval, s
constexpr std::uint16_t OptionFlagsTag = 0x923D;      // value: option flags
constexpr std::uint16_t SecondaryHostTag = 0x2376;    // secondary host address is valid
constexpr std::uint16_t OptionFlagDhcp = 0x0001;

// Key-size codes; any other value means no key.
constexpr std::uint32_t KeySizeCode128 = 2;
constexpr std::uint32_t KeySizeCode192 = 4;
constexpr std::uint32_t KeySizeCode256 = 8;

// Boot check word B of a node that has no boot program.
constexpr std::uint32_t NoBootProgramCheckWord = 0x55555555;

// Which of the three lines of a text group (application, boot, unit).
enum class TextLine { First, Second, Third };

class NodeRecord {
public:
    NodeRecord(); // all bytes 0

    // A record from the first 416 bytes of `bytes`; a shorter input leaves the rest 0.
    static NodeRecord FromBytes(const std::uint8_t *bytes, std::size_t count);

    const std::array<std::uint8_t, NodeRecordLength> &Bytes() const { return bytes_; }
    std::uint8_t *Data() { return bytes_.data(); }

    std::array<std::uint8_t, 4> SenderTickBytes() const;
    void SetSenderTickBytes(const std::array<std::uint8_t, 4> &tick);

    // Wire form of the hardware code and the port (big-endian).
    std::uint32_t HardwareCodeWire() const;
    void SetHardwareCodeWire(std::uint32_t code);
    std::uint16_t PortWire() const;
    void SetPortWire(std::uint16_t port);

    // Turns the hardware code and the port of a received reply into the kept (host) order.
    // Called once, when the program accepts the reply; calling it twice swaps them back.
    void ConvertToHostOrder();
    // Kept form, valid after ConvertToHostOrder.
    std::uint32_t HardwareCode() const;
    void SetHardwareCode(std::uint32_t code);
    std::uint16_t Port() const;
    void SetPort(std::uint16_t port);
    std::uint16_t Age() const;
    void SetAge(std::uint16_t age);

    std::uint32_t ReplyCode() const;

    MacAddress Mac() const;
    void SetMac(const MacAddress &mac);
    Ipv4Address Ip() const;
    void SetIp(const Ipv4Address &ip);
    Ipv4Address Mask() const;
    void SetMask(const Ipv4Address &mask);
    Ipv4Address Gateway() const;
    void SetGateway(const Ipv4Address &gateway);
    Ipv4Address PrimaryHost() const;
    void SetPrimaryHost(const Ipv4Address &host);

    // Texts are read up to their NUL and never past their own slot. A setter refuses (false,
    // nothing written) a text longer than the slot; a text that fills the slot exactly is
    // stored without a NUL. The rest of the slot is zero-filled.
    std::string ApplicationText(TextLine line) const;
    bool SetApplicationText(TextLine line, std::string_view text);
    std::string BootText(TextLine line) const;
    bool SetBootText(TextLine line, std::string_view text);
    std::string UnitText(TextLine line) const;
    bool SetUnitText(TextLine line, std::string_view text);
    std::string NetworkName() const;
    bool SetNetworkName(std::string_view name);

    std::uint8_t DistributorCode() const;
    void SetDistributorCode(std::uint8_t code);
    std::uint32_t KeySizeCode() const;
    void SetKeySizeCode(std::uint32_t code);
    std::uint32_t RunningModeWord() const;
    void SetRunningModeWord(std::uint32_t word);

    std::uint32_t BootCheckWordA() const;
    void SetBootCheckWordA(std::uint32_t word);
    std::uint32_t BootCheckWordB() const;
    void SetBootCheckWordB(std::uint32_t word);
    std::uint32_t AppCheckWordA() const;
    void SetAppCheckWordA(std::uint32_t word);
    std::uint32_t AppCheckWordB() const;
    void SetAppCheckWordB(std::uint32_t word);

    // The tagged words as they stand, and their values when the tag is present.
    std::uint32_t RemoteConnectionWord() const;
    void SetRemoteConnectionWord(std::uint32_t word);
    std::optional<std::uint16_t> RemoteConnectionValue() const;
    std::uint32_t OptionWord() const;
    void SetOptionWord(std::uint32_t word);
    std::optional<std::uint16_t> OptionFlags() const;
    std::uint32_t SecondaryHostWord() const;
    void SetSecondaryHostWord(std::uint32_t word);
    Ipv4Address SecondaryHostAddress() const; // as stored, whether or not the tag is present
    void SetSecondaryHostAddress(const Ipv4Address &host);
    std::optional<Ipv4Address> SecondaryHost() const; // only with the tag

private:
    std::string TextAt(std::size_t offset, std::size_t slot) const;
    bool SetTextAt(std::size_t offset, std::size_t slot, std::string_view text);
    std::uint32_t WordAt(std::size_t offset) const;
    void SetWordAt(std::size_t offset, std::uint32_t word);

    std::array<std::uint8_t, NodeRecordLength> bytes_{};
};

// A tagged word: tag in the upper half, value in the lower half.
constexpr std::uint32_t TaggedWord(std::uint16_t tag, std::uint16_t value)
{
    return (std::uint32_t{tag} << 16) | value;
}

// The value of a tagged word when its upper half is `tag`.
std::optional<std::uint16_t> TaggedValue(std::uint32_t word, std::uint16_t tag);

} // namespace tarnlink
