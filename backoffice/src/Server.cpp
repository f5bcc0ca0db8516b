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
#include <tuple>

namespace backoffice {

namespace {

constexpr int kSliceMs = 200;
constexpr std::size_t kReadChunk = 64 * 1024;
// Bytes dropped per wake-up from a connection whose input is discarded.
constexpr std::size_t kDiscardPerWake = 256 * 1024;
// Buffers larger than this are given back once they are empty.
constexpr std::size_t kKeepCapacity = 256 * 1024;
// Accepting rests this long when the process runs out of descriptors.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// With every slot in use, how often to look for one that can be freed.
constexpr auto kFullRecheck = std::chrono::milliseconds(20);

// Service names and transaction codes go to the log as printable ASCII only.
std::string printable(std::string_view s)
{
    std::string r;
    for (char c : s)
        r += (c >= 0x20 && c < 0x7f) ? c : '?';
    return r;
}

void release(std::string& buffer)
{
    if (buffer.capacity() > kKeepCapacity)
        std::string().swap(buffer);
    else
        buffer.clear();
}

}  // namespace

struct Server::Connection {
    enum class State {
        Reading,   // taking call frames
        Delaying,  // a reply waits for its time; input is left unread
        Silent,    // never answers; input is dropped until the client leaves
        Closing,   // sends what is queued, then closes; input is dropped
    };

    int fd = -1;
    std::uint32_t serial = 0;
    State state = State::Reading;
    std::string in;   // received, not yet taken
    std::string out;  // queued for sending
    std::size_t outPos = 0;
    std::size_t skip = 0;  // bytes of an oversized request still to drop
    std::uint32_t skipCallId = 0;
    bool called = false;                     // at least one complete call arrived
    bool eof = false;                        // the client ended its stream and all of it has been read
    bool finSeen = false;                    // the client's end of stream was reported (no longer asked for)
    TimePoint lastActive;                    // bytes last moved (or accepted)
    TimePoint idleUntil;                     // closed when no call arrives by then
    std::optional<TimePoint> frameUntil;     // a started frame must be complete by then
    std::optional<TimePoint> writeUntil;     // queued bytes must be taken by then
    std::optional<TimePoint> progressUntil;  // the transfer must have moved by then
    std::uint64_t moved = 0;                 // bytes received and sent
    std::uint64_t progressMark = 0;          // moved at the start of the interval
    TimePoint delayUntil;
    Response delayed;
    std::uint32_t delayedCallId = 0;
    std::uint32_t interest = 0;
    bool registered = false;

    std::size_t pendingOut() const { return out.size() - outPos; }
};

Server::Server(Rules rules, ServerOptions options)
    : rules_(std::move(rules)), options_(std::move(options)), readBuffer_(kReadChunk)
{
}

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
        // The kernel caps the queue at net.core.somaxconn.
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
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
    std::vector<epoll_event> events(256);
    auto next = qws::Clock::now();
    while (!stop.load()) {
        const auto before = qws::Clock::now();
        // New clients are taken while a slot is free or can be freed; when
        // none can, they wait in the listen queue until a connection has
        // been idle long enough or goes.
        const bool full = connections_.size() >= options_.maxConnections;
        const bool room = !full || evictionCandidate(before) >= 0;
        setListening(before >= acceptPausedUntil_ && room);
        auto wake = next;
        if (!listening_ && acceptPausedUntil_ > before)
            wake = std::min(wake, acceptPausedUntil_);
        if (!room)
            wake = std::min(wake, before + kFullRecheck);
        const int waitMs =
            wake <= before ? 0 : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wake - before).count());
        const int n = ::epoll_wait(epollFd_, events.data(), static_cast<int>(events.size()), waitMs);
        const auto now = qws::Clock::now();
        bool pending = false;
        for (int i = 0; i < n; ++i) {
            const epoll_event& e = events[static_cast<std::size_t>(i)];
            if (e.data.u64 == ~std::uint64_t{0}) {
                pending = true;
                continue;
            }
            const int fd = static_cast<int>(e.data.u64 & 0xffffffffu);
            const auto it = connections_.find(fd);
            if (it == connections_.end() || it->second->serial != static_cast<std::uint32_t>(e.data.u64 >> 32))
                continue;
            onEvent(*it->second, e.events, now);
        }
        // After the clients already in have had their turn.
        if (pending)
            acceptAll(now);
        next = runTimers(qws::Clock::now());
    }
}

