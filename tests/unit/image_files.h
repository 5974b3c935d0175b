// Firmware image files made by the tests: an image with a valid header, written out as
// Intel HEX or S-record text by hand-made records, and srec_cat run without a shell.
#pragma once

#include "transport/wire/message_header.h"
#include "upgrade/wire/hex_image.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace tarnlink::test {

struct HeaderSpec {
    std::uint32_t hardwareCode = 1101;
    std::uint32_t bootStart = 0xFFFDC000;
    std::uint32_t bootEnd = 0xFFFFBFFF;
    std::uint32_t appStart = 0xFFF00000;
    std::uint32_t appEnd = 0xFFFDBFFF;
    std::uint32_t kind = ApplicationImage;
};

// Writes an image header at `h` whose checksum is right. The ten uninterpreted words get
// values of their own, so that a checksum leaving them out would not match.
inline void PutHeader(std::vector<std::uint8_t> &image, std::size_t h, const HeaderSpec &spec)
{
    std::uint8_t *p = image.data() + h;
    StoreBE32(spec.hardwareCode, p + HeaderHardwareCodeOffset);
    StoreBE32(spec.bootStart, p + HeaderBootStartOffset);
    StoreBE32(spec.bootEnd, p + HeaderBootEndOffset);
    StoreBE32(spec.appStart, p + HeaderAppStartOffset);
    StoreBE32(spec.appEnd, p + HeaderAppEndOffset);
    for (std::size_t word = 5; word < HeaderChecksummedWords; ++word)
        StoreBE32(0x01010101u * static_cast<std::uint32_t>(word), p + 4 * word);
    std::uint32_t sum = 0;
    for (std::size_t word = 0; word < HeaderChecksummedWords; ++word)
        sum += LoadBE32(p + 4 * word);
    StoreBE32(sum, p + HeaderChecksumOffset);
    StoreBE32(spec.kind, p + HeaderImageKindOffset);
}

