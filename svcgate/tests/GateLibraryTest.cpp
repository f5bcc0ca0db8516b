// libsvc_gate.so as a host uses it: loaded with dlopen, called against the
// real back-office server on the loopback interface.
#include "LibraryExports.h"
#include "ServiceTestSupport.h"
#include "Texts.h"

#include "atmi.h"
#include "testkit/BackofficeProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using backoffice::testkit::BackofficeOptions;
using backoffice::testkit::BackofficeProcess;
using backoffice::testkit::TempRulesFile;
using quorin::testing::EnvGuard;
using quorin::testing::gbk;
using quorin::testing::isWholeGbk;
using quorin::testing::ScratchDir;
using testsupport::dynamicExports;
namespace text = quorin::svc::text;

using SendDeptMsgFn = int32_t (*)(const char*, const char*, const char*, const char*, const char*,
                                  const char*, int32_t*, char**, char*, int32_t, int32_t*);
using SendDeptMsgExFn = int32_t (*)(const char*, const char*, const char*, const char*, const char*,
                                    const char*, char*, int32_t, int32_t*, int32_t*, char*);
using SendDeptGetUserInfoFn = int32_t (*)(const char*, const char*, const char*, const char*,
                                          const char*, int32_t*, char**, char*, int32_t, int32_t*);
using ConnectTestFn = int32_t (*)(const char*, const char*, char**);

// The complete set of dynamic symbols the library may export; anything else must stay hidden.
const char* const kExports[] = {"SendDeptMsg", "SendDeptMsgEx", "SendDeptGetUserInfo",
                                "ConnectTest"};

// Entry points resolved from the loaded library. A pointer stays null when its symbol is absent,
// and all of them stay null when loading failed.
struct Gate {
    void* handle = nullptr;
    SendDeptMsgFn sendDeptMsg = nullptr;
    SendDeptMsgExFn sendDeptMsgEx = nullptr;
    SendDeptGetUserInfoFn sendDeptGetUserInfo = nullptr;
    ConnectTestFn connectTest = nullptr;
};

// Loaded once, as a host loads it, and kept for the process.
const Gate& gate()
{
    // The static is initialised once, on first use. RTLD_NOW resolves every symbol at load, so a
    // missing dependency fails here. RTLD_LOCAL keeps the library's symbols from serving later
    // loads, and the handle is never closed.
    static const Gate g = [] {
        Gate loaded;
        loaded.handle = ::dlopen(SVC_GATE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!loaded.handle)
            return loaded;
        loaded.sendDeptMsg = reinterpret_cast<SendDeptMsgFn>(::dlsym(loaded.handle, "SendDeptMsg"));
        loaded.sendDeptMsgEx =
            reinterpret_cast<SendDeptMsgExFn>(::dlsym(loaded.handle, "SendDeptMsgEx"));
        loaded.sendDeptGetUserInfo =
            reinterpret_cast<SendDeptGetUserInfoFn>(::dlsym(loaded.handle, "SendDeptGetUserInfo"));
        loaded.connectTest = reinterpret_cast<ConnectTestFn>(::dlsym(loaded.handle, "ConnectTest"));
        return loaded;
    }();
    return g;
}

// Exports are compared as a set against the file's dynamic symbol table. dlsym must also fail for
// the internal helpers looked up by name.
TEST(GateLibrary, ExportsExactlyTheFourCalls)
{
    const Gate& g = gate();
    ASSERT_NE(g.handle, nullptr) << ::dlerror();
    EXPECT_EQ(dynamicExports(SVC_GATE_LIBRARY),
              std::set<std::string>(std::begin(kExports), std::end(kExports)));
    EXPECT_NE(g.sendDeptMsg, nullptr);
    EXPECT_NE(g.sendDeptMsgEx, nullptr);
    EXPECT_NE(g.sendDeptGetUserInfo, nullptr);
    EXPECT_NE(g.connectTest, nullptr);
    for (const char* internal : {"BuildEnvelope", "CallService", "CallServiceEx", "ModuleDir",
                                 "FixWidth", "LocalIP", "ConnectTuxedo", "ServerAddress"})
        EXPECT_EQ(::dlsym(g.handle, internal), nullptr) << internal;
}

// 50 two-byte characters, 100 bytes.
std::string FullWidthMessage()
{
    // This fills the 100-byte message field of the reply exactly.
    std::string text;
    for (int i = 0; i < 50; ++i)
        text += gbk("税");
    return text;
}

