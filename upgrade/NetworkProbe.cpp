/*
 * Sends one ICMP echo request to an IPv4 host and decides from what comes back whether the host
 * answered. pingHost resolves the name and opens an unprivileged ICMP datagram socket, or a raw
 * one if that fails. It builds and checksums the request, then polls until a deadline. A datagram
 * socket receives only its own replies, and its ICMP errors arrive through the error queue read by
 * judgeErrorQueue. A raw socket sees every ICMP packet, so judgeRaw matches each one against the
 * request's identifier and sequence. Fd and AddrInfoList release the socket and the resolver list
 * on every return path.
 */
#include "NetworkProbe.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include <linux/errqueue.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace upgrade {

namespace {

// Owns one descriptor and closes it when destroyed; copying is deleted so two owners can never
// close the same number.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Frees the getaddrinfo result on every way out of pingHost, including the early returns.
struct AddrInfoList {
    addrinfo* list = nullptr;
    ~AddrInfoList() {
        if (list)
            freeaddrinfo(list);
    }
};

// Ones'-complement sum of big-endian 16-bit words, where an odd last byte is the high half of a
// zero-padded word. Carries are folded back until the sum fits 16 bits (0x1FFFE becomes 0xFFFF)
// and the complement is returned. The checksum field must be zero while summing.
uint16_t icmpChecksum(const unsigned char* data, size_t len) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < len; i += 2)
        sum += uint32_t(data[i]) << 8 | data[i + 1];
    if (len & 1)
        sum += uint32_t(data[len - 1]) << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

enum class Verdict { Ignore, Answered, Refused };

// Judges a packet of a raw ICMP socket (with its IP header).
Verdict judgeRaw(const unsigned char* p, ssize_t n, uint16_t id, uint16_t seq) {
    if (n < 20)
        return Verdict::Ignore;
    // The header length field counts 32-bit words: 5 gives 20 bytes, and IP options make it
    // longer.
    const ssize_t ihl = (p[0] & 0x0F) * 4;
    if (ihl < 20 || n < ihl + 8)
        return Verdict::Ignore;
    const unsigned char* icmp = p + ihl;
    const uint8_t type = icmp[0];
    auto idSeqAt = [](const unsigned char* h, uint16_t& i, uint16_t& s) {
        i = uint16_t(h[4] << 8 | h[5]);
        s = uint16_t(h[6] << 8 | h[7]);
    };
    uint16_t i = 0, s = 0;
    if (type == ICMP_ECHOREPLY) {
        idSeqAt(icmp, i, s);
        return i == id && s == seq ? Verdict::Answered : Verdict::Ignore;
    }
    if (type == ICMP_ECHO)
        return Verdict::Ignore; // our own request seen on the way out
    // Error messages carry the offending IP header and 8 bytes of our ICMP.
    const unsigned char* inner = icmp + 8;
    // What follows the outer IP header and the 8-byte ICMP error header is the quoted datagram:
    // its IP header plus at least 8 bytes of the ICMP header that was sent.
    const ssize_t innerLen = n - ihl - 8;
    if (innerLen < 20)
        return Verdict::Ignore;
    const ssize_t innerIhl = (inner[0] & 0x0F) * 4;
    // Only a quoted ICMP datagram can be the request, so errors about other traffic on the host
    // are ignored.
    if (innerIhl < 20 || innerLen < innerIhl + 8 || inner[9] != IPPROTO_ICMP)
        return Verdict::Ignore;
    const unsigned char* orig = inner + innerIhl;
    if (orig[0] != ICMP_ECHO)
        return Verdict::Ignore;
    idSeqAt(orig, i, s);
    if (i != id || s != seq)
        return Verdict::Ignore;
    // Unreachable and time-exceeded answers show that a router or host on the way responded, so
    // they count as answered; any other error type quoting this request ends the wait as refused.
    return type == ICMP_DEST_UNREACH || type == ICMP_TIME_EXCEEDED ? Verdict::Answered : Verdict::Refused;
}

