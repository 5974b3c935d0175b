#include "platform/async_socket.h"

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnlink {

int MapSocketErrno(int err)
{
    switch (err) {
    case EINTR: return Wsa::Interrupted;
    case EBADF: return Wsa::BadDescriptor;
    case EACCES:
    case EPERM: return Wsa::Access;
    case EFAULT: return Wsa::Fault;
    case EINVAL: return Wsa::Invalid;
    case EMFILE:
    case ENFILE: return Wsa::TooManyFiles;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINPROGRESS: return Wsa::WouldBlock;
    case EALREADY: return Wsa::Already;
    case ENOTSOCK: return Wsa::NotSocket;
    case EDESTADDRREQ: return Wsa::DestAddrRequired;
    case EMSGSIZE: return Wsa::MessageSize;
    case EPROTOTYPE: return Wsa::ProtocolType;
    case ENOPROTOOPT: return Wsa::NoProtocolOption;
    case EPROTONOSUPPORT: return Wsa::ProtocolNotSupported;
    case ESOCKTNOSUPPORT: return Wsa::SocketTypeNotSupported;
    case EOPNOTSUPP: return Wsa::OperationNotSupported;
    case EPFNOSUPPORT: return Wsa::ProtocolFamilyNotSupported;
    case EAFNOSUPPORT: return Wsa::AddressFamilyNotSupported;
    case EADDRINUSE: return Wsa::AddressInUse;
    case EADDRNOTAVAIL: return Wsa::AddressNotAvailable;
    case ENETDOWN: return Wsa::NetworkDown;
    case ENETUNREACH: return Wsa::NetworkUnreachable;
    case ENETRESET: return Wsa::NetworkReset;
    case ECONNABORTED:
    // Writing to a connection the peer has closed: the connection was aborted.
    case EPIPE: return Wsa::ConnectionAborted;
    case ECONNRESET: return Wsa::ConnectionReset;
    case ENOBUFS:
    case ENOMEM: return Wsa::NoBufferSpace;
    case EISCONN: return Wsa::IsConnected;
    case ENOTCONN: return Wsa::NotConnected;
    case ESHUTDOWN: return Wsa::Shutdown;
    case ETOOMANYREFS: return Wsa::TooManyReferences;
    case ETIMEDOUT: return Wsa::TimedOut;
    case ECONNREFUSED: return Wsa::ConnectionRefused;
    case ELOOP: return Wsa::Loop;
    case ENAMETOOLONG: return Wsa::NameTooLong;
    case EHOSTDOWN: return Wsa::HostDown;
    case EHOSTUNREACH: return Wsa::HostUnreachable;
    case ENOTEMPTY: return Wsa::NotEmpty;
    case EUSERS: return Wsa::TooManyUsers;
    case EDQUOT: return Wsa::DiskQuota;
    case ESTALE: return Wsa::Stale;
    case EREMOTE: return Wsa::Remote;
    default: return err;
    }
}

namespace {

thread_local int lastError = 0;

// Room for a stream's bytes read ahead: more than any handler asks for at once.
constexpr std::size_t ReadAheadCapacity = 64 * 1024;

// The most datagrams one readable state hands over before the event loop gets its turn
// again: more than a full table of nodes answering on two networks, and few enough that a
// flood from a hostile sender does not hold the window still. What is left is announced
// again on the loop's next round.
constexpr int MaxDatagramsPerReadiness = 1024;

// Errors with which a connect can fail on the spot that are really the outcome of the
// attempt (the peer or the network said no). They are delivered as OnConnect, like every
// other outcome, rather than as a failure of Connect itself.
bool IsConnectOutcome(int err)
{
    switch (err) {
    case ECONNREFUSED: case ETIMEDOUT: case ENETUNREACH: case EHOSTUNREACH: case ECONNRESET:
    case EACCES: case EPERM: case ENETDOWN: case EHOSTDOWN:
        return true;
    default:
        return false;
    }
}

// A dotted IPv4 address, or a host name looked up to its first IPv4 address.
bool ResolveIpv4(const char *host, unsigned port, sockaddr_in &addr)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (!host || !*host)
        return false;
    if (inet_pton(AF_INET, host, &addr.sin_addr) == 1)
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo *result = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &result) != 0 || !result)
        return false;
    addr.sin_addr = reinterpret_cast<const sockaddr_in *>(result->ai_addr)->sin_addr;
    freeaddrinfo(result);
    return true;
}

} // namespace