// Rules per service and code: code, message and body set the reply, and echo returns the request
// body. The drop action shows up as a transport failure and short as a reply below header size.
// pad_to pads the reply body to that many bytes, binary adds data after a "<B>" marker, and the
// user sections give the digest expected for each user code.
const char kRules[] =
    "[CONSOLE 2000001]\n"
    "message = OK\n"
    "body = 3300001234~|~\\xB2\\xE2\\xCA\\xD4~@~\n"
    "[CONSOLE 2000000]\n"
    "message = nothing to say\n"
    "[CONSOLE 2000002]\n"
    "code = 0001\n"
    "message = \\s\\s\\xCE\\xDE\\xB4\\xCB\\xC4\\xC9\\xCB\\xB0\\xC8\\xCB\\s\\t\n"
    "body = ignored\n"
    "[CONSOLE 2000003]\n"
    "echo = yes\n"
    "[CONSOLE 2000004]\n"
    "action = drop\n"
    "[CONSOLE 2000005]\n"
    "action = short\n"
    "[CONSOLE 2000006]\n"
    "pad_to = 1025\n"
    "[CONSOLE 2000007]\n"
    "pad_to = 1024\n"
    "[CONSOLE 2000008]\n"
    "code = 0002\n"
    "pad_to = 5000\n"
    "[CONSOLE 3000001]\n"
    "body = text only~@~\n"
    "[CONSOLE 3000002]\n"
    "binary = \\x89BIN\\x00\\x01<B>\n"
    "[CONSOLE 3000003]\n"
    "body = text~@~\n"
    "binary =\n"
    "[CONSOLE 3000004]\n"
    "message = see <B> here\n"
    "body = text<B>binary\n"
    "[CONSOLE 3000005]\n"
    "body = t\n"
    "binary = b\n"
    "pad_to = 1100\n"
    "[user 0001]\n"
    "md5 = D41D8CD98F00B204E9800998ECF8427E\n"
    "body = empty-password-user~@~\n"
    "[user 0123456789012345678901234567890123456789]\n"
    "md5 = E10ADC3949BA59ABBE56E057F20F883E\n";

// One server and one address source for the whole suite.
class GateCalls : public ::testing::Test {
protected:
    // The 2000009 rule is added here because its message is built at run time from
    // FullWidthMessage.
    static void SetUpTestSuite()
    {
        // A return message that fills its whole field of 100 bytes.
        rules_ =
            new TempRulesFile(std::string(kRules) + "[CONSOLE 2000009]\ncode = 0003\nmessage = " +
                              FullWidthMessage() + "\n");
        BackofficeOptions options;
        options.rulesFile = rules_->path();
        // One server process serves every test in the suite.
        server_ = new BackofficeProcess(options);
    }
    static void TearDownTestSuite()
    {
        // The server is deleted first, so the rules file it was started with outlives it.
        delete server_;
        delete rules_;
    }
    void SetUp() override
    {
        // Each test stops at once if the library could not be loaded, printing dlerror.
        ASSERT_NE(gate().handle, nullptr) << ::dlerror();
        scratch_ = std::make_unique<ScratchDir>();
        // Each test gets a fresh scratch folder and an address file that names the server's
        // address for TC and Default, and its listener form for CNC.
        addresses_ = scratch_
                         ->write("addr.ini", "[svc_gate]\nTC=" + server_->address() +
                                                 "\nCNC=" + server_->wsnaddr() +
                                                 "\nDefault=" + server_->address() + "\n")
                         .string();
    }

    static TempRulesFile* rules_;
    static BackofficeProcess* server_;
    std::unique_ptr<ScratchDir> scratch_;
    std::string addresses_;
};
TempRulesFile* GateCalls::rules_ = nullptr;
BackofficeProcess* GateCalls::server_ = nullptr;

// Fill byte: a buffer whose bytes all still equal it has not been written.
constexpr char kCanary = '\x5A';

