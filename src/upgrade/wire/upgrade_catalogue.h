// The upgrade file catalogue: the names of up to 256 firmware files found in the upgrade
// directory, what examining each one found, and the items of the upgrade file list that fit
// a node. Pure: the dialog scans the directory and fills the combo box.
#pragma once

#include "upgrade/wire/hex_image.h"

#include <array>
#include <optional>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnlink {

constexpr int CatalogueSlots = 256;
constexpr std::int64_t EntryUnreadable = -1;
constexpr std::int64_t EntryNotExamined = 0;

struct CatalogueEntry {
    std::string fileName; // bare name inside the upgrade directory; empty = free slot
    IdentityView application;
    IdentityView boot;
    IdentityView composite;
    // 0 not yet examined, -1 could not be loaded, otherwise the image's hardware code.
    std::int64_t status = EntryNotExamined;
    std::uint32_t kind = 0;
    // What the examination found, for the detail line of the list item.
    std::string details;
    // The file as it was examined: an upgrade refuses a file that has changed since.
    std::optional<FileStamp> stamp;

    bool Free() const { return fileName.empty(); }
};

struct UpgradeFileCatalogue {
    std::array<CatalogueEntry, CatalogueSlots> entries{};
    int ExamineCursor = 0;

    // Empties every entry; the cursor keeps its value.
    void Clear();
    // Adds a name to the first free slot unless an occupied entry has exactly this name.
    // Returns false when the name was dropped (empty, or no slot free).
    bool Add(const std::string &fileName);
    // Examines at most one entry with `image` (every layout is tried) and moves the cursor.
    void ExamineNext(CTLNKHexImage &image);
    int Count() const;
};

// One item of the upgrade file list: its text and the catalogue index it stands for.
struct UpgradeListItem {
    std::string text;
    int entry;
    std::string details;
};

// The items that fit: the entry's hardware code equals `currentHardwareCode` (or that is 0),
// and its kind matches `upgradeTarget` (0 application, 1 boot), or it is a composite image
// and composite files are used. In catalogue order; the combo box sorts them.
std::vector<UpgradeListItem> UpgradeListItems(const UpgradeFileCatalogue &catalogue, std::uint32_t currentHardwareCode,
                                              int upgradeTarget, bool useCompositeFiles);

// The detail line of an examined image: format, layout, kind, hardware code, the range of
// its kind and how many of the range's lines are not blank.
std::string ImageDetails(const CTLNKHexImage &image);

} // namespace tarnlink
