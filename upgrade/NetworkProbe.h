#pragma once
// The reachability probe behind isnetworkok: one ICMP echo.

namespace upgrade {

bool PingHost(const char* host, int timeoutMs);

}  // namespace upgrade
