/*
 * Checks how socket errors become report text and message boxes at each level of the
 * SocketViewFlag setting, how the socket layer is started, and how connect, close and system
 * errors are handled. MessageRecorder captures every box text, so a test can compare what was
 * shown without a window appearing. Each case sets up its own dialog or socket, and the
 * StartNetworkTest fixture undoes the socket-layer hooks it installs, so no case depends on the
 * order the cases run in.
 */
#include "app/tarnlink_dlg.h"
#include "message_recorder.h"
#include "platform/async_socket.h"
#include "platform/socket_layer.h"
#include "transport/node_sockets.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace tarnlink;
using tarnlink::test::MessageRecorder;

// Each row pairs a view level and an error code with the text ReportSocketError must leave in the
// socket's ErrorText and with whether a box appears.
TEST(SocketErrorReport, TextAndBoxAtEveryViewLevel)
{
    struct Row {
        std::uint32_t flag;
        const char *label;
        int code;
        const char *text; // ErrorText afterwards
        bool shown;
    };
    // The rows show the rules. Level 0 reports nothing. Level 1 reports any nonzero code, and code
    // 0 leaves the text empty. Level 3 also reports code 0 as "OK". At level 7, code 10035 is
    // reported nowhere, while level 8 shows it as WSAEWOULDBLOCK. Code 10054 fills the text but
    // never opens a box. Unnamed codes read "Error no N", and -1 prints as 4294967295 because it
    // is shown unsigned.
    const Row rows[] = {
        {0, "tempSock::Create,", 10048, "", false},
        {0, "tempSock::Create,", 0, "", false},
        {1, "tempSock::Create,", 10048, "tempSock::Create,AddrInUse", true},
        {1, "tempSock::Create,", 0, "", false},
        {2, "tempSock::Create,", 0, "", false},
        {3, "tempSock::Create,", 0, "tempSock::Create,OK", true},
        {7, "LANMyBro::SendTo,", 10035, "", false},
        {8, "LANMyBro::SendTo,", 10035, "LANMyBro::SendTo,WSAEWOULDBLOCK", true},
        {1, "CTarnlinkDlgConfSock::OnReceive,", 10054, "CTarnlinkDlgConfSock::OnReceive,ConnReset", false},
        {8, "CTarnlinkDlgConfSock::OnReceive,", 10054, "CTarnlinkDlgConfSock::OnReceive,ConnReset", false},
        {1, "CTarnlinkDlgFindSock::OnReceive,", 10040, "CTarnlinkDlgFindSock::OnReceive,Error no 10040", true},
        {1, "m_FlashSocket::Connect,", 10013, "m_FlashSocket::Connect,Acces", true},
        {1, "LANMyBro::SendTo,", 10065, "LANMyBro::SendTo,HostUnReach", true},
        {1, "LANMySocket::Connect,", 10093, "LANMySocket::Connect,NotInitialised", true},
        {1, "LANMySocket::Connect,", -1, "LANMySocket::Connect,Error no 4294967295", true},
    };
    CTarnlinkDlg dlg;
    for (const Row &row : rows) {
        MessageRecorder boxes;
        dlg.settings.SocketViewFlag = row.flag;
        // A fresh socket whose ErrorText starts as "earlier report" shows that every call
        // overwrites the text, and that an empty result clears it rather than keeping the old
        // report.
        CBaseAsyncSocket socket;
        socket.ErrorText = QStringLiteral("earlier report");
        dlg.ReportSocketError(socket, QString::fromLatin1(row.label), row.code);
        const QString expected = QString::fromLatin1(row.text);
        EXPECT_EQ(socket.ErrorText, expected) << row.flag << " " << row.code;
        EXPECT_EQ(boxes.texts, row.shown ? QStringList{expected} : QStringList{}) << row.flag << " " << row.code;

        MessageRecorder more;
        // ReportSocketErrorText must return the same text and open the same number of boxes as
        // ReportSocketError, which a second recorder counts on its own.
        EXPECT_EQ(dlg.ReportSocketErrorText(row.code, QString::fromLatin1(row.label)), expected);
        EXPECT_EQ(more.texts.size(), row.shown ? 1 : 0);
    }
}

