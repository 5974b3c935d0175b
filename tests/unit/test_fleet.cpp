// The fleet job's pure parts: which nodes are upgraded and why the others are not, the waves
// in which they go, and the journal that a resumed job reads.
#include "fleet/fleet_journal.h"
#include "fleet/wire/fleet_plan.h"
#include "temp_config.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>

using namespace tarnlink;

namespace {

FleetNode Node(std::uint8_t last, std::uint32_t hc = 3001, const std::string &version = "OLD V1 - a")
{
    FleetNode n;
    n.mac = {2, 0, 0, 0, 0, last};
    n.address = {10, 0, 0, last};
    n.hardwareCode = hc;
    n.hasBoot = true;
    n.version = version;
    return n;
}

} // namespace

TEST(FleetPlan, WhoIsUpgradedAndWhyNot)
{
    FleetNode noAddress = Node(5);
    noAddress.address = {};
    FleetNode noBoot = Node(6);
    noBoot.hasBoot = false;
    FleetNode clash = Node(7);
    clash.clash = true;
    const std::vector<FleetNode> found{Node(9), Node(2, 1001), Node(3, 3001, "NEW V2 - b"), noAddress, noBoot, clash,
                                       Node(8)};
    FleetImage image{3001, 0, "NEW V2 - b"};
    FleetSelection all;
    all.all = true;
    all.done = {Node(8).mac};
    const std::vector<FleetPlanRow> rows = MakeFleetPlan(found, image, all);
    const struct {
        std::uint8_t last;
        FleetAction action;
    } expected[] = {{2, FleetAction::SkipOtherHardware}, {3, FleetAction::SkipSameVersion},
                    {5, FleetAction::SkipNoAddress},     {6, FleetAction::Upgrade},
                    {7, FleetAction::SkipClash},         {8, FleetAction::AlreadyDone},
                    {9, FleetAction::Upgrade}};
    // Sorted by address; the node without an address first.
    ASSERT_EQ(rows.size(), std::size(expected));
    EXPECT_EQ(rows[0].node.mac[5], 5);
    for (const auto &e : expected) {
        const auto it = std::find_if(rows.begin(), rows.end(), [&](const FleetPlanRow &r) { return r.node.mac[5] == e.last; });
        ASSERT_NE(it, rows.end());
        EXPECT_EQ(it->action, e.action) << int(e.last);
    }
    EXPECT_EQ(FleetActionReason(FleetAction::SkipOtherHardware, Node(2, 1001), image),
              "the file is made for hardware code 3001, the node has 1001");

    // --force takes the node that runs the version; a boot image skips the one without boot.
    all.force = true;
    image.target = 1;
    const std::vector<FleetPlanRow> forced = MakeFleetPlan(found, image, all);
    for (const FleetPlanRow &r : forced) {
        if (r.node.mac[5] == 3) {
            EXPECT_EQ(r.action, FleetAction::Upgrade);
        }
        if (r.node.mac[5] == 6) {
            EXPECT_EQ(r.action, FleetAction::SkipNoBoot);
        }
    }

    // Named nodes, in the order named, once each; one that did not answer is said so.
    FleetSelection named;
    named.macs = {Node(9).mac, {2, 0, 0, 0, 0, 0x44}, Node(9).mac, Node(6).mac};
    const std::vector<FleetPlanRow> listed = MakeFleetPlan(found, FleetImage{3001, 0, "NEW V2 - b"}, named);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].node.mac[5], 9);
    EXPECT_EQ(listed[1].action, FleetAction::NotFound);
    EXPECT_EQ(listed[2].node.mac[5], 6);
}

