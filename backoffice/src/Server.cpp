#include "Server.h"

#include "wire/Io.h"
#include "wire/WireFrame.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace backoffice {

namespace {

constexpr int kSliceMs = 200;
constexpr std::size_t kReadChunk = 64 * 1024;

// Service names and transaction codes go to the log as printable ASCII only.
std::string printable(std::string_view s)
{
    std::string r;
    for (char c : s)
        r += (c >= 0x20 && c < 0x7f) ? c : '?';
    return r;
}

}  // namespace

struct Server::Connection {
    enum class State {
        Reading,   // taking call frames
        Delaying,  // a reply waits for its time; input is left unread
        Silent,    // never answers; input is dropped until the client leaves
        Closing,   // sends what is queued, then closes
    };

    int fd = -1;
    State state = State::Reading;
    std::string in;           // received, not yet taken
    std::string out;          // queued for sending
    std::size_t outPos = 0;
    std::size_t skip = 0;     // bytes of an oversized request still to drop
    std::uint32_t skipCallId = 0;
    TimePoint idleUntil;      // closed when no call arrives by then
    std::optional<TimePoint> frameUntil;  // a started frame must be complete by then
    std::optional<TimePoint> writeUntil;  // queued bytes must be taken by then
    TimePoint delayUntil;
    Response delayed;
    std::uint32_t delayedCallId = 0;
    std::uint32_t interest = 0;
};

Server::Server(Rules rules, ServerOptions options) : rules_(std::move(rules)), options_(std::move(options)) {}

Server::~Server()
{
    for (auto& [fd, c] : connections_)
        ::close(fd);
    connections_.clear();
    if (epollFd_ >= 0)
        ::close(epollFd_);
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
    if (listenFd_ < 0)
        return false;
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epollFd_ < 0) {
        error = std::string("epoll: ") + std::strerror(errno);
        return false;
    }
    return true;
}

void Server::run(const std::atomic<bool>& stop)
{
    std::vector<epoll_event> events(64);
    while (!stop.load()) {
        // Take new clients only while there is room for them.
        const bool room = connections_.size() < options_.maxConnections;
        if (room != listening_) {
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.fd = listenFd_;
            ::epoll_ctl(epollFd_, room ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, listenFd_, &ev);
            listening_ = room;
        }
        const int n = ::epoll_wait(epollFd_, events.data(), static_cast<int>(events.size()),
                                   nextWaitMs(qws::Clock::now()));
        for (int i = 0; i < n; ++i) {
            const int fd = events[static_cast<std::size_t>(i)].data.fd;
            if (fd == listenFd_) {
                acceptAll();
                continue;
            }
            const auto it = connections_.find(fd);
            if (it == connections_.end())
                continue;
            Connection& c = *it->second;
            const std::uint32_t ev = events[static_cast<std::size_t>(i)].events;
            if (ev & EPOLLOUT) {
                flush(c);
                if (!connections_.count(fd))
                    continue;
            }
            if (ev & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))
                onReadable(c);
        }
        runTimers(qws::Clock::now());
    }
}

void Server::acceptAll()
{
    // One client per wake-up; the level-triggered listen socket reports the
    // next one at once.
    if (connections_.size() >= options_.maxConnections)
        return;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return;
    qws::setNoDelay(fd);
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->idleUntil = qws::Clock::now() + std::chrono::milliseconds(options_.idleTimeoutMs);
    Connection& ref = *c;
    connections_.emplace(fd, std::move(c));
    // A client usually sends its call right after connecting: read it now.
    onReadable(ref);
}

void Server::close(int fd)
{
    // Closing the only descriptor also takes it out of the epoll set.
    ::close(fd);
    connections_.erase(fd);
}

void Server::updateInterest(Connection& c)
{
    std::uint32_t want = EPOLLRDHUP;
    if (c.state == Connection::State::Reading || c.state == Connection::State::Silent)
        want |= EPOLLIN;
    if (c.outPos < c.out.size())
        want |= EPOLLOUT;
    if (want == c.interest)
        return;
    epoll_event ev{};
    ev.events = want;
    ev.data.fd = c.fd;
    ::epoll_ctl(epollFd_, c.interest == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, c.fd, &ev);
    c.interest = want;
}

