// The request exchange against a plain peer that stands in for a node on the lab's
// loopback, port 49107.
#include "app/tarnlink_dlg.h"
#include "lab.h"
#include "message_recorder.h"
#include "socket_peer.h"
#include "transport/wire/message_header.h"

#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace tarnlink;
using namespace tarnlink::test;

namespace {

// Drives CTarnlinkDlg::RequestExchange against a NodePeer that listens on loopback at NodePort,
// accepts one connection on its own thread and then replies, stays silent or resets. Each test
// builds its request with Message, runs the exchange on the main thread, joins the peer, then
// checks the bytes the peer read, the text in each reply slot, the time from the peer's read to
// the return, and that the busy count and wait cursor are back at zero. labChecked makes
// RequireLab run at static initialisation, before any test.
const bool labChecked = (RequireLab(), true);

constexpr const char *Loopback = "127.0.0.1";

// The header is built first, the reply code is stored at ReplyCodeOffset, and SealMessage runs
// last so that it works on the finished bytes.
std::vector<std::uint8_t> Message(std::uint32_t command, std::size_t length, std::uint32_t marker,
                                  std::uint32_t code)
{
    std::vector<std::uint8_t> bytes(length);
    BuildHeader(bytes.data(), command, length, marker, 0, 1001);
    StoreBE32(code, bytes.data() + ReplyCodeOffset);
    SealMessage(bytes.data(), length);
    return bytes;
}

// What the node does with the request.
enum class Node { Replies, Silent, Resets };

// A node on 127.0.0.1:49107 that takes one connection.
class NodePeer {
public:
    // If ListenOn fails, no thread starts, Listening reports false and the destructor has nothing
    // to join.
    NodePeer(Node behaviour, std::vector<std::uint8_t> reply, std::size_t requestLength)
    {
        listener_ = ListenOn(Loopback, NodePort);
        if (listener_ < 0)
            return;
        // The reply is moved into the thread; the thread waits up to 5 s for the program to
        // connect.
        thread_ = std::thread([this, behaviour, reply = std::move(reply), requestLength] {
            const int fd = AcceptWithin(listener_, 5000);
            if (fd < 0)
                return;
            // Resets closes the connection without reading anything, 100 ms after accepting, so
            // the program's send meets a connection that is already gone.
            if (behaviour == Node::Resets) {
                // After the program has seen its connection stand, before it sends.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                CloseWithReset(fd);
                return;
            }
            // Reads up to requestLength bytes within 5 s; requestTime marks when that read returns
            // and is the start point for every timing check.
            request = ReadUpTo(fd, requestLength, 5000);
            requestTime = Clock::now();
            if (behaviour == Node::Replies)
                WriteAll(fd, reply);
            // Holding the connection open until the program closes it keeps the connection
            // standing for the whole exchange.
            ReadUpTo(fd, 1, 6000); // until the program closes
            ::close(fd);
        });
    }
    // Joins here as well, in case a test ends before calling Join.
    ~NodePeer()
    {
        if (thread_.joinable())
            thread_.join();
        if (listener_ >= 0)
            ::close(listener_);
    }
    bool Listening() const { return listener_ >= 0; }
    // Must run before request or requestTime are read, since the peer thread writes them.
    void Join() { thread_.join(); }

    std::vector<std::uint8_t> request;
    Clock::time_point requestTime;

private:
    int listener_ = -1;
    std::thread thread_;
};

class RequestExchangeTest : public ::testing::Test {
protected:
    // Points the exchange at loopback, where NodePeer listens.
    void SetUp() override { dlg.targetAddress = QString::fromLatin1(Loopback); }

    CTarnlinkDlg dlg;
    MessageRecorder boxes;
    // The warmstart request carries code 0; the replies in the tests carry their own codes.
    const std::vector<std::uint8_t> warmstart = Message(CmdWarmstart, FlashLength, FlashMarker, 0);
};

} // namespace

TEST_F(RequestExchangeTest, ReplyAtOnceEndsAfterOneWait)
{
    NodePeer node(Node::Replies, Message(CmdWarmstart, FlashLength, FlashMarker, 46), warmstart.size());
    ASSERT_TRUE(node.Listening());
    dlg.RequestExchange(warmstart.data(), static_cast<int>(warmstart.size()), CommandReply);
    const auto end = Clock::now();
    node.Join();

    EXPECT_EQ(node.request, warmstart);
    EXPECT_EQ(dlg.replyText[CommandReply], QStringLiteral("Warmstart has been scheduled"));
    // One wait of 5 ticks and the final 2: 385 ms; a second wait would make it 660.
    const long long ms = MsBetween(node.requestTime, end);
    EXPECT_GE(ms, 370);
    EXPECT_LT(ms, 620);
    EXPECT_TRUE(boxes.texts.isEmpty());
    EXPECT_EQ(dlg.ExchangeBusy, 0);
}

