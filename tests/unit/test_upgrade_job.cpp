// The upgrade as a state machine, driven with bytes alone: the request sequences of the
// dialogue, the hand-over to the node's new program (once, and not before the node has
// said so), the connection a restarting node refuses, a node that runs the program needed
// already, line repeats, time-outs, a dropped connection and Stop.
#include "upgrade/upgrade_job.h"

#include "fwgen/fwgen.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarnlink;

namespace {

constexpr std::uint32_t HardwareCode = 3001;

std::uint32_t BE(const std::uint8_t *p)
{
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::uint32_t LE(const std::uint8_t *p)
{
    return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

// A flash reply as a node sends it: marker, length 64, checksum over bytes 4..63, the code
// at offset 28.
std::vector<std::uint8_t> Reply(std::uint32_t code)
{
    std::vector<std::uint8_t> r(64, 0);
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            r[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    put(4, 0xAB5E14C2);
    put(8, 64);
    put(28, code);
    std::uint32_t sum = 0;
    for (std::size_t i = 4; i < 64; ++i)
        sum += r[i];
    put(0, sum);
    return r;
}

// An application image of hardware code 3001 with `lines` lines of data, `blank` of them
// left blank.
std::shared_ptr<const CTLNKHexImage> Image(std::uint32_t lines, std::set<std::uint32_t> blank = {}, bool boot = false)
{
    fwgen::Options o;
    o.hardwareCode = HardwareCode;
    o.kind = boot ? fwgen::BootImageKind : fwgen::ApplicationImageKind;
    o.dataLines = lines;
    o.blankLines = std::move(blank);
    o.output = "image.mot";
    fwgen::FirmwareFile file;
    EXPECT_EQ(fwgen::BuildFirmwareFile(o, file), "");
    auto image = std::make_shared<CTLNKHexImage>();
    EXPECT_TRUE(image->LoadImageText("image.mot", file.text, 1)) << image->ErrorText();
    return image;
}

UpgradeSnapshot Snapshot(int target = 0, bool nodeHasBoot = true, std::uint32_t mode = 1, std::uint32_t lines = 3)
{
    UpgradeSnapshot s;
    s.mac = {2, 0, 0, 0, 0, 0x30};
    s.address = {10, 0, 0, 30};
    s.hardwareCode = HardwareCode;
    s.target = target;
    s.nodeHasBoot = nodeHasBoot;
    s.runningModeWord = mode;
    s.timeoutTicks = 250;
    s.image = Image(lines, {}, target == 1);
    return s;
}

// Drives a job and keeps what it asked for: the requests it sent (command and the word at
// offset 32), and the last Connect or Wait it is waiting on.
struct Driver {
    explicit Driver(UpgradeSnapshot s) : job(std::move(s)) {}

    UpgradeActions Feed(UpgradeEvent e)
    {
        e.now = now += 50;
        UpgradeActions a = job.Feed(e);
        for (const UpgradeAction &action : a) {
            kinds.push_back(action.kind);
            switch (action.kind) {
            case UpgradeAction::Kind::Send: {
                const std::uint8_t *b = action.bytes;
                EXPECT_EQ(BE(b + 20), HardwareCode) << "every request carries the node's hardware code";
                const std::uint32_t command = BE(b + 24);
                const bool line = action.count == 1080;
                sent.push_back({command, line ? LE(b + 32) : BE(b + 32)});
                break;
            }
            case UpgradeAction::Kind::Connect: connectToken = action.token; ++connects; break;
            case UpgradeAction::Kind::Wait: waitToken = action.token; break;
            case UpgradeAction::Kind::ModeReached: ++modeReached; break;
            case UpgradeAction::Kind::ReportConnectFailure: reported.push_back(action.error); break;
            case UpgradeAction::Kind::Close: ++closes; break;
            default: break;
            }
        }
        return a;
    }
    UpgradeActions Start() { return Feed({UpgradeEvent::Kind::Start}); }
    UpgradeActions Connected()
    {
        UpgradeEvent e{UpgradeEvent::Kind::Connected};
        e.token = connectToken;
        return Feed(e);
    }
    UpgradeActions ConnectFailed(int error)
    {
        UpgradeEvent e{UpgradeEvent::Kind::ConnectFailed};
        e.token = connectToken;
        e.error = error;
        return Feed(e);
    }
    UpgradeActions Waited()
    {
        UpgradeEvent e{UpgradeEvent::Kind::Waited};
        e.token = waitToken;
        return Feed(e);
    }
    UpgradeActions Answer(std::uint32_t code)
    {
        const std::vector<std::uint8_t> r = Reply(code);
        UpgradeEvent e{UpgradeEvent::Kind::Reply};
        e.bytes = r.data();
        e.count = r.size();
        return Feed(e);
    }
    UpgradeActions Identify(std::uint32_t mode)
    {
        UpgradeEvent e{UpgradeEvent::Kind::Identify};
        e.runningModeWord = mode;
        return Feed(e);
    }
    void Ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            Feed({UpgradeEvent::Kind::Tick});
    }
    // Answers every erase and line until the node is asked to verify.
    void EraseAndProgram(std::uint32_t blocks)
    {
        for (std::uint32_t b = 0; b + 1 < blocks; ++b) {
            Answer(33);
            Waited();
        }
        Answer(34);
        Waited();
        Connected();
        while (!sent.empty() && sent.back().command != CmdTerminateAndVerify)
            Answer(3);
    }
    std::vector<std::uint32_t> Commands() const
    {
        std::vector<std::uint32_t> c;
        for (const auto &s : sent)
            c.push_back(s.command);
        return c;
    }

    struct Sent {
        std::uint32_t command;
        std::uint32_t word; // sequence of a request, line index of a line
    };
    UpgradeJob job;
    std::uint32_t now = 1000;
    std::vector<Sent> sent;
    std::vector<UpgradeAction::Kind> kinds;
    std::vector<int> reported;
    std::uint32_t connectToken = 0;
    std::uint32_t waitToken = 0;
    int connects = 0;
    int modeReached = 0;
    int closes = 0;
};

} // namespace

TEST(UpgradeJob, ApplicationUpgradeOfANodeWithBootProgram)
{
    Driver d(Snapshot(0, true, 1, 3));
    d.Start();
    EXPECT_FALSE(d.job.InProgress()) << "nothing has begun before the first connection";
    d.Connected();
    EXPECT_TRUE(d.job.InProgress());
    EXPECT_EQ(d.Commands(), (std::vector<std::uint32_t>{CmdEnterBootMode}));
    d.Answer(EnteringBootMode);
    EXPECT_EQ(d.job.Phase(), UpgradePhase::WaitingForRestart);
    // A reply of the node still in its application changes nothing.
    EXPECT_FALSE(d.Identify(1).consumed);
    // The reply in the boot program hands over, once: the same reply again (a repeated
    // broadcast, a second interface) arrives while the hand-over waits and does nothing.
    EXPECT_TRUE(d.Identify(0).consumed);
    EXPECT_FALSE(d.Identify(0).consumed);
    EXPECT_EQ(d.modeReached, 0);
    d.Waited();
    EXPECT_FALSE(d.Identify(0).consumed);
    EXPECT_EQ(d.modeReached, 1);
    d.Connected();
    d.EraseAndProgram(14);
    d.Answer(VerificationOK);
    EXPECT_EQ(d.job.Outcome(), UpgradeOutcome::Done);
    EXPECT_EQ(d.modeReached, 1);

    std::vector<std::uint32_t> expected{CmdEnterBootMode};
    for (std::uint32_t b = 0; b < 14; ++b)
        expected.push_back(CmdEraseApplication);
    for (int l = 0; l < 3; ++l)
        expected.push_back(CmdProgramApplicationLine);
    expected.push_back(CmdTerminateAndVerify);
    expected.push_back(CmdFinishUpgrade);
    EXPECT_EQ(d.Commands(), expected);
    for (std::uint32_t b = 0; b < 14; ++b)
        EXPECT_EQ(d.sent[1 + b].word, b) << "erase sequence";
    for (std::uint32_t l = 0; l < 3; ++l)
        EXPECT_EQ(d.sent[15 + l].word, l) << "line index";
    EXPECT_EQ(d.kinds.back(), UpgradeAction::Kind::Finish);
}

// A node without boot program erases its application while running it: no switch. A node
// with one that runs the program needed already (a damaged application starts the boot
// program) is erased at once too; it might refuse a switch to the program it runs.
TEST(UpgradeJob, NoSwitchWhenTheNodeRunsTheProgramNeeded)
{
    const struct {
        const char *what;
        int target;
        bool hasBoot;
        std::uint32_t mode;
        std::uint32_t erase;
        bool skipped;
    } rows[] = {
        {"application, no boot program", 0, false, 1, CmdEraseApplication, false},
        {"application, running the boot program", 0, true, 0, CmdEraseApplication, true},
        {"boot program, running the application", 1, true, 1, CmdEraseBoot, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        Driver d(Snapshot(row.target, row.hasBoot, row.mode));
        d.Start();
        EXPECT_TRUE(d.job.InProgress());
        EXPECT_EQ(d.modeReached, 1);
        d.Connected();
        EXPECT_EQ(d.Commands(), (std::vector<std::uint32_t>{row.erase}));
        EXPECT_EQ(d.job.SwitchSkipped(), row.skipped);
    }
}

TEST(UpgradeJob, ARefusedSwitchGoesOnOnlyWhenTheNodeRunsTheProgramNeeded)
{
    const struct {
        const char *what;
        std::uint32_t latestMode;
        bool goesOn;
    } rows[] = {{"the latest identify reply shows the boot program", 0, true},
                {"the node still runs its application", 1, false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        Driver d(Snapshot(0, true, 1));
        d.Start();
        // The node's reply to a broadcast, between the start and the connection.
        d.Identify(row.latestMode);
        d.Connected();
        d.Answer(36); // "Cannot enter boot mode."
        if (row.goesOn) {
            EXPECT_FALSE(d.job.Finished());
            d.Connected();
            EXPECT_EQ(d.Commands(), (std::vector<std::uint32_t>{CmdEnterBootMode, CmdEraseApplication}));
        } else {
            EXPECT_EQ(d.job.Outcome(), UpgradeOutcome::NodeRefused);
            EXPECT_EQ(d.job.Code(), 36u);
        }
    }
}

// A node that answers its identify requests in its new program before it takes
// connections: a refused or reset connection is tried again until the reply limit, and
// any other failure is told at once.
TEST(UpgradeJob, ARestartingNodesRefusedConnectionIsTriedAgain)
{
    Driver d(Snapshot(0, true, 1));
    d.Start();
    d.Connected();
    d.Answer(EnteringBootMode);
    d.Identify(0);
    d.Waited();
    d.ConnectFailed(10061);
    d.Waited();
    d.ConnectFailed(10054);
    d.Waited();
    EXPECT_TRUE(d.reported.empty());
    d.Connected();
    EXPECT_EQ(d.Commands(), (std::vector<std::uint32_t>{CmdEnterBootMode, CmdEraseApplication}));
    EXPECT_EQ(d.job.Retries(), 2u);

    // A node that keeps refusing: told, then the time-out.
    Driver r(Snapshot(0, false, 1));
    r.Start();
    r.ConnectFailed(10061);
    r.Ticks(249);
    EXPECT_FALSE(r.job.Finished());
    r.Ticks(1);
    EXPECT_EQ(r.reported, (std::vector<int>{10061}));
    EXPECT_EQ(r.job.Outcome(), UpgradeOutcome::TimedOut);

    // An unreachable node is told at once; the limit ends the upgrade.
    Driver u(Snapshot(0, false, 1));
    u.Start();
    u.ConnectFailed(10065);
    EXPECT_EQ(u.reported, (std::vector<int>{10065}));
    EXPECT_EQ(u.job.Retries(), 0u);
    u.Ticks(250);
    EXPECT_EQ(u.reported.size(), 1u);
    EXPECT_EQ(u.job.Outcome(), UpgradeOutcome::TimedOut);

    // The first connection, before anything was sent, is not tried again.
    Driver f(Snapshot(0, true, 1));
    f.Start();
    f.ConnectFailed(10061);
    EXPECT_EQ(f.job.Outcome(), UpgradeOutcome::NotStarted);
    EXPECT_EQ(f.reported, (std::vector<int>{10061}));
    EXPECT_TRUE(f.sent.empty());
}

TEST(UpgradeJob, ALineRefusedThreeTimesGoesOutFourTimesAndBlankLinesKeepTheirIndex)
{
    UpgradeSnapshot s = Snapshot(0, false, 1);
    s.image = Image(4, {1});
    Driver d(std::move(s));
    d.Start();
    d.Connected();
    d.Answer(34);
    d.Waited();
    d.Connected();
    for (int i = 0; i < 3; ++i)
        d.Answer(LineDidNotFlashTryRepeat);
    while (d.sent.back().command != CmdTerminateAndVerify)
        d.Answer(LineFlashedOK);
    std::vector<std::uint32_t> indices;
    for (const auto &sent : d.sent)
        if (sent.command == CmdProgramApplicationLine)
            indices.push_back(sent.word);
    EXPECT_EQ(indices, (std::vector<std::uint32_t>{0, 0, 0, 0, 2, 3}));
    EXPECT_EQ(d.job.LinesTotal(), 3u);
    EXPECT_EQ(d.job.LinesSent(), 3u);
}

// The limit counts 50 ms ticks from the last accepted reply; a reply with code field 0 is
// no reply. Any limit, also 0 or 1, ends the upgrade with the time-out.
TEST(UpgradeJob, TimeOutCountsFromTheLastAcceptedReply)
{
    for (std::uint32_t limit : {250u, 1u, 0u}) {
        SCOPED_TRACE(limit);
        UpgradeSnapshot s = Snapshot(0, false, 1);
        s.timeoutTicks = limit;
        Driver d(std::move(s));
        d.Start();
        d.Connected();
        if (limit > 1) {
            d.Ticks(static_cast<int>(limit) - 1);
            d.Answer(0); // ignored: the count goes on
            d.Answer(33);
            d.Waited();
            d.Ticks(static_cast<int>(limit) - 1);
            EXPECT_FALSE(d.job.Finished());
        }
        d.Ticks(1);
        EXPECT_EQ(d.job.Outcome(), UpgradeOutcome::TimedOut);
        d.Ticks(5);
        EXPECT_EQ(std::count(d.kinds.begin(), d.kinds.end(), UpgradeAction::Kind::Finish), 1);
    }
}

// Addressed directly, no broadcast tells of the restart: the node is tried in its new
// program at the limit, and the upgrade fails on the tick after twice the limit.
TEST(UpgradeJob, DirectAddressingTriesTheNodeAtTheLimit)
{
    UpgradeSnapshot s = Snapshot(0, true, 1);
    s.directAddressing = true;
    s.timeoutTicks = 20;
    Driver d(std::move(s));
    d.Start();
    d.Connected();
    d.Answer(EnteringBootMode);
    d.Ticks(19);
    EXPECT_EQ(d.modeReached, 0);
    d.Ticks(1);
    EXPECT_EQ(d.modeReached, 1);
    d.ConnectFailed(10061); // still restarting: tried again
    for (int i = 0; i < 30 && !d.job.Finished(); ++i) {
        d.Ticks(1);
        if (d.kinds.back() == UpgradeAction::Kind::Wait)
            d.Waited();
    }
    EXPECT_EQ(d.job.Outcome(), UpgradeOutcome::TimedOut);
    EXPECT_EQ(d.job.ReplyTimeoutCount(), 41u);
    EXPECT_EQ(d.modeReached, 1);
    EXPECT_EQ(d.reported, (std::vector<int>{10061}));
}

TEST(UpgradeJob, EndsOnRejectedRepliesRefusalsADroppedConnectionAndStop)
{
    // A rejected reply.
    {
        Driver d(Snapshot(0, false, 1));
        d.Start();
        d.Connected();
        std::vector<std::uint8_t> r = Reply(33);
        r[11] = 60; // length field 60
        UpgradeEvent e{UpgradeEvent::Kind::Reply};
        e.bytes = r.data();
        e.count = r.size();
        d.Feed(e);
        EXPECT_EQ(d.job.Outcome(), UpgradeOutcome::Rejected);
        EXPECT_EQ(d.job.Verdict(), FlashReplyVerdict::BadLength);
    }
    // A code that names a failure.
    {
        Driver d(Snapshot(0, false, 1));
        d.Start();
        d.Connected();
        d.Answer(35);
        EXPECT_EQ(d.job.Outcome(), UpgradeOutcome::NodeRefused);
        EXPECT_EQ(d.job.Code(), 35u);
    }
    // The connection dropped with an erase on its way, or while the next erase waits:
    // ended at once, and no erase goes out on the dead connection.
    for (bool waiting : {false, true}) {
        Driver d(Snapshot(0, false, 1));
        d.Start();
        d.Connected();
        if (waiting)
            d.Answer(33);
        d.Feed({UpgradeEvent::Kind::Closed});
        EXPECT_EQ(d.job.Outcome(), UpgradeOutcome::ConnectionLost);
        d.Waited();
        EXPECT_EQ(d.Commands(), (std::vector<std::uint32_t>{CmdEraseApplication}));
    }
    // The node ending the connection after announcing its restart is expected.
    {
        Driver d(Snapshot(0, true, 1));
        d.Start();
        d.Connected();
        d.Answer(EnteringBootMode);
        d.Feed({UpgradeEvent::Kind::Closed});
        EXPECT_FALSE(d.job.Finished());
    }
    // Stop.
    {
        Driver d(Snapshot(0, false, 1));
        d.Start();
        d.Connected();
        d.Feed({UpgradeEvent::Kind::Stop});
        EXPECT_EQ(d.job.Outcome(), UpgradeOutcome::Stopped);
        EXPECT_EQ(d.closes, 1);
        d.Answer(34);
        EXPECT_EQ(d.sent.size(), 1u) << "nothing after the stop";
    }
}

// Bytes that answer no request are not taken as an answer: a reply repeated while the next
// erase waits does not send a second erase.
TEST(UpgradeJob, ARepeatedReplyAnswersNothing)
{
    Driver d(Snapshot(0, false, 1));
    d.Start();
    d.Connected();
    d.Answer(33);
    d.Answer(33);
    d.Waited();
    d.Answer(33);
    d.Waited();
    EXPECT_EQ(d.Commands(), (std::vector<std::uint32_t>{CmdEraseApplication, CmdEraseApplication, CmdEraseApplication}));
    EXPECT_EQ(d.sent[2].word, 2u);
}

// Periodic discovery switched off while the upgrade waits for the restart hands over at
// once; at any later point there is nothing to hand over.
TEST(UpgradeJob, DiscoveryEndedHandsOverOnlyWhileWaitingForTheRestart)
{
    Driver d(Snapshot(0, true, 1));
    d.Start();
    d.Connected();
    d.Answer(EnteringBootMode);
    d.Feed({UpgradeEvent::Kind::DiscoveryEnded});
    EXPECT_EQ(d.modeReached, 1);

    Driver n(Snapshot(0, false, 1));
    n.Start();
    n.Connected();
    n.Feed({UpgradeEvent::Kind::DiscoveryEnded});
    EXPECT_EQ(n.modeReached, 1);
    EXPECT_EQ(n.connects, 1) << "no second connection, no second erase";
}
