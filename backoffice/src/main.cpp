// backoffice: the back-office server of the workstation protocol.
//
//   backoffice [--listen HOST:PORT] [--rules FILE] [options]
//
// Prints "listening HOST:PORT" on standard output once it accepts calls
// (port 0 picks a free port), then serves until SIGINT or SIGTERM.

#include "Rules.h"
#include "Server.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Set only by the signal handler and read by Server::run. It is atomic so the store made inside
// the handler is seen by the serving loop, which returns once it finds the flag true.
std::atomic<bool> g_stop{false};

// Does nothing but raise the flag. Shutdown then happens through run returning, after which main
// returns 0.
void onSignal(int)
{
    g_stop.store(true);
}

// Shared by --help, which exits 0, and by an unknown option, which exits 2. It writes to standard
// error, so standard output carries only the "listening" line.
void usage()
{
    std::fputs(
        "usage: backoffice [--listen HOST:PORT] [--rules FILE] [options]\n"
        "  --listen HOST:PORT       address to listen on (default 127.0.0.1:2048;\n"
        "                           port 0 picks a free port)\n"
        "  --rules FILE             rules file (default: none, built-in answers only)\n"
        "  --idle-timeout-ms N      close a connection idle this long between calls\n"
        "                           (default 300000)\n"
        "  --first-call-timeout-ms N  close a new connection that starts no call\n"
        "                           within N ms (default 5000)\n"
        "  --frame-timeout-ms N     limit for receiving one request and for the\n"
        "                           client taking one reply (default 30000)\n"
        "  --progress-interval-ms N  a request or reply in transfer must move\n"
        "  --progress-bytes N       N bytes (or finish) in every such interval,\n"
        "                           else the connection is closed (default 1024\n"
        "                           bytes per 2000 ms; 0 bytes: no such check)\n"
        "  --max-connections N      connections served at once (default 256)\n"
        "  --push-out-idle-ms N     when all are taken, a new client pushes out the\n"
        "                           longest idle one if it has been idle N ms\n"
        "                           (default 200)\n"
        "  --max-queued-output N    unsent reply bytes per connection beyond which\n"
        "                           its further calls are left unread (default 65536)\n"
        "  --max-request N          largest request payload in bytes (default 1048576)\n"
        "  --delay-ms N             delay every reply by N ms (tests)\n"
        "  --action NAME            treat every call with NAME: reply, drop, silent,\n"
        "                           short, partial, garbage, hugelength (tests)\n"
        "  --verbose                log every call on standard error\n",
        stderr);
}

