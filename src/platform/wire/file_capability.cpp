#include "platform/wire/file_capability.h"

namespace tarnlink {

namespace {

// The attribute is little-endian whatever the machine.
std::uint32_t LoadLE32(const std::uint8_t *p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

constexpr std::uint32_t RevisionMask = 0xFF000000;
constexpr std::uint32_t Revision2 = 0x02000000; // 20 bytes
constexpr std::uint32_t Revision3 = 0x03000000; // 24 bytes: a root user id follows
constexpr std::uint32_t EffectiveFlag = 0x000001;

} // namespace

FileCapability ReadFileCapability(const std::uint8_t *bytes, std::size_t count)
{
    FileCapability cap;
    if (count < 4)
        return cap;
    const std::uint32_t magic = LoadLE32(bytes);
    const std::uint32_t revision = magic & RevisionMask;
    if (!((revision == Revision2 && count == 20) || (revision == Revision3 && count == 24)))
        return cap;
    cap.valid = true;
    cap.effective = (magic & EffectiveFlag) != 0;
    // Permitted and inheritable words of the low 32 capabilities, then of the high ones.
    cap.permitted = static_cast<std::uint64_t>(LoadLE32(bytes + 4)) | static_cast<std::uint64_t>(LoadLE32(bytes + 12)) << 32;
    return cap;
}

} // namespace tarnlink
