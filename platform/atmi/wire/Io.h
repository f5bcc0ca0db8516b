#pragma once
// Socket helpers with deadlines, shared by the client library and the server.
// Sockets are non-blocking; every wait is a poll() bounded by the deadline.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/uio.h>

namespace qws {

using Clock = std::chrono::steady_clock;

// Owns one file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

enum class IoResult { Ok, Timeout, Closed, Error };

// Sends every byte of the iovecs before the deadline.
IoResult sendAll(int fd, const iovec* iov, int count, Clock::time_point deadline);
// Receives exactly size bytes before the deadline; Closed when the peer ends
// the stream first.
IoResult recvExact(int fd, void* buffer, std::size_t size, Clock::time_point deadline);
// Waits until the socket is readable (data or end of stream).
IoResult waitReadable(int fd, Clock::time_point deadline);

// Connects to host:port (numeric or looked-up name) within timeoutMs.
// Returns an invalid Fd and sets error on failure; timedOut tells whether the
// limit ran out.
Fd connectTo(const std::string& host, const std::string& port, int timeoutMs, bool& timedOut, std::string& error);

void setNoDelay(int fd);

}  // namespace qws
