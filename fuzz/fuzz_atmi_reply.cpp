// Fuzzes the workstation client's reading of reply frames: the header
// decoder on its own, and tpcall against a listener on 127.0.0.1 (port chosen
// by the system) that answers every call with the fuzz bytes and closes.
//
// Input: flags, reply-buffer size / 4, then the reply bytes. Flag bits make
// the bytes easier to accept: 1 copies the call id of the call, 2 writes a
// valid magic, version and kind, 4 clears the service length, 8 sets the
// payload length to the bytes that follow the header.
#include "FuzzSupport.h"
#include "atmi.h"
#include "wire/WireFrame.h"

#include <arpa/inet.h>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// This state is shared by the fuzz thread and the accept thread. The mutex guards reply and flags;
// fd and port are set once, before the accept thread starts.
struct Listener {
    int fd = -1;
    int port = 0;
    std::mutex mutex;
    std::string reply;  // bytes for the next call
    uint8_t flags = 0;
};

Listener& listener()
{
    static Listener l;
    return l;
}

// Keeps receiving until n bytes have arrived, waiting at most 5 s each time. It returns false on
// timeout, error or peer close, so serve drops a call that never completes.
bool readExact(int fd, char* p, size_t n)
{
    while (n > 0) {
        pollfd w{fd, POLLIN, 0};
        if (::poll(&w, 1, 5000) <= 0)
            return false;
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Big-endian: 0x01020304 becomes the bytes 01 02 03 04.
void putU32(char* out, uint32_t v)
{
    out[0] = static_cast<char>(v >> 24);
    out[1] = static_cast<char>(v >> 16);
    out[2] = static_cast<char>(v >> 8);
    out[3] = static_cast<char>(v);
}

// One connection: read one call frame, answer with the scripted bytes, close.
void serve(int c)
{
    char head[qws::kHeaderSize];
    if (!readExact(c, head, sizeof head)) {
        ::close(c);
        return;
    }
    // Byte 7 of the call header is the service-name length, and bytes 8 to 11 hold the payload
    // length. The whole call is read before any reply, so "CONSOLE" plus an 8-byte payload means
    // 15 more bytes.
    const size_t svcLength = static_cast<uint8_t>(head[7]);
    const uint32_t payload = (uint32_t{static_cast<uint8_t>(head[8])} << 24) |
                             (uint32_t{static_cast<uint8_t>(head[9])} << 16) |
                             (uint32_t{static_cast<uint8_t>(head[10])} << 8) | uint32_t{static_cast<uint8_t>(head[11])};
    std::string rest(svcLength + payload, '\0');
    if (!readExact(c, rest.data(), rest.size())) {
        ::close(c);
        return;
    }
    std::string reply;
    uint8_t flags;
    {
        std::lock_guard lock(listener().mutex);
        reply = listener().reply;
        flags = listener().flags;
    }
    // The flag edits write inside the header, so a reply shorter than a header is sent unchanged.
    if (reply.size() >= qws::kHeaderSize) {
        if (flags & 1)
            std::memcpy(reply.data() + 12, head + 12, 4);
        if (flags & 2) {
            std::memcpy(reply.data(), "QWSF", 4);
            reply[4] = 1;
            reply[5] = 2;
        }
        if (flags & 4)
            reply[7] = 0;
        // Announces exactly the bytes after the header: 20 trailing bytes give payload length 20.
        if (flags & 8)
            putU32(reply.data() + 8, static_cast<uint32_t>(reply.size() - qws::kHeaderSize));
    }
    size_t at = 0;
    while (at < reply.size()) {
        const ssize_t n = ::send(c, reply.data() + at, reply.size() - at, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        at += static_cast<size_t>(n);
    }
    ::shutdown(c, SHUT_WR);
    // Wait for the client to close its side, so no reset overtakes the reply.
    char sink[256];
    pollfd w{c, POLLIN, 0};
    while (::poll(&w, 1, 5000) > 0 && ::recv(c, sink, sizeof sink, 0) > 0) {
    }
    ::close(c);
}

// Binding loopback port 0 lets the system pick a free port, which getsockname reads back. The
// detached thread accepts forever and serves one connection at a time.
void startListener()
{
    Listener& l = listener();
    l.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    FUZZ_CHECK(l.fd >= 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    FUZZ_CHECK(::bind(l.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
    FUZZ_CHECK(::listen(l.fd, 16) == 0);
    socklen_t len = sizeof a;
    FUZZ_CHECK(::getsockname(l.fd, reinterpret_cast<sockaddr*>(&a), &len) == 0);
    l.port = ntohs(a.sin_port);
    std::thread([fd = l.fd] {
        for (;;) {
            const int c = ::accept(fd, nullptr, nullptr);
            if (c >= 0)
                serve(c);
        }
    }).detach();
}

// Request and reply buffers are both allocated as CARRAY through the client's own tpalloc.
char* carray(long size)
{
    return tpalloc(const_cast<char*>("CARRAY"), nullptr, size);
}

// Reverses putU32; the caller must ensure at+3 lies inside s.
uint32_t getU32(const std::string& s, size_t at)
{
    return (uint32_t{static_cast<uint8_t>(s[at])} << 24) | (uint32_t{static_cast<uint8_t>(s[at + 1])} << 16) |
           (uint32_t{static_cast<uint8_t>(s[at + 2])} << 8) | uint32_t{static_cast<uint8_t>(s[at + 3])};
}

// For each kind, a header the decoder accepts must respect the service-length and payload limits
// and re-encode to the same bytes. Rejected headers are skipped.
void checkDecoder(const uint8_t* bytes, uint32_t maxPayload)
{
    for (qws::Kind kind : {qws::Kind::Call, qws::Kind::Reply}) {
        qws::FrameHeader h;
        if (qws::decodeHeader(bytes, kind, maxPayload, h) != qws::DecodeError::None)
            continue;
        FUZZ_CHECK(h.kind == kind && h.payloadLength <= maxPayload && h.payloadLength <= qws::kMaxPayload);
        FUZZ_CHECK(kind == qws::Kind::Call ? (h.serviceLength >= 1 && h.serviceLength <= qws::kMaxServiceName)
                                           : h.serviceLength == 0);
        uint8_t again[qws::kHeaderSize];
        qws::encodeHeader(h, again);
        FUZZ_CHECK(std::memcmp(again, bytes, qws::kHeaderSize) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    startListener();
    const std::string addr = "WSNADDR=//127.0.0.1:" + std::to_string(listener().port);
    ::setenv("WSNADDR", addr.c_str() + 8, 1);
    ::setenv("WSCALLTIMEOUT_MS", "10000", 1);
    FUZZ_CHECK(tpinit(nullptr) == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const uint8_t flags = in.byte();
    // The second byte times 4 is the reply buffer size, so 5 gives 20 bytes. The decoder's payload
    // limit is that size shifted left by 12, here 81920, and it is 0 when the byte is 0.
    const long outSize = long{in.byte()} * 4;
    const std::string_view bytes = in.rest();

    if (bytes.size() >= qws::kHeaderSize)
        checkDecoder(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(outSize) << 12);

    {
        std::lock_guard lock(listener().mutex);
        listener().reply.assign(bytes);
        listener().flags = flags;
    }
    static char service[] = "CONSOLE";
    char* request = carray(8);
    FUZZ_CHECK(request);
    std::memcpy(request, "ping1234", 8);
    char* reply = carray(outSize);
    FUZZ_CHECK(reply);
    long length = -1;
    const int rc = tpcall(service, request, 8, &reply, &length, 0);
    const int err = gettperrno();

    // A successful call or a service failure both delivered a reply. The local copy gets the same
    // flag-8 length edit so that announced matches what was sent. The other flags are not
    // reapplied, which is why the magic and service-length checks hold only when flag 2 or flag 4
    // was clear.
    if (rc == 0 || err == TPESVCFAIL) {
        // Delivered: exactly the announced payload of a well-formed reply.
        std::string sent;
        {
            std::lock_guard lock(listener().mutex);
            sent = listener().reply;
        }
        FUZZ_CHECK(sent.size() >= qws::kHeaderSize);
        if (flags & 8)
            putU32(sent.data() + 8, static_cast<uint32_t>(sent.size() - qws::kHeaderSize));
        const uint32_t announced = getU32(sent, 8);
        FUZZ_CHECK((flags & 2) || sent.compare(0, 6, std::string("QWSF\x01\x02", 6)) == 0);
        FUZZ_CHECK((flags & 4) || sent[7] == 0);
        // Byte 6 of the reply carries the outcome, and it must agree with the return code.
        FUZZ_CHECK(static_cast<uint8_t>(sent[6]) == (rc == 0 ? qws::kOutcomeOk : qws::kOutcomeServiceFail));
        FUZZ_CHECK(length >= 0 && static_cast<uint64_t>(length) == announced);
        FUZZ_CHECK(sent.size() >= qws::kHeaderSize + announced);
        FUZZ_CHECK(announced == 0 || std::memcmp(reply, sent.data() + qws::kHeaderSize, announced) == 0);
    } else {
        FUZZ_CHECK(rc == -1);
        FUZZ_CHECK(err == TPEPROTO || err == TPESYSTEM || err == TPENOENT || err == TPESVCERR || err == TPELIMIT);
    }
    tpfree(request);
    // tpcall may have grown the reply buffer, so this frees the pointer it handed back.
    tpfree(reply);
    return 0;
}
