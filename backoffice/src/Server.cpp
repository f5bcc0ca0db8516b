#include "Server.h"

#include "Handler.h"
#include "wire/Io.h"
#include "wire/WireFrame.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace backoffice {

namespace {

constexpr int kSliceMs = 200;

void logLine(const char* fmt, const std::string& a, const std::string& b = {})
{
    std::fprintf(stderr, fmt, a.c_str(), b.c_str());
}

// Service names and transaction codes go to the log as printable ASCII only.
std::string printable(std::string_view s)
{
    std::string r;
    for (char c : s)
        r += (c >= 0x20 && c < 0x7f) ? c : '?';
    return r;
}

bool sendReply(int fd, std::uint8_t outcome, std::uint32_t callId, std::string_view payload, int timeoutMs,
               std::uint32_t announced)
{
    qws::FrameHeader h;
    h.kind = qws::Kind::Reply;
    h.outcome = outcome;
    h.payloadLength = announced;
    h.callId = callId;
    std::uint8_t head[qws::kHeaderSize];
    qws::encodeHeader(h, head);
    const iovec iov[2] = {{head, sizeof head}, {const_cast<char*>(payload.data()), payload.size()}};
    return qws::sendAll(fd, iov, 2, qws::Clock::now() + std::chrono::milliseconds(timeoutMs)) == qws::IoResult::Ok;
}

}  // namespace

Server::Server(Rules rules, ServerOptions options) : rules_(std::move(rules)), options_(std::move(options)) {}

Server::~Server()
{
    {
        std::lock_guard lock(mutex_);
        shuttingDown_ = true;
    }
    for (auto& t : workers_)
        if (t.joinable())
            t.join();
    if (listenFd_ >= 0)
        ::close(listenFd_);
}

bool Server::listen(std::string& error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const std::string port = std::to_string(options_.port);
    const int rc = ::getaddrinfo(options_.host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) {
        error = "cannot resolve " + options_.host + ": " + ::gai_strerror(rc);
        return false;
    }
    error = "no address to listen on";
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0)
            continue;
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, 128) != 0) {
            error = "cannot listen on " + options_.host + ":" + port + ": " + std::strerror(errno);
            ::close(fd);
            continue;
        }
        sockaddr_storage bound{};
        socklen_t len = sizeof bound;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
        port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                   : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
        listenFd_ = fd;
        break;
    }
    ::freeaddrinfo(list);
    return listenFd_ >= 0;
}

void Server::run(const std::atomic<bool>& stop)
{
    stop_ = &stop;
    {
        std::lock_guard lock(mutex_);
        spawnLocked();
    }
    while (!stop.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        std::lock_guard lock(mutex_);
        shuttingDown_ = true;
    }
    for (auto& t : workers_)
        if (t.joinable())
            t.join();
    workers_.clear();
}

void Server::spawnLocked()
{
    if (shuttingDown_ || threads_ >= options_.maxConnections)
        return;
    ++threads_;
    workers_.emplace_back([this] { worker(); });
}

void Server::worker()
{
    while (true) {
        int fd = -1;
        {
            std::lock_guard leader(acceptMutex_);
            while (!stop_->load()) {
                fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd >= 0)
                    break;
                pollfd p{listenFd_, POLLIN, 0};
                ::poll(&p, 1, kSliceMs);
            }
        }
        if (fd < 0)
            return;
        {
            std::lock_guard lock(mutex_);
            if (++busy_ == threads_)
                spawnLocked();
        }
        serve(fd);
        ::close(fd);
        std::lock_guard lock(mutex_);
        --busy_;
    }
}

// Waits ms milliseconds; false when the server stops or the client leaves.
bool Server::pause(int ms, int fd)
{
    const auto until = qws::Clock::now() + std::chrono::milliseconds(ms);
    while (!stop_->load()) {
        const auto now = qws::Clock::now();
        if (now >= until)
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
        pollfd p{fd, POLLRDHUP, 0};
        if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, kSliceMs))) > 0 &&
            (p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
            return false;
    }
    return false;
}

namespace {

// Buffered reading of one connection: frames are taken from the buffer,
// which is refilled with as much as the socket has.
class Reader {
public:
    explicit Reader(int fd) : fd_(fd) { buffer_.resize(kChunk); }

    bool empty() const { return begin_ == end_; }

    // Makes n bytes available before the deadline.
    qws::IoResult need(std::size_t n, qws::Clock::time_point deadline)
    {
        while (end_ - begin_ < n) {
            if (begin_ > 0) {
                std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
                end_ -= begin_;
                begin_ = 0;
            }
            if (buffer_.size() - end_ < kChunk && buffer_.size() < n + kChunk)
                buffer_.resize(std::max(buffer_.size() * 2, n + kChunk));
            const ssize_t got = ::recv(fd_, buffer_.data() + end_, buffer_.size() - end_, MSG_DONTWAIT);
            if (got > 0) {
                end_ += static_cast<std::size_t>(got);
                continue;
            }
            if (got == 0)
                return qws::IoResult::Closed;
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return qws::IoResult::Error;
            const qws::IoResult w = qws::waitReadable(fd_, deadline);
            if (w != qws::IoResult::Ok)
                return w;
        }
        return qws::IoResult::Ok;
    }

