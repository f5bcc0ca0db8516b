// The workstation client library against the real back-office server on
// loopback.

#include "atmi.h"
#include "testkit/BackofficeProcess.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using backoffice::testkit::BackofficeOptions;
using backoffice::testkit::BackofficeProcess;
using backoffice::testkit::consoleRequest;
using backoffice::testkit::itaxctrlRequest;
using backoffice::testkit::TempRulesFile;

namespace {

// Runs the workstation client library's tpinit, tpcall and tpterm against the real backoffice
// server on loopback. Fixture tests share one server, started once per suite from kRules, which
// has one section for each transaction code the tests call. Other tests start their own server
// with BackofficeOptions. SetUp sets short call and connect timeouts, each test joins through
// WSNADDR, and TearDown ends the join and removes those variables, so no setting leaks into the
// next test. The call helper wraps tpalloc, tpcall and tpfree, and the tests check reply fields at
// fixed offsets. RefusingPort and FullListener give addresses that refuse or never answer, for the
// failover tests.
const char* const kRules =
    "[upgrade]\n"
    "version = 2.1.0\n"
    "revision = 77\n"
    "info = http://example.invalid/pkg~|~setup.exe~@~\n"
    "[user 0001]\n"
    "md5 = E10ADC3949BA59ABBE56E057F20F883E\n"
    "body = 0001~|~\\xD5\\xC5\\xC8\\xFD~@~\n"
    "[CONSOLE 2000001]\n"
    "message = OK\n"
    "body = hello~|~\\xC4\\xE3\\xBA\\xC3~@~\n"
    "[CONSOLE 2000002]\n"
    "code = 0001\n"
    "message = refused\n"
    "[CONSOLE FAIL]\n"
    "code = 0002\n"
    "outcome = fail\n"
    "body = failed-body\n"
    "[CONSOLE SVCERR]\n"
    "outcome = error\n"
    "[CONSOLE BIG]\n"
    "pad_to = 200000\n"
    "[CONSOLE ECHO]\n"
    "echo = yes\n"
    "[CONSOLE BINARY]\n"
    "body = text\n"
    "binary = \\x00\\x01\\xFF\n"
    "[CONSOLE SILENT]\n"
    "action = silent\n"
    "[CONSOLE DROP]\n"
    "action = drop\n"
    "[CONSOLE PARTIAL]\n"
    "pad_to = 5000\n"
    "action = partial\n"
    "[CONSOLE GARBAGE]\n"
    "action = garbage\n"
    "[CONSOLE HUGE]\n"
    "action = hugelength\n"
    "[CONSOLE SHORT]\n"
    "action = short\n"
    "short_length = 10\n"
    "[CONSOLE SLOW]\n"
    "delay_ms = 100\n"
    "body = slow~@~\n"
    "[ITAXCTRL 0101]\n"
    "code = 00\n"
    "message = relay ok\n"
    "body = relay-body\n";

// tuxputenv takes a non-const char*, hence the copy. An ASSERT here returns only from this helper,
// not from the calling test.
void putenvText(const std::string& text)
{
    std::string copy = text;
    ASSERT_EQ(tuxputenv(copy.data()), 0) << text;
}

// replyLength stays -1 when tpcall never set the reply length; err is 0 after a successful call.
struct CallResult {
    int rc = 0;
    int err = 0;
    std::string reply;
    long replyLength = -1;
};

// One tpcall with a request buffer of exactly the request and a reply
// buffer of replyBuffer bytes.
CallResult call(const char* service, const std::string& request, long replyBuffer = 1024)
{
    CallResult r;
    char* in = tpalloc(const_cast<char*>("CARRAY"), nullptr, static_cast<long>(request.size()));
    char* out = tpalloc(const_cast<char*>("CARRAY"), nullptr, replyBuffer);
    EXPECT_NE(in, nullptr);
    EXPECT_NE(out, nullptr);
    std::memcpy(in, request.data(), request.size());
    long olen = -1;
    // tpcall may replace out with a larger buffer, so its address is passed and whatever it holds
    // afterwards is freed.
    r.rc = tpcall(const_cast<char*>(service), in, static_cast<long>(request.size()), &out, &olen, 0);
    r.err = r.rc == 0 ? 0 : gettperrno();
    r.replyLength = olen;
    // The reply bytes are kept on success and on TPESVCFAIL, where the service's reply still
    // arrives; other errors leave reply empty.
    if (olen >= 0 && (r.rc == 0 || r.err == TPESVCFAIL))
        r.reply.assign(out, static_cast<std::size_t>(olen));
    tpfree(in);
    tpfree(out);
    return r;
}

CallResult console(const std::string& transCode, const std::string& body = {}, long replyBuffer = 1024)
{
    return call("CONSOLE", consoleRequest(transCode, body), replyBuffer);
}

// ReturnCode is the 4 bytes at offsets 86 to 89 of the header, so anything under 90 bytes gives an
// empty string, for example the 10-byte SHORT reply.
std::string returnCode(const std::string& reply)
{
    return reply.size() >= 90 ? reply.substr(86, 4) : std::string();
}

// The hex is uppercase so it matches the md5 key of a [user] section; a 16-byte MD5 digest gives
// 32 characters.
std::string md5Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
    static const char hex[] = "0123456789ABCDEF";
    std::string r;
    for (unsigned i = 0; i < len; ++i) {
        r += hex[digest[i] >> 4];
        r += hex[digest[i] & 15];
    }
    return r;
}

