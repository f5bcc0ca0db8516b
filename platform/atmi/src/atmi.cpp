// libwtuxws32: the XATMI workstation client, speaking the framed protocol of
// docs/wire-protocol.md to the back-office server.

#include "atmi.h"

#include "wire/ClientLimits.h"
#include "wire/Io.h"
#include "wire/WireFrame.h"
#include "wire/WsnAddr.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Per-thread error number read by gettperrno and through _tperrno_location; each failing call sets
// it, and successful calls leave it as it was.
thread_local int t_tperrno = 0;

// Records err for the calling thread and gives the -1 that the int-returning calls return on
// failure.
int failWith(int err)
{
    t_tperrno = err;
    return -1;
}

// ---------------------------------------------------------------- buffers

// Every live tpalloc buffer and its usable size. Pointers that are not in
// this table are refused without being touched.
struct BufferTable {
    std::mutex mutex;
    // The key is the pointer handed to the caller; the value is the size asked for, without the
    // spare byte.
    std::unordered_map<char*, std::size_t> sizes;
};

BufferTable& buffers()
{
    // Built on first use; every buffer call shares this one table and its mutex.
    static BufferTable table;
    return table;
}

// Copies the registered size of p into size; false, with size untouched, when p was never handed
// out or has been freed.
bool bufferSize(char* p, std::size_t& size)
{
    auto& t = buffers();
    std::lock_guard lock(t.mutex);
    const auto it = t.sizes.find(p);
    if (it == t.sizes.end())
        return false;
    size = it->second;
    return true;
}

char* allocateBuffer(std::size_t size)
{
    // One spare byte keeps a zero-size buffer a distinct pointer.
    auto* p = static_cast<char*>(std::calloc(size + 1, 1));
    if (p == nullptr)
        return nullptr;
    auto& t = buffers();
    std::lock_guard lock(t.mutex);
    t.sizes[p] = size;
    return p;
}

// Resizes a registered buffer; nullptr (old buffer intact) on failure.
char* resizeBuffer(char* p, std::size_t size)
{
    auto& t = buffers();
    std::lock_guard lock(t.mutex);
    const auto it = t.sizes.find(p);
    if (it == t.sizes.end())
        return nullptr;
    const std::size_t old = it->second;
    // The lock is held across realloc, so no other thread can look up or free p while it may be
    // moving.
    auto* q = static_cast<char*>(std::realloc(p, size + 1));
    if (q == nullptr)
        return nullptr;
    // Growing zeroes from the old end through the spare byte: going from 16 to 1048576 clears
    // 1048561 bytes from offset 16.
    if (size > old)
        std::memset(q + old, 0, size - old + 1);
    // Erasing before inserting keeps the entry right when realloc returns the same pointer.
    t.sizes.erase(it);
    t.sizes[q] = size;
    return q;
}

// ---------------------------------------------------------------- client

std::mutex& envMutex()
{
    // Serialises readEnv, tuxputenv and tuxgetenv around the process environment.
    static std::mutex m;
    return m;
}

std::string readEnv(const char* name, bool& present)
{
    // The value is copied while locked, so a later tuxputenv cannot change what the caller holds.
    std::lock_guard lock(envMutex());
    const char* v = std::getenv(name);
    present = v != nullptr;
    return v != nullptr ? std::string(v) : std::string();
}

// Process-wide connection state. tpinit, tpterm and tpcall each hold mutex for their whole run, so
// calls from several threads go one at a time over the one socket.
struct Client {
    std::mutex mutex;
    // Set only by a successful tpinit; tpcall refuses with TPEPROTO while it is false.
    bool joined = false;
    qws::Fd fd;
    std::vector<qws::Endpoint> endpoints;  // in the order tpinit chose
    std::size_t current = 0;               // endpoint of the open connection
    atmi::Limits limits;
    // Tags each request, and the reply must carry the same number; it starts at 1 and wraps as an
    // unsigned 32-bit value.
    std::uint32_t nextCallId = 1;
    // Reused by every tpcall for its first read, so its capacity carries over between calls.
    std::vector<char> staging;
    // Source of the random order parseWsnaddr gives to the members of a WSNADDR group.
    std::mt19937 rng{std::random_device{}()};

    // Tries the endpoints in order, starting with `first`. True when connected.
    bool connect(std::size_t first)
    {
        // The old connection is dropped first, so a failure leaves fd invalid and the next tpcall
        // tries again.
        fd.reset();
        for (std::size_t i = 0; i < endpoints.size(); ++i) {
            // Wraps round the list: with three endpoints and first at 2, the order tried is 2, 0,
            // 1.
            const std::size_t k = (first + i) % endpoints.size();
            bool timedOut = false;
            std::string error;
            qws::Fd c = qws::connectTo(endpoints[k].host, endpoints[k].port, limits.connectMs, timedOut, error);
            if (c.valid()) {
                fd = std::move(c);
                current = k;
                return true;
            }
        }
        return false;
    }

