/*
 * svc_gate.h - the service gateway library libsvc_gate.so.
 *
 * Each export sends one request to the back-office service "CONSOLE" through
 * the workstation client (libwtuxws32.so) and hands the outcome back:
 *
 *   1. the request envelope is built: a 256-byte header of fixed-width text
 *      fields (region code, this host's address, caller name, date, time, body
 *      length, transaction code, ...) followed by the body's bytes;
 *   2. the listener address is read from the address source (below);
 *   3. the client is prepared: <moduledir>tuxedo/dll is added to PATH once,
 *      the registry entries of the client installation (HKEY_LOCAL_MACHINE
 *      "Software\BEA systems\Tuxedo", releases 7.1 and 8.1: VERSION, TUXDIR,
 *      NLSPATH) are repaired to point at <moduledir>tuxedo where they are
 *      missing or name no folder, WSNADDR is set to "//" + address;
 *   4. the process joins the application, makes one call and leaves again
 *      (ConnectTest stops after joining and stays joined).
 * <moduledir> is the folder of libsvc_gate.so itself. PATH, WSNADDR and the
 * registry are process- or machine-wide: a host must not run two calls of
 * this library (or of libsvc_relay.so) at the same time. The registry
 * stand-in keeps HKEY_LOCAL_MACHINE in the file named by $QUORIN_REGISTRY_HKLM
 * (default /var/lib/quorin/registry/hklm.reg).
 *
 * Address source (addressFile): an INI text file, see docs/address-source.md.
 *     [svc_gate]
 *     TC=10.1.2.3:2048        ; carrier "TC", and any carrier not "CNC"
 *     CNC=10.4.5.6:2048       ; carrier "CNC" (exact, case-sensitive)
 *     Default=10.1.2.3:2048   ; carrier null
 * Section and key names ignore ASCII case; values are host:port, with or
 * without a leading "//"; an empty value counts as missing.
 *
 * Conventions
 *   - Texts are zero-terminated GBK byte strings, read only and never kept; a
 *     null text counts as empty (callerName and carrier have their own
 *     meaning for null, see below).
 *   - Result: -1 (all bits set) on success, 0 on failure.
 *   - A capacity n (replyCapacity, dataCapacity) describes a caller buffer of
 *     2 * (n + 1) bytes (n counts 16-bit units from 0); a negative n means a
 *     buffer of no bytes. The client is asked for a reply buffer of that
 *     size. Nothing is ever written past those bytes, and no terminator is
 *     added after reply or data bytes.
 *   - message: the library writes a zero-terminated text of at most 105
 *     bytes, so 106 bytes with the terminator suffice; a longer text is cut
 *     to 105 bytes without splitting a two-byte GBK character. The one
 *     exception is the listener-setting failure (status -3), "WSNADDR设置错误!"
 *     (16 bytes) followed by "//" and the address: at most 18 bytes plus the
 *     address as the address source holds it, cut to 255 bytes only for an
 *     address longer than 237 bytes. So 256 bytes always suffice.
 *     A null buffer is not written.
 *   - reply/replyLength, data/dataLength are written only on success.
 *   - status (when not null) receives:
 *        0   the service answered; result -1 when its return code is "0000"
 *            (message not written), else result 0 and message = return code,
 *            ":" and the service's message, trimmed;
 *       tpcall's nonzero result   the call itself failed; message =
 *            "向TUXEDO服务器传送数据失败!" followed by the client's error
 *            number in decimal;
 *       -2   no listener address for the carrier in the address source;
 *            message "获取TUXEDO服务器ip:port失败";
 *       -3   the client could not be prepared or joined; message one of
 *            "WSNADDR设置错误!" + "//" + address (see message above),
 *            "连接失败（网络不通或Tuxedo系统服务问题）!", or
 *            "注册表写入失败!" + the hive file and the reason + " " + the
 *            registry key or value (a registry key that cannot be created
 *            or a value that cannot be written, e.g. an HKLM file this user
 *            may not write), cut to 105 bytes;
 *       -4   the reply body (SendDeptMsgEx: its binary part) is longer than
 *            the caller's buffer; message "返回数据超出接收缓冲区!(" length
 *            ">" buffer bytes ")"; nothing is written to reply/data;
 *       -5   the reply is shorter than its 256-byte header; message
 *            "返回数据短于报文头!(" length "<256)";
 *       -6   the call failed on this machine; the message ends in this
 *            status, -6, as its error number: "申请TUXEDO缓冲区失败!-6" when
 *            the client could not provide a buffer for the call (nothing was
 *            sent) or memory ran out, "计算密码MD5摘要失败!-6" when
 *            SendDeptGetUserInfo finds no MD5 digest (e.g. under a FIPS-only
 *            crypto configuration; nothing was sent). The client's own error
 *            number appears only in the transport-failure text above.
 *     In every failure the result is 0 and the caller's reply buffers are
 *     untouched.
 */
