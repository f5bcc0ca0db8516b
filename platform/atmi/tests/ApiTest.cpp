// The client library's calls that need no server.

#include "LibraryExports.h"
#include "atmi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>

namespace {

char* carray(long size)
{
    // Allocates a CARRAY buffer, the only type tpalloc accepts.
    return tpalloc(const_cast<char*>("CARRAY"), nullptr, size);
}

// The XATMI calls of atmi.h and nothing else: a site may put another client
// in this library's place, and no C++ symbol of ours may bind to its code.
TEST(Library, ExportsExactlyTheCallsOfItsHeader)
{
    // The library's dynamic symbol table must hold exactly these eleven names.
    EXPECT_EQ(testsupport::dynamicExports(WTUXWS32_LIBRARY),
              (std::set<std::string>{"tpinit", "tpterm", "tpalloc", "tprealloc", "tpfree", "tpcall", "tuxputenv",
                                     "tuxgetenv", "gettperrno", "_tperrno_location", "tpstrerror"}));
}

TEST(Buffers, AllocateResizeFree)
{
    char* b = carray(16);
    ASSERT_NE(b, nullptr);
    std::memcpy(b, "0123456789abcdef", 16);
    // Growing to 1 MiB keeps the first 16 bytes, and writing the last byte checks that the new
    // size is usable.
    char* g = tprealloc(b, 1 << 20);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(std::memcmp(g, "0123456789abcdef", 16), 0);
    g[(1 << 20) - 1] = 'x';
    // Shrinking to 4 keeps the first four bytes.
    char* s = tprealloc(g, 4);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::memcmp(s, "0123", 4), 0);
    tpfree(s);
    // A zero-size buffer is still a real pointer that can be freed.
    char* empty = carray(0);
    EXPECT_NE(empty, nullptr);
    tpfree(empty);
}

TEST(Buffers, RefusedRequests)
{
    EXPECT_EQ(tpalloc(const_cast<char*>("STRING"), nullptr, 10), nullptr);
    EXPECT_EQ(gettperrno(), TPENOENT);
    EXPECT_EQ(tpalloc(nullptr, nullptr, 10), nullptr);
    EXPECT_EQ(gettperrno(), TPEINVAL);
    EXPECT_EQ(carray(-1), nullptr);
    EXPECT_EQ(gettperrno(), TPEINVAL);

    // A stack array was never registered, so tprealloc refuses it without touching it.
    char local[8];
    EXPECT_EQ(tprealloc(local, 16), nullptr);
    EXPECT_EQ(gettperrno(), TPEINVAL);
    EXPECT_EQ(tprealloc(nullptr, 16), nullptr);
    EXPECT_EQ(gettperrno(), TPEINVAL);
    // A negative size is refused and the buffer stays live, so it is freed below.
    char* b = carray(8);
    EXPECT_EQ(tprealloc(b, -1), nullptr);
    EXPECT_EQ(gettperrno(), TPEINVAL);
    tpfree(b);
    // Unknown pointers, null and a buffer already freed are ignored.
    tpfree(local);
    tpfree(nullptr);
    tpfree(b);
}

TEST(Environment, PutAndGet)
{
    char setting[] = "QWS_TEST_SETTING=//127.0.0.1:2048";
    ASSERT_EQ(tuxputenv(setting), 0);
    EXPECT_STREQ(tuxgetenv(const_cast<char*>("QWS_TEST_SETTING")), "//127.0.0.1:2048");
    // The setting reaches the process environment itself, so plain getenv sees it too.
    EXPECT_STREQ(std::getenv("QWS_TEST_SETTING"), "//127.0.0.1:2048");
    // An empty value keeps the name set and reads as "", while a name never set reads as null.
    char cleared[] = "QWS_TEST_SETTING=";
    ASSERT_EQ(tuxputenv(cleared), 0);
    EXPECT_STREQ(tuxgetenv(const_cast<char*>("QWS_TEST_SETTING")), "");
    EXPECT_EQ(tuxgetenv(const_cast<char*>("QWS_TEST_NEVER_SET")), nullptr);
    EXPECT_EQ(tuxgetenv(nullptr), nullptr);
    // A setting with no '=' and one with no name are both refused, as is null.
    char noValue[] = "QWS_TEST_SETTING";
    char noName[] = "=value";
    EXPECT_LT(tuxputenv(noValue), 0);
    EXPECT_LT(tuxputenv(noName), 0);
    EXPECT_LT(tuxputenv(nullptr), 0);
    ::unsetenv("QWS_TEST_SETTING");
}

TEST(Errors, NumbersAndTexts)
{
    // Error numbers are fixed values and are also the positions in the tpstrerror table.
    EXPECT_EQ(TPEINVAL, 4);
    EXPECT_EQ(TPENOENT, 6);
    EXPECT_EQ(TPEPROTO, 9);
    EXPECT_EQ(TPESVCFAIL, 11);
    EXPECT_EQ(TPETIME, 13);
    EXPECT_STREQ(tpstrerror(TPETIME), "TPETIME - timeout occurred");
    EXPECT_STREQ(tpstrerror(TPEMIB), "TPEMIB - administrative request failed");
    // Numbers out of range on either side get the fallback text.
    EXPECT_STREQ(tpstrerror(-1), "unknown error number");
    EXPECT_STREQ(tpstrerror(1000), "unknown error number");
}

TEST(Errors, ErrorNumberIsPerThread)
{
    // A failure in another thread sets only that thread's error number, leaving this one's
    // TPEINVAL.
    tpalloc(nullptr, nullptr, 1);
    ASSERT_EQ(tperrno, TPEINVAL);
    int other = -1;
    std::thread t([&other] {
        tpalloc(const_cast<char*>("FML32"), nullptr, 1);
        other = tperrno;
    });
    t.join();
    EXPECT_EQ(other, TPENOENT);
    EXPECT_EQ(gettperrno(), TPEINVAL);
}

TEST(Join, CallBeforeTpinitIsProtocolError)
{
    // Relies on no tpinit having run in this process; tpterm still succeeds while unjoined.
    char* in = carray(4);
    char* out = carray(4);
    long olen = 0;
    EXPECT_EQ(tpcall(const_cast<char*>("CONSOLE"), in, 4, &out, &olen, 0), -1);
    EXPECT_EQ(gettperrno(), TPEPROTO);
    EXPECT_EQ(tpterm(), 0);
    tpfree(in);
    tpfree(out);
}

}  // namespace
