// Tests of the library's parts without the back office and without a window
// (this program links no widgets): texts, settings, registry environment, the
// gateway calls (scripted), the version decision of step 2, the upgrade file,
// ending processes, starting the downloader and the network probe.
#include "Boxes.h"
#include "Environment.h"
#include "GatewayCalls.h"
#include "GbkText.h"
#include "HandOver.h"
#include "IcmpSocket.h"
#include "MessageBox.h"
#include "NetworkProbe.h"
#include "Settings.h"
#include "UpgradeSteps.h"
#include "durable/DurableFile.h"
#include "registry/Registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace upgrade;
namespace reg = quorin::registry;

namespace {

// A lone carriage-return character, the line break the expected message-box texts are built with.
const QString kCr(QChar(0x0D));
QString u(const char* s) { return QString::fromUtf8(s); }

// An unreadable or absent file yields the marker text "<missing>", so a missing file never
// compares equal to an empty one.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The file is truncated before writing. ASSERT_TRUE inside this void helper only leaves the
// helper, so the calling test goes on after a failed open.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// ---- texts ----------------------------------------------------------------

TEST(Texts, SplitTextCutsAtEverySeparator) {
    struct Case {
        QByteArray text, sep;
        QList<QByteArray> items;
    } cases[] = {
        {"a~|~b", "~|~", {"a", "b"}},
        {"a~|~b~|~", "~|~", {"a", "b"}},
        {"", "~|~", {}},
        {"~|~", "~|~", {}},
        {"~|~a", "~|~", {"a"}},
        {"a~|~~|~b", "~|~", {"a", "", "b"}},
        {"1.9~|~r5~@~2.0~|~r1~@~", "~@~", {"1.9~|~r5", "2.0~|~r1"}},
        {"\xB0\xA1~|~x", "~|~", {"\xB0\xA1", "x"}},
    };
    // The cases show that a trailing separator adds no empty item, an empty text gives no items,
    // and two separators in a row give an empty item between them. High bytes pass through as they
    // are.
    for (const Case& c : cases)
        EXPECT_EQ(SplitText(c.text, c.sep), c.items) << c.text.constData();
}

// The key bytes are first XORed together into one byte, and each data byte is XORed with it. For
// example, 0x01^0x02^0x04 = 0x07 and 0x10^0x07 = 0x17, shown as "17". An empty key leaves the data
// unchanged, so "abc" becomes its plain hex "616263".
TEST(Texts, ScrambleXorsWithAllKeyBytesAndWritesUpperHex) {
    struct Case {
        QByteArray data, key, hex;
    } cases[] = {
        {"abc", "", "616263"},
        {QByteArray("\x00\xFF", 2), "AB", "03FC"}, // 'A' ^ 'B' = 0x03
        {"\x10", "\x01\x02\x04", "17"},
        // The time stamp as key: the fourteen digits XOR to 0x06.
        {"A", "20260101000000", "47"},
        {QByteArray("\x00", 1), "20260101000000", "06"},
    };
    // With the fourteen-digit stamp, 'A' (0x41) ^ 0x06 = 0x47, giving "47".
    for (const Case& c : cases)
        EXPECT_EQ(ScrambleText(c.data, c.key), c.hex) << c.key.constData();
    EXPECT_EQ(HexText("\x0a\xab"), "0AAB");
}

TEST(Texts, BytesCompareUnsignedAndTrimStopsAtControlAndSpace) {
    struct Case {
        QByteArray a, b;
        int sign;
    } cases[] = {
        {"1.10", "1.9", -1},  {"2.0", "1.9", 1}, {"1.9", "1.9", 0},
        {"1.9", "1.9.1", -1}, {"\xB0", "A", 1},  {"", "0", -1},
    };
    // Only the sign of compareBytes is checked. "1.10" sorts below "1.9" because '1' (0x31) < '9'
    // (0x39) at the third byte. 0xB0 sorts above 'A' (0x41), which needs unsigned bytes. A prefix
    // such as "" sorts below "0".
    for (const Case& c : cases) {
        const int r = compareBytes(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a.constData() << " vs " << c.b.constData();
    }
    // Spaces, tabs, CR and LF are cut from both ends. GBK lead bytes such as 0xA1 are not treated
    // as blanks.
    EXPECT_EQ(trimText(" \t1.9 \r\n"), "1.9");
    EXPECT_EQ(trimText("\xA1\xA1x\xA1\xA1"), "\xA1\xA1x\xA1\xA1"); // GBK bytes stay
}

TEST(Texts, GbkIsShownAsUnicode) {
    EXPECT_EQ(fromGbk("\xC1\xAC\xBD\xD3\xCA\xA7\xB0\xDC"), u("连接失败"));
    EXPECT_EQ(fromGbk("ok"), u("ok"));
}

// The cases expect the title to be cut at the first dot, with the first letter upper case and the
// rest lower case. A name that starts with a dot gives an empty title.
TEST(Settings, TitleComesFromTheExecutableName) {
    struct Case {
        const char* path;
        const char* title;
    } cases[] = {
        {"/opt/tax/NSZJHost.EXE", "Nszjhost"},
        {"/opt/tax/host.exe.old", "host"},
        {"/opt/tax/plain", "plain"},
        {"/opt/tax/.hidden", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(titleFromExecutable(u(c.path)), u(c.title)) << c.path;
}

TEST(Settings, ConfigurationFileOverridesBuiltInDefaults) {
    QTemporaryDir dir;
    const QString file = dir.filePath("UpGrade.ini");
    Settings none = readSettings(file);
    EXPECT_EQ(none.tcAddress, "//127.0.0.1:2048");
    EXPECT_EQ(none.cncAddress, "//127.0.0.1:2048");

    writeFile(file, "; defaults of the deployment\n"
                    "[Other]\nTCAddress=//1.1.1.1:1\n"
                    "[upgrade]\n"
                    " TCAddress = //10.0.0.1:2048 \n"
                    "CncAddress=//10.0.0.2:2048\n"
                    "WebAddress=https://tax.example/\n");
    // Only the [upgrade] section counts: the TCAddress under [Other] is ignored. Keys and values
    // are trimmed of the blanks around them.
    Settings s = readSettings(file);
    EXPECT_EQ(s.tcAddress, "//10.0.0.1:2048");
    EXPECT_EQ(s.cncAddress, "//10.0.0.2:2048");
    EXPECT_EQ(s.webAddress, u("https://tax.example/"));
}

// ---- registry environment ---------------------------------------------------

class Environment : public ::testing::Test {
protected:
    // Both registry variables point at files inside this test's own temporary folder, so each test
    // starts from empty hives.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        qputenv("QUORIN_REGISTRY_HKLM", QFile::encodeName(dir_.filePath("hklm.reg")));
        qputenv("QUORIN_REGISTRY_HKCU", QFile::encodeName(dir_.filePath("hkcu.reg")));
        // The shared context is reset for each test. Its cncAddress is the text that ReadCarrier
        // maps to "CNC".
        Context& c = context();
        c.hostDir = u("/opt/host/");
        c.addressFile = u("/opt/host/UpGradeAddr.ini");
        c.title = u("Host");
        c.settings = Settings{};
        c.settings.cncAddress = "//10.0.0.2:2048";
    }
    // The markers "<no key>" and "<no value>" keep an absent key or value apart from a stored
    // empty string.
    static QByteArray value(reg::Root root, const char* key, const char* name) {
        auto k = reg::Key::open(root, key, reg::Access::Read);
        if (!k)
            return "<no key>";
        auto v = k->readString(name);
        return v ? QByteArray::fromStdString(*v) : QByteArray("<no value>");
    }
    // Creates the key if needed, then writes one string value.
    static void set(reg::Root root, const char* key, const char* name, const char* v) {
        auto k = reg::Key::create(root, key);
        ASSERT_TRUE(k);
        ASSERT_TRUE(k->writeString(name, v));
    }
    QTemporaryDir dir_;
    msg::RecordingSink boxes_;
};

TEST_F(Environment, NewMachineGetsTuxedoKeysAndTheClientKey) {
    // On empty hives, the machine keys are filled from hostDir and the user key gets carrier "TC"
    // with the default address. No box is shown.
    PrepareEnvironment();
    EXPECT_EQ(value(reg::Root::LocalMachine, kTuxedoKey, "VERSION"), "7.1");
    EXPECT_EQ(value(reg::Root::LocalMachine, kTuxedo71EnvKey, "NLSPATH"), "/opt/host/tuxedo/locale");
    EXPECT_EQ(value(reg::Root::LocalMachine, kTuxedo71EnvKey, "TUXDIR"), "/opt/host/tuxedo");
    EXPECT_EQ(value(reg::Root::CurrentUser, kClientKey, "WSNADSN"), "TC");
    EXPECT_EQ(value(reg::Root::CurrentUser, kClientKey, "WSNADDR"), "//127.0.0.1:2048");
    QByteArray carrier;
    EXPECT_TRUE(ReadCarrier(carrier));
    EXPECT_EQ(carrier, "TC");
    EXPECT_TRUE(boxes_.boxes.isEmpty());
}

TEST_F(Environment, ExistingKeysAreLeftAsTheyAre) {
    set(reg::Root::LocalMachine, kTuxedoKey, "VERSION", "8.1");
    set(reg::Root::LocalMachine, kTuxedo71EnvKey, "TUXDIR", "/elsewhere");
    set(reg::Root::CurrentUser, kClientKey, "WSNADDR", "//9.9.9.9:1");
    // Both hive files are compared byte for byte, so any rewrite of existing values, even to the
    // same text, would fail this test.
    const QByteArray before = readAll(dir_.filePath("hklm.reg")) + readAll(dir_.filePath("hkcu.reg"));
    PrepareEnvironment();
    EXPECT_EQ(readAll(dir_.filePath("hklm.reg")) + readAll(dir_.filePath("hkcu.reg")), before);
}

TEST_F(Environment, UnwritableMachineHiveIsAnError) {
    // A machine hive file that cannot be parsed makes PrepareEnvironment throw RegistryError.
    writeFile(dir_.filePath("hklm.reg"), "this is no hive\n[[[\n");
    EXPECT_THROW(PrepareEnvironment(), RegistryError);
}

TEST_F(Environment, CarrierFromNameOrFromDefaultAddress) {
    struct Case {
        const char* wsnadsn; // nullptr: not set
        const char* wsnaddr;
        bool ok;
        QByteArray carrier;
        QByteArray storedAfter;
    } cases[] = {
        {" CNC ", "", true, "CNC", " CNC "},
        {"", " //10.0.0.2:2048 ", true, "CNC", "CNC"},
        {nullptr, "//127.0.0.1:2048", true, "TC", "TC"},
        {"  ", " //127.0.0.1:2048\t", true, "TC", "TC"},
        // Another listener text is used as the carrier but not stored.
        {"", "//9.9.9.9:1", true, "//9.9.9.9:1", ""},
        {"", "", false, "", ""},
    };
    // Each case starts from a removed user hive and an empty box list. A trimmed, non-blank
    // WSNADSN is used as the carrier and left stored untrimmed. Otherwise the trimmed WSNADDR is
    // compared with the configured CNC address or the default address; a match gives "CNC" or "TC"
    // and is written back. Any other address is used as the carrier but not stored. If both are
    // empty, the call fails with one box.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wsnaddr);
        QFile::remove(dir_.filePath("hkcu.reg"));
        boxes_.boxes.clear();
        if (c.wsnadsn)
            set(reg::Root::CurrentUser, kClientKey, "WSNADSN", c.wsnadsn);
        set(reg::Root::CurrentUser, kClientKey, "WSNADDR", c.wsnaddr);
        QByteArray carrier = "old";
        EXPECT_EQ(ReadCarrier(carrier), c.ok);
        EXPECT_EQ(carrier, c.carrier);
        QByteArray stored = value(reg::Root::CurrentUser, kClientKey, "WSNADSN");
        EXPECT_EQ(stored == "<no value>" ? QByteArray() : stored, c.storedAfter);
        EXPECT_EQ(boxes_.boxes.size() == 1, !c.ok);
    }
}

// With no client key at all, ReadCarrier fails and shows one warning box titled with the context
// title.
TEST_F(Environment, MissingClientKeyWarnsAboutWsnadsn) {
    QByteArray carrier;
    EXPECT_FALSE(ReadCarrier(carrier));
    ASSERT_EQ(boxes_.boxes.size(), 1);
    EXPECT_EQ(boxes_.boxes[0].title, u("Host"));
    EXPECT_EQ(boxes_.boxes[0].icon, msg::Icon::Warning);
    EXPECT_EQ(boxes_.boxes[0].text,
              u("WSNADSN环境变量配置错误,请到菜单[系统管理]-[通讯设置]中进行WSNADSN环境变量配置！"));
}

// ---- gateway calls (scripted) -------------------------------------------------

class Gateway : public ::testing::Test {
protected:
    void SetUp() override {
        Context& c = context();
        c.addressFile = u("/opt/host/UpGradeAddr.ini");
        c.title = u("Host");
        c.settings = Settings{};
        c.settings.webAddress = u("https://tax.example/");
    }
    // Drops the scripted gateway functions so that the next test does not inherit them.
    void TearDown() override { resetGateway(); }
    msg::RecordingSink boxes_;
};

TEST_F(Gateway, FailedConnectionShowsTheGatewayTextTrimmedInTheLongWarning) {
    QByteArray carrierSeen, fileSeen;
    bool bufferClean = false;
    // Records what the call received. It checks that the 256-byte message buffer arrives zeroed,
    // then writes a padded GBK failure text. A return of 0 counts as failure.
    gateway().connectTest = [&](const char* file, const char* carrier, char** message) {
        fileSeen = file;
        carrierSeen = carrier;
        bufferClean = std::all_of(*message, *message + 256, [](char ch) { return ch == 0; });
        std::strcpy(*message, "  \xC1\xAC\xBD\xD3\xCA\xA7\xB0\xDC!  ");
        return 0;
    };
    EXPECT_FALSE(TestConnection("CNC"));
    EXPECT_EQ(carrierSeen, "CNC");
    EXPECT_EQ(fileSeen, "/opt/host/UpGradeAddr.ini");
    EXPECT_TRUE(bufferClean);
    ASSERT_EQ(boxes_.boxes.size(), 1);
    EXPECT_EQ(boxes_.boxes[0].icon, msg::Icon::Warning);
    // The trimmed gateway text follows the prefix, and the configured webAddress appears inside
    // the first reason. Lines are joined with lone CR characters.
    EXPECT_EQ(boxes_.boxes[0].text, u("连接失败：连接失败!") + kCr + kCr + u("可能有以下几个原因：") + kCr + kCr +
                                        u("1、网络不通或上网线路不稳定，请确认在浏览器中") + kCr +
                                        u("      能正常登录网税系统(https://tax.example/)；") + kCr + kCr +
                                        u("2、您的计算机可能感染病毒，造成网络不通；") + kCr + kCr +
                                        u("3、您的计算机安装了防火墙软件，并阻止了申报软件向外通讯；") + kCr + kCr +
                                        u("4、如果您的申报软件安装路径含有中文字符，特定情况下也有影响，") + kCr +
                                        u("      建议更改安装路径，并使其不含中文；") + kCr + kCr +
                                        u("5、其它异常造成连接失败。") + kCr + kCr +
                                        u("如有疑问，请及时联系当地税务机关。"));
}

TEST_F(Gateway, SuccessfulConnectionShowsNothing) {
    // The scripted call clears the message and returns -1, which TestConnection treats as success.
    gateway().connectTest = [](const char*, const char*, char** message) {
        **message = 0;
        return -1;
    };
    EXPECT_TRUE(TestConnection("TC"));
    EXPECT_TRUE(boxes_.boxes.isEmpty());
}

// In these cases the answer length follows the reported length: a negative length gives 0, and
// 4000 is cut to 1024. The offered capacity is always 511.
TEST_F(Gateway, QueryTakesExactlyTheReplyLengthAndNeverMore) {
    struct Case {
        int32_t length;
        int expected;
    } cases[] = {{5, 5}, {0, 0}, {4000, 1024}, {-7, 0}};
    for (const Case& c : cases) {
        int32_t capacitySeen = 0;
        gateway().sendDeptMsg = [&](const char*, const char*, const char*, const char*, const char*, const char*,
                                    int32_t*, char**, char* reply, int32_t capacity, int32_t* length) {
            capacitySeen = capacity;
            // The reply holds an embedded NUL, so the answer must be taken by length and not by
            // strlen.
            std::memcpy(reply, "a\0b~c", 5);
            *length = c.length;
            return -1;
        };
        QByteArray answer;
        EXPECT_TRUE(QueryBackOffice("1300101", "", "me", "body", "TC", answer));
        // Checked for each case, so the capacity passed stays fixed whatever length is reported.
        EXPECT_EQ(capacitySeen, 511);
        EXPECT_EQ(answer.size(), c.expected);
        if (c.expected == 5) {
            EXPECT_EQ(answer, QByteArray("a\0b~c", 5));
        }
    }
    EXPECT_TRUE(boxes_.boxes.isEmpty());
}

TEST_F(Gateway, FailedQueryShowsTheGatewayMessageInAnErrorBox) {
    QList<QByteArray> seen;
    // The scripted call records all six text arguments, including the address file taken from the
    // context, and reports failure through both the status and the return value.
    gateway().sendDeptMsg = [&](const char* trans, const char* region, const char* caller, const char* body,
                                const char* file, const char* carrier, int32_t* status, char** message, char*, int32_t,
                                int32_t*) {
        seen = {trans, region, caller, body, file, carrier};
        *status = 0;
        std::strcpy(*message, "0001:no such version");
        return 0;
    };
    QByteArray answer;
    // On failure the answer holds the gateway message, which is also shown in an error box.
    EXPECT_FALSE(QueryBackOffice("1300101", "", "me", "MAXVER~|~A~|~1~@~", "CNC", answer));
    EXPECT_EQ(seen, (QList<QByteArray>{"1300101", "", "me", "MAXVER~|~A~|~1~@~", "/opt/host/UpGradeAddr.ini", "CNC"}));
    EXPECT_EQ(answer, "0001:no such version");
    ASSERT_EQ(boxes_.boxes.size(), 1);
    EXPECT_EQ(boxes_.boxes[0].icon, msg::Icon::Error);
    EXPECT_EQ(boxes_.boxes[0].text, u("0001:no such version"));
}

// ---- step 2: the version decision ------------------------------------------

// The window of the steps, reduced to the texts of its labels.
struct LabelTexts : StepView {
    // One text slot per step label. Index 2 is the label for this step.
    QString text[4];
    void ShowStep(int) override {}
    void setStepText(int n, const QString& t) override { text[n] = t; }
    void repaintNow() override {}
    void stopTimer() override {}
    void closeWindow() override {}
};

class VersionDecision : public Gateway {
protected:
    // The upgrade file is written by a relative name, so the working directory is moved into the
    // temporary folder.
    void SetUp() override {
        Gateway::SetUp();
        ASSERT_TRUE(dir_.isValid());
        oldCwd_ = QDir::currentPath();
        QDir::setCurrent(dir_.path());
    }
    void TearDown() override {
        // The old directory is restored before the Gateway teardown, while the temporary folder
        // still exists.
        QDir::setCurrent(oldCwd_);
        Gateway::TearDown();
    }
    QTemporaryDir dir_;
    QString oldCwd_;
};

TEST_F(VersionDecision, AnswerDecidesNewestFlagAndFailure) {
    struct Case {
        const char* name;
        QByteArray version, revision;
        QByteArray maxver; // answer to 1300101
        int code;
        QByteArray secondBody; // empty: no second query
    } cases[] = {
        {"already newest", "1.9", "r5", "1.9~|~r5~@~", rcAlreadyNewest, ""},
        {"padded fields", "1.9", "r5", " 1.9 ~|~ r5 ~@~2.0~|~r9~@~", rcAlreadyNewest, ""},
        {"other revision", "1.9", "r5", "1.9~|~r6~@~", rcInfoStored, "APP~|~1.9~|~1~@~"},
        {"byte order, not numbers", "1.9", "r5", "1.10~|~r1~@~", rcInfoStored, "APP~|~1.9~|~1~@~"},
        {"newer", "1.9", "r5", "2.0~|~r1~@~", rcInfoStored, "APP~|~1.9~|~0~@~"},
        {"trailing blank in version", "1.9 ", "r5", "1.9~|~r5~@~", rcInfoStored, "APP~|~1.9~|~1~@~"},
        {"single field other version", "1.9", "r5", "1.8~@~", rcInfoStored, "APP~|~1.9~|~1~@~"},
        {"no record", "1.9", "r5", "", rcQueryFailed, ""},
        {"empty first record", "1.9", "r5", "~@~~@~", rcQueryFailed, ""},
        {"single field equal to version", "1.9", "r5", "1.9~@~", rcQueryFailed, ""},
    };
    // Only the first answer record is read, and its fields are trimmed. Matching version and
    // revision end with rcAlreadyNewest and no second query. In these cases the second query's
    // flag is 0 only where the answer's version sorts above the current one byte by byte, as with
    // "2.0" against "1.9". "1.10" counts as older. A current version with a trailing blank never
    // matches, yet the query body uses it trimmed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<QByteArray> bodies;
        // The first query (1300101) gets the case's answer, and any second query gets "X".
        gateway().sendDeptMsg = [&](const char* trans, const char*, const char*, const char* body, const char*,
                                    const char*, int32_t*, char**, char* reply, int32_t, int32_t* length) {
            bodies.append(body);
            const QByteArray answer = QByteArray(trans) == "1300101" ? c.maxver : QByteArray("X");
            std::memcpy(reply, answer.constData(), size_t(answer.size()));
            *length = int32_t(answer.size());
            return -1;
        };
        LabelTexts labels;
        UpgradeSteps w(labels);
        // The blanks around the application code are trimmed before it goes into the query bodies.
        w.appCode = " APP ";
        w.currentVersion = c.version;
        w.currentRevision = c.revision;
        w.Carrier = "TC";
        // StepGetUpgradeInfo is called with the state left by the connection step.
        w.ResultCode = rcConnected;
        w.StepGetUpgradeInfo();
        EXPECT_EQ(w.ResultCode, c.code);
        ASSERT_FALSE(bodies.isEmpty());
        EXPECT_EQ(bodies[0], "MAXVER~|~APP~|~" + trimText(c.version) + "~@~");
        EXPECT_EQ(bodies.value(1), c.secondBody);
        // The label reads OK even when the result is rcQueryFailed.
        EXPECT_EQ(labels.text[2], u("正在获取升级相关信息......OK"));
        if (c.code == rcInfoStored) {
            // The stored file holds the scrambled second answer, keyed by UpgradeStamp().
            EXPECT_EQ(readAll("UpGradeInfo.inf"), ScrambleText("X", UpgradeStamp()));
        }
        // Removed so that each case starts without a file.
        QFile::remove("UpGradeInfo.inf");
    }
}

// ---- the upgrade file ---------------------------------------------------------

TEST_F(VersionDecision, UpgradeFileIsReplacedOrOnlyDeleted) {
    writeFile("UpGradeInfo.inf", "OLD");
    // Empty data deletes the existing file instead of writing an empty one.
    WriteUpgradeInfo("", "20260101000000");
    EXPECT_FALSE(QFile::exists("UpGradeInfo.inf"));

    WriteUpgradeInfo("A", "20260101000000");
    EXPECT_EQ(readAll("UpGradeInfo.inf"), "47");
    WriteUpgradeInfo(QByteArray("\x00\xFF", 2), "AB");
    EXPECT_EQ(readAll("UpGradeInfo.inf"), "03FC");
    // Replacement goes through a temporary file that does not remain afterwards.
    EXPECT_EQ(QDir().entryList(QDir::Files), QStringList{"UpGradeInfo.inf"}); // no temporary left
}

TEST_F(VersionDecision, UpgradeFileThatCannotBeReplacedIsAnError) {
    // A non-empty directory under the file's name can be neither replaced nor deleted, so both
    // calls throw.
    ASSERT_TRUE(QDir().mkpath("UpGradeInfo.inf/inner"));
    EXPECT_THROW(WriteUpgradeInfo("A", "20260101000000"), std::runtime_error);
    EXPECT_THROW(WriteUpgradeInfo("", "20260101000000"), std::runtime_error);
}

// A full disk or a failing device at any step of the write is an error that
// says so; no file and no temporary file stays (a failed folder sync leaves
// the new file, which the downloader is then never started to read).
TEST_F(VersionDecision, UpgradeFileWriteFailingAtAnyStepIsAnError) {
    using quorin::durable::Step;
    // Every write step is paired with two disk-full errors and one device error.
    for (const Step step : {Step::Create, Step::Write, Step::Sync, Step::Close, Step::Rename, Step::SyncFolder}) {
        for (const int error : {ENOSPC, EDQUOT, EIO}) {
            SCOPED_TRACE(std::string(quorin::durable::stepName(step)) + " " + std::to_string(error));
            writeFile("UpGradeInfo.inf", "OLD");
            // The hook fails only the chosen step, and it is cleared before the checks so that
            // later writes succeed.
            quorin::durable::setFaultHook([=](Step s, const std::string&) { return s == step ? error : 0; });
            QString text;
            try {
                WriteUpgradeInfo("A", "20260101000000");
            } catch (const std::runtime_error& e) {
                text = QString::fromUtf8(e.what());
            }
            quorin::durable::setFaultHook({});
            // Only ENOSPC and EDQUOT get the disk-full lead text. Every message carries the system
            // text of the error and the file name.
            EXPECT_EQ(text.startsWith(QStringLiteral("磁盘空间不足")), error != EIO) << text.toStdString();
            EXPECT_TRUE(text.contains(QString::fromLocal8Bit(quorin::durable::systemText(error))))
                << text.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral("UpGradeInfo.inf"))) << text.toStdString();
            // Apart from the SyncFolder case, even the old "OLD" file is gone after a failure.
            EXPECT_EQ(QDir().entryList(QDir::Files),
                      step == Step::SyncFolder ? QStringList{"UpGradeInfo.inf"} : QStringList{});
        }
    }
}

