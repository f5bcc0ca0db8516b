// Load and abuse: the server under each attack that once took it down or
// kept a core busy, while normal clients keep calling. Loopback only; every
// loop is bounded in count and in time. Prints the figures of each attack:
// normal calls per second held, peak resident memory, processor time.

#include "atmi.h"
#include "testkit/BackofficeProcess.h"
#include "testkit/RawClient.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

using backoffice::testkit::BackofficeOptions;
using backoffice::testkit::BackofficeProcess;
using backoffice::testkit::callFrame;
using backoffice::testkit::consoleRequest;
using backoffice::testkit::ProcessUsage;
using backoffice::testkit::RawConnection;
using backoffice::testkit::TempRulesFile;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// The sanitizer build runs several times slower: fewer rounds, wider bounds.
#ifdef BACKOFFICE_LOAD_SANITIZED
constexpr int kChurnCyclesPerClient = 10;
constexpr int kBigFrameRounds = 12;
constexpr double kCpuShare = 0.6;  // of the attack's wall time
constexpr double kCpuPerChurnCycleMs = 3.0;
constexpr long kRssGrowthKiB = 160 * 1024;
constexpr auto kLongestCall = milliseconds(5000);
constexpr auto kLongestCycle = milliseconds(2500);
#else
constexpr int kChurnCyclesPerClient = 40;
constexpr int kBigFrameRounds = 40;
constexpr double kCpuShare = 0.4;
constexpr double kCpuPerChurnCycleMs = 1.0;
constexpr long kRssGrowthKiB = 48 * 1024;
constexpr auto kLongestCall = milliseconds(3000);
// A connection refused by a full listen queue is retried after a second.
constexpr auto kLongestCycle = milliseconds(1000);
#endif
constexpr int kCallTimeoutMs = 8000;
constexpr double kMinCallsPerSecond = 25;
constexpr int kChurnClients = 200;

const char* const kRules =
    "[CONSOLE ECHO]\n"
    "echo = yes\n"
    "[CONSOLE SLOW]\n"
    "echo = yes\n"
    "delay_ms = 1500\n"
    "[CONSOLE PARTIAL]\n"
    "pad_to = 10000000\n"
    "action = partial\n";

std::string echoCall(const std::string& body, std::uint32_t callId, const char* code = "ECHO")
{
    return callFrame("CONSOLE", consoleRequest(code, body), callId);
}

// What went wrong first, and how often.
class Failures {
public:
    void add(const std::string& what)
    {
        std::lock_guard lock(mutex_);
        if (count_++ == 0)
            first_ = what;
    }
    long count() const
    {
        std::lock_guard lock(mutex_);
        return count_;
    }
    std::string first() const
    {
        std::lock_guard lock(mutex_);
        return first_;
    }

private:
    mutable std::mutex mutex_;
    long count_ = 0;
    std::string first_;
};

void raiseTo(std::atomic<long>& value, long candidate)
{
    long seen = value.load();
    while (candidate > seen && !value.compare_exchange_weak(seen, candidate)) {
    }
}

// One call on a fresh connection, as the service libraries make it; the
// reply must be this call's own. Empty on success, else what failed.
std::string cycle(int port, const std::string& body, std::uint32_t callId)
{
    RawConnection c(port, kCallTimeoutMs);
    if (!c.valid())
        return "connect failed";
    if (!c.send(echoCall(body, callId), kCallTimeoutMs))
        return "send failed";
    const auto reply = c.readReply(kCallTimeoutMs);
    if (!reply)
        return "no reply";
    if (reply->outcome != 0 || reply->callId != callId || reply->payload.size() != 256 + body.size() ||
        reply->payload.compare(256, std::string::npos, body) != 0)
        return "wrong reply";
    return {};
}

// Normal clients: a few calling on a fresh connection each time, one through
// libwtuxws32 on the connection it keeps. Each pauses briefly between calls,
// so that the server's own processor time shows what an attack costs.
class NormalClients {
public:
    static constexpr int kRawCallers = 3;

