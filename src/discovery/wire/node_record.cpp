/*
 * Holds one node description as a fixed 416-byte array and reads or writes each field in place at
 * the offsets from the header, so the record can be sent or stored byte for byte as it is. Most
 * words are big-endian through WordAt and SetWordAt. Addresses, MAC and sender tick are plain byte
 * copies. Texts live in fixed zero-padded slots. The hardware code and port have two forms: the
 * Wire accessors read big-endian, ConvertToHostOrder rewrites both little-endian in place, and
 * HardwareCode, Port and Age then read that kept form.
 */
#include "discovery/wire/node_record.h"

#include "transport/wire/message_header.h"

#include <algorithm>
#include <cstring>

namespace tarnlink {

namespace {

// Maps a text line to the start of its 16-byte application slot; the boot and unit helpers below
// follow the same pattern for their own groups.
std::size_t ApplicationTextOffset(TextLine line)
{
    switch (line) {
    case TextLine::First: return RecordApplicationText1Offset;
    case TextLine::Second: return RecordApplicationText2Offset;
    case TextLine::Third: return RecordApplicationText3Offset;
    }
    // Reached only by a TextLine value outside the three enumerators, such as one made by a cast;
    // it falls back to the first line instead of an offset outside the record.
    return RecordApplicationText1Offset;
}

std::size_t BootTextOffset(TextLine line)
{
    switch (line) {
    case TextLine::First: return RecordBootText1Offset;
    case TextLine::Second: return RecordBootText2Offset;
    case TextLine::Third: return RecordBootText3Offset;
    }
    return RecordBootText1Offset;
}

std::size_t UnitTextOffset(TextLine line)
{
    switch (line) {
    case TextLine::First: return RecordUnitText1Offset;
    case TextLine::Second: return RecordUnitText2Offset;
    case TextLine::Third: return RecordUnitText3Offset;
    }
    return RecordUnitText1Offset;
}

// Copies N bytes starting at `offset` into a new array; the caller must keep offset + N within the
// 416 bytes, since nothing is checked here. For example, the MAC at 32 copies bytes 32 to 37.
template <std::size_t N>
std::array<std::uint8_t, N> BytesAt(const std::array<std::uint8_t, NodeRecordLength> &bytes,
                                    std::size_t offset)
{
    std::array<std::uint8_t, N> out{};
    std::memcpy(out.data(), bytes.data() + offset, N);
    return out;
}

} // namespace

// Splits a tagged word: with word 0x1234ABCD and tag 0x1234 the result is 0xABCD; with tag 0x4321
// the upper half does not match and the result is empty.
std::optional<std::uint16_t> TaggedValue(std::uint32_t word, std::uint16_t tag)
{
    if ((word >> 16) != tag)
        return std::nullopt;
    return static_cast<std::uint16_t>(word & 0xFFFF);
}

NodeRecord::NodeRecord() = default;

// The default record is all zeros, so a null pointer gives an empty record and a short input
// leaves its tail zero. A 672-byte long reply keeps only its first 416 bytes.
NodeRecord NodeRecord::FromBytes(const std::uint8_t *bytes, std::size_t count)
{
    NodeRecord record;
    if (bytes != nullptr)
        std::memcpy(record.bytes_.data(), bytes, std::min(count, NodeRecordLength));
    return record;
}

// Big-endian read: bytes 00 00 00 12 give 18.
std::uint32_t NodeRecord::WordAt(std::size_t offset) const { return LoadBE32(bytes_.data() + offset); }
void NodeRecord::SetWordAt(std::size_t offset, std::uint32_t word) { StoreBE32(word, bytes_.data() + offset); }

// memchr searches only within the slot, so the read never runs into the next field. "ABC" followed
// by a NUL gives "ABC"; 16 non-NUL bytes in a 16-byte slot give all 16.
std::string NodeRecord::TextAt(std::size_t offset, std::size_t slot) const
{
    const auto *begin = reinterpret_cast<const char *>(bytes_.data() + offset);
    const auto *nul = static_cast<const char *>(std::memchr(begin, 0, slot));
    return std::string(begin, nul != nullptr ? static_cast<std::size_t>(nul - begin) : slot);
}

// The slot is cleared before the copy so that a shorter text leaves no tail of the previous one.
// With slot 16, a 16-character text fills it without a NUL and a 17-character text is refused,
// leaving the old text in place.
bool NodeRecord::SetTextAt(std::size_t offset, std::size_t slot, std::string_view text)
{
    if (text.size() > slot)
        return false;
    std::memset(bytes_.data() + offset, 0, slot);
    std::memcpy(bytes_.data() + offset, text.data(), text.size());
    return true;
}

// Returned as raw bytes because the tick is in the sender's own byte order and is not converted.
std::array<std::uint8_t, 4> NodeRecord::SenderTickBytes() const { return BytesAt<4>(bytes_, RecordSenderTickOffset); }
void NodeRecord::SetSenderTickBytes(const std::array<std::uint8_t, 4> &tick)
{
    std::memcpy(bytes_.data() + RecordSenderTickOffset, tick.data(), tick.size());
}

std::uint32_t NodeRecord::HardwareCodeWire() const { return WordAt(RecordHardwareCodeOffset); }
void NodeRecord::SetHardwareCodeWire(std::uint32_t code) { SetWordAt(RecordHardwareCodeOffset, code); }
std::uint16_t NodeRecord::PortWire() const { return LoadBE16(bytes_.data() + RecordPortOffset); }
void NodeRecord::SetPortWire(std::uint16_t port) { StoreBE16(port, bytes_.data() + RecordPortOffset); }

// Reads both fields as big-endian and writes them back little-endian at the same offsets. For
// example, port bytes 27 10 read as 0x2710, which is 10000, and are rewritten as 10 27, so Port
// then also gives 10000.
void NodeRecord::ConvertToHostOrder()
{
    const std::uint32_t code = HardwareCodeWire();
    const std::uint16_t port = PortWire();
    SetHardwareCode(code);
    SetPort(port);
}

// Little-endian through LoadLE32, so the kept value has the same bytes whatever the machine's
// order.
std::uint32_t NodeRecord::HardwareCode() const { return LoadLE32(bytes_.data() + RecordHardwareCodeOffset); }
void NodeRecord::SetHardwareCode(std::uint32_t code) { StoreLE32(code, bytes_.data() + RecordHardwareCodeOffset); }

// Byte 152 is the low byte and byte 153 the high byte, matching what SetPort and
// ConvertToHostOrder write.
std::uint16_t NodeRecord::Port() const
{
    return static_cast<std::uint16_t>(bytes_[RecordPortOffset] | (bytes_[RecordPortOffset + 1] << 8));
}

void NodeRecord::SetPort(std::uint16_t port)
{
    bytes_[RecordPortOffset] = static_cast<std::uint8_t>(port);
    bytes_[RecordPortOffset + 1] = static_cast<std::uint8_t>(port >> 8);
}

// Same little-endian layout as Port, at 154-155. ConvertToHostOrder does not touch these bytes, so
// after a reply is copied in they hold whatever the reply carried until SetAge runs.
std::uint16_t NodeRecord::Age() const
{
    return static_cast<std::uint16_t>(bytes_[RecordAgeOffset] | (bytes_[RecordAgeOffset + 1] << 8));
}

void NodeRecord::SetAge(std::uint16_t age)
{
    bytes_[RecordAgeOffset] = static_cast<std::uint8_t>(age);
    bytes_[RecordAgeOffset + 1] = static_cast<std::uint8_t>(age >> 8);
}

// Read big-endian as received; the record has no setter for it.
std::uint32_t NodeRecord::ReplyCode() const { return WordAt(RecordReplyCodeOffset); }

// MAC and IPv4 fields are byte sequences, copied without any byte-order change.
MacAddress NodeRecord::Mac() const { return BytesAt<6>(bytes_, RecordMacOffset); }
void NodeRecord::SetMac(const MacAddress &mac) { std::memcpy(bytes_.data() + RecordMacOffset, mac.data(), mac.size()); }
Ipv4Address NodeRecord::Ip() const { return BytesAt<4>(bytes_, RecordIpOffset); }
void NodeRecord::SetIp(const Ipv4Address &ip) { std::memcpy(bytes_.data() + RecordIpOffset, ip.data(), 4); }
Ipv4Address NodeRecord::Mask() const { return BytesAt<4>(bytes_, RecordMaskOffset); }
void NodeRecord::SetMask(const Ipv4Address &mask) { std::memcpy(bytes_.data() + RecordMaskOffset, mask.data(), 4); }
Ipv4Address NodeRecord::Gateway() const { return BytesAt<4>(bytes_, RecordGatewayOffset); }
void NodeRecord::SetGateway(const Ipv4Address &gateway)
{
    std::memcpy(bytes_.data() + RecordGatewayOffset, gateway.data(), 4);
}
Ipv4Address NodeRecord::PrimaryHost() const { return BytesAt<4>(bytes_, RecordPrimaryHostOffset); }
void NodeRecord::SetPrimaryHost(const Ipv4Address &host)
{
    std::memcpy(bytes_.data() + RecordPrimaryHostOffset, host.data(), 4);
}

// The application, boot and unit groups all use 16-byte slots; only the group's offset helper
// differs.
std::string NodeRecord::ApplicationText(TextLine line) const { return TextAt(ApplicationTextOffset(line), RecordTextLength); }
bool NodeRecord::SetApplicationText(TextLine line, std::string_view text)
{
    return SetTextAt(ApplicationTextOffset(line), RecordTextLength, text);
}
std::string NodeRecord::BootText(TextLine line) const { return TextAt(BootTextOffset(line), RecordTextLength); }
bool NodeRecord::SetBootText(TextLine line, std::string_view text)
{
    return SetTextAt(BootTextOffset(line), RecordTextLength, text);
}
std::string NodeRecord::UnitText(TextLine line) const { return TextAt(UnitTextOffset(line), RecordTextLength); }
bool NodeRecord::SetUnitText(TextLine line, std::string_view text)
{
    return SetTextAt(UnitTextOffset(line), RecordTextLength, text);
}
// Same text rules as the lines, with a 32-byte slot.
std::string NodeRecord::NetworkName() const { return TextAt(RecordNetworkNameOffset, RecordNetworkNameLength); }
bool NodeRecord::SetNetworkName(std::string_view name)
{
    return SetTextAt(RecordNetworkNameOffset, RecordNetworkNameLength, name);
}

// A single byte, so it has no byte order.
std::uint8_t NodeRecord::DistributorCode() const { return bytes_[RecordDistributorCodeOffset]; }
void NodeRecord::SetDistributorCode(std::uint8_t code) { bytes_[RecordDistributorCodeOffset] = code; }
// Read as a big-endian word and compared against the KeySizeCode constants by callers; any other
// value means no key.
std::uint32_t NodeRecord::KeySizeCode() const { return WordAt(RecordKeySizeCodeOffset); }
void NodeRecord::SetKeySizeCode(std::uint32_t code) { SetWordAt(RecordKeySizeCodeOffset, code); }
std::uint32_t NodeRecord::RunningModeWord() const { return WordAt(RecordRunningModeOffset); }
void NodeRecord::SetRunningModeWord(std::uint32_t word) { SetWordAt(RecordRunningModeOffset, word); }

std::uint32_t NodeRecord::BootCheckWordA() const { return WordAt(RecordBootCheckAOffset); }
void NodeRecord::SetBootCheckWordA(std::uint32_t word) { SetWordAt(RecordBootCheckAOffset, word); }
std::uint32_t NodeRecord::BootCheckWordB() const { return WordAt(RecordBootCheckBOffset); }
void NodeRecord::SetBootCheckWordB(std::uint32_t word) { SetWordAt(RecordBootCheckBOffset, word); }
std::uint32_t NodeRecord::AppCheckWordA() const { return WordAt(RecordAppCheckAOffset); }
void NodeRecord::SetAppCheckWordA(std::uint32_t word) { SetWordAt(RecordAppCheckAOffset, word); }
std::uint32_t NodeRecord::AppCheckWordB() const { return WordAt(RecordAppCheckBOffset); }
void NodeRecord::SetAppCheckWordB(std::uint32_t word) { SetWordAt(RecordAppCheckBOffset, word); }

std::uint32_t NodeRecord::RemoteConnectionWord() const { return WordAt(RecordRemoteConnectionOffset); }
void NodeRecord::SetRemoteConnectionWord(std::uint32_t word) { SetWordAt(RecordRemoteConnectionOffset, word); }
// Empty unless the upper half of the word at 400 is RemoteConnectionTag.
std::optional<std::uint16_t> NodeRecord::RemoteConnectionValue() const
{
    return TaggedValue(RemoteConnectionWord(), RemoteConnectionTag);
}
std::uint32_t NodeRecord::OptionWord() const { return WordAt(RecordOptionWordOffset); }
void NodeRecord::SetOptionWord(std::uint32_t word) { SetWordAt(RecordOptionWordOffset, word); }
// Empty unless the upper half of the word at 404 is OptionFlagsTag.
std::optional<std::uint16_t> NodeRecord::OptionFlags() const { return TaggedValue(OptionWord(), OptionFlagsTag); }
std::uint32_t NodeRecord::SecondaryHostWord() const { return WordAt(RecordSecondaryHostWordOffset); }
void NodeRecord::SetSecondaryHostWord(std::uint32_t word) { SetWordAt(RecordSecondaryHostWordOffset, word); }
Ipv4Address NodeRecord::SecondaryHostAddress() const { return BytesAt<4>(bytes_, RecordSecondaryHostOffset); }
void NodeRecord::SetSecondaryHostAddress(const Ipv4Address &host)
{
    std::memcpy(bytes_.data() + RecordSecondaryHostOffset, host.data(), 4);
}
// The tag and the address sit in separate words: the upper half of the word at 408 must match
// SecondaryHostTag before the address at 412 is returned. The lower half of the word at 408 is not
// looked at.
std::optional<Ipv4Address> NodeRecord::SecondaryHost() const
{
    if (!TaggedValue(SecondaryHostWord(), SecondaryHostTag))
        return std::nullopt;
    return SecondaryHostAddress();
}

} // namespace tarnlink
