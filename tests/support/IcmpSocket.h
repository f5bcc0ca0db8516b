#pragma once
// Whether this machine lets the tests open an ICMP socket at all (an
// unprivileged datagram socket or a raw one); probes that need one are
// skipped where it does not.
#include <initializer_list>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

inline bool icmpSocketPossible() {
    for (int type : {SOCK_DGRAM, SOCK_RAW}) {
        int s = socket(AF_INET, type, IPPROTO_ICMP);
        if (s >= 0) {
            close(s);
            return true;
        }
    }
    return false;
}

} // namespace testsupport
