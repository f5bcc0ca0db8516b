// The server's own limits, seen from raw connections: what a slot costs a
// client that sends nothing or too little, a client that stops reading, and
// calls still buffered when the client ends its stream.

#include "testkit/BackofficeProcess.h"
#include "testkit/RawClient.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using backoffice::testkit::BackofficeOptions;
using backoffice::testkit::BackofficeProcess;
using backoffice::testkit::callFrame;
using backoffice::testkit::consoleRequest;
using backoffice::testkit::RawConnection;
using backoffice::testkit::TempRulesFile;

namespace {

const char* const kRules =
    "[CONSOLE ECHO]\n"
    "echo = yes\n"
    "[CONSOLE SLOW]\n"
    "echo = yes\n"
    "delay_ms = 600\n"
    "[CONSOLE SLOWER]\n"
    "delay_ms = 2500\n"
    "[CONSOLE PARTIAL]\n"
    "pad_to = 8000000\n"
    "action = partial\n";

std::string echoCall(const std::string& body, std::uint32_t callId, const char* code = "ECHO")
{
    return callFrame("CONSOLE", consoleRequest(code, body), callId);
}

// The reply to echoCall(body, callId) arrived, complete and in step.
void expectEcho(RawConnection& c, const std::string& body, std::uint32_t callId, int timeoutMs = 3000)
{
    const auto reply = c.readReply(timeoutMs);
    ASSERT_TRUE(reply) << "no reply to call " << callId;
    EXPECT_EQ(reply->outcome, 0);
    EXPECT_EQ(reply->callId, callId);
    ASSERT_EQ(reply->payload.size(), 256 + body.size()) << "call " << callId;
    EXPECT_TRUE(reply->payload.compare(256, std::string::npos, body) == 0) << "call " << callId;
}

std::string bodyOf(std::size_t size, char seed)
{
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        body[i] = static_cast<char>(seed + i * 7);
    return body;
}

class ServerLimits : public ::testing::Test {
protected:
    void start(std::vector<std::string> args = {})
    {
        BackofficeOptions options;
        options.rulesFile = rules_.path();
        options.extraArgs = std::move(args);
        server_ = std::make_unique<BackofficeProcess>(options);
    }
    RawConnection connect(int receiveBuffer = 0)
    {
        RawConnection c(server_->port(), 5000, receiveBuffer);
        EXPECT_TRUE(c.valid());
        return c;
    }

