/*
 * Loads a firmware file into a 0xFF-filled copy of flash memory and cuts it into 1024-byte lines
 * for the upgrade. ReadFirmwareFile reads only bounded regular files and stamps them with size,
 * time and SHA-256. LoadImageFile passes the text to LoadImageText, which resets all state and
 * calls LoadOne for one layout or for each layout in turn. LoadOne parses Intel HEX or S-records,
 * checks the header checksum and reads the identity texts. The line helpers depend on Layout() of
 * the last successful load and return no line data after a failed one.
 */
#include "upgrade/wire/hex_image.h"

#include "transport/wire/message_header.h"
#include "upgrade/wire/intel_hex.h"
#include "upgrade/wire/s_record.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

namespace tarnlink {

namespace {

constexpr std::size_t OneMiB = 0x100000;
constexpr std::size_t FourMiB = 0x400000;

// Rows are {bufferSize, headerOffset, ownTextBOffset}, indexed by layout 0..4.
constexpr ImageLayout Layouts[ImageLayoutCount] = {
    {OneMiB, 0x200, 138},
    {FourMiB, 0x200, 138},
    {FourMiB, 0, 140},
    {FourMiB, 0, 138},
    {FourMiB, 0, 140},
};

// The boot and application starts of images whose identity lives in the header's own record
// only: images built before ranges were filled in, and those of the standard flash map.
constexpr std::uint32_t StandardBootStart = 0xFFFDC000;
constexpr std::uint32_t StandardAppStart = 0xFFF00000;

// Where line sources lie in layouts 1..4: the two ranges of the standard flash map, both
// kept from image offset 0 (as the S-record reader places them).
constexpr std::uint32_t AppRangeFirst = 0xFFF00000;
constexpr std::uint32_t AppRangeLast = 0xFFFDBFFF;
constexpr std::uint32_t BootRangeFirst = 0xFFFDC000;
constexpr std::uint32_t BootRangeLast = 0xFFFFBFFF;

// Past every buffer: what a line source offset is when it has no place in the image.
constexpr std::uint64_t NoOffset = ~std::uint64_t{0};

// The text that starts at `offset`: bytes up to the first zero, never past the buffer's end.
std::string TextAt(const std::vector<std::uint8_t> &image, std::uint64_t offset)
{
    // An offset past the buffer gives an empty text rather than a read out of bounds.
    if (offset >= image.size())
        return {};
    const std::uint8_t *first = image.data() + offset;
    const std::size_t room = image.size() - offset;
    const void *zero = std::memchr(first, 0, room);
    // With no zero byte, the text runs to the buffer's end.
    const std::size_t length = zero ? static_cast<std::size_t>(static_cast<const std::uint8_t *>(zero) - first) : room;
    return std::string(reinterpret_cast<const char *>(first), length);
}

IdentityView ViewAt(const std::vector<std::uint8_t> &image, std::uint64_t start, std::uint64_t textB)
{
    // TextB lies `textB` bytes after the start and TextC a further IdentityTextCAfterB: for a
    // placed record, TextB is at +10 and TextC at +16.
    return {TextAt(image, start), TextAt(image, start + textB), TextAt(image, start + textB + IdentityTextCAfterB)};
}

} // namespace

const ImageLayout &ImageLayoutOf(int layout)
{
    // Any layout outside 0..4 falls back to layout 0's sizes.
    return Layouts[layout >= 0 && layout < ImageLayoutCount ? layout : 0];
}

ImageFormat FormatOfFileName(std::string_view fileName)
{
    constexpr std::string_view hex = ".hex";
    // Names shorter than ".hex" cannot end in it and are read as S-records.
    if (fileName.size() < hex.size())
        return ImageFormat::SRecord;
    const std::string_view tail = fileName.substr(fileName.size() - hex.size());
    // Only the name's characters are lower-cased, so ".HEX" and ".Hex" both match the lower-case
    // pattern.
    const bool isHex = std::equal(tail.begin(), tail.end(), hex.begin(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
    return isHex ? ImageFormat::IntelHex : ImageFormat::SRecord;
}

std::string Sha256Hex(const std::array<std::uint8_t, 32> &digest)
{
    std::string hex;
    hex.reserve(64);
    for (std::uint8_t b : digest) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

FileReadResult ReadFirmwareFile(const std::string &path, std::string &text, FileStamp &stamp)
{
    text.clear();
    // Not blocking: a FIFO opened for reading would wait for a writer, for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    // A missing path or a non-directory path component means NotFound; any other open failure
    // means Unreadable.
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? FileReadResult::NotFound : FileReadResult::Unreadable;
    struct stat st{};
    FileReadResult result = FileReadResult::Read;
    // All three checks run before any byte is read, and the descriptor is closed on each refusal.
    if (::fstat(fd, &st) != 0)
        result = FileReadResult::Unreadable;
    else if (!S_ISREG(st.st_mode))
        result = FileReadResult::NotRegular;
    else if (static_cast<std::uint64_t>(st.st_size) > MaxFirmwareFileBytes)
        result = FileReadResult::TooLarge;
    if (result != FileReadResult::Read) {
        ::close(fd);
        return result;
    }
    // One byte more than the file's size, so that the end shows without a second resize; a
    // file that grows while it is read stops at the limit.
    text.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t used = 0;
    for (;;) {
        // The buffer is full. If it already exceeds the limit, the file has grown past it while
        // being read.
        if (used == text.size()) {
            if (text.size() > MaxFirmwareFileBytes) {
                ::close(fd);
                text.clear();
                return FileReadResult::TooLarge;
            }
            // Doubling is capped at one byte over the limit, so that filling the buffer proves the
            // file too large.
            text.resize(std::min<std::size_t>(text.size() * 2, MaxFirmwareFileBytes + 1));
        }
        const ssize_t got = ::read(fd, text.data() + used, text.size() - used);
        if (got < 0) {
            // A read interrupted by a signal is retried; any other error discards what was read.
            if (errno == EINTR)
                continue;
            ::close(fd);
            text.clear();
            return FileReadResult::Unreadable;
        }
        // A 10-byte file reads into an 11-byte buffer, then the next read returns 0, so no resize
        // is ever needed.
        if (got == 0)
            break;
        used += static_cast<std::size_t>(got);
    }
    ::close(fd);
    text.resize(used);
    // An empty file leaves `stamp` untouched.
    if (used == 0)
        return FileReadResult::Empty;
    stamp.size = used;
    // The time comes from the fstat taken before reading.
    stamp.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    unsigned int length = 0;
    // The digest covers exactly the bytes read.
    EVP_Digest(text.data(), text.size(), stamp.sha256.data(), &length, EVP_sha256(), nullptr);
    return FileReadResult::Read;
}

const char *FileReadProblem(FileReadResult result)
{
    switch (result) {
    case FileReadResult::Read: return "";
    case FileReadResult::NotFound: return "No such file or directory";
    case FileReadResult::NotRegular: return "not a regular file (a firmware file is an ordinary file)";
    case FileReadResult::TooLarge: return "larger than 64 MiB, which no firmware file is";
    case FileReadResult::Unreadable: return "the file cannot be read";
    case FileReadResult::Empty: return "the file is empty";
    }
    return "";
}

bool CTLNKHexImage::LoadImageFile(const std::string &fileName, int layout)
{
    // An empty name goes to LoadImageText, which sets ImageNoNameText.
    if (fileName.empty())
        return LoadImageText(fileName, {}, layout);
    std::string text;
    FileStamp stamp;
    const FileReadResult read = ReadFirmwareFile(fileName, text, stamp);
    if (read == FileReadResult::NotRegular || read == FileReadResult::TooLarge) {
        // Called with empty text only to reset every field; its error text is then replaced with
        // the specific reason.
        LoadImageText(fileName, {}, layout);
        errorText_ = std::string("The file cannot be used: ") + FileReadProblem(read) + ".";
        return false;
    }
    if (read != FileReadResult::Read)
        text.clear(); // what could be read of a failing file is not used
    const bool loaded = LoadImageText(fileName, text, layout);
    // Set after LoadImageText, which clears stamp_; a file read whole keeps its stamp even when
    // parsing fails.
    if (read == FileReadResult::Read)
        stamp_ = stamp;
    return loaded;
}

bool CTLNKHexImage::LoadImageText(std::string_view fileName, std::string_view text, int layout)
{
    // Everything is cleared first, so a failed load leaves nothing of the previous one.
    image_.clear();
    errorText_.clear();
    stamp_.reset();
    layout_ = -1;
    FixedIdentity = false;
    format_ = FormatOfFileName(fileName);
    if (fileName.empty()) {
        errorText_ = ImageNoNameText;
        return false;
    }
    if (text.empty()) {
        errorText_ = ImageNotFoundText;
        return false;
    }
    // 0..4 select one layout; 5 (AnyImageLayout) tries them all.
    if (layout < 0 || layout > AnyImageLayout) {
        // A layout no node has: the file's data has no place to go.
        errorText_ = ImageFaultyDataText;
        return false;
    }
    if (layout != AnyImageLayout)
        return LoadOne(fileName, text, layout);
    // Layouts are tried in order and the first success wins. A file with data past 1 MiB fails
    // layout 0 and can still load as layout 1.
    for (int attempt = 0; attempt < ImageLayoutCount; ++attempt) {
        if (LoadOne(fileName, text, attempt))
            return true;
    }
    return false; // the error text is that of the last attempt
}

bool CTLNKHexImage::LoadOne(std::string_view fileName, std::string_view text, int layout)
{
    const ImageLayout &l = ImageLayoutOf(layout);
    layout_ = -1;
    errorText_.clear();
    faultDetail_.clear();
    FixedIdentity = false;
    // Filled with 0xFF so that bytes the file never writes read as erased, which makes lines
    // LineIsBlank counts as blank.
    image_.assign(l.bufferSize, 0xFF);

    const bool parsed = FormatOfFileName(fileName) == ImageFormat::IntelHex ? ReadIntelHex(text, image_, &faultDetail_)
                                                                            : ReadSRecords(text, image_, &faultDetail_);
    if (!parsed) {
        errorText_ = ImageFaultyDataText;
        return false;
    }

    const std::uint8_t *header = image_.data() + l.headerOffset;
    HardwareCode = LoadBE32(header + HeaderHardwareCodeOffset);
    BootStart = LoadBE32(header + HeaderBootStartOffset);
    BootEnd = LoadBE32(header + HeaderBootEndOffset);
    AppStart = LoadBE32(header + HeaderAppStartOffset);
    AppEnd = LoadBE32(header + HeaderAppEndOffset);
    ImageKind = LoadBE32(header + HeaderImageKindOffset);
    // Both starts 0, or both the standard starts, mean every view is read from the header's own
    // record.
    FixedIdentity = (BootStart == 0 && AppStart == 0) ||
                    (BootStart == StandardBootStart && AppStart == StandardAppStart);

    // Fifteen big-endian words at offsets 0..56 are added with 32-bit wrap and compared with the
    // word at 60; ImageKind, at 64, is outside the sum.
    std::uint32_t sum = 0;
    for (std::size_t word = 0; word < HeaderChecksummedWords; ++word)
        sum += LoadBE32(header + 4 * word);
    if (sum != LoadBE32(header + HeaderChecksumOffset)) {
        errorText_ = ImageFaultyChecksumText;
        char detail[96];
        std::snprintf(detail, sizeof detail, "the image header's checksum is 0x%08X, its words add up to 0x%08X",
                      static_cast<unsigned>(LoadBE32(header + HeaderChecksumOffset)), static_cast<unsigned>(sum));
        faultDetail_ = detail;
        return false;
    }

    const std::uint64_t own = l.headerOffset + HeaderIdentityOffset;
    // Makes TextB relative to the own record: layout 0 gives 138 - 128 = 10, so TextB is at H+138
    // and TextC at H+144.
    const std::uint64_t ownTextB = l.ownTextBOffset - HeaderIdentityOffset;
    CompositeView = ViewAt(image_, own, ownTextB);
    if (FixedIdentity) {
        ApplicationView = CompositeView;
        BootView = CompositeView;
    } else {
        // Crossed, and meant so: the application view is read from H + BootStart and the
        // boot view from H + AppStart.
        const std::uint64_t application = l.headerOffset + std::uint64_t{BootStart};
        const std::uint64_t boot = l.headerOffset + std::uint64_t{AppStart};
        // Only the record starts must lie in the buffer; TextAt cuts each text at the buffer's
        // end.
        if (application >= image_.size() || boot >= image_.size()) {
            errorText_ = ImageFaultyDataText;
            return false;
        }
        ApplicationView = ViewAt(image_, application, IdentityTextBOffset);
        BootView = ViewAt(image_, boot, IdentityTextBOffset);
    }
    // Set only on success, so the line helpers see -1 after any failure.
    layout_ = layout;
    return true;
}

FlashRange RangeOfTarget(const CTLNKHexImage &image, int target)
{
    FlashRange range;
    // Target 0 is the application; any other value selects boot.
    range.start = target == 0 ? image.AppStart : image.BootStart;
    range.end = target == 0 ? image.AppEnd : image.BootEnd;
    range.lastLineIndex = (range.end - range.start) >> 10;
    return range;
}

std::uint64_t LineSourceOffset(int layout, std::uint32_t rangeStart, std::uint32_t lineIndex)
{
    const std::uint64_t lineOffset = std::uint64_t{LineSize} * lineIndex;
    if (layout == 0)
        return std::uint64_t{rangeStart} + lineOffset;
    if (layout < 1 || layout >= ImageLayoutCount)
        return NoOffset;
    std::uint64_t start = 0;
    // The application range keeps the low 20 bits (0xFFF04000 gives 0x4000). The boot range is
    // also rebased to 0 (0xFFFDE000 gives 0x2000). Any other start stays 0.
    if (rangeStart >= AppRangeFirst && rangeStart <= AppRangeLast)
        start = rangeStart & 0xFFFFF;
    else if (rangeStart >= BootRangeFirst && rangeStart <= BootRangeLast)
        start = (rangeStart & 0xFFFFF) - 0xDC000;
    return start + lineOffset;
}

const std::uint8_t *LineData(const CTLNKHexImage &image, std::uint32_t rangeStart, std::uint32_t lineIndex)
{
    const std::uint64_t offset = LineSourceOffset(image.Layout(), rangeStart, lineIndex);
    const std::vector<std::uint8_t> &bytes = image.Image();
    // Written so that it cannot overflow: an offset past the end, including NoOffset, or fewer
    // than 1024 bytes left, gives nullptr.
    if (offset > bytes.size() || bytes.size() - offset < LineSize)
        return nullptr;
    return bytes.data() + offset;
}

bool RangeFitsImage(const CTLNKHexImage &image, const FlashRange &range)
{
    // Line sources rise with the line index, so the range fits when its last line does.
    return range.end >= range.start && LineData(image, range.start, range.lastLineIndex) != nullptr;
}

bool LineIsBlank(const CTLNKHexImage &image, std::uint32_t rangeStart, std::uint32_t lineIndex)
{
    // Built once: one line of erased bytes to compare against.
    static const std::vector<std::uint8_t> erased(LineSize, 0xFF);
    const std::uint8_t *line = LineData(image, rangeStart, lineIndex);
    return !line || std::memcmp(line, erased.data(), LineSize) == 0;
}

std::uint32_t CountNonBlankLines(const CTLNKHexImage &image, const FlashRange &range)
{
    // A range that does not fit counts nothing, before any line is scanned.
    if (!RangeFitsImage(image, range))
        return 0;
    std::uint32_t count = 0;
    // The 64-bit index lets the loop end even when lastLineIndex is 0xFFFFFFFF.
    for (std::uint64_t index = 0; index <= range.lastLineIndex; ++index) {
        if (!LineIsBlank(image, range.start, static_cast<std::uint32_t>(index)))
            ++count;
    }
    return count;
}

std::string ImageKindName(std::uint32_t kind)
{
    switch (kind) {
    case ApplicationImage: return "application";
    case BootImage: return "boot";
    case CompositeImage: return "composite";
    default: break;
    }
    char text[32];
    // A kind 0x12345678 gives "unknown kind 0x12345678".
    std::snprintf(text, sizeof text, "unknown kind 0x%08X", static_cast<unsigned>(kind));
    return text;
}

std::string ImageFaultText(const CTLNKHexImage &image)
{
    std::string text = image.ErrorText();
    if (!image.FaultDetail().empty()) {
        std::string detail = image.FaultDetail();
        if (detail[0] >= 'a' && detail[0] <= 'z')
            detail[0] = static_cast<char>(detail[0] - 'a' + 'A');
        text += "\n\n" + detail + ".";
    }
    return text;
}

} // namespace tarnlink
