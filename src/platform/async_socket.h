// CAsyncSocket: a non-blocking IPv4 socket whose readiness arrives as notifications on
// the user-interface thread, between the other events of the Qt event loop.
//
// The node sockets are written against the notification rules of the asynchronous
// sockets they were designed for, and this class keeps those rules:
//  - a connect never completes inside Connect(): it is pending (false, error 10035) and
//    its outcome, success or failure, arrives later as OnConnect(error);
//  - OnReceive comes once per readable state and again only after Receive() has been
//    called, so a handler that reads once per notification sees every message and a
//    handler that does not read is not called in a loop. A datagram socket goes on: as
//    long as its handler takes a datagram each time and more are queued, the same
//    readable state brings one OnReceive per queued datagram (each still one receive of
//    one whole datagram), so that a burst of replies leaves the system's buffer at once;
//  - OnSend comes once after a successful connect, once after a send met would-block and
//    the socket is writable again, and for as long as WantsToWrite() says so;
//  - the peer's close (orderly or reset) arrives once as OnClose(error); after it nothing
//    more is delivered for that connection;
//  - a connection attempt that nobody answers gives up after ConnectGiveUpMs with
//    OnConnect(10060): about 21 s (three connection requests), the wait the program's
//    users know; Linux alone would retry for more than two minutes.
// Errors are reported as the socket error numbers of the message texts (10061 refused,
// 10035 would-block, ...); MapSocketErrno turns an errno into one.
//
// A socket object may be deleted by code that runs inside one of its own notifications
// (including code that pumps events there); delivery stops at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QSocketNotifier;

namespace tarnlink {

// Socket error numbers as the program's messages know them.
namespace Wsa {
constexpr int Interrupted = 10004;
constexpr int BadDescriptor = 10009;
constexpr int Access = 10013;
constexpr int Fault = 10014;
constexpr int Invalid = 10022;
constexpr int TooManyFiles = 10024;
constexpr int WouldBlock = 10035;
constexpr int InProgress = 10036;
constexpr int Already = 10037;
constexpr int NotSocket = 10038;
constexpr int DestAddrRequired = 10039;
constexpr int MessageSize = 10040;
constexpr int ProtocolType = 10041;
constexpr int NoProtocolOption = 10042;
constexpr int ProtocolNotSupported = 10043;
constexpr int SocketTypeNotSupported = 10044;
constexpr int OperationNotSupported = 10045;
constexpr int ProtocolFamilyNotSupported = 10046;
constexpr int AddressFamilyNotSupported = 10047;
constexpr int AddressInUse = 10048;
constexpr int AddressNotAvailable = 10049;
constexpr int NetworkDown = 10050;
constexpr int NetworkUnreachable = 10051;
constexpr int NetworkReset = 10052;
constexpr int ConnectionAborted = 10053;
constexpr int ConnectionReset = 10054;
constexpr int NoBufferSpace = 10055;
constexpr int IsConnected = 10056;
constexpr int NotConnected = 10057;
constexpr int Shutdown = 10058;
constexpr int TooManyReferences = 10059;
constexpr int TimedOut = 10060;
constexpr int ConnectionRefused = 10061;
constexpr int Loop = 10062;
constexpr int NameTooLong = 10063;
constexpr int HostDown = 10064;
constexpr int HostUnreachable = 10065;
constexpr int NotEmpty = 10066;
constexpr int TooManyUsers = 10068;
constexpr int DiskQuota = 10069;
constexpr int Stale = 10070;
constexpr int Remote = 10071;
} // namespace Wsa

// Gives the socket `fd` a receive buffer of `bytes`: with SO_RCVBUFFORCE where the process
// has the right (network admin), which passes the system's limit net.core.rmem_max, else
// with SO_RCVBUF up to that limit. Returns what the system granted as getsockopt reports it
// (about twice what was asked; the system charges each datagram its data and bookkeeping),
// or -1.
int SetSocketReceiveBuffer(int fd, int bytes);

// The socket error number of an errno value. An errno without an equivalent is passed
// through unchanged, so that the report still names the system's own number.
int MapSocketErrno(int err);

// How long a connection attempt waits for the peer before it gives up with 10060.
constexpr int ConnectGiveUpMs = 21000;

// Socket kinds for Create.
enum SocketType { SockStream = 1, SockDgram = 2 };

// Notification set for Create.
enum SocketNotify : long {
    NotifyRead = 0x01,
    NotifyWrite = 0x02,
    NotifyOutOfBand = 0x04,
    NotifyAccept = 0x08,
    NotifyConnect = 0x10,
    NotifyClose = 0x20,
    NotifyAll = 0x3F,
};

class CAsyncSocket {
public:
    CAsyncSocket();
    virtual ~CAsyncSocket();
    CAsyncSocket(const CAsyncSocket &) = delete;
    CAsyncSocket &operator=(const CAsyncSocket &) = delete;

    // Opens the socket and binds it to `port` (0 = any) on `address` (dotted IPv4,
    // nullptr or empty = any local address). Notifications outside `events` are not
    // delivered.
    bool Create(unsigned port = 0, int type = SockStream, long events = NotifyAll,
                const char *address = nullptr);
    // Starts a connection to a dotted address or a host name (looked up, first IPv4
    // address). Returns false with GetLastError() 10035 while it is pending, which is the
    // normal case; the outcome arrives as OnConnect.
    bool Connect(const char *hostAddress, unsigned port);
    bool Listen(int backlog = 5);
    // Accepts a pending connection into `connected`, which must not be open yet.
    virtual bool Accept(CAsyncSocket &connected);

