#pragma once
// The reachability probe behind isnetworkok: one ICMP echo.

namespace upgrade {

bool pingHost(const char* host, int timeoutMs);

} // namespace upgrade
