// The simulated node's side of the production text protocol, without sockets: taking frames
// out of a stream, checking them with the node's distributor code, and the layout of every
// reply at the offsets the program reads. Frames are written by hand here, not with the
// program's frame builder nor the node's.
#include "nodesim/node_config.h"
#include "nodesim/node_production.h"
#include "production/wire/production_reply.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace tarnlink;
using namespace tarnlink::nodesim;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies each char into a byte unchanged, so a hand-made frame string becomes the byte vector that
// the node functions read and consume.
Bytes B(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

// Turns bytes back into a string one char per byte, so frames and texts can be compared as strings
// in failure messages.
std::string S(const Bytes &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// A frame as the program lays it out: 0x02, "01ZZ", 32 + n, the text, and the two hex
// characters that bring D plus every byte to 0 modulo 256.
std::string HandFrame(std::string_view text, std::uint8_t distributor)
{
    // The start byte is its own literal because a hex escape takes every hex digit that follows
    // it: "\x0201ZZ" would be read as one oversized escape instead of 0x02 followed by "01ZZ".
    std::string frame = "\x02" "01ZZ";
    // The length byte counts only the text. "Qp" gives 32 + 2 = 34 = 0x22. The largest text a byte
    // can announce is 255 - 32 = 223 characters.
    frame += static_cast<char>(32 + text.size());
    frame += text;
    // The sum starts at the distributor code, so the checksum balances only for the node holding
    // that code. The code itself is never sent.
    unsigned sum = distributor;
    for (const char c : frame)
        sum += static_cast<std::uint8_t>(c);
    char checksum[3];
    // For "Qp" with code 0, the bytes sum to 2+48+49+90+90+34+81+112 = 506, and 506 mod 256 = 250,
    // so 256 - 250 = 6 and the frame ends "06". The outer modulo turns a sum that is already
    // balanced into "00" rather than "100", which would not fit the three-char buffer.
    std::snprintf(checksum, sizeof checksum, "%02X", (256 - sum % 256) % 256);
    return frame + checksum;
}

// Node 0 with a known address, distributor code and hardware code. The default 1001 selects the
// short count layout seen in the count report cases.
SimNode ProductionNode(std::uint8_t distributor = 0, std::uint32_t hardwareCode = 1001)
{
    SimNode node = DefaultNode(0);
    node.record.SetIp({10, 0, 0, 20});
    node.record.SetDistributorCode(distributor);
    node.record.SetHardwareCodeWire(hardwareCode);
    return node;
}

// Tuesday 9 March 2021, 14:05:07 on the simulator's local clock.
const std::int64_t Tuesday = LocalCalendarSeconds({2021, 3, 9, 14, 5, 7});

// Hands one whole frame to the node and returns its answer.
ProductionResponse Send(SimNode &node, const std::string &frame, std::int64_t at = Tuesday)
{
    // Expects the frame to come out as exactly one item and the input to be fully consumed.
    // Otherwise it fails and returns an empty response, so the caller's checks still run.
    Bytes input = B(frame);
    std::vector<ProdFrameItem> items = TakeProductionFrames(input);
    EXPECT_EQ(items.size(), 1u) << frame;
    EXPECT_TRUE(input.empty());
    if (items.empty())
        return {};
    return HandleProductionItem(node, items[0], at);
}

// A reply frame must be 0x02, "01ZZ", 32 + text length, the text and a checksum that balances
// with the node's distributor code; returns the text (reply code and data).
std::string ReplyText(const Bytes &reply, std::uint8_t distributor)
{
    // Ten bytes is the eight bytes of framing plus the shortest reply text seen here, a
    // two-character reply code.
    EXPECT_GE(reply.size(), 10u);
    if (reply.size() < 10)
        return {};
    EXPECT_EQ(reply[0], 0x02);
    EXPECT_EQ(S(Bytes(reply.begin() + 1, reply.begin() + 5)), "01ZZ");
    // The text length is the frame size minus the eight framing bytes: start, four address
    // characters, length, and two checksum characters.
    EXPECT_EQ(reply[5], 32 + reply.size() - 8);
    // Rebuilding the frame from its own text with the node's code checks the start byte, address,
    // length and checksum all in one comparison.
    EXPECT_EQ(S(reply), HandFrame(S(Bytes(reply.begin() + 6, reply.end() - 2)), distributor));
    return S(Bytes(reply.begin() + 6, reply.end() - 2));
}

TEST(ProductionSim, HandFramesMatchTheWorkedExamples)
{
    // Worked sums: "Vy" gives 520 with code 0, and 520 mod 256 = 8, so 256 - 8 = 248 = F8. With
    // code 219 the sum is 739, and 739 mod 256 = 227, so 256 - 227 = 29 = 1D.
    EXPECT_EQ(HandFrame("Qp", 0), std::string("\x02" "01ZZ" "\x22" "Qp" "06"));
    EXPECT_EQ(HandFrame("Vy", 219), std::string("\x02" "01ZZ" "\x22" "Vy" "1D"));
    EXPECT_EQ(HandFrame("Vy", 0), std::string("\x02" "01ZZ" "\x22" "Vy" "F8"));
}

// ---------------------------------------------------------------------------------------------
// Taking frames out of the stream

struct StreamCase {
    // Label shown through SCOPED_TRACE when a case fails.
    const char *what;
    std::string input;
    std::vector<std::string> items; // "frame:CMD", "malformed:NOTE", "cut:NOTE"
    std::size_t left;               // bytes kept for a frame still arriving
};

// Reduces an item to its kind and either its text or its note, so a whole read can be compared as
// one vector of strings.
std::string Describe(const ProdFrameItem &item)
{
    switch (item.kind) {
    case ProdFrameItem::Kind::Frame: return "frame:" + item.command;
    case ProdFrameItem::Kind::Malformed: return "malformed:" + item.note;
    case ProdFrameItem::Kind::Cut: return "cut:" + item.note;
    }
    // Reached only for a kind value outside the three listed.
    return "?";
}

TEST(ProductionSim, FramesTakenFromTheStream)
{
    const std::string qp = HandFrame("Qp", 0);
    const std::string vy = HandFrame("Vy", 0);
    // Junk without a start byte is dropped, and a partial frame is kept whole until its last
    // checksum character arrives (7 and 9 bytes stay). A new start byte where a text or header
    // byte was expected cuts the earlier frame. A wrong address, a length byte below 32, or
    // checksum characters that are not upper-case hex make the frame malformed. The stream then
    // goes on at the next frame. For the empty command, the length byte is ' ' (32) and
    // 2+48+49+90+90+32 = 311, so 311 mod 256 = 55 and 256 - 55 = 201 = C9.
    const StreamCase cases[] = {
        {"one frame", qp, {"frame:Qp"}, 0},
        {"two frames in one read", qp + vy, {"frame:Qp", "frame:Vy"}, 0},
        {"junk before the start byte", "\r\nxyz\x7F" + qp, {"frame:Qp"}, 0},
        {"junk between frames", qp + "??" + vy + "!", {"frame:Qp", "frame:Vy"}, 0},
        {"junk only", "hello world", {}, 0},
        {"head still arriving", std::string("\x02" "01"), {}, 3},
        {"text still arriving", vy.substr(0, 7), {}, 7},
        {"checksum still arriving", vy.substr(0, 9), {}, 9},
        {"a frame cut by the next one", vy.substr(0, 7) + qp, {"cut:cut", "frame:Qp"}, 0},
        {"a start byte alone before a frame", "\x02" + qp, {"cut:cut", "frame:Qp"}, 0},
        {"address wrong", std::string("\x02" "01ZY" "\x22" "Qp06") + vy, {"malformed:bad-address", "frame:Vy"}, 0},
        {"length byte below 32", std::string("\x02" "01ZZ" "\x1F" "Qp06") + vy, {"malformed:bad-length", "frame:Vy"}, 0},
        {"lower-case checksum", std::string("\x02" "01ZZ" "\x22" "Vyf8") + qp,
         {"malformed:bad-checksum-characters", "frame:Qp"}, 0},
        {"checksum not hex", std::string("\x02" "01ZZ" "\x22" "Vy" "G8"), {"malformed:bad-checksum-characters"}, 0},
        {"empty command", std::string("\x02" "01ZZ" " " "C9"), {"frame:"}, 0},
        {"a frame and the start of the next", qp + vy.substr(0, 4), {"frame:Qp"}, 4},
    };
    for (const StreamCase &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes input = B(c.input);
        std::vector<std::string> got;
        for (const ProdFrameItem &item : TakeProductionFrames(input))
            got.push_back(Describe(item));
        EXPECT_EQ(got, c.items);
        // Whatever bytes are left belong to a frame that is still arriving. The next call
        // continues from them.
        EXPECT_EQ(input.size(), c.left);
    }
}

TEST(ProductionSim, FramesArrivingByteByByte)
{
    // Every frame is balanced with code 7, which no node here holds. Taking frames out of the
    // stream does not check the checksum against a distributor code; only the handling of an item
    // does.
    const std::string stream = "x" + HandFrame("Vy", 7) + HandFrame("Mt", 7) + HandFrame("Ts013", 7);
    Bytes input;
    std::vector<std::string> got;
    for (const char c : stream) {
        input.push_back(static_cast<std::uint8_t>(c));
        for (const ProdFrameItem &item : TakeProductionFrames(input)) {
            got.push_back(Describe(item));
            // The item keeps the frame's raw bytes exactly as they arrived, framing and checksum
            // included.
            EXPECT_EQ(S(item.bytes), HandFrame(item.command, 7));
        }
    }
    EXPECT_EQ(got, (std::vector<std::string>{"frame:Vy", "frame:Mt", "frame:Ts013"}));
    // The leading "x" was dropped as junk, and nothing is left after the last frame completes.
    EXPECT_TRUE(input.empty());
}

TEST(ProductionSim, WhatIsLeftWhenTheConnectionEnds)
{
    // Eight bytes of a ten-byte frame: everything but the last checksum character, so the taker
    // keeps it waiting.
    Bytes input = B(HandFrame("Vy", 0).substr(0, 8));
    EXPECT_TRUE(TakeProductionFrames(input).empty());
    // When the connection ends, the leftover bytes are handed over as a single cut item and the
    // input is emptied. A second call then finds nothing.
    const auto cut = TakeCutFrame(input);
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->kind, ProdFrameItem::Kind::Cut);
    EXPECT_EQ(cut->bytes.size(), 8u);
    EXPECT_TRUE(input.empty());
    EXPECT_FALSE(TakeCutFrame(input).has_value());
}

TEST(ProductionSim, InputStaysBounded)
{
    // Ten thousand bytes with no start byte are discarded at once rather than kept.
    Bytes input(10000, 'j');
    EXPECT_TRUE(TakeProductionFrames(input).empty());
    EXPECT_TRUE(input.empty());

    // The longest frame a length byte can announce, arriving without its end.
    input = B(std::string("\x02" "01ZZ" "\xFF") + std::string(500, 'Q'));
    // With 0xFF announcing 223 text characters, the checksum positions hold 'Q'. The frame is
    // rejected there and the remaining Q's are dropped as junk.
    EXPECT_EQ(TakeProductionFrames(input).size(), 1u); // given up at its checksum characters
    EXPECT_LE(input.size(), ProdFrameMaxLength);
    // 6 + 200 bytes, with 223 text characters announced, so the frame is still arriving and stays
    // in the input, under the bound.
    input = B(std::string("\x02" "01ZZ" "\xFF") + std::string(200, 'Q'));
    EXPECT_TRUE(TakeProductionFrames(input).empty());
    EXPECT_LE(input.size(), ProdFrameMaxLength);
    // 231 = 6 header bytes + 223 text characters + 2 checksum characters, the longest frame a
    // length byte can describe.
    EXPECT_EQ(ProdFrameMaxLength, 231u);
}

TEST(ProductionSim, FramesAmongNoiseInAnyChunksAreAllFound)
{
    // A fixed seed makes every round the same on each run, so a failing round number can be
    // reproduced.
    std::mt19937 random(20240301);
    for (int round = 0; round < 200; ++round) {
        // Noise without a start byte between whole frames: every frame is found, in order.
        std::string stream;
        std::vector<std::string> expected;
        const int frames = static_cast<int>(random() % 6);
        for (int f = 0; f < frames; ++f) {
            for (unsigned n = random() % 8; n > 0; --n) {
                char noise = static_cast<char>(random() % 256);
                // Noise never contains a start byte, so it can neither begin a frame nor cut one.
                stream += noise == 0x02 ? 'x' : noise;
            }
            std::string command;
            // Commands are 0 to 59 printable characters from ' ' to '~'. None of them is a start
            // byte.
            for (unsigned n = random() % 60; n > 0; --n)
                command += static_cast<char>(' ' + random() % 95);
            expected.push_back("frame:" + command);
            // A random distributor code per frame. The taker must find each frame whatever code it
            // balances with.
            stream += HandFrame(command, static_cast<std::uint8_t>(random()));
        }
        Bytes input;
        std::vector<std::string> got;
        for (std::size_t at = 0; at < stream.size();) {
            // Chunks of 1 to 40 bytes, capped at what remains, split frames at arbitrary points.
            const std::size_t chunk = std::min<std::size_t>(1 + random() % 40, stream.size() - at);
            input.insert(input.end(), stream.begin() + static_cast<long>(at),
                         stream.begin() + static_cast<long>(at + chunk));
            at += chunk;
            for (const ProdFrameItem &item : TakeProductionFrames(input))
                got.push_back(Describe(item));
            // The bound must hold after every chunk, not just at the end.
            ASSERT_LE(input.size(), ProdFrameMaxLength);
        }
        EXPECT_EQ(got, expected) << "round " << round;
        EXPECT_TRUE(input.empty());

        // Any bytes at all: the input stays bounded and whole frames are well formed.
        input.clear();
        for (int chunk = 0; chunk < 20; ++chunk) {
            for (unsigned n = random() % 64; n > 0; --n)
                input.push_back(random() % 4 == 0 ? 0x02 : static_cast<std::uint8_t>(random()));
            for (const ProdFrameItem &item : TakeProductionFrames(input)) {
                ASSERT_FALSE(item.bytes.empty());
                EXPECT_EQ(item.bytes[0], 0x02);
                if (item.kind == ProdFrameItem::Kind::Frame) {
                    // A whole frame is its text plus the eight framing bytes.
                    EXPECT_EQ(item.bytes.size(), item.command.size() + 8);
                }
            }
            ASSERT_LE(input.size(), ProdFrameMaxLength);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The node's distributor code

TEST(ProductionSim, OnlyTheNodesOwnDistributorCodeIsAnswered)
{
    // Own codes at both ends of the byte range and in the middle.
    for (const std::uint8_t own : {0, 1, 219, 255}) {
        SCOPED_TRACE(static_cast<int>(own));
        // Every one of the 256 codes is tried. Only the node's own code gets an answer; each other
        // code is logged as a bad checksum and answered with nothing.
        for (int d = 0; d < 256; ++d) {
            // A fresh node per code, so the last log entry belongs to this frame.
            SimNode node = ProductionNode(own);
            const ProductionResponse response = Send(node, HandFrame("Qp", static_cast<std::uint8_t>(d)));
            if (d == own) {
                EXPECT_EQ(ReplyText(response.bytes, own), "Qp");
            } else {
                EXPECT_TRUE(response.bytes.empty()) << d;
                EXPECT_EQ(node.production.log.back().note, "bad-checksum");
            }
        }
    }
    // The worked example: "Vy" with distributor code 219 ends in 1D.
    SimNode node = ProductionNode(219);
    // The worked checksums: 1D balances with 219, while F8 balances only with 0.
    EXPECT_FALSE(Send(node, std::string("\x02" "01ZZ" "\x22" "Vy" "1D")).bytes.empty());
    EXPECT_TRUE(Send(node, std::string("\x02" "01ZZ" "\x22" "Vy" "F8")).bytes.empty());
}

TEST(ProductionSim, MalformedAndCutFramesGoUnanswered)
{
    SimNode node = ProductionNode();
    // A frame with a wrong address, a fragment cut by the next start byte, then a whole frame.
    Bytes input = B(std::string("\x02" "01ZY" "\x22" "Qp06") + HandFrame("Vy", 0).substr(0, 7) + HandFrame("Qp", 0));
    std::vector<std::string> replies;
    for (const ProdFrameItem &item : TakeProductionFrames(input)) {
        const ProductionResponse response = HandleProductionItem(node, item, Tuesday);
        replies.push_back(response.bytes.empty() ? "none" : ReplyText(response.bytes, 0));
    }
    EXPECT_EQ(replies, (std::vector<std::string>{"none", "none", "Qp"}));
    // Every item is logged, including the malformed and cut ones that get no answer.
    ASSERT_EQ(node.production.log.size(), 3u);
    EXPECT_EQ(node.production.log[0].note, "bad-address");
    EXPECT_EQ(node.production.log[1].note, "cut");
    EXPECT_EQ(node.production.log[2].reply, "Qp");
}

// ---------------------------------------------------------------------------------------------
// Replies

struct ReplyCase {
    std::string command;
    // Expected reply text as ReplyText returns it, without the framing.
    const char *reply; // reply code and data, or nullptr for no answer
};

TEST(ProductionSim, RepliesToEachCommand)
{
    // Load and output commands answer with their two-letter code, and test commands with the code,
    // number and verdict: Ts013 reports FAST and Ts014 NORMAL by default. A command the node
    // cannot read gets "Uc" followed by its first two characters, or fewer if it is shorter. That
    // covers wrong digit counts, On10 and unknown letters.
    const ReplyCase cases[] = {
        {"Qp", "Qp"},
        {"Fb", "Fb"},
        {"Sl11444444444444444444444444444444444544444444444444", "Sl"},
        {"Dl11---------------------------------A--------------", "Dl"},
        {"El11AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA-AAAAAAAAAAAAAA", "El"},
        {"Sn444444455444444444444444444444444444444", "Sn"},
        {"Dn-------AA------------------------------", "Dn"},
        {"EnAAAAAAA--AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "En"},
        {"Ts000", "Ts000 OK"},
        {"Ts001", "Ts001 OK"},
        {"Ts013", "Ts013 FAST"},
        {"Ts014", "Ts014 NORMAL"},
        {"Ts099", "Ts099 OK"},
        {"Ts504", "Ts504 OK"},
        {"On11", "On11"},
        {"On12", "On12"},
        {"Of17", "Of17"},
        {"On10", "UcOn"},
        {"On1", "UcOn"},
        {"Ts1", "UcTs"},
        {"Ts0012", "UcTs"},
        {"Xx", "UcXx"},
        {"q", "Ucq"},
        {"", "Uc"},
    };
    for (const ReplyCase &c : cases) {
        SCOPED_TRACE(c.command);
        // Node and frame share code 42, so every command here is answered.
        SimNode node = ProductionNode(42);
        const ProductionResponse response = Send(node, HandFrame(c.command, 42));
        EXPECT_FALSE(response.watchdogRestart);
        EXPECT_EQ(ReplyText(response.bytes, 42), c.reply);
    }
}

TEST(ProductionSim, OutputCommandsSwitchOutputs)
{
    SimNode node = ProductionNode();
    Send(node, HandFrame("On12", 0));
    Send(node, HandFrame("On17", 0));
    Send(node, HandFrame("On15", 0));
    Send(node, HandFrame("Of15", 0));
    // Each On/Of command sets or clears the bit named by its last digit. On12 and On17 leave bits
    // 2 and 7, and On15 is undone by Of15, so the mask is 4 + 128 = 132.
    EXPECT_EQ(node.production.outputs, (1u << 2) | (1u << 7));
    // The node's description lists the set output bits in ascending order.
    EXPECT_NE(DescribeProductionState(node).find("prod-outputs=2,7"), std::string::npos);
}

struct VerdictCase {
    std::string verdicts;
    std::string command;
    const char *reply;
};

TEST(ProductionSim, TestVerdicts)
{
    // A fail verdict turns OK into FAIL, and for Ts013/Ts014 it swaps FAST and NORMAL. An error
    // verdict answers in lower case, and none gives no answer. A verdict touches only its own
    // test. For the same test a later verdict wins, and reset clears the earlier ones. For Sc,
    // fail gives "ScFAIL" and error gives "tsSc".
    const VerdictCase cases[] = {
        {"Ts001=fail", "Ts001", "Ts001 FAIL"},
        {"Ts001=error", "Ts001", "ts001"},
        {"Ts001=none", "Ts001", nullptr},
        {"Ts001=fail", "Ts003", "Ts003 OK"},
        {"Ts013=fail", "Ts013", "Ts013 NORMAL"},
        {"Ts014=fail", "Ts014", "Ts014 FAST"},
        {"Ts013=error,Ts014=fail", "Ts013", "ts013"},
        {"Ts001=fail,Ts001=pass", "Ts001", "Ts001 OK"},
        {"Ts001=fail,reset", "Ts001", "Ts001 OK"},
        {"Ts002=fail", "Ts002", "Ts002 FAIL"},
        {"Ts002=error", "Ts002", "ts002"},
        {"Sc=fail", "Sc2103093140507", "ScFAIL"},
        {"Sc=error", "Sc2103093140507", "tsSc"},
    };
    for (const VerdictCase &c : cases) {
        SCOPED_TRACE(c.verdicts + " " + c.command);
        SimNode node = ProductionNode();
        // SetNodeKey returns an empty string on success and a message otherwise.
        ASSERT_EQ(SetNodeKey(node, "prod-test", c.verdicts), "");
        const ProductionResponse response = Send(node, HandFrame(c.command, 0));
        if (c.reply)
            EXPECT_EQ(ReplyText(response.bytes, 0), c.reply);
        else
            EXPECT_TRUE(response.bytes.empty());
        // With a verdict set, even Ts002 does not restart the node.
        EXPECT_FALSE(response.watchdogRestart);
        // A clock command answered with a verdict does not move the clock.
        EXPECT_EQ(node.production.clockOffsetSeconds, 0);
    }
}

TEST(ProductionSim, WatchdogTestRestartsAndReportsOnTheNextConnection)
{
    SimNode node = ProductionNode(5);
    // A node that greets opens each connection with "RdREADY".
    EXPECT_EQ(ReplyText(ProductionGreeting(node), 5), "RdREADY");

    // The watchdog test is not answered on this connection. The node restarts instead and keeps
    // the result for later.
    const ProductionResponse response = Send(node, HandFrame("Ts002", 5));
    EXPECT_TRUE(response.watchdogRestart);
    EXPECT_TRUE(response.bytes.empty());
    EXPECT_EQ(node.production.log.back().note, "watchdog");

    // The first connection after the restart hears the result, later ones the usual frame.
    EXPECT_EQ(ReplyText(ProductionGreeting(node), 5), "Ts002 OK");
    EXPECT_EQ(ReplyText(ProductionGreeting(node), 5), "RdREADY");

    // A node that does not greet still reports the watchdog test.
    ASSERT_EQ(SetNodeKey(node, "prod-greet", "0"), "");
    EXPECT_TRUE(ProductionGreeting(node).empty());
    // With greeting off, the result is still sent as the first frame of the next connection, and
    // after that nothing is sent.
    EXPECT_TRUE(Send(node, HandFrame("Ts002", 5)).watchdogRestart);
    EXPECT_EQ(ReplyText(ProductionGreeting(node), 5), "Ts002 OK");
    EXPECT_TRUE(ProductionGreeting(node).empty());

    // With no answer to the watchdog test the node neither restarts nor reports.
    ASSERT_EQ(SetNodeKey(node, "prod-test", "Ts002=none"), "");
    EXPECT_FALSE(Send(node, HandFrame("Ts002", 5)).watchdogRestart);
    EXPECT_TRUE(ProductionGreeting(node).empty());
}

TEST(ProductionSim, AnswerModes)
{
    struct Case {
        const char *mode;
        const char *reply;
    };
    // In mt and vk modes every command is answered with that fixed text. In none and mute modes no
    // command is answered.
    for (const Case &c : {Case{"mt", "mt"}, Case{"vk", "vk"}, Case{"none", nullptr}, Case{"mute", nullptr}}) {
        SCOPED_TRACE(c.mode);
        SimNode node = ProductionNode(3);
        ASSERT_EQ(SetNodeKey(node, "prod-answer", c.mode), "");
        // The list includes commands that would otherwise set the clock, restart the node or
        // switch an output.
        for (const char *command : {"Vy", "Mt", "Sc2103093140507", "Ts001", "Ts002", "On12"}) {
            const ProductionResponse response = Send(node, HandFrame(command, 3));
            if (c.reply)
                EXPECT_EQ(ReplyText(response.bytes, 3), c.reply) << command;
            else
                EXPECT_TRUE(response.bytes.empty()) << command;
            EXPECT_FALSE(response.watchdogRestart);
        }
        // Nothing was carried out, and a wrong distributor code is still not answered.
        EXPECT_EQ(node.production.clockOffsetSeconds, 0);
        EXPECT_EQ(node.production.outputs, 0);
        // Code 4 does not balance for this node, so even in an answering mode the frame stays
        // unanswered.
        EXPECT_TRUE(Send(node, HandFrame("Vy", 4)).bytes.empty());
    }
}

// A mute node takes the connection and says nothing on it at all: no greeting, and not
// even the result of a watchdog test it ran before it fell mute.
TEST(ProductionSim, MuteNodeSendsNothing)
{
    SimNode node = ProductionNode(3);
    EXPECT_TRUE(Send(node, HandFrame("Ts002", 3)).watchdogRestart);
    ASSERT_EQ(SetNodeKey(node, "prod-answer", "mute"), "");
    // Mute also suppresses the greeting and the stored watchdog result.
    EXPECT_TRUE(ProductionGreeting(node).empty());
    ASSERT_EQ(SetNodeKey(node, "prod-stray", "Mt01100:00Df"), "");
    const ProductionResponse response = Send(node, HandFrame("Vy", 3));
    EXPECT_TRUE(response.bytes.empty());
    // Mute suppresses stray frames too, and the log records why.
    EXPECT_TRUE(response.stray.empty());
    EXPECT_EQ(node.production.log.back().note, "mute");
    ASSERT_EQ(SetNodeKey(node, "prod-answer", "normal"), "");
    // Leaving mute releases the result that was stored before.
    EXPECT_EQ(ReplyText(ProductionGreeting(node), 3), "Ts002 OK") << "the result waits for the node to speak again";
}

// The frames in what the node sends, as their texts.
std::vector<std::string> FrameTexts(const Bytes &bytes, std::uint8_t distributor)
{
    // Splits what the node sent into frames with the same taker, and requires each one to be whole
    // and balanced with the node's code.
    std::vector<std::string> texts;
    Bytes input = bytes;
    for (const ProdFrameItem &item : TakeProductionFrames(input)) {
        EXPECT_EQ(item.kind, ProdFrameItem::Kind::Frame);
        texts.push_back(ReplyText(item.bytes, distributor));
    }
    EXPECT_TRUE(input.empty());
    return texts;
}

// A node that talks out of turn: a frame of its own on every frame it reads, its answers
// late, or each answer more than once.
TEST(ProductionSim, NodeThatTalksOutOfTurn)
{
    const struct {
        // Space-separated words, each split at its first '='. So "prod-test=Ts001=none" sets
        // prod-test to "Ts001=none".
        const char *keys; // key=value words
        std::string frame;
        std::vector<std::string> stray;
        std::vector<std::string> answers;
        std::uint32_t delayMs;
    } cases[] = {
        {"prod-stray=Mt01100:00Df", HandFrame("Vy", 9), {"Mt01100:00Df"}, {"VyC00000,0,"}, 0},
        {"prod-stray=RdREADY prod-test=Ts001=none", HandFrame("Ts001", 9), {"RdREADY"}, {}, 0},
        {"prod-stray=RdREADY", HandFrame("Ts001", 8), {"RdREADY"}, {}, 0}, // another distributor's frame
        {"prod-repeat=2", HandFrame("Ts001", 9), {}, {"Ts001 OK", "Ts001 OK", "Ts001 OK"}, 0},
        {"prod-reply-ms=250", HandFrame("Qp", 9), {}, {"Qp"}, 250},
        {"prod-reply-ms=250 prod-repeat=1 prod-stray=Ts000", HandFrame("Fb", 9), {"Ts000"}, {"Fb", "Fb"}, 250},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        SimNode node = ProductionNode(9);
        std::istringstream words(c.keys);
        for (std::string word; words >> word;) {
            const std::size_t equals = word.find('=');
            ASSERT_EQ(SetNodeKey(node, word.substr(0, equals), word.substr(equals + 1)), "") << word;
        }
        const ProductionResponse response = Send(node, c.frame);
        EXPECT_EQ(FrameTexts(response.stray, 9), c.stray);
        EXPECT_EQ(FrameTexts(response.bytes, 9), c.answers);
        // The delay only counts when there is an answer to delay.
        EXPECT_EQ(response.bytes.empty() ? 0u : response.delayMs, c.delayMs);
    }
}

// Offsets of the reply frame at which the program reads each field.
std::string At(const Bytes &frame, std::size_t offset, std::size_t length)
{
    // Offsets count from the start byte, so the text begins at offset 6. An offset past the end
    // yields a marker string, so the comparison fails instead of reading beyond the reply.
    return offset + length <= frame.size() ? S(Bytes(frame.begin() + static_cast<long>(offset),
                                                      frame.begin() + static_cast<long>(offset + length)))
                                           : "<beyond the frame>";
}

TEST(ProductionSim, CountReportLayouts)
{
    struct Case {
        std::uint32_t hardwareCode;
        std::uint32_t cards, transactions;
        const char *text;
    };
    // In the default layout the cards are padded to at least five digits and the transactions are
    // not padded. For 12345 the ',' lands at 6 + 3 + 5 = 14. Hardware codes 11000 to 11999 pad
    // both numbers to seven digits. 10000 and 12000 fall back to the default layout.
    const Case cases[] = {
        // The ',' before the transactions lies at offset 14 or beyond.
        {1001, 12345, 678, "VyC12345,678,"},
        {1001, 7, 0, "VyC00007,0,"},
        {3000, 123456, 9999999, "VyC123456,9999999,"},
        {10000, 0, 42, "VyC00000,42,"},
        // Hardware codes 11000-11999: the transactions at offset 17.
        {11000, 1234, 5678, "VyC0001234,0005678,"},
        {11999, 9999999, 1, "VyC9999999,0000001,"},
        {12000, 1, 2, "VyC00001,2,"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        SimNode node = ProductionNode(0, c.hardwareCode);
        ASSERT_EQ(SetNodeKey(node, "prod-cards", std::to_string(c.cards)), "");
        ASSERT_EQ(SetNodeKey(node, "prod-transactions", std::to_string(c.transactions)), "");
        const Bytes reply = Send(node, HandFrame("Vy", 0)).bytes;
        EXPECT_EQ(ReplyText(reply, 0), c.text);
    }
    // The counts are set directly on the node state rather than through the keys.
    SimNode fixed = ProductionNode(0, 11500);
    fixed.production.cards = 1234;
    fixed.production.transactions = 5678;
    const Bytes reply = Send(fixed, HandFrame("Vy", 0)).bytes;
    EXPECT_EQ(At(reply, 6, 2), "Vy");
    // The cards start after the six framing bytes and the three characters "VyC".
    EXPECT_EQ(At(reply, 9, 7), "0001234");
    EXPECT_EQ(At(reply, 17, 7), "0005678");
}

TEST(ProductionSim, ClockFollowsTheSettingCommand)
{
    SimNode node = ProductionNode();
    // Before any setting, the node's clock is the simulator's local clock.
    Bytes reply = Send(node, HandFrame("Vk", 0)).bytes;
    // "Vk" followed by year, month, day, weekday digit, hour, minute and second, two digits each
    // except the weekday.
    EXPECT_EQ(ReplyText(reply, 0), "Vk2103093140507");
    EXPECT_EQ(At(reply, 8, 2), "21");  // year
    EXPECT_EQ(At(reply, 10, 2), "03"); // month
    EXPECT_EQ(At(reply, 12, 2), "09"); // day
    EXPECT_EQ(At(reply, 14, 1), "3");  // Tuesday
    EXPECT_EQ(At(reply, 15, 2), "14"); // hour
    EXPECT_EQ(At(reply, 17, 2), "05"); // minute
    EXPECT_EQ(At(reply, 19, 2), "07"); // second

    // Set to Saturday 31 December 2089 23:59:50; ten seconds later it is 2090.
    reply = Send(node, HandFrame("Sc8912310235950", 0)).bytes;
    EXPECT_EQ(ReplyText(reply, 0), "Sc");
    // Eight framing bytes plus "Sc".
    EXPECT_EQ(reply.size(), 10u);
    reply = Send(node, HandFrame("Vk", 0), Tuesday + 10).bytes;
    EXPECT_EQ(ReplyText(reply, 0), "Vk9001011000000"); // Sunday 1 January 2090, two-digit year 90
    reply = Send(node, HandFrame("Vk", 0), Tuesday + 9).bytes;
    EXPECT_EQ(ReplyText(reply, 0), "Vk8912310235959");

    // A day of the week that does not fit the date is not checked.
    Send(node, HandFrame("Sc2103090140507", 0));
    EXPECT_EQ(ReplyText(Send(node, HandFrame("Vk", 0)).bytes, 0), "Vk2103093140507");

    // A setting the node cannot read leaves the clock as it was.
    for (const char *bad : {"Sc", "Sc210309314050", "Sc21030931405071", "Sc2113093140507", "Sc2102303140507",
                            "Sc2103093240507", "Sc2103093146007", "Sc210309314050x", "Sc21-3093140507"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(ReplyText(Send(node, HandFrame(bad, 0)).bytes, 0), "ScBAD");
        EXPECT_EQ(node.production.clockOffsetSeconds, 0);
    }
    // 29 February only in a leap year.
    EXPECT_EQ(ReplyText(Send(node, HandFrame("Sc2402295093000", 0)).bytes, 0), "Sc");
    EXPECT_EQ(ReplyText(Send(node, HandFrame("Sc2302294093000", 0)).bytes, 0), "ScBAD");
}

TEST(ProductionSim, MonitorEventsInTheOrderQueued)
{
    SimNode node = ProductionNode();
    Bytes reply = Send(node, HandFrame("Mt", 0)).bytes;
    // With nothing queued, the reply carries "000", the current hour and minute, and "Zz" in place
    // of an event code.
    EXPECT_EQ(ReplyText(reply, 0), "Mt00014:05Zz");
    EXPECT_EQ(At(reply, 10, 1), "0");
    EXPECT_EQ(At(reply, 16, 2), "Zz");

    ASSERT_EQ(QueueMonitorEvent(node, "Df", "2"), "");
    ASSERT_EQ(QueueMonitorEvent(node, "Pc", "5"), "");
    ASSERT_EQ(QueueMonitorEvent(node, "Nn", ""), "");
    reply = Send(node, HandFrame("Mt", 0)).bytes;
    // Events come out first-queued first. The two digits after "Mt" went 00, 01, 02, 03 as events
    // were handed out. The next character is the event's selector, or 0 when it has none.
    EXPECT_EQ(ReplyText(reply, 0), "Mt01214:05Df");
    EXPECT_EQ(At(reply, 10, 1), "2");
    EXPECT_EQ(At(reply, 16, 2), "Df");
    EXPECT_EQ(ReplyText(Send(node, HandFrame("Mt", 0)).bytes, 0), "Mt02514:05Pc");
    EXPECT_EQ(ReplyText(Send(node, HandFrame("Mt", 0)).bytes, 0), "Mt03014:05Nn");
    // Once the queue is empty the counter stays at 03 and the reply falls back to "Zz".
    EXPECT_EQ(ReplyText(Send(node, HandFrame("Mt", 0)).bytes, 0), "Mt03014:05Zz");

    // An event code must be exactly two characters with no space. A selector longer than one
    // character, or a space, is refused as well.
    for (const auto &[event, selector] : {std::pair{"D", "1"}, {"Dff", "1"}, {"D f", "1"}, {"Df", "12"}, {"Df", " "}})
        EXPECT_NE(QueueMonitorEvent(node, event, selector), "") << event << "/" << selector;
    // Refused events leave the queue as the last delivery left it, empty.
    EXPECT_TRUE(node.production.events.empty());
}

TEST(ProductionSim, ProgramReadsWhatTheNodeReports)
{
    // The node's replies and the program's decoder are written apart; they must agree.
    auto decode = [](const Bytes &frame) {
        ReplyBuffer buffer{};
        CopyReplyFrame(buffer, frame.data(), frame.size());
        return buffer;
    };
    for (const std::uint32_t code : {1001u, 3500u, 10000u, 1500u, 11000u}) {
        SCOPED_TRACE(code);
        SimNode node = ProductionNode(17, code);
        node.production.cards = 4321;
        node.production.transactions = 98765;
        const ReplyBuffer counts = decode(Send(node, HandFrame("Vy", 17)).bytes);
        // Class 4 is given only for 11000, the padded layout. 1500 and the other codes use class
        // 0.
        const int memoryMapClass = code == 11000 ? 4 : 0;
        EXPECT_EQ(ReadCounts(counts, memoryMapClass).cards, 4321u);
        EXPECT_EQ(ReadCounts(counts, memoryMapClass).transactions, 98765u);
    }

    SimNode node = ProductionNode(17);
    // 31 December 1999, weekday 6, 23:59:58. Read one second later, it becomes 23:59:59.
    Send(node, HandFrame("Sc9912316235958", 17));
    const auto clock = ReadNodeClock(decode(Send(node, HandFrame("Vk", 17), Tuesday + 1).bytes));
    ASSERT_TRUE(clock.has_value());
    EXPECT_EQ(ClockLabelText(*clock, " (Node time)"), "31-12-1999 23:59:59  (Node time)");

    QueueMonitorEvent(node, "Po", "8");
    const auto label = MonitorEventLabel(decode(Send(node, HandFrame("Mt", 17)).bytes));
    ASSERT_TRUE(label.has_value());
    EXPECT_EQ(label->control, 1171);
    EXPECT_EQ(label->stringId, 338);

    const ProductionReply test = ParseProductionReply(decode(Send(node, HandFrame("Ts013", 17)).bytes));
    EXPECT_EQ(test.action, ProductionAction::TestVerdict);
    // The parsed data is the reply text after its two-letter code.
    EXPECT_EQ(test.data, "013 FAST");
    const ProductionReply set = ParseProductionReply(decode(Send(node, HandFrame("Sc2103093140507", 17)).bytes));
    EXPECT_EQ(set.action, ProductionAction::ClockSetVerdict);
    // A clock setting that is accepted carries no data after "Sc".
    EXPECT_EQ(set.data, "");
}

// ---------------------------------------------------------------------------------------------
// Log, keys and control lines

TEST(ProductionSim, LogOfFramesReceived)
{
    SimNode node = ProductionNode(219);
    Send(node, std::string("\x02" "01ZZ" "\x22" "Vy" "1D"));
    Send(node, std::string("\x02" "01ZZ" "\x22" "Vy" "F8"));
    ASSERT_EQ(node.production.log.size(), 2u);
    // A log entry records the node index given by the caller, the command, the reply or none, any
    // note, and the frame bytes in hex.
    EXPECT_EQ(DescribeProductionLogEntry(0, node.production.log[0]),
              "prodframe node=0 cmd=\"Vy\" reply=Vy hex=0230315a5a2256793144");
    EXPECT_EQ(DescribeProductionLogEntry(3, node.production.log[1]),
              "prodframe node=3 cmd=\"Vy\" reply=none note=\"bad-checksum\" hex=0230315a5a2256794638");

    // The log keeps only the most recent ProductionLogDepth entries, while frameCount counts all
    // 102 frames.
    for (int i = 0; i < 100; ++i)
        Send(node, HandFrame("Qp", 219));
    EXPECT_EQ(node.production.log.size(), ProductionLogDepth);
    EXPECT_EQ(node.production.frameCount, 102u);
}

TEST(ProductionSim, KeysReadBackAndRefuseBadValues)
{
    SimNode node = ProductionNode();
    // Values that are written in more than one way are normalised in the description: greet "off"
    // reads back as 0, and test verdicts are listed sorted by test name.
    const std::pair<const char *, const char *> good[] = {
        {"prod-listen", "0"},       {"prod-greet", "off"},        {"prod-answer", "vk"},
        {"prod-test", "Ts001=fail,Ts013=error,Sc=none"},         {"prod-cards", "9999999"},
        {"prod-transactions", "42"}, {"prod-restart-ms", "2500"}, {"prod-stray", "Mt01100:00Df"},
        {"prod-reply-ms", "150"},    {"prod-repeat", "2"},
    };
    for (const auto &[key, value] : good)
        ASSERT_EQ(SetNodeKey(node, key, value), "") << key;
    const std::string description = DescribeNode(node);
    EXPECT_NE(description.find("prod-listen=0 prod-greet=0 prod-answer=vk prod-test=Sc=none,Ts001=fail,Ts013=error "
                               "prod-cards=9999999 prod-transactions=42 prod-restart-ms=2500 prod-stray=Mt01100:00Df "
                               "prod-reply-ms=150 prod-repeat=2"),
              std::string::npos)
        << description;
    std::vector<SimNode> loaded;
    // A description loads back into a node that describes itself identically.
    ASSERT_EQ(LoadNodeFile(description, loaded), "");
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(DescribeNode(loaded[0]), description);

    // "reset" empties the verdicts yet stays visible in the description.
    ASSERT_EQ(SetNodeKey(node, "prod-test", "reset"), "");
    EXPECT_TRUE(node.production.verdicts.empty());
    EXPECT_NE(DescribeNode(node).find("prod-test=reset"), std::string::npos);

    // 224 characters, one more than the 223 a length byte of at most 255 can announce.
    static const std::string tooLong(224, 'M');
    // Refused: unknown words, test names without three digits, a verdict without '=' or with empty
    // entries, counts above seven digits, negative counts, 600001 and 60001 ms, and a repeat of
    // 10. Mode names are case-sensitive, so "Mute" is refused.
    const std::pair<const char *, const char *> bad[] = {
        {"prod-listen", "maybe"},   {"prod-answer", "loud"},     {"prod-test", "Ts01=fail"},
        {"prod-test", "Ts001"},     {"prod-test", "Ts001=late"}, {"prod-test", "Ts001=fail,,"},
        {"prod-cards", "10000000"}, {"prod-transactions", "-1"}, {"prod-restart-ms", "600001"},
        {"prod-stray", "M"},        {"prod-stray", "Mt 01"},     {"prod-stray", tooLong.c_str()},
        {"prod-reply-ms", "60001"}, {"prod-repeat", "10"},       {"prod-answer", "Mute"},
    };
    // A copy taken before the refused values, to show that each refusal leaves the node unchanged.
    const SimNode before = node;
    for (const auto &[key, value] : bad) {
        EXPECT_NE(SetNodeKey(node, key, value), "") << key << "=" << value;
        EXPECT_EQ(DescribeNode(node), DescribeNode(before));
    }
}

TEST(ProductionSim, ControlLines)
{
    ControlLine line;
    // A control line is a verb, a selector, then arguments. The selector can be an address or
    // "all".
    ASSERT_EQ(ParseControlLine("event 10.0.0.20 Df 2", line), "");
    EXPECT_EQ(line.verb, "event");
    EXPECT_EQ(line.selector, "10.0.0.20");
    EXPECT_EQ(line.args, (std::vector<std::string>{"Df", "2"}));
    ASSERT_EQ(ParseControlLine("event all Nn", line), "");
    EXPECT_EQ(line.args, (std::vector<std::string>{"Nn"}));
    ASSERT_EQ(ParseControlLine("prodlog 0", line), "");
    EXPECT_EQ(line.verb, "prodlog");
    EXPECT_EQ(line.selector, "0");
    // "event" needs a selector and one or two arguments, and "prodlog" needs exactly a selector.
    for (const char *bad : {"event", "event 0", "event 0 Df 2 3", "prodlog", "prodlog 0 1"}) {
        ControlLine ignored;
        EXPECT_NE(ParseControlLine(bad, ignored), "") << bad;
    }
}

TEST(ProductionSim, LocalCalendarSeconds)
{
    // Dates count seconds from 1 January 1970 with no zone offset, so one day and one second give
    // 86401 and the second before the epoch gives -1.
    EXPECT_EQ(LocalCalendarSeconds({1970, 1, 1, 0, 0, 0}), 0);
    EXPECT_EQ(LocalCalendarSeconds({1970, 1, 2, 0, 0, 1}), 86401);
    EXPECT_EQ(LocalCalendarSeconds({1969, 12, 31, 23, 59, 59}), -1);
    // Steps of 17 days and 3607 seconds from about 3.3 years before 1970 to 200 years after. Each
    // time must survive the round trip through calendar fields with a month from 1 to 12.
    for (std::int64_t s = -3 * 86400 * 400LL; s < 200LL * 365 * 86400; s += 86400 * 17 + 3607) {
        const NodeClockTime t = NodeClockTimeOf(s);
        ASSERT_EQ(LocalCalendarSeconds(t), s);
        ASSERT_GE(t.month, 1u);
        ASSERT_LE(t.month, 12u);
    }
    // Weekdays count from Saturday as 0, so Sunday is 1, Tuesday 3, Wednesday 4 and Thursday 5,
    // matching the weekday digit in the clock reply.
    EXPECT_EQ(NodeWeekday(LocalCalendarSeconds({1970, 1, 1, 12, 0, 0})), 5u);  // Thursday
    EXPECT_EQ(NodeWeekday(LocalCalendarSeconds({2021, 3, 7, 0, 0, 0})), 1u);   // Sunday
    EXPECT_EQ(NodeWeekday(LocalCalendarSeconds({2021, 3, 13, 23, 59, 59})), 0u); // Saturday
    EXPECT_EQ(NodeWeekday(LocalCalendarSeconds({1969, 12, 31, 23, 0, 0})), 4u); // Wednesday
}

} // namespace