// A loopback port that refuses connections: bound, never listening.
class RefusingPort {
public:
    // Binding to port 0 lets the kernel pick a free port, which getsockname reads back. Without
    // listen, connects are refused, and keeping fd_ open stops another socket from taking the port
    // during the test.
    RefusingPort()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~RefusingPort() { ::close(fd_); }
    std::string wsnaddr() const { return "//127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A loopback listener whose accept queue is full and never drained: further
// connection attempts get no answer at all.
class FullListener {
public:
    // The three non-blocking connects fill the accept queue of a backlog-0 listener that never
    // accepts. Later connection attempts then get no answer, so a client waits until its connect
    // timeout.
    FullListener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 0);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        for (int i = 0; i < 3; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fillers_.push_back(c);
        }
    }
    ~FullListener()
    {
        for (int c : fillers_)
            ::close(c);
        ::close(fd_);
    }
    std::string wsnaddr() const { return "//127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

class ClientServer : public ::testing::Test {
protected:
    // The server is started once for the whole suite, and the static pointers let every test reach
    // it.
    static void SetUpTestSuite()
    {
        rules_ = new TempRulesFile(kRules);
        server_ = new BackofficeProcess(rules_->path());
    }
    static void TearDownTestSuite()
    {
        // The server is deleted before the rules file, so the process is killed and reaped before
        // its folder is removed.
        delete server_;
        delete rules_;
        server_ = nullptr;
        rules_ = nullptr;
    }
    void SetUp() override
    {
        // A 300 ms call limit keeps the SILENT and fault tests short;
        // SlowReplyWithinTheLimitArrives raises it for itself.
        putenvText("WSCALLTIMEOUT_MS=300");
        putenvText("WSCONNTIMEOUT_MS=2000");
    }
    void TearDown() override
    {
        // tpterm runs even when a test never joined or already ended the join;
        // EveryCallAfterTpterm shows a second tpterm still returns 0.
        tpterm();
        ::unsetenv("WSCALLTIMEOUT_MS");
        ::unsetenv("WSCONNTIMEOUT_MS");
        ::unsetenv("WSNADDR");
    }
    void join(const std::string& wsnaddr)
    {
        putenvText("WSNADDR=" + wsnaddr);
        ASSERT_EQ(tpinit(nullptr), 0) << tpstrerror(gettperrno());
    }
    void join() { join(server_->wsnaddr()); }

    static TempRulesFile* rules_;
    static BackofficeProcess* server_;
};

TempRulesFile* ClientServer::rules_ = nullptr;
BackofficeProcess* ClientServer::server_ = nullptr;

TEST_F(ClientServer, SuccessfulCallCarriesHeaderAndBody)
{
    join();
    const CallResult r = console("2000001");
    ASSERT_EQ(r.rc, 0) << tpstrerror(r.err);
    // The body is "hello~|~" (8 bytes), 4 raw bytes and "~@~" (3 bytes), so the reply is 256 + 15
    // = 271 bytes.
    ASSERT_EQ(r.reply.size(), 256u + 15u);
    EXPECT_EQ(returnCode(r.reply), "0000");
    // The message field is 100 bytes at offset 142, padded with spaces, and the TransCode field is
    // 8 bytes at offset 78.
    EXPECT_EQ(r.reply.substr(142, 100), "OK" + std::string(98, ' '));
    EXPECT_EQ(r.reply.substr(78, 8), "2000001 ");
    EXPECT_EQ(r.reply.substr(256), "hello~|~\xC4\xE3\xBA\xC3~@~");
}

TEST_F(ClientServer, SeveralCallsShareOneJoin)
{
    join();
    for (int i = 0; i < 5; ++i) {
        const CallResult r = console("2000002");
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(returnCode(r.reply), "0001");
        EXPECT_EQ(r.reply.substr(142, 7), "refused");
    }
}

TEST_F(ClientServer, EchoKeepsEveryByte)
{
    join();
    std::string body;
    for (int i = 0; i < 4096; ++i)
        body += static_cast<char>(i % 256);
    // The 4096-byte body holds bytes 0 to 255 sixteen times over, NUL included, and the 16-byte
    // reply buffer forces tpcall to grow it.
    const CallResult r = console("ECHO", body, 16);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.reply.substr(256), body);
}

TEST_F(ClientServer, ReplyLargerThanTheBufferGrowsIt)
{
    join();
    char* in = tpalloc(const_cast<char*>("CARRAY"), nullptr, 256);
    char* out = tpalloc(const_cast<char*>("CARRAY"), nullptr, 16);
    const std::string request = consoleRequest("BIG", "");
    std::memcpy(in, request.data(), 256);
    long olen = 0;
    ASSERT_EQ(tpcall(const_cast<char*>("CONSOLE"), in, 256, &out, &olen, 0), 0);
    ASSERT_EQ(olen, 256 + 200000);
    EXPECT_EQ(std::string(out + 86, 4), "0000");
    EXPECT_EQ(out[256], 'A' + 0);
    // Padding byte i is 'A' + i % 26, so the last one, i = 199999, has remainder 7 and is 'H'.
    EXPECT_EQ(out[256 + 199999], static_cast<char>('A' + 199999 % 26));
    // The grown buffer is a tpalloc buffer like any other.
    char* again = tprealloc(out, 10);
    ASSERT_NE(again, nullptr);
    tpfree(again);
    tpfree(in);
}

TEST_F(ClientServer, BinaryPartFollowsTheMarker)
{
    join();
    const CallResult r = console("BINARY");
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.reply.substr(256), std::string("text<B>\x00\x01\xFF", 10));
    // The 10-byte field at offset 67 holds the body length, left-justified: "text" (4), "<B>" (3)
    // and three binary bytes make 10.
    EXPECT_EQ(r.reply.substr(67, 10), "10        ");
}

