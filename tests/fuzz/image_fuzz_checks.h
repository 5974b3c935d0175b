// What holds for any text a firmware file may contain, checked by the two image file
// fuzzers: the reader never touches memory outside the text or the buffer and judges the
// same text the same way in a small and a large buffer; every load ends in one of the
// documented outcomes with a header, views and lines that stay inside the image.
#pragma once

#include "transport/wire/message_header.h"
#include "upgrade/wire/hex_image.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnlink::fuzz {

inline void Check(bool condition)
{
    if (!condition)
        std::abort();
}

using Reader = bool (*)(std::string_view, std::span<std::uint8_t>, std::string *);

constexpr std::size_t SmallImage = 4096;
// Beyond every offset a record can reach: Intel HEX 0xFFFF0 + 0xFFFF + 255, S-records
// 0xDBFFF + 250. A text this buffer refuses is refused by every image buffer.
constexpr std::size_t LargeImage = 0x120000;

// Reads `text` into a buffer of exactly SmallImage bytes (so that AddressSanitizer sees
// any write beyond it) and into a large one. Data that fits the small buffer lands the
// same in both: a text the small buffer accepts is accepted by the large one with the
// same bytes, and a text the large one refuses is refused by the small one.
// Returns whether the large buffer took the text.
inline bool CheckReader(Reader read, std::string_view text)
{
    static std::vector<std::uint8_t> large(LargeImage);
    static const std::vector<std::uint8_t> erased(LargeImage, 0xFF);
    auto small = std::make_unique<std::uint8_t[]>(SmallImage);
    std::memset(small.get(), 0xFF, SmallImage);
    std::memset(large.data(), 0xFF, large.size());
    const bool smallOk = read(text, std::span<std::uint8_t>(small.get(), SmallImage), nullptr);
    // A refusal says the line and the fault; an acceptance says nothing.
    std::string fault;
    const bool largeOk = read(text, large, &fault);
    Check(largeOk ? fault.empty() : fault.rfind("line ", 0) == 0 && fault.find(": ") != std::string::npos);
    if (smallOk) {
        Check(largeOk);
        Check(std::memcmp(small.get(), large.data(), SmallImage) == 0);
        Check(std::memcmp(large.data() + SmallImage, erased.data(), LargeImage - SmallImage) == 0);
    }
    // An empty buffer can hold no data at all.
    std::uint8_t none = 0;
    if (read(text, std::span<std::uint8_t>(&none, 0), nullptr))
        Check(none == 0);
    return largeOk;
}

inline void CheckText(const std::string &text, std::size_t imageSize)
{
    Check(text.size() <= imageSize);
    Check(text.find('\0') == std::string::npos);
}

inline void CheckLines(const CTLNKHexImage &image, int target)
{
    const FlashRange range = RangeOfTarget(image, target);
    if (!RangeFitsImage(image, range)) {
        Check(CountNonBlankLines(image, range) == 0);
        return;
    }
    Check(range.end >= range.start);
    const std::uint8_t *first = LineData(image, range.start, 0);
    const std::uint8_t *last = LineData(image, range.start, range.lastLineIndex);
    Check(first && last && first <= last);
    Check(last + LineSize <= image.Image().data() + image.Image().size());
    // Counting every line of a 4 MiB range is cheap enough only now and then.
    if (range.lastLineIndex < 4096)
        Check(CountNonBlankLines(image, range) <= range.lastLineIndex + 1);
}

// One load of `text` as a file called `name` in `layout`, and what must hold of it.
inline bool CheckLoad(CTLNKHexImage &image, std::string_view name, std::string_view text, int layout)
{
    const bool ok = image.LoadImageText(name, text, layout);
    if (!ok) {
        Check(image.Layout() == -1);
        const std::string &e = image.ErrorText();
        if (text.empty())
            Check(e == ImageNotFoundText);
        else
            Check(e == ImageFaultyDataText || e == ImageFaultyChecksumText);
        return false;
    }
    Check(image.ErrorText().empty());
    Check(image.Layout() >= 0 && image.Layout() < ImageLayoutCount);
    Check(layout == AnyImageLayout || image.Layout() == layout);
    const ImageLayout &l = ImageLayoutOf(image.Layout());
    const std::vector<std::uint8_t> &bytes = image.Image();
    Check(bytes.size() == l.bufferSize);
    const std::uint8_t *h = bytes.data() + l.headerOffset;
    std::uint32_t sum = 0;
    for (std::size_t word = 0; word < HeaderChecksummedWords; ++word)
        sum += LoadBE32(h + 4 * word);
    Check(sum == LoadBE32(h + HeaderChecksumOffset));
    Check(image.HardwareCode == LoadBE32(h + HeaderHardwareCodeOffset));
    Check(image.BootStart == LoadBE32(h + HeaderBootStartOffset));
    Check(image.AppStart == LoadBE32(h + HeaderAppStartOffset));
    Check(image.ImageKind == LoadBE32(h + HeaderImageKindOffset));
    for (const IdentityView *v : {&image.ApplicationView, &image.BootView, &image.CompositeView}) {
        CheckText(v->TextA, bytes.size());
        CheckText(v->TextB, bytes.size());
        CheckText(v->TextC, bytes.size());
    }
    if (image.FixedIdentity) {
        Check(image.ApplicationView.TextA == image.CompositeView.TextA);
        Check(image.BootView.TextC == image.CompositeView.TextC);
    }
    CheckLines(image, 0);
    CheckLines(image, 1);
    return true;
}

// The text loaded in every layout: layout 5 keeps the first of 0..4 that loads, or fails
// with the text of layout 4. A text that the large buffer refuses fails every load alike,
// so then one load is enough.
inline void CheckLoads(std::string_view name, std::string_view text, bool readable)
{
    static CTLNKHexImage image; // kept, so that every load must start afresh
    if (!readable) {
        Check(!CheckLoad(image, name, text, AnyImageLayout));
        Check(text.empty() || image.ErrorText() == ImageFaultyDataText);
        return;
    }
    int first = -1;
    std::string lastError;
    for (int layout = 0; layout < ImageLayoutCount; ++layout) {
        if (CheckLoad(image, name, text, layout) && first < 0)
            first = layout;
        lastError = image.ErrorText();
    }
    const bool any = CheckLoad(image, name, text, AnyImageLayout);
    Check(any == (first >= 0));
    if (any)
        Check(image.Layout() == first);
    else
        Check(image.ErrorText() == lastError);
}

} // namespace tarnlink::fuzz
