#include "transport/node_sockets.h"

#include "app/tarnlink_dlg.h"
#include "platform/message_box.h"

#include <cerrno>
#include <cstring>
#include <poll.h>

namespace tarnlink {
namespace {

// How long a send waits for room in a send buffer that does not drain at all before it
// gives the connection up. A node reads its requests at once; a peer that stops reading
// for this long would otherwise hold the program in the send for ever.
constexpr int SendStallLimitMs = 10000;

// The send failure label is the same for every socket class.
constexpr const char *SendFailureLabel = "CTarnlinkDlgFindSock::OnReceive,";

struct ConnectText {
    int error;
    const char *text;
};

constexpr ConnectText ConnectTexts[] = {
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
};

} // namespace

QString ConnectFailureText(int error)
{
    for (const ConnectText &entry : ConnectTexts)
        if (entry.error == error)
            return QString::fromLatin1(entry.text);
    return QStringLiteral("OnConnect error: %1").arg(error);
}

// ---- CBaseAsyncSocket

int CBaseAsyncSocket::Receive(void *buffer, int length, int flags)
{
    return CAsyncSocket::Receive(buffer, length, flags);
}

int CBaseAsyncSocket::Send(const void *bytes, int length, int flags)
{
    return CAsyncSocket::Send(bytes, length, flags);
}

void CBaseAsyncSocket::SendOrQueue(const void *bytes, int length, int flags)
{
    if (Connected == 1) {
        Send(bytes, length, flags);
        return;
    }
    if (length <= 0)
        return;
    BUFFERED_MSG message;
    message.bytes = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(length) + 1);
    std::memcpy(message.bytes.get(), bytes, static_cast<std::size_t>(length));
    message.length = length;
    message.flags = flags;
    sendQueue_.push_back(std::move(message));
}

void CBaseAsyncSocket::SendFirstQueued()
{
    if (sendQueue_.empty())
        return;
    // Off the queue before the send: a failed message is dropped, not retried.
    const BUFFERED_MSG message = std::move(sendQueue_.front());
    sendQueue_.pop_front();
    Send(message.bytes.get(), message.length, message.flags);
}

void CBaseAsyncSocket::OnReceive(int error)
{
    LastError = error;
    Received = 1;
    CAsyncSocket::OnReceive(error);
}

void CBaseAsyncSocket::OnSend(int error)
{
    LastError = error;
    SendFirstQueued();
}

void CBaseAsyncSocket::OnOutOfBandData(int error)
{
    LastError = error;
    CAsyncSocket::OnOutOfBandData(error);
}

void CBaseAsyncSocket::OnAccept(int error)
{
    LastError = error;
    Accepted = 1;
    CAsyncSocket::OnAccept(error);
}

void CBaseAsyncSocket::OnConnect(int error)
{
    // Sending and the message box both let other handlers run, one of which may delete
    // this socket.
    const std::weak_ptr<const void> alive = LifeToken();
    LastError = error;
    CTarnlinkDlg *dialog = repeatSite.empty() ? nullptr : Owner();
    if (error == 0) {
        Connected = 1;
        if (dialog)
            dialog->ReportWorked(repeatSite);
        SendFirstQueued();
    } else if (quietConnectFailure) {
        // The owner tells of the failure itself, if at all.
    } else if (dialog) {
        dialog->ShowRepeatable(repeatSite, ConnectFailureText(error));
    } else {
        ShowMessage(nullptr, ConnectFailureText(error));
    }
    if (alive.expired())
        return;
    ConnectDone = 1;
}

void CBaseAsyncSocket::OnClose(int error)
{
    LastError = error;
    Connected = 0;
    Accepted = 0;
    Received = 0;
    CAsyncSocket::OnClose(error);
}

bool CBaseAsyncSocket::WaitWritable(int timeoutMs) const
{
    pollfd entry{Descriptor(), POLLOUT, 0};
    for (;;) {
        const int r = ::poll(&entry, 1, timeoutMs);
        if (r > 0)
            return true; // writable, or an error that the next send reports
        if (r == 0)
            return false;
        if (errno != EINTR)
            return true;
    }
}