    TempRulesFile rules_{kRules};
    std::unique_ptr<BackofficeProcess> server_;
};

// Frames of 64 KiB and its multiples used to meet the end of stream in the
// same read and go unanswered.
TEST_F(ServerLimits, CallsBufferedBeforeEndOfStreamAreAnswered)
{
    start();
    const std::size_t overhead = 16 + 7 + 256;  // frame header, "CONSOLE", request header
    struct Case {
        const char* what;
        std::vector<std::size_t> bodies;
    } cases[] = {
        {"small call", {100}},
        {"frame of exactly 64 KiB", {65536 - overhead}},
        {"frame of exactly 128 KiB", {131072 - overhead}},
        {"frame of exactly 192 KiB", {196608 - overhead}},
        {"three pipelined calls", {65536 - overhead, 10, 70000}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        RawConnection c = connect();
        std::string frames;
        std::vector<std::string> bodies;
        for (std::size_t i = 0; i < k.bodies.size(); ++i) {
            bodies.push_back(bodyOf(k.bodies[i], static_cast<char>(i)));
            frames += echoCall(bodies.back(), static_cast<std::uint32_t>(i + 1));
        }
        if (k.bodies.size() == 1) {
            EXPECT_EQ(frames.size(), k.bodies[0] + overhead);
        }
        ASSERT_TRUE(c.send(frames, 3000));
        c.shutdownWrite();
        for (std::size_t i = 0; i < bodies.size(); ++i)
            expectEcho(c, bodies[i], static_cast<std::uint32_t>(i + 1));
        EXPECT_TRUE(c.waitClosed(3000)) << "the server keeps a connection whose client has left";
    }
}

TEST_F(ServerLimits, NewConnectionMustStartACallSoon)
{
    start({"--first-call-timeout-ms", "200"});
    RawConnection silent = connect();
    RawConnection caller = connect();
    ASSERT_TRUE(caller.send(echoCall("first", 1), 1000));
    expectEcho(caller, "first", 1);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(silent.waitClosed(3000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    // A connection that has called waits for the idle limit, not this one.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(caller.send(echoCall("second", 2), 1000));
    expectEcho(caller, "second", 2);
}

TEST_F(ServerLimits, TransferThatStopsMovingIsClosed)
{
    start({"--progress-interval-ms", "200", "--progress-bytes", "64"});
    const std::string body = bodyOf(1500, 'a');
    const std::string frame = echoCall(body, 9);
    struct Case {
        const char* what;
        std::size_t step;  // bytes sent every 50 ms
        bool answered;
    } cases[] = {
        {"a byte at a time", 1, false},
        {"fast enough", 100, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        RawConnection c = connect();
        const auto t0 = std::chrono::steady_clock::now();
        bool sent = true;
        for (std::size_t at = 0; at < frame.size() && sent; at += k.step) {
            sent = c.send(std::string_view(frame).substr(at, k.step), 1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(3))
                break;
        }
        if (k.answered) {
            expectEcho(c, body, 9);
        } else {
            EXPECT_TRUE(c.waitClosed(1000));
            // Long before the 30 s frame limit.
            EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
        }
    }
}

TEST_F(ServerLimits, FullServerPushesOutTheLongestIdle)
{
    start({"--max-connections", "4", "--first-call-timeout-ms", "60000", "--push-out-idle-ms", "100"});
    RawConnection regular = connect();
    ASSERT_TRUE(regular.send(echoCall("hello", 1), 1000));
    expectEcho(regular, "hello", 1);
    std::vector<RawConnection> idle;
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        idle.push_back(connect());
    }
    // Every slot is taken; each newcomer is served and pushes out the
    // oldest connection that never called, never the one that did.
    std::vector<RawConnection> newcomers;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        newcomers.push_back(connect());
        ASSERT_TRUE(newcomers.back().send(echoCall("new", 2), 1000));
        expectEcho(newcomers.back(), "new", 2);
        EXPECT_TRUE(idle[static_cast<std::size_t>(i)].waitClosed(2000));
    }
    EXPECT_FALSE(idle[2].waitClosed(100));
    ASSERT_TRUE(regular.send(echoCall("again", 3), 1000));
    expectEcho(regular, "again", 3);
}

TEST_F(ServerLimits, ReplyBeingDelayedKeepsItsSlot)
{
    start({"--max-connections", "2"});
    RawConnection a = connect();
    RawConnection b = connect();
    ASSERT_TRUE(a.send(echoCall("a", 1, "SLOW"), 1000));
    ASSERT_TRUE(b.send(echoCall("b", 2, "SLOW"), 1000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Nothing can be pushed out: the newcomer waits in the listen queue.
    RawConnection c = connect();
    ASSERT_TRUE(c.send(echoCall("c", 3), 1000));
    expectEcho(a, "a", 1);
    expectEcho(b, "b", 2);
    expectEcho(c, "c", 3);
}

// A client that sends calls and takes no reply is no longer read from: its
// sending stalls, and once it reads, every call is answered in order.
TEST_F(ServerLimits, ClientThatDoesNotReadIsNotReadFrom)
{
    start();
    RawConnection c = connect(8192);
    const std::string body = bodyOf(8000, 'x');
    std::uint32_t queued = 0;
    std::size_t sentBytes = 0;
    std::string pending;
    auto idleSince = std::chrono::steady_clock::now();
    const auto t0 = idleSince;
    while (std::chrono::steady_clock::now() - idleSince < std::chrono::milliseconds(300) &&
           std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10)) {
        if (pending.empty())
            pending = echoCall(body, ++queued);
        const long n = c.sendSome(pending);
        ASSERT_GE(n, 0);
        if (n == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        pending.erase(0, static_cast<std::size_t>(n));
        sentBytes += static_cast<std::size_t>(n);
        idleSince = std::chrono::steady_clock::now();
    }
    // Socket buffers and one frame's worth in the server, not all of it.
    EXPECT_LT(sentBytes, 24u * 1024 * 1024) << "the server kept reading calls it could not answer";
    std::thread finish([&] { c.send(pending, 5000); });
    for (std::uint32_t id = 1; id <= queued; ++id) {
        expectEcho(c, body, id, 5000);
        if (HasFatalFailure())
            break;
    }
    finish.join();
    RecordProperty("bytes_sent_before_stall", static_cast<int>(sentBytes));
}

// Input and end of stream on a connection that is not reading must not wake
// the server again and again.
TEST_F(ServerLimits, HalfCloseWhileNotReadingCostsNoProcessor)
{
    start();
    struct Case {
        const char* what;
        const char* code;
    } cases[] = {
        {"closing with output pending", "PARTIAL"},
        {"reply being delayed", "SLOWER"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<RawConnection> conns;
        for (int i = 0; i < 2; ++i) {
            conns.push_back(connect(4096));
            ASSERT_TRUE(conns.back().send(echoCall("x", 1, k.code), 1000));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (auto& c : conns) {
            ASSERT_TRUE(c.send(std::string(1000, 'z'), 1000));
            c.shutdownWrite();
        }
        // A server that polls the stalled connections in a loop burns the
        // whole second; one that waits uses a few milliseconds, plus what is
        // left of building the padded reply (slow under the sanitizers).
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const double before = server_->usage().cpuSeconds;
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        const double used = server_->usage().cpuSeconds - before;
        EXPECT_LT(used, 0.3) << "server busy while its clients wait";
        for (auto& c : conns)
            EXPECT_TRUE(c.waitClosed(5000));
    }
}

}  // namespace
