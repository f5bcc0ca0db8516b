#pragma once
// The listening server: accepts clients, reads call frames, answers them
// from the rules. One worker thread per open connection, reused between
// connections.

#include "Rules.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace backoffice {

struct ServerOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 2048;
    int idleTimeoutMs = 300000;    // a connection silent this long is closed
    int frameTimeoutMs = 30000;    // a started frame must arrive within this
    std::size_t maxConnections = 256;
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
    void worker();
    void serve(int fd);
    bool pause(int ms, int fd);

    Rules rules_;
    ServerOptions options_;
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    const std::atomic<bool>* stop_ = nullptr;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<int> pending_;
    std::size_t idle_ = 0;
    std::size_t starting_ = 0;
    std::size_t active_ = 0;
    bool shuttingDown_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace backoffice