void Server::onReadable(Connection& c)
{
    const int fd = c.fd;
    if (c.state == Connection::State::Delaying || c.state == Connection::State::Closing) {
        // Only a hang-up is of interest now.
        char probe;
        const ssize_t n = ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            close(fd);
        return;
    }
    // Read what is there, at most one frame's worth beyond what is buffered.
    const std::size_t cap = qws::kHeaderSize + qws::kMaxServiceName + options_.maxRequest + kReadChunk;
    while (c.in.size() < cap) {
        const std::size_t at = c.in.size();
        c.in.resize(at + kReadChunk);
        const ssize_t n = ::recv(fd, c.in.data() + at, kReadChunk, MSG_DONTWAIT);
        c.in.resize(at + (n > 0 ? static_cast<std::size_t>(n) : 0));
        if (n > 0) {
            if (c.state == Connection::State::Silent)
                c.in.clear();
            if (static_cast<std::size_t>(n) < kReadChunk)
                break;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        close(fd);  // end of stream or error
        return;
    }
    process(c);
}

void Server::process(Connection& c)
{
    const int fd = c.fd;
    const auto now = qws::Clock::now();
    while (c.state == Connection::State::Reading) {
        if (c.skip > 0) {
            const std::size_t drop = std::min(c.skip, c.in.size());
            c.in.erase(0, drop);
            c.skip -= drop;
            if (c.skip > 0)
                break;
            c.frameUntil.reset();
            queueFrame(c, qws::kOutcomeLimit, c.skipCallId, {}, 0);
            continue;
        }
        if (c.in.empty()) {
            c.frameUntil.reset();
            break;
        }
        if (!c.frameUntil)
            c.frameUntil = now + std::chrono::milliseconds(options_.frameTimeoutMs);
        if (c.in.size() < qws::kHeaderSize)
            break;
        qws::FrameHeader call;
        const qws::DecodeError decoded = qws::decodeHeader(reinterpret_cast<const std::uint8_t*>(c.in.data()),
                                                           qws::Kind::Call, qws::kMaxPayload, call);
        if (decoded != qws::DecodeError::None) {
            if (options_.verbose)
                std::fprintf(stderr, "backoffice: bad frame: %s\n", qws::describe(decoded));
            c.in.clear();
            queueFrame(c, qws::kOutcomeProtocol, 0, {}, 0);
            c.state = Connection::State::Closing;
            break;
        }
        if (call.payloadLength > options_.maxRequest) {
            // Dropped unread; the connection stays in step for the next call.
            c.in.erase(0, qws::kHeaderSize);
            c.skip = call.serviceLength + std::size_t{call.payloadLength};
            c.skipCallId = call.callId;
            continue;
        }
        const std::size_t frameSize = qws::kHeaderSize + call.serviceLength + call.payloadLength;
        if (c.in.size() < frameSize)
            break;
        const std::string service = c.in.substr(qws::kHeaderSize, call.serviceLength);
        const std::string request = c.in.substr(qws::kHeaderSize + call.serviceLength, call.payloadLength);
        c.in.erase(0, frameSize);
        c.frameUntil.reset();
        c.idleUntil = now + std::chrono::milliseconds(options_.idleTimeoutMs);

        Response response = handleCall(rules_, service, request);
        if (options_.forcedAction)
            response.action = *options_.forcedAction;
        if (options_.verbose) {
            const HeaderLayout* layout = layoutOf(service);
            std::string code;
            if (layout != nullptr && request.size() >= layout->transCodeOffset + layout->transCodeWidth)
                code = printable(std::string_view(request).substr(layout->transCodeOffset, layout->transCodeWidth));
            std::fprintf(stderr, "backoffice: call %s %s\n", printable(service).c_str(), code.c_str());
        }
        const int delay = response.delayMs + options_.extraDelayMs;
        if (delay > 0) {
            c.state = Connection::State::Delaying;
            c.delayUntil = now + std::chrono::milliseconds(delay);
            c.delayed = std::move(response);
            c.delayedCallId = call.callId;
            break;
        }
        act(c, response, call.callId);
        if (!connections_.count(fd))
            return;
    }
    flush(c);
}

void Server::act(Connection& c, const Response& response, std::uint32_t callId)
{
    const auto size = static_cast<std::uint32_t>(response.payload.size());
    const std::string_view payload(response.payload);
    switch (response.action) {
    case Action::Reply:
        queueFrame(c, response.outcome, callId, payload, size);
        break;
    case Action::Drop:
        close(c.fd);
        break;
    case Action::Silent:
        c.state = Connection::State::Silent;
        c.in.clear();
        break;
    case Action::Short: {
        const std::string_view cut = payload.substr(0, std::min(response.shortLength, payload.size()));
        queueFrame(c, response.outcome, callId, cut, static_cast<std::uint32_t>(cut.size()));
        break;
    }
    case Action::Partial:
        queueFrame(c, response.outcome, callId, payload.substr(0, size / 2), size);
        c.state = Connection::State::Closing;
        break;
    case Action::Garbage:
        c.out += "GARBAGE GARBAGE GARBAGE GARBAGE GARBAGE GARBAGE GARBAGE GARBAGE";
        c.state = Connection::State::Closing;
        break;
    case Action::HugeLength:
        queueFrame(c, response.outcome, callId, payload.substr(0, 16), 0xFFFFFFF0u);
        c.state = Connection::State::Closing;
        break;
    }
}

void Server::queueFrame(Connection& c, std::uint8_t outcome, std::uint32_t callId, std::string_view payload,
                        std::uint32_t announced)
{
    qws::FrameHeader h;
    h.kind = qws::Kind::Reply;
    h.outcome = outcome;
    h.payloadLength = announced;
    h.callId = callId;
    std::uint8_t head[qws::kHeaderSize];
    qws::encodeHeader(h, head);
    if (c.outPos == c.out.size()) {
        c.out.clear();
        c.outPos = 0;
    }
    c.out.append(reinterpret_cast<const char*>(head), sizeof head);
    c.out.append(payload);
}

void Server::flush(Connection& c)
{
    const int fd = c.fd;
    while (c.outPos < c.out.size()) {
        const ssize_t n = ::send(fd, c.out.data() + c.outPos, c.out.size() - c.outPos, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.outPos += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        close(fd);
        return;
    }
    if (c.outPos < c.out.size()) {
        if (!c.writeUntil)
            c.writeUntil = qws::Clock::now() + std::chrono::milliseconds(options_.frameTimeoutMs);
    } else {
        c.out.clear();
        c.outPos = 0;
        c.writeUntil.reset();
        if (c.state == Connection::State::Closing) {
            close(fd);
            return;
        }
    }
    updateInterest(c);
}

void Server::runTimers(TimePoint now)
{
    std::vector<int> expired;
    std::vector<int> due;
    for (auto& [fd, c] : connections_) {
        if ((c->writeUntil && now >= *c->writeUntil) || (c->frameUntil && now >= *c->frameUntil))
            expired.push_back(fd);
        else if (c->state == Connection::State::Delaying && now >= c->delayUntil)
            due.push_back(fd);
        else if (c->in.empty() && c->outPos >= c->out.size() && c->state != Connection::State::Delaying &&
                 now >= c->idleUntil)
            expired.push_back(fd);
    }
    for (int fd : expired)
        close(fd);
    for (int fd : due) {
        Connection& c = *connections_.at(fd);
        c.state = Connection::State::Reading;
        const Response response = std::move(c.delayed);
        act(c, response, c.delayedCallId);
        if (connections_.count(fd))
            process(c);
    }
}

int Server::nextWaitMs(TimePoint now) const
{
    auto next = now + std::chrono::milliseconds(kSliceMs);
    for (const auto& [fd, c] : connections_) {
        if (c->state == Connection::State::Delaying)
            next = std::min(next, c->delayUntil);
        if (c->frameUntil)
            next = std::min(next, *c->frameUntil);
        if (c->writeUntil)
            next = std::min(next, *c->writeUntil);
        next = std::min(next, c->idleUntil);
    }
    if (next <= now)
        return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
}

}  // namespace backoffice
