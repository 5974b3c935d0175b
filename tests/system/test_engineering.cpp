// The engineering layout end to end: the real dialog opened on its engineering template sends
// single flash commands, memory views and the memory test to a simulated node over real
// connections; what the node received, what it answered and what the user was told.
#include "dialog_fixture.h"
#include "node_control.h"

#include <QAbstractButton>
#include <QtEndian>

using namespace tarnlink;
using namespace tarnlink::test;

namespace {

const QString Unable = QStringLiteral("Unable to perform this request.");
const QString NoReply = QStringLiteral("The node has failed to respond to a command.");
const QString NoUpgradeReply = QStringLiteral("The node has failed to respond to an upgrade command.");

// A node of hardware code 3001 with a boot program, running it: the state in which an
// engineer erases and programs the application by hand.
const QString Node = QStringLiteral("ip=10.0.0.40 mac=02:00:00:00:00:40 mask=255.255.0.0 hc=3001 mode=0");

class Engineering : public DialogFixture {
protected:
    // Opens the engineering layout with discovery running and, unless told not to, chooses
    // the node once it has answered.
    void Open(bool choose = true)
    {
        OpenDialog(false, DialogLayout::Engineering);
        ASSERT_TRUE(WaitForListCount(2));
        if (choose)
            Choose(QStringLiteral("IP=010.000.000.040"));
        dlg->hooks.received = [this](const CBaseAsyncSocket &, const std::uint8_t *bytes, int count) {
            if (count == EngineeringReplyLength)
                views << QByteArray(reinterpret_cast<const char *>(bytes), count);
        };
    }

    // A click runs its whole exchange (reply or time-out) before it returns.
    void Click(int id) { dlg->Ctl<QAbstractButton>(id)->click(); }

    // Every TCP request the node has received since line `from` of its output.
    int TcpRequestsSince(int from) const
    {
        int count = 0;
        for (int i = from; i < sim->LineCount(); ++i)
            count += sim->lines()[i].contains(QLatin1String(" proto=tcp ")) ? 1 : 0;
        return count;
    }

    static quint32 BE32(const QByteArray &bytes, int offset) { return qFromBigEndian<quint32>(bytes.constData() + offset); }

    QList<QByteArray> views; // the 1060-byte replies the dialog received
};

constexpr int EngineeringReplyDataOffset = 36;

// A button, the command the node should receive from it, and the message the user sees.
struct ButtonCase {
    int button;
    int command;
    QString message;
};

// Eight bytes that tell the flash at `address` apart from any other place the tests look at.
QByteArray Marker(quint32 address)
{
    return QByteArray::fromHex(QByteArray::number(address, 16).rightJustified(8, '0')) + QByteArray::fromHex("c0ffee5a");
}

} // namespace