// Writes `text` and its terminating zero at `offset`.
inline void PutText(std::vector<std::uint8_t> &image, std::size_t offset, std::string_view text)
{
    std::copy(text.begin(), text.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
    image[offset + text.size()] = 0;
}

// An erased image of the layout's size with a header at its H and the header's own
// identity texts "OWN-A", "OWN-B", "OWN-C" where that layout reads them.
inline std::vector<std::uint8_t> MakeImage(int layout, const HeaderSpec &spec = {})
{
    const ImageLayout &l = ImageLayoutOf(layout);
    std::vector<std::uint8_t> image(l.bufferSize, 0xFF);
    PutHeader(image, l.headerOffset, spec);
    PutText(image, l.headerOffset + HeaderIdentityOffset, "OWN-A");
    PutText(image, l.headerOffset + l.ownTextBOffset, "OWN-B");
    PutText(image, l.headerOffset + l.ownTextBOffset + IdentityTextCAfterB, "OWN-C");
    return image;
}

inline std::string HexByte(unsigned value)
{
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

// One Intel HEX record with its checksum; `checksumDelta` spoils it on purpose.
inline std::string IntelRecord(unsigned type, unsigned address, const std::vector<std::uint8_t> &data,
                               int checksumDelta = 0)
{
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + address + type;
    std::string r = ":" + HexByte(static_cast<unsigned>(data.size())) + HexByte(address >> 8) + HexByte(address) +
                    HexByte(type);
    for (std::uint8_t b : data) {
        r += HexByte(b);
        sum += b;
    }
    return r + HexByte(0x100 - (sum & 0xFF) + static_cast<unsigned>(checksumDelta)) + "\r\n";
}

inline std::string IntelSegment(unsigned segment)
{
    return IntelRecord(2, 0, {static_cast<std::uint8_t>(segment >> 8), static_cast<std::uint8_t>(segment)});
}

// One S-record; the address takes as many bytes as the type has (S0, S1, S5, S9: 2; S2,
// S8: 3; S3, S7: 4).
inline std::string SRecord(char type, std::uint32_t address, const std::vector<std::uint8_t> &data,
                           int checksumDelta = 0)
{
    const unsigned addressLength = (type == '2' || type == '8') ? 3 : (type == '3' || type == '7') ? 4 : 2;
    const unsigned count = addressLength + static_cast<unsigned>(data.size()) + 1;
    unsigned sum = count;
    std::string r = std::string("S") + type + HexByte(count);
    for (unsigned i = addressLength; i-- > 0;) {
        r += HexByte(address >> (8 * i));
        sum += (address >> (8 * i)) & 0xFF;
    }
    for (std::uint8_t b : data) {
        r += HexByte(b);
        sum += b;
    }
    return r + HexByte(~sum + static_cast<unsigned>(checksumDelta)) + "\r\n";
}

// The non-blank 16-byte pieces of `image` as Intel HEX data records, with a type 02 record
// whenever the segment changes, and an end-of-file record. Offsets of 1 MiB and more use
// the highest segment, which reaches to 0x10FFEF; the tests place nothing beyond it.
inline std::string IntelHexOf(const std::vector<std::uint8_t> &image)
{
    std::string text;
    unsigned segment = 0;
    for (std::size_t at = 0; at < image.size(); at += 16) {
        const auto first = image.begin() + static_cast<std::ptrdiff_t>(at);
        const auto last = image.begin() + static_cast<std::ptrdiff_t>(std::min(at + 16, image.size()));
        if (std::all_of(first, last, [](std::uint8_t b) { return b == 0xFF; }))
            continue;
        const std::vector<std::uint8_t> piece(first, last);
        const unsigned wanted = at < 0x100000 ? static_cast<unsigned>(at >> 16) << 12 : 0xFFFF;
        if (wanted != segment) {
            segment = wanted;
            text += IntelSegment(segment);
        }
        const std::size_t address = at - (std::size_t{segment} << 4);
        if (address + piece.size() > 0x10000)
            std::abort(); // beyond what Intel HEX segments can reach
        text += IntelRecord(0, static_cast<unsigned>(address), piece);
    }
    return text + ":00000001FF\r\n";
}

// The non-blank 16-byte pieces of `image` as S-records of `type` ('1', '2' or '3') at
// `base` + offset, between a header record and a count record.
inline std::string SRecordsOf(const std::vector<std::uint8_t> &image, char type, std::uint32_t base)
{
    std::string text = SRecord('0', 0, {'t', 'e', 's', 't'});
    for (std::size_t at = 0; at < image.size(); at += 16) {
        const auto first = image.begin() + static_cast<std::ptrdiff_t>(at);
        const auto last = image.begin() + static_cast<std::ptrdiff_t>(std::min(at + 16, image.size()));
        if (std::all_of(first, last, [](std::uint8_t b) { return b == 0xFF; }))
            continue;
        const std::vector<std::uint8_t> piece(first, last);
        text += SRecord(type, base + static_cast<std::uint32_t>(at), piece);
    }
    return text + SRecord('9', 0, {});
}

// A directory of its own under the system's temporary directory, removed with everything
// in it when the object goes.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnlink-image-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &Path() const { return path_; }
    std::string File(std::string_view name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline void WriteFile(const std::string &path, const void *bytes, std::size_t count)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char *>(bytes), static_cast<std::streamsize>(count));
}

inline void WriteFile(const std::string &path, std::string_view text)
{
    WriteFile(path, text.data(), text.size());
}

inline std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

constexpr const char *SrecCatPath = "/usr/bin/srec_cat";

inline bool HaveSrecCat()
{
    return ::access(SrecCatPath, X_OK) == 0;
}

// Runs srec_cat with `args`, its output thrown away; its exit status, or -1.
inline int RunSrecCat(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    std::string name = "srec_cat";
    argv.push_back(name.data());
    std::vector<std::string> copies(args);
    for (std::string &a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, SrecCatPath, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace tarnlink::test
