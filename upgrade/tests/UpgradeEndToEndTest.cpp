// beginupgrade and isnetworkok through libUpGrade.so, against the real
// back-office server, with the real boxes and status window offscreen and a
// stand-in "Download.exe" that records its argument and working directory.
// This program is the host: its folder holds "UpGrade.ini" and the address
// source "UpGradeAddr.ini", rewritten by every test.
#include "IcmpSocket.h"
#include "LibraryExports.h"
#include "ModalAnswerer.h"
#include "UpGrade.h"
#include "testkit/BackofficeProcess.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawn, so the victim runs with this process's environment.
extern char** environ;

using backoffice::testkit::BackofficeOptions;
using backoffice::testkit::BackofficeProcess;
using backoffice::testkit::TempRulesFile;
using testsupport::ModalAnswerer;
using testsupport::SeenBox;

namespace {

// Line break inside the multi-line box texts below.
const QString kCr(QChar(0x0D));
QString u(const char* s) { return QString::fromUtf8(s); }

const QString kNewest = u("你目前的系统已经是最新本版，无需再升级！");
// The question that follows a failed step in a box captioned "系统警示". Yes makes beginupgrade return
// 0. No returns a code that depends on the step that failed: 10 for the environment, 11 for the
// connection test, 30 for a missing downloader.
const QString kWarnQuestion = u("目前系统不能与升级服务器正常连接【原因:网络不通或服务器繁忙】，无法") + kCr +
                              u("判断是否有最新版软件，使用可能造成数据处理不一致，是否继续使用？");
const QString kQueryQuestion = u("获取升级信息失败，是否继续使用？");

// An unreadable or absent file reads as "<missing>", so it never equals an expected empty or "OLD"
// content.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// QSaveFile writes to a temporary file and renames it on commit, so the library never reads a
// half-written configuration or script.
void writeFile(const QString& path, const QByteArray& bytes) {
    QSaveFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    ASSERT_TRUE(f.commit());
}

// The library takes the test executable's folder as the host directory. hostTitle is the expected
// caption of its boxes: the file name cut before its first dot.
QString hostDir() { return QFileInfo(QFile::symLinkTarget("/proc/self/exe")).absolutePath(); }
QString hostTitle() { return QFileInfo(QFile::symLinkTarget("/proc/self/exe")).fileName().section('.', 0, 0); }

// Undoes the scrambling of "UpGradeInfo.inf" with the stamp as key.
QByteArray unscramble(const QByteArray& hex, const QByteArray& stamp) {
    unsigned char x = 0;
    for (char c : stamp)
        x ^= static_cast<unsigned char>(c);
    QByteArray bytes = QByteArray::fromHex(hex);
    for (char& c : bytes)
        c = char(static_cast<unsigned char>(c) ^ x);
    return bytes;
}

// A throwaway process with an executable name of its own.
class Victim {
public:
    // Copies /bin/sleep under a name that carries this test's pid, so no other process shares it,
    // and runs it for 30 seconds. It then polls /proc/<pid>/exe up to 500 times at 10 ms until the
    // link shows the copy. The library's scan then matches the new name, not the state before
    // exec. If spawning fails, pid_ is -1 and running() is false.
    explicit Victim(const QString& dir) {
        name_ = QStringLiteral("UpgHost%1.exe").arg(getpid());
        const QByteArray exe = QFile::encodeName(dir + "/" + name_);
        QFile::copy("/bin/sleep", QString::fromLocal8Bit(exe));
        QFile::setPermissions(QString::fromLocal8Bit(exe), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        char arg[] = "30";
        char* argv[] = {const_cast<char*>(exe.constData()), arg, nullptr};
        if (posix_spawn(&pid_, exe.constData(), nullptr, nullptr, argv, environ) != 0)
            pid_ = -1;
        for (int i = 0; pid_ > 0 && i < 500; ++i) {
            if (QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid_)).endsWith(name_))
                break;
            QThread::msleep(10);
        }
    }
    // Kills and reaps the process unless killed() has already reaped it.
    ~Victim() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    QByteArray name() const { return name_.toLatin1(); }
    // True when the process was ended with SIGKILL (waits for it).
    bool killed() {
        int status = 0;
        // Reaping here sets pid_ to -1, so the destructor neither kills nor waits a second time.
        if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_)
            return false;
        pid_ = -1;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    // Signal 0 only checks that the process still exists.
    bool running() const { return pid_ > 0 && ::kill(pid_, 0) == 0; }

private:
    QString name_;
    pid_t pid_ = -1;
};

