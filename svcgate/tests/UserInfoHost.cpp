// A host program that makes one SendDeptGetUserInfo call and reports it, so
// that a test can run the library in a process of its own: the crypto
// configuration (OPENSSL_CONF) is read once per process.
//
//   svc_gate_userinfo_host LIBRARY ADDRESSFILE CARRIER USER PASSWORD
//
// Prints one line: the result, the status, "untouched" or "written" for the
// reply buffer, and the message buffer's text in hexadecimal ("-" when empty).
// The message buffer is exactly 106 bytes, the length the callers are told.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <memory>

namespace {

using SendDeptGetUserInfoFn = int32_t (*)(const char*, const char*, const char*, const char*,
                                          const char*, int32_t*, char**, char*, int32_t, int32_t*);

constexpr char kCanary = '\x5A';

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s LIBRARY ADDRESSFILE CARRIER USER PASSWORD\n", argv[0]);
        return 2;
    }
    void* library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s\n", ::dlerror());
        return 2;
    }
    auto call = reinterpret_cast<SendDeptGetUserInfoFn>(::dlsym(library, "SendDeptGetUserInfo"));
    if (!call) {
        std::fprintf(stderr, "no SendDeptGetUserInfo\n");
        return 2;
    }

    std::unique_ptr<char[]> message(new char[106]);
    std::memset(message.get(), 0, 106);
    char* messagePtr = message.get();
    char reply[1024];
    std::memset(reply, kCanary, sizeof reply);
    int32_t status = 12345, length = 12345;
    const int32_t result = call(argv[4], argv[5], "extra", argv[2], argv[3], &status, &messagePtr,
                                reply, 511, &length);

    bool untouched = length == 12345;
    for (char c : reply)
        untouched = untouched && c == kCanary;
    std::printf("%d %d %s ", static_cast<int>(result), static_cast<int>(status),
                untouched ? "untouched" : "written");
    if (!message[0])
        std::printf("-");
    for (const char* p = message.get(); *p; ++p)
        std::printf("%02X", static_cast<unsigned char>(*p));
    std::printf("\n");
    return 0;
}