int SetSocketReceiveBuffer(int fd, int bytes)
{
    if (fd < 0)
        return -1;
    // The forced size needs network-admin rights; without them the ordinary option grants
    // what net.core.rmem_max allows.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    int granted = 0;
    socklen_t length = sizeof granted;
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &length) != 0)
        return -1;
    return granted;
}

// The event-loop side of a socket: its three notifiers and the guard that stops delivery
// when the socket goes away in the middle of a notification. While a notification runs
// the object is only released with deleteLater, so that Qt never deletes a notifier from
// inside its own signal.
class CAsyncSocket::Notifiers : public QObject {
public:
    Notifiers(CAsyncSocket *owner, int fd)
        : socket(owner), read(fd, QSocketNotifier::Read), write(fd, QSocketNotifier::Write),
          exception(fd, QSocketNotifier::Exception)
    {
        for (QSocketNotifier *n : {&read, &write, &exception})
            n->setEnabled(false);
        QObject::connect(&read, &QSocketNotifier::activated, this, [this] { Run([](CAsyncSocket *s) { s->OnReadable(); }); });
        QObject::connect(&write, &QSocketNotifier::activated, this, [this] { Run([](CAsyncSocket *s) { s->OnWritable(); }); });
        QObject::connect(&exception, &QSocketNotifier::activated, this, [this] { Run([](CAsyncSocket *s) { s->OnException(); }); });
        connectTimer.setSingleShot(true);
        connectTimer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&connectTimer, &QTimer::timeout, this, [this] { Run([](CAsyncSocket *s) { s->GiveUpConnect(); }); });
        redeliver.setSingleShot(true);
        redeliver.setInterval(0);
        QObject::connect(&redeliver, &QTimer::timeout, this, [this] { Run([](CAsyncSocket *s) { s->OnReadable(); }); });
    }

    template <class Step>
    void Run(Step step)
    {
        if (!socket)
            return;
        QPointer<Notifiers> self(this);
        ++depth;
        step(socket);
        if (self)
            --self->depth;
    }

    static void Enable(QSocketNotifier &n, bool on)
    {
        if (n.isEnabled() != on)
            n.setEnabled(on);
    }

    CAsyncSocket *socket;
    QSocketNotifier read;
    QSocketNotifier write;
    QSocketNotifier exception;
    QTimer connectTimer; // gives a pending connection up (ConnectGiveUpMs)
    QTimer redeliver;    // announces bytes read ahead that a handler has left
    int depth = 0;
};

CAsyncSocket::CAsyncSocket() : alive_(std::make_shared<int>(0))
{
}

CAsyncSocket::~CAsyncSocket()
{
    CAsyncSocket::Close();
    alive_.reset();
}

int CAsyncSocket::GetLastError()
{
    return lastError;
}

void CAsyncSocket::SetLastError(int error)
{
    lastError = error;
}

bool CAsyncSocket::Fail(int err)
{
    lastError = MapSocketErrno(err);
    return false;
}

int CAsyncSocket::FailCount(int err)
{
    lastError = MapSocketErrno(err);
    return -1;
}

bool CAsyncSocket::Create(unsigned port, int type, long events, const char *address)
{
    if (fd_ >= 0)
        return Fail(EINVAL);
    const int kind = type == SockDgram ? SOCK_DGRAM : SOCK_STREAM;
    const int fd = ::socket(AF_INET, kind | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Fail(errno);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (address && *address && inet_pton(AF_INET, address, &local.sin_addr) != 1) {
        ::close(fd);
        return Fail(EINVAL);
    }
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        const int err = errno;
        ::close(fd);
        return Fail(err);
    }
    fd_ = fd;
    ++opened_;
    type_ = type == SockDgram ? SockDgram : SockStream;
    events_ = events;
    state_ = State::Open;
    readArmed_ = true;
    oobArmed_ = false;
    // A datagram socket is writable from the start and says so once.
    writeOnce_ = type_ == SockDgram;
    notifiers_ = new Notifiers(this, fd_);
    UpdateNotifications();
    return true;
}