// Version 1.9 and revision r5 equal those in kRules, so a default call finds the host already up
// to date.
struct Call {
    QByteArray exeName = "Host.exe";
    QByteArray appCode = "APP";
    QByteArray downloadArg = "http://dl.example/x";
    QByteArray callerName = "caller";
    QByteArray version = "1.9";
    QByteArray revision = "r5";
    bool silent = false;
};

class EndToEnd : public ::testing::Test {
protected:
    // The two registry hives live in files in the temporary folder, named by environment
    // variables. UpGrade.ini goes beside the executable with two distinct addresses and the web
    // address that the failure text quotes. The working directory becomes "cwd", where
    // Download.exe and UpGradeInfo.inf live.
    void SetUp() override {
        ASSERT_TRUE(work_.isValid());
        ASSERT_TRUE(QDir().mkpath(work_.filePath("cwd")));
        cwd_ = work_.filePath("cwd");
        record_ = work_.filePath("download.record");
        qputenv("QUORIN_REGISTRY_HKLM", QFile::encodeName(work_.filePath("hklm.reg")));
        qputenv("QUORIN_REGISTRY_HKCU", QFile::encodeName(work_.filePath("hkcu.reg")));
        writeFile(hostDir() + "/UpGrade.ini", "[UpGrade]\nTCAddress=//127.0.0.1:2048\nCNCAddress=//127.0.0.2:2048\n"
                                              "WebAddress=http://tax.example/\n");
        oldCwd_ = QDir::currentPath();
        QDir::setCurrent(cwd_);
        installDownloader();
    }
    // The ini files sit beside the executable, outside the temporary folder, so they must be
    // removed by hand.
    void TearDown() override {
        QDir::setCurrent(oldCwd_);
        QFile::remove(hostDir() + "/UpGradeAddr.ini");
        QFile::remove(hostDir() + "/UpGrade.ini");
    }

    // Starts the back office with the given rules and points the address
    // source at it.
    void startServer(const QByteArray& rules) {
        // The rules file is kept as a member so it lives as long as the server. TC, CNC and
        // Default all point at the same server.
        rules_ = std::make_unique<TempRulesFile>(rules.toStdString());
        BackofficeOptions options;
        options.rulesFile = rules_->path();
        server_ = std::make_unique<BackofficeProcess>(options);
        const QByteArray addr = QByteArray::fromStdString(server_->address());
        writeFile(hostDir() + "/UpGradeAddr.ini",
                  "[svc_gate]\nTC=" + addr + "\nCNC=" + addr + "\nDefault=" + addr + "\n");
    }

    void installDownloader() {
        const QByteArray rec = QFile::encodeName(record_);
        writeFile(cwd_ + "/Download.exe", "#!/bin/sh\nprintf '%s|%s|%s' \"$#\" \"$1\" \"$(pwd)\" > '" + rec +
                                              ".tmp'\nmv '" + rec + ".tmp' '" + rec + "'\n");
        QFile::setPermissions(cwd_ + "/Download.exe", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The downloader's record: argument count, argument, working directory.
    QList<QByteArray> downloaderRecord() {
        // RunProgram does not wait, so this polls for up to 10 s. If no record appears, the result
        // is the single element "<missing>", which fails every size check of 3.
        for (int i = 0; i < 1000 && !QFile::exists(record_); ++i)
            QThread::msleep(10);
        return readAll(record_).split('|');
    }

    int run(const Call& c, ModalAnswerer& answers) {
        // Boxes that are not message boxes are left alone, so the status window's own timer drives
        // the steps.
        answers.onOtherModal = [](QWidget*) {}; // the status window runs on its own
        // Preset to a non-empty text. The checks below then prove that beginupgrade replaced it
        // with an empty string, rather than leaving it or writing null.
        const char* out = "left over";
        const int r = beginupgrade(c.exeName.constData(), c.appCode.constData(), c.downloadArg.constData(), "spare",
                                   c.callerName.constData(), c.version.constData(), c.revision.constData(), &out,
                                   c.silent ? 1 : 0);
        EXPECT_NE(out, nullptr);
        if (out) {
            EXPECT_STREQ(out, "");
        }
        return r;
    }

    static void expectBoxes(const QList<SeenBox>& seen, const QList<QPair<QString, QString>>& expected) {
        ASSERT_EQ(seen.size(), expected.size());
        for (qsizetype i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].title, expected[i].first) << i;
            EXPECT_EQ(seen[i].text, expected[i].second) << i;
        }
    }