// Caller buffers sized exactly as the capacity says, so that a write past
// the end is an error under AddressSanitizer; filled with a canary so that a
// refused reply can be seen to leave them untouched.
struct Buffers {
    // The reply buffer holds 2 * (capacity + 1) bytes, 1024 for a capacity of 511, which is the
    // limit quoted in the reply-too-long texts. A negative capacity allocates one byte and checks
    // none. The message buffer is 256 bytes.
    explicit Buffers(int32_t replyCapacity)
        : capacity(replyCapacity), bytes(replyCapacity < 0 ? 0 : 2 * (replyCapacity + 1)),
          reply(new char[bytes > 0 ? bytes : 1]), message(new char[256])
    {
        std::memset(reply.get(), kCanary, bytes);
        std::memset(message.get(), kCanary, 256);
        messagePtr = message.get();
    }
    // The returned length is used rather than a terminator, since binary replies may contain NUL
    // bytes.
    std::string replyText(int32_t replyLength) const
    {
        return std::string(reply.get(), replyLength);
    }
    bool replyUntouched() const
    {
        for (int i = 0; i < bytes; ++i)
            if (reply[i] != kCanary)
                return false;
        return true;
    }
    bool messageUntouched() const
    {
        for (int i = 0; i < 256; ++i)
            if (message[i] != kCanary)
                return false;
        return true;
    }
    std::string messageText() const { return std::string(message.get()); }

    int32_t capacity;
    int bytes;
    std::unique_ptr<char[]> reply;
    std::unique_ptr<char[]> message;
    char* messagePtr;
    // Both start at 12345, so a failed call can be shown to leave them unset.
    int32_t status = 12345;
    int32_t length = 12345;
};

// A message buffer of exactly the 106 bytes that the callers are told
// suffice, so that a longer text is an error under AddressSanitizer.
struct ExactMessage {
    // 106 bytes is kMessageMax plus the terminator. pointer serves the calls that take a char**,
    // while SendDeptMsgEx writes into bytes directly.
    ExactMessage() : bytes(static_cast<char*>(std::malloc(106))), pointer(bytes)
    {
        std::memset(bytes, kCanary, 106);
    }
    ~ExactMessage() { std::free(bytes); }
    ExactMessage(const ExactMessage&) = delete;
    ExactMessage& operator=(const ExactMessage&) = delete;
    // strnlen stops at 106, so a text without a terminator is never read past the block.
    std::string text() const { return std::string(bytes, ::strnlen(bytes, 106)); }

    char* bytes;
    char* pointer;
};

struct MsgCase {
    const char* name;
    const char* transCode;
    std::string body;
    const char* carrier;
    int32_t capacity;
    int32_t result;
    int32_t status;
    // result is -1 for success and 0 for failure, with the detail in status.
    std::string message;  // expected text; for failures a prefix when prefixOnly
    bool prefixOnly;
    std::string reply;  // expected reply on success
};

TEST_F(GateCalls, SendDeptMsgOutcomes)
{
    const std::string bodyGbk = gbk("纳税人~|~测试~@~");
    std::string padded1024;
    // The reply expected for pad_to 1024: the letters A to Z repeated up to 1024 bytes.
    for (size_t i = 0; i < 1024; ++i)
        padded1024 += static_cast<char>('A' + i % 26);
    // Service codes give result 0, status 0 and "code:message" with the padding trimmed, and the
    // code is reported even when the body is overlong. A transport failure gives status -1 with
    // the send text and the transport error number. -5 means a reply shorter than its header, and
    // -4 a body over 2 * (511 + 1) = 1024 bytes, so 1025 fails while 1024 fits exactly.
    const MsgCase cases[] = {
        {"success with a body", "2000001", "q~@~", "TC", 511, -1, 0, "", false,
         "3300001234~|~\xB2\xE2\xCA\xD4~@~"},
        {"success without a body", "2000000", "", "TC", 511, -1, 0, "", false, ""},
        {"body sent unchanged, CNC address with //", "2000003", bodyGbk, "CNC", 511, -1, 0, "",
         false, bodyGbk},
        {"unknown carrier takes TC", "2000001", "", "SATELLITE", 511, -1, 0, "", false,
         "3300001234~|~\xB2\xE2\xCA\xD4~@~"},
        {"null carrier takes the default", "2000001", "", nullptr, 511, -1, 0, "", false,
         "3300001234~|~\xB2\xE2\xCA\xD4~@~"},
        {"0001 with a padded message", "2000002", "", "TC", 511, 0, 0, "0001:" + gbk("无此纳税人"),
         false, ""},
        {"service code with an overlong body", "2000008", "", "TC", 511, 0, 0, "0002:", false, ""},
        {"transport failure", "2000004", "", "TC", 511, 0, -1,
         std::string(text::kSendFailed) + std::to_string(TPESYSTEM), false, ""},
        {"reply shorter than its header", "2000005", "", "TC", 511, 0, -5, text::kReplyTooShort,
         true, ""},
        {"reply body one byte over the buffer", "2000006", "", "TC", 511, 0, -4,
         std::string(text::kReplyTooLong) + "(1025>1024)", false, ""},
        {"reply body filling the buffer", "2000007", "", "TC", 511, -1, 0, "", false, padded1024},
        {"negative capacity holds nothing", "2000001", "", "TC", -1, 0, -4, text::kReplyTooLong,
         true, ""},
    };
    for (const MsgCase& c : cases) {
        SCOPED_TRACE(c.name);
        Buffers b(c.capacity);
        const int32_t result = gate().sendDeptMsg(
            c.transCode, "330100", "tester", c.body.c_str(), addresses_.c_str(), c.carrier,
            &b.status, &b.messagePtr, b.reply.get(), c.capacity, &b.length);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(b.status, c.status);
        // On success nothing goes into the message buffer, not even a terminator. On failure the
        // reply buffer and the length stay as they were.
        if (c.result == -1) {
            EXPECT_TRUE(b.messageUntouched());
            ASSERT_EQ(b.length, static_cast<int32_t>(c.reply.size()));
            EXPECT_EQ(b.replyText(b.length), c.reply);
        } else {
            if (c.prefixOnly)
                EXPECT_EQ(b.messageText().rfind(c.message, 0), 0u) << b.messageText();
            else
                EXPECT_EQ(b.messageText(), c.message);
            EXPECT_TRUE(b.replyUntouched());
            EXPECT_EQ(b.length, 12345);
        }
    }
}

