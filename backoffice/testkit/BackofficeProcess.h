#pragma once
// Test kit: runs the real `backoffice` server as a child process for the
// duration of a test.
//
// Link the static library `backoffice_testkit` (and `wtuxws32` for the
// client). Typical use in a GoogleTest:
//
//   #include "testkit/BackofficeProcess.h"
//   using backoffice::testkit::BackofficeProcess;
//   using backoffice::testkit::TempRulesFile;
//
//   TempRulesFile rules(
//       "[CONSOLE 1234567]\n"
//       "code = 0000\n"
//       "body = hello~@~\n");
//   BackofficeProcess server(rules.path());
//
// Other settings go through BackofficeOptions, filled field by field
// (designated initializers draw -Wmissing-field-initializers from GCC):
//
//   BackofficeOptions options;
//   options.rulesFile = rules.path();
//   options.action = "silent";
//   BackofficeProcess silent(options);
//   std::string env = "WSNADDR=" + server.wsnaddr();     // "//127.0.0.1:PORT"
//   tuxputenv(env.data());
//   ASSERT_EQ(tpinit(nullptr), 0);
//
// The server always listens on 127.0.0.1 with a port it picks itself; the
// constructor waits (at most startTimeoutMs) until it accepts calls, and the
// destructor kills it (SIGKILL) and reaps it. Construction failures throw
// std::runtime_error.
//
// Misbehaviour for tests, for every call (`action`, `delayMs`) or for one
// transaction code (keys `action`, `delay_ms`, `pad_to`, `short_length`,
// `outcome` of a rule, see docs/backoffice-rules.md):
//   "drop"        close the connection without answering  -> TPESYSTEM
//   "silent"      never answer                            -> TPETIME
//   "short"       a reply of short_length (10) bytes, shorter than any header
//   "partial"     announce the whole reply, send half, close -> TPESYSTEM
//   "garbage"     bytes that are no frame                 -> TPEPROTO
//   "hugelength"  a reply length above every limit        -> TPEPROTO
//   pad_to = N    a reply body of N bytes (larger than a caller's buffer)
// Keep the client's limits short in such tests, e.g.
//   tuxputenv("WSCALLTIMEOUT_MS=300").
//
// Rules, services and built-in answers ("1300001", "1300101", "1300106"):
// docs/backoffice-rules.md. Wire format: docs/wire-protocol.md.

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace backoffice::testkit {

// A rules file with the given bytes in a fresh temporary folder; both are
// removed on destruction.
class TempRulesFile {
public:
    explicit TempRulesFile(std::string_view content);
    ~TempRulesFile();
    TempRulesFile(const TempRulesFile&) = delete;
    TempRulesFile& operator=(const TempRulesFile&) = delete;

    const std::string& path() const { return path_; }
    // The folder of the file; body_file and binary_file are read from there.
    const std::string& dir() const { return dir_; }
    // Writes another file into the same folder (removed with it); returns its path.
    std::string addFile(const std::string& name, std::string_view content);

private:
    std::string dir_;
    std::string path_;
    std::vector<std::string> extra_;
};

struct BackofficeOptions {
    std::string rulesFile;               // empty: built-in answers only
    std::string action;                  // empty, or one of the actions above, for every call
    int delayMs = 0;                     // added before every reply
    int idleTimeoutMs = 0;               // 0: the server's default
    std::vector<std::string> extraArgs;  // further command-line options
    int startTimeoutMs = 10000;
};

// Resource use of a running process, from /proc.
struct ProcessUsage {
    long rssKiB = 0;        // resident now
    long peakRssKiB = 0;    // highest resident so far
    double cpuSeconds = 0;  // user and system time so far
};

class BackofficeProcess {
public:
    explicit BackofficeProcess(const BackofficeOptions& options = {});
    // The server with this rules file and otherwise default options.
    explicit BackofficeProcess(const std::string& rulesFile);
    ~BackofficeProcess();
    BackofficeProcess(const BackofficeProcess&) = delete;
    BackofficeProcess& operator=(const BackofficeProcess&) = delete;

    // "127.0.0.1:PORT"
    const std::string& address() const { return address_; }
    // "//127.0.0.1:PORT", the form WSNADDR takes
    std::string wsnaddr() const { return "//" + address_; }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }

    // The server's memory and processor time so far (zeros once stopped).
    ProcessUsage usage() const;

    // Stops the server now (its port then refuses connections).
    void kill();

    // Path of the built backoffice program.
    static std::string program();

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string address_;
};

// A request for "CONSOLE": the 256-byte header (TransCode at 78, ReturnCode
// "0000" at 86, the other fields filled plausibly) followed by body.
std::string consoleRequest(std::string_view transCode, std::string_view body);
// A request for "ITAXCTRL": the 128-byte header (TransCode at 0) and body.
std::string itaxctrlRequest(std::string_view transCode, std::string_view body);

}  // namespace backoffice::testkit
