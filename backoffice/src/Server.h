#pragma once
// The listening server: accepts clients, reads call frames, answers them
// from the rules. One thread drives every connection through epoll, so a
// delayed or silent answer to one client never holds up another.
//
// Slots are kept for clients that use them: a new connection must start its
// call within a short limit, a frame or reply in transfer must keep moving,
// and when all maxConnections slots are taken a new client pushes out the
// connection that has been idle longest (one that never completed a call
// first), if one has been idle for pushOutIdleMs; otherwise it waits in the
// listen queue. Each connection holds at most one reply beyond
// maxQueuedOutput; while that much waits unsent, its calls are left unread.

#include "Handler.h"
#include "Rules.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace backoffice {

struct ServerOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 2048;
    int idleTimeoutMs = 300000;                 // a connection without a call this long is closed
    int firstCallTimeoutMs = 5000;              // a new connection must start its first call within this
    int frameTimeoutMs = 30000;                 // a started frame must arrive, a reply be taken, within this
    int progressIntervalMs = 2000;              // a frame or reply in transfer must move...
    std::size_t progressBytes = 1024;           // ...this many bytes (or finish) in every such interval
    std::size_t maxConnections = 256;           // connections open at once
    int pushOutIdleMs = 200;                    // idle this long, a connection may give its slot to a new client
    std::size_t maxQueuedOutput = 64u * 1024u;  // unsent reply bytes before calls are left unread
    std::uint32_t maxRequest = 1024u * 1024u;
    // Test controls that apply to every call (in addition to the rules).
    std::optional<Action> forcedAction;
    int extraDelayMs = 0;
    bool verbose = false;
};

class Server {
public:
    Server(Rules rules, ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and listens; false with error text on failure.
    bool listen(std::string& error);
    std::uint16_t port() const { return port_; }
    // Serves until stop becomes true (checked at least every 200 ms).
    void run(const std::atomic<bool>& stop);

private:
    struct Connection;
    using TimePoint = std::chrono::steady_clock::time_point;
    enum class Taken { Closed, Waiting, Blocked };

    void setListening(bool on);
    void acceptAll(TimePoint now);
    int evictionCandidate(TimePoint now) const;
    void onEvent(Connection& c, std::uint32_t events, TimePoint now);
    std::size_t wanted(const Connection& c) const;
    bool readInput(Connection& c, TimePoint now);
    void advance(Connection& c, TimePoint now);
    Taken takeCalls(Connection& c, TimePoint now);
    bool act(Connection& c, const Response& response, std::uint32_t callId);
    void queueFrame(Connection& c, std::uint8_t outcome, std::uint32_t callId, std::string_view payload,
                    std::uint32_t announced);
    bool flush(Connection& c, TimePoint now);
    bool wantsInput(const Connection& c) const;
    void rearm(Connection& c, TimePoint now);
    void updateInterest(Connection& c);
    void close(int fd, const char* why);
    TimePoint runTimers(TimePoint now);

    Rules rules_;
    ServerOptions options_;
    int listenFd_ = -1;
    int epollFd_ = -1;
    bool listening_ = false;         // the listen socket is in the epoll set
    TimePoint acceptPausedUntil_{};  // out of descriptors: accepting rests until then
    std::uint16_t port_ = 0;
    std::uint32_t nextSerial_ = 1;  // tells a reused descriptor from its predecessor
    std::unordered_map<int, std::unique_ptr<Connection>> connections_;
    std::vector<char> readBuffer_;
    std::vector<int> expired_, due_;
};

}  // namespace backoffice
