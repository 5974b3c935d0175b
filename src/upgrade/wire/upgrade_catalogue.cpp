/*
 * Keeps a table of up to 256 upgrade file names, examines one entry per ExamineNext call with a
 * caller's image, and turns the examined entries into list items with detail lines. Add fills the
 * first free slot, so as long as entries change only through Clear and Add, the occupied entries
 * form a prefix of the table. UpgradeListItems depends on that prefix, since it stops at the first
 * free slot. ExamineCursor is the only state kept between calls.
 */
#include "upgrade/wire/upgrade_catalogue.h"

#include "transport/wire/printable_text.h"

#include <cstdio>

namespace tarnlink {

void UpgradeFileCatalogue::Clear()
{
    for (CatalogueEntry &entry : entries)
        entry = CatalogueEntry{};
}

bool UpgradeFileCatalogue::Add(const std::string &fileName)
{
    if (fileName.empty())
        return false;
    // The duplicate test sees only the entries before the first free slot, which under the prefix
    // rule are all the occupied ones.
    for (CatalogueEntry &entry : entries) {
        if (entry.Free()) {
            entry = CatalogueEntry{};
            entry.fileName = fileName;
            return true;
        }
        // A name already present counts as added and keeps its examination results.
        if (entry.fileName == fileName)
            return true;
    }
    return false;
}

int UpgradeFileCatalogue::Count() const
{
    int count = 0;
    for (const CatalogueEntry &entry : entries)
        count += entry.Free() ? 0 : 1;
    return count;
}

namespace {

// A text runs to its zero byte, which in erased flash can be megabytes away: the list
// shows at most this much of it.
constexpr std::size_t ListedTextLength = 32;

IdentityView ListedView(const IdentityView &view)
{
    // A file's texts are shown as printable text only.
    return {PrintableLatin1(view.TextA.substr(0, ListedTextLength)), PrintableLatin1(view.TextB.substr(0, ListedTextLength)),
            PrintableLatin1(view.TextC.substr(0, ListedTextLength))};
}

} // namespace

void UpgradeFileCatalogue::ExamineNext(CTLNKHexImage &image)
{
    // The cursor is a public field, so a value outside 0..255 is put back to 0.
    if (ExamineCursor < 0 || ExamineCursor >= CatalogueSlots)
        ExamineCursor = 0;
    CatalogueEntry &entry = entries[static_cast<std::size_t>(ExamineCursor)];
    // For example, with slots 0-2 occupied and the cursor at 3, next runs to 256 and the cursor
    // returns to 0 without examining anything on this call.
    if (entry.Free()) {
        // Skip to the next occupied entry; none before the end: back to the start.
        int next = ExamineCursor + 1;
        while (next < CatalogueSlots && entries[static_cast<std::size_t>(next)].Free())
            ++next;
        ExamineCursor = next < CatalogueSlots ? next : 0;
        return;
    }
    // Each entry is loaded once. An image whose hardware code is 0 leaves status at
    // EntryNotExamined, so it is loaded again on every pass and is never listed.
    if (entry.status == EntryNotExamined) {
        const bool loaded = image.LoadImageFile(entry.fileName, AnyImageLayout);
        // The stamp is taken even when loading fails.
        entry.stamp = image.Stamp();
        if (loaded) {
            entry.application = ListedView(image.ApplicationView);
            entry.boot = ListedView(image.BootView);
            entry.composite = ListedView(image.CompositeView);
            entry.kind = image.ImageKind;
            entry.status = image.HardwareCode;
            entry.details = ImageDetails(image);
        } else {
            entry.status = EntryUnreadable;
        }
    }
    // 255 wraps to 0.
    ExamineCursor = (ExamineCursor + 1) % CatalogueSlots;
}

std::vector<UpgradeListItem> UpgradeListItems(const UpgradeFileCatalogue &catalogue, std::uint32_t currentHardwareCode,
                                              int upgradeTarget, bool useCompositeFiles)
{
    std::vector<UpgradeListItem> items;
    for (int i = 0; i < CatalogueSlots; ++i) {
        const CatalogueEntry &entry = catalogue.entries[static_cast<std::size_t>(i)];
        // Under the prefix rule, no occupied entry follows a free one.
        if (entry.Free())
            break;
        // status is compared as int64, so the unreadable value -1 never equals a code.
        if (currentHardwareCode != 0 && entry.status != static_cast<std::int64_t>(currentHardwareCode))
            continue;
        // Only an examined entry has a kind and texts.
        if (entry.status == EntryNotExamined || entry.status == EntryUnreadable)
            continue;
        const IdentityView *view = nullptr;
        // An application or boot target takes only images of its own kind; composite images are
        // added when useCompositeFiles is set.
        if (upgradeTarget == 0 && entry.kind == ApplicationImage)
            view = &entry.application;
        else if (upgradeTarget == 1 && entry.kind == BootImage)
            view = &entry.boot;
        else if (useCompositeFiles && entry.kind == CompositeImage)
            view = &entry.composite;
        if (!view)
            continue;
        // For example: "C , B , A , Hardware code = 5 , name.hex".
        std::string text = view->TextC + " , " + view->TextB + " , " + view->TextA;
        if (currentHardwareCode != 0) {
            char code[48];
            std::snprintf(code, sizeof code, " , Hardware code = %u", currentHardwareCode);
            text += code;
        }
        text += " , " + entry.fileName;
        // i is the catalogue index, not the position in items.
        items.push_back({std::move(text), i, entry.details});
    }
    return items;
}

std::string ImageDetails(const CTLNKHexImage &image)
{
    const bool boot = image.ImageKind == BootImage;
    // Composite images use the application range (target 0).
    const FlashRange range = RangeOfTarget(image, boot ? 1 : 0);
    char text[256];
    // A range that does not fit the image gets no count of non-blank lines.
    if (!RangeFitsImage(image, range)) {
        std::snprintf(text, sizeof text, "%s, layout %d, %s image, hardware code %u, %s range %08X-%08X does not fit the image",
                      image.Format() == ImageFormat::IntelHex ? "Intel HEX" : "S-record", image.Layout(),
                      ImageKindName(image.ImageKind).c_str(), image.HardwareCode, boot ? "boot" : "application",
                      range.start, range.end);
        return text;
    }
    std::snprintf(text, sizeof text, "%s, layout %d, %s image, hardware code %u, %s range %08X-%08X, %u of %u lines not blank",
                  image.Format() == ImageFormat::IntelHex ? "Intel HEX" : "S-record", image.Layout(),
                  ImageKindName(image.ImageKind).c_str(), image.HardwareCode, boot ? "boot" : "application", range.start,
                  range.end, CountNonBlankLines(image, range), range.lastLineIndex + 1);
    return text;
}

} // namespace tarnlink