int CBaseAsyncSocket::SendInFull(CTarnlinkDlg *owner, const void *bytes, int length, int flags)
{
    const auto *data = static_cast<const std::uint8_t *>(bytes);
    int sent = 0;
    int error = 0;
    while (sent < length) {
        const int n = CAsyncSocket::Send(data + sent, length - sent, flags);
        if (n >= 0) {
            sent += n;
            continue;
        }
        error = GetLastError();
        if (error != Wsa::WouldBlock)
            break;
        // The send buffer is full: wait until this descriptor has room rather than spin.
        if (!WaitWritable(SendStallLimitMs)) {
            error = Wsa::TimedOut;
            break;
        }
    }
    if (sent >= length)
        return sent;
    if (owner)
        owner->ReportSocketErrorText(error, SendFailureLabel);
    return -1;
}

void CBaseAsyncSocket::ReceiveOne(CTarnlinkDlg *owner, int error, const char *failureLabel, bool terminate,
                                  ReplyHandler handler)
{
    LastError = error;
    Received = 1;
    const int n = Receive(receiveBuffer.data(), ReceiveBufferSize, 0);
    if (n > 0) {
        if (terminate)
            receiveBuffer[static_cast<std::size_t>(n)] = 0;
        // The owner's handler may delete this socket, or let other handlers run that do;
        // it gets a copy that stays valid for as long as it runs.
        std::array<std::uint8_t, ReceiveBufferSize + 1> message{};
        std::memcpy(message.data(), receiveBuffer.data(), static_cast<std::size_t>(n));
        if (!owner)
            return;
        if (owner->hooks.received)
            owner->hooks.received(*this, message.data(), n);
        handler(*owner, *this, message.data(), n);
        return;
    }
    if (n < 0) {
        const int code = GetLastError();
        // A datagram longer than the buffer can be no node's message. It is dropped like any
        // other malformed datagram: reporting each one would let any sender on the network
        // fill the screen with message boxes.
        if (code == Wsa::MessageSize && IsDatagram())
            return;
        if (code != Wsa::WouldBlock && owner)
            owner->ReportSocketErrorText(code, failureLabel);
    }
}

// ---- the three socket classes

int CTarnlinkDlgFindSock::Send(const void *bytes, int length, int flags)
{
    return SendInFull(owner, bytes, length, flags);
}

void CTarnlinkDlgFindSock::OnReceive(int error)
{
    ReceiveOne(owner, error, "CTarnlinkDlgFindSock::OnReceive,", false,
               [](CTarnlinkDlg &dlg, CBaseAsyncSocket &from, std::uint8_t *bytes, int count) {
                   dlg.OnIdentifyReply(from, bytes, count);
               });
}

int CTarnlinkDlgConfSock::Send(const void *bytes, int length, int flags)
{
    return SendInFull(owner, bytes, length, flags);
}

void CTarnlinkDlgConfSock::OnReceive(int error)
{
    // Production frames are text: the zero after them ends the text.
    ReceiveOne(owner, error, "CTarnlinkDlgConfSock::OnReceive,", true,
               [](CTarnlinkDlg &dlg, CBaseAsyncSocket &, std::uint8_t *bytes, int count) { dlg.OnConfReply(bytes, count); });
}

int CTarnlinkDlgFlashSock::Send(const void *bytes, int length, int flags)
{
    return SendInFull(owner, bytes, length, flags);
}

void CTarnlinkDlgFlashSock::OnReceive(int error)
{
    ReceiveOne(owner, error, "CTarnlinkDlgFlashSock::OnReceive,", false,
               [](CTarnlinkDlg &dlg, CBaseAsyncSocket &, std::uint8_t *bytes, int count) { dlg.OnFlashReply(bytes, count); });
}

void CTarnlinkDlgFlashSock::OnClose(int error)
{
    CBaseAsyncSocket::OnClose(error);
    if (owner)
        owner->OnFlashClosed(*this, error);
}

// ---- connecting

bool CTarnlinkDlg::ConnectAndWait(CBaseAsyncSocket &socket, const QString &address, unsigned port)
{
    const std::weak_ptr<const void> alive = socket.LifeToken();
    const QByteArray host = address.toLatin1();
    if (socket.Connect(host.constData(), port))
        return true;
    if (CAsyncSocket::GetLastError() != Wsa::WouldBlock)
        return socket.Connected == 1;
    // Pending: the outcome arrives as a connect notification while the wait pumps.
    PumpWait(5);
    for (int i = 0; i < 1000; ++i) {
        if (alive.expired())
            return false;
        // Closed while waiting (an upgrade stopped meanwhile, say): no outcome will come.
        if (socket.ConnectDone == 1 || !socket.IsOpen())
            break;
        PumpWait(5);
    }
    return !alive.expired() && socket.Connected == 1;
}

} // namespace tarnlink