// Every code with a name maps to that name after the label. The unnamed codes 10040, 10055 and 5
// fall back to "Error no" with the number.
TEST(SocketErrorReport, EveryNamedCode)
{
    const std::pair<int, const char *> names[] = {
        {10013, "Acces"}, {10014, "Fault"}, {10022, "Inval"}, {10036, "OperationInProgress"},
        {10037, "Already"}, {10038, "NotSock"}, {10039, "DestAddrReq"}, {10042, "BadProtocolOption"},
        {10044, "NoSocketTypeSupport"}, {10045, "OperationNotSupported"}, {10046, "ProtocolFamilyNoSupport"},
        {10047, "AddrFamNoSupportByProtoFam"}, {10048, "AddrInUse"}, {10049, "AddrNotAvail"},
        {10053, "ConnAborted"}, {10056, "IsConn"}, {10057, "NotConn"}, {10058, "ShutDown"},
        {10060, "TimedOut"}, {10061, "ConnRefused"}, {10064, "HostDown"}, {10065, "HostUnReach"},
        {10067, "TooManyProcess"}, {10091, "SysNotReady"}, {10092, "VerNotSupported"},
        {10093, "NotInitialised"}, {10040, "Error no 10040"}, {10055, "Error no 10055"}, {5, "Error no 5"},
    };
    CTarnlinkDlg dlg;
    dlg.settings.SocketViewFlag = 1;
    MessageRecorder boxes;
    for (const auto &[code, name] : names)
        EXPECT_EQ(dlg.ReportSocketErrorText(code, QStringLiteral("L,")), QStringLiteral("L,") + QString::fromLatin1(name))
            << code;
}

// Undoes the injected failure and offered version after each test, so a test that follows sees a
// socket layer that starts normally.
class StartNetworkTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        SetSocketLayerFailure(0);
        SetSocketLayerOfferedVersion(0);
    }
};

// A failed start is shown in two boxes with the same text, and networkStarted stays false.
TEST_F(StartNetworkTest, FailureIsReportedTwice)
{
    CTarnlinkDlg dlg;
    dlg.settings.SocketViewFlag = 1;
    SetSocketLayerFailure(10091);
    MessageRecorder boxes;
    EXPECT_FALSE(dlg.StartNetwork());
    EXPECT_FALSE(dlg.networkStarted);
    EXPECT_EQ(boxes.texts, (QStringList{"OnStartup,SysNotReady", "OnStartup,SysNotReady"}));
}

// With reports turned off, the failed start still opens one box, and that box is empty because the
// report text is empty.
TEST_F(StartNetworkTest, FailureWithReportsOffShowsAnEmptyBox)
{
    CTarnlinkDlg dlg;
    dlg.settings.SocketViewFlag = 0;
    SetSocketLayerFailure(10091);
    MessageRecorder boxes;
    EXPECT_FALSE(dlg.StartNetwork());
    EXPECT_EQ(boxes.texts, QStringList{QString()});
}

TEST_F(StartNetworkTest, AsksForVersionTwoTwoAndStartsOnce)
{
    CTarnlinkDlg dlg;
    MessageRecorder boxes;
    // A layer that offers only 0x0101 is refused with VerNotSupported, because StartNetwork needs
    // version 0x0202.
    SetSocketLayerOfferedVersion(0x0101);
    EXPECT_FALSE(dlg.StartNetwork());
    EXPECT_EQ(boxes.texts.value(0), QStringLiteral("OnStartup,VerNotSupported"));

    SetSocketLayerOfferedVersion(0x0202);
    boxes.texts.clear();
    EXPECT_TRUE(dlg.StartNetwork());
    EXPECT_TRUE(dlg.networkStarted);
    // Started once: a later failure of the layer does not matter any more.
    SetSocketLayerFailure(10091);
    EXPECT_TRUE(dlg.StartNetwork());
    EXPECT_TRUE(boxes.texts.isEmpty());
}