TEST_F(ClientServer, UnknownServiceIsNoEntry)
{
    join();
    const CallResult r = call("NOSUCHSVC", consoleRequest("2000001", ""));
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err, TPENOENT);
    // The connection stays usable.
    EXPECT_EQ(console("2000001").rc, 0);
}

TEST_F(ClientServer, FailedServiceDeliversItsReply)
{
    join();
    const CallResult r = console("FAIL");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err, TPESVCFAIL);
    EXPECT_EQ(returnCode(r.reply), "0002");
    EXPECT_EQ(r.reply.substr(256), "failed-body");
}

TEST_F(ClientServer, BrokenServiceIsServiceError)
{
    join();
    const CallResult r = console("SVCERR");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err, TPESVCERR);
}

TEST_F(ClientServer, RelayServiceUsesItsOwnHeader)
{
    join();
    const CallResult r = call("ITAXCTRL", itaxctrlRequest("0101", "payload"));
    ASSERT_EQ(r.rc, 0);
    // The ITAXCTRL reply has a 128-byte header: the code is the 2 bytes at offset 4 and the
    // message the 47 bytes at offset 57. "relay-body" adds 10 bytes.
    ASSERT_EQ(r.reply.size(), 128u + 10u);
    EXPECT_EQ(r.reply.substr(4, 2), "00");
    EXPECT_EQ(r.reply.substr(57, 47), "relay ok" + std::string(39, ' '));
    EXPECT_EQ(r.reply.substr(128), "relay-body");
}

TEST_F(ClientServer, UserQueryChecksTheDigest)
{
    join();
    // The request body carries the user id, the uppercase MD5 of the password and two more fields.
    // A wrong digest and an unknown user both give ReturnCode 1001.
    const CallResult ok = console("1300001", "0001~|~" + md5Hex("123456") + "~|~1~|~x~@~");
    ASSERT_EQ(ok.rc, 0);
    EXPECT_EQ(returnCode(ok.reply), "0000");
    EXPECT_EQ(ok.reply.substr(256), "0001~|~\xD5\xC5\xC8\xFD~@~");

    const CallResult wrong = console("1300001", "0001~|~" + md5Hex("654321") + "~|~1~|~x~@~");
    ASSERT_EQ(wrong.rc, 0);
    EXPECT_EQ(returnCode(wrong.reply), "1001");
    const CallResult unknown = console("1300001", "0002~|~" + md5Hex("123456") + "~|~1~|~x~@~");
    EXPECT_EQ(returnCode(unknown.reply), "1001");
}

