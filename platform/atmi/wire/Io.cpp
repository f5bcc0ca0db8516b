/*
 * Socket helpers for the workstation client. connectTo resolves a host and connects within a time
 * bound, handing back an Fd; sendAll, recvExact and waitReadable then move bytes until one
 * absolute deadline. Every send and receive uses MSG_DONTWAIT and, when the socket would block,
 * waits in poll() through waitFor, so one deadline bounds a whole exchange however many partial
 * transfers it takes. Outcomes are reported as IoResult values (Ok, Timeout, Closed or Error)
 * rather than errno.
 */
#include "Io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace qws {

namespace {

// Rounds up, so 0.3 ms left gives 1 and not a zero-timeout poll that would report a timeout early;
// the result is capped at 2^30 to fit an int.
int remainingMs(Clock::time_point deadline)
{
    const auto now = Clock::now();
    if (now >= deadline)
        return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

// poll() for events until the deadline: Ok when ready, Timeout, or Error.
IoResult waitFor(int fd, short events, Clock::time_point deadline)
{
    // EINTR retries with the remaining time worked out again, so signals never stretch the
    // deadline.
    while (true) {
        pollfd p{fd, events, 0};
        const int ms = remainingMs(deadline);
        // Any returned event, hangup and error included, counts as Ok; the following read or write
        // reports what actually happened.
        const int rc = ::poll(&p, 1, ms);
        if (rc > 0)
            return IoResult::Ok;
        if (rc == 0)
            return IoResult::Timeout;
        if (errno != EINTR)
            return IoResult::Error;
    }
}

}  // namespace

void Fd::reset(int fd)
{
    // The old descriptor is closed before the new one is taken, so an Fd never holds two.
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

void setNoDelay(int fd)
{
    // Turns off Nagle's algorithm so a small request frame is sent at once instead of being held
    // back.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

IoResult sendAll(int fd, const iovec* iov, int count, Clock::time_point deadline)
{
    // Work on a copy so partial sends can advance it.
    iovec local[8];
    // The copy has room for eight entries; a larger or negative count is refused as Error before
    // anything is sent.
    if (count < 0 || count > 8)
        return IoResult::Error;
    std::copy(iov, iov + count, local);
    int first = 0;
    while (first < count) {
        // Empty entries are stepped over, such as the payload of a call with no input data.
        if (local[first].iov_len == 0) {
            ++first;
            continue;
        }
        msghdr msg{};
        msg.msg_iov = local + first;
        msg.msg_iovlen = static_cast<std::size_t>(count - first);
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of SIGPIPE, reported as
        // Closed.
        const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                const IoResult w = waitFor(fd, POLLOUT, deadline);
                if (w != IoResult::Ok)
                    return w;
                continue;
            }
            return (errno == EPIPE || errno == ECONNRESET) ? IoResult::Closed : IoResult::Error;
        }
        auto left = static_cast<std::size_t>(n);
        // Consumes whole entries the kernel took, then trims the first partial one: with lengths
        // 16, 7 and 100 and 30 bytes sent, the first two are skipped and the third starts 7 bytes
        // in with 93 left.
        while (first < count && left >= local[first].iov_len) {
            left -= local[first].iov_len;
            ++first;
        }
        if (first < count) {
            local[first].iov_base = static_cast<char*>(local[first].iov_base) + left;
            local[first].iov_len -= left;
        }
    }
    return IoResult::Ok;
}

IoResult recvExact(int fd, void* buffer, std::size_t size, Clock::time_point deadline)
{
    auto* p = static_cast<char*>(buffer);
    std::size_t got = 0;
    // Reads until size bytes have arrived; a peer close part way through still gives Closed.
    while (got < size) {
        const ssize_t n = ::recv(fd, p + got, size - got, MSG_DONTWAIT);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0)
            return IoResult::Closed;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            const IoResult w = waitFor(fd, POLLIN, deadline);
            if (w != IoResult::Ok)
                return w;
            continue;
        }
        return errno == ECONNRESET ? IoResult::Closed : IoResult::Error;
    }
    return IoResult::Ok;
}

IoResult waitReadable(int fd, Clock::time_point deadline)
{
    return waitFor(fd, POLLIN, deadline);
}

// One deadline spans every address the host resolves to, tried in resolver order until one
// connects.
Fd connectTo(const std::string& host, const std::string& port, int timeoutMs, bool& timedOut, std::string& error)
{
    timedOut = false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port must be numeric; no service-name lookup is done.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) {
        error = std::string("cannot resolve ") + host + ": " + ::gai_strerror(rc);
        return Fd();
    }
    // Frees the resolver list on every return path below.
    struct Free {
        addrinfo* p;
        ~Free() { ::freeaddrinfo(p); }
    } freeList{list};

    // Kept as the error text when the loop ends without a later message replacing it.
    error = "no address for " + host;
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        // A blocking connect bounded by SO_SNDTIMEO; the socket's reads and
        // writes use MSG_DONTWAIT and poll() afterwards.
        Fd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol));
        if (!fd.valid()) {
            error = std::string("socket: ") + std::strerror(errno);
            continue;
        }
        // If the time ran out before this address could be tried, the whole attempt is reported as
        // timed out.
        const int ms = remainingMs(deadline);
        if (ms <= 0) {
            timedOut = true;
            error = "connect to " + host + ":" + port + " timed out";
            return Fd();
        }
        // SO_SNDTIMEO bounds the blocking connect with the time left; 2500 ms becomes 2 s and
        // 500000 µs. On Linux a connect cut short by it fails with EINPROGRESS.
        timeval tv{ms / 1000, (ms % 1000) * 1000};
        ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        int r = ::connect(fd.get(), ai->ai_addr, ai->ai_addrlen);
        // Interrupted by a signal: poll for writability until the deadline, then SO_ERROR tells
        // whether the connection was made.
        if (r != 0 && errno == EINTR) {
            // The attempt goes on in the background; wait for its end.
            const IoResult w = waitFor(fd.get(), POLLOUT, deadline);
            int soError = 0;
            socklen_t len = sizeof soError;
            if (w == IoResult::Timeout) {
                errno = ETIMEDOUT;
            } else if (w == IoResult::Ok && ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soError, &len) == 0) {
                r = soError == 0 ? 0 : -1;
                errno = soError;
            }
        }
        if (r != 0) {
            // An expired attempt stops the search at once; any other failure moves on to the next
            // address while time remains.
            const bool expired = errno == EINPROGRESS || errno == EAGAIN || errno == ETIMEDOUT;
            error =
                "connect to " + host + ":" + port + (expired ? " timed out" : std::string(": ") + std::strerror(errno));
            if (expired || Clock::now() >= deadline) {
                timedOut = true;
                return Fd();
            }
            continue;
        }
        // Only a connected socket is returned, with Nagle turned off.
        setNoDelay(fd.get());
        return fd;
    }
    return Fd();
}

}  // namespace qws
