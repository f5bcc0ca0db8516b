#include "registry/Registry.h"

#include "durable/DurableFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <grp.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace quorin::registry;

namespace {

std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Points both roots at files in a fresh folder for the test's lifetime.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/registry-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ::chmod(dir_.c_str(), 0755);
        hklm_ = dir_ / "hklm.reg";
        hkcu_ = dir_ / "user" / "hkcu.reg";
        ::setenv("QUORIN_REGISTRY_HKLM", hklm_.c_str(), 1);
        ::setenv("QUORIN_REGISTRY_HKCU", hkcu_.c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("QUORIN_REGISTRY_HKLM");
        ::unsetenv("QUORIN_REGISTRY_HKCU");
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_, hklm_, hkcu_;
};

TEST_F(RegistryTest, HiveFilesFollowTheEnvironment)
{
    EXPECT_EQ(hiveFile(Root::LocalMachine), hklm_);
    EXPECT_EQ(hiveFile(Root::CurrentUser), hkcu_);
    ::unsetenv("QUORIN_REGISTRY_HKCU");
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(hiveFile(Root::CurrentUser), fs::path("/cfg/quorin/registry/hkcu.reg"));
    ::unsetenv("QUORIN_REGISTRY_HKLM");
    EXPECT_EQ(hiveFile(Root::LocalMachine), fs::path("/var/lib/quorin/registry/hklm.reg"));
}

TEST_F(RegistryTest, KeyPathsAreTidied)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"\\Software\\BEA systems\\Tuxedo", "Software\\BEA systems\\Tuxedo"},
        {"Software\\\\Tessvane\\Environment\\", "Software\\Tessvane\\Environment"},
        {"\\", ""},
        {"", ""},
        {"Soft[ware", ""},
        {"Soft\nware", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(normalizeKeyPath(c.in), c.out) << c.in;
}

TEST_F(RegistryTest, OpenWithoutCreateFailsOnMissingKeyAndMissingFile)
{
    EXPECT_FALSE(Key::open(Root::LocalMachine, "\\Software\\BEA systems\\Tuxedo", Access::AllAccess));
    EXPECT_FALSE(Key::open(Root::LocalMachine, "\\Software", Access::Read));
    EXPECT_FALSE(fs::exists(hklm_));
}

TEST_F(RegistryTest, CreatedKeysAndValuesSurviveAndCompareWithoutCase)
{
    auto key = Key::create(Root::CurrentUser, "\\Software\\Tessvane\\Environment");
    ASSERT_TRUE(key);
    // Parents exist too, and names compare without regard to letter case.
    EXPECT_TRUE(Key::open(Root::CurrentUser, "software\\TESSVANE", Access::Read));
    ASSERT_TRUE(key->writeString("WSNADSN", "TC"));
    ASSERT_TRUE(key->writeString("wsnadsn", "CNC"));
    auto again = Key::open(Root::CurrentUser, "SOFTWARE\\tessvane\\environment", Access::AllAccess);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->readString("WsnAdsn"), "CNC");
    EXPECT_EQ(again->readString("WSNADDR"), std::nullopt);
    // The other root is a different file.
    EXPECT_FALSE(Key::open(Root::LocalMachine, "Software\\Tessvane\\Environment", Access::Read));
    // Creating an existing key keeps its values.
    auto same = Key::create(Root::CurrentUser, "Software\\Tessvane\\Environment");
    ASSERT_TRUE(same);
    EXPECT_EQ(same->readString("WSNADSN"), "CNC");
    ASSERT_TRUE(same->deleteValue("WSNADSN"));
    EXPECT_EQ(key->readString("WSNADSN"), std::nullopt);
    EXPECT_TRUE(same->deleteValue("WSNADSN"));
}