TEST_F(RequestExchangeTest, NoReplyLeavesTheSlotEmptyAndTheDialogOpen)
{
    NodePeer node(Node::Silent, {}, warmstart.size());
    ASSERT_TRUE(node.Listening());
    // Pre-filled so the test shows that an unanswered exchange empties the slot.
    dlg.replyText[CommandReply] = QStringLiteral("from before");

    // A close request in the middle of the exchange is refused.
    bool closedDuring = true;
    int busyDuring = 0, cursorDuring = 0;
    bool overrideCursorDuring = false;
    // Fires one second in, while RequestExchange is still waiting, so the exchange must keep
    // processing events for this to run; it records the busy count and cursor state, then tries to
    // close the dialog.
    QTimer::singleShot(1000, &dlg, [&] {
        busyDuring = dlg.ExchangeBusy;
        cursorDuring = dlg.WaitCursorOn();
        overrideCursorDuring = QApplication::overrideCursor() != nullptr;
        closedDuring = dlg.close();
    });
    dlg.RequestExchange(warmstart.data(), static_cast<int>(warmstart.size()), CommandReply);
    const auto end = Clock::now();
    node.Join();

    EXPECT_EQ(node.request, warmstart);
    EXPECT_TRUE(dlg.replyText[CommandReply].isEmpty());
    // 10 waits of 5 ticks and the final 2 after the request: 2860 ms.
    const long long ms = MsBetween(node.requestTime, end);
    EXPECT_GE(ms, 2850);
    EXPECT_LT(ms, 3600);
    EXPECT_EQ(busyDuring, 1);
    EXPECT_EQ(cursorDuring, 1);
    EXPECT_TRUE(overrideCursorDuring);
    EXPECT_FALSE(closedDuring);
    EXPECT_EQ(dlg.ExchangeBusy, 0);
    EXPECT_EQ(dlg.WaitCursorOn(), 0);
    EXPECT_TRUE(dlg.close());
    EXPECT_TRUE(boxes.texts.isEmpty());
}

TEST_F(RequestExchangeTest, ReplyOfAnotherFamilyFillsItsOwnSlot)
{
    // The reply belongs to the IP-configuration family (code 19), not to the warmstart request
    // that was sent.
    NodePeer node(Node::Replies, Message(CmdIpConfig, IpConfigLength, IpConfigMarker, 19), warmstart.size());
    ASSERT_TRUE(node.Listening());
    dlg.RequestExchange(warmstart.data(), static_cast<int>(warmstart.size()), CommandReply);
    const auto end = Clock::now();
    node.Join();

    EXPECT_TRUE(dlg.replyText[CommandReply].isEmpty());
    EXPECT_EQ(dlg.replyText[ConfigReply], QStringLiteral("Configuration Accepted."));
    EXPECT_GE(MsBetween(node.requestTime, end), 2850) << "the other family's reply must not end the wait";
}

TEST_F(RequestExchangeTest, RefusedConnectionShowsItsTextAndLeavesNoWaitCursor)
{
    // No NodePeer is created, so nothing listens and the connect is refused; the refusal must come
    // back within 1.5 s.
    const auto start = Clock::now();
    dlg.RequestExchange(warmstart.data(), static_cast<int>(warmstart.size()), CommandReply);
    EXPECT_LT(MsBetween(start, Clock::now()), 1500);
    EXPECT_EQ(boxes.texts, QStringList{"The attempt to connect was forcefully rejected.\n"});
    EXPECT_TRUE(dlg.replyText[CommandReply].isEmpty());
    EXPECT_EQ(dlg.ExchangeBusy, 0);
    EXPECT_EQ(dlg.WaitCursorOn(), 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(RequestExchangeTest, FailedSendGivesError)
{
    NodePeer node(Node::Resets, {}, warmstart.size());
    ASSERT_TRUE(node.Listening());
    dlg.RequestExchange(warmstart.data(), static_cast<int>(warmstart.size()), CommandReply);
    node.Join();
    // A failed send leaves the text Error in the command slot.
    EXPECT_EQ(dlg.replyText[CommandReply], QStringLiteral("Error"));
    // A reset is never shown; a send on a connection already known to be gone is.
    for (const QString &text : boxes.texts)
        EXPECT_TRUE(text.startsWith(QStringLiteral("CTarnlinkDlgFindSock::OnReceive,"))) << text.toStdString();
    EXPECT_EQ(dlg.ExchangeBusy, 0);
    EXPECT_EQ(dlg.WaitCursorOn(), 0);
}