    QTemporaryDir work_;
    QString cwd_, record_, oldCwd_;
    std::unique_ptr<TempRulesFile> rules_;
    std::unique_ptr<BackofficeProcess> server_;
};

// The server reports version 1.9, revision r5 and an information text in the "~|~ … ~@~" record
// form.
const QByteArray kRules = "[upgrade]\nversion = 1.9\nrevision = r5\ninfo = http://dl.example/1.9/~|~setup.exe~@~\n";

// Both calls return 0. Only the call that is not silent shows the information box. Neither touches
// UpGradeInfo.inf or starts the downloader.
TEST_F(EndToEnd, AlreadyNewestWithAndWithoutNoticeInOneWindow) {
    startServer(kRules);
    writeFile("UpGradeInfo.inf", "OLD");
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent);
        ModalAnswerer answers;
        Call c;
        c.silent = silent;
        EXPECT_EQ(run(c, answers), 0);
        if (silent)
            expectBoxes(answers.seen, {});
        else
            expectBoxes(answers.seen, {{hostTitle(), kNewest}});
        if (!silent) {
            ASSERT_FALSE(answers.seen.isEmpty());
            EXPECT_EQ(answers.seen[0].icon, QMessageBox::Information);
        }
    }
    EXPECT_EQ(readAll("UpGradeInfo.inf"), "OLD");
    EXPECT_FALSE(QFile::exists(record_));
}

TEST_F(EndToEnd, OtherRevisionStoresTheInformationAndStartsTheDownloader) {
    startServer(kRules);
    ModalAnswerer answers;
    Call c;
    c.revision = "r4";
    // Only the revision differs, which is enough for code 3 without any box.
    EXPECT_EQ(run(c, answers), 3);
    expectBoxes(answers.seen, {});
    const QList<QByteArray> rec = downloaderRecord();
    ASSERT_EQ(rec.size(), 3);
    // One argument made of four "$"-separated fields: the exe name, the host's revision, the
    // 14-character stamp and the download argument. The downloader runs in the working directory.
    EXPECT_EQ(rec[0], "1");
    const QList<QByteArray> fields = rec[1].split('$');
    ASSERT_EQ(fields.size(), 4);
    EXPECT_EQ(fields[0], "Host.exe");
    EXPECT_EQ(fields[1], "r4");
    EXPECT_EQ(fields[2].size(), 14);
    EXPECT_EQ(fields[3], "http://dl.example/x");
    EXPECT_EQ(rec[2], QFile::encodeName(QDir(cwd_).canonicalPath()));
    const QByteArray file = readAll("UpGradeInfo.inf");
    // Hex digits are upper case.
    EXPECT_EQ(file, file.toUpper());
    EXPECT_EQ(unscramble(file, fields[2]), "http://dl.example/1.9/~|~setup.exe~@~");
}