// ---- ending processes ---------------------------------------------------------

class FakeProcesses : public ProcessTable {
public:
    // entries is what snapshot reports, and ended records every pid that terminate is asked to
    // end, in order.
    QList<ProcessEntry> entries;
    QList<pid_t> ended;
    QList<ProcessEntry> snapshot() override { return entries; }
    void terminate(pid_t pid) override { ended.append(pid); }
    // The fake caller is pid 10, run by user 500.
    pid_t self() override { return 10; }
    uid_t user() override { return 500; }
};

TEST(EndProcesses, OnlySameUserAndExactFileNameAndSelfLast) {
    FakeProcesses fake;
    fake.entries = {
        {10, 500, "Host.exe"},     // the caller itself
        {11, 500, "HOST.EXE"},     // same name, other case
        {12, 501, "host.exe"},     // another user
        {13, 500, "myhost.exe"},   // contains the name
        {14, 500, "host.exe.bak"}, // starts with the name
        {15, 500, "host"},
    };
    setProcessTable(&fake);
    EndProcessesByName("host.exe");
    // Only an exact, case-blind name match for the same user is ended. Pid 10 matches as well but
    // is ended after the others.
    EXPECT_EQ(fake.ended, (QList<pid_t>{11, 10}));
    fake.ended.clear();
    // An empty name ends nothing, even though an exact match against it would be possible.
    EndProcessesByName("");
    EXPECT_TRUE(fake.ended.isEmpty());
    // Unset so that later tests do not act on the fake table.
    setProcessTable(nullptr);
}

