// The upgrade file catalogue: names in and out of its 256 slots, the examine cursor, and the
// items of the upgrade file list that fit a node.
#include "upgrade/wire/upgrade_catalogue.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>

using namespace tarnlink;

namespace {

// Builds an entry that looks examined. Its status holds the hardware code, and each triple of
// version strings carries the tag so the list texts can be traced.
CatalogueEntry Examined(const std::string &name, std::int64_t hardwareCode, std::uint32_t kind, const std::string &tag)
{
    CatalogueEntry e;
    e.fileName = name;
    e.status = hardwareCode;
    e.kind = kind;
    e.application = {"A" + tag, "B" + tag, "C" + tag};
    e.boot = {"a" + tag, "b" + tag, "c" + tag};
    e.composite = {"x" + tag, "y" + tag, "z" + tag};
    e.details = "details of " + name;
    return e;
}

std::vector<std::string> Texts(const std::vector<UpgradeListItem> &items)
{
    std::vector<std::string> texts;
    for (const UpgradeListItem &item : items)
        texts.push_back(item.text);
    return texts;
}

} // namespace

TEST(UpgradeCatalogue, NamesFillTheFirstFreeSlotOnceAndTheTableHolds256)
{
    UpgradeFileCatalogue catalogue;
    catalogue.ExamineCursor = 17;
    EXPECT_TRUE(catalogue.Add("a.mot"));
    // A name that is already present returns true and adds nothing. Names are compared with case,
    // so "A.mot" takes a new slot.
    EXPECT_TRUE(catalogue.Add("a.mot")); // already there: nothing changes
    EXPECT_TRUE(catalogue.Add("A.mot")); // names differ in case: a second entry
    EXPECT_FALSE(catalogue.Add(""));
    EXPECT_EQ(catalogue.Count(), 2);
    for (int i = 0; i < 300; ++i)
        catalogue.Add("f" + std::to_string(i) + ".hex");
    // The two names plus f0 to f253 fill the 256 slots. The rest of the 300 adds find no free
    // slot.
    EXPECT_EQ(catalogue.Count(), CatalogueSlots);
    EXPECT_EQ(catalogue.entries[2].fileName, "f0.hex");
    EXPECT_EQ(catalogue.entries[255].fileName, "f253.hex");
    catalogue.Clear();
    EXPECT_EQ(catalogue.Count(), 0);
    // Clear empties every slot but leaves ExamineCursor where it was.
    EXPECT_EQ(catalogue.ExamineCursor, 17) << "clearing keeps the cursor";
}

TEST(UpgradeCatalogue, ExamineCursorSkipsFreeSlotsAndWrapsAndAFileThatDoesNotLoadIsMarked)
{
    QTemporaryDir dir;
    const std::string missing = (dir.path() + QStringLiteral("/missing.mot")).toStdString();
    const std::string junk = (dir.path() + QStringLiteral("/junk.hex")).toStdString();
    std::ofstream(junk) << ":zz\n";
    UpgradeFileCatalogue catalogue;
    catalogue.Add(missing);
    catalogue.Add(junk);
    CTLNKHexImage image;

    // At a free slot the cursor moves on. With no used slot after it, it wraps to 0.
    catalogue.ExamineCursor = 100; // a free slot: moves on without examining; none follows, so back to 0
    catalogue.ExamineNext(image);
    EXPECT_EQ(catalogue.ExamineCursor, 0);
    catalogue.ExamineNext(image);
    catalogue.ExamineNext(image);
    // A missing file and a file that will not load as an image are both marked EntryUnreadable.
    EXPECT_EQ(catalogue.entries[0].status, EntryUnreadable);
    EXPECT_EQ(catalogue.entries[1].status, EntryUnreadable);
    EXPECT_EQ(catalogue.ExamineCursor, 2);
    catalogue.ExamineNext(image); // slot 2 is free and nothing follows
    EXPECT_EQ(catalogue.ExamineCursor, 0);

    catalogue.ExamineCursor = 255;
    catalogue.Add("x"); // slot 2
    for (int i = 3; i < CatalogueSlots; ++i)
        catalogue.Add("n" + std::to_string(i));
    // An entry whose status is already set is not examined again. Only the cursor moves, and from
    // the last slot it wraps to 0.
    catalogue.entries[255].status = 1001; // examined already: only the cursor moves, and wraps
    catalogue.ExamineNext(image);
    EXPECT_EQ(catalogue.ExamineCursor, 0);
}

TEST(UpgradeCatalogue, ListItemsFollowHardwareCodeKindAndCompositeSetting)
{
    UpgradeFileCatalogue c;
    c.entries[0] = Examined("app1001.mot", 1001, ApplicationImage, "1");
    c.entries[1] = Examined("boot1001.mot", 1001, BootImage, "2");
    c.entries[2] = Examined("app3001.hex", 3001, ApplicationImage, "3");
    c.entries[3] = Examined("comp1001.mot", 1001, CompositeImage, "4");
    c.entries[4] = Examined("bad.mot", EntryUnreadable, 0, "5");
    c.entries[5].fileName = "new.mot"; // not examined yet
    c.entries[6] = Examined("odd.mot", 1001, 0x12345678, "7");
    // Slot 7 is free, and the test expects this entry in no list, because the list stops at the
    // first free slot.
    c.entries[8] = Examined("after-a-gap.mot", 1001, ApplicationImage, "9"); // beyond the first free slot

    struct Case {
        std::uint32_t hardwareCode;
        int target;
        bool composite;
        std::vector<std::string> texts;
    };
    // Target 0 selects application images and target 1 selects boot images, and the composite
    // setting adds composite entries. The text lists the triple in reverse order, then the
    // hardware code unless the filter is 0, then the file name. Unreadable, unexamined and
    // unknown-kind entries never appear.
    const Case cases[] = {
        {1001, 0, false, {"C1 , B1 , A1 , Hardware code = 1001 , app1001.mot"}},
        {1001, 1, false, {"c2 , b2 , a2 , Hardware code = 1001 , boot1001.mot"}},
        {1001, 0, true,
         {"C1 , B1 , A1 , Hardware code = 1001 , app1001.mot", "z4 , y4 , x4 , Hardware code = 1001 , comp1001.mot"}},
        {1001, 1, true,
         {"c2 , b2 , a2 , Hardware code = 1001 , boot1001.mot", "z4 , y4 , x4 , Hardware code = 1001 , comp1001.mot"}},
        // No filter: every application image, and no hardware-code part in the text.
        {0, 0, false, {"C1 , B1 , A1 , app1001.mot", "C3 , B3 , A3 , app3001.hex"}},
        {3001, 1, false, {}},
        {4242, 0, true, {}},
    };
    for (const Case &k : cases) {
        const std::vector<UpgradeListItem> items = UpgradeListItems(c, k.hardwareCode, k.target, k.composite);
        EXPECT_EQ(Texts(items), k.texts) << k.hardwareCode << " target " << k.target << " composite " << k.composite;
    }
    const std::vector<UpgradeListItem> items = UpgradeListItems(c, 0, 0, false);
    ASSERT_EQ(items.size(), 2u);
    // The entry field gives the item's catalogue slot, here 2 for app3001.hex.
    EXPECT_EQ(items[1].entry, 2) << "the item names its catalogue entry";
    EXPECT_EQ(items[1].details, "details of app3001.hex");
}
