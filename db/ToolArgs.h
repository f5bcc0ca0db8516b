#pragma once
// Command-line parsing shared by the two generator programs.

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace sampledata::tool {

/// Walks argv; `value()` takes the argument after an option.
class Args {
public:
    Args(int argc, char** argv) : argc_(argc), argv_(argv) {}
    bool more() const { return i_ < argc_; }
    std::string take() { return argv_[i_++]; }
    std::string value(const std::string& option) {
        if (i_ >= argc_) throw std::invalid_argument(option + " needs a value");
        return argv_[i_++];
    }
    std::int64_t number(const std::string& option, std::int64_t min) {
        std::string v = value(option);
        char* end = nullptr;
        long long n = std::strtoll(v.c_str(), &end, 10);
        if (v.empty() || *end || n < min)
            throw std::invalid_argument(option + ": not a number >= " + std::to_string(min) + ": " + v);
        return n;
    }

private:
    int argc_;
    char** argv_;
    int i_ = 1;
};

} // namespace sampledata::tool
