#pragma once
// Test kit: call frames over a plain loopback socket, for tests that do what
// libwtuxws32 never does: several connections from one process, pipelined
// calls, half-closed streams, clients that stop reading.
//
//   RawConnection c(server.port());
//   c.send(callFrame("CONSOLE", consoleRequest("2000001", ""), 7), 1000);
//   auto reply = c.readReply(1000);   // reply->callId == 7
//
// Calls report failure by their result; nothing throws.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace backoffice::testkit {

// The bytes of one call frame.
std::string callFrame(std::string_view service, std::string_view payload, std::uint32_t callId);

struct RawReply {
    std::uint8_t outcome = 0;
    std::uint32_t callId = 0;
    std::string payload;
};

class RawConnection {
public:
    RawConnection() = default;
    // Connects to 127.0.0.1:port within timeoutMs; valid() tells whether it did.
    // receiveBuffer > 0 sets SO_RCVBUF before connecting (a client that reads
    // slowly or not at all fills it quickly).
    explicit RawConnection(int port, int timeoutMs = 5000, int receiveBuffer = 0);
    ~RawConnection();
    RawConnection(RawConnection&& other) noexcept;
    RawConnection& operator=(RawConnection&& other) noexcept;
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void close();

    // Sends every byte within timeoutMs.
    bool send(std::string_view bytes, int timeoutMs);
    // Sends what the socket takes now without waiting; the count, or -1 when
    // the connection is gone.
    long sendSome(std::string_view bytes);
    // One reply frame within timeoutMs (payloads up to 16 MiB).
    std::optional<RawReply> readReply(int timeoutMs);
    // True when the server ends the stream within timeoutMs; bytes still
    // arriving before it are dropped.
    bool waitClosed(int timeoutMs);
    // Ends the sending direction; replies can still be read.
    void shutdownWrite();

private:
    int fd_ = -1;
};

}  // namespace backoffice::testkit
