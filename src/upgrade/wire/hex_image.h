// CTLNKHexImage: a firmware image file read into a copy of the node's flash address space,
// with the image header inside it and the identity texts that the upgrade file list shows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnlink {

// Image kinds (the ImageKind word of the header).
constexpr std::uint32_t ApplicationImage = 0x22334411;
constexpr std::uint32_t BootImage = 0x11223344;
constexpr std::uint32_t CompositeImage = 0x33441122;

// Image header fields, offsets from the header (big-endian words).
constexpr std::size_t HeaderHardwareCodeOffset = 0;
constexpr std::size_t HeaderBootStartOffset = 4;
constexpr std::size_t HeaderBootEndOffset = 8;
constexpr std::size_t HeaderAppStartOffset = 12;
constexpr std::size_t HeaderAppEndOffset = 16;
constexpr std::size_t HeaderChecksumOffset = 60;
constexpr std::size_t HeaderChecksummedWords = 15; // offsets 0, 4, ..., 56
constexpr std::size_t HeaderImageKindOffset = 64;
constexpr std::size_t HeaderIdentityOffset = 128; // the header's own identity record
// An identity record placed elsewhere: TextA at +0, TextB at +10, TextC at +16.
constexpr std::size_t IdentityTextBOffset = 10;
constexpr std::size_t IdentityTextCAfterB = 6;

// Image layouts 0..4 (the memory-map classes); 5 tries 0..4 in turn.
constexpr int ImageLayoutCount = 5;
constexpr int AnyImageLayout = 5;
struct ImageLayout {
    std::size_t bufferSize;
    std::size_t headerOffset;    // H
    std::size_t ownTextBOffset;  // TextB of the header's own record, from H
};
// The layout's sizes; `layout` must be 0..4 (any other value gives layout 0's).
const ImageLayout &ImageLayoutOf(int layout);

// Three identity texts.
struct IdentityView {
    std::string TextA;
    std::string TextB;
    std::string TextC;
};

// The file format a name chooses: Intel HEX when it ends in ".hex" (any case).
enum class ImageFormat { IntelHex, SRecord };
ImageFormat FormatOfFileName(std::string_view fileName);

// What identifies the contents of a firmware file as they were read: when the file is read
// again, a change shows in one of these.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0; // modification time, nanoseconds since the epoch
    std::array<std::uint8_t, 32> sha256{};
    bool operator==(const FileStamp &) const = default;
};
// The SHA-256 digest as 64 lower-case hexadecimal digits.
std::string Sha256Hex(const std::array<std::uint8_t, 32> &digest);

// No firmware image comes near this size; a larger file is refused before it is read.
constexpr std::uint64_t MaxFirmwareFileBytes = 64u << 20;

enum class FileReadResult { Read, NotFound, NotRegular, TooLarge, Unreadable, Empty };
// Reads a firmware file whole: only a regular file of at most MaxFirmwareFileBytes (a FIFO,
// a device or a directory is refused without waiting on it), with its stamp.
FileReadResult ReadFirmwareFile(const std::string &path, std::string &text, FileStamp &stamp);
// One sentence for a result other than Read (without the file's name).
const char *FileReadProblem(FileReadResult result);

// Error texts of a failed load.
constexpr const char *ImageNoNameText = "File has no name or can not exist.";
constexpr const char *ImageNotFoundText = "File has not been found";
constexpr const char *ImageFaultyDataText = "The data in the file is faulty.";
constexpr const char *ImageFaultyChecksumText = "File has a faulty checksum.";

class CTLNKHexImage {
public:
    // Reads the file (a path, or a bare name resolved against the current directory) and
    // parses it for `layout` (0..5). True: the image, header fields and views are valid.
    // False: ErrorText() says why; nothing else is to be used. Besides the four texts'
    // conditions, a load fails with ImageFaultyDataText when the file's data would fall
    // outside the image buffer, when (without FixedIdentity, and only once the header
    // checksum is right) an identity record would start outside it, and when `layout` is
    // not 0..5.
    bool LoadImageFile(const std::string &fileName, int layout);
    // The same from a file's contents already in memory; `fileName` chooses the format.
    // An empty `text` counts as an empty file.
    bool LoadImageText(std::string_view fileName, std::string_view text, int layout);