void Server::setListening(bool on)
{
    if (on == listening_)
        return;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = ~std::uint64_t{0};
    ::epoll_ctl(epollFd_, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, listenFd_, &ev);
    listening_ = on;
}

void Server::acceptAll(TimePoint now)
{
    // Every waiting client is taken, as long as a slot is free or can be freed.
    for (;;) {
        int victim = -1;
        if (connections_.size() >= options_.maxConnections) {
            victim = evictionCandidate(now);
            if (victim < 0)
                return;  // every slot is in use; the rest wait in the listen queue
        }
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            switch (errno) {
            case EAGAIN:
#if EWOULDBLOCK != EAGAIN
            case EWOULDBLOCK:
#endif
                return;  // the queue is empty
            case EINTR:
            case ECONNABORTED:
            // Network errors of a client still in the queue are reported
            // here; that client is gone, the next one is taken.
            case EPROTO:
            case ENOPROTOOPT:
            case EHOSTDOWN:
            case ENONET:
            case EHOSTUNREACH:
            case ENETDOWN:
            case ENETUNREACH:
            case EOPNOTSUPP:
            case EPERM: continue;
            default:
                // Out of descriptors or memory: rest rather than spin.
                if (options_.verbose)
                    std::fprintf(stderr, "backoffice: accept: %s\n", std::strerror(errno));
                acceptPausedUntil_ = now + kAcceptPause;
                setListening(false);
                return;
            }
        }
        if (victim >= 0)
            close(victim, "pushed out for a new client");
        qws::setNoDelay(fd);
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->serial = nextSerial_++;
        c->lastActive = now;
        c->idleUntil = now + std::chrono::milliseconds(std::min(options_.firstCallTimeoutMs, options_.idleTimeoutMs));
        Connection& ref = *c;
        connections_.emplace(fd, std::move(c));
        // A client usually sends its call right after connecting: read it now.
        if (readInput(ref, now))
            advance(ref, now);
    }
}

int Server::evictionCandidate(TimePoint now) const
{
    // The connection idle longest, one that never completed a call before
    // any that did. Only a connection that has moved no byte for
    // pushOutIdleMs qualifies: one in use (a call on its way, a reply being
    // taken, a client that has just left) keeps its slot, and so does one
    // whose reply is being delayed.
    const auto idleSince = now - std::chrono::milliseconds(options_.pushOutIdleMs);
    int best = -1;
    std::tuple<bool, TimePoint> bestKey;
    for (const auto& [fd, c] : connections_) {
        if (c->state == Connection::State::Delaying || c->lastActive > idleSince)
            continue;
        const std::tuple<bool, TimePoint> key{c->called, c->lastActive};
        if (best < 0 || key < bestKey) {
            best = fd;
            bestKey = key;
        }
    }
    return best;
}

