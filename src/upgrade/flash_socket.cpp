// m_FlashSocket: the upgrade's own connection to the node, and what it receives.
#include "app/tarnlink_dlg.h"
#include "fieldlog/session_log.h"
#include "platform/message_box.h"
#include "platform/tick_counter.h"

namespace tarnlink {

namespace {
constexpr const char *FlashConnectLabel = "m_FlashSocket::Connect,";
} // namespace

int CTarnlinkDlg::ConnectFlashSocket(const QString &address, bool report)
{
    m_FlashSocket = std::make_unique<CTarnlinkDlgFlashSock>(this);
    CTarnlinkDlgFlashSock *socket = m_FlashSocket.get();
    const auto alive = socket->LifeToken();
    // The upgrade decides whether a failed connection is shown now or tried again first.
    socket->quietConnectFailure = !report;
    ExchangeBusy = 1;
    // A socket that cannot be opened is not reported: it simply never connects, and the
    // caller sees that through the result.
    if (!socket->Create(0, SockStream, NotifyAll)) {
        PumpWait(5);
        ExchangeBusy = 0;
        return CAsyncSocket::GetLastError() ? CAsyncSocket::GetLastError() : Wsa::NotSocket;
    }
    if (!socket->SetDontLinger())
        ReportSocketError(*socket, QStringLiteral("m_FlashSocket::SetOpt,"), CAsyncSocket::GetLastError());
    if (!ConnectAndWait(*socket, address, NodePort)) {
        ExchangeBusy = 0;
        // The wait may have let another step replace the socket; this one is then gone.
        if (alive.expired())
            return Wsa::NotSocket;
        const int error = socket->LastError ? socket->LastError : CAsyncSocket::GetLastError();
        upgrade.connectFailureNotified = socket->ConnectDone == 1;
        if (report)
            ReportSocketError(*socket, QString::fromLatin1(FlashConnectLabel), error);
        return error ? error : Wsa::NotConnected;
    }
    PumpWait(5);
    ExchangeBusy = 0;
    return 0;
}

void CTarnlinkDlg::ReportFlashConnectFailure(int error)
{
    // As a connection that fails is shown when nobody waits to try it again: the socket's
    // own box for a failure it was told of, and the report of the connect.
    if (upgrade.connectFailureNotified)
        ShowMessage(this, ConnectFailureText(error));
    if (m_FlashSocket)
        ReportSocketError(*m_FlashSocket, QString::fromLatin1(FlashConnectLabel), error);
}

void CTarnlinkDlg::SendOnFlashSocket(const std::uint8_t *bytes, int length)
{
    // A send on a connection that is gone reports its failure (the socket layer's "not a
    // socket" or "not connected"); the reply time-out then ends the upgrade.
    if (m_FlashSocket)
        m_FlashSocket->Send(bytes, length, 0);
    // At the debug level the log shows each upgrade request's header (the line it carries
    // stays out: a log of every line of an image would be the image).
    if (SessionLog::Wants(LogLevel::Debug) && length > 0)
        SessionLog::Debug("upgrade request header: " + FrameHeaderHex(bytes, static_cast<std::size_t>(length)));
    if (hooks.flashSent)
        hooks.flashSent(bytes, length);
}

void CTarnlinkDlg::OnFlashReply(std::uint8_t *bytes, int count)
{
    HandleFlashReply(bytes, count);
}

} // namespace tarnlink