#pragma once

#include <stdint.h>

#if defined(__GNUC__)
#define SVC_GATE_API __attribute__((visibility("default")))
#else
#define SVC_GATE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Sends body under transaction transCode and copies the whole reply body.
 *   transCode     header TransCode, padded or cut to 8 bytes
 *   regionCode    header RegionCode when exactly 6 bytes long, else "330000"
 *   callerName    header CallerName, padded or cut to 32 bytes; null gives
 *                 "svc_gate" (an empty text gives spaces)
 *   body          request body, sent without its terminator
 *   addressFile   path of the address source
 *   carrier       "TC", "CNC" or other (TC address); null: default address
 *   status        out: outcome (see above)
 *   message       address of the caller's pointer to its message buffer;
 *                 written on failure only, a text of at most 105 bytes plus
 *                 the terminator (106 bytes; 256 bytes also hold the longer
 *                 listener-setting failure, see Conventions), cut without
 *                 splitting a GBK character
 *   reply         out: reply body bytes, replyCapacity as above
 *   replyLength   out: number of bytes written to reply
 */
SVC_GATE_API int32_t SendDeptMsg(const char* transCode, const char* regionCode,
                                 const char* callerName, const char* body, const char* addressFile,
                                 const char* carrier, int32_t* status, char** message, char* reply,
                                 int32_t replyCapacity, int32_t* replyLength);

/*
 * As SendDeptMsg, but the reply body is split at the first "<B>" of the
 * whole reply: when that marker starts at offset 256 or later, the bytes
 * after it are the binary part and go to data (dataCapacity as above,
 * dataLength = their number, data untouched when there are none); when there
 * is no marker or it starts inside the header, there is no binary part and
 * dataLength is 0. The text part before the marker is not handed back.
 *   message       the caller's message buffer itself; written on failure
 *                 only, with the texts and lengths of SendDeptMsg (106 bytes
 *                 suffice, 256 for the listener-setting failure)
 */
SVC_GATE_API int32_t SendDeptMsgEx(const char* transCode, const char* regionCode,
                                   const char* callerName, const char* body,
                                   const char* addressFile, const char* carrier, char* data,
                                   int32_t dataCapacity, int32_t* dataLength, int32_t* status,
                                   char* message);

/*
 * The user-information request: transaction "1300001", region "330000",
 * caller name userCode (cut to 32 bytes in the header), body
 *   userCode "~|~" MD5(password) "~|~1~|~" extra "~@~"
 * where MD5(password) is the digest of the password's bytes (without the
 * terminator) as 32 upper-case hexadecimal digits. When no MD5 digest is
 * available (a crypto configuration without MD5, such as a FIPS-only
 * provider), nothing is sent: status -6, message "计算密码MD5摘要失败!-6".
 * Otherwise as SendDeptMsg (message: address of the caller's pointer, with
 * the same texts and lengths; reply, replyCapacity, replyLength, status).
 */
SVC_GATE_API int32_t SendDeptGetUserInfo(const char* userCode, const char* password,
                                         const char* extra, const char* addressFile,
                                         const char* carrier, int32_t* status, char** message,
                                         char* reply, int32_t replyCapacity, int32_t* replyLength);

/*
 * Finds the address, prepares the client and joins the application, then
 * returns without leaving it: after success the process stays joined.
 *   message  address of the caller's pointer to its buffer; on success an
 *            empty text, on failure "获取TUXEDO服务器IP:PORT失败" (no
 *            address), a -3 text of the status table, or, when memory ran
 *            out, "申请TUXEDO缓冲区失败!-6". At most 105 bytes plus the
 *            terminator (106 bytes; 256 bytes also hold the longer
 *            listener-setting failure), cut without splitting a GBK
 *            character.
 */
SVC_GATE_API int32_t ConnectTest(const char* addressFile, const char* carrier, char** message);

#ifdef __cplusplus
}
#endif