void Server::close(int fd, const char* why)
{
    if (options_.verbose && why != nullptr)
        std::fprintf(stderr, "backoffice: connection closed: %s\n", why);
    // Replies the client has not taken are not left for the system to go on
    // sending to it: the connection is reset instead.
    const auto it = connections_.find(fd);
    if (it != connections_.end() && it->second->pendingOut() > 0) {
        const linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    // Closing the only descriptor also takes it out of the epoll set.
    ::close(fd);
    connections_.erase(fd);
}

void Server::onEvent(Connection& c, std::uint32_t events, TimePoint now)
{
    // A reset or a connection shut both ways: nothing can be delivered any more.
    if (events & (EPOLLERR | EPOLLHUP)) {
        close(c.fd, "reset by the client");
        return;
    }
    if (events & EPOLLRDHUP)
        c.finSeen = true;
    if ((events & (EPOLLIN | EPOLLRDHUP)) && !readInput(c, now))
        return;
    advance(c, now);
}

bool Server::wantsInput(const Connection& c) const
{
    if (c.eof)
        return false;
    switch (c.state) {
    case Connection::State::Reading:
        // Back-pressure: a client that does not take its replies is not read from.
        return c.pendingOut() < options_.maxQueuedOutput &&
               c.in.size() < qws::kHeaderSize + qws::kMaxServiceName + options_.maxRequest + kReadChunk;
    case Connection::State::Delaying: return false;
    case Connection::State::Silent:
    case Connection::State::Closing: return true;
    }
    return false;
}

std::size_t Server::wanted(const Connection& c) const
{
    // Bytes to buffer before the next step of taking calls can be made.
    if (c.skip > 0)
        return std::min(c.skip, kReadChunk);
    if (c.in.size() < qws::kHeaderSize)
        return qws::kHeaderSize;
    qws::FrameHeader call;
    if (qws::decodeHeader(reinterpret_cast<const std::uint8_t*>(c.in.data()), qws::Kind::Call, qws::kMaxPayload,
                          call) != qws::DecodeError::None ||
        call.payloadLength > options_.maxRequest)
        return qws::kHeaderSize;
    return qws::kHeaderSize + call.serviceLength + call.payloadLength;
}

bool Server::readInput(Connection& c, TimePoint now)
{
    if (!wantsInput(c))
        return true;
    // Input is kept up to the end of the frame being assembled (and what
    // the read that completes it brings); input of a connection that takes
    // no more calls is read and dropped, so that its end of stream is seen
    // and closing it does not reset the reply.
    const bool keep = c.state == Connection::State::Reading;
    const std::size_t cap = qws::kHeaderSize + qws::kMaxServiceName + options_.maxRequest + kReadChunk;
    std::size_t budget = keep ? cap - c.in.size() : kDiscardPerWake;
    while (budget > 0) {
        const ssize_t n = ::recv(c.fd, readBuffer_.data(), std::min(readBuffer_.size(), budget), MSG_DONTWAIT);
        if (n > 0) {
            const auto got = static_cast<std::size_t>(n);
            budget -= got;
            c.moved += got;
            c.lastActive = now;
            if (!keep)
                continue;
            c.in.append(readBuffer_.data(), got);
            // Pipelined calls wait in the socket until this one is taken.
            if (c.in.size() >= wanted(c))
                break;
            continue;
        }
        if (n == 0) {
            c.eof = true;
            c.finSeen = true;
            break;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            break;
        close(c.fd, "receive failed");
        return false;
    }
    return true;
}

void Server::advance(Connection& c, TimePoint now)
{
    // Takes the calls that are complete and sends what it can; calls left
    // unread for back-pressure are taken as soon as the replies have gone.
    const int fd = c.fd;
    Taken taken = Taken::Waiting;
    for (;;) {
        taken = takeCalls(c, now);
        if (taken == Taken::Closed || !flush(c, now))
            return;
        if (taken != Taken::Blocked || c.pendingOut() >= options_.maxQueuedOutput)
            break;
    }
    if (c.eof) {
        // Whatever was buffered has been answered; nothing more will come.
        if (c.state == Connection::State::Silent) {
            close(fd, "client left");
            return;
        }
        if (c.state == Connection::State::Reading && taken == Taken::Waiting) {
            c.in.clear();  // a started frame can never be completed
            c.skip = 0;
            c.state = Connection::State::Closing;
        }
    }
    if (c.state == Connection::State::Closing && c.pendingOut() == 0) {
        close(fd, nullptr);
        return;
    }
    if (c.in.empty())
        release(c.in);
    rearm(c, now);
    updateInterest(c);
}

Server::Taken Server::takeCalls(Connection& c, TimePoint now)
{
    while (c.state == Connection::State::Reading) {
        if (c.pendingOut() >= options_.maxQueuedOutput)
            return Taken::Blocked;
        if (c.skip > 0) {
            const std::size_t drop = std::min(c.skip, c.in.size());
            c.in.erase(0, drop);
            c.skip -= drop;
            if (c.skip > 0)
                break;
            c.frameUntil.reset();
            c.called = true;
            c.idleUntil = now + std::chrono::milliseconds(options_.idleTimeoutMs);
            queueFrame(c, qws::kOutcomeLimit, c.skipCallId, {}, 0);
            continue;
        }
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
        c.called = true;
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
        if (!act(c, response, call.callId))
            return Taken::Closed;
    }
    return Taken::Waiting;
}

bool Server::act(Connection& c, const Response& response, std::uint32_t callId)
{
    const auto size = static_cast<std::uint32_t>(response.payload.size());
    const std::string_view payload(response.payload);
    switch (response.action) {
    case Action::Reply: queueFrame(c, response.outcome, callId, payload, size); break;
    case Action::Drop: close(c.fd, nullptr); return false;
    case Action::Silent:
        c.state = Connection::State::Silent;
        release(c.in);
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
    return true;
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
    if (c.outPos > 0) {
        c.out.erase(0, c.outPos);
        c.outPos = 0;
    }
    c.out.append(reinterpret_cast<const char*>(head), sizeof head);
    c.out.append(payload);
}

bool Server::flush(Connection& c, TimePoint now)
{
    while (c.outPos < c.out.size()) {
        const ssize_t n = ::send(c.fd, c.out.data() + c.outPos, c.out.size() - c.outPos, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.outPos += static_cast<std::size_t>(n);
            c.moved += static_cast<std::size_t>(n);
            c.lastActive = now;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        close(c.fd, "send failed");
        return false;
    }
    if (c.outPos == c.out.size()) {
        release(c.out);
        c.outPos = 0;
    }
    return true;
}

void Server::rearm(Connection& c, TimePoint now)
{
    // A frame counts as in transfer while it can still arrive; one left
    // unread for back-pressure waits on the replies instead.
    const bool receiving = c.state == Connection::State::Reading && (c.skip > 0 || !c.in.empty()) &&
                           c.pendingOut() < options_.maxQueuedOutput;
    const bool sending = c.pendingOut() > 0;
    if (!receiving)
        c.frameUntil.reset();
    else if (!c.frameUntil)
        c.frameUntil = now + std::chrono::milliseconds(options_.frameTimeoutMs);
    if (!sending)
        c.writeUntil.reset();
    else if (!c.writeUntil)
        c.writeUntil = now + std::chrono::milliseconds(options_.frameTimeoutMs);
    if (!receiving && !sending) {
        c.progressUntil.reset();
    } else if (!c.progressUntil) {
        c.progressUntil = now + std::chrono::milliseconds(options_.progressIntervalMs);
        c.progressMark = c.moved;
    }
}

void Server::updateInterest(Connection& c)
{
    std::uint32_t want = 0;
    if (wantsInput(c))
        want |= EPOLLIN;
    // The end of stream is asked for once; it stays pending, so asking
    // again would wake the loop for nothing.
    if (!c.finSeen)
        want |= EPOLLRDHUP;
    if (c.pendingOut() > 0)
        want |= EPOLLOUT;
    if (c.registered && want == c.interest)
        return;
    epoll_event ev{};
    ev.events = want;
    ev.data.u64 = (std::uint64_t{c.serial} << 32) | static_cast<std::uint32_t>(c.fd);
    ::epoll_ctl(epollFd_, c.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c.fd, &ev);
    c.registered = true;
    c.interest = want;
}

Server::TimePoint Server::runTimers(TimePoint now)
{
    auto next = now + std::chrono::milliseconds(kSliceMs);
    expired_.clear();
    due_.clear();
    for (auto& [fd, cp] : connections_) {
        Connection& c = *cp;
        if (c.state == Connection::State::Delaying) {
            if (now >= c.delayUntil)
                due_.push_back(fd);
            else
                next = std::min(next, c.delayUntil);
        }
        const char* why = nullptr;
        if (c.frameUntil && now >= *c.frameUntil)
            why = "frame not complete in time";
        if (c.writeUntil && now >= *c.writeUntil)
            why = "reply not taken in time";
        if (c.progressUntil && now >= *c.progressUntil) {
            if (c.moved - c.progressMark < options_.progressBytes) {
                why = "transfer stalled";
            } else {
                c.progressMark = c.moved;
                c.progressUntil = now + std::chrono::milliseconds(options_.progressIntervalMs);
            }
        }
        const bool idle = c.state != Connection::State::Delaying && !c.frameUntil && !c.writeUntil;
        if (idle && now >= c.idleUntil)
            why = c.called ? "idle" : "no call";
        if (why != nullptr) {
            if (options_.verbose)
                std::fprintf(stderr, "backoffice: connection closed: %s\n", why);
            expired_.push_back(fd);
            continue;
        }
        for (const auto& limit : {c.frameUntil, c.writeUntil, c.progressUntil})
            if (limit)
                next = std::min(next, *limit);
        if (idle)
            next = std::min(next, c.idleUntil);
    }
    for (int fd : expired_) {
        due_.erase(std::remove(due_.begin(), due_.end(), fd), due_.end());
        close(fd, nullptr);
    }
    for (int fd : due_) {
        const auto it = connections_.find(fd);
        if (it == connections_.end())
            continue;
        Connection& c = *it->second;
        c.state = Connection::State::Reading;
        const Response response = std::move(c.delayed);
        if (act(c, response, c.delayedCallId))
            advance(c, now);
    }
    // Replies just sent may have armed limits of their own.
    return due_.empty() ? next : now;
}

}  // namespace backoffice