bool CAsyncSocket::Connect(const char *hostAddress, unsigned port)
{
    if (fd_ < 0)
        return Fail(ENOTSOCK);
    if (state_ == State::Connecting)
        return Fail(EALREADY);
    if (state_ == State::Connected)
        return Fail(EISCONN);
    if (state_ != State::Open)
        return Fail(EINVAL);
    sockaddr_in peer{};
    if (!ResolveIpv4(hostAddress, port, peer))
        return Fail(EINVAL);
    const int r = ::connect(fd_, reinterpret_cast<const sockaddr *>(&peer), sizeof peer);
    const int err = r == 0 ? 0 : errno;
    if (type_ == SockDgram) // a datagram socket only notes its default peer
        return r == 0 ? true : Fail(err);
    if (r != 0 && err != EINPROGRESS && !IsConnectOutcome(err))
        return Fail(err);
    // Pending. The writable notifier reports the outcome of a connect in progress (and
    // of one that succeeded on the spot); an outcome that is already known is delivered
    // from the event loop, as it would have been had it taken longer.
    state_ = State::Connecting;
    if (r != 0 && err != EINPROGRESS) {
        const int outcome = MapSocketErrno(err);
        QTimer::singleShot(0, notifiers_, [n = notifiers_, outcome] {
            n->Run([outcome](CAsyncSocket *s) {
                if (s->state_ == State::Connecting)
                    s->DeliverConnect(outcome);
            });
        });
    } else {
        notifiers_->connectTimer.start(ConnectGiveUpMs);
        UpdateNotifications();
    }
    lastError = Wsa::WouldBlock;
    return false;
}

bool CAsyncSocket::Listen(int backlog)
{
    if (fd_ < 0)
        return Fail(ENOTSOCK);
    if (::listen(fd_, backlog) != 0)
        return Fail(errno);
    state_ = State::Listening;
    readArmed_ = true;
    UpdateNotifications();
    return true;
}

bool CAsyncSocket::Accept(CAsyncSocket &connected)
{
    if (fd_ < 0)
        return Fail(ENOTSOCK);
    if (connected.fd_ >= 0)
        return Fail(EINVAL);
    readArmed_ = true; // the next pending connection is announced again
    UpdateNotifications();
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return Fail(errno);
    connected.fd_ = fd;
    ++connected.opened_;
    connected.type_ = SockStream;
    connected.events_ = events_;
    connected.state_ = State::Connected;
    connected.readArmed_ = true;
    connected.oobArmed_ = true;
    connected.writeOnce_ = true;
    connected.notifiers_ = new Notifiers(&connected, fd);
    connected.UpdateNotifications();
    return true;
}

int CAsyncSocket::Send(const void *bytes, int length, int flags)
{
    if (fd_ < 0)
        return FailCount(ENOTSOCK);
    if (length < 0)
        return FailCount(EINVAL);
    return SendResult(::send(fd_, bytes, static_cast<std::size_t>(length), flags | MSG_NOSIGNAL | MSG_DONTWAIT));
}

int CAsyncSocket::SendResult(long n)
{
    if (n < 0) {
        const int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK) {
            // Say once when there is room again.
            writeOnce_ = true;
            UpdateNotifications();
        }
        return FailCount(err);
    }
    return static_cast<int>(n);
}