TEST_F(ClientServer, UpgradeQueriesAnswerFromTheConfiguration)
{
    join();
    const CallResult version = console("1300101", "MAXVER~|~APP~|~2.0.0~@~");
    ASSERT_EQ(version.rc, 0);
    EXPECT_EQ(returnCode(version.reply), "0000");
    EXPECT_EQ(version.reply.substr(256), "2.1.0~|~77~@~");
    const CallResult info = console("1300106", "APP~|~2.0.0~|~0~@~");
    ASSERT_EQ(info.rc, 0);
    EXPECT_EQ(info.reply.substr(256), "http://example.invalid/pkg~|~setup.exe~@~");
}

TEST_F(ClientServer, FailoverToTheSecondAddressOfAList)
{
    RefusingPort dead;
    // Addresses in a comma list are tried in order, so the refused first address forces a move to
    // the second.
    join(dead.wsnaddr() + "," + server_->wsnaddr());
    EXPECT_EQ(console("2000001").rc, 0);
}

TEST_F(ClientServer, GroupIsTriedUntilOneAnswers)
{
    RefusingPort dead;
    // Eight separate joins to a group of one dead and one live address must all reach the server,
    // whichever member the client tries first.
    for (int i = 0; i < 8; ++i) {
        join("(" + dead.wsnaddr() + "|" + server_->wsnaddr() + ")");
        EXPECT_EQ(console("2000001").rc, 0);
        tpterm();
    }
}

TEST_F(ClientServer, NoListenerMeansNoJoin)
{
    RefusingPort dead1;
    RefusingPort dead2;
    putenvText("WSNADDR=" + dead1.wsnaddr() + "," + dead2.wsnaddr());
    // No address answers, so tpinit fails with TPESYSTEM; the call afterwards is TPEPROTO because
    // there is no join.
    EXPECT_EQ(tpinit(nullptr), -1);
    EXPECT_EQ(gettperrno(), TPESYSTEM);
    const CallResult r = console("2000001");
    EXPECT_EQ(r.err, TPEPROTO);
}

TEST_F(ClientServer, UnansweredConnectIsBoundedAndFailsOver)
{
    // The 200 ms connect limit bounds the wait on the listener that never answers before failing
    // or moving to the next address.
    putenvText("WSCONNTIMEOUT_MS=200");
    FullListener full;
    putenvText("WSNADDR=" + full.wsnaddr());
    EXPECT_EQ(tpinit(nullptr), -1);
    EXPECT_EQ(gettperrno(), TPESYSTEM);
    join(full.wsnaddr() + "," + server_->wsnaddr());
    EXPECT_EQ(console("2000001").rc, 0);
}

TEST_F(ClientServer, BadListenerSettingIsRefused)
{
    // Each setting is refused with TPEINVAL: an empty value, a missing "//", a missing, zero or
    // out-of-range port, an unclosed group and an empty list entry. An unset WSNADDR is refused
    // the same way.
    for (const char* bad : {"", "127.0.0.1:2048", "//127.0.0.1", "//127.0.0.1:0", "//127.0.0.1:70000",
                            "(//127.0.0.1:1|", "//a:1,,//b:2"}) {
        putenvText(std::string("WSNADDR=") + bad);
        EXPECT_EQ(tpinit(nullptr), -1) << bad;
        EXPECT_EQ(gettperrno(), TPEINVAL) << bad;
    }
    ::unsetenv("WSNADDR");
    EXPECT_EQ(tpinit(nullptr), -1);
    EXPECT_EQ(gettperrno(), TPEINVAL);
}

TEST_F(ClientServer, SilentServerTimesOut)
{
    join();
    const CallResult r = console("SILENT");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err, TPETIME);
    // The next call gets a fresh connection.
    EXPECT_EQ(console("2000001").rc, 0);
}

TEST_F(ClientServer, SlowReplyWithinTheLimitArrives)
{
    // The limit is raised well above the server's 100 ms delay for this code.
    putenvText("WSCALLTIMEOUT_MS=10000");
    join();
    const CallResult r = console("SLOW");
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.reply.substr(256), "slow~@~");
}

// Each transport fault, then a normal call on the same join.
struct FaultCase {
    const char* transCode;
    int expected;
};