TEST_F(RegistryTest, ValuesKeepEveryByte)
{
    auto key = Key::create(Root::LocalMachine, "Software\\Test");
    ASSERT_TRUE(key);
    const std::string texts[] = {
        "",
        "C:\\tuxedo\\locale",
        "quote \" and backslash \\ and \\x41",
        std::string("cr\r lf\n tab\t del\x7f nul-free"),
        "\xD6\xD0\xCE\xC4 \x5C\x5C gbk",  // GBK text with a 0x5C trail byte
        "  spaces kept  ",
    };
    int i = 0;
    for (const std::string& t : texts) {
        std::string name = "v" + std::to_string(i++);
        ASSERT_TRUE(key->writeString(name, t));
        EXPECT_EQ(key->readString(name), t) << name;
    }
    // Another writer's view: reparse from the file.
    auto reopened = Key::open(Root::LocalMachine, "Software\\Test", Access::Read);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->readString("v3"), texts[3]);
}

TEST_F(RegistryTest, ReadOnlyOpenRefusesWrites)
{
    ASSERT_TRUE(Key::create(Root::LocalMachine, "Software\\Test"));
    auto key = Key::open(Root::LocalMachine, "Software\\Test", Access::Read);
    ASSERT_TRUE(key);
    std::string error;
    EXPECT_FALSE(key->writeString("A", "1", &error));
    EXPECT_FALSE(error.empty());
}

TEST_F(RegistryTest, WritesReplaceTheFileAndKeepItsMode)
{
    auto key = Key::create(Root::LocalMachine, "Software\\Test");
    ASSERT_TRUE(key);
    ASSERT_EQ(::chmod(hklm_.c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(::stat(hklm_.c_str(), &before), 0);
    ASSERT_TRUE(key->writeString("A", "1"));
    struct stat after {};
    ASSERT_EQ(::stat(hklm_.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);  // a new file was renamed into place
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_TRUE(entry.path() == hklm_ || entry.path() == dir_ / "user") << entry.path();
}

// A write that fails at any step (a full disk, a failing device) is
// reported with the system's text; before the rename the hive keeps its
// old contents, and no temporary file stays beside it.
TEST_F(RegistryTest, WriteFailingAtAnyStepIsReported)
{
    using quorin::durable::Step;
    auto key = Key::create(Root::LocalMachine, "Software\\Test");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->writeString("A", "1"));
    for (const Step step : {Step::Create, Step::Write, Step::Sync, Step::Close, Step::Rename, Step::SyncFolder}) {
        for (const int error : {ENOSPC, EIO}) {
            SCOPED_TRACE(std::string(quorin::durable::stepName(step)) + " " + std::to_string(error));
            ASSERT_TRUE(key->deleteValue("B"));
            const std::string before = slurp(hklm_);
            quorin::durable::setFaultHook([=](Step s, const std::string&) { return s == step ? error : 0; });
            std::string why;
            EXPECT_FALSE(key->writeString("B", "2", &why));
            quorin::durable::setFaultHook({});
            EXPECT_NE(why.find(quorin::durable::systemText(error)), std::string::npos) << why;
            EXPECT_EQ(why.find("Unknown error"), std::string::npos) << why;
            if (step == Step::SyncFolder)
                EXPECT_EQ(key->readString("B"), "2");  // renamed into place, not yet synced
            else
                EXPECT_EQ(slurp(hklm_), before);
            for (const auto& entry : fs::directory_iterator(dir_))
                EXPECT_TRUE(entry.path() == hklm_) << entry.path();
        }
    }
}

TEST_F(RegistryTest, DamagedFileIsRefusedAndLeftAlone)
{
    const std::string damaged = "[Software\\Test]\n\"A\"=\"1\"\ngarbage line\n";
    {
        std::ofstream(hklm_, std::ios::binary) << damaged;
    }
    std::string error;
    EXPECT_FALSE(Key::open(Root::LocalMachine, "Software\\Test", Access::Read, &error));
    EXPECT_NE(error.find("damaged"), std::string::npos) << error;
    EXPECT_FALSE(Key::create(Root::LocalMachine, "Software\\Other", &error));
    EXPECT_EQ(slurp(hklm_), damaged);
}

TEST_F(RegistryTest, HandWrittenFileIsRead)
{
    {
        std::ofstream(hklm_, std::ios::binary)
            << "; written by hand\r\n\r\n[\\Software\\BEA systems\\Tuxedo\\]\r\n\"VERSION\"=\"8.1\"\r\n";
    }
    auto key = Key::open(Root::LocalMachine, "Software\\BEA systems\\Tuxedo", Access::Read);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->readString("VERSION"), "8.1");
}

// A hive file this user may not write: full access is refused (as for a
// key the user may only read on Windows), reading still works. Root may write
// any file, so the check runs as an unprivileged user in a child process.
TEST_F(RegistryTest, ReadOnlyHiveFileRefusesFullAccess)
{
    auto key = Key::create(Root::LocalMachine, "Software\\BEA systems\\Tuxedo");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->writeString("VERSION", "7.1"));
    ASSERT_EQ(::chmod(hklm_.c_str(), 0444), 0);
    const std::string before = slurp(hklm_);

    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(10);
        int failures = 0;
        if (Key::open(Root::LocalMachine, "Software\\BEA systems\\Tuxedo", Access::AllAccess))
            failures |= 1;
        auto ro = Key::open(Root::LocalMachine, "Software\\BEA systems\\Tuxedo", Access::Read);
        if (!ro || ro->readString("VERSION") != "7.1")
            failures |= 2;
        std::string error;
        if (Key::create(Root::LocalMachine, "Software\\BEA systems\\Tuxedo\\7.1\\Environment", &error))
            failures |= 4;
        // The refusal names the hive file first.
        if (error.rfind(hklm_.string() + ": ", 0) != 0)
            failures |= 8;
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(slurp(hklm_), before);
}

