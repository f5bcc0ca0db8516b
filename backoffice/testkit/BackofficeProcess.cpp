#include "BackofficeProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#ifndef BACKOFFICE_PROGRAM
#error "BACKOFFICE_PROGRAM must name the built backoffice program"
#endif

namespace backoffice::testkit {

namespace {

// The stream check after write also catches a file that failed to open, since writing to a failed
// stream leaves it failed.
void writeFile(const std::string& path, std::string_view content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// Writes text into a fixed-width field, cut to width and padded with spaces. For example, put(s,
// 67, "5", 10) writes "5" followed by nine spaces. Callers size s beforehand so that every field
// lies inside it.
void put(std::string& s, std::size_t offset, std::string_view text, std::size_t width)
{
    std::string field(text.substr(0, width));
    field.resize(width, ' ');
    s.replace(offset, width, field);
}

}  // namespace

// mkdtemp makes a folder with a unique name. TMPDIR is used only when it is set and not empty.
TempRulesFile::TempRulesFile(std::string_view content)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/backoffice-rules-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder");
    dir_ = pattern;
    path_ = dir_ + "/test.rules";
    writeFile(path_, content);
}

// The files are unlinked before rmdir, because rmdir only removes an empty folder. Errors are
// ignored, so a destructor never throws.
TempRulesFile::~TempRulesFile()
{
    for (const auto& f : extra_)
        ::unlink(f.c_str());
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
}

// Rejecting slashes, ".", and ".." keeps the file inside dir_, where the destructor removes it.
// Adding the same name twice overwrites the file, and the second unlink then fails quietly.
std::string TempRulesFile::addFile(const std::string& name, std::string_view content)
{
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        throw std::invalid_argument("plain file name expected");
    const std::string path = dir_ + "/" + name;
    writeFile(path, content);
    extra_.push_back(path);
    return path;
}

std::string BackofficeProcess::program()
{
    return BACKOFFICE_PROGRAM;
}

BackofficeProcess::BackofficeProcess(const BackofficeOptions& options)
{
    // Port 0 makes the server pick a free port, which is read back below.
    std::vector<std::string> args = {program(), "--listen", "127.0.0.1:0"};
    if (!options.rulesFile.empty())
        args.insert(args.end(), {"--rules", options.rulesFile});
    if (!options.action.empty())
        args.insert(args.end(), {"--action", options.action});
    if (options.delayMs > 0)
        args.insert(args.end(), {"--delay-ms", std::to_string(options.delayMs)});
    if (options.idleTimeoutMs > 0)
        args.insert(args.end(), {"--idle-timeout-ms", std::to_string(options.idleTimeoutMs)});
    args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());
    // These pointers point into args, which stays unchanged until execv.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    // Both ends close on exec. dup2 gives the new standard output no close-on-exec flag, so the
    // program keeps only that copy of the write end.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // Recorded before fork so the child can tell whether the parent died before prctl took effect.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        // Child: only async-signal-safe calls until exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent is already gone, the death signal would never come, so the child quits
        // with 127.
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(fds[1], STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    // pid_ is set before reading so that kill() reaps the child on any failure below.
    pid_ = pid;

    // Read the "listening HOST:PORT" line.
    std::string line;
    // One deadline covers the whole loop, however many partial reads it takes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.startTimeoutMs);
    bool complete = false;
    // The loop ends on a newline, a timeout, end of file (the child exited or exec failed), a read
    // error, or more than 4096 bytes.
    while (!complete) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fds[0], POLLIN, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(left.count()));
        // After an interruption, the remaining time is recomputed on the next pass.
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            break;
        char buf[256];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        line.append(buf, static_cast<std::size_t>(n));
        complete = line.find('\n') != std::string::npos;
        if (line.size() > 4096)
            break;
    }
    ::close(fds[0]);
    const std::string prefix = "listening 127.0.0.1:";
    if (!complete || line.compare(0, prefix.size(), prefix) != 0) {
        kill();
        throw std::runtime_error("backoffice did not start: " + line.substr(0, line.find('\n')));
    }
    port_ = std::atoi(line.c_str() + prefix.size());
    if (port_ <= 0 || port_ > 65535) {
        kill();
        throw std::runtime_error("backoffice printed a bad port: " + line);
    }
    address_ = "127.0.0.1:" + std::to_string(port_);
}

namespace {
BackofficeOptions withRules(const std::string& rulesFile)
{
    BackofficeOptions options;
    options.rulesFile = rulesFile;
    return options;
}
}  // namespace

BackofficeProcess::BackofficeProcess(const std::string& rulesFile) : BackofficeProcess(withRules(rulesFile)) {}

BackofficeProcess::~BackofficeProcess()
{
    kill();
}

// Returns zeros when no child is running. VmRSS and VmHWM are in KiB, and atol skips the spaces
// after the colon.
ProcessUsage BackofficeProcess::usage() const
{
    ProcessUsage u;
    if (pid_ <= 0)
        return u;
    const std::string dir = "/proc/" + std::to_string(pid_);
    std::ifstream status(dir + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            u.rssKiB = std::atol(line.c_str() + 6);
        else if (line.rfind("VmHWM:", 0) == 0)
            u.peakRssKiB = std::atol(line.c_str() + 6);
    }
    // Fields 14 and 15 of stat, counted after the parenthesised command name.
    std::ifstream statFile(dir + "/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    // The command name may contain spaces or parentheses, so the last ')' is searched for. Two
    // characters after it, field 3 begins, which is why the count starts at 3.
    const auto close = stat.rfind(')');
    if (close != std::string::npos) {
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14)
                utime = std::stoull(field);
            if (i == 15)
                stime = std::stoull(field);
        }
        // utime and stime are in clock ticks. For example, 250 ticks at 100 ticks per second gives
        // 2.5 seconds.
        u.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    return u;
}

// waitpid reaps the child so that no zombie remains. Setting pid_ to -1 makes later calls,
// including the one in the destructor, do nothing.
void BackofficeProcess::kill()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

// Builds a 256-byte header followed by the body. The body length goes in as decimal text at offset
// 67, 10 wide. The trans code goes at offset 78, 8 wide, and is cut if longer.
std::string consoleRequest(std::string_view transCode, std::string_view body)
{
    std::string h(256, ' ');
    put(h, 0, "330000", 6);
    put(h, 6, "127.0.0.1", 15);
    put(h, 21, "testkit", 32);
    put(h, 53, "20240101", 8);
    put(h, 61, "120000", 6);
    put(h, 67, std::to_string(body.size()), 10);
    put(h, 77, "0", 1);
    put(h, 78, transCode, 8);
    put(h, 86, "0000", 4);
    put(h, 90, "0000", 4);
    put(h, 94, "0000", 4);
    h.append(body);
    return h;
}

// Builds a 128-byte header followed by the body. The trans code fills the first 4 bytes, and the
// header carries no body length.
std::string itaxctrlRequest(std::string_view transCode, std::string_view body)
{
    std::string h(128, ' ');
    put(h, 0, transCode, 4);
    put(h, 43, "20240101120000", 14);
    put(h, 89, "127.0.0.1", 15);
    h.append(body);
    return h;
}

}  // namespace backoffice::testkit
