#include "durable/DurableFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace quorin::durable;

namespace {

std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const fs::path& p, const std::string& bytes)
{
    std::ofstream(p, std::ios::binary) << bytes;
}

std::vector<std::string> names(const fs::path& dir)
{
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(dir))
        v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

class DurableFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/durable-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        target_ = dir_ / "a.xml";
    }
    void TearDown() override
    {
        setFaultHook({});
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Fails `step` with `error` on its `nth` run for files named a.xml.
    static void failAt(Step step, int error, int nth = 1)
    {
        auto seen = std::make_shared<int>(0);
        setFaultHook([=](Step s, const std::string& target) {
            return s == step && fs::path(target).filename() == "a.xml" && ++*seen == nth ? error : 0;
        });
    }
    fs::path dir_, target_;
};

TEST_F(DurableFileTest, ReplacesTheTargetAndLeavesNoTemporaryFile)
{
    spit(target_, "old");
    ASSERT_EQ(::chmod(target_.c_str(), 0640), 0);
    Failure failure;
    ASSERT_TRUE(replaceFile(target_.string(), "new bytes", &failure)) << describe(failure);
    EXPECT_EQ(slurp(target_), "new bytes");
    struct stat st {};
    ASSERT_EQ(::stat(target_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the replaced file's mode is kept";
    EXPECT_EQ(names(dir_), std::vector<std::string>{"a.xml"});

    // A new file: 0666 less the umask.
    const mode_t mask = ::umask(022);
    ASSERT_TRUE(replaceFile((dir_ / "b.xml").string(), "", &failure));
    ::umask(mask);
    ASSERT_EQ(::stat((dir_ / "b.xml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_size, 0);
}

// Every step's failure is reported with its errno; before the rename the
// target keeps its old bytes, after it the new file stands (and the caller
// is told that only the folder sync failed). No temporary file is left.
TEST_F(DurableFileTest, EveryStepsFailureIsReportedAndCleanedUp)
{
    for (const int error : {ENOSPC, EIO, EDQUOT}) {
        for (const Step step : {Step::Create, Step::Write, Step::Sync, Step::Close, Step::Rename, Step::SyncFolder}) {
            SCOPED_TRACE(std::string(stepName(step)) + " " + systemText(error));
            spit(target_, "old");
            failAt(step, error);
            Failure failure;
            EXPECT_FALSE(replaceFile(target_.string(), "new", &failure));
            setFaultHook({});
            EXPECT_EQ(failure.step, step);
            EXPECT_EQ(failure.error, error);
            EXPECT_EQ(slurp(target_), step == Step::SyncFolder ? "new" : "old");
            EXPECT_EQ(names(dir_), std::vector<std::string>{"a.xml"});
            const std::string text = describe(failure);
            EXPECT_EQ(text.rfind(std::string("cannot ") + stepName(step) + " ", 0), 0u) << text;
            EXPECT_NE(text.find(systemText(error)), std::string::npos) << text;
            EXPECT_EQ(text.find("Unknown error"), std::string::npos) << text;
        }
    }
}

// A stream that runs out of room half way: the later write fails, the
// target stays as it was, and every further call refuses.
TEST_F(DurableFileTest, StreamFailingPartWayLeavesTheTarget)
{
    spit(target_, "old");
    failAt(Step::Write, ENOSPC, 2);
    Writer w(target_.string());
    ASSERT_TRUE(w.open());
    EXPECT_TRUE(w.write("first ", 6));
    EXPECT_FALSE(w.write("second", 6));
    EXPECT_FALSE(w.write("third", 5));
    EXPECT_FALSE(w.commit());
    EXPECT_EQ(w.failure().step, Step::Write);
    EXPECT_EQ(w.failure().error, ENOSPC);
    EXPECT_FALSE(w.renamed());
    EXPECT_EQ(slurp(target_), "old");
    EXPECT_EQ(names(dir_), std::vector<std::string>{"a.xml"});
}

TEST_F(DurableFileTest, RealFailuresAndUnfinishedWriters)
{
    Failure failure;
    EXPECT_FALSE(replaceFile((dir_ / "gone" / "a.xml").string(), "x", &failure));
    EXPECT_EQ(failure.step, Step::Create);
    EXPECT_EQ(failure.error, ENOENT);

    // A folder under the target's name cannot be replaced by a file.
    fs::create_directory(target_);
    EXPECT_FALSE(replaceFile(target_.string(), "x", &failure));
    EXPECT_EQ(failure.step, Step::Rename);
    EXPECT_TRUE(fs::is_directory(target_));
    fs::remove(target_);

    {
        Writer w(target_.string());
        ASSERT_TRUE(w.write("never committed", 15));
    }
    EXPECT_TRUE(fs::is_empty(dir_)) << "a writer left unfinished removes its temporary file";

    // A link under the target's name is replaced, not written through.
    spit(dir_ / "elsewhere", "kept");
    fs::create_symlink(dir_ / "elsewhere", target_);
    ASSERT_TRUE(replaceFile(target_.string(), "new", &failure));
    EXPECT_FALSE(fs::is_symlink(target_));
    EXPECT_EQ(slurp(target_), "new");
    EXPECT_EQ(slurp(dir_ / "elsewhere"), "kept");
}

}  // namespace
