// One request and one reply over a short-lived connection to the node.
#include "app/tarnlink_dlg.h"
#include "fieldlog/session_events.h"
#include "platform/tick_counter.h"
#include "transport/socket_errors.h"

namespace tarnlink {
namespace {
constexpr int ReplyWaits = 10;          // waits of 5 ticks for the reply
constexpr std::uint32_t ReplyWaitTicks = 5;
constexpr std::uint32_t SettleTicks = 2; // after the reply, or after a failure
} // namespace

void CTarnlinkDlg::RequestExchange(const std::uint8_t *request, int length, ReplySlot slot)
{
    replyText[slot].clear();
    const std::uint32_t started = GetTickCount();
    // The reply reaches the slot through OnConfReply while the waits below pump events.
    auto tempSock = std::make_unique<CTarnlinkDlgConfSock>(this);
    ExchangeBusy = 1;
    SetWaitCursorOn(1);
    do {
        if (!tempSock->Create(0, SockStream, NotifyRead | NotifyWrite | NotifyConnect)) {
            ReportSocketError(*tempSock, QString::fromLatin1(SocketLabel::TempCreate), CAsyncSocket::GetLastError());
            PumpWait(SettleTicks);
            break;
        }
        if (!tempSock->SetDontLinger()) {
            ReportSocketError(*tempSock, QString::fromLatin1(SocketLabel::TempSetOpt), CAsyncSocket::GetLastError());
            PumpWait(SettleTicks);
            break;
        }
        // A failed connection has been shown by the socket; the empty slot tells the
        // caller that the node did not answer.
        if (!ConnectAndWait(*tempSock, targetAddress, NodePort))
            break;
        if (tempSock->Send(request, length, 0) == -1) {
            replyText[slot] = QStringLiteral("Error");
            PumpWait(SettleTicks);
            break;
        }
        for (int i = 0; i < ReplyWaits && replyText[slot].isEmpty(); ++i)
            PumpWait(ReplyWaitTicks);
        // A reply that comes now still reaches its slot: the connection is open.
        PumpWait(SettleTicks);
    } while (false);
    // A nested exchange clears these for the outer one too.
    ExchangeBusy = 0;
    SetWaitCursorOn(0);
    LogNodeCommand(discovery.chosenMac, targetAddress, request, length, replyText[slot], GetTickCount() - started);
}

} // namespace tarnlink
