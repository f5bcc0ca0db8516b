// atmi_bench: calls per second of one full client cycle
//   tuxputenv, tpinit, tpalloc x2, tpcall, tpfree x2, tpterm
// with a 1 KiB "CONSOLE" request answered by the back-office server with a
// 1 KiB reply, against a plain TCP connect/send/recv/close loop of the same
// bytes served by a minimal echo server. Both run in this command, in
// alternating rounds, and the median of the rounds' ratios is printed.
//
//   atmi_bench [--seconds S] [--check]
//
// S (default 3) is the total measuring time; --check makes the exit status 1
// when the ratio is below the goal of 0.7.

#include "atmi.h"
#include "testkit/BackofficeProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kRequestSize = 1024;
constexpr double kGoal = 0.7;

bool recvAll(int fd, char* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool sendAll(int fd, const char* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// One thread: accept, read 1 KiB, write it back, wait for the client to
// close, close.
class EchoServer {
public:
    EchoServer()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 128) != 0) {
            std::perror("echo server");
            std::exit(2);
        }
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~EchoServer()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    void run()
    {
        char buf[kRequestSize];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0)
                continue;
            if (recvAll(c, buf, sizeof buf) && sendAll(c, buf, sizeof buf))
                while (::recv(c, buf, sizeof buf, 0) > 0) {
                }
            ::close(c);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

bool plainCycle(const sockaddr_in& to, const std::string& request, char* reply)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
              sendAll(fd, request.data(), request.size()) && recvAll(fd, reply, request.size());
    ::close(fd);
    return ok;
}

bool atmiCycle(std::string& wsnaddrSetting, const std::string& request)
{
    if (tuxputenv(wsnaddrSetting.data()) < 0 || tpinit(nullptr) < 0)
        return false;
    char* in = tpalloc(const_cast<char*>("CARRAY"), nullptr, static_cast<long>(request.size()));
    char* out = tpalloc(const_cast<char*>("CARRAY"), nullptr, static_cast<long>(request.size()));
    bool ok = in != nullptr && out != nullptr;
    if (ok) {
        std::memcpy(in, request.data(), request.size());
        long olen = 0;
        ok = tpcall(const_cast<char*>("CONSOLE"), in, static_cast<long>(request.size()), &out, &olen, 0) == 0 &&
             olen == static_cast<long>(request.size());
    }
    tpfree(in);
    tpfree(out);
    tpterm();
    return ok;
}

// Runs cycle repeatedly for the given time; returns the number of cycles.
template <typename F>
long runFor(double seconds, F cycle)
{
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    long n = 0;
    while (Clock::now() < until) {
        for (int i = 0; i < 50; ++i) {
            if (!cycle()) {
                std::fprintf(stderr, "atmi_bench: a cycle failed\n");
                std::exit(2);
            }
        }
        n += 50;
    }
    return n;
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 3.0;
    bool check = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
            if (seconds < 0.2 || seconds > 600) {
                std::fprintf(stderr, "atmi_bench: --seconds must be 0.2..600\n");
                return 2;
            }
        } else if (std::strcmp(argv[i], "--check") == 0) {
            check = true;
        } else {
            std::fprintf(stderr, "usage: atmi_bench [--seconds S] [--check]\n");
            return 2;
        }
    }

    backoffice::testkit::TempRulesFile rules("[CONSOLE BENCH]\necho = yes\n");
    backoffice::testkit::BackofficeProcess server(rules.path());
    EchoServer echo;

    std::string body(kRequestSize - 256, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>('0' + i % 64);
    const std::string request = backoffice::testkit::consoleRequest("BENCH", body);
    std::string wsnaddr = "WSNADDR=" + server.wsnaddr();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(echo.port()));
    std::vector<char> reply(request.size());

    auto atmi = [&] { return atmiCycle(wsnaddr, request); };
    auto plain = [&] { return plainCycle(to, request, reply.data()); };

    // Warm both paths, then alternate rounds so that load from elsewhere on
    // the machine falls on both alike.
    runFor(0.1, atmi);
    runFor(0.1, plain);
    // Rounds of the two loops side by side; the ratio is the median of the
    // rounds' ratios, so a burst of load elsewhere spoils one round, not the
    // result.
    constexpr int kRounds = 10;
    const double slice = seconds / (2 * kRounds);
    long atmiCalls = 0;
    long plainCalls = 0;
    std::vector<double> ratios;
    for (int r = 0; r < kRounds; ++r) {
        const long a = runFor(slice, atmi);
        const long p = runFor(slice, plain);
        atmiCalls += a;
        plainCalls += p;
        ratios.push_back(static_cast<double>(a) / static_cast<double>(p));
    }
    std::sort(ratios.begin(), ratios.end());
    const double ratio = (ratios[kRounds / 2 - 1] + ratios[kRounds / 2]) / 2;
    const double half = seconds / 2;
    const double atmiRate = static_cast<double>(atmiCalls) / half;
    const double plainRate = static_cast<double>(plainCalls) / half;
    std::printf("request %zu bytes, reply %zu bytes, %.1f s per side in %d rounds\n", request.size(), request.size(),
                half, kRounds);
    std::printf("atmi cycle (tuxputenv/tpinit/tpcall/tpterm): %10.0f calls/s\n", atmiRate);
    std::printf("plain TCP connect/send/recv/close:           %10.0f calls/s\n", plainRate);
    std::printf("ratio %.2f, median of the rounds (goal >= %.2f): %s\n", ratio, kGoal,
                ratio >= kGoal ? "met" : "NOT met");
    return check && ratio < kGoal ? 1 : 0;
}