TEST(EndProcesses, EndsARealProcessByItsExecutableName) {
    QTemporaryDir dir;
    // The pid makes the name unique, so no other process on the machine matches it.
    const QString name = QStringLiteral("UpgVictim%1.exe").arg(getpid());
    const QString exe = dir.filePath(name);
    ASSERT_TRUE(QFile::copy("/bin/sleep", exe));
    QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray exePath = QFile::encodeName(exe);
    char arg1[] = "20";
    char* argv[] = {const_cast<char*>(exePath.constData()), arg1, nullptr};
    pid_t pid = 0;
    // The copied sleep runs for 20 seconds, long enough to still be running when it is ended.
    ASSERT_EQ(posix_spawn(&pid, exePath.constData(), nullptr, nullptr, argv, environ), 0);
    // Wait until the child runs its own executable (not ours any more).
    QByteArray running;
    // Polls up to 500 times at 10 ms, about 5 s, until /proc shows the child's own executable.
    for (int i = 0; i < 500 && !running.endsWith(name.toLatin1()); ++i) {
        QThread::msleep(10);
        running = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)).toLatin1();
    }
    // The lower-case name still matches the mixed-case executable, because matching ignores case.
    EndProcessesByName(name.toLower().toLatin1());
    int status = 0;
    // The child must be reaped here. It has to end by SIGKILL, not by finishing its sleep.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

