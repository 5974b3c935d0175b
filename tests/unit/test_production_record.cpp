// The production record file: each line whole or not at all (a full disk, a line left cut
// by a crash), the header once, and a run id of its own for every run, also when several
// programs append to the same file at the same moment. Writers in other processes are
// forked children, as two production windows would be two programs.
#include "production/production_record.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace tarnlink;

namespace {

const std::string Started = "2024-03-01T10:00:00";

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

std::string Field(const std::string &line, int index)
{
    std::size_t start = 0;
    for (int i = 0; i < index; ++i)
        start = line.find(',', start) + 1;
    return line.substr(start, line.find(',', start) - start);
}

ProductionRun UnitRun(const std::string &mac, const std::string &started = Started)
{
    ProductionRun run;
    run.active = true;
    run.started = started;
    run.mac = mac;
    run.ip = "10.0.0.40";
    run.testSet = 0;
    return run;
}

std::string AppendVerdict(const std::string &directory, ProductionRun &run, int row, const std::string &time = Started)
{
    return AppendRunRecord(directory, run, [&](const ProductionRun &named) {
        return ProductionTestLine(named, time, row, "Rom test", "PASS");
    });
}

std::string AppendEnd(const std::string &directory, ProductionRun &run, const std::string &time = Started)
{
    return AppendRunRecord(directory, run,
                           [&](const ProductionRun &named) { return ProductionRunLine(named, time, "complete"); });
}

class ProductionRecordFile : public ::testing::Test {
protected:
    std::string Dir() const { return dir.path().toStdString() + "/records"; }
    std::string Path() const { return Dir() + "/" + ProductionRecordFileName; }
    QTemporaryDir dir;
};

} // namespace

// A new run's id is its start time and one more than the highest number that lines written
// since then give the same start time; lines of other start times, an id without a number
// (or with something else after the dash) and the header leave the count alone.
TEST_F(ProductionRecordFile, RunIdsAreNumberedFromTheLinesOfTheSameStartTime)
{
    const std::string header = ProductionRecordHeader() + "\n";
    const std::string later = "2024-03-01T10:05:00";
    const struct {
        const char *what;
        std::string content;
        const char *expected;
    } cases[] = {
        {"no file", "", "2024-03-01T10:00:00-1"},
        {"header only", header, "2024-03-01T10:00:00-1"},
        {"two runs of that second",
         header + "test," + Started + "-1," + Started + ",m\nrun," + Started + "-3," + later + ",m\n",
         "2024-03-01T10:00:00-4"},
        {"runs of other seconds", header + "test,2024-03-01T09:59:59-7," + later + ",m\ntest,2024-03-01T10:00:01-2," + later +
                                      ",m\n",
         "2024-03-01T10:00:00-1"},
        {"an id without a number", header + "run," + Started + "," + later + ",m\n", "2024-03-01T10:00:00-1"},
        {"an id with letters after the dash", header + "run," + Started + "-x9," + later + ",m\n", "2024-03-01T10:00:00-1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(Dir());
        if (!c.content.empty()) {
            std::filesystem::create_directories(Dir());
            WriteFile(Path(), c.content);
        }
        ProductionRun run = UnitRun("m");
        ASSERT_EQ(AppendVerdict(Dir(), run, 3, later), "");
        EXPECT_EQ(run.id, c.expected);
        const std::vector<std::string> lines = Lines(ReadFile(Path()));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(Field(lines.back(), 1), c.expected);
        // The run keeps its id for its later lines.
        ASSERT_EQ(AppendEnd(Dir(), run, later), "");
        EXPECT_EQ(run.id, c.expected);
        EXPECT_EQ(Field(Lines(ReadFile(Path())).back(), 1), c.expected);
    }
}

// Two runs of one program that start in the same second get two ids.
TEST_F(ProductionRecordFile, TwoRunsStartedInOneSecondHaveTwoIds)
{
    ProductionRun first = UnitRun("a");
    ProductionRun second = UnitRun("b");
    ASSERT_EQ(AppendVerdict(Dir(), first, 0), "");
    ASSERT_EQ(AppendVerdict(Dir(), second, 0), "");
    ASSERT_EQ(AppendEnd(Dir(), first), "");
    EXPECT_EQ(first.id, Started + "-1");
    EXPECT_EQ(second.id, Started + "-2");
    const std::vector<std::string> lines = Lines(ReadFile(Path()));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], ProductionRecordHeader());
    EXPECT_EQ(Field(lines[3], 1), Started + "-1");
    EXPECT_EQ(Field(lines[3], 3), "a");
}