int CAsyncSocket::Receive(void *buffer, int length, int flags)
{
    if (fd_ < 0)
        return FailCount(ENOTSOCK);
    if (length < 0)
        return FailCount(EINVAL);
    // Reading re-arms the notification: the next readable state is delivered again.
    if (flags & MSG_OOB)
        oobArmed_ = true;
    else
        readArmed_ = true;
    UpdateNotifications();
    if (type_ == SockStream && ReadAheadCount() > 0 && !(flags & MSG_OOB)) {
        const std::size_t n = std::min(ReadAheadCount(), static_cast<std::size_t>(length));
        std::memcpy(buffer, readAhead_.get() + readAheadAt_, n);
        if (!(flags & MSG_PEEK))
            readAheadAt_ += n;
        return static_cast<int>(n);
    }
    const int extra = type_ == SockDgram ? MSG_TRUNC : 0;
    ssize_t n = 0;
    if (packetInfo_ && type_ == SockDgram) {
        iovec part{buffer, static_cast<std::size_t>(length)};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
        sockaddr_in from{};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        n = ::recvmsg(fd_, &message, flags | extra | MSG_DONTWAIT);
        lastPacket_ = PacketInfo{};
        if (n >= 0 && message.msg_namelen >= sizeof from && from.sin_family == AF_INET) {
            std::memcpy(lastPacket_.sourceAddress.data(), &from.sin_addr, 4);
            lastPacket_.sourceKnown = true;
        }
        if (n >= 0) {
            for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO)
                    continue;
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                lastPacket_.interfaceIndex = static_cast<unsigned>(info.ipi_ifindex);
                std::memcpy(lastPacket_.localAddress.data(), &info.ipi_spec_dst, 4);
            }
        }
    } else if (type_ == SockDgram) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        n = ::recvfrom(fd_, buffer, static_cast<std::size_t>(length), flags | extra | MSG_DONTWAIT,
                       reinterpret_cast<sockaddr *>(&from), &fromLength);
        lastPacket_ = PacketInfo{};
        if (n >= 0 && fromLength >= sizeof from && from.sin_family == AF_INET) {
            std::memcpy(lastPacket_.sourceAddress.data(), &from.sin_addr, 4);
            lastPacket_.sourceKnown = true;
        }
    } else {
        n = ::recv(fd_, buffer, static_cast<std::size_t>(length), flags | extra | MSG_DONTWAIT);
    }
    if (n < 0)
        return FailCount(errno);
    if (type_ == SockDgram && !(flags & MSG_PEEK))
        datagramTaken_ = true;
    if (type_ == SockDgram && n > length) {
        // The buffer holds the first part of a datagram that was longer; the rest is gone.
        lastError = Wsa::MessageSize;
        return -1;
    }
    return static_cast<int>(n);
}

int CAsyncSocket::SendTo(const void *bytes, int length, unsigned port, const char *hostAddress, int flags)
{
    if (fd_ < 0)
        return FailCount(ENOTSOCK);
    if (length < 0)
        return FailCount(EINVAL);
    sockaddr_in peer{};
    if (!ResolveIpv4(hostAddress, port, peer))
        return FailCount(EINVAL);
    return SendResult(::sendto(fd_, bytes, static_cast<std::size_t>(length), flags | MSG_NOSIGNAL | MSG_DONTWAIT,
                               reinterpret_cast<const sockaddr *>(&peer), sizeof peer));
}

int CAsyncSocket::SendToInterface(const void *bytes, int length, unsigned port, const char *hostAddress,
                                  unsigned interfaceIndex, const std::array<std::uint8_t, 4> &source, int flags)
{
    if (fd_ < 0)
        return FailCount(ENOTSOCK);
    if (length < 0)
        return FailCount(EINVAL);
    sockaddr_in peer{};
    if (!ResolveIpv4(hostAddress, port, peer))
        return FailCount(EINVAL);
    // The interface and source address travel with the datagram: the route lookup then
    // takes that interface, and a limited broadcast needs no route at all.
    in_pktinfo info{};
    info.ipi_ifindex = static_cast<int>(interfaceIndex);
    std::memcpy(&info.ipi_spec_dst, source.data(), 4);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof info)] = {};
    iovec part{const_cast<void *>(bytes), static_cast<std::size_t>(length)};
    msghdr message{};
    message.msg_name = &peer;
    message.msg_namelen = sizeof peer;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr *c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof info);
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    return SendResult(::sendmsg(fd_, &message, flags | MSG_NOSIGNAL | MSG_DONTWAIT));
}

bool CAsyncSocket::EnablePacketInfo()
{
    const int on = 1;
    if (!SetSockOpt(IP_PKTINFO, &on, sizeof on, IPPROTO_IP))
        return false;
    packetInfo_ = true;
    return true;
}

std::optional<std::array<std::uint8_t, 4>> CAsyncSocket::LocalAddress() const
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr *>(&local), &length) != 0 || local.sin_family != AF_INET)
        return std::nullopt;
    std::array<std::uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &local.sin_addr, 4);
    return bytes;
}

std::optional<std::array<std::uint8_t, 4>> CAsyncSocket::PeerAddress() const
{
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (fd_ < 0 || ::getpeername(fd_, reinterpret_cast<sockaddr *>(&peer), &length) != 0 || peer.sin_family != AF_INET)
        return std::nullopt;
    std::array<std::uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &peer.sin_addr, 4);
    return bytes;
}