// ---- starting the downloader ---------------------------------------------------

TEST_F(VersionDecision, DownloaderGetsOneArgumentVerbatimWithoutAShell) {
    const QString record = dir_.filePath("record");
    // The script writes the argument count, the first argument and its working directory to a
    // temporary file and then renames it, so the poll below never reads a half-written record.
    writeFile("Download.exe", "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$#\" \"$1\" \"$(pwd)\" > '" +
                                  QFile::encodeName(record) + ".tmp'\nmv '" + QFile::encodeName(record) + ".tmp' '" +
                                  QFile::encodeName(record) + "'\n");
    QFile::setPermissions("Download.exe", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The argument holds '$', blanks, ';', a command substitution and quotes. Any shell in between
    // would split it or run the touch.
    RunProgram("Download.exe", "Host.exe$r 5$20260101000000$a b;$(touch hacked)'\"");
    // Waits up to 1000 × 10 ms, about 10 s, for the record.
    for (int i = 0; i < 1000 && !QFile::exists(record); ++i)
        QThread::msleep(10);
    // Exactly one argument arrives, unchanged, and the downloader runs in the current directory.
    EXPECT_EQ(readAll(record),
              "1|Host.exe$r 5$20260101000000$a b;$(touch hacked)'\"|" + QFile::encodeName(dir_.path()) + "\n");
    EXPECT_FALSE(QFile::exists("hacked"));
}

// ---- the network probe ----------------------------------------------------------

TEST(NetworkProbe, LoopbackAnswersAndBadNamesDoNot) {
    // Bad, empty and null names are checked before the ICMP test, so they run on every machine.
    EXPECT_FALSE(pingHost("no-such-host.invalid", 500));
    EXPECT_FALSE(pingHost("", 500));
    EXPECT_FALSE(pingHost(nullptr, 500));
    if (!testsupport::icmpSocketPossible())
        GTEST_SKIP() << "this machine allows no ICMP socket";
    EXPECT_TRUE(pingHost("127.0.0.1", 2000));
    EXPECT_TRUE(pingHost("localhost", 2000));
}

} // namespace

int main(int argc, char** argv) {
    // The application object exists before any test runs. It is created before InitGoogleTest
    // strips the gtest flags, so it sees the full argument list.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
