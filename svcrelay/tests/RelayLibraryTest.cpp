// libsvc_relay.so as a host uses it: loaded with dlopen, called against the
// real back-office server on the loopback interface.
#include "LibraryExports.h"
#include "ServiceTestSupport.h"
#include "Texts.h"

#include "atmi.h"
#include "testkit/BackofficeProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <set>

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

using SendDeptMsgDFn = int32_t (*)(const char*, const char*, const char*, const char*, const char*,
                                   const char*, const char*, int32_t*, char*, char*, int32_t,
                                   int32_t*);

// The library is opened once and shared by every test. RTLD_NOW resolves all of its symbols at
// load, so a missing dependency fails here and not mid-call. Each test asserts the handle is not
// null and prints dlerror.
void* relayHandle()
{
    static void* handle = ::dlopen(SVC_RELAY_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    return handle;
}

SendDeptMsgDFn sendDeptMsgD()
{
    // Looks the symbol up on every call. dlsym returns null when the library does not export it.
    return reinterpret_cast<SendDeptMsgDFn>(::dlsym(relayHandle(), "SendDeptMsgD"));
}

TEST(RelayLibrary, ExportsOnlySendDeptMsgD)
{
    ASSERT_NE(relayHandle(), nullptr) << ::dlerror();
    // The dynamic export table must hold exactly this one name. The loop below then checks that
    // the helper names do not resolve through the handle either.
    EXPECT_EQ(dynamicExports(SVC_RELAY_LIBRARY), std::set<std::string>{"SendDeptMsgD"});
    EXPECT_NE(sendDeptMsgD(), nullptr);
    for (const char* internal : {"SendDeptMsg", "BuildRelayEnvelope", "CallRelayService",
                                 "ModuleDir", "FixWidth", "LocalIP", "ConnectTuxedo"})
        EXPECT_EQ(::dlsym(relayHandle(), internal), nullptr) << internal;
}

// These are the replies of the server reached through FORMAL, one section per transaction code.
// The Outcomes cases map them: 2002 gives a transport failure, 2003 a reply shorter than its
// header, and 2004/2005 a reply body one byte over or exactly at the buffer size.
const char kFormalRules[] =
    "[ITAXCTRL 1000]\n"
    "body = formal-reply\n"
    "[ITAXCTRL 1234]\n"
    "body = four-character-code\n"
    "[ITAXCTRL 2000]\n"
    "message = fine\n"
    "[ITAXCTRL 2001]\n"
    "code = 01\n"
    "message = \\s\\s\\xCE\\xDE\\xB4\\xCB\\xC4\\xC9\\xCB\\xB0\\xC8\\xCB\\s\\s\n"
    "body = ignored\n"
    "[ITAXCTRL 2002]\n"
    "action = drop\n"
    "[ITAXCTRL 2003]\n"
    "action = short\n"
    "[ITAXCTRL 2004]\n"
    "pad_to = 21\n"
    "[ITAXCTRL 2005]\n"
    "pad_to = 20\n"
    "[ITAXCTRL 2006]\n"
    "echo = yes\n";
// This defines only code 1000. A reply body of other-reply therefore shows that a call was routed
// to the second address.
const char kOtherRules[] =
    "[ITAXCTRL 1000]\n"
    "body = other-reply\n";

class RelayCalls : public ::testing::Test {
protected:
    // Both servers start once per suite and serve every test.
    static void SetUpTestSuite()
    {
        formalRules_ = new TempRulesFile(kFormalRules);
        otherRules_ = new TempRulesFile(kOtherRules);
        BackofficeOptions formal, other;
        formal.rulesFile = formalRules_->path();
        other.rulesFile = otherRules_->path();
        formal_ = new BackofficeProcess(formal);
        other_ = new BackofficeProcess(other);
    }
    static void TearDownTestSuite()
    {
        // The processes are deleted before the rules files they were started with.
        delete formal_;
        delete other_;
        delete formalRules_;
        delete otherRules_;
    }
    // Each test gets a fresh scratch folder and an address file. FORMAL is written from address()
    // and OTHER from wsnaddr().
    void SetUp() override
    {
        ASSERT_NE(relayHandle(), nullptr) << ::dlerror();
        scratch_ = std::make_unique<ScratchDir>();
        addresses_ = scratch_
                         ->write("addr.ini", "[svc_relay]\nFORMAL=" + formal_->address() +
                                                 "\nOTHER=" + other_->wsnaddr() + "\n")
                         .string();
    }

    static TempRulesFile *formalRules_, *otherRules_;
    static BackofficeProcess *formal_, *other_;
    std::unique_ptr<ScratchDir> scratch_;
    std::string addresses_;
};
TempRulesFile* RelayCalls::formalRules_ = nullptr;
TempRulesFile* RelayCalls::otherRules_ = nullptr;
BackofficeProcess* RelayCalls::formal_ = nullptr;
BackofficeProcess* RelayCalls::other_ = nullptr;

// Buffers are filled with this byte so that any write by the relay shows up.
constexpr char kCanary = '\x5A';

struct Buffers {
    // The reply buffer is 2 * (capacity + 1) bytes: capacity 511 gives 1024, and capacity 9 gives
    // 20. That 20 is the limit in the "(21>20)" case. A negative capacity gets 0 bytes, and the
    // allocation is kept at least 1.
    explicit Buffers(int32_t capacity)
        : bytes(capacity < 0 ? 0 : 2 * (capacity + 1)), reply(new char[bytes > 0 ? bytes : 1]),
          message(new char[256])
    {
        std::memset(reply.get(), kCanary, bytes);
        std::memset(message.get(), kCanary, 256);
    }
    bool replyUntouched() const
    {
        for (int i = 0; i < bytes; ++i)
            if (reply[i] != kCanary)
                return false;
        return true;
    }
    int bytes;
    std::unique_ptr<char[]> reply;
    std::unique_ptr<char[]> message;
    // Both values start at 12345 so that an out-parameter the relay never set is visible. Failure
    // cases expect length to still hold it.
    int32_t status = 12345;
    int32_t length = 12345;
};

// A result of -1 marks calls that fill the reply; 0 marks calls that must leave it untouched. With
// prefixOnly set, only the start of message is compared.
struct Case {
    const char* name;
    const char* transCode;
    std::string body;
    const char* selector;
    int32_t capacity;
    int32_t result;
    int32_t status;
    std::string message;
    bool prefixOnly;
    std::string reply;
};

TEST_F(RelayCalls, Outcomes)
{
    // Code 2006 echoes the body, so a GBK body must come back byte for byte.
    const std::string gbkBody = gbk("申报~|~数据~@~");
    const Case cases[] = {
        {"00 with a body", "1000", "", "FORMAL", 511, -1, 0, text::kRelayOk, false, "formal-reply"},
        {"00 without a body", "2000", "", "FORMAL", 511, -1, 0, text::kRelayOk, false, ""},
        {"body sent unchanged", "2006", gbkBody, "FORMAL", 511, -1, 0, text::kRelayOk, false,
         gbkBody},
        {"selector in small letters takes the other address", "1000", "", "formal", 511, -1, 0,
         text::kRelayOk, false, "other-reply"},
        {"other selector", "1000", "", "TEST", 511, -1, 0, text::kRelayOk, false, "other-reply"},
        {"null selector", "1000", "", nullptr, 511, -1, 0, text::kRelayOk, false, "other-reply"},
        {"transaction code of 6 keeps its first 4", "123456", "", "FORMAL", 511, -1, 0,
         text::kRelayOk, false, "four-character-code"},
        {"01 with a padded message", "2001", "", "FORMAL", 511, 0, 0,
         std::string(text::kRelayFailed) + "01" + text::kRelayFailedMsg + gbk("无此纳税人"), false,
         ""},
        {"transport failure", "2002", "", "FORMAL", 511, 0, -1, text::kRelaySendFailed, false, ""},
        {"reply shorter than its header", "2003", "", "FORMAL", 511, 0, -5, text::kReplyTooShort,
         true, ""},
        {"reply body one byte over the buffer", "2004", "", "FORMAL", 9, 0, -4,
         std::string(text::kReplyTooLong) + "(21>20)", false, ""},
        {"reply body filling the buffer", "2005", "", "FORMAL", 9, -1, 0, text::kRelayOk, false,
         "ABCDEFGHIJKLMNOPQRST"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Buffers b(c.capacity);
        // The relay receives the declared capacity, not b.bytes.
        const int32_t result = sendDeptMsgD()(
            c.transCode, "A", "B", "C", c.body.c_str(), addresses_.c_str(), c.selector, &b.status,
            b.message.get(), b.reply.get(), c.capacity, &b.length);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(b.status, c.status);
        const std::string message(b.message.get());
        if (c.prefixOnly)
            EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
        else
            EXPECT_EQ(message, c.message);
        // On -1, length and reply must match the expected body. Otherwise no reply byte may change
        // and length keeps its start value.
        if (result == -1) {
            ASSERT_EQ(b.length, static_cast<int32_t>(c.reply.size()));
            EXPECT_EQ(std::string(b.reply.get(), b.length), c.reply);
        } else {
            EXPECT_TRUE(b.replyUntouched());
            EXPECT_EQ(b.length, 12345);
        }
    }
}

TEST_F(RelayCalls, OwnFailuresAndUntouchedPath)
{
    // The process is destroyed at the end of the block. The join case then uses the address it
    // had.
    std::string closedAddress;
    {
        BackofficeProcess gone;
        closedAddress = gone.address();
    }
    // This file has only a [svc_gate] section, so no relay address is found.
    const std::string noFormal =
        scratch_->write("noformal.ini", "[svc_gate]\nTC=" + formal_->address() + "\n").string();
    const std::string closed =
        scratch_->write("closed.ini", "[svc_relay]\nFORMAL=" + closedAddress + "\n").string();
    // This file is never created.
    const std::string missing = (scratch_->path() / "missing.ini").string();
    struct Own {
        const char* name;
        std::string file;
        std::string message;
    } cases[] = {
        {"no [svc_relay] address", noFormal, text::kRelayNoAddress},
        {"no address source", missing, text::kRelayNoAddress},
        {"join failure", closed, text::kJoinFailed},
    };
    // PATH is set to a known value for the rest of the test. The last call then checks that a
    // successful call leaves it as it was.
    EnvGuard path("PATH", std::string("/usr/bin:/bin"));
    for (const Own& c : cases) {
        SCOPED_TRACE(c.name);
        Buffers b(511);
        // Each of these failures returns 0, sets status to -1, writes the exact message text, and
        // leaves the reply untouched.
        EXPECT_EQ(sendDeptMsgD()("1000", "", "", "", "", c.file.c_str(), "FORMAL", &b.status,
                                 b.message.get(), b.reply.get(), 511, &b.length),
                  0);
        EXPECT_EQ(b.status, -1);
        EXPECT_EQ(std::string(b.message.get()), c.message);
        EXPECT_TRUE(b.replyUntouched());
    }
    // The relay leaves PATH alone, also when its call succeeds.
    Buffers b(511);
    EXPECT_EQ(sendDeptMsgD()("1000", "", "", "", "", addresses_.c_str(), "FORMAL", &b.status,
                             b.message.get(), b.reply.get(), 511, &b.length),
              -1);
    EXPECT_STREQ(std::getenv("PATH"), "/usr/bin:/bin");
}

// A registry that cannot be written ends the call with the registry text,
// cut to the 105 bytes that a caller makes room for, without splitting a
// character (see the same test of libsvc_gate.so). The message buffer is
// exactly 106 bytes, so a longer text is an error under AddressSanitizer.
TEST_F(RelayCalls, RegistryFailureIsCutToThePromisedLength)
{
    // This is a plain file, so the registry path placed beneath it cannot be created.
    scratch_->write("not-a-folder", "");
    std::string folder;
    // Sixty two-byte GBK characters make the registry text far longer than 105 bytes.
    for (int i = 0; i < 60; ++i)
        folder += gbk("税");
    std::set<size_t> lengths;
    // The extra leading byte moves every character boundary by one. The 105-byte cut then falls
    // either between two characters or inside one.
    for (const std::string lead : {"", "x"}) {
        SCOPED_TRACE("lead '" + lead + "'");
        EnvGuard hklm("QUORIN_REGISTRY_HKLM",
                      (scratch_->path() / "not-a-folder" / (lead + folder) / "hklm.reg").string());
        // Exactly 106 bytes from malloc, filled with the canary.
        std::unique_ptr<char, void (*)(void*)> message(static_cast<char*>(std::malloc(106)),
                                                       std::free);
        std::memset(message.get(), kCanary, 106);
        Buffers b(511);
        EXPECT_EQ(sendDeptMsgD()("1000", "", "", "", "", addresses_.c_str(), "FORMAL", &b.status,
                                 message.get(), b.reply.get(), 511, &b.length),
                  0);
        EXPECT_EQ(b.status, -1);
        EXPECT_TRUE(b.replyUntouched());
        // strnlen stops at 106, so a text written without a terminator is still read within the
        // buffer.
        const std::string text(message.get(), ::strnlen(message.get(), 106));
        EXPECT_EQ(text.rfind(std::string(text::kRegistryFailed) + scratch_->path().string(), 0), 0u)
            << text;
        EXPECT_LE(text.size(), 105u);
        EXPECT_GE(text.size(), 104u) << "cut shorter than needed";
        EXPECT_TRUE(isWholeGbk(text)) << "a character cut in two";
        lengths.insert(text.size());
    }
    // Both lengths must occur. 105 is where the cut falls between characters; 104 is where it
    // backs off from a split character.
    EXPECT_EQ(lengths, (std::set<size_t>{104, 105}));
}

}  // namespace