bool CAsyncSocket::SetSockOpt(int option, const void *value, int valueLength, int level)
{
    if (fd_ < 0)
        return Fail(ENOTSOCK);
    if (::setsockopt(fd_, level < 0 ? SOL_SOCKET : level, option, value, static_cast<socklen_t>(valueLength)) != 0)
        return Fail(errno);
    return true;
}

int CAsyncSocket::SetReceiveBuffer(int bytes)
{
    if (fd_ < 0) {
        lastError = Wsa::NotSocket;
        return -1;
    }
    return SetSocketReceiveBuffer(fd_, bytes);
}

bool CAsyncSocket::SetBroadcast(bool on)
{
    const int value = on ? 1 : 0;
    return SetSockOpt(SO_BROADCAST, &value, sizeof value);
}

bool CAsyncSocket::SetDontLinger()
{
    const linger off{0, 0};
    return SetSockOpt(SO_LINGER, &off, sizeof off);
}

void CAsyncSocket::Close()
{
    ReleaseNotifiers();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    state_ = State::Closed;
    readArmed_ = oobArmed_ = writeOnce_ = packetInfo_ = datagramTaken_ = false;
    readingDepth_ = 0;
    lastPacket_ = PacketInfo{};
    readAhead_.reset();
    readAheadAt_ = readAheadEnd_ = 0;
}

void CAsyncSocket::ReleaseNotifiers()
{
    if (!notifiers_)
        return;
    Notifiers *n = notifiers_;
    notifiers_ = nullptr;
    n->socket = nullptr;
    // Unregister before the descriptor is closed, so that the event loop never polls a
    // closed descriptor.
    for (QSocketNotifier *sn : {&n->read, &n->write, &n->exception})
        sn->setEnabled(false);
    n->connectTimer.stop();
    n->redeliver.stop();
    if (n->depth > 0)
        n->deleteLater();
    else
        delete n;
}

void CAsyncSocket::UpdateNotifications()
{
    if (!notifiers_)
        return;
    const bool stream = type_ == SockStream;
    const bool live = state_ == State::Connected || (!stream && state_ == State::Open);
    const bool wantRead =
        readArmed_ && ((live && (events_ & (NotifyRead | NotifyClose))) ||
                       (state_ == State::Listening && (events_ & NotifyAccept)));
    const bool wantWrite =
        state_ == State::Connecting || (live && (events_ & NotifyWrite) && (writeOnce_ || WantsToWrite()));
    const bool wantOob = oobArmed_ && stream && state_ == State::Connected && (events_ & NotifyOutOfBand);
    Notifiers::Enable(notifiers_->read, wantRead);
    Notifiers::Enable(notifiers_->write, wantWrite);
    Notifiers::Enable(notifiers_->exception, wantOob);
}

void CAsyncSocket::OnReadable()
{
    if (readingDepth_ > 0 && !readArmed_) {
        // The handler of this readable state is still running, pumping events before it
        // has read: this is the same state, not a new one. Listen no more until it reads.
        UpdateNotifications();
        return;
    }
    const std::weak_ptr<int> alive = alive_;
    // Disarm: the handler's Receive re-arms. The notifier itself stays on meanwhile: the
    // handlers read at once, and turning it off and on again for every datagram would cost
    // the event loop two changes of what it polls (the larger part of the work per reply).
    readArmed_ = false;
    ++readingDepth_;
    if (state_ == State::Listening) {
        if (events_ & NotifyAccept)
            OnAccept(0);
    } else if (type_ == SockDgram) {
        if (events_ & NotifyRead)
            DeliverDatagrams(alive);
    } else if (ReadAheadCount() > 0 || ReadAhead()) {
        if (events_ & NotifyRead)
            OnReceive(0);
    }
    if (alive.expired())
        return;
    if (readingDepth_ > 0) // a Close inside the handler has started afresh
        --readingDepth_;
    UpdateNotifications();
    // Bytes read ahead and left by a handler that has read are announced again, as the
    // system would announce bytes left in its buffer.
    if (readArmed_ && ReadAheadCount() > 0 && notifiers_)
        notifiers_->redeliver.start();
}