TEST_F(GateCalls, NoAddressAndJoinFailure)
{
    const std::string noTc =
        scratch_->write("nogate.ini", "[svc_relay]\nFORMAL=" + server_->address() + "\n").string();
    const std::string missing = (scratch_->path() / "missing.ini").string();
    // A port that was open a moment ago and is closed now.
    std::string closedAddress;
    {
        // A server started and stopped inside this block leaves an address whose port no longer
        // listens.
        BackofficeProcess gone;
        closedAddress = gone.address();
    }
    const std::string closed =
        scratch_->write("closed.ini", "[svc_gate]\nTC=" + closedAddress + "\n").string();
    struct Case {
        const char* name;
        std::string file;
        int32_t status;
        std::string message;
    } cases[] = {
        {"no [svc_gate] TC address", noTc, -2, text::kNoAddress},
        {"no address source", missing, -2, text::kNoAddress},
        {"join failure", closed, -3, text::kJoinFailed},
    };
    // Status is -2 when no TC address is found and -3 when joining fails, with the reply buffer
    // untouched in both.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Buffers b(511);
        EXPECT_EQ(gate().sendDeptMsg("2000001", "330100", nullptr, "", c.file.c_str(), "TC",
                                     &b.status, &b.messagePtr, b.reply.get(), 511, &b.length),
                  0);
        EXPECT_EQ(b.status, c.status);
        EXPECT_EQ(b.messageText(), c.message);
        EXPECT_TRUE(b.replyUntouched());

        // ConnectTest uses only the message buffer. For -2 it has a text of its own, while the
        // join failure text is shared.
        Buffers t(0);
        EXPECT_EQ(gate().connectTest(c.file.c_str(), "TC", &t.messagePtr), 0);
        EXPECT_EQ(t.messageText(), c.status == -2 ? std::string(text::kNoAddressTest) : c.message);
    }
}

struct ExCase {
    const char* name;
    const char* transCode;
    int32_t capacity;
    int32_t result;
    int32_t status;
    std::string binary;   // expected data on success
    std::string message;  // expected message on failure
};

