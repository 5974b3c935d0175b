// The sockets through which the program talks to nodes: CBaseAsyncSocket with the flags
// that waiting code polls, a receive buffer and a queue of messages waiting for the
// connection; and one subclass per kind of traffic, each handing what it receives to
// its owning dialog.
#pragma once

#include "platform/async_socket.h"

#include <QString>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace tarnlink {

class CTarnlinkDlg;

// The nodes' port, for TCP requests and the UDP identify broadcast alike.
constexpr unsigned NodePort = 49107;
constexpr const char *BroadcastAddress = "255.255.255.255";
// Largest message one receive takes; a longer TCP message arrives in pieces.
constexpr int ReceiveBufferSize = 2048;

// A message waiting for the connection, with a private copy of its bytes.
struct BUFFERED_MSG {
    std::unique_ptr<std::uint8_t[]> bytes; // length + 1 bytes
    int length = 0;
    int flags = 0;
};

class CBaseAsyncSocket : public CAsyncSocket {
public:
    CBaseAsyncSocket() = default;
    ~CBaseAsyncSocket() override = default;

    // When set, a failed connect is a report that can repeat (a timer keeps reconnecting):
    // it is shown once, and again only after a connect of the same site has worked.
    std::string repeatSite;
    // When set, a failed connect is not shown: the owner decides (a node that is still
    // restarting is tried again before anything is said).
    bool quietConnectFailure = false;

    int Connected = 0;   // 1 after a successful connect, 0 again after a close
    int ConnectDone = 0; // 1 after any connect notification; never cleared
    int Accepted = 0;
    int Received = 0;
    int LastError = 0;   // error carried by the latest notification
    QString ErrorText;   // latest error report composed for this socket
    std::array<std::uint8_t, ReceiveBufferSize + 1> receiveBuffer{};

    int Receive(void *buffer, int length, int flags = 0) override;
    int Send(const void *bytes, int length, int flags = 0) override;

    // Sends at once while connected; otherwise keeps a copy until the connection stands
    // and writable notifications send the queue, one message each.
    void SendOrQueue(const void *bytes, int length, int flags = 0);
    std::size_t QueuedCount() const { return sendQueue_.size(); }

    void OnReceive(int error) override;
    void OnSend(int error) override;
    void OnOutOfBandData(int error) override;
    void OnAccept(int error) override;
    void OnConnect(int error) override;
    void OnClose(int error) override;

protected:
    bool WantsToWrite() const override { return Connected == 1 && !sendQueue_.empty(); }
    // The dialog that owns the socket, for reports; none for a socket of no dialog.
    virtual CTarnlinkDlg *Owner() const { return nullptr; }

    // The send of the subclasses: goes on until every byte is out, also across a full
    // send buffer. Returns length, or -1 after reporting the failure.
    int SendInFull(CTarnlinkDlg *owner, const void *bytes, int length, int flags);
    // The receive of the subclasses: one receive per notification, the bytes handed to
    // the owner's handler as one whole message. `terminate` stores a zero byte after them.
    using ReplyHandler = void (*)(CTarnlinkDlg &owner, CBaseAsyncSocket &from, std::uint8_t *bytes, int count);
    void ReceiveOne(CTarnlinkDlg *owner, int error, const char *failureLabel, bool terminate,
                    ReplyHandler handler);

private:
    void SendFirstQueued();
    bool WaitWritable(int timeoutMs) const;

    std::deque<BUFFERED_MSG> sendQueue_;
};

// Text of a failed connect as OnConnect shows it: the table's text or
// "OnConnect error: %d".
QString ConnectFailureText(int error);

// Identify replies: the find socket LANMyBro (UDP) and the status socket LANMySocket.
class CTarnlinkDlgFindSock : public CBaseAsyncSocket {
public:
    explicit CTarnlinkDlgFindSock(CTarnlinkDlg *dlg) : owner(dlg) {}
    CTarnlinkDlg *Owner() const override { return owner; }
    int Send(const void *bytes, int length, int flags = 0) override;
    void OnReceive(int error) override;
    CTarnlinkDlg *owner;
};

// Replies of the request exchange (tempSock) and the production connection.
class CTarnlinkDlgConfSock : public CBaseAsyncSocket {
public:
    explicit CTarnlinkDlgConfSock(CTarnlinkDlg *dlg) : owner(dlg) {}
    CTarnlinkDlg *Owner() const override { return owner; }
    int Send(const void *bytes, int length, int flags = 0) override;
    void OnReceive(int error) override;
    CTarnlinkDlg *owner;
};

// Replies of the firmware upgrade (m_FlashSocket).
class CTarnlinkDlgFlashSock : public CBaseAsyncSocket {
public:
    explicit CTarnlinkDlgFlashSock(CTarnlinkDlg *dlg) : owner(dlg) {}
    CTarnlinkDlg *Owner() const override { return owner; }
    int Send(const void *bytes, int length, int flags = 0) override;
    void OnReceive(int error) override;
    // The peer's close is told to the upgrade: a request on its way is lost with it.
    void OnClose(int error) override;
    CTarnlinkDlg *owner;
};

} // namespace tarnlink
