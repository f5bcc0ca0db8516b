#pragma once
// Replacing a file so that its name holds either the old bytes or all of the
// new ones, and a replacement reported as done survives a power cut.
//
// The bytes go to a temporary file beside the target ("<target>.XXXXXX",
// mode of the target when there is one, else 0666 less the umask). Every
// step is checked: each write (writes are unbuffered, so there is no later
// flush that could fail unseen), the sync of the file, its close, the rename
// over the target, and the sync of the folder after the rename. A failure
// names the step and the system's error number; before the rename the
// temporary file is removed and the target is untouched.
//
// A file system that cannot sync at all (fsync answers EINVAL or ENOTSUP)
// counts as synced: there is nothing more to ask of it.
//
// The writer does not resolve symbolic links: a link under the target's name
// is replaced by the new file, never written through.
//
// No Qt here: the registry stand-in uses this as well as the tools.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace quorin::durable {

enum class Step {
    Create,      // making the temporary file (and giving it its mode)
    Write,       // writing bytes into it
    Sync,        // fsync of the file
    Close,       // closing it (a network file system may report late errors here)
    Rename,      // renaming it over the target
    SyncFolder,  // fsync of the folder after the rename
};

struct Failure {
    Step step = Step::Create;
    int error = 0;     // errno of the step; never 0 after a failure
    std::string path;  // what the step worked on: the temporary file, the target or the folder
};

// "create", "write", "sync", "close", "rename", "sync the folder of".
const char* stepName(Step step);

// One line for logs and English texts: "cannot write <path>: <system text>".
std::string describe(const Failure& failure);

// The system's text for an error number (thread-safe).
std::string systemText(int error);

// Streams a new file into place.
class Writer {
public:
    explicit Writer(std::string target);
    ~Writer();  // a temporary file that was not renamed into place is removed
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Each returns false after a failure (then failure() says why, and every
    // later call returns false at once).
    bool open();
    bool write(const void* data, size_t size);
    // Sync, close, rename over the target, sync the folder.
    bool commit();
    // Gives up: closes and removes the temporary file (never the target).
    void discard();

    const Failure& failure() const { return failure_; }
    bool failed() const { return failure_.error != 0; }
    // The target was replaced: a failure after this point (SyncFolder) left
    // the new file under the target's name, not yet safe from a power cut.
    bool renamed() const { return renamed_; }
    const std::string& target() const { return target_; }

private:
    bool fail(Step step, int error, const std::string& path);
    std::string target_;
    std::string temp_;
    int fd_ = -1;
    bool renamed_ = false;
    Failure failure_;
};

// Writes `bytes` as the new content of `target`. False with `failure` set
// on failure (see Writer::renamed for a failure after the rename: the
// caller learns it from failure->step == Step::SyncFolder).
bool replaceFile(const std::string& target, std::string_view bytes, Failure* failure);

// For tests: consulted before every step (every write call, every sync,
// ...) in every thread with the step and the target's path; a non-zero
// answer is taken as that step's errno and the step is not performed. An
// empty hook ends the injection.
using FaultHook = std::function<int(Step step, const std::string& target)>;
void setFaultHook(FaultHook hook);

}  // namespace quorin::durable