    const std::vector<std::uint8_t> &Image() const { return image_; }
    const std::string &ErrorText() const { return errorText_; }
    // Where a faulty file is faulty and how ("line 12: checksum 0x3C, computed 0x3B"); empty
    // when the load did not fail on the file's contents.
    const std::string &FaultDetail() const { return faultDetail_; }
    // The file as the last LoadImageFile read it (none when it could not be read).
    const std::optional<FileStamp> &Stamp() const { return stamp_; }
    // The layout of the last successful load (for layout 5 the one that succeeded); -1 when
    // the last load failed.
    int Layout() const { return layout_; }
    // Format of the last file read.
    ImageFormat Format() const { return format_; }

    std::uint32_t HardwareCode = 0;
    std::uint32_t BootStart = 0;
    std::uint32_t BootEnd = 0;
    std::uint32_t AppStart = 0;
    std::uint32_t AppEnd = 0;
    std::uint32_t ImageKind = 0;
    bool FixedIdentity = false;
    IdentityView ApplicationView;
    IdentityView BootView;
    IdentityView CompositeView;

private:
    bool LoadOne(std::string_view fileName, std::string_view text, int layout);

    std::vector<std::uint8_t> image_;
    std::string errorText_;
    std::string faultDetail_;
    std::optional<FileStamp> stamp_;
    int layout_ = -1;
    ImageFormat format_ = ImageFormat::SRecord;
};

// A failed load as a message box says it: the reader's own text and, in a paragraph of its
// own, where and how the file is faulty when the reader could tell.
std::string ImageFaultText(const CTLNKHexImage &image);

// ---- the image cut into 1024-byte lines, as the upgrade sends it

constexpr std::uint32_t LineSize = 1024;

// The range of a target (0 application, 1 boot) from the image header.
struct FlashRange {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    // Index of the range's last line: (end - start) >> 10. Meaningful only when valid.
    std::uint32_t lastLineIndex = 0;
};
FlashRange RangeOfTarget(const CTLNKHexImage &image, int target);

// Image offset of line `lineIndex` of a range beginning at `rangeStart`, for the image's
// layout: layout 0 uses the flash address itself; layouts 1..4 map 0xFFF00000..0xFFFDBFFF
// and 0xFFFDC000..0xFFFFBFFF onto offset 0 (every other start maps to 0). Computed in 64
// bits, so that it never wraps. Any other layout (-1 after a failed load) gives an offset
// beyond every buffer.
std::uint64_t LineSourceOffset(int layout, std::uint32_t rangeStart, std::uint32_t lineIndex);

// Whether every line of the range (0..range.lastLineIndex, each a whole 1024 bytes even
// where the last one reaches past the range end) lies inside the image buffer of the last
// successful load, and the range end is not below its start. A range that fails this must
// not be sent.
bool RangeFitsImage(const CTLNKHexImage &image, const FlashRange &range);

// The 1024 bytes of a line, or nullptr when they are not wholly inside the image buffer.
const std::uint8_t *LineData(const CTLNKHexImage &image, std::uint32_t rangeStart, std::uint32_t lineIndex);

// Whether a line is blank (every byte 0xFF). A line outside the buffer counts as blank.
bool LineIsBlank(const CTLNKHexImage &image, std::uint32_t rangeStart, std::uint32_t lineIndex);

// Number of lines of the range that are not blank; 0 for a range that does not fit.
std::uint32_t CountNonBlankLines(const CTLNKHexImage &image, const FlashRange &range);

// Name of an image kind for display: "application", "boot", "composite", or "unknown kind
// 0x%08X".
std::string ImageKindName(std::uint32_t kind);

} // namespace tarnlink
