// The node socket classes over real sockets on the lab's loopback, against plain peers.
#include "app/tarnlink_dlg.h"
#include "lab.h"
#include "message_recorder.h"
#include "socket_peer.h"
#include "transport/node_sockets.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

using namespace tarnlink;
using namespace tarnlink::test;

namespace {

// The comma expression turns the call into a bool initialiser, so RequireLab runs once during
// static initialisation, before any test of this file.
const bool labChecked = (RequireLab(), true);

constexpr const char *Loopback = "127.0.0.1";

// Returns the CPU time used by the calling thread alone, in milliseconds; for example 1 s and
// 500000 ns give 1000.5. Tests compare it with wall time to show that a wait sleeps rather than
// spins.
double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Fills a buffer with bytes that depend on seed and position, so a misordered, lost or repeated
// piece shows up when compared. The sum wraps to eight bits: seed 1 gives 1 at i=0 and 14 at i=1,
// and at i=256 it gives 1 + 3328 + 1 = 3330, which wraps to 2.
std::vector<std::uint8_t> Pattern(std::size_t length, std::uint8_t seed)
{
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 13 + (i >> 8));
    return bytes;
}

class NodeSockets : public ::testing::Test {
protected:
    // Creates a stream socket on any local port with the given notifications, then turns lingering
    // off. The && skips SetDontLinger when Create fails, and either failure returns false.
    bool OpenTcp(CBaseAsyncSocket &socket, long events = NotifyRead | NotifyWrite | NotifyConnect)
    {
        return socket.Create(0, SockStream, events) && socket.SetDontLinger();
    }

    CTarnlinkDlg dlg;
    MessageRecorder boxes;
};

// Keeps the order of the notifications and what was still queued after each.
class RecordingSocket : public CTarnlinkDlgConfSock {
public:
    using CTarnlinkDlgConfSock::CTarnlinkDlgConfSock;
    // The base handler runs first, so the logged count is what it left queued. For example,
    // "connect 2" after three queued messages means the connect handler sent one.
    void OnConnect(int error) override
    {
        CTarnlinkDlgConfSock::OnConnect(error);
        log.push_back("connect " + std::to_string(QueuedCount()));
    }
    void OnSend(int error) override
    {
        CTarnlinkDlgConfSock::OnSend(error);
        log.push_back("send " + std::to_string(QueuedCount()));
    }
    // Unlike the other two handlers, this one logs the error passed in rather than the queue
    // count.
    void OnClose(int error) override
    {
        CTarnlinkDlgConfSock::OnClose(error);
        log.push_back("close " + std::to_string(error));
    }
    std::vector<std::string> log;
};

} // namespace

TEST_F(NodeSockets, ConnectWhereNothingListens)
{
    CTarnlinkDlgConfSock socket(&dlg);
    ASSERT_TRUE(OpenTcp(socket));
    const auto start = Clock::now();
    // UnusedPort supplies a loopback port where nothing listens, so the connect is refused at
    // once.
    EXPECT_FALSE(dlg.ConnectAndWait(socket, QString::fromLatin1(Loopback), UnusedPort(Loopback)));
    // The refusal ends the wait at the first check after it, not at the wait's limit.
    EXPECT_LT(MsBetween(start, Clock::now()), 1500);
    EXPECT_EQ(boxes.texts, QStringList{"The attempt to connect was forcefully rejected.\n"});
    // A refused connect still counts as one finished connect, leaves Connected at 0, and keeps its
    // error code.
    EXPECT_EQ(socket.ConnectDone, 1);
    EXPECT_EQ(socket.Connected, 0);
    EXPECT_EQ(socket.LastError, 10061);
}

