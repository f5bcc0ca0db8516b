#pragma once
// Small helpers for the service-library tests: a scratch folder with its own
// registry files, environment overrides, GBK literals and an OpenSSL
// configuration without MD5.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iconv.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quorin::testing {

// UTF-8 text (as written in the test source) in GBK bytes.
inline std::string gbk(std::string_view utf8) {
    iconv_t cd = ::iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("no GBK converter");
    std::string in(utf8), out(in.size() * 2 + 4, '\0');
    char* ip = in.data();
    char* op = out.data();
    size_t il = in.size(), ol = out.size();
    size_t rc = ::iconv(cd, &ip, &il, &op, &ol);
    ::iconv_close(cd);
    if (rc == static_cast<size_t>(-1))
        throw std::runtime_error("not convertible to GBK");
    out.resize(out.size() - ol);
    return out;
}

// Whether bytes are whole GBK text: no character cut in two, at the end or
// anywhere else.
inline bool isWholeGbk(std::string_view bytes) {
    iconv_t cd = ::iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("no GBK converter");
    std::string in(bytes), out(in.size() * 3 + 4, '\0');
    char* ip = in.data();
    char* op = out.data();
    size_t il = in.size(), ol = out.size();
    size_t rc = ::iconv(cd, &ip, &il, &op, &ol);
    ::iconv_close(cd);
    return rc != static_cast<size_t>(-1) && il == 0;
}

// Sets (or, with nullopt, removes) an environment variable and restores the
// old value at scope end.
class EnvGuard {
public:
    EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~EnvGuard() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A fresh folder, removed with everything in it at scope end; both registry
// roots point into it meanwhile.
class ScratchDir {
public:
    ScratchDir() {
        char tmpl[] = "/tmp/svc-test-XXXXXX";
        if (!::mkdtemp(tmpl))
            throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
        ::chmod(tmpl, 0755);
        hklm_.emplace("QUORIN_REGISTRY_HKLM", (path_ / "hklm.reg").string());
        hkcu_.emplace("QUORIN_REGISTRY_HKCU", (path_ / "hkcu.reg").string());
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path hklm() const { return path_ / "hklm.reg"; }

    std::filesystem::path write(const std::string& name, const std::string& contents) const {
        std::filesystem::path p = path_ / name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << contents;
        return p;
    }

private:
    std::filesystem::path path_;
    std::optional<EnvGuard> hklm_, hkcu_;
};

// An OpenSSL configuration that offers only FIPS-approved algorithms, so no
// MD5 (OPENSSL_CONF or OSSL_LIB_CTX_load_config).
inline constexpr char kFipsOnlyOpensslConfig[] = "openssl_conf = openssl_init\n"
                                                 "[openssl_init]\n"
                                                 "alg_section = evp_properties\n"
                                                 "[evp_properties]\n"
                                                 "default_properties = fips=yes\n";

} // namespace quorin::testing
