/*
 * Builds call frames and speaks the frame protocol over one loopback TCP socket, with no client
 * library in between. callFrame produces the bytes, RawConnection sends them with send or
 * sendSome, and readReply decodes one reply frame. The socket is non-blocking from creation, so
 * every read and write is bounded by a deadline or returns at once. A connection that failed to
 * open, or was closed, or moved from holds fd_ = -1; every method then returns its failure value
 * without touching the socket.
 */
#include "RawClient.h"

#include "wire/Io.h"
#include "wire/WireFrame.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace backoffice::testkit {

// The encoded header of kHeaderSize bytes comes first, then the service name, then the payload,
// with no separators; the header's two length fields tell the reader where the service ends and
// the payload ends.
std::string callFrame(std::string_view service, std::string_view payload, std::uint32_t callId)
{
    qws::FrameHeader h;
    h.kind = qws::Kind::Call;
    h.serviceLength = static_cast<std::uint8_t>(service.size());
    h.payloadLength = static_cast<std::uint32_t>(payload.size());
    h.callId = callId;
    std::uint8_t head[qws::kHeaderSize];
    qws::encodeHeader(h, head);
    std::string frame(reinterpret_cast<const char*>(head), sizeof head);
    frame.append(service);
    frame.append(payload);
    return frame;
}

RawConnection::RawConnection(int port, int timeoutMs, int receiveBuffer)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // SO_RCVBUF is set before connect because the TCP window scale is agreed during the handshake,
    // so a later change could not shrink what the peer may send.
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    // On a non-blocking socket connect usually fails with EINPROGRESS; the socket then becomes
    // writable when the handshake ends, and SO_ERROR tells whether it succeeded. Any other errno,
    // a poll timeout or a nonzero SO_ERROR closes the socket and leaves fd_ at -1.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t len = sizeof error;
        if (errno != EINPROGRESS || ::poll(&p, 1, timeoutMs) != 1 ||
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
            ::close(fd);
            return;
        }
    }
    qws::setNoDelay(fd);
    fd_ = fd;
}

RawConnection::~RawConnection()
{
    close();
}

RawConnection::RawConnection(RawConnection&& other) noexcept : fd_(other.fd_)
{
    other.fd_ = -1;
}

// The socket this object already owns is closed before taking the other one, so moving into a live
// connection does not leak it.
RawConnection& RawConnection::operator=(RawConnection&& other) noexcept
{
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void RawConnection::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Resetting to -1 makes close idempotent, which lets the destructor call it after an explicit
    // close.
    fd_ = -1;
}

bool RawConnection::send(std::string_view bytes, int timeoutMs)
{
    if (fd_ < 0)
        return false;
    const iovec iov{const_cast<char*>(bytes.data()), bytes.size()};
    // The deadline covers the whole write, not each partial send.
    return qws::sendAll(fd_, &iov, 1, qws::Clock::now() + std::chrono::milliseconds(timeoutMs)) == qws::IoResult::Ok;
}

long RawConnection::sendSome(std::string_view bytes)
{
    if (fd_ < 0)
        return -1;
    for (;;) {
        // MSG_NOSIGNAL turns a write to a peer that has gone into EPIPE instead of a SIGPIPE that
        // would end the test process.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EINTR)
            continue;
        // A full send buffer returns 0, not -1, so a test can tell a stalled reader from a closed
        // connection.
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
}

std::optional<RawReply> RawConnection::readReply(int timeoutMs)
{
    if (fd_ < 0)
        return std::nullopt;
    // One deadline serves both the header read and the payload read, so timeoutMs limits the whole
    // reply.
    const auto deadline = qws::Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::uint8_t head[qws::kHeaderSize];
    if (qws::recvExact(fd_, head, sizeof head, deadline) != qws::IoResult::Ok)
        return std::nullopt;
    qws::FrameHeader h;
    // Only a Reply frame whose payload is at most kMaxPayload is accepted; any decode error gives
    // nullopt, as a timeout or short read does.
    if (qws::decodeHeader(head, qws::Kind::Reply, qws::kMaxPayload, h) != qws::DecodeError::None)
        return std::nullopt;
    RawReply reply;
    reply.outcome = h.outcome;
    reply.callId = h.callId;
    // The string is sized to the announced length first, so recvExact fills it in place.
    reply.payload.resize(h.payloadLength);
    if (h.payloadLength > 0 &&
        qws::recvExact(fd_, reply.payload.data(), h.payloadLength, deadline) != qws::IoResult::Ok)
        return std::nullopt;
    return reply;
}

bool RawConnection::waitClosed(int timeoutMs)
{
    if (fd_ < 0)
        return true;
    const auto deadline = qws::Clock::now() + std::chrono::milliseconds(timeoutMs);
    char sink[4096];
    for (;;) {
        // An EOF (n == 0) or a hard error such as a reset both count as closed. Data is discarded
        // and read again, while EAGAIN or EINTR waits for readability until the deadline.
        const ssize_t n = ::recv(fd_, sink, sizeof sink, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return true;
        if (n > 0)
            continue;
        if (qws::waitReadable(fd_, deadline) != qws::IoResult::Ok)
            return false;
    }
}

void RawConnection::shutdownWrite()
{
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_WR);
}

}  // namespace backoffice::testkit