    // A kept connection that the server has closed (or that holds unread
    // bytes, which would put the stream out of step) is replaced.
    bool ensureConnection()
    {
        if (fd.valid()) {
            pollfd p{fd.get(), POLLIN, 0};
            // A zero-timeout poll returns 0 only when nothing is readable. Readable data, a hangup
            // or a poll error all lead to a new connection, starting with the endpoint last used.
            if (::poll(&p, 1, 0) == 0)
                return true;
        }
        return connect(current);
    }
};

Client& client()
{
    static Client c;
    return c;
}

// Payload bytes the first receive asks for beyond the header.
constexpr std::size_t kFirstRead = 16 * 1024;
// Flags tpcall accepts; any other bit gives TPEINVAL.
constexpr long kKnownFlags = TPNOBLOCK | TPSIGRSTRT | TPNOTRAN | TPNOTIME | TPNOCHANGE;

}  // namespace

extern "C" {

int tpinit(TPINIT* /*tpinfo*/)
{
    // Any earlier connection is dropped and the client left unjoined first, so after a failed
    // tpinit, tpcall refuses with TPEPROTO.
    Client& c = client();
    std::lock_guard lock(c.mutex);
    c.fd.reset();
    c.joined = false;

    bool present = false;
    const std::string wsnaddr = readEnv("WSNADDR", present);
    // An unset WSNADDR is read as the empty string, which the parser refuses, giving TPEINVAL.
    auto endpoints = qws::parseWsnaddr(wsnaddr, c.rng);
    if (!endpoints)
        return failWith(TPEINVAL);

    // Limits come through readEnv, so settings made with tuxputenv before tpinit take effect.
    c.limits = atmi::readLimits([](const char* name, bool& found) { return readEnv(name, found); });
    c.endpoints = std::move(*endpoints);
    // Starts with the first endpoint in the parsed order; if none of them answers, the result is
    // TPESYSTEM.
    if (!c.connect(0))
        return failWith(TPESYSTEM);
    c.joined = true;
    return 0;
}

int tpterm(void)
{
    // Always succeeds, even without an earlier tpinit; tpcall then fails with TPEPROTO until
    // tpinit runs again.
    Client& c = client();
    std::lock_guard lock(c.mutex);
    c.fd.reset();
    c.joined = false;
    c.endpoints.clear();
    return 0;
}

char* tpalloc(char* type, char* /*subtype*/, long size)
{
    // Only CARRAY buffers exist: any other type gives TPENOENT, and subtype is never read. A size
    // of zero is allowed.
    if (type == nullptr || size < 0) {
        t_tperrno = TPEINVAL;
        return nullptr;
    }
    if (std::strcmp(type, "CARRAY") != 0) {
        t_tperrno = TPENOENT;
        return nullptr;
    }
    char* p = allocateBuffer(static_cast<std::size_t>(size));
    if (p == nullptr)
        t_tperrno = TPEOS;
    return p;
}

char* tprealloc(char* ptr, long size)
{
    // Only pointers from tpalloc or tprealloc are accepted. On success the old pointer must no
    // longer be used; on failure it stays valid and registered.
    std::size_t old = 0;
    if (ptr == nullptr || size < 0 || !bufferSize(ptr, old)) {
        t_tperrno = TPEINVAL;
        return nullptr;
    }
    // resizeBuffer looks the pointer up again under its own lock, so a buffer freed by another
    // thread in between gives nullptr and TPEOS.
    char* q = resizeBuffer(ptr, static_cast<std::size_t>(size));
    if (q == nullptr)
        t_tperrno = TPEOS;
    return q;
}

void tpfree(char* ptr)
{
    // Null and unregistered pointers are ignored, so a pointer already freed is passed over unless
    // its address has since been handed out again.
    if (ptr == nullptr)
        return;
    auto& t = buffers();
    std::lock_guard lock(t.mutex);
    const auto it = t.sizes.find(ptr);
    if (it == t.sizes.end())
        return;
    t.sizes.erase(it);
    std::free(ptr);
}

int tpcall(char* svc, char* idata, long ilen, char** odata, long* olen, long flags)
{
    // Sends one request frame and waits for its reply under one deadline of callMs. On success,
    // and on TPESVCFAIL, the reply is copied into *odata, which may be grown and moved, and *olen
    // is set. Transport and protocol failures drop the connection, and the next call reconnects.
    Client& c = client();
    std::lock_guard lock(c.mutex);
    // Checked before the arguments, so a call made before tpinit reports TPEPROTO whatever else is
    // wrong.
    if (!c.joined)
        return failWith(TPEPROTO);

    if ((flags & ~kKnownFlags) != 0)
        return failWith(TPEINVAL);
    if (svc == nullptr)
        return failWith(TPEINVAL);
    // strnlen stops one past the maximum, so an unterminated or overlong name is measured no
    // further than that and then refused.
    const std::size_t svcLength = ::strnlen(svc, qws::kMaxServiceName + 1);
    if (svcLength == 0 || svcLength > qws::kMaxServiceName)
        return failWith(TPEINVAL);
    std::size_t inSize = 0;
    if (idata != nullptr) {
        // idata must be a live buffer and ilen must fit inside it; a null idata sends an empty
        // payload whatever ilen says.
        if (!bufferSize(idata, inSize) || ilen < 0 || static_cast<unsigned long>(ilen) > inSize)
            return failWith(TPEINVAL);
        if (static_cast<unsigned long>(ilen) > c.limits.maxRequest)
            return failWith(TPELIMIT);
    } else {
        ilen = 0;
    }
    std::size_t outSize = 0;
    // The reply buffer must be a live buffer even when the reply turns out to be empty.
    if (odata == nullptr || olen == nullptr || *odata == nullptr || !bufferSize(*odata, outSize))
        return failWith(TPEINVAL);

    // Reconnects if the server closed the kept socket or left stray bytes on it.
    if (!c.ensureConnection())
        return failWith(TPESYSTEM);

    // One deadline covers sending, waiting and reading the last reply byte.
    const auto deadline = qws::Clock::now() + std::chrono::milliseconds(c.limits.callMs);
    const std::uint32_t callId = c.nextCallId++;

    qws::FrameHeader header;
    header.kind = qws::Kind::Call;
    header.serviceLength = static_cast<std::uint8_t>(svcLength);
    header.payloadLength = static_cast<std::uint32_t>(ilen);
    header.callId = callId;
    std::uint8_t head[qws::kHeaderSize];
    qws::encodeHeader(header, head);
    // The service name goes without its terminator, since its length is in the header; an empty
    // payload entry is skipped by sendAll.
    const iovec iov[3] = {{head, sizeof head}, {svc, svcLength}, {idata, static_cast<std::size_t>(ilen)}};

    // After a failed send or receive the position in the stream is unknown, so the socket is
    // dropped; a timeout maps to TPETIME and anything else to TPESYSTEM.
    auto broken = [&c](qws::IoResult r) {
        c.fd.reset();
        return failWith(r == qws::IoResult::Timeout ? TPETIME : TPESYSTEM);
    };

    qws::IoResult r = qws::sendAll(c.fd.get(), iov, 3, deadline);
    if (r != qws::IoResult::Ok)
        return broken(r);

    // The first read takes the header and, usually, the whole payload.
    std::vector<char>& staging = c.staging;
    // Room for the header plus kFirstRead payload bytes, so a small reply usually arrives in one
    // receive.
    staging.resize(qws::kHeaderSize + kFirstRead);
    std::size_t got = 0;
    // Loops until at least the header has arrived; the same receives may also bring some or all of
    // the payload.
    while (got < qws::kHeaderSize) {
        // The reply is hardly ever there yet: wait first, then read.
        r = qws::waitReadable(c.fd.get(), deadline);
        if (r != qws::IoResult::Ok)
            return broken(r);
        const ssize_t n = ::recv(c.fd.get(), staging.data() + got, staging.size() - got, MSG_DONTWAIT);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0)
            return broken(qws::IoResult::Closed);
        // EINTR and EAGAIN go back to waiting; any other error drops the connection.
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            return broken(qws::IoResult::Error);
    }
    qws::FrameHeader reply;
    // Refused with TPEPROTO and a dropped connection: a bad header, a reply over maxReply, a call
    // id that does not match this request, or more bytes read than the header and payload hold,
    // which would leave the stream out of step.
    if (qws::decodeHeader(reinterpret_cast<const std::uint8_t*>(staging.data()), qws::Kind::Reply, c.limits.maxReply,
                          reply) != qws::DecodeError::None ||
        reply.callId != callId || got - qws::kHeaderSize > reply.payloadLength) {
        c.fd.reset();
        return failWith(TPEPROTO);
    }

    // The rest of the payload grows as it arrives, so a length alone never
    // commits memory.
    std::vector<char> payload(staging.begin() + qws::kHeaderSize, staging.begin() + static_cast<long>(got));
    constexpr std::size_t kChunk = 64 * 1024;
    // With payloadLength 200000 and 16384 bytes already read with the header, the buffer grows in
    // steps of 65536, 65536 and 52544.
    while (payload.size() < reply.payloadLength) {
        const std::size_t at = payload.size();
        const std::size_t step = std::min<std::size_t>(kChunk, reply.payloadLength - at);
        payload.resize(at + step);
        r = qws::recvExact(c.fd.get(), payload.data() + at, step, deadline);
        if (r != qws::IoResult::Ok)
            return broken(r);
    }

    // Ok and service failure carry data to deliver. No entry, service error and limit return at
    // once but keep the connection, since the whole frame was read; a protocol outcome or an
    // unknown value drops it. *odata and *olen are left as they were on these early returns.
    switch (reply.outcome) {
    case qws::kOutcomeOk:
    case qws::kOutcomeServiceFail: break;
    case qws::kOutcomeNoEntry: return failWith(TPENOENT);
    case qws::kOutcomeServiceError: return failWith(TPESVCERR);
    case qws::kOutcomeLimit: return failWith(TPELIMIT);
    case qws::kOutcomeProtocol: c.fd.reset(); return failWith(TPEPROTO);
    default: c.fd.reset(); return failWith(TPEPROTO);
    }

    // Growing may move the buffer, so *odata is updated; if growing fails, the original buffer is
    // kept and TPEOS returned without copying.
    if (payload.size() > outSize) {
        char* grown = resizeBuffer(*odata, payload.size());
        if (grown == nullptr)
            return failWith(TPEOS);
        *odata = grown;
    }
    if (!payload.empty())
        std::memcpy(*odata, payload.data(), payload.size());
    *olen = static_cast<long>(payload.size());
    // The service's data has been delivered above, yet the call still reports failure.
    if (reply.outcome == qws::kOutcomeServiceFail)
        return failWith(TPESVCFAIL);
    return 0;
}