void CAsyncSocket::DeliverDatagrams(const std::weak_ptr<int> &alive)
{
    // Each round is a readable notification of its own to the handler: disarmed before
    // it, re-armed by the handler's Receive. The loop ends when the handler did not take a
    // datagram (it did not read, only peeked, or found nothing), when the queue is empty,
    // and at once when the handler deleted or closed the socket (a socket opened again
    // inside the handler starts afresh with readable states of its own).
    const unsigned opened = opened_;
    for (int round = 0; round < MaxDatagramsPerReadiness; ++round) {
        if (round > 0) {
            if (!readArmed_ || !datagramTaken_ || !DatagramWaiting())
                return;
            readArmed_ = false;
        }
        datagramTaken_ = false;
        OnReceive(0);
        if (alive.expired() || opened_ != opened || fd_ < 0)
            return;
    }
}

bool CAsyncSocket::DatagramWaiting() const
{
    // poll() takes nothing: a pending error stays for the handler's own receive.
    pollfd entry{fd_, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLIN | POLLERR)) != 0;
}

bool CAsyncSocket::ReadAhead()
{
    // A stream is readable for data, for the peer's orderly close (a read of 0 bytes) and
    // for a reset. One read tells which and takes the data too: the bytes wait here for the
    // handler's Receive. (A look at the next byte first would cost every message a second
    // system call.) The room is larger than any handler asks for at once, so a handler
    // gets what a read of its own would have got.
    if (!readAhead_)
        readAhead_ = std::make_unique_for_overwrite<std::uint8_t[]>(ReadAheadCapacity);
    const ssize_t n = ::recv(fd_, readAhead_.get(), ReadAheadCapacity, MSG_DONTWAIT);
    readAheadAt_ = 0;
    readAheadEnd_ = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (n > 0)
        return true;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        readArmed_ = true;
        return false;
    }
    const int error = n == 0 ? 0 : MapSocketErrno(errno);
    state_ = State::Finished;
    writeOnce_ = false;
    UpdateNotifications();
    if (events_ & NotifyClose)
        OnClose(error);
    return false;
}

void CAsyncSocket::OnWritable()
{
    if (state_ == State::Connecting) {
        int soError = 0;
        socklen_t len = sizeof soError;
        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &soError, &len) != 0)
            soError = errno;
        DeliverConnect(soError == 0 ? 0 : MapSocketErrno(soError));
        return;
    }
    const std::weak_ptr<int> alive = alive_;
    writeOnce_ = false;
    UpdateNotifications();
    if (events_ & NotifyWrite)
        OnSend(0);
    if (!alive.expired())
        UpdateNotifications();
}

void CAsyncSocket::OnException()
{
    const std::weak_ptr<int> alive = alive_;
    oobArmed_ = false; // re-armed by a Receive with MSG_OOB
    UpdateNotifications();
    OnOutOfBandData(0);
    if (!alive.expired())
        UpdateNotifications();
}

void CAsyncSocket::GiveUpConnect()
{
    if (state_ != State::Connecting)
        return;
    // Abort the attempt, so that the system sends no further connection requests for it.
    sockaddr unspecified{};
    unspecified.sa_family = AF_UNSPEC;
    ::connect(fd_, &unspecified, sizeof unspecified);
    DeliverConnect(Wsa::TimedOut);
}

void CAsyncSocket::DeliverConnect(int error)
{
    const std::weak_ptr<int> alive = alive_;
    if (notifiers_)
        notifiers_->connectTimer.stop();
    if (error == 0) {
        state_ = State::Connected;
        readArmed_ = true;
        oobArmed_ = true;
        writeOnce_ = true; // a new connection is writable, and says so once
    } else {
        state_ = State::Finished;
    }
    UpdateNotifications();
    if (events_ & NotifyConnect)
        OnConnect(error);
    if (!alive.expired())
        UpdateNotifications();
}

void CAsyncSocket::OnReceive(int)
{
}

void CAsyncSocket::OnSend(int)
{
}

void CAsyncSocket::OnOutOfBandData(int)
{
}

void CAsyncSocket::OnAccept(int)
{
}

void CAsyncSocket::OnConnect(int)
{
}

void CAsyncSocket::OnClose(int)
{
}

} // namespace tarnlink