    // Reads and drops n bytes.
    qws::IoResult skip(std::size_t n, qws::Clock::time_point deadline)
    {
        while (n > 0) {
            const std::size_t step = std::min(n, kChunk);
            const qws::IoResult r = need(step, deadline);
            if (r != qws::IoResult::Ok)
                return r;
            take(step);
            n -= step;
        }
        return qws::IoResult::Ok;
    }

    // The next n bytes (made available by need), consumed.
    std::string_view take(std::size_t n)
    {
        const std::string_view v(buffer_.data() + begin_, n);
        begin_ += n;
        return v;
    }

private:
    static constexpr std::size_t kChunk = 64 * 1024;
    int fd_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace

void Server::serve(int fd)
{
    qws::setNoDelay(fd);
    Reader reader(fd);
    while (!stop_->load()) {
        // Wait for the next frame, at most the idle limit.
        if (reader.empty()) {
            const auto idleUntil = qws::Clock::now() + std::chrono::milliseconds(options_.idleTimeoutMs);
            bool ready = false;
            while (!stop_->load() && qws::Clock::now() < idleUntil) {
                const auto slice = std::min(idleUntil, qws::Clock::now() + std::chrono::milliseconds(kSliceMs));
                const qws::IoResult w = qws::waitReadable(fd, slice);
                if (w == qws::IoResult::Ok) {
                    ready = true;
                    break;
                }
                if (w == qws::IoResult::Error)
                    return;
            }
            if (!ready)
                return;
        }

        const auto frameDeadline = qws::Clock::now() + std::chrono::milliseconds(options_.frameTimeoutMs);
        if (reader.need(qws::kHeaderSize, frameDeadline) != qws::IoResult::Ok)
            return;
        qws::FrameHeader call;
        const qws::DecodeError decoded = qws::decodeHeader(
            reinterpret_cast<const std::uint8_t*>(reader.take(qws::kHeaderSize).data()), qws::Kind::Call,
            qws::kMaxPayload, call);
        if (decoded != qws::DecodeError::None) {
            if (options_.verbose)
                logLine("backoffice: bad frame: %s%s\n", qws::describe(decoded));
            sendReply(fd, qws::kOutcomeProtocol, 0, {}, options_.frameTimeoutMs, 0);
            return;
        }
        if (call.payloadLength > options_.maxRequest) {
            // Refused unread; the connection stays in step for the next call.
            if (reader.skip(call.serviceLength + std::size_t{call.payloadLength}, frameDeadline) != qws::IoResult::Ok ||
                !sendReply(fd, qws::kOutcomeLimit, call.callId, {}, options_.frameTimeoutMs, 0))
                return;
            continue;
        }
        if (reader.need(call.serviceLength + std::size_t{call.payloadLength}, frameDeadline) != qws::IoResult::Ok)
            return;
        const std::string_view service = reader.take(call.serviceLength);
        const std::string_view request = reader.take(call.payloadLength);

        Response response = handleCall(rules_, service, request);
        if (options_.forcedAction)
            response.action = *options_.forcedAction;
        if (options_.verbose) {
            const HeaderLayout* layout = layoutOf(service);
            std::string code;
            if (layout != nullptr && request.size() >= layout->transCodeOffset + layout->transCodeWidth)
                code = printable(std::string_view(request).substr(layout->transCodeOffset, layout->transCodeWidth));
            logLine("backoffice: call %s %s\n", printable(service), code);
        }

        const int delay = response.delayMs + options_.extraDelayMs;
        if (delay > 0 && !pause(delay, fd))
            return;

        const auto size = static_cast<std::uint32_t>(response.payload.size());
        switch (response.action) {
        case Action::Reply:
            if (!sendReply(fd, response.outcome, call.callId, response.payload, options_.frameTimeoutMs, size))
                return;
            break;
        case Action::Drop:
            return;
        case Action::Silent:
            pause(options_.idleTimeoutMs, fd);
            return;
        case Action::Short: {
            const std::string_view cut =
                std::string_view(response.payload).substr(0, std::min(response.shortLength, response.payload.size()));
            if (!sendReply(fd, response.outcome, call.callId, cut, options_.frameTimeoutMs,
                           static_cast<std::uint32_t>(cut.size())))
                return;
            break;
        }
        case Action::Partial:
            sendReply(fd, response.outcome, call.callId, std::string_view(response.payload).substr(0, size / 2),
                      options_.frameTimeoutMs, size);
            return;
        case Action::Garbage: {
            static const char junk[] = "GARBAGE GARBAGE GARBAGE GARBAGE GARBAGE GARBAGE GARBAGE GARBAGE";
            const iovec iov[1] = {{const_cast<char*>(junk), sizeof junk - 1}};
            qws::sendAll(fd, iov, 1, qws::Clock::now() + std::chrono::milliseconds(options_.frameTimeoutMs));
            return;
        }
        case Action::HugeLength:
            sendReply(fd, response.outcome, call.callId, std::string_view(response.payload).substr(0, 16),
                      options_.frameTimeoutMs, 0xFFFFFFF0u);
            return;
        }
    }
}

}  // namespace backoffice
