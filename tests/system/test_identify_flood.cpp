// A flood of malformed and hostile identify replies: random bytes of every length, and
// replies that are nearly right, thousands a second, mixed with the replies of real
// (simulated) nodes. The dialog must stay up, keep its fixed table, and list exactly the
// real nodes.
#include "dialog_fixture.h"
#include "transport/wire/message_header.h"

#include <QFile>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

using namespace tarnlink;
using namespace tarnlink::test;

namespace {

long ResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

class IdentifyFlood : public DialogFixture {};

} // namespace

TEST_F(IdentifyFlood, GarbageNeverReachesTheTable)
{
    StartNodes({"10.0.0.90", "10.0.0.91"},
               {QStringLiteral("ip=10.0.0.90 mac=02:00:00:00:09:00 unit1=Real"),
                QStringLiteral("ip=10.0.0.91 mac=02:00:00:00:09:01 unit1=Real")});
    OpenDialog();
    ASSERT_TRUE(WaitForListCount(3));
    const long rssBefore = ResidentKiB();

    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(49107);
    inet_pton(AF_INET, "10.0.0.1", &to.sin_addr);

    std::mt19937 random(12345);
    std::vector<std::uint8_t> datagram(4096);
    int sent = 0;
    for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < 150; ++i, ++sent) {
            // Every length up to past the receive buffer, and a share of near-misses: a
            // well-formed identify reply with one thing wrong.
            std::size_t length = random() % 2200;
            for (auto &b : datagram)
                b = static_cast<std::uint8_t>(random());
            if (i % 3 == 0) {
                length = (i % 2 == 0) ? 416 : 672;
                BuildHeader(datagram.data(), CmdIdentify, length, IdentifyMarker, 0, 1001);
                StoreBE32(18, datagram.data() + ReplyCodeOffset);
                SealMessage(datagram.data(), length);
                datagram[random() % length] ^= static_cast<std::uint8_t>(1u << (random() % 8));
                if (random() % 4 == 0)
                    length += (random() % 2) ? 1 : -1;
            }
            sendto(fd, datagram.data(), length, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        }
        WaitUntil([] { return false; }, 10);
        if (round % 10 == 9)
            Tick(); // the real nodes go on answering broadcasts meanwhile
    }
    close(fd);
    // The real nodes answer the last tick too: once both are refreshed by it, what was
    // queued of the flood before their replies has been taken in.
    Tick();
    ASSERT_TRUE(WaitUntil(
        [&] {
            const NodeRecord *a = dlg->discovery.table.At(0);
            const NodeRecord *b = dlg->discovery.table.At(1);
            return a && b && a->Age() == 3 && b->Age() == 3;
        },
        EventWaitMs));
    // One flipped bit always breaks either the byte sum or the stored checksum, and a length
    // off by one is no identify length: nothing of the flood may enter.
    EXPECT_EQ(dlg->discovery.table.Count(), 2);
    for (int slot = 0; slot < 2; ++slot) {
        ASSERT_NE(dlg->discovery.table.At(slot), nullptr);
        EXPECT_EQ(dlg->discovery.table.At(slot)->UnitText(TextLine::First), "Real");
    }
    EXPECT_EQ(List()->count(), 3);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(QLatin1Char('|')).toStdString();
    const long growth = ResidentKiB() - rssBefore;
    std::printf("flood: %d datagrams, resident memory grew by %ld KiB\n", sent, growth);
    EXPECT_LT(growth, 64 * 1024) << "memory must not grow with the flood";
}
