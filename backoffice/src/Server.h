#pragma once
// The listening server: accepts clients, reads call frames, answers them
// from the rules. One worker thread per open connection, reused between
// connections; at most maxConnections are served at once, further clients
// wait in the listen queue.

#include "Rules.h"

#include <atomic>
#include <cstdint>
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
    std::size_t maxConnections = 256;  // connections served at once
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
    void spawnLocked();

    Rules rules_;
    ServerOptions options_;
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    const std::atomic<bool>* stop_ = nullptr;

    // One worker at a time waits in accept() (it holds acceptMutex_) and then
    // serves the connection it accepted itself; a new worker is started when
    // none is left to accept.
    std::mutex acceptMutex_;
    std::mutex mutex_;
    std::size_t threads_ = 0;
    std::size_t busy_ = 0;
    bool shuttingDown_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace backoffice