TEST_F(GateCalls, SendDeptMsgExSplitsAtTheMarker)
{
    // SendDeptMsgEx puts only the data after the marker into the reply. There is none without a
    // marker, when the marker ends the reply, or when the first marker lies in the header. Rule
    // 3000005 pads to 1100 bytes, and 1100 minus 1 for "t" minus 3 for the marker leaves 1096.
    // That is over 1024 but within 2 * (599 + 1) = 1200.
    const ExCase cases[] = {
        {"no marker", "3000001", 511, -1, 0, "", ""},
        {"marker at 256", "3000002", 511, -1, 0,
         std::string("\x89"
                     "BIN\x00\x01<B>",
                     9),
         ""},
        {"marker at the end", "3000003", 511, -1, 0, "", ""},
        {"first marker inside the header", "3000004", 511, -1, 0, "", ""},
        {"binary part over the buffer", "3000005", 511, 0, -4, "",
         std::string(text::kReplyTooLong) + "(1096>1024)"},
        {"binary part fits a larger buffer", "3000005", 599, -1, 0, "", ""},
        {"service code", "2000002", 511, 0, 0, "", "0001:" + gbk("无此纳税人")},
    };
    for (const ExCase& c : cases) {
        SCOPED_TRACE(c.name);
        Buffers b(c.capacity);
        const int32_t result =
            gate().sendDeptMsgEx(c.transCode, "330100", "tester", "", addresses_.c_str(), "TC",
                                 b.reply.get(), c.capacity, &b.length, &b.status, b.message.get());
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(b.status, c.status);
        if (result == -1) {
            EXPECT_TRUE(b.messageUntouched());
            // The padded binary content is not spelled out in the rules, so only its length and
            // first byte are checked.
            if (std::string(c.transCode) == "3000005") {
                EXPECT_EQ(b.length, 1096);
                EXPECT_EQ(b.reply[0], 'b');
                continue;
            }
            ASSERT_EQ(b.length, static_cast<int32_t>(c.binary.size()));
            EXPECT_EQ(b.replyText(b.length), c.binary);
            // An empty binary part must not touch the reply buffer at all.
            if (c.binary.empty()) {
                EXPECT_TRUE(b.replyUntouched());
            }
        } else {
            EXPECT_EQ(b.messageText(), c.message);
            EXPECT_TRUE(b.replyUntouched());
            EXPECT_EQ(b.length, 12345);
        }
    }
}

TEST_F(GateCalls, UserInformationRequest)
{
    // The user code is 40 bytes long, matching the name of its rule section.
    const std::string longUser = "0123456789012345678901234567890123456789";
    struct Case {
        const char* name;
        std::string user, password;
        int32_t result;
        std::string reply;
    } cases[] = {
        {"digest of an empty password", "0001", "", -1, "empty-password-user~@~"},
        // The whole 40-byte code goes into the body (the server finds the user by it).
        {"40-byte user code", longUser, "123456", -1, longUser + "~@~"},
        {"wrong password", "0001", "x", 0, ""},
    };
    // A password whose digest does not match the user's rule gives result 0 and status 0, with a
    // "code:message" text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Buffers b(511);
        const int32_t result = gate().sendDeptGetUserInfo(
            c.user.c_str(), c.password.c_str(), "extra", addresses_.c_str(), "TC", &b.status,
            &b.messagePtr, b.reply.get(), 511, &b.length);
        EXPECT_EQ(result, c.result) << b.messageText();
        if (result == -1) {
            EXPECT_EQ(b.status, 0);
            EXPECT_EQ(b.replyText(b.length), c.reply);
        } else {
            EXPECT_EQ(b.status, 0);
            EXPECT_NE(b.messageText().find(':'), std::string::npos);
        }
    }
}

// The service's own text at its longest: the code, ":" and the whole
// 100-byte return message are the 105 bytes that a caller makes room for.
TEST_F(GateCalls, FullWidthServiceMessageFitsThePromisedBuffer)
{
    // The 5 bytes of "0003:" plus 100 bytes of message make 105, one less than ExactMessage's 106.
    const std::string expected = "0003:" + FullWidthMessage();
    ASSERT_EQ(expected.size(), 105u);
    {
        ExactMessage m;
        Buffers b(511);
        EXPECT_EQ(gate().sendDeptMsg("2000009", "330100", nullptr, "", addresses_.c_str(), "TC",
                                     &b.status, &m.pointer, b.reply.get(), 511, &b.length),
                  0);
        EXPECT_EQ(b.status, 0);
        EXPECT_EQ(m.text(), expected);
    }
    ExactMessage m;
    Buffers b(511);
    EXPECT_EQ(gate().sendDeptMsgEx("2000009", "330100", nullptr, "", addresses_.c_str(), "TC",
                                   b.reply.get(), 511, &b.length, &b.status, m.bytes),
              0);
    EXPECT_EQ(m.text(), expected);
}