// Each route must be added and removed inside the loop. GTEST_SKIP ends the whole test at the
// first route that cannot be added.
TEST_F(NodeSockets, ConnectErrorsFromTheRoutingTable)
{
    // Routes of this lab namespace that refuse in three different ways.
    struct Row {
        const char *type;
        const char *address;
        const char *text;
    };
    const Row rows[] = {
        {"prohibit", "198.51.100.7", "OnConnect error: 10013"},
        {"unreachable", "198.51.100.8", "There is no route to this host at this time.\n"},
        {"throw", "198.51.100.9", "The network cannot be reached from this host at this time.\n"},
    };
    for (const Row &row : rows) {
        // The /32 route applies to the single address only. Its error output is discarded, since
        // the exit status alone decides whether the test skips.
        const std::string add = std::string("ip route add ") + row.type + " " + row.address + "/32 2>/dev/null";
        if (std::system(add.c_str()) != 0)
            GTEST_SKIP() << "cannot add routes in this namespace";
        // Boxes are cleared for each row, so each row checks only the box its own connect showed.
        boxes.texts.clear();
        CTarnlinkDlgConfSock socket(&dlg);
        ASSERT_TRUE(OpenTcp(socket));
        EXPECT_FALSE(dlg.ConnectAndWait(socket, QString::fromLatin1(row.address), NodePort));
        EXPECT_EQ(boxes.texts, QStringList{QString::fromLatin1(row.text)}) << row.type;
        EXPECT_EQ(socket.ConnectDone, 1);
        EXPECT_EQ(socket.Connected, 0);
        // The route is deleted again so that later rows and tests reach that address normally. The
        // result is ignored.
        std::system((std::string("ip route del ") + row.type + " " + row.address + "/32").c_str());
    }
}

TEST_F(NodeSockets, QueuedMessagesGoOutOnePerNotification)
{
    const int listener = ListenOn(Loopback, 0);
    ASSERT_GE(listener, 0);
    std::vector<std::uint8_t> arrived;
    // The peer reads whatever arrives for up to three seconds. It is joined only after the program
    // closes its socket, so every sent byte is in arrived by then.
    std::thread peer([&] {
        const int fd = AcceptWithin(listener, 5000);
        arrived = ReadUpTo(fd, 1 << 20, 3000);
        ::close(fd);
    });

    RecordingSocket socket(&dlg);
    ASSERT_TRUE(OpenTcp(socket));
    const auto a = Pattern(64, 1), b = Pattern(300, 2), c = Pattern(64, 3);
    socket.SendOrQueue(a.data(), static_cast<int>(a.size()));
    socket.SendOrQueue(b.data(), static_cast<int>(b.size()));
    // A zero length queues nothing, which is why three messages are queued, not four.
    socket.SendOrQueue(c.data(), 0); // nothing to queue
    socket.SendOrQueue(c.data(), static_cast<int>(c.size()));
    EXPECT_EQ(socket.QueuedCount(), 3u);

    ASSERT_TRUE(dlg.ConnectAndWait(socket, QString::fromLatin1(Loopback), LocalPort(listener)));
    ASSERT_TRUE(WaitUntil([&] { return socket.QueuedCount() == 0; }, 3000));
    dlg.PumpWait(4); // nothing more may follow
    // The connect notification sends the first message and leaves two. Each write notification
    // after it sends exactly one more. The empty queue then draws no further entry while PumpWait
    // runs.
    EXPECT_EQ(socket.log, (std::vector<std::string>{"connect 2", "send 1", "send 0"}));

    socket.Close();
    peer.join();
    ::close(listener);
    // The peer must see the three messages joined in the order they were queued.
    std::vector<std::uint8_t> expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    expected.insert(expected.end(), c.begin(), c.end());
    EXPECT_EQ(arrived, expected);
    EXPECT_TRUE(boxes.texts.isEmpty());
}

