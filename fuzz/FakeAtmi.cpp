/*
 * The workstation client's C entry points are faked in-process, driven by one shared Script.
 * tpalloc, tprealloc and tpfree record every buffer in a map from pointer to its exact size.
 * tpcall accepts only buffers from that map, records the service and request, then returns either
 * the scripted failure or the scripted reply. reset aborts if any buffer is still held, then
 * restores a default Script.
 */
#include "FakeAtmi.h"

#include "FuzzSupport.h"
#include "atmi/atmi.h"

#include <cstdlib>
#include <cstring>
#include <map>

namespace fakeatmi {
namespace {
// Built on first use, so the map exists whenever a C entry point is called.
std::map<char*, size_t>& buffers()
{
    static std::map<char*, size_t> b;
    return b;
}
// Both gettperrno and _tperrno_location expose this one value.
int lastError = 0;
}  // namespace

Script& script()
{
    static Script s;
    return s;
}

void reset()
{
    // Buffers still held here were leaked by the code under test.
    FUZZ_CHECK(buffers().empty());
    script() = Script{};
}

}  // namespace fakeatmi

using fakeatmi::buffers;
using fakeatmi::script;

extern "C" {

int tpinit(TPINIT*)
{
    return 0;
}

int tpterm(void)
{
    script().termCalled = true;
    return 0;
}

char* tpalloc(char* type, char*, long size)
{
    FUZZ_CHECK(type && std::strcmp(type, "CARRAY") == 0);
    // A negative size takes the same failure path as a scripted failAlloc, with TPEOS set.
    if (script().failAlloc || size < 0) {
        fakeatmi::lastError = TPEOS;
        return nullptr;
    }
    char* p = static_cast<char*>(std::malloc(static_cast<size_t>(size)));
    FUZZ_CHECK(p);
    buffers()[p] = static_cast<size_t>(size);
    script().live = buffers().size();
    return p;
}

char* tprealloc(char* ptr, long size)
{
    auto it = buffers().find(ptr);
    FUZZ_CHECK(it != buffers().end() && size >= 0);
    // The entry is removed before realloc because the block may move. The new pointer is then
    // recorded with its new size, and the buffer count stays the same.
    buffers().erase(it);
    char* q = static_cast<char*>(std::realloc(ptr, static_cast<size_t>(size)));
    FUZZ_CHECK(q);
    buffers()[q] = static_cast<size_t>(size);
    return q;
}

void tpfree(char* ptr)
{
    if (!ptr)
        return;
    auto it = buffers().find(ptr);
    // A null pointer has already returned above, so a pointer missing from the map means a foreign
    // or already freed buffer.
    FUZZ_CHECK(it != buffers().end());  // only our buffers, and only once
    buffers().erase(it);
    std::free(ptr);
    script().live = buffers().size();
}

int tpcall(char* svc, char* idata, long ilen, char** odata, long* olen, long)
{
    // The request length must fit in the size recorded for the input buffer. The output must be a
    // live buffer too.
    FUZZ_CHECK(svc && odata && *odata && olen && ilen >= 0);
    auto in = buffers().find(idata);
    FUZZ_CHECK(in != buffers().end() && static_cast<size_t>(ilen) <= in->second);
    FUZZ_CHECK(buffers().count(*odata) == 1);
    script().service = svc;
    script().request.assign(idata, static_cast<size_t>(ilen));
    // A scripted failure still leaves the service and request recorded for the test to inspect.
    if (script().callResult != 0) {
        fakeatmi::lastError = TPESYSTEM;
        return script().callResult;
    }
    const std::string& reply = script().reply;
    // The output grows only when the reply is larger than its recorded size: a 10-byte reply into
    // a 4-byte buffer reallocates it to 10 bytes, and *odata then points to the new block.
    if (reply.size() > buffers()[*odata])
        *odata = tprealloc(*odata, static_cast<long>(reply.size()));
    // An empty reply copies nothing and sets *olen to 0.
    if (!reply.empty())
        std::memcpy(*odata, reply.data(), reply.size());
    *olen = static_cast<long>(reply.size());
    return 0;
}

int tuxputenv(char*)
{
    return 0;
}
char* tuxgetenv(char*)
{
    return nullptr;
}
int gettperrno(void)
{
    return fakeatmi::lastError;
}
int* _tperrno_location(void)
{
    return &fakeatmi::lastError;
}
char* tpstrerror(int)
{
    static char text[] = "fake client";
    return text;
}

}  // extern "C"