    NormalClients(const BackofficeProcess& server) : port_(server.port()), wsnaddr_(server.wsnaddr()) {}
    ~NormalClients() { stop(); }

    void start()
    {
        started_ = Clock::now();
        for (int i = 0; i < kRawCallers; ++i)
            threads_.emplace_back([this, i] { rawCaller(i); });
        threads_.emplace_back([this] { libraryCaller(); });
    }
    void stop()
    {
        if (threads_.empty())
            return;
        stop_ = true;
        for (auto& t : threads_)
            t.join();
        threads_.clear();
        seconds_ = std::chrono::duration<double>(Clock::now() - started_).count();
    }

    long calls() const { return calls_.load(); }
    double callsPerSecond() const { return seconds_ > 0 ? static_cast<double>(calls_.load()) / seconds_ : 0; }
    long longestMs() const { return longestUs_.load() / 1000; }
    const Failures& failures() const { return failures_; }

private:
    void record(Clock::time_point t0, const std::string& error, const char* who)
    {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
        raiseTo(longestUs_, static_cast<long>(us));
        if (error.empty())
            ++calls_;
        else
            failures_.add(std::string(who) + ": " + error);
    }

    void rawCaller(int index)
    {
        std::uint32_t id = 0;
        while (!stop_) {
            ++id;
            const std::string body = "raw " + std::to_string(index) + " " + std::to_string(id);
            const auto t0 = Clock::now();
            record(t0, cycle(port_, body, id), "raw caller");
            std::this_thread::sleep_for(milliseconds(3));
        }
    }

    void libraryCaller()
    {
        std::string env = "WSNADDR=" + wsnaddr_;
        tuxputenv(env.data());
        env = "WSCALLTIMEOUT_MS=" + std::to_string(kCallTimeoutMs);
        tuxputenv(env.data());
        if (tpinit(nullptr) != 0) {
            failures_.add(std::string("tpinit: ") + tpstrerror(gettperrno()));
            return;
        }
        std::uint32_t n = 0;
        while (!stop_) {
            const std::string request = consoleRequest("ECHO", "library " + std::to_string(++n));
            char* in = tpalloc(const_cast<char*>("CARRAY"), nullptr, static_cast<long>(request.size()));
            char* out = tpalloc(const_cast<char*>("CARRAY"), nullptr, 512);
            std::memcpy(in, request.data(), request.size());
            long olen = 0;
            const auto t0 = Clock::now();
            const int rc = tpcall(const_cast<char*>("CONSOLE"), in, static_cast<long>(request.size()), &out, &olen, 0);
            std::string error;
            if (rc != 0)
                error = tpstrerror(gettperrno());
            else if (std::string(out, static_cast<std::size_t>(olen)).substr(256) != request.substr(256))
                error = "wrong reply";
            record(t0, error, "library caller");
            tpfree(in);
            tpfree(out);
            std::this_thread::sleep_for(milliseconds(3));
        }
        tpterm();
    }

    int port_;
    std::string wsnaddr_;
    std::vector<std::thread> threads_;
    std::atomic<bool> stop_{false};
    std::atomic<long> calls_{0};
    std::atomic<long> longestUs_{0};
    Failures failures_;
    Clock::time_point started_;
    double seconds_ = 0;
};

// Connections held open by an attacker; those the server closes are counted
// and opened again at the next refill.
class Crowd {
public:
    Crowd(int port, std::size_t size, int receiveBuffer = 0) : port_(port), size_(size), receiveBuffer_(receiveBuffer)
    {
    }

    std::vector<RawConnection>& connections() { return conns_; }
    long closedByServer() const { return closed_; }