// The machine hive as installed: a setgid folder of group G, writable by the
// group, and a hive file of mode 0664. A member of G who is not the file's
// owner writes a value; the new file keeps the mode and the group, so the
// next member can write too. A user outside G is refused with the file
// named, also when the file does not exist yet (the folder is the obstacle).
TEST_F(RegistryTest, SharedHiveFolderServesItsGroup)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other users";
    const gid_t group = 65533;
    const fs::path shared = dir_ / "machine";
    ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(::chown(shared.c_str(), 0, group), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 02775), 0);
    const fs::path hive = shared / "hklm.reg";
    ::setenv("QUORIN_REGISTRY_HKLM", hive.c_str(), 1);

    // Runs `body` as uid 65534 with or without the group; its exit status.
    auto asUser = [&](bool member, auto body) {
        pid_t pid = ::fork();
        if (pid == 0) {
            const gid_t groups[] = {group};
            if (::setgroups(member ? 1 : 0, groups) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(10);
            ::_exit(body());
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
    };
    auto refusedNamingTheFile = [&] {
        std::string error;
        if (Key::create(Root::LocalMachine, "Software\\Test", &error))
            return 1;
        return error.rfind(hive.string() + ": ", 0) == 0 ? 0 : 2;
    };

    EXPECT_EQ(asUser(false, refusedNamingTheFile), 0) << "no hive file yet";
    {
        std::ofstream(hive, std::ios::binary) << "; machine hive\n";
    }
    ASSERT_EQ(::chown(hive.c_str(), 0, group), 0);
    ASSERT_EQ(::chmod(hive.c_str(), 0664), 0);

    for (const char* value : {"1", "2"}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(asUser(true,
                         [&] {
                             auto key = Key::create(Root::LocalMachine, "Software\\Test");
                             return key && key->writeString("A", value) ? 0 : 1;
                         }),
                  0);
        struct stat st {};
        ASSERT_EQ(::stat(hive.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0664u);
        EXPECT_EQ(st.st_gid, group);
        EXPECT_EQ(st.st_uid, 65534u);
        ASSERT_EQ(::chown(hive.c_str(), 0, group), 0);  // the next writer is not the owner
    }
    auto key = Key::open(Root::LocalMachine, "Software\\Test", Access::Read);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->readString("A"), "2");
    EXPECT_EQ(asUser(false, refusedNamingTheFile), 0) << "hive file present";
}

}  // namespace
