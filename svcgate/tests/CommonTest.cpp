// The pieces shared by the service libraries: module folder, fixed width,
// message buffer, address source, PATH and registry preparation.
#include "ClientEnv.h"
#include "Gateway.h"
#include "ServiceTestSupport.h"
#include "SvcCommon.h"
#include "Texts.h"

#include "registry/Registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
namespace reg = quorin::registry;
using namespace quorin::svc;
using quorin::testing::EnvGuard;
using quorin::testing::gbk;
using quorin::testing::ScratchDir;

// moduleDirFromFile keeps the folder of a module path with exactly one trailing slash. Doubled
// separators collapse, and a file at the root gives "/". A relative path is resolved against the
// current folder; the conditional avoids a doubled slash when that folder is the root itself.
TEST(SvcCommon, ModuleDirEndsInOneSlash)
{
    const std::string cwd = fs::current_path().string();
    struct Case {
        std::string file, dir;
    } cases[] = {
        {"/opt/host/libsvc_gate.so", "/opt/host/"},
        {"/libsvc_gate.so", "/"},
        {"/opt/host//libsvc_gate.so", "/opt/host/"},
        {"lib/libsvc_gate.so", cwd + (cwd == "/" ? "" : "/") + "lib/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(moduleDirFromFile(c.file), c.dir) << c.file;
    // ModuleDir applies the same rule to the module this test runs in, so it must be absolute, end
    // in a slash and not end in two.
    const std::string own = ModuleDir();
    EXPECT_EQ(own.front(), '/');
    EXPECT_EQ(own.back(), '/');
    EXPECT_NE(own.substr(0, own.size() - 1).back(), '/');
}

// FixWidth counts bytes, not characters. A null text acts as empty and is padded, and a short text
// gets trailing spaces. A long one is cut at the width even where that splits a two-byte
// character, as the 3-byte case shows.
TEST(SvcCommon, FixWidthPadsAndCutsBytes)
{
    const std::string gbkText = gbk("中文");  // 4 bytes
    struct Case {
        const char* text;
        size_t width;
        std::string out;
    } cases[] = {
        {nullptr, 3, "   "},
        {"", 0, ""},
        {"ab", 4, "ab  "},
        {"abcdef", 4, "abcd"},
        {"abcd", 4, "abcd"},
        {gbkText.c_str(), 3, gbkText.substr(0, 3)},  // bytes, not characters
        {gbkText.c_str(), 6, gbkText + "  "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FixWidth(c.text, c.width), c.out)
            << (c.text ? c.text : "(null)") << " " << c.width;
}

TEST(SvcCommon, TrimDropsSpacesAndControlBytes)
{
    // Leading and trailing whitespace goes, and so do bytes up to 0x1f, while the inner space
    // stays.
    EXPECT_EQ(trim(" \t\r\n abc d \x01\x1f"), "abc d");
    EXPECT_EQ(trim("   "), "");
    // The bytes of double-byte characters are at or above 0x80, so trimming must leave them whole.
    EXPECT_EQ(trim(gbk(" 错误 ")), gbk("错误"));
}

// Every text goes into a caller buffer of exactly limit + 1 bytes here, so a
// write past it is an error under AddressSanitizer.
TEST(SvcCommon, MessagesAreCutWithoutSplittingCharacters)
{
    // Every expected length below is derived from this limit, so a changed value stops the test
    // before those checks mislead.
    ASSERT_EQ(kMessageMax, 105u) << "the length the callers are promised";
    const std::string ch = gbk("错");  // two bytes
    // chars(n) gives n copies of the two-byte character, 2n bytes.
    auto chars = [&](size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s += ch;
        return s;
    };
    // 69 bytes up to the '/', then one byte, so that the twentieth character
    // straddles the limit.
    const std::string registryText = std::string(text::kRegistryFailed) +
                                     "HKLM\\Software\\BEA systems\\Tuxedo: no write access to /x" +
                                     chars(20) + "/hklm.reg: Not a directory";
    // written is the number of bytes expected before the terminator; gbkCutLength must report the
    // same count.
    struct Case {
        const char* name;
        std::string text;
        size_t limit;
        size_t written;
    } cases[] = {
        {"short", "short", kMessageMax, 5},
        {"empty", "", kMessageMax, 0},
        {"ASCII exactly at the limit", std::string(105, 'a'), kMessageMax, 105},
        {"ASCII one over", std::string(106, 'a'), kMessageMax, 105},
        {"ASCII far over", std::string(300, 'a'), kMessageMax, 105},
        {"character straddling the limit", std::string(104, 'a') + ch + "z", kMessageMax, 104},
        {"character ending at the limit", std::string(103, 'a') + ch + "z", kMessageMax, 105},
        {"characters only, odd limit", chars(100), kMessageMax, 104},
        {"characters after one byte", "a" + chars(100), kMessageMax, 105},
        {"characters exactly at the limit", "a" + chars(52), kMessageMax, 105},
        {"lead byte last and within the limit", std::string(10, 'a') + ch.substr(0, 1), kMessageMax,
         11},
        {"registry failure", registryText, kMessageMax, 104},
        {"listener text keeps its address",
         std::string(text::kWsnaddrError) + "//" + std::string(200, '9'), kListenerMessageMax, 218},
        {"listener text at most 255 bytes",
         std::string(text::kWsnaddrError) + "//" + std::string(300, '9'), kListenerMessageMax, 255},
    };
    // Traces for a limit of 105: 104 'a' put the character at bytes 104 and 105, so the cut falls
    // back to 104. With 103 'a' it sits at 103 and 104 and fits, giving 105. chars(100) fits 52
    // whole characters, 104 bytes, while one leading 'a' makes 1 + 104 = 105. A lone lead byte
    // that ends before the limit is kept. The listener texts use the larger limit, so a prefix,
    // "//" and 200 digits come to 218 bytes whole.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The '#' fill means no terminator is there by chance: writeMessage must place one within
        // the limit + 1 bytes, or the string read on the next line runs off the block.
        std::unique_ptr<char[]> buffer(new char[c.limit + 1]);
        std::memset(buffer.get(), '#', c.limit + 1);
        writeMessage(buffer.get(), c.text, c.limit);
        EXPECT_EQ(std::string(buffer.get()), c.text.substr(0, c.written));
        EXPECT_EQ(gbkCutLength(c.text, c.limit), c.written);
    }
    // Without a limit given, the promised one applies.
    std::unique_ptr<char[]> exact(new char[106]);
    // Without a limit, writeMessage uses kMessageMax, so the 106-byte buffer gets the same
    // 104-byte cut as the registry case above.
    writeMessage(exact.get(), registryText);
    EXPECT_EQ(std::string(exact.get()), registryText.substr(0, 104));
    // An empty text without storage (ConnectTest's success) gives an empty
    // message.
    writeMessage(exact.get(), std::string_view());
    EXPECT_EQ(exact[0], '\0');
    // A null buffer must be accepted, with nothing written.
    writeMessage(nullptr, "ignored");
}

// Status -6 carries its number, the same with and without memory to spare.
TEST(SvcCommon, LocalFailureTextEndsInItsStatus)
{
    // localFailureText appends the status -6 directly after the given text, with no separator.
    const std::string expected = gbk("申请TUXEDO缓冲区失败!-6");
    EXPECT_EQ(localFailureText(text::kAllocFailed), expected);
    EXPECT_EQ(localFailureText(text::kDigestFailed), gbk("计算密码MD5摘要失败!-6"));
    char buffer[kMessageMax + 1];
    // writeLocalFailure puts the same text into a caller buffer of kMessageMax + 1 bytes.
    writeLocalFailure(buffer, text::kAllocFailed);
    EXPECT_EQ(std::string(buffer), expected);
}

TEST(SvcCommon, LocalAddressOfNamesAndNumbers)
{
    // Numeric addresses come back unchanged. Names that do not resolve, empty text and null all
    // give an empty string.
    EXPECT_EQ(localIPOf("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(localIPOf("10.9.8.7"), "10.9.8.7");
    EXPECT_EQ(localIPOf("no-such-host.invalid"), "");
    EXPECT_EQ(localIPOf(""), "");
    EXPECT_EQ(localIPOf(nullptr), "");
}

TEST(AddressSource, ChoosesTheCarriersAddress)
{
    ScratchDir dir;
    // The file is read as INI text. Section names match regardless of case and surrounding spaces,
    // and keys regardless of case ("  tc"). Values are trimmed and lose a trailing "; comment",
    // and CRLF endings are accepted. The first TC in the section wins over the later one, and
    // entries in other sections are ignored.
    const std::string file =
        dir.write("addr.ini",
                  "; listener addresses\r\n"
                  "[other]\r\nTC=9.9.9.9:1\r\n"
                  "[ SVC_GATE ]\r\n"
                  "  tc = 10.0.0.1:2048 \r\n"
                  "CNC=//10.0.0.2:2048\r\n"
                  "Default=10.0.0.3:2048 ; the default\r\n"
                  "TC=10.0.0.99:1\r\n"
                  "[svc_relay]\r\nFORMAL=10.1.0.1:7000\r\nOTHER=10.1.0.2:7000\r\n")
            .string();
    const std::string noDefault =
        dir.write("nodefault.ini", "[svc_gate]\nTC=1.1.1.1:1\nCNC=\n").string();
    using quorin::svcgate::ServerAddress;
    // Carrier selection is exact. Only "CNC" picks the CNC key; any other non-null carrier,
    // including "cnc" and the empty string, falls back to TC, and a null carrier reads Default. An
    // empty value gives no address instead of a fallback. A missing file, a folder or a null path
    // also give none.
    struct Case {
        std::string file;
        const char* carrier;
        std::optional<std::string> address;
    } cases[] = {
        {file, "TC", "10.0.0.1:2048"},
        {file, "CNC", "//10.0.0.2:2048"},
        {file, "cnc", "10.0.0.1:2048"},  // not "CNC": the TC address
        {file, "SATELLITE", "10.0.0.1:2048"},
        {file, "", "10.0.0.1:2048"},
        {file, nullptr, "10.0.0.3:2048"},
        {noDefault, nullptr, std::nullopt},
        {noDefault, "CNC", std::nullopt},  // empty value
        {(dir.path() / "missing.ini").string(), "TC", std::nullopt},
        {dir.path().string(), "TC", std::nullopt},  // a folder, not a file
    };
    for (const Case& c : cases)
        EXPECT_EQ(ServerAddress(c.file.c_str(), c.carrier), c.address)
            << c.file << " " << (c.carrier ? c.carrier : "(null)");
    EXPECT_EQ(ServerAddress(nullptr, "TC"), std::nullopt);
}

// addClientToPath appends the client folder below dir after a ':' unless an entry already matches
// it ignoring case. The variable is trimmed first, and an empty trailing entry is kept, giving
// "::". An empty or unset PATH becomes just the folder, and a 5000-byte value is extended whole.
TEST(ClientPath, AddsTheClientFolderOnce)
{
    const std::string dir = "/opt/Host App/";
    const std::string client = "/opt/Host App/tuxedo/dll";
    const std::string longPath(5000, 'p');
    struct Case {
        std::optional<std::string> before;
        std::string after;
    } cases[] = {
        {"/usr/bin:/bin", "/usr/bin:/bin:" + client},
        {"/usr/bin:/OPT/host app/TUXEDO/DLL:/bin", "/usr/bin:/OPT/host app/TUXEDO/DLL:/bin"},
        {"/usr/bin:", "/usr/bin::" + client},
        {" \t/usr/bin\r\n", "/usr/bin:" + client},
        {"", client},
        {std::nullopt, client},
        {longPath, longPath + ":" + client},
    };
    for (const Case& c : cases) {
        // EnvGuard sets or unsets PATH for one case and restores it afterwards, so no case sees
        // another's result.
        EnvGuard path("PATH", c.before);
        addClientToPath(dir);
        EXPECT_EQ(std::string(std::getenv("PATH")), c.after) << c.before.value_or("(unset)");
    }
}

// Registry preparation. Hive texts use {MOD} for the module folder, {OK} for
// an existing folder and {GONE} for a deleted one.
struct RegistryCase {
    // name labels the trace, and release81 selects whether the 8.1 step runs. unchanged demands
    // that the hive file's bytes stay the same. expect maps a "key|value" pair to its text, where
    // nullopt means the value must be absent.
    const char* name;
    std::string hive;
    bool release81;
    bool unchanged;
    std::map<std::string, std::optional<std::string>> expect;  // "key|value" -> text
};

// Each placeholder is replaced everywhere, with the search starting again from the beginning after
// every replacement.
std::string Fill(std::string text, const std::map<std::string, std::string>& vars)
{
    for (const auto& [k, v] : vars)
        for (size_t p; (p = text.find(k)) != std::string::npos;)
            text.replace(p, k.size(), v);
    return text;
}

std::string Slurp(const fs::path& p)
{
    // A missing file leaves the stream failed, so the result is an empty string; this is how "no
    // hive yet" compares.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A valid 7.1 entry alone is left as it is, even with release81 set. An invalid 7.1 entry beside a
// valid 8.1 one is rewritten to the module folder and VERSION becomes 7.1, while the 8.1 values
// are kept. A deleted TUXDIR folder counts as invalid, and a key without TUXDIR is filled. With
// release81 false, no 8.1 key is made and VERSION is 7.1.
TEST(ClientRegistry, ReleaseEntriesAreRepairedWhereMissing)
{
    const std::string k = "Software\\BEA systems\\Tuxedo";
    const std::string k71 = k + "\\7.1\\Environment";
    const std::string k81 = k + "\\8.1\\Environment";
    // The cases as written, a few lines each: clang-format would give each
    // field of a case that holds a braced list a line of its own.
    // clang-format off
    const RegistryCase cases[] = {
        {"no entries",
         "",
         true,
         false,
         {{k + "|VERSION", "8.1"},
          {k71 + "|TUXDIR", "{MOD}tuxedo"},
          {k71 + "|NLSPATH", "{MOD}tuxedo/locale"},
          {k81 + "|TUXDIR", "{MOD}tuxedo"},
          {k81 + "|NLSPATH", "{MOD}tuxedo/locale"}}},
        {"valid 7.1 without 8.1",
         "[" + k + "]\n\"VERSION\"=\"7.1\"\n[" + k71 + "]\n\"TUXDIR\"=\"{OK}\"\n",
         true,
         true,
         {}},
        {"invalid 7.1 beside valid 8.1",
         "[" + k + "]\n\"VERSION\"=\"8.1\"\n[" + k71 + "]\n\"TUXDIR\"=\"{GONE}\"\n[" + k81 +
             "]\n\"TUXDIR\"=\"{OK}\"\n\"NLSPATH\"=\"keep\"\n",
         true,
         false,
         {{k + "|VERSION", "7.1"},
          {k71 + "|TUXDIR", "{MOD}tuxedo"},
          {k71 + "|NLSPATH", "{MOD}tuxedo/locale"},
          {k81 + "|TUXDIR", "{OK}"},
          {k81 + "|NLSPATH", "keep"}}},
        {"deleted TUXDIR folder in both releases",
         "[" + k71 + "]\n\"TUXDIR\"=\"{GONE}\"\n[" + k81 + "]\n\"TUXDIR\"=\"{GONE}\"\n",
         true,
         false,
         {{k + "|VERSION", "8.1"},
          {k71 + "|TUXDIR", "{MOD}tuxedo"},
          {k81 + "|TUXDIR", "{MOD}tuxedo"}}},
        {"7.1 key without TUXDIR",
         "[" + k71 + "]\n\"NLSPATH\"=\"x\"\n",
         true,
         false,
         {{k + "|VERSION", "8.1"},
          {k71 + "|TUXDIR", "{MOD}tuxedo"},
          {k71 + "|NLSPATH", "{MOD}tuxedo/locale"}}},
        {"relay form: no 8.1 step",
         "",
         false,
         false,
         {{k + "|VERSION", "7.1"},
          {k71 + "|TUXDIR", "{MOD}tuxedo"},
          {k81 + "|TUXDIR", std::nullopt}}},
    };
    // clang-format on
    for (const RegistryCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::map<std::string, std::string> vars = {
            {"{MOD}", (dir.path() / "mod").string() + "/"},
            {"{OK}", (dir.path() / "client").string()},
            {"{GONE}", (dir.path() / "deleted").string()},
        };
        // Creating the folder and then removing it leaves a path whose parent exists but which
        // does not, the "{GONE}" case.
        fs::create_directories(dir.path() / "client");
        fs::create_directories(dir.path() / "deleted");
        fs::remove(dir.path() / "deleted");
        // An empty hive text writes no file, so the repair starts with no entries at all.
        if (!c.hive.empty())
            dir.write("hklm.reg", Fill(c.hive, vars));
        const std::string before = Slurp(dir.hklm());

        std::string message = "stale";
        // The message is streamed only if the repair reports failure, which no case here expects.
        ASSERT_TRUE(repairClientRegistry(vars.at("{MOD}"), c.release81, message)) << message;
        if (c.unchanged) {
            EXPECT_EQ(Slurp(dir.hklm()), before);
        }
        for (const auto& [where, value] : c.expect) {
            const size_t bar = where.find('|');
            // A key that does not exist opens as empty, so its value is compared as nullopt.
            auto key =
                reg::Key::open(reg::Root::LocalMachine, where.substr(0, bar), reg::Access::Read);
            std::optional<std::string> got;
            if (key)
                got = key->readString(where.substr(bar + 1));
            // Expected texts go through the same placeholder substitution as the hive, since the
            // module folder changes with each case.
            EXPECT_EQ(got, value ? std::optional(Fill(*value, vars)) : std::nullopt) << where;
        }
    }
}

// A machine-wide hive that this user may not write: the entries cannot be
// repaired and the preparation stops with the registry message. Runs as an
// unprivileged user, since root may write any file.
TEST(ClientRegistry, ReadOnlyHiveStopsThePreparation)
{
    ScratchDir dir;
    // Both TUXDIR entries name the existing scratch folder, so only the missing write access can
    // make them fail.
    const std::string valid = (dir.path()).string();
    dir.write("hklm.reg",
              "[Software\\BEA systems\\Tuxedo\\7.1\\Environment]\n\"TUXDIR\"=\"" + valid +
                  "\"\n[Software\\BEA systems\\Tuxedo\\8.1\\Environment]\n\"TUXDIR\"=\"" + valid +
                  "\"\n");
    // The mode makes the file read-only for owner, group and others; the child below makes the
    // attempt from an unprivileged identity.
    ASSERT_EQ(::chmod(dir.hklm().c_str(), 0444), 0);
    const std::string before = Slurp(dir.hklm());
    // The identity change happens in a child process, so the test process keeps its own. The child
    // reports through its exit code: 0 for a refusal whose message starts with the registry text,
    // the hive path and ": " and names the key. It gives 1 if the repair claimed success, 2 for a
    // wrong message and 10 if the identity change failed.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Only root switches identity, and the group is changed first, because after setuid the
        // process may no longer change it.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(10);
        std::string message;
        // Full access fails, so even valid entries read as missing.
        const bool ok = repairClientRegistry("/opt/host/", true, message);
        // The hive file comes first, so that a cut message still names it.
        const bool named =
            message.rfind(std::string(text::kRegistryFailed) + dir.hklm().string() + ": ", 0) ==
                0 &&
            message.find("Tuxedo") != std::string::npos;
        ::_exit(ok ? 1 : named ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The refused repair must leave the hive file exactly as it was, byte for byte.
    EXPECT_EQ(Slurp(dir.hklm()), before);
}

TEST(UserInfo, DigestIsUpperCaseMd5)
{
    // md5Hex returns the digest as 32 upper-case hexadecimal digits; these are the digests of the
    // empty string and of "abc".
    EXPECT_EQ(quorin::svcgate::md5Hex(""), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(quorin::svcgate::md5Hex("abc"), "900150983CD24FB0D6963F7D28E17F72");
}

// A crypto configuration that offers only FIPS-approved algorithms has no
// MD5: the digest is missing, not empty.
TEST(UserInfo, NoDigestWithoutMd5)
{
    ScratchDir dir;
    const std::string config =
        dir.write("fips-only.cnf", quorin::testing::kFipsOnlyOpensslConfig).string();
    // Each library context has its own providers and configuration, so loading the restricted file
    // into fipsOnly leaves plain and the default context as they were.
    std::unique_ptr<OSSL_LIB_CTX, decltype(&OSSL_LIB_CTX_free)> plain(OSSL_LIB_CTX_new(),
                                                                      &OSSL_LIB_CTX_free);
    std::unique_ptr<OSSL_LIB_CTX, decltype(&OSSL_LIB_CTX_free)> fipsOnly(OSSL_LIB_CTX_new(),
                                                                         &OSSL_LIB_CTX_free);
    ASSERT_TRUE(plain && fipsOnly);
    ASSERT_EQ(OSSL_LIB_CTX_load_config(fipsOnly.get(), config.c_str()), 1);
    EXPECT_EQ(quorin::svcgate::md5Hex("abc", plain.get()), "900150983CD24FB0D6963F7D28E17F72");
    // When the restricted context cannot fetch MD5, md5Hex returns nullopt rather than a text.
    EXPECT_EQ(quorin::svcgate::md5Hex("abc", fipsOnly.get()), std::nullopt);
    // The failed fetch must not leave entries on the thread's error queue, where the host program
    // would find them.
    EXPECT_EQ(ERR_peek_error(), 0u) << "errors left for the host";
}

}  // namespace