    // Opens what is missing; `opened` is called for each new connection.
    void refill(const std::function<void(RawConnection&)>& opened = {})
    {
        conns_.erase(std::remove_if(conns_.begin(), conns_.end(), [](const RawConnection& c) { return !c.valid(); }),
                     conns_.end());
        while (conns_.size() < size_) {
            conns_.emplace_back(port_, 2000, receiveBuffer_);
            if (conns_.back().valid() && opened)
                opened(conns_.back());
        }
    }

    // Counts and forgets the connections the server has ended. Nothing is
    // read: replies stay in the socket, as with a client that never reads.
    void reap()
    {
        std::vector<pollfd> fds;
        for (auto& c : conns_)
            fds.push_back(pollfd{c.fd(), POLLRDHUP, 0});
        if (::poll(fds.data(), fds.size(), 0) <= 0)
            return;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) {
                conns_[i].close();
                ++closed_;
            }
        }
    }

private:
    int port_;
    std::size_t size_;
    int receiveBuffer_;
    std::vector<RawConnection> conns_;
    long closed_ = 0;
};

struct Context {
    int port;
    Failures failures;  // of attack clients that expect to be served
    std::string note;   // what the attack did, for the figures
    long cycles = 0;    // calls the attack made that were meant to succeed
};

// Runs step every `period` for `length`.
void paced(milliseconds length, milliseconds period, const std::function<void()>& step)
{
    const auto end = Clock::now() + length;
    for (auto tick = Clock::now(); tick < end; tick += period) {
        step();
        std::this_thread::sleep_until(tick + period);
    }
}

// 300 connections that send nothing, more than there are slots.
void idleConnections(Context& ctx)
{
    Crowd crowd(ctx.port, 300);
    paced(milliseconds(6500), milliseconds(100), [&] {
        crowd.reap();
        crowd.refill();
    });
    ctx.note = "300 silent connections, " + std::to_string(crowd.closedByServer()) + " closed by the server";
}

// 300 connections, each sending one byte of a call a second.
void slowSenders(Context& ctx)
{
    Crowd crowd(ctx.port, 300);
    const std::string frame = echoCall(std::string(200, 's'), 1);
    std::unordered_map<int, std::size_t> sent;  // by descriptor
    std::size_t turn = 0;
    paced(milliseconds(6500), milliseconds(100), [&] {
        crowd.reap();
        crowd.refill([&](RawConnection& c) { sent[c.fd()] = 0; });
        // A tenth of them every 100 ms.
        auto& conns = crowd.connections();
        for (std::size_t i = turn % 10; i < conns.size(); i += 10) {
            std::size_t& at = sent[conns[i].fd()];
            if (conns[i].sendSome(std::string_view(frame).substr(at % frame.size(), 1)) < 0)
                conns[i].close();
            ++at;
        }
        ++turn;
    });
    ctx.note =
        "300 connections at a byte a second, " + std::to_string(crowd.closedByServer()) + " closed by the server";
}

// 200 clients, one connection per call, as fast as they can.
void connectionChurn(Context& ctx)
{
    std::atomic<long> longestUs{0};
    std::vector<std::thread> clients;
    const auto t0 = Clock::now();
    for (int i = 0; i < kChurnClients; ++i) {
        clients.emplace_back([&, i] {
            for (int n = 1; n <= kChurnCyclesPerClient; ++n) {
                const auto cycleStart = Clock::now();
                const std::string error = cycle(ctx.port, "churn " + std::to_string(i), static_cast<std::uint32_t>(n));
                const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - cycleStart);
                raiseTo(longestUs, static_cast<long>(took.count()));
                if (!error.empty())
                    ctx.failures.add("cycle: " + error);
            }
        });
    }
    for (auto& t : clients)
        t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    ctx.cycles = static_cast<long>(kChurnClients) * kChurnCyclesPerClient;
    ctx.note = std::to_string(ctx.cycles) + " cycles by " + std::to_string(kChurnClients) + " clients (" +
               std::to_string(static_cast<long>(static_cast<double>(ctx.cycles) / seconds)) + "/s), " +
               std::to_string(ctx.failures.count()) + " failed, longest " + std::to_string(longestUs.load() / 1000) +
               " ms";
    EXPECT_LT(milliseconds(longestUs.load() / 1000), kLongestCycle) << "a cycle waited for a full listen queue";
}