TEST_F(NodeSockets, SendThatMeetsAFullBufferArrivesWholeOnceInOrder)
{
    const int listener = ListenOn(Loopback, 0, 2048);
    ASSERT_GE(listener, 0);
    std::atomic<bool> filled{false};
    std::vector<std::uint8_t> arrived;
    std::thread peer([&] {
        const int fd = AcceptWithin(listener, 5000);
        // The peer does not read until the program has filled the buffers, so the later Send
        // really meets a full buffer.
        while (!filled)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Keep the program waiting, then drain slowly so that the send goes on in pieces.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::uint8_t chunk[512];
        for (;;) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            arrived.insert(arrived.end(), chunk, chunk + n);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::close(fd);
    });

    CTarnlinkDlgFlashSock socket(&dlg);
    ASSERT_TRUE(OpenTcp(socket));
    const int small = 2048;
    // A small send buffer makes the filling loop end quickly and keeps the amount the peer must
    // drain small.
    ASSERT_TRUE(socket.SetSockOpt(SO_SNDBUF, &small, sizeof small));
    ASSERT_TRUE(dlg.ConnectAndWait(socket, QString::fromLatin1(Loopback), LocalPort(listener)));

    // Fill both buffers until the platform send says would-block, and keeps saying it
    // while the system moves what it can to the peer's side.
    const std::vector<std::uint8_t> filler(256, 0x55);
    std::size_t fillerBytes = 0;
    for (;;) {
        // The base CAsyncSocket::Send is called directly so that a full buffer returns an error
        // instead of the flash socket's waiting Send.
        const int n = socket.CAsyncSocket::Send(filler.data(), static_cast<int>(filler.size()));
        if (n >= 0) {
            fillerBytes += static_cast<std::size_t>(n);
            continue;
        }
        ASSERT_EQ(CAsyncSocket::GetLastError(), 10035);
        // After a would-block, the loop gives the system 100 ms to make room. Only if the socket
        // stays unwritable for that long are both buffers taken as full; otherwise it sends more
        // filler.
        pollfd p{socket.Descriptor(), POLLOUT, 0};
        if (::poll(&p, 1, 100) == 0)
            break;
    }
    filled = true;

    const auto line = Pattern(1080, 9);
    const auto start = Clock::now();
    const double cpuStart = ThreadCpuMs();
    // The flash socket's Send must not return until all 1080 bytes are accepted, however long the
    // peer takes.
    EXPECT_EQ(socket.Send(line.data(), static_cast<int>(line.size())), 1080);
    const double cpu = ThreadCpuMs() - cpuStart;
    const long long wall = MsBetween(start, Clock::now());
    // The peer sleeps 200 ms before draining, so at least 100 ms of waiting is expected. CPU time
    // below a quarter of that shows the wait blocks.
    EXPECT_GE(wall, 100) << "the send should have had to wait for the peer";
    EXPECT_LT(cpu, static_cast<double>(wall) / 4) << "waiting for room must not spin";

    socket.Close();
    peer.join();
    ::close(listener);
    // Every byte arrives exactly once, the filler first and the line after it, with none lost to
    // the would-block retries.
    ASSERT_EQ(arrived.size(), fillerBytes + line.size());
    EXPECT_EQ(std::vector<std::uint8_t>(arrived.begin(), arrived.begin() + static_cast<long>(fillerBytes)),
              std::vector<std::uint8_t>(fillerBytes, 0x55));
    EXPECT_EQ(std::vector<std::uint8_t>(arrived.begin() + static_cast<long>(fillerBytes), arrived.end()), line);
    EXPECT_TRUE(boxes.texts.isEmpty());
}

TEST_F(NodeSockets, TcpReceiveTakesAtMost2048BytesPerNotification)
{
    const int listener = ListenOn(Loopback, 0);
    ASSERT_GE(listener, 0);
    const auto exact = Pattern(2048, 4), longer = Pattern(3000, 5);
    std::atomic<bool> firstSeen{false};
    std::thread peer([&] {
        const int fd = AcceptWithin(listener, 5000);
        // The peer waits until the first message has been handled before writing again. This keeps
        // the 2048 and 3000 byte writes from being read together.
        WriteAll(fd, exact);
        while (!firstSeen)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        WriteAll(fd, longer);
        // Reading one byte blocks until the program closes the connection, which keeps the peer's
        // end open for the whole test.
        ReadUpTo(fd, 1, 3000); // until the program closes
        ::close(fd);
    });

    std::vector<std::vector<std::uint8_t>> messages;
    dlg.hooks.received = [&](const CBaseAsyncSocket &, const std::uint8_t *bytes, int count) {
        messages.emplace_back(bytes, bytes + count);
        firstSeen = true;
    };
    CTarnlinkDlgConfSock socket(&dlg);
    ASSERT_TRUE(OpenTcp(socket));
    ASSERT_TRUE(dlg.ConnectAndWait(socket, QString::fromLatin1(Loopback), LocalPort(listener)));
    // 2048 bytes come as one message; 3000 come as 2048 and then the remaining 952.
    ASSERT_TRUE(WaitUntil([&] { return messages.size() >= 3; }, 3000));
    dlg.PumpWait(2);
    socket.Close();
    peer.join();
    ::close(listener);

    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], exact);
    EXPECT_EQ(messages[1], std::vector<std::uint8_t>(longer.begin(), longer.begin() + 2048));
    EXPECT_EQ(messages[2], std::vector<std::uint8_t>(longer.begin() + 2048, longer.end()));
    // The zero sits right after the 952 bytes of the last receive, one past its data.
    EXPECT_EQ(socket.receiveBuffer[952], 0) << "the configuration socket ends its text with a zero";
    EXPECT_EQ(socket.Received, 1);
}