// gtest prints a parameter with this when it reports a failing case.
std::ostream& operator<<(std::ostream& out, const FaultCase& c)
{
    return out << c.transCode;
}

class TransportFault : public ClientServer, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(TransportFault, IsReportedAndTheClientRecovers)
{
    join();
    const CallResult r = console(GetParam().transCode);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err, GetParam().expected) << tpstrerror(r.err);
    const CallResult next = console("2000001");
    EXPECT_EQ(next.rc, 0) << tpstrerror(next.err);
}

INSTANTIATE_TEST_SUITE_P(Faults, TransportFault,
                         ::testing::Values(FaultCase{"DROP", TPESYSTEM}, FaultCase{"PARTIAL", TPESYSTEM},
                                           FaultCase{"GARBAGE", TPEPROTO}, FaultCase{"HUGE", TPEPROTO}),
                         [](const auto& testInfo) { return std::string(testInfo.param.transCode); });

TEST_F(ClientServer, ReplyShorterThanItsHeaderIsDeliveredAsIs)
{
    join();
    const CallResult r = console("SHORT");
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.replyLength, 10);
    // The 10-byte SHORT reply is expected to equal the first 10 bytes of the request, shorter than
    // any header, and it counts as a success.
    EXPECT_EQ(r.reply, consoleRequest("SHORT", "").substr(0, 10));
}

TEST_F(ClientServer, EveryCallAfterTpterm)
{
    join();
    ASSERT_EQ(tpterm(), 0);
    // After tpterm, calls fail with TPEPROTO. Buffer functions and tuxgetenv still work without a
    // join, and a fresh tpinit restores calls.
    EXPECT_EQ(console("2000001").err, TPEPROTO);
    EXPECT_EQ(tpterm(), 0);
    char* b = tpalloc(const_cast<char*>("CARRAY"), nullptr, 8);
    ASSERT_NE(b, nullptr);
    b = tprealloc(b, 64);
    ASSERT_NE(b, nullptr);
    tpfree(b);
    putenvText("WSNADDR=" + server_->wsnaddr());
    EXPECT_STREQ(tuxgetenv(const_cast<char*>("WSNADDR")), server_->wsnaddr().c_str());
    ASSERT_EQ(tpinit(nullptr), 0);
    EXPECT_EQ(console("2000001").rc, 0);
}

TEST_F(ClientServer, CallBeforeTpinitIsProtocolError)
{
    const CallResult r = console("2000001");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err, TPEPROTO);
}

TEST_F(ClientServer, JoiningAgainReplacesTheConnection)
{
    join();
    join();
    EXPECT_EQ(console("2000001").rc, 0);
}

TEST_F(ClientServer, InvalidCallArgumentsAreRefused)
{
    join();
    char* in = tpalloc(const_cast<char*>("CARRAY"), nullptr, 256);
    char* out = tpalloc(const_cast<char*>("CARRAY"), nullptr, 16);
    char foreign[300] = {};
    char* foreignPtr = foreign;
    char* nullOut = nullptr;
    long olen = 0;
    char svc[] = "CONSOLE";
    char empty[] = "";
    // The 33-byte name passes no check; any of these arguments alone makes tpcall fail with
    // TPEINVAL before anything is sent.
    char longName[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456";  // 33 bytes
    struct Case {
        const char* what;
        char* svc;
        char* in;
        long ilen;
        char** out;
        long* olen;
        long flags;
    } cases[] = {
        {"null service", nullptr, in, 256, &out, &olen, 0},
        {"empty service", empty, in, 256, &out, &olen, 0},
        {"service name too long", longName, in, 256, &out, &olen, 0},
        {"request not from tpalloc", svc, foreign, 256, &out, &olen, 0},
        {"request length past the buffer", svc, in, 257, &out, &olen, 0},
        {"negative request length", svc, in, -1, &out, &olen, 0},
        {"no reply pointer", svc, in, 256, nullptr, &olen, 0},
        {"null reply buffer", svc, in, 256, &nullOut, &olen, 0},
        {"reply buffer not from tpalloc", svc, in, 256, &foreignPtr, &olen, 0},
        {"no reply length", svc, in, 256, &out, nullptr, 0},
        {"no-reply flag", svc, in, 256, &out, &olen, TPNOREPLY},
        {"unknown flag", svc, in, 256, &out, &olen, 0x40000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tpcall(c.svc, c.in, c.ilen, c.out, c.olen, c.flags), -1) << c.what;
        EXPECT_EQ(gettperrno(), TPEINVAL) << c.what;
    }
    // A refused call must leave the caller's reply pointer as it was.
    EXPECT_EQ(foreignPtr, foreign);
    tpfree(in);
    tpfree(out);
}

TEST_F(ClientServer, ServerServesOtherClientsWhileOneIsIdle)
{
    // A raw connection that never sends keeps one worker waiting.
    const int idle = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(server_->port()));
    // The connection that never sends holds one of the server's workers, and the joined client
    // must still be served alongside it.
    ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    join();
    EXPECT_EQ(console("2000001").rc, 0);
    ::close(idle);
}