// A last line without its line end (a program that died in the middle of it, on another
// machine's disk, say) is ended before the new line, which starts a line of its own.
TEST_F(ProductionRecordFile, LineLeftCutIsEndedBeforeTheNextOne)
{
    std::filesystem::create_directories(Dir());
    const std::string cut = ProductionRecordHeader() + "\ntest,2024-02-01T08:00:00-1,2024-02-01T08:00:05,02-00";
    WriteFile(Path(), cut);
    ProductionRun run = UnitRun("02-00-00-00-00-40");
    ASSERT_EQ(AppendVerdict(Dir(), run, 3), "");
    const std::string text = ReadFile(Path());
    ASSERT_EQ(text.substr(0, cut.size() + 1), cut + "\n");
    const std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], ProductionTestLine(run, Started, 3, "Rom test", "PASS"));
    EXPECT_EQ(text.back(), '\n');
}

// A disk that fills in the middle of a line (a file size limit cuts the write short here)
// leaves the file as it was, and the next append, with room again, writes the line whole.
TEST_F(ProductionRecordFile, WriteCutShortLeavesNothingBehind)
{
    const struct {
        const char *what;
        bool existing;  // a record with a line already, or no file yet (the header goes first)
        off_t room;     // bytes the disk takes before it is full
    } cases[] = {
        {"in the middle of a line", true, 17},
        {"in the middle of the header", false, 40},
        {"before the first byte", true, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(Dir());
        std::filesystem::create_directories(Dir());
        std::string before;
        if (c.existing) {
            before = ProductionRecordHeader() + "\nrun,2024-02-01T08:00:00-1,2024-02-01T08:05:00,02-00-00-00-00-41\n";
            WriteFile(Path(), before);
        }
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(static_cast<off_t>(before.size()) + c.room),
                               static_cast<rlim_t>(static_cast<off_t>(before.size()) + c.room)};
            setrlimit(RLIMIT_FSIZE, &limit);
            ProductionRun run = UnitRun("02-00-00-00-00-40");
            const std::string failure = AppendVerdict(Dir(), run, 3);
            // A failure is reported, and no id is kept that no line carries.
            _exit(!failure.empty() && run.id.empty() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write was not reported";
        EXPECT_EQ(ReadFile(Path()), before);

        ProductionRun run = UnitRun("02-00-00-00-00-40");
        ASSERT_EQ(AppendVerdict(Dir(), run, 3), "");
        const std::string header = c.existing ? std::string() : ProductionRecordHeader() + "\n";
        EXPECT_EQ(ReadFile(Path()), before + header + ProductionTestLine(run, Started, 3, "Rom test", "PASS") + "\n");
    }
}

// Programs that append to one record at the same moment, the file not there yet: one
// header, every line whole, and every run an id of its own, even though every run starts
// in the same second.
TEST_F(ProductionRecordFile, ProgramsWritingAtOnceKeepTheRecordWhole)
{
    constexpr int Programs = 4;
    constexpr int RunsEach = 20;
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < Programs; ++p) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(gate[1]);
            char go;
            (void)!read(gate[0], &go, 1); // all start when the parent closes the gate
            bool ok = true;
            for (int r = 0; r < RunsEach; ++r) {
                ProductionRun run = UnitRun("program " + std::to_string(p) + " run " + std::to_string(r));
                ok = ok && AppendVerdict(Dir(), run, 0).empty() && AppendVerdict(Dir(), run, 3).empty() &&
                     AppendEnd(Dir(), run).empty();
            }
            _exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    close(gate[0]);
    close(gate[1]);
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    const std::string text = ReadFile(Path());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), 1u + Programs * RunsEach * 3);
    EXPECT_EQ(lines[0], ProductionRecordHeader());
    const auto commas = std::count(lines[0].begin(), lines[0].end(), ',');
    std::map<std::string, std::set<std::string>> unitsOfId;
    std::map<std::string, int> linesOfId;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), ','), commas) << lines[i];
        unitsOfId[Field(lines[i], 1)].insert(Field(lines[i], 3));
        ++linesOfId[Field(lines[i], 1)];
    }
    EXPECT_EQ(unitsOfId.size(), static_cast<std::size_t>(Programs * RunsEach));
    for (const auto &[id, units] : unitsOfId) {
        EXPECT_EQ(units.size(), 1u) << id << " is shared by more than one run";
        EXPECT_EQ(linesOfId[id], 3) << id;
        EXPECT_EQ(id.substr(0, Started.size() + 1), Started + "-") << id;
    }
}