// A registry that cannot be written ends every call with the registry text,
// which names the hive file, the reason and the key and may be far longer than the buffer:
// it is cut to 105 bytes without splitting a character. The hive lies below
// a regular file, so no user (root included) can write it; its folder name
// is Chinese, and one extra byte in front of it moves the cut from the end
// of a character into the middle of one.
TEST_F(GateCalls, RegistryFailureIsCutToThePromisedLength)
{
    // A regular file where a folder is needed means that no path below it can be created.
    scratch_->write("not-a-folder", "");
    std::string folder;
    // 60 two-byte characters, 120 bytes.
    for (int i = 0; i < 60; ++i)
        folder += gbk("税");
    std::set<size_t> lengths;
    // The extra "x" shifts every character by one byte. One run therefore ends its cut on a
    // character boundary at 105, while the other must step back to 104.
    for (const std::string lead : {"", "x"}) {
        SCOPED_TRACE("lead '" + lead + "'");
        // The variable points the machine-wide hive at this path while the loop body runs.
        EnvGuard hklm("QUORIN_REGISTRY_HKLM",
                      (scratch_->path() / "not-a-folder" / (lead + folder) / "hklm.reg").string());
        // Every entry point must return 0 with a message that starts with the registry text and
        // the scratch path. The message must hold 104 or 105 bytes and end on a whole character.
        auto check = [&](const char* call, int32_t result, const ExactMessage& m) {
            SCOPED_TRACE(call);
            EXPECT_EQ(result, 0);
            const std::string text = m.text();
            EXPECT_EQ(text.rfind(std::string(text::kRegistryFailed) + scratch_->path().string(), 0),
                      0u)
                << text;
            EXPECT_LE(text.size(), 105u);
            EXPECT_GE(text.size(), 104u) << "cut shorter than needed";
            EXPECT_TRUE(isWholeGbk(text)) << "a character cut in two";
            lengths.insert(text.size());
        };
        {
            ExactMessage m;
            Buffers b(511);
            check("SendDeptMsg",
                  gate().sendDeptMsg("2000001", "330100", nullptr, "", addresses_.c_str(), "TC",
                                     &b.status, &m.pointer, b.reply.get(), 511, &b.length),
                  m);
            // The registry failure is reported as status -3, the same value as a failed join.
            EXPECT_EQ(b.status, -3);
            EXPECT_TRUE(b.replyUntouched());
        }
        {
            ExactMessage m;
            Buffers b(511);
            check("SendDeptMsgEx",
                  gate().sendDeptMsgEx("3000002", "330100", nullptr, "", addresses_.c_str(), "TC",
                                       b.reply.get(), 511, &b.length, &b.status, m.bytes),
                  m);
            EXPECT_EQ(b.status, -3);
        }
        {
            ExactMessage m;
            Buffers b(511);
            check("SendDeptGetUserInfo",
                  gate().sendDeptGetUserInfo("0001", "", "extra", addresses_.c_str(), "TC",
                                             &b.status, &m.pointer, b.reply.get(), 511, &b.length),
                  m);
            EXPECT_EQ(b.status, -3);
        }
        {
            ExactMessage m;
            check("ConnectTest", gate().connectTest(addresses_.c_str(), "TC", &m.pointer), m);
        }
    }
    // Both ways a cut can fall were met.
    EXPECT_EQ(lengths, (std::set<size_t>{104, 105}));
}

// What the host program of this suite reports for one call.
struct HostOutcome {
    // 99 marks a value the host never reported, so a host that fails to start or print compares
    // unequal.
    int result = 99;
    int status = 99;
    bool replyUntouched = false;
    std::string message;
};

HostOutcome RunUserInfoHost(const std::string& addressFile)
{
    // The paths go in single quotes so that spaces in them survive the shell.
    const std::string command = std::string("'") + SVC_GATE_USERINFO_HOST + "' '" +
                                SVC_GATE_LIBRARY + "' '" + addressFile + "' TC 0001 123456";
    HostOutcome out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        return out;
    char reply[16] = {}, hex[512] = {};
    // The host prints four fields: result, status, "untouched" when the reply buffer was left
    // alone, and the message in hexadecimal or "-" when there is none. Fewer than four fields
    // keeps the defaults.
    if (std::fscanf(pipe.get(), "%d %d %15s %511s", &out.result, &out.status, reply, hex) != 4)
        return out;
    out.replyUntouched = std::string(reply) == "untouched";
    // Two hex digits make one byte and a trailing odd digit is ignored, so 511 digits give at most
    // 255 bytes.
    for (size_t i = 0; hex[0] != '-' && hex[i] && hex[i + 1]; i += 2)
        out.message += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
    return out;
}