// The whole text must be one base-10 number inside [min, max], with both ends included. "12x"
// fails on *end, "" fails because end == text, and an overflow fails through ERANGE. On failure
// out is left unchanged.
bool parseNumber(const char* text, long min, long max, long& out)
{
    char* end = nullptr;
    // strtol only sets errno on error, so a value left over from an earlier call would read as a
    // failure without this reset.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < min || v > max)
        return false;
    out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    backoffice::ServerOptions options;
    std::string rulesPath;
    // Options are applied in order, so a repeated option overrides the earlier one.
    // BackofficeProcess relies on this when it appends extraArgs last.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Consumes the next argument by advancing i, so the loop does not treat the value as an
        // option. A missing value ends the program with status 2.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "backoffice: %s needs a value\n", argv[i]);
                std::exit(2);
            }
            return argv[++i];
        };
        // The option name is taken before value() advances i, so the error message names the
        // option rather than its value.
        auto number = [&](long min, long max) {
            const char* name = argv[i];
            long v = 0;
            if (!parseNumber(value(), min, max, v)) {
                std::fprintf(stderr, "backoffice: bad value for %s\n", name);
                std::exit(2);
            }
            return v;
        };
        if (arg == "--listen") {
            const std::string a = value();
            // Splitting at the last colon lets a bracketed IPv6 host pass. For example, "[::1]:0"
            // gives the host "[::1]" and the port "0".
            const auto colon = a.rfind(':');
            long port = 0;
            if (colon == std::string::npos || !parseNumber(a.c_str() + colon + 1, 0, 65535, port)) {
                std::fprintf(stderr, "backoffice: --listen needs HOST:PORT\n");
                return 2;
            }
            options.host = a.substr(0, colon);
            // Strips the brackets, so "[::1]" becomes "::1". The size check leaves "[]" unchanged.
            if (options.host.size() > 2 && options.host.front() == '[' && options.host.back() == ']')
                options.host = options.host.substr(1, options.host.size() - 2);
            options.port = static_cast<std::uint16_t>(port);
        } else if (arg == "--rules") {
            rulesPath = value();
        } else if (arg == "--idle-timeout-ms") {
            // Each upper bound fits in int before the cast.
            options.idleTimeoutMs = static_cast<int>(number(1, 86400000));
        } else if (arg == "--first-call-timeout-ms") {
            options.firstCallTimeoutMs = static_cast<int>(number(1, 86400000));
        } else if (arg == "--frame-timeout-ms") {
            options.frameTimeoutMs = static_cast<int>(number(1, 3600000));
        } else if (arg == "--progress-interval-ms") {
            options.progressIntervalMs = static_cast<int>(number(1, 3600000));
        } else if (arg == "--progress-bytes") {
            // Zero is accepted here and, per the usage text, turns off the progress check.
            options.progressBytes = static_cast<std::size_t>(number(0, 16L * 1024 * 1024));
        } else if (arg == "--max-queued-output") {
            options.maxQueuedOutput = static_cast<std::size_t>(number(1, 64L * 1024 * 1024));
        } else if (arg == "--max-connections") {
            options.maxConnections = static_cast<std::size_t>(number(1, 4096));
        } else if (arg == "--push-out-idle-ms") {
            options.pushOutIdleMs = static_cast<int>(number(0, 3600000));
        } else if (arg == "--max-request") {
            options.maxRequest = static_cast<std::uint32_t>(number(0, 16L * 1024 * 1024));
        } else if (arg == "--delay-ms") {
            options.extraDelayMs = static_cast<int>(number(0, 3600000));
        } else if (arg == "--action") {
            const char* name = value();
            // An empty optional means the name matched no action.
            options.forcedAction = backoffice::parseAction(name);
            if (!options.forcedAction) {
                std::fprintf(stderr, "backoffice: unknown action %s\n", name);
                return 2;
            }
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--help" || arg == "-h") {
            usage();
            return 0;
        } else {
            std::fprintf(stderr, "backoffice: unknown option %s\n", argv[i]);
            usage();
            return 2;
        }
    }

    // Without --rules, a default-constructed Rules is used, which the usage text describes as
    // built-in answers only.
    backoffice::Rules rules;
    if (!rulesPath.empty()) {
        std::string error;
        auto loaded = backoffice::Rules::load(rulesPath, error);
        if (!loaded) {
            std::fprintf(stderr, "backoffice: %s\n", error.c_str());
            // Exit status 1 marks a failure to start, unlike status 2 for bad arguments.
            return 1;
        }
        rules = std::move(*loaded);
    }

    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // With SIGPIPE ignored, writing to a socket whose client has gone fails with an error instead
    // of killing the process.
    std::signal(SIGPIPE, SIG_IGN);

    backoffice::Server server(std::move(rules), options);
    std::string error;
    if (!server.listen(error)) {
        std::fprintf(stderr, "backoffice: %s\n", error.c_str());
        return 1;
    }
    // A colon in the host means an IPv6 literal, so the brackets removed earlier are added back.
    // The port printed comes from the server, so with port 0 it is the port actually bound.
    const bool v6 = options.host.find(':') != std::string::npos;
    std::printf("listening %s%s%s:%u\n", v6 ? "[" : "", options.host.c_str(), v6 ? "]" : "",
                static_cast<unsigned>(server.port()));
    // stdout is fully buffered when it is a pipe. Without this flush, a parent reading the port
    // would wait until exit.
    std::fflush(stdout);
    server.run(g_stop);
    return 0;
}
