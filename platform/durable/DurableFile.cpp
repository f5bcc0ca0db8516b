/*
 * Implements the temporary-file replacement. Writer::open creates a uniquely named file beside the
 * target, write streams bytes into it, and commit syncs it, closes it, renames it over the target
 * and syncs the folder. Each step first asks the fault hook whether to fail. Each failure goes
 * through fail, which records the step and removes the temporary file unless the rename has
 * already happened. replaceFile runs open, write and commit in that order on one Writer.
 */
#include "durable/DurableFile.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace quorin::durable {

namespace {

std::mutex g_hookMutex;
std::shared_ptr<const FaultHook> g_hook;
// Set only while a hook is installed, so injected costs one atomic load and no mutex when no test
// is injecting faults.
std::atomic<bool> g_hookSet{false};

// The injected errno for a step, or 0 to run it.
int injected(Step step, const std::string& target)
{
    if (!g_hookSet.load(std::memory_order_acquire))
        return 0;
    std::shared_ptr<const FaultHook> hook;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        // The shared_ptr copy keeps the hook alive while it runs outside the lock, even if
        // setFaultHook replaces it meanwhile.
        hook = g_hook;
    }
    return hook && *hook ? (*hook)(step, target) : 0;
}

// fsync on a file system that has no sync to offer.
bool syncUnsupported(int error)
{
    return error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP;
}

std::string folderOf(const std::string& path)
{
    // For example, "a.xml" gives ".", "/a.xml" gives "/", and "/tmp/d/a.xml" gives "/tmp/d".
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// "<target>.XXXXXX" with six random letters and digits.
std::string temporaryName(const std::string& target)
{
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    // sizeof counts the terminating NUL, so the range 0..61 covers exactly the 62 characters.
    std::uniform_int_distribution<int> pick(0, int(sizeof kChars) - 2);
    std::string name = target + '.';
    for (int i = 0; i < 6; ++i)
        name += kChars[pick(random)];
    return name;
}

}  // namespace

const char* stepName(Step step)
{
    switch (step) {
    case Step::Create: return "create";
    case Step::Write: return "write";
    case Step::Sync: return "sync";
    case Step::Close: return "close";
    case Step::Rename: return "rename";
    case Step::SyncFolder: return "sync the folder of";
    }
    return "write";
}

std::string systemText(int error)
{
    char buffer[256];
    // The GNU form returns the text (not always in buffer).
    const char* text = ::strerror_r(error, buffer, sizeof buffer);
    return text && *text ? std::string(text) : "error " + std::to_string(error);
}

std::string describe(const Failure& failure)
{
    return std::string("cannot ") + stepName(failure.step) + " " + failure.path + ": " + systemText(failure.error);
}

Writer::Writer(std::string target) : target_(std::move(target)) {}

Writer::~Writer()
{
    discard();
}

bool Writer::fail(Step step, int error, const std::string& path)
{
    failure_.step = step;
    // An errno of 0 becomes EIO, because failed() tests error != 0 and a failure must stay visible
    // to later calls.
    failure_.error = error ? error : EIO;
    failure_.path = path;
    if (!renamed_)
        discard();
    return false;
}

bool Writer::open()
{
    if (failed())
        return false;
    if (fd_ >= 0)
        return true;
    if (const int e = injected(Step::Create, target_))
        return fail(Step::Create, e, target_);
    struct stat st {};
    // stat follows a symbolic link, so for a link the mode copied below is that of the file the
    // link points to.
    const bool existing = ::stat(target_.c_str(), &st) == 0;
    // O_EXCL makes a name collision fail with EEXIST instead of opening someone else's file. A
    // fresh random name is then tried, up to 100 times.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temporaryName(target_);
        // A new file gets 0666 less the umask; one that replaces a file
        // gets that file's mode below, and no wider access meanwhile.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, existing ? 0600 : 0666);
        if (fd < 0) {
            if (errno == EEXIST || errno == EINTR)
                continue;
            return fail(Step::Create, errno, name);
        }
        fd_ = fd;
        temp_ = std::move(name);
        if (existing && ::fchmod(fd_, st.st_mode & 07777) != 0)
            return fail(Step::Create, errno, temp_);
        return true;
    }
    return fail(Step::Create, EEXIST, target_);
}

bool Writer::write(const void* data, size_t size)
{
    if (failed() || (fd_ < 0 && !open()))
        return false;
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        if (const int e = injected(Step::Write, target_))
            return fail(Step::Write, e, temp_);
        // write may accept fewer bytes than asked. The loop advances by what was written and asks
        // the hook again before each call.
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(Step::Write, errno, temp_);
        }
        if (n == 0)  // no progress on a regular file: no room left
            return fail(Step::Write, ENOSPC, temp_);
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool Writer::commit()
{
    if (failed() || (fd_ < 0 && !open()))
        return false;
    int e = injected(Step::Sync, target_);
    if (!e && ::fsync(fd_) != 0 && !syncUnsupported(errno))
        e = errno ? errno : EIO;
    if (e)
        return fail(Step::Sync, e, temp_);

    e = injected(Step::Close, target_);
    // fd_ is cleared whatever close returns, so discard never closes the same descriptor a second
    // time.
    const int rc = ::close(fd_);
    fd_ = -1;
    if (!e && rc != 0 && errno != EINTR)  // after EINTR the descriptor is closed on Linux
        e = errno ? errno : EIO;
    if (e)
        return fail(Step::Close, e, temp_);

    e = injected(Step::Rename, target_);
    if (!e && ::rename(temp_.c_str(), target_.c_str()) != 0)
        e = errno ? errno : EIO;
    if (e)
        return fail(Step::Rename, e, target_);
    // From here on the temporary name has become the target. Setting renamed_ and clearing temp_
    // keep discard and the destructor from unlinking it.
    renamed_ = true;
    temp_.clear();

    const std::string folder = folderOf(target_);
    e = injected(Step::SyncFolder, target_);
    if (!e) {
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) {
            e = errno ? errno : EIO;
        } else {
            // The directory fsync makes the rename itself durable. A file system that cannot sync
            // a directory counts as done.
            if (::fsync(dir) != 0 && !syncUnsupported(errno))
                e = errno ? errno : EIO;
            ::close(dir);
        }
    }
    if (e)
        return fail(Step::SyncFolder, e, folder);
    return true;
}

void Writer::discard()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // Reached from fail and from the destructor. After a successful rename temp_ is empty, so
    // nothing is removed.
    if (!temp_.empty() && !renamed_) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

bool replaceFile(const std::string& target, std::string_view bytes, Failure* failure)
{
    Writer writer(target);
    // The calls stop at the first failure, and the Writer's destructor then removes any temporary
    // file.
    if (writer.open() && writer.write(bytes.data(), bytes.size()) && writer.commit())
        return true;
    if (failure)
        *failure = writer.failure();
    return false;
}

void setFaultHook(FaultHook hook)
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_hook = hook ? std::make_shared<const FaultHook>(std::move(hook)) : nullptr;
    // The flag is stored after the pointer with release order, which pairs with the acquire load
    // in injected.
    g_hookSet.store(g_hook != nullptr, std::memory_order_release);
}

}  // namespace quorin::durable