// Each memory view button asks for its address, steps from the last address asked for with
// unsigned wrap-around, and the reply carries the node's flash bytes at that address; the
// node's answer (code 21) shows nothing.
TEST_F(Engineering, MemoryViewStepsThroughTheNodesFlash)
{
    StartNodes({QStringLiteral("10.0.0.40")}, {Node});
    const struct {
        const char *name;
        std::vector<int> buttons;
        std::vector<quint32> addresses;
    } rows[] = {
        {"Show 0, Lower", {Id::Show0, Id::Lower}, {0, 0xFFFFFC20}},
        {"Show 3000, Higher, Higher", {Id::Show3000, Id::Higher, Id::Higher}, {0x3000, 0x33E0, 0x37C0}},
        {"big steps", {Id::Show200000, Id::Lower10000, Id::Higher10000, Id::Higher10000},
         {0x200000, 0x1F0000, 0x200000, 0x210000}},
        {"the other fixed views",
         {Id::Show214000, Id::ShowFF4000, Id::Show400000, Id::Show80000, Id::Show20000},
         {0x214000, 0xFF4000, 0x400000, 0x80000, 0x20000}},
    };
    for (const auto &row : rows)
        for (quint32 address : row.addresses)
            ASSERT_TRUE(sim->Command(QStringLiteral("poke 0 0x%1 %2")
                                         .arg(address, 0, 16)
                                         .arg(QString::fromLatin1(Marker(address).toHex()))));
    Open();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const int asked = static_cast<int>(ReceivedRequests(*sim, 0, 7).size());
        views.clear();
        for (int button : row.buttons)
            Click(button);
        const QList<QByteArray> requests = ReceivedRequests(*sim, 0, 7).mid(asked);
        ASSERT_EQ(requests.size(), static_cast<int>(row.addresses.size()));
        ASSERT_EQ(views.size(), requests.size());
        for (std::size_t i = 0; i < row.addresses.size(); ++i) {
            const quint32 address = row.addresses[i];
            const QByteArray &request = requests[static_cast<int>(i)];
            const QByteArray &view = views[static_cast<int>(i)];
            EXPECT_EQ(request.size(), 64);
            EXPECT_EQ(BE32(request, 4), 0x9f91dcc8u);
            EXPECT_EQ(BE32(request, 32), address) << std::hex << address;
            EXPECT_EQ(BE32(view, 32), address) << std::hex << address;
            EXPECT_EQ(view.mid(EngineeringReplyDataOffset, 8), Marker(address)) << std::hex << address;
            // A view that runs past the top of the address space goes on at address 0.
            if (address > 0xFFFFFC00u) {
                const int wrapAt = static_cast<int>(0x100000000ull - address);
                EXPECT_EQ(view.mid(EngineeringReplyDataOffset + wrapAt, 8), Marker(0)) << std::hex << address;
            }
        }
        EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(QLatin1Char('|')).toStdString();
    }
}

// The flash and test buttons send their request and show the node's answer as its text;
// the erase and mode commands carry the erase sequence and advance it, so two "Erase App"
// clicks ask for block n and n + 1. "Request" sends nothing.
TEST_F(Engineering, FlashButtonsSendTheirCommandAndShowTheAnswer)
{
    StartNodes({QStringLiteral("10.0.0.40")}, {Node});
    Open();
    const ButtonCase rows[] = {
        {Id::EraseApp, 8, QStringLiteral("Block erased but more to go.")},
        {Id::EraseApp, 8, QStringLiteral("Block erased but more to go.")},
        {Id::BootMode, 10, QStringLiteral("Cannot enter boot mode.")},
        {Id::EraseBoot, 2, QStringLiteral("Cannot erase main boot from the main boot instance.")},
        {Id::ProgramBoot, 3, QStringLiteral("Cannot upgrade main boot from the main boot instance.")},
        // The test line has area 0, which no node programs.
        {Id::ProgramApp, 9, QStringLiteral("Line has not flashed correctly in upgrade process.")},
        {Id::TestBga, 15, QStringLiteral("BGA Memory is OK")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.command);
        boxes.texts.clear();
        const int from = sim->LineCount();
        Click(row.button);
        EXPECT_EQ(boxes.texts, QStringList{row.message});
        EXPECT_GE(sim->WaitForLine(QStringLiteral("proto=tcp cmd=%1 ").arg(row.command), 1000, from), 0);
        EXPECT_EQ(TcpRequestsSince(from), 1);
    }

    // The erase and mode requests share one sequence, in the order they went out: the two
    // erases took blocks 0 and 1 of the node's erase run.
    const QList<QByteArray> erases = ReceivedRequests(*sim, 0, 8);
    ASSERT_EQ(erases.size(), 2);
    EXPECT_EQ(BE32(erases[0], 32), 0u);
    EXPECT_EQ(BE32(erases[1], 32), 1u);
    EXPECT_EQ(BE32(ReceivedRequests(*sim, 0, 10).value(0), 32), 2u);
    EXPECT_EQ(BE32(ReceivedRequests(*sim, 0, 2).value(0), 32), 3u);
    EXPECT_EQ(DumpValue(*sim, 0, QStringLiteral("app-erased")), QStringLiteral("2/14"));

    // The test lines: 1080 bytes at 0x3000 and 0x20000, index 0xFFFFFFFF, the data all 'C'.
    const QByteArray bootLine = ReceivedRequests(*sim, 0, 3).value(0);
    const QByteArray appLine = ReceivedRequests(*sim, 0, 9).value(0);
    ASSERT_EQ(bootLine.size(), 1080);
    ASSERT_EQ(appLine.size(), 1080);
    EXPECT_EQ(BE32(bootLine, 36), 0x3000u);
    EXPECT_EQ(BE32(appLine, 36), 0x20000u);
    EXPECT_EQ(BE32(appLine, 32), 0xFFFFFFFFu);
    EXPECT_EQ(appLine.mid(56), QByteArray(1024, 'C'));

    // "Request" does nothing at all: the next request the node sees is the one that
    // follows it, and the sequence has not moved.
    boxes.texts.clear();
    const int from = sim->LineCount();
    Click(Id::Request);
    EXPECT_TRUE(boxes.texts.isEmpty());
    Click(Id::EraseApp);
    // Block 4 is not the next of the node's run (2 is).
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("Block NOT erased.")});
    EXPECT_GE(sim->WaitForLine(QStringLiteral("proto=tcp cmd=8 "), 1000, from), 0);
    EXPECT_EQ(TcpRequestsSince(from), 1);
    EXPECT_EQ(BE32(ReceivedRequests(*sim, 0, 8).value(2), 32), 4u);
}