TEST(ConnectOutcome, TextsOfFailedConnects)
{
    // Known connect failures give a full sentence, some of which end in a space before the line
    // break. Any other code, including a negative one, gives "OnConnect error: N".
    const std::pair<int, const char *> rows[] = {
        {10014, "The lpSockAddrLen argument is incorrect.\n"},
        {10022, "The socket is already bound to an address.\n"},
        {10024, "No more file descriptors are available.\n"},
        {10038, "The descriptor is a file, not a socket.\n"},
        {10039, "A destination address is required.\n"},
        {10047, "Addresses in the specified family cannot be used with this socket.\n"},
        {10048, "The specified address is already in use.\n"},
        {10049, "The specified address is not available from the local machine.\n"},
        {10051, "The network cannot be reached from this host at this time.\n"},
        {10055, "No buffer space is available. The socket cannot be connected.\n"},
        {10056, "The socket is already connected.\n"},
        {10057, "The socket is not connected.\n"},
        {10060, "The attempt to connect timed out without establishing a connection. \n"},
        {10061, "The attempt to connect was forcefully rejected.\n"},
        {10065, "There is no route to this host at this time.\n"},
        {10013, "OnConnect error: 10013"},
        {10054, "OnConnect error: 10054"},
        {-7, "OnConnect error: -7"},
    };
    // Every failed connect marks the attempt as done, leaves the socket unconnected and records
    // the code in LastError.
    for (const auto &[error, text] : rows) {
        MessageRecorder boxes;
        CBaseAsyncSocket socket;
        socket.OnConnect(error);
        EXPECT_EQ(boxes.texts, QStringList{QString::fromLatin1(text)}) << error;
        EXPECT_EQ(socket.ConnectDone, 1);
        EXPECT_EQ(socket.Connected, 0);
        EXPECT_EQ(socket.LastError, error);
    }
    MessageRecorder boxes;
    CBaseAsyncSocket socket;
    // A connect with code 0 opens no box and sets both Connected and ConnectDone.
    socket.OnConnect(0);
    EXPECT_TRUE(boxes.texts.isEmpty());
    EXPECT_EQ(socket.Connected, 1);
    EXPECT_EQ(socket.ConnectDone, 1);
    // A close clears the connection flags but not ConnectDone.
    socket.OnReceive(0);
    // The receive before the close lets the test see that the close clears Received as well as
    // Connected. ConnectDone stays set, and the close code becomes LastError.
    socket.OnClose(10054);
    EXPECT_EQ(socket.Connected, 0);
    EXPECT_EQ(socket.Received, 0);
    EXPECT_EQ(socket.ConnectDone, 1);
    EXPECT_EQ(socket.LastError, 10054);
}

// Each system errno maps to its socket error number. EWOULDBLOCK and EINPROGRESS both become
// 10035, and a code with no mapping, such as EIO, passes through unchanged.
TEST(ConnectOutcome, SystemErrorsMapToSocketErrorNumbers)
{
    const std::pair<int, int> rows[] = {
        {ECONNREFUSED, 10061}, {ETIMEDOUT, 10060}, {EWOULDBLOCK, 10035}, {EINPROGRESS, 10035},
        {EADDRINUSE, 10048}, {ENETUNREACH, 10051}, {EHOSTUNREACH, 10065}, {ECONNRESET, 10054},
        {EACCES, 10013}, {EADDRNOTAVAIL, 10049}, {ENOTCONN, 10057}, {EISCONN, 10056}, {EMSGSIZE, 10040},
        {ENOTSOCK, 10038}, {EINVAL, 10022}, {EMFILE, 10024}, {ENOBUFS, 10055}, {EIO, EIO},
    };
    for (const auto &[err, wsa] : rows)
        EXPECT_EQ(MapSocketErrno(err), wsa) << err;
}
