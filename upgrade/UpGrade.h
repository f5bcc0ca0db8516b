/*
 * UpGrade.h - the online upgrade library (libUpGrade.so).
 *
 * Exports exactly two functions. Both are called on the host's user-interface
 * thread; the host must not call them from two threads at once, nor while a
 * call of svc_gate is running (the library changes process-wide and
 * machine-wide state through svc_gate and the registry).
 *
 * Texts: every `const char*` argument is a zero-terminated GBK byte string
 * owned by the host; the library only reads it (a null pointer reads as the
 * empty text) and keeps its own copies.
 *
 * Files in the host directory (the folder of the host program's executable,
 * /proc/self/exe), described in upgrade/README.md:
 *   "UpGrade.ini"   - defaults of this library: the listener address of each
 *                     carrier and the web address of the connection-failure
 *                     text (built-in defaults "//127.0.0.1:2048").
 *   "UpGradeAddr.ini" - the address source handed to svc_gate (its format is
 *                     svc_gate's; this library never reads it).
 *
 * Registry (platform registry layer): the Tuxedo release keys under
 * HKEY_LOCAL_MACHINE and the client communication key
 * "\Software\Tessvane\Environment" (values WSNADSN, WSNADDR) under
 * HKEY_CURRENT_USER.
 */
#ifndef QUORIN_UPGRADE_H
#define QUORIN_UPGRADE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define UPGRADE_API __attribute__((visibility("default")))
#else
#define UPGRADE_API
#endif

/*
 * Sends one ICMP echo request to `host` (a host name or a dotted IPv4
 * address) and waits up to `timeout` milliseconds (a negative value counts
 * as 0) for the answer.
 *
 * Result (one byte): 1 when an echo reply, a destination-unreachable or a
 * time-exceeded answer to this request arrived in time; 0 on time-out, when
 * the name does not resolve, when no ICMP socket can be opened (an
 * unprivileged ICMP datagram socket is tried first - it needs the caller's
 * group in net.ipv4.ping_group_range - then a raw socket, which needs
 * CAP_NET_RAW), on an answer of another ICMP type or a malformed answer.
 * Never shows a message.
 */
UPGRADE_API unsigned char isnetworkok(const char* host, int32_t timeout);

/*
 * Checks for a newer client version and hands over to the downloader.
 *
 * Shows the modal window "网络在线自动升级" and blocks until it closes (at
 * least one second: the steps start on the window's first timer tick).
 * A host without a QApplication gets one created by the library on the first
 * call; it is kept for later calls. A host that has its own QApplication
 * keeps it untouched. Without any screen (no QT_QPA_PLATFORM, DISPLAY or
 * WAYLAND_DISPLAY) no window can be shown and the result is 10.
 *
 *   exeName         the host program's executable file name: first field of
 *                   the downloader's argument, and the name by which the host
 *                   (and any other process of the same user whose executable
 *                   has exactly that file name, ASCII case ignored) is ended
 *                   when the user declines to go on after a failed step 1 or 2
 *   appCode         application code of both version queries
 *   downloadArg     last field of the downloader's argument
 *   spareText       accepted and not used
 *   callerName      caller name of both back-office queries
 *   currentVersion  the installed version
 *   currentRevision the installed revision; second field of the argument
 *   outText         address of the host's text pointer; if not null, the
 *                   library stores there a pointer to a static empty string
 *                   (never to be freed) before it returns; what the variable
 *                   held is neither read nor freed
 *   silent          non-zero: no notice when the client is already the newest
 *
 * Files, in the process's current directory: "UpGradeInfo.inf" (the
 * upgrade information, scrambled, as upper-case hexadecimal digits) and the
 * downloader "Download.exe", started directly (no shell) with the single
 * argument exeName "$" currentRevision "$" stamp "$" downloadArg and the
 * current directory as its working directory.
 *
 * Result: 0  go on normally (already newest, or the user chose to go on),
 *         3  the downloader was started,
 *         10 no carrier / the communication environment could not be set up,
 *         11 the connection test failed,
 *         20 a back-office query failed or its answer was unusable,
 *         30 "Download.exe" was not found,
 * the last four only when the user declined to go on and the host survived.
 * After "No" to the question of step 3, a host that owns its QApplication
 * also receives a quit request (exit code 0) in its event loop.
 * An error inside a step (for instance an upgrade file that cannot be
 * written) is shown in an error box; the window then stays open until the
 * user closes it and the code reached so far (1 or 2) is returned.
 */
UPGRADE_API int32_t beginupgrade(const char* exeName, const char* appCode, const char* downloadArg,
                                 const char* spareText, const char* callerName, const char* currentVersion,
                                 const char* currentRevision, const char** outText, unsigned char silent);

#ifdef __cplusplus
}
#endif

#endif /* QUORIN_UPGRADE_H */
