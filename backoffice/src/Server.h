#pragma once
// The listening server: accepts clients, reads call frames, answers them
// from the rules. One thread drives every connection through epoll, so a
// delayed or silent answer to one client never holds up another. At most
// maxConnections are open at once; further clients wait in the listen queue.

#include "Handler.h"
#include "Rules.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace backoffice {

struct ServerOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 2048;
    int idleTimeoutMs = 300000;    // a connection without a call this long is closed
    int frameTimeoutMs = 30000;    // a started frame must arrive, a reply be taken, within this
    std::size_t maxConnections = 256;  // connections open at once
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

    void acceptAll();
    void onReadable(Connection& c);
    void process(Connection& c);
    void act(Connection& c, const Response& response, std::uint32_t callId);
    void queueFrame(Connection& c, std::uint8_t outcome, std::uint32_t callId, std::string_view payload,
                    std::uint32_t announced);
    void flush(Connection& c);
    void updateInterest(Connection& c);
    void close(int fd);
    void runTimers(TimePoint now);
    int nextWaitMs(TimePoint now) const;

    Rules rules_;
    ServerOptions options_;
    int listenFd_ = -1;
    int epollFd_ = -1;
    bool listening_ = false;  // the listen socket is in the epoll set
    std::uint16_t port_ = 0;
    std::unordered_map<int, std::unique_ptr<Connection>> connections_;
};

}  // namespace backoffice