// 4 clients sending calls without pause and never reading a reply.
void pipelining(Context& ctx)
{
    Crowd crowd(ctx.port, 4, 16384);
    std::string burst;
    for (std::uint32_t id = 1; id <= 16; ++id)
        burst += echoCall(std::string(4096, 'p'), id);
    std::vector<std::size_t> at;
    long long sentBytes = 0;
    long closed = 0;
    const auto end = Clock::now() + milliseconds(5000);
    while (Clock::now() < end) {
        crowd.refill();
        auto& conns = crowd.connections();
        at.resize(conns.size(), 0);
        std::vector<pollfd> fds;
        for (std::size_t i = 0; i < conns.size(); ++i) {
            const long n = conns[i].sendSome(std::string_view(burst).substr(at[i]));
            if (n < 0) {
                conns[i].close();
                at[i] = 0;
                ++closed;
                continue;
            }
            sentBytes += n;
            at[i] = (at[i] + static_cast<std::size_t>(n)) % burst.size();
            fds.push_back(pollfd{conns[i].fd(), POLLOUT, 0});
        }
        ::poll(fds.data(), fds.size(), 20);
    }
    ctx.note = "4 connections that never read, " + std::to_string(sentBytes / 1024) + " KiB of calls sent, " +
               std::to_string(closed) + " closed by the server";
}

// Clients that send extra bytes and end their stream while the server has
// replies for them: half of a 10 MB reply they never read (more than the
// socket buffers take), or a reply that is being delayed.
void halfCloseWhileNotRead(Context& ctx)
{
    const std::string extra(1000, 'z');
    auto attack = [&](RawConnection& c, const char* code) {
        if (!c.send(echoCall("x", 1, code), 1000))
            return;
        std::this_thread::sleep_for(milliseconds(20));
        c.send(extra, 1000);
        c.shutdownWrite();
    };
    // One at a time: the 10 MB reply is the server's own, legitimate memory.
    Crowd closing(ctx.port, 1, 4096);
    Crowd delayed(ctx.port, 4, 4096);
    paced(milliseconds(5000), milliseconds(50), [&] {
        closing.reap();
        delayed.reap();
        closing.refill([&](RawConnection& c) { attack(c, "PARTIAL"); });
        delayed.refill([&](RawConnection& c) { attack(c, "SLOW"); });
    });
    ctx.note = std::to_string(closing.closedByServer()) + " closing and " + std::to_string(delayed.closedByServer()) +
               " delayed connections half-closed and ended";
}

// Calls of exactly 64 KiB and 128 KiB, each followed by a half-close.
void bigFrameThenHalfClose(Context& ctx)
{
    const std::size_t overhead = 16 + 7 + 256;
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t) {
        clients.emplace_back([&, t] {
            for (int n = 1; n <= kBigFrameRounds; ++n) {
                const std::size_t size = (n % 2 == 0 ? 65536 : 131072) - overhead;
                const std::string body(size, static_cast<char>('a' + t));
                RawConnection c(ctx.port, kCallTimeoutMs);
                if (!c.send(echoCall(body, static_cast<std::uint32_t>(n)), kCallTimeoutMs)) {
                    ctx.failures.add("big frame: send failed");
                    continue;
                }
                c.shutdownWrite();
                const auto reply = c.readReply(kCallTimeoutMs);
                if (!reply || reply->callId != static_cast<std::uint32_t>(n) || reply->payload.size() != 256 + size)
                    ctx.failures.add("big frame: no reply");
                else if (!c.waitClosed(kCallTimeoutMs))
                    ctx.failures.add("big frame: connection kept after the client left");
                std::this_thread::sleep_for(milliseconds(10));
            }
        });
    }
    for (auto& t : clients)
        t.join();
    ctx.cycles = 4L * kBigFrameRounds;
    ctx.note = std::to_string(ctx.cycles) + " frames of 64/128 KiB answered after a half-close";
}