// Under a crypto configuration without MD5 (as with a FIPS-only provider) the
// user-information request cannot carry the password's digest: the call ends
// on this machine with status -6 and says why, and the listener sees no
// connection at all. The configuration is read once per process, so the call
// runs in a host program of its own.
TEST_F(GateCalls, UserInfoWithoutMd5SendsNothing)
{
    // A listener that never accepts: a call would wait in its queue.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // The deleter closes the socket on every return, including a failed assertion.
    std::unique_ptr<int, void (*)(int*)> closer(new int(listener), [](int* fd) {
        ::close(*fd);
        delete fd;
    });
    // Port 0 lets the system choose a free port; getsockname then reads which one it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const std::string addressFile =
        scratch_
            ->write("quiet.ini",
                    "[svc_gate]\nTC=127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "\n")
            .string();
    // A listening socket polls as readable when a connection waits in its queue, which shows
    // whether the call ever connected.
    auto connectionWaiting = [&](int waitMs) {
        pollfd p{listener, POLLIN, 0};
        return ::poll(&p, 1, waitMs) == 1;
    };
    const std::string config =
        scratch_->write("fips-only.cnf", quorin::testing::kFipsOnlyOpensslConfig).string();
    // Set for both host runs; EnvGuard restores the old value when the test ends.
    EnvGuard timeout("WSCALLTIMEOUT_MS", std::string("300"));
    {
        // OPENSSL_CONF applies only to the first host run, leaving the second on the usual
        // configuration.
        EnvGuard crypto("OPENSSL_CONF", config);
        const HostOutcome out = RunUserInfoHost(addressFile);
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(out.status, -6);
        EXPECT_EQ(out.message, gbk("计算密码MD5摘要失败!-6"));
        EXPECT_TRUE(out.replyUntouched);
    }
    // A zero timeout checks the queue at once: the failed digest must have ended the call before
    // any connect.
    EXPECT_FALSE(connectionWaiting(0)) << "the call reached the listener";

    // The same host with the usual configuration does reach it (and, without
    // an answer, fails in transport).
    const HostOutcome out = RunUserInfoHost(addressFile);
    // The listener never answers, so the usual call ends in the send failure text.
    EXPECT_EQ(out.message.rfind(text::kSendFailed, 0), 0u) << out.message;
    EXPECT_TRUE(connectionWaiting(1000));
}

// After ConnectTest the process is still joined: a direct call through the
// client works. A service call leaves the application at its end.
TEST_F(GateCalls, ConnectTestLeavesTheProcessJoined)
{
    Buffers b(0);
    // Success here is -1 with an empty message string, unlike the service calls, which leave the
    // message untouched on success.
    ASSERT_EQ(gate().connectTest(addresses_.c_str(), "CNC", &b.messagePtr), -1) << b.messageText();
    EXPECT_EQ(b.message[0], '\0');

    // The call goes straight through the client API. tpalloc gives typed buffers and the
    // const_casts fit its char* parameters. out is freed after tpcall, which may replace it.
    auto directCall = [] {
        const std::string request = backoffice::testkit::consoleRequest("2000001", "");
        char* in = tpalloc(const_cast<char*>("CARRAY"), nullptr, static_cast<long>(request.size()));
        char* out = tpalloc(const_cast<char*>("CARRAY"), nullptr, 1024);
        std::memcpy(in, request.data(), request.size());
        long outLength = 0;
        const int rc = tpcall(const_cast<char*>("CONSOLE"), in, static_cast<long>(request.size()),
                              &out, &outLength, 0);
        tpfree(in);
        tpfree(out);
        return rc;
    };
    // This returns 0 only while the process is still joined to the application.
    EXPECT_EQ(directCall(), 0);

    Buffers m(511);
    EXPECT_EQ(gate().sendDeptMsg("2000000", "330100", nullptr, "", addresses_.c_str(), "TC",
                                 &m.status, &m.messagePtr, m.reply.get(), 511, &m.length),
              -1);
    // After a service call the process has left the application, so the same direct call now
    // fails.
    EXPECT_NE(directCall(), 0);
}

}  // namespace