TEST_F(ClientServer, ServerSurvivesGarbageFromAClient)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(server_->port()));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const char junk[] = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_EQ(::send(fd, junk, sizeof junk - 1, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof junk - 1));
    // The server answers with a protocol-error frame and closes.
    char buf[64];
    ssize_t total = 0;
    ssize_t n;
    // Reads until the server closes, at most 64 bytes. The expected 16-byte frame starts with
    // "QWSF" and carries TPEPROTO in byte 6.
    while ((n = ::recv(fd, buf + total, sizeof buf - static_cast<std::size_t>(total), 0)) > 0)
        total += n;
    ::close(fd);
    ASSERT_EQ(total, 16);
    EXPECT_EQ(std::string(buf, 4), "QWSF");
    EXPECT_EQ(buf[6], TPEPROTO);
    join();
    EXPECT_EQ(console("2000001").rc, 0);
}

// Servers started with options that apply to every call.
TEST(BackofficeOptions, ForcedSilenceTimesOutEveryCall)
{
    // These tests use no fixture, so each sets its own environment and ends its join itself.
    BackofficeOptions options;
    options.action = "silent";
    BackofficeProcess server(options);
    std::string env = "WSCALLTIMEOUT_MS=200";
    tuxputenv(env.data());
    env = "WSNADDR=" + server.wsnaddr();
    tuxputenv(env.data());
    ASSERT_EQ(tpinit(nullptr), 0);
    EXPECT_EQ(console("1300101", "MAXVER~|~A~|~1~@~").err, TPETIME);
    tpterm();
    ::unsetenv("WSCALLTIMEOUT_MS");
}

TEST(BackofficeOptions, RequestOverTheServerLimitIsRefused)
{
    BackofficeOptions options;
    // The 256-byte header plus a 2000-byte body exceeds the server's 1000-byte request limit,
    // which gives TPELIMIT; the short call afterwards still succeeds.
    options.extraArgs = {"--max-request", "1000"};
    BackofficeProcess server(options);
    std::string env = "WSNADDR=" + server.wsnaddr();
    tuxputenv(env.data());
    ASSERT_EQ(tpinit(nullptr), 0);
    EXPECT_EQ(console("2000001", std::string(2000, 'x')).err, TPELIMIT);
    EXPECT_EQ(console("1300101", "MAXVER~|~A~|~1~@~").rc, 0);
    tpterm();
}

TEST(BackofficeOptions, IdleConnectionClosedByTheServerIsReplaced)
{
    BackofficeOptions options;
    options.idleTimeoutMs = 50;
    BackofficeProcess server(options);
    std::string env = "WSNADDR=" + server.wsnaddr();
    tuxputenv(env.data());
    ASSERT_EQ(tpinit(nullptr), 0);
    // 600 ms is many times the server's 50 ms idle limit, so the server has closed the joined
    // connection and the client must open a new one for the call.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(console("1300101", "MAXVER~|~A~|~1~@~").rc, 0);
    tpterm();
}

TEST(BackofficeOptions, KilledServerGivesSystemErrorNotAHang)
{
    auto server = std::make_unique<BackofficeProcess>();
    std::string env = "WSNADDR=" + server->wsnaddr();
    tuxputenv(env.data());
    ASSERT_EQ(tpinit(nullptr), 0);
    // With the process gone its port refuses connections, so the call fails with TPESYSTEM instead
    // of waiting.
    server->kill();
    const CallResult r = console("1300101", "MAXVER~|~A~|~1~@~");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err, TPESYSTEM);
    tpterm();
}

TEST(BackofficeOptions, BadRulesFileStopsTheServer)
{
    TempRulesFile rules("[CONSOLE 1]\nnonsense = 1\n");
    // The unknown key makes the server stop during start-up, which the constructor reports as
    // std::runtime_error.
    EXPECT_THROW(BackofficeProcess{rules.path()}, std::runtime_error);
}

}  // namespace