// A node that takes the request and never answers: after the exchange's wait the user is
// told which kind of command went unanswered, and the dialog is free again.
TEST_F(Engineering, SilentNodeGivesTheNoReplyMessage)
{
    StartNodes({QStringLiteral("10.0.0.40")}, {Node});
    Open();
    const ButtonCase rows[] = {
        {Id::TestBga, 15, NoReply},
        {Id::EraseBoot, 2, NoUpgradeReply},
        {Id::ProgramApp, 9, NoUpgradeReply},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.command);
        ASSERT_TRUE(sim->Command(QStringLiteral("misbehave 0 %1 noreply").arg(row.command)));
        boxes.texts.clear();
        const int from = sim->LineCount();
        Click(row.button);
        EXPECT_EQ(boxes.texts, QStringList{row.message});
        EXPECT_GE(sim->WaitForLine(QStringLiteral("proto=tcp cmd=%1 ").arg(row.command), 1000, from), 0);
        EXPECT_EQ(dlg->ExchangeBusy, 0);
        EXPECT_EQ(dlg->WaitCursorOn(), 0);
        ASSERT_TRUE(sim->Command(QStringLiteral("misbehave 0 %1 none").arg(row.command)));
    }
}

// Without a selected node no button sends anything; the user is told that the request
// cannot be carried out, and a refused erase does not use up a sequence number.
TEST_F(Engineering, NothingIsSentWithoutASelectedNode)
{
    StartNodes({QStringLiteral("10.0.0.40")}, {Node});
    Open(false);
    ASSERT_LT(dlg->discovery.selectedIndex, 0);
    const int from = sim->LineCount();
    for (int button : {Id::EraseApp, Id::EraseBoot, Id::BootMode, Id::AppMode, Id::ProgramBoot, Id::ProgramApp,
                       Id::Show0, Id::Higher, Id::Lower10000, Id::TestBga}) {
        SCOPED_TRACE(button);
        boxes.texts.clear();
        Click(button);
        EXPECT_EQ(boxes.texts, QStringList{Unable});
    }
    EXPECT_EQ(TcpRequestsSince(from), 0);

    Choose(QStringLiteral("IP=010.000.000.040"));
    boxes.texts.clear();
    Click(Id::EraseApp);
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("Block erased but more to go.")});
    const QList<QByteArray> erases = ReceivedRequests(*sim, 0, 8);
    ASSERT_EQ(erases.size(), 1);
    EXPECT_EQ(BE32(erases[0], 32), 0u);
}