// The answer to "1300106" echoes its request, so the file shows the flag.
TEST_F(EndToEnd, NewerFlagComparesTrimmedBytes) {
    // The library compares the trimmed host version with the server version byte by byte. The flag
    // is 1 when the server's version is not above the host's. "1.10" against "1.9" differs first
    // at '1'<'9', so the flag is 1. "2.0" is above, so it is 0. "1.9 " trims to "1.9", which is
    // equal, so the flag is 1, yet the untrimmed text still differs and the downloader starts.
    struct Case {
        const char* name;
        QByteArray serverVersion, version, request;
    } cases[] = {
        {"1.10 is not above 1.9", "1.10", "1.9", "APP~|~1.9~|~1~@~"},
        {"2.0 is above 1.9", "2.0", "1.9", "APP~|~1.9~|~0~@~"},
        {"trailing blank: not the newest, flag on trimmed text", "1.9", "1.9 ", "APP~|~1.9~|~1~@~"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The previous server stops before the next one starts. The old record is removed so that
        // only this run's record is read.
        server_.reset();
        startServer("[upgrade]\nversion = " + k.serverVersion + "\nrevision = r5\n[CONSOLE 1300106]\necho = yes\n");
        QFile::remove(record_);
        ModalAnswerer answers;
        Call c;
        c.version = k.version;
        EXPECT_EQ(run(c, answers), 3);
        expectBoxes(answers.seen, {});
        const QList<QByteArray> rec = downloaderRecord();
        ASSERT_EQ(rec.size(), 3);
        EXPECT_EQ(unscramble(readAll("UpGradeInfo.inf"), rec[1].split('$').value(2)), k.request);
    }
}

// An empty information text deletes the old file. One byte "Z" becomes two upper-case hex digits
// of 'Z' XOR the stamp's key byte.
TEST_F(EndToEnd, EmptyAnswerDeletesTheFileAndOneByteGivesTwoDigits) {
    for (const QByteArray& info : {QByteArray(""), QByteArray("Z")}) {
        SCOPED_TRACE(info.constData());
        server_.reset();
        startServer("[upgrade]\nversion = 2.0\nrevision = r1\ninfo = " + info + "\n");
        writeFile("UpGradeInfo.inf", "OLD");
        QFile::remove(record_);
        ModalAnswerer answers;
        EXPECT_EQ(run(Call{}, answers), 3);
        const QList<QByteArray> rec = downloaderRecord();
        ASSERT_EQ(rec.size(), 3);
        const QByteArray stamp = rec[1].split('$').value(2);
        if (info.isEmpty()) {
            EXPECT_FALSE(QFile::exists("UpGradeInfo.inf"));
        } else {
            unsigned char x = 0;
            for (char ch : stamp)
                x ^= static_cast<unsigned char>(ch);
            EXPECT_EQ(readAll("UpGradeInfo.inf"), QByteArray(1, char('Z' ^ x)).toHex().toUpper());
        }
    }
}

// Without Download.exe the question appears. Yes returns 0; No returns 30 and asks the host's
// event loop to quit.
TEST_F(EndToEnd, MissingDownloaderAsksAndQuitsTheHostOnNo) {
    startServer("[upgrade]\nversion = 2.0\nrevision = r1\ninfo = x\n");
    QFile::remove("Download.exe");
    {
        ModalAnswerer answers({QMessageBox::Yes});
        EXPECT_EQ(run(Call{}, answers), 0);
        expectBoxes(answers.seen, {{u("系统警示"), kWarnQuestion}});
    }
    {
        ModalAnswerer answers({QMessageBox::No});
        EXPECT_EQ(run(Call{}, answers), 30);
        expectBoxes(answers.seen, {{u("系统警示"), kWarnQuestion}});
    }
    // The host's own loop receives the quit request (exit code 0).
    QTimer fallback;
    fallback.setSingleShot(true);
    QObject::connect(&fallback, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    fallback.start(10000);
    // exec returns 0 from that pending quit. The 10 s fallback exits with 99 if none was queued.
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

// Empty WSNADSN and WSNADDR values make ReadCarrier warn under the host's caption before the
// question.
TEST_F(EndToEnd, NoCarrierWarnsAsksAndEndsTheNamedProcessOnNo) {
    startServer(kRules);
    writeFile(work_.filePath("hkcu.reg"), "[Software\\Tessvane\\Environment]\n\"WSNADSN\"=\"\"\n\"WSNADDR\"=\"\"\n");
    const QString wsnadsn = u("WSNADSN环境变量配置错误,请到菜单[系统管理]-[通讯设置]中进行WSNADSN环境变量配置！");
    {
        ModalAnswerer answers({QMessageBox::Ok, QMessageBox::Yes});
        EXPECT_EQ(run(Call{}, answers), 0);
        expectBoxes(answers.seen, {{hostTitle(), wsnadsn}, {u("系统警示"), kWarnQuestion}});
    }
    Victim victim(work_.path());
    ASSERT_TRUE(victim.running());
    ModalAnswerer answers({QMessageBox::Ok, QMessageBox::No});
    Call c;
    // Lower case here exercises the ASCII folding of the name match. On No the call returns 10,
    // and the victim must end by SIGKILL.
    c.exeName = victim.name().toLower();
    EXPECT_EQ(run(c, answers), 10);
    expectBoxes(answers.seen, {{hostTitle(), wsnadsn}, {u("系统警示"), kWarnQuestion}});
    EXPECT_TRUE(victim.killed());
}

// With the server dead, the connection test fails. The warning starts with the gateway's text,
// lists the causes, names the web address from UpGrade.ini, and then asks; No gives 11.
TEST_F(EndToEnd, FailedConnectionTestShowsTheGatewayText) {
    startServer(kRules);
    server_->kill();
    ModalAnswerer answers({QMessageBox::Ok, QMessageBox::No});
    EXPECT_EQ(run(Call{}, answers), 11);
    ASSERT_EQ(answers.seen.size(), 2);
    EXPECT_EQ(answers.seen[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(answers.seen[0].text.startsWith(u("连接失败：连接失败（网络不通或Tuxedo系统服务问题）!") + kCr + kCr +
                                                u("可能有以下几个原因：")))
        << answers.seen[0].text.toStdString();
    EXPECT_TRUE(answers.seen[0].text.contains(u("能正常登录网税系统(http://tax.example/)；")));
    EXPECT_EQ(answers.seen[1].text, kWarnQuestion);
    EXPECT_FALSE(QFile::exists(record_));
}

// A refused query shows "code:message" and then the question. An empty answer, or a single field
// equal to the host's version, shows only the question. No gives 20, and no downloader runs.
TEST_F(EndToEnd, FailedQueryShowsTheMessageAndAsks) {
    struct Case {
        const char* name;
        QByteArray rules;
        QList<QPair<QString, QString>> boxes;
    } cases[] = {
        {"refused version query",
         kRules + "[CONSOLE 1300101]\ncode = 0001\nmessage = \\s no version \\s\n",
         {{hostTitle(), u("0001:no version")}, {hostTitle(), kQueryQuestion}}},
        {"refused information query",
         "[upgrade]\nversion = 2.0\nrevision = r1\n[CONSOLE 1300106]\ncode = 0002\nmessage = busy\n",
         {{hostTitle(), u("0002:busy")}, {hostTitle(), kQueryQuestion}}},
        {"answer without a record", "[CONSOLE 1300101]\nbody =\n", {{hostTitle(), kQueryQuestion}}},
        {"single field equal to the version", "[CONSOLE 1300101]\nbody = 1.9~@~\n", {{hostTitle(), kQueryQuestion}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        server_.reset();
        startServer(k.rules);
        {
            ModalAnswerer answers({QMessageBox::Ok, QMessageBox::No}, QMessageBox::No);
            EXPECT_EQ(run(Call{}, answers), 20);
            expectBoxes(answers.seen, k.boxes);
        }
        // Here the question is answered Yes, and the same failure returns 0.
        ModalAnswerer answers({}, QMessageBox::Yes);
        EXPECT_EQ(run(Call{}, answers), 0);
        EXPECT_FALSE(QFile::exists(record_));
    }
}

// The machine-wide hive file cannot be parsed, so preparing the environment fails. That is
// reported in a warning box, and the question follows; No gives 10.
TEST_F(EndToEnd, UnwritableRegistryIsReportedAndAsked) {
    startServer(kRules);
    writeFile(work_.filePath("hklm.reg"), "no hive [[[\n");
    ModalAnswerer answers({QMessageBox::Ok, QMessageBox::No});
    EXPECT_EQ(run(Call{}, answers), 10);
    ASSERT_EQ(answers.seen.size(), 2);
    EXPECT_EQ(answers.seen[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(answers.seen[0].text.startsWith(u("通讯环境设置失败："))) << answers.seen[0].text.toStdString();
    EXPECT_EQ(answers.seen[1].text, kWarnQuestion);
}

TEST_F(EndToEnd, HostWithoutQtGetsAnApplicationAndCanCallTwice) {
    startServer("[upgrade]\nversion = 2.0\nrevision = r1\ninfo = x\n");
    QProcess host;
    host.setWorkingDirectory(cwd_);
    // The host without Qt runs in "cwd". Both of its calls must return 3 and leave its text empty.
    host.start(QStringLiteral(PLAIN_HOST), {"Host.exe", "APP", "1.9", "r5"});
    ASSERT_TRUE(host.waitForFinished(60000));
    EXPECT_EQ(host.exitCode(), 0);
    EXPECT_EQ(host.readAllStandardOutput(), "3:empty\n3:empty\n");
}

TEST(Library, ExportsExactlyTheTwoCalls) {
    // Only these two names may appear in the library's dynamic symbol table.
    EXPECT_EQ(testsupport::dynamicExports(UPGRADE_LIBRARY), (std::set<std::string>{"isnetworkok", "beginupgrade"}));
}

TEST(NetworkCheck, LoopbackIsReachableAnUnknownNameIsNot) {
    ModalAnswerer answers;
    // A name under ".invalid" cannot resolve, so the result is 0. processEvents lets any queued
    // box appear before the check that none did.
    EXPECT_EQ(isnetworkok("no-such-host.invalid", 500), 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(answers.seen.isEmpty());
    // Loopback is checked only where this machine allows ICMP sockets.
    if (!testsupport::icmpSocketPossible())
        GTEST_SKIP() << "this machine allows no ICMP socket";
    EXPECT_EQ(isnetworkok("127.0.0.1", 2000), 1);
}

} // namespace
