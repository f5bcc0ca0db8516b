#pragma once
// Small helpers shared by the fuzz targets: a private scratch folder, files
// written from fuzz bytes, and a reader that splits one input into fields.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

namespace fuzz {

// Stops the run with a message when an expected property does not hold;
// libFuzzer reports the abort and saves the input.
#define FUZZ_CHECK(cond)                                                                                               \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                              \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)

// A folder of this process, made once (under /dev/shm when there is one, so
// the per-input files stay in memory) and removed at exit.
inline const std::string& scratchDir()
{
    static const std::string dir = [] {
        const char* base =
            ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
        std::string templ = std::string(base) + "/receipt-fuzz-XXXXXX";
        if (!::mkdtemp(templ.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        static std::string removeAtExit;
        removeAtExit = templ;
        std::atexit([] {
            const std::string cmd = "rm -rf '" + removeAtExit + "'";
            if (std::system(cmd.c_str()) != 0) {
            }
        });
        return templ;
    }();
    return dir;
}

// Writes bytes to name inside the scratch folder; returns the full path.
inline std::string writeScratch(const std::string& name, std::string_view bytes)
{
    const std::string path = scratchDir() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::abort();
    }
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::perror(path.c_str());
        std::abort();
    }
    std::fclose(f);
    return path;
}

// Consumes one input front to back: small integers, and fields ended by a
// separator byte (the last field takes the rest).
class Input {
public:
    Input(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

    uint8_t byte()
    {
        if (rest_.empty())
            return 0;
        const uint8_t b = static_cast<uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return b;
    }
    uint16_t u16() { return static_cast<uint16_t>(byte() << 8 | byte()); }

    // Up to the next separator (not included); all of the rest when there is none.
    std::string_view field(char separator)
    {
        const size_t at = rest_.find(separator);
        std::string_view f = rest_.substr(0, at);
        rest_ = at == std::string_view::npos ? std::string_view() : rest_.substr(at + 1);
        return f;
    }
    std::string_view rest()
    {
        std::string_view r = rest_;
        rest_ = {};
        return r;
    }
    bool empty() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

}  // namespace fuzz