// Reads the error queue of an ICMP datagram socket.
Verdict judgeErrorQueue(int fd) {
    unsigned char data[512];
    char control[512];
    iovec iov{data, sizeof data};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    // Nothing on the error queue means no usable ICMP error, which counts as refused.
    if (recvmsg(fd, &m, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
        return Verdict::Refused;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR) {
            sock_extended_err err;
            // The control data is copied out, not read in place, so the structure is never read at
            // an unaligned address.
            std::memcpy(&err, CMSG_DATA(c), sizeof err);
            if (err.ee_origin == SO_EE_ORIGIN_ICMP &&
                (err.ee_type == ICMP_DEST_UNREACH || err.ee_type == ICMP_TIME_EXCEEDED))
                return Verdict::Answered;
        }
    }
    return Verdict::Refused;
}

} // namespace

bool pingHost(const char* host, int timeoutMs) {
    if (!host || !*host)
        return false;
    if (timeoutMs < 0)
        timeoutMs = 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    AddrInfoList found;
    if (getaddrinfo(host, nullptr, &hints, &found.list) != 0 || !found.list)
        return false;
    sockaddr_in target{};
    std::memcpy(&target, found.list->ai_addr, sizeof target);

    bool datagram = true;
    // The datagram socket needs no privilege, only the caller's group in the ping group range; the
    // raw socket is the fallback.
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (sock < 0) {
        datagram = false;
        sock = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    }
    Fd fd(sock);
    const int s = fd.get();
    if (s < 0)
        return false;
    if (datagram) {
        int on = 1;
        // With this option set, ICMP errors for the socket go to its error queue and poll reports
        // them as POLLERR.
        setsockopt(s, SOL_IP, IP_RECVERR, &on, sizeof on);
    }

    // Each call takes the next sequence number, so a late reply to an earlier call does not match
    // this one. After 65535 the counter wraps to 0.
    static uint16_t sequence = 0;
    const uint16_t id = uint16_t(getpid() & 0xFFFF);
    const uint16_t seq = ++sequence;
    unsigned char packet[8 + 32];
    std::memset(packet, 0, sizeof packet);
    packet[0] = ICMP_ECHO;
    packet[4] = uint8_t(id >> 8);
    packet[5] = uint8_t(id);
    packet[6] = uint8_t(seq >> 8);
    packet[7] = uint8_t(seq);
    // The 32 payload bytes cycle through the 23 letters 'a' to 'w'.
    for (size_t i = 8; i < sizeof packet; ++i)
        packet[i] = uint8_t('a' + (i - 8) % 23);
    const uint16_t sum = icmpChecksum(packet, sizeof packet);
    packet[2] = uint8_t(sum >> 8);
    packet[3] = uint8_t(sum);
    if (sendto(s, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&target), sizeof target) < 0)
        return false;

    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so polling again after EINTR or an ignored packet only waits for
    // the time that is left.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{s, POLLIN, 0};
        // A remaining time below zero is clamped to 0, which makes poll return at once; a result
        // of 0 then ends the wait as a time-out.
        const int r = poll(&p, 1, int(std::max<long long>(0, left)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        // POLLERR on a raw socket leaves no error queue to read, so it ends with false.
        if (p.revents & POLLERR)
            return datagram && judgeErrorQueue(s) == Verdict::Answered;
        unsigned char buf[1500];
        const ssize_t n = recv(s, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return false;
        }
        // Any datagram of at least 8 bytes that starts with the echo-reply type is taken as this
        // request's answer.
        if (datagram) {
            // The kernel hands this socket only the echo replies to it.
            return n >= 8 && buf[0] == ICMP_ECHOREPLY;
        }
        switch (judgeRaw(buf, n, id, seq)) {
        case Verdict::Answered:
            return true;
        case Verdict::Refused:
            return false;
        case Verdict::Ignore:
            break;
        }
    }
}

} // namespace upgrade