void quiet(Context&)
{
    std::this_thread::sleep_for(milliseconds(2000));
}

struct Attack {
    const char* name;
    void (*run)(Context&);
};

std::ostream& operator<<(std::ostream& out, const Attack& a)
{
    return out << a.name;
}

class BackofficeLoad : public ::testing::TestWithParam<Attack> {
protected:
    static void SetUpTestSuite()
    {
#ifdef BACKOFFICE_LOAD_SANITIZED
        // Freed memory waits in the sanitizer's quarantine; keep it small so
        // that resident memory shows what the server holds.
        const char* given = std::getenv("ASAN_OPTIONS");
        std::string options = given != nullptr ? given : "";
        options += std::string(options.empty() ? "" : ":") + "quarantine_size_mb=16";
        ::setenv("ASAN_OPTIONS", options.c_str(), 1);
#endif
    }
};

TEST_P(BackofficeLoad, NormalCallsHoldAndResourcesStayBounded)
{
    TempRulesFile rules(kRules);
    BackofficeOptions options;
    options.rulesFile = rules.path();
    BackofficeProcess server(options);
    const ProcessUsage before = server.usage();

    NormalClients normal(server);
    Context ctx;
    ctx.port = server.port();
    const auto t0 = Clock::now();
    normal.start();
    GetParam().run(ctx);
    normal.stop();
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const ProcessUsage after = server.usage();
    const double cpu = after.cpuSeconds - before.cpuSeconds;

    std::printf(
        "load %-10s normal calls %.0f/s (%ld, longest %ld ms, %ld failed); server peak RSS %.1f MiB "
        "(%.1f at start); CPU %.2f s in %.1f s; %s\n",
        GetParam().name, normal.callsPerSecond(), normal.calls(), normal.longestMs(), normal.failures().count(),
        static_cast<double>(after.peakRssKiB) / 1024.0, static_cast<double>(before.rssKiB) / 1024.0, cpu, wall,
        ctx.note.c_str());
    std::fflush(stdout);
    RecordProperty("calls_per_second", static_cast<int>(normal.callsPerSecond()));
    RecordProperty("peak_rss_kib", static_cast<int>(after.peakRssKiB));
    RecordProperty("cpu_ms", static_cast<int>(cpu * 1000));

    EXPECT_EQ(normal.failures().count(), 0) << normal.failures().first();
    EXPECT_GE(normal.callsPerSecond(), kMinCallsPerSecond);
    EXPECT_LT(milliseconds(normal.longestMs()), kLongestCall);
    EXPECT_EQ(ctx.failures.count(), 0) << ctx.failures.first();
    EXPECT_GT(after.peakRssKiB, 0) << "no figures from /proc";
    EXPECT_LE(after.peakRssKiB - before.rssKiB, kRssGrowthKiB) << "server memory grew under the attack";
    if (GetParam().run == connectionChurn) {
        // Serving the cycles is work; its cost per cycle is what is bounded.
        EXPECT_LE(cpu * 1000 / static_cast<double>(ctx.cycles + normal.calls()), kCpuPerChurnCycleMs);
    } else {
        EXPECT_LE(cpu, kCpuShare * wall) << "server busy beyond the calls it serves";
    }
}

INSTANTIATE_TEST_SUITE_P(Attacks, BackofficeLoad,
                         ::testing::Values(Attack{"quiet", quiet}, Attack{"idle", idleConnections},
                                           Attack{"slow", slowSenders}, Attack{"churn", connectionChurn},
                                           Attack{"pipelining", pipelining}, Attack{"halfclose", halfCloseWhileNotRead},
                                           Attack{"bigframe", bigFrameThenHalfClose}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