TEST(FleetWaves, CanariesOneAfterAnotherThenInParallelUntilTooManyFail)
{
    // Six nodes: two canaries, then three at a time, at most two failures.
    FleetWaves w(6, 2, 3, 2);
    EXPECT_EQ(w.Next(), std::vector<int>{0});
    EXPECT_TRUE(w.Next().empty()) << "the second canary waits for the first";
    w.Finished(0, true);
    EXPECT_EQ(w.Next(), std::vector<int>{1});
    w.Finished(1, false); // a canary failed; one more failure is allowed
    EXPECT_EQ(w.Next(), (std::vector<int>{2, 3, 4}));
    EXPECT_TRUE(w.Next().empty());
    w.Finished(3, false); // the second failure: nothing more starts, the running ones finish
    EXPECT_TRUE(w.Halted());
    EXPECT_TRUE(w.Next().empty());
    EXPECT_FALSE(w.Over());
    w.Finished(2, true);
    w.Finished(4, true);
    EXPECT_TRUE(w.Over());

    // Stopped by the user: what runs finishes, nothing more starts.
    FleetWaves s(4, 0, 2, 1);
    EXPECT_EQ(s.Next(), (std::vector<int>{0, 1}));
    s.StopStarting();
    s.Finished(0, true);
    EXPECT_TRUE(s.Next().empty());
    s.Finished(1, true);
    EXPECT_TRUE(s.Over());
}

TEST(FleetJournal, WrittenReadBackAndRefusedWhenItDoesNotParse)
{
    QTemporaryDir dir;
    const std::string directory = dir.path().toStdString() + "/jobs";
    FleetJobHeader header;
    header.job = "20261213-120000-test";
    header.file = "/site/app.mot";
    header.sha256 = std::string(64, 'a');
    header.target = 1;
    header.nodes = {"02:00:00:00:00:09"};
    header.parallel = 8;
    FleetJournal journal;
    ASSERT_EQ(journal.Create(directory, header), "");
    EXPECT_EQ(std::filesystem::status(journal.Path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_EQ(journal.Append({"02:00:00:00:00:09", JournalPlanned, "10.0.0.9", ""}), "");
    ASSERT_EQ(journal.Append({"02:00:00:00:00:0a", JournalPlanned, "10.0.0.10", ""}), "");
    ASSERT_EQ(journal.Append({"02:00:00:00:00:09", JournalStarted, "10.0.0.9", ""}), "");
    ASSERT_EQ(journal.Append({"02:00:00:00:00:09", JournalDone, "10.0.0.9", ""}), "");
    ASSERT_EQ(journal.Append({"02:00:00:00:00:0a", JournalFailed, "10.0.0.10", "timed out"}), "");
    // Killed in the middle of a line: that line is as if it were not there.
    {
        std::ofstream out(journal.Path(), std::ios::app);
        out << "{\"node\":\"02:00:00:00:00:0a\",\"sta";
    }
    FleetJournalContents read = ReadFleetJournal(journal.Path());
    ASSERT_EQ(read.error, "");
    EXPECT_EQ(read.header.job, header.job);
    EXPECT_EQ(read.header.target, 1);
    EXPECT_EQ(read.header.parallel, 8);
    EXPECT_EQ(read.header.nodes, header.nodes);
    ASSERT_EQ(read.last.size(), 2u);
    EXPECT_EQ(read.last["02:00:00:00:00:09"].state, JournalDone);
    EXPECT_EQ(read.last["02:00:00:00:00:0a"].state, JournalFailed);
    EXPECT_EQ(read.last["02:00:00:00:00:0a"].reason, "timed out");

    // Resumed: the cut line goes, and the next lines start on their own.
    FleetJournal resumed;
    ASSERT_EQ(resumed.Reopen(journal.Path()), "");
    ASSERT_EQ(resumed.Append({"02:00:00:00:00:0a", JournalStarted, "10.0.0.10", ""}), "");
    read = ReadFleetJournal(journal.Path());
    ASSERT_EQ(read.error, "");
    EXPECT_EQ(read.last["02:00:00:00:00:0a"].state, JournalStarted);

    // A whole line that does not parse is reported with its number, and nothing is used.
    {
        std::ofstream out(journal.Path(), std::ios::app);
        out << "{\"node\":\"02:00:00:00:00:0b\",\"state\":\"exploded\"}\n";
    }
    read = ReadFleetJournal(journal.Path());
    EXPECT_EQ(read.error, journal.Path() + ": line 8: not a node's state");

    // A journal is never created through a link, nor over another file.
    FleetJournal again;
    EXPECT_NE(again.Create(directory, header), "");
}
