// m_FlashSocket: the upgrade's own connection to the node, and what it receives.
#include "app/tarnlink_dlg.h"
#include "platform/tick_counter.h"

namespace tarnlink {

void CTarnlinkDlg::ConnectFlashSocket()
{
    m_FlashSocket = std::make_unique<CTarnlinkDlgFlashSock>(this);
    CTarnlinkDlgFlashSock *socket = m_FlashSocket.get();
    const auto alive = socket->LifeToken();
    ExchangeBusy = 1;
    // A socket that cannot be opened is not reported: it simply never connects, and the
    // caller sees that through the connected flag.
    if (socket->Create(0, SockStream, NotifyAll)) {
        if (!socket->SetDontLinger())
            ReportSocketError(*socket, QStringLiteral("m_FlashSocket::SetOpt,"), CAsyncSocket::GetLastError());
        if (!ConnectAndWait(*socket, targetAddress, NodePort)) {
            ExchangeBusy = 0;
            // The wait may have let another step replace the socket; this one is then gone.
            if (alive.expired())
                return;
            const int error = socket->LastError ? socket->LastError : CAsyncSocket::GetLastError();
            ReportSocketError(*socket, QStringLiteral("m_FlashSocket::Connect,"), error);
            return;
        }
    }
    PumpWait(5);
    ExchangeBusy = 0;
}

void CTarnlinkDlg::SendOnFlashSocket(const std::uint8_t *bytes, int length)
{
    // A send on a connection that is gone reports its failure (the socket layer's "not a
    // socket" or "not connected"); the reply time-out then ends the upgrade.
    if (m_FlashSocket)
        m_FlashSocket->Send(bytes, length, 0);
    if (hooks.flashSent)
        hooks.flashSent(bytes, length);
}

void CTarnlinkDlg::SendFlashRequest(std::uint32_t command, std::uint32_t sequence)
{
    const FlashRequest request = BuildFlashRequest(command, sequence, GetTickCount(), discovery.CurrentHardwareCode);
    SendOnFlashSocket(request.data(), static_cast<int>(request.size()));
}

void CTarnlinkDlg::OnFlashReply(std::uint8_t *bytes, int count)
{
    HandleFlashReply(bytes, count);
}

} // namespace tarnlink