    // Return the byte count or -1 (GetLastError() tells why).
    virtual int Send(const void *bytes, int length, int flags = 0);
    virtual int Receive(void *buffer, int length, int flags = 0);
    int SendTo(const void *bytes, int length, unsigned port, const char *hostAddress, int flags = 0);
    // SendTo out of one interface (its index), from `source` (all zero: the interface's
    // own choice). A broadcast to 255.255.255.255 leaves through that interface whatever
    // the routing table says, which needs no privilege.
    int SendToInterface(const void *bytes, int length, unsigned port, const char *hostAddress, unsigned interfaceIndex,
                        const std::array<std::uint8_t, 4> &source, int flags = 0);

    // Where a received datagram arrived: the interface's index and the local address it
    // was sent to (a broadcast reports the address the system would answer from). Known
    // after a Receive on a datagram socket once EnablePacketInfo has been called; zero
    // otherwise.
    struct PacketInfo {
        unsigned interfaceIndex = 0;
        std::array<std::uint8_t, 4> localAddress{};
        std::array<std::uint8_t, 4> sourceAddress{}; // the sender's address
        bool sourceKnown = false;
    };
    bool EnablePacketInfo();
    const PacketInfo &LastPacketInfo() const { return lastPacket_; }
    // The socket's own address (after a connect or bind), if it has one.
    std::optional<std::array<std::uint8_t, 4>> LocalAddress() const;
    // The address of a connected stream's peer, if it has one.
    std::optional<std::array<std::uint8_t, 4>> PeerAddress() const;

    // Asks for a receive buffer of `bytes` (beyond the system's limit for ordinary
    // programs where the process may do so) and returns the size the system granted, as
    // the system counts it (Linux books twice what is asked, for its own bookkeeping of
    // each datagram); -1 when the socket is not open.
    int SetReceiveBuffer(int bytes);

    bool SetBroadcast(bool on);
    // A close returns at once; the system finishes the connection in the background.
    bool SetDontLinger();
    bool SetSockOpt(int option, const void *value, int valueLength, int level = -1);

    virtual void Close();

    // The error of the latest failed operation on this thread.
    static int GetLastError();
    static void SetLastError(int error);

    int Descriptor() const { return fd_; }
    bool IsDatagram() const { return type_ == SockDgram; }
    bool IsOpen() const { return fd_ >= 0; }

    // A token that expires when the object is destroyed: code that pumps events while it
    // holds a reference to a socket checks it before touching the socket again.
    std::weak_ptr<const void> LifeToken() const { return alive_; }

    virtual void OnReceive(int error);
    virtual void OnSend(int error);
    virtual void OnOutOfBandData(int error);
    virtual void OnAccept(int error);
    virtual void OnConnect(int error);
    virtual void OnClose(int error);

protected:
    // Asked after every notification: while true the socket keeps asking for writable
    // notifications (one OnSend each).
    virtual bool WantsToWrite() const { return false; }
    // Re-evaluates the notifications after a change of WantsToWrite() that happened
    // outside a notification.
    void UpdateNotifications();

private:
    enum class State { Closed, Open, Connecting, Connected, Listening, Finished };
    class Notifiers;

    void OnReadable();
    // The datagrams of one readable state, one OnReceive each (see the class comment).
    void DeliverDatagrams(const std::weak_ptr<int> &alive);
    // Whether a datagram (or an error) waits to be received; asks without taking anything.
    bool DatagramWaiting() const;
    // Reads a readable stream ahead; false when the read found its end or an error (then
    // delivered as its close) or nothing (the readable state was spurious).
    bool ReadAhead();
    std::size_t ReadAheadCount() const { return readAheadEnd_ - readAheadAt_; }
    void OnWritable();
    void OnException();
    void DeliverConnect(int error);
    void GiveUpConnect();
    void ReleaseNotifiers();
    // Note errno's socket error number as the last error; false or -1 for the caller.
    static bool Fail(int err);
    static int FailCount(int err);
    // The result of a send or send-to: the count, or -1 with the error kept (and a
    // writable notification owed when the buffer was full).
    int SendResult(long n);

    int fd_ = -1;
    int type_ = SockStream;
    long events_ = NotifyAll;
    State state_ = State::Closed;
    bool readArmed_ = false;  // a readable state will be delivered
    bool oobArmed_ = false;   // an out-of-band state will be delivered
    bool writeOnce_ = false;  // one OnSend is owed (after connect or a blocked send)
    bool packetInfo_ = false; // receives note where each datagram arrived
    int readingDepth_ = 0;    // readable states being delivered (nested when handlers pump)
    bool datagramTaken_ = false; // a Receive took a datagram off the queue (not a peek)
    unsigned opened_ = 0;     // counts the opens, so that a loop notices a close and reopen
    // A stream's bytes read ahead when it turned readable, which Receive hands out before
    // anything that is still in the system's buffer.
    std::unique_ptr<std::uint8_t[]> readAhead_;
    std::size_t readAheadAt_ = 0;
    std::size_t readAheadEnd_ = 0;
    PacketInfo lastPacket_;
    Notifiers *notifiers_ = nullptr;
    std::shared_ptr<int> alive_;
};

} // namespace tarnlink
