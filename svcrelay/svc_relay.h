/*
 * svc_relay.h - the service relay library libsvc_relay.so.
 *
 * One export, SendDeptMsgD, sends one request to the back-office service
 * "ITAXCTRL" through the workstation client (libwtuxws32.so) and copies the
 * reply body to the caller:
 *
 *   1. the request envelope is built: a 128-byte header of fixed-width text
 *      fields, then the body's bytes (no terminator):
 *        offset  width  field
 *           0      4    transCode
 *           4      2    return code, spaces in a request
 *           6      6    headerA
 *          12     25    headerB
 *          37      6    spaces
 *          43     14    local date and time, YYYYMMDDHHMMSS (24-hour clock)
 *          57     32    headerC
 *          89     15    this host's IPv4 address (the last of its name;
 *                       spaces when the name cannot be looked up)
 *         104     24    spaces
 *      Texts are padded with spaces or cut on the right to their width; a null
 *      or empty text gives spaces.
 *   2. the listener address is read from the address source (below);
 *   3. the client is prepared: the registry entries of the client
 *      installation for release 7.1 (HKEY_LOCAL_MACHINE
 *      "Software\BEA systems\Tuxedo": VERSION; "...\7.1\Environment": TUXDIR,
 *      NLSPATH) are pointed at <moduledir>tuxedo where they are missing or
 *      name no folder, WSNADDR is set to "//" + address, and the process
 *      joins the application (PATH and the release 8.1 entries are left
 *      alone; after a failed join the process is not told to leave);
 *   4. one call of "ITAXCTRL", then the application is left.
 * <moduledir> is the folder of libsvc_relay.so itself. PATH, WSNADDR and the
 * registry are process- or machine-wide: a host must not run two calls of
 * this library (or of libsvc_gate.so) at the same time.
 *
 * Address source (addressFile): an INI text file, see docs/address-source.md.
 *     [svc_relay]
 *     FORMAL=10.7.8.9:7001    ; selector "FORMAL" (exact, case-sensitive)
 *     OTHER=10.7.8.10:7001    ; any other selector, and a null one
 */
#pragma once

#include <stdint.h>

#if defined(__GNUC__)
#define SVC_RELAY_API __attribute__((visibility("default")))
#else
#define SVC_RELAY_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Parameters (texts are zero-terminated GBK byte strings, only read):
 *   transCode      header TransCode (4 bytes)
 *   headerA        caller field A (6 bytes)
 *   headerB        caller field B (25 bytes)
 *   headerC        caller field C (32 bytes)
 *   body           request body (null counts as empty)
 *   addressFile    path of the address source
 *   selector       "FORMAL" or anything else, may be null
 *   status         out (when not null), see below
 *   message        the caller's message buffer itself: receives a
 *                  zero-terminated text, on success too, of at most 105
 *                  bytes, so 106 bytes with the terminator suffice; a longer
 *                  text is cut to 105 bytes without splitting a two-byte GBK
 *                  character. The one exception is the listener-setting
 *                  failure, "WSNADDR设置错误!" (16 bytes) followed by "//"
 *                  and the address: at most 18 bytes plus the address as
 *                  the address source holds it, cut to 255 bytes only for an
 *                  address longer than 237 bytes, so 256 bytes always
 *                  suffice. A null buffer is not written.
 *   reply          out: the reply body's bytes, no terminator added
 *   replyCapacity  n: reply holds 2 * (n + 1) bytes (no bytes for negative
 *                  n); a longer reply body is refused, nothing is written past
 *                  the buffer
 *   replyLength    out: number of bytes written to reply
 * reply and replyLength are written only on success.
 *
 * Result -1 (all bits set) on success, 0 on failure. status and message:
 *    0   result -1: the service answered "00"; message "成功"
 *    0   result 0: the service answered another code; message
 *        "交易执行失败，错误码" code "错误信息" the service's message, trimmed
 *   tpcall's nonzero result   the call failed; message "数据传送失败!"
 *   -1   no address for the selector: "获取目标IPPORT失败"; or the client
 *        could not be prepared or joined: "WSNADDR设置错误!" + "//" + address,
 *        "连接失败（网络不通或Tuxedo系统服务问题）!", or
 *        "注册表写入失败!" + hive file and reason + " " + registry key or
 *        value, cut to 105 bytes
 *   -4   the reply body is longer than reply's 2 * (n + 1) bytes; message
 *        "返回数据超出接收缓冲区!(" length ">" buffer bytes ")"
 *   -5   the reply is shorter than its 128-byte header; message
 *        "返回数据短于报文头!(" length "<128)"
 *   -6   the client could not provide a buffer (nothing was sent) or memory
 *        ran out; message "申请TUXEDO缓冲区失败!-6", ending in this status as
 *        its error number (the client's own error number is not read)
 */
SVC_RELAY_API int32_t SendDeptMsgD(const char* transCode, const char* headerA, const char* headerB,
                                   const char* headerC, const char* body, const char* addressFile,
                                   const char* selector, int32_t* status, char* message,
                                   char* reply, int32_t replyCapacity, int32_t* replyLength);

#ifdef __cplusplus
}
#endif