int tuxputenv(char* string)
{
    // The name is the text before the first '='; the rest, which may be empty, is the value. An
    // entry with no '=' or with an empty name is refused.
    if (string == nullptr)
        return failWith(TPEINVAL);
    const char* eq = std::strchr(string, '=');
    if (eq == nullptr || eq == string)
        return failWith(TPEINVAL);
    const std::string name(string, static_cast<std::size_t>(eq - string));
    std::lock_guard lock(envMutex());
    if (::setenv(name.c_str(), eq + 1, 1) != 0)
        return failWith(TPEOS);
    return 0;
}

char* tuxgetenv(char* name)
{
    // Returns the environment's own string rather than a copy, or null when name is null or unset.
    if (name == nullptr)
        return nullptr;
    std::lock_guard lock(envMutex());
    return std::getenv(name);
}

int gettperrno(void)
{
    // Error number of the calling thread's last failing call.
    return t_tperrno;
}

int* _tperrno_location(void)
{
    // Address of the calling thread's error number; each thread gets its own.
    return &t_tperrno;
}

char* tpstrerror(int err)
{
    static char unknown[] = "unknown error number";
    static char texts[][64] = {
        "no error",
        "TPEABORT - transaction aborted",
        "TPEBADDESC - bad descriptor",
        "TPEBLOCK - blocking condition exists",
        "TPEINVAL - invalid arguments given",
        "TPELIMIT - a system limit has been reached",
        "TPENOENT - no entry found",
        "TPEOS - operating system error",
        "TPEPERM - bad permissions",
        "TPEPROTO - protocol error",
        "TPESVCERR - server error while handling request",
        "TPESVCFAIL - application level service failure",
        "TPESYSTEM - internal system error",
        "TPETIME - timeout occurred",
        "TPETRAN - error starting transaction",
        "TPGOTSIG - signal received and TPSIGRSTRT not specified",
        "TPERMERR - resource manager error",
        "TPEITYPE - type and/or subtype do not match service's",
        "TPEOTYPE - type and/or subtype do not match buffer's",
        "TPERELEASE - invalid release",
        "TPEHAZARD - heuristic transaction error",
        "TPEHEURISTIC - heuristic transaction error",
        "TPEEVENT - event occurred",
        "TPEMATCH - service name cannot be advertised",
        "TPEDIAGNOSTIC - function failed, see diagnostic",
        "TPEMIB - administrative request failed",
    };
    // The table position equals the error number (TPETIME is 13 and is entry 13), so entries must
    // stay in error-number order; a number outside the table gives the unknown text.
    if (err < 0 || err >= static_cast<int>(sizeof texts / sizeof texts[0]))
        return unknown;
    return texts[err];
}

}  // extern "C"