TEST_F(NodeSockets, DatagramsLongerThanTheBufferAreDroppedQuietly)
{
    CTarnlinkDlgFindSock socket(&dlg);
    // The datagram socket is bound to the loopback address on any port; LocalPort then reads the
    // port the system chose.
    ASSERT_TRUE(socket.Create(0, SockDgram, NotifyRead | NotifyWrite, Loopback));
    const unsigned port = LocalPort(socket.Descriptor());
    std::vector<int> counts;
    dlg.hooks.received = [&](const CBaseAsyncSocket &, const std::uint8_t *, int count) { counts.push_back(count); };

    const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = SocketAddress(Loopback, port);
    // 2048 bytes fill the receive buffer exactly, 2100 exceed it and must vanish without a box,
    // and 416 must still arrive after the dropped one.
    for (std::size_t length : {2048u, 2100u, 416u}) {
        const auto bytes = Pattern(length, 7);
        ::sendto(sender, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    }
    ::close(sender);
    ASSERT_TRUE(WaitUntil([&] { return counts.size() >= 2; }, 3000));
    dlg.PumpWait(2);
    EXPECT_EQ(counts, (std::vector<int>{2048, 416}));
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(QLatin1Char('|')).toStdString();

    // The find socket's own send goes out as one datagram.
    const int receiver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in here = SocketAddress(Loopback, 0);
    ::bind(receiver, reinterpret_cast<const sockaddr *>(&here), sizeof here);
    const auto request = Pattern(416, 8);
    // SendTo must report all 416 bytes as sent, and the receiver must read them back unchanged.
    EXPECT_EQ(socket.SendTo(request.data(), 416, LocalPort(receiver), Loopback), 416);
    EXPECT_EQ(ReadUpTo(receiver, request.size(), 2000), request);
    ::close(receiver);
}

// Datagrams that were all queued when the socket turned readable (replies of nodes that
// answered in the same millisecond) are handed to the handler one after another by that one
// readable state, each as one whole message, before the event loop goes on with anything
// else. A handler that deletes or closes the socket ends the delivery at once; one that
// pumps events meanwhile still gets every datagram once, in order.
TEST_F(NodeSockets, OneReadableStateHandsOverEveryQueuedDatagram)
{
    // The action the handler takes once the second datagram has arrived.
    enum class Then { Nothing, Delete, Close, Pump };
    const struct {
        const char *what;
        Then then;              // what the handler does at the second datagram
        std::size_t delivered;  // datagrams handed over in all
    } rows[] = {
        {"plain handler", Then::Nothing, 5},
        {"handler deletes the socket", Then::Delete, 2},
        {"handler closes the socket", Then::Close, 2},
        {"handler pumps events", Then::Pump, 5},
    };
    // 2100 bytes is longer than the receive buffer: that datagram is dropped, and the ones
    // after it still come.
    const std::vector<std::size_t> lengths{416, 672, 2100, 1, 2048, 416};
    // Each row uses a new socket, because the Delete and Close rows end the socket they were
    // given.
    for (const auto &row : rows) {
        auto socket = std::make_unique<CTarnlinkDlgFindSock>(&dlg);
        ASSERT_TRUE(socket->Create(0, SockDgram, NotifyRead | NotifyWrite, Loopback)) << row.what;
        const unsigned port = LocalPort(socket->Descriptor());
        std::vector<std::vector<std::uint8_t>> messages;
        int rounds = 0; // rounds of the event loop in which a datagram was handed over
        bool inRound = false;
        // rounds counts dispatcher passes that delivered anything: inRound is reset before each
        // pass and set by the first delivery in it.
        dlg.hooks.received = [&](const CBaseAsyncSocket &, const std::uint8_t *bytes, int count) {
            if (!inRound)
                ++rounds;
            inRound = true;
            messages.emplace_back(bytes, bytes + count);
            if (messages.size() != 2)
                return;
            switch (row.then) {
            case Then::Nothing: break;
            // Resetting the unique_ptr deletes the socket from inside its own receive handler.
            case Then::Delete: socket.reset(); break;
            case Then::Close: socket->Close(); break;
            // This pumps events from within the handler while the socket's delivery is still under
            // way.
            case Then::Pump: dlg.PumpWait(1); break;
            }
        };

        // Sent over the loopback, every datagram is queued before the send returns.
        const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in to = SocketAddress(Loopback, port);
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            const auto bytes = Pattern(lengths[i], static_cast<std::uint8_t>(i));
            ::sendto(sender, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        }
        ::close(sender);

        // Single rounds of the event loop until the first datagram is handed over.
        QElapsedTimer clock;
        clock.start();
        // Single dispatcher passes are run until one delivers anything, or until 5 s have passed.
        while (messages.empty() && clock.elapsed() < 5000) {
            inRound = false;
            QAbstractEventDispatcher::instance()->processEvents(QEventLoop::WaitForMoreEvents);
        }
        // Clearing inRound here means any delivery in the later PumpWait would raise rounds to 2.
        inRound = false;
        EXPECT_EQ(messages.size(), row.delivered) << row.what << ": all in the first round that delivered any";
        // Nothing more comes later, either.
        dlg.PumpWait(2);
        EXPECT_EQ(rounds, 1) << row.what;
        std::vector<std::vector<std::uint8_t>> expected;
        // The expected list skips datagrams longer than the receive buffer and stops at the
        // delivered count. For the Delete row this leaves the 416 and 672 byte patterns.
        for (std::size_t i = 0; i < lengths.size() && expected.size() < row.delivered; ++i)
            if (lengths[i] <= static_cast<std::size_t>(ReceiveBufferSize))
                expected.push_back(Pattern(lengths[i], static_cast<std::uint8_t>(i)));
        EXPECT_EQ(messages, expected) << row.what;
        // The hook captures this iteration's locals, so it is cleared before they go out of scope.
        dlg.hooks.received = nullptr;
    }
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(QLatin1Char('|')).toStdString();
}

TEST_F(NodeSockets, PeerCloseIsDeliveredOnceAndIdleSocketsCostNothing)
{
    const int listener = ListenOn(Loopback, 0);
    ASSERT_GE(listener, 0);
    std::atomic<bool> connected{false};
    std::thread peer([&] {
        const int fd = AcceptWithin(listener, 5000);
        while (!connected)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::close(fd);
    });
    RecordingSocket socket(&dlg);
    ASSERT_TRUE(OpenTcp(socket, NotifyAll));
    EXPECT_TRUE(dlg.ConnectAndWait(socket, QString::fromLatin1(Loopback), LocalPort(listener)));
    // The peer closes only after the connect has been seen, so the close cannot overtake it.
    connected = true;
    peer.join();
    ::close(listener);
    ASSERT_TRUE(WaitUntil([&] { return socket.Connected == 0; }, 3000));
    const double cpuStart = ThreadCpuMs();
    dlg.PumpWait(8);
    // Eight rounds of pumping after the close must use under 100 ms of CPU, showing the closed
    // descriptor no longer wakes the loop.
    EXPECT_LT(ThreadCpuMs() - cpuStart, 100.0) << "a closed connection must not keep the loop busy";
    // The close is logged once, with error 0, after one connect and one write notification.
    EXPECT_EQ(socket.log, (std::vector<std::string>{"connect 0", "send 0", "close 0"}));
    EXPECT_EQ(socket.ConnectDone, 1);
}

TEST_F(NodeSockets, SocketDeletedByItsOwnReceiveHandler)
{
    const int listener = ListenOn(Loopback, 0);
    ASSERT_GE(listener, 0);
    std::thread peer([&] {
        const int fd = AcceptWithin(listener, 5000);
        WriteAll(fd, Pattern(64, 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        WriteAll(fd, Pattern(64, 2));
        ::close(fd);
    });
    // The socket lives in a unique_ptr so that the handler can delete it, and the test can then
    // see the pointer empty.
    auto socket = std::make_unique<CTarnlinkDlgConfSock>(&dlg);
    ASSERT_TRUE(OpenTcp(*socket, NotifyAll));
    int received = 0;
    dlg.hooks.received = [&](const CBaseAsyncSocket &, const std::uint8_t *bytes, int count) {
        ++received;
        // The socket is deleted first, and the bytes handed to the handler must still be readable
        // afterwards.
        socket.reset();
        // The handler still has the bytes it was given.
        EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + count), Pattern(64, 1));
    };
    // The message may come while the connect is still being waited for: the wait notices.
    dlg.ConnectAndWait(*socket, QString::fromLatin1(Loopback), LocalPort(listener));
    ASSERT_TRUE(WaitUntil([&] { return !socket; }, 3000));
    dlg.PumpWait(4);
    peer.join();
    ::close(listener);
    // The second 64-byte write is never delivered, because its socket is already gone.
    EXPECT_EQ(received, 1);
}

TEST_F(NodeSockets, BytesLeftByAHandlerComeAgainInOrderBeforeThePeersClose)
{
    // The handler takes a little at a time and peeks before it reads. The peer sends more
    // than one read of the handler's takes and waits: nothing further makes the connection
    // readable until all has been taken. Then it closes.
    const int listener = ListenOn(Loopback, 0);
    ASSERT_GE(listener, 0);
    const auto sent = Pattern(5000, 9);
    std::atomic<bool> allTaken{false};
    std::thread peer([&] {
        const int fd = AcceptWithin(listener, 5000);
        WriteAll(fd, sent);
        // The peer holds the connection open for at most 600 × 5 ms = 3 s, or until everything has
        // been taken.
        for (int i = 0; i < 600 && !allTaken; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::close(fd);
    });
    class ChunkReader : public CAsyncSocket {
    public:
        void OnReceive(int) override
        {
            std::uint8_t peeked[10] = {};
            // Peeking must not consume data: the following read must start with the same bytes.
            const int p = Receive(peeked, sizeof peeked, MSG_PEEK);
            std::uint8_t chunk[700];
            const int n = Receive(chunk, sizeof chunk, 0);
            if (n <= 0)
                return;
            if (p <= 0 || std::memcmp(peeked, chunk, static_cast<std::size_t>(std::min(p, n))) != 0)
                peekMismatch = true;
            // Any data read after OnClose has run marks the order as broken.
            if (closes > 0)
                dataAfterClose = true;
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
        void OnClose(int error) override
        {
            ++closes;
            closeError = error;
        }
        std::vector<std::uint8_t> bytes;
        int closes = 0;
        int closeError = -1;
        bool peekMismatch = false;
        bool dataAfterClose = false;
    } socket;
    ASSERT_TRUE(socket.Create(0, SockStream, NotifyAll));
    // The non-blocking connect may succeed at once or report that it would block; both are
    // accepted.
    ASSERT_TRUE(socket.Connect(Loopback, LocalPort(listener)) || CAsyncSocket::GetLastError() == Wsa::WouldBlock);
    // 5000 bytes at 700 per notification take at least eight notifications. Each one needs the
    // connection to turn readable again while bytes remain.
    EXPECT_TRUE(WaitUntil([&] { return socket.bytes.size() >= sent.size(); }, 2000));
    allTaken = true;
    peer.join();
    ASSERT_TRUE(WaitUntil([&] { return socket.closes > 0; }, 3000));
    dlg.PumpWait(4);
    ::close(listener);
    EXPECT_EQ(socket.bytes, sent);
    EXPECT_EQ(socket.closes, 1);
    // The peer's orderly close arrives exactly once, with error 0, and only after all 5000 bytes.
    EXPECT_EQ(socket.closeError, 0);
    EXPECT_FALSE(socket.peekMismatch);
    EXPECT_FALSE(socket.dataAfterClose);
}
