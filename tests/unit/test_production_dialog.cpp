// The production test layout's decoding of what arrives on the production connection,
// without a network: frames handed to the receive handler as a read delivers them, whole,
// several in one read, cut, endless, or not frames at all.
#include "app/coloured_text.h"
#include "app/tarnlink_dlg.h"
#include "message_recorder.h"
#include "temp_config.h"

#include <QCheckBox>
#include <QLabel>
#include <gtest/gtest.h>

#include <random>

using namespace tarnlink;
using tarnlink::test::MessageRecorder;
using tarnlink::test::TempConfig;

namespace {

// A reply frame as a node sends it: 0x02, five characters, the code, the data, two
// checksum characters (which the program does not examine).
std::string Reply(const std::string &code, const std::string &data)
{
    return "\x02" "01ZZ" + std::string(1, static_cast<char>(32 + code.size() + data.size() + 2)) + code + data + "00";
}

void Receive(CTarnlinkDlg &dlg, std::string bytes)
{
    // The receive handler stores a zero after what it read.
    std::vector<std::uint8_t> buffer(bytes.begin(), bytes.end());
    buffer.push_back(0);
    dlg.OnProductionFrame(buffer.data(), static_cast<int>(bytes.size()));
}

} // namespace

TEST(ProductionDecoding, FramesOfOneReadAreEachDecoded)
{
    TempConfig config;
    MessageRecorder boxes;
    CTarnlinkDlg dlg(DialogLayout::ProductionTest); // not shown: no socket is opened
    // A monitor event and the counts in one read, as a node's greeting and first reply can
    // arrive together.
    Receive(dlg, Reply("Mt", "01200:00Df") + Reply("Vy", "C00012,345,"));
    EXPECT_EQ(dlg.Ctl<QLabel>(1163)->text(), QStringLiteral("Door Monitor 2 OPEN"));
    EXPECT_EQ(dlg.Ctl<QLabel>(1098)->text(), QStringLiteral("Cards = 12"));
    EXPECT_EQ(dlg.Ctl<QLabel>(1100)->text(), QStringLiteral("Transactions = 345"));
    EXPECT_EQ(dlg.production.ReplyArrived, 1);
    EXPECT_TRUE(boxes.texts.isEmpty());
}

TEST(ProductionDecoding, TestReplyLongerThanTheBufferReachesTheVerdictCut)
{
    TempConfig config;
    MessageRecorder boxes;
    CTarnlinkDlg dlg(DialogLayout::ProductionTest);
    dlg.discovery.productClass = 0;
    dlg.production.TestPhase = 2;
    dlg.production.TestIndex = 3; // "Rom test": expects "OK", no question
    dlg.Ctl<QCheckBox>(TestRows[3].checkBox)->setChecked(true);
    // "OK" only beyond the 167 characters kept: the verdict does not see it.
    Receive(dlg, Reply("Ts", std::string(200, '-') + "OK"));
    EXPECT_EQ(dlg.colouredText[3]->StoredText(), QStringLiteral("FAIL"));
    dlg.production.TestPhase = 2;
    Receive(dlg, Reply("Ts", std::string(100, '-') + "OK"));
    EXPECT_EQ(dlg.colouredText[4]->StoredText(), QStringLiteral("BAD ???")) << "row 4 is not ticked";
}

TEST(ProductionDecoding, AnyBytesAreSafe)
{
    TempConfig config;
    MessageRecorder boxes;
    CTarnlinkDlg dlg(DialogLayout::ProductionTest);
    dlg.discovery.productClass = 1;
    std::mt19937 random(7);
    for (int i = 0; i < 2000; ++i) {
        std::string bytes(static_cast<std::size_t>(random() % 2100), '\0');
        for (char &c : bytes)
            c = static_cast<char>(random() % 4 == 0 ? 2 : random() % 256);
        dlg.production.TestPhase = static_cast<int>(random() % 7);
        dlg.production.TestIndex = static_cast<int>(random() % 25);
        Receive(dlg, bytes);
    }
    // A frame of nothing but its start byte, one without it, and an endless one.
    Receive(dlg, "\x02");
    Receive(dlg, "01ZZ\"Mt00");
    Receive(dlg, "\x02" + std::string(2047, 'T'));
    // Whatever came before, the next good frame is read right (the sanitizer build checks
    // that nothing was read or written outside the buffers on the way).
    Receive(dlg, Reply("Mt", "01100:00Dc"));
    EXPECT_EQ(dlg.Ctl<QLabel>(1086)->text(), QStringLiteral("Door Monitor 1 CLOSED"));
    for (const QString &text : boxes.texts)
        EXPECT_EQ(text, QStringLiteral("The node may have a password , try coldstarting it and press the Start Tests button."))
            << "random bytes can only be taken for a node's \"mt\" or \"vk\"";
}
