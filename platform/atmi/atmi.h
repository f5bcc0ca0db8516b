/*
 * atmi.h - the XATMI client interface of the workstation client library
 * (libwtuxws32.so).
 *
 * The service libraries link against this library by name. A site that owns
 * a real XATMI workstation client may put a compatible libwtuxws32.so in its
 * place; this header only declares the standard calls and values that the
 * service libraries use.
 *
 * Buffers: every buffer passed to tpcall/tprealloc/tpfree must come from
 * tpalloc. Only the "CARRAY" type is supported (opaque bytes; the length is
 * always passed explicitly, no terminator is added).
 *
 * Results: functions returning int give -1 on failure and set tperrno; the
 * pointer-returning ones give NULL on failure and set tperrno.
 *
 * Client environment (read by tpinit; set with tuxputenv or in the process
 * environment, which tuxputenv changes):
 *   WSNADDR           listener(s): "//host:port", a comma-separated list
 *                     tried in order, "(//a:p|//b:p)" groups tried in random
 *                     order, or both ("(//a:1|//b:2),//c:3"). Up to 64
 *                     listeners; host is a name, IPv4 or "[IPv6]".
 *   WSCONNTIMEOUT_MS  limit for connecting to one listener, milliseconds
 *                     (default 10000)
 *   WSCALLTIMEOUT_MS  limit for one tpcall, request sent to reply received,
 *                     milliseconds (default 30000)
 * Limits outside 1..3600000 or not a whole number fall back to the default.
 * A silent or dead server therefore ends a call with TPETIME or TPESYSTEM.
 *
 * Threads: tperrno is per thread. The joined application (one connection)
 * is per process; calls are serialised inside the library. tuxputenv
 * changes the process environment and must not race with other code that
 * reads or writes it.
 *
 * Wire protocol and limits: docs/wire-protocol.md.
 */
#ifndef QUORIN_ATMI_H
#define QUORIN_ATMI_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ATMI_API __attribute__((visibility("default")))
#else
#define ATMI_API
#endif

#define MAXTIDENT 30

/* Client information passed to tpinit (may be NULL). */
typedef struct tpinfo_t {
    char usrname[MAXTIDENT + 2];
    char cltname[MAXTIDENT + 2];
    char passwd[MAXTIDENT + 2];
    char grpname[MAXTIDENT + 2];
    long flags;
    long datalen;
    long data;
} TPINIT;

/* tpcall flags */
#define TPNOBLOCK 0x00000001
#define TPSIGRSTRT 0x00000002
#define TPNOREPLY 0x00000004
#define TPNOTRAN 0x00000008
#define TPTRAN 0x00000010
#define TPNOTIME 0x00000020
#define TPGETANY 0x00000080
#define TPNOCHANGE 0x00000100

/* tperrno values */
#define TPEABORT 1
#define TPEBADDESC 2
#define TPEBLOCK 3
#define TPEINVAL 4
#define TPELIMIT 5
#define TPENOENT 6
#define TPEOS 7
#define TPEPERM 8
#define TPEPROTO 9
#define TPESVCERR 10
#define TPESVCFAIL 11
#define TPESYSTEM 12
#define TPETIME 13
#define TPETRAN 14
#define TPGOTSIG 15
#define TPERMERR 16
#define TPEITYPE 17
#define TPEOTYPE 18
#define TPERELEASE 19
#define TPEHAZARD 20
#define TPEHEURISTIC 21
#define TPEEVENT 22
#define TPEMATCH 23
#define TPEDIAGNOSTIC 24
#define TPEMIB 25

/*
 * Join the application at the listener named by WSNADDR (see tuxputenv):
 * connects to the first listener that answers within WSCONNTIMEOUT_MS.
 * tpinfo may be NULL and is not read. Joining while joined drops the old
 * connection and joins anew. Returns 0, or -1 with
 *   TPEINVAL   WSNADDR missing or malformed
 *   TPESYSTEM  no listener of the list could be reached
 */
ATMI_API int tpinit(TPINIT* tpinfo);
/* Leave the application (closes the connection). Returns 0, also when not
 * joined. Buffers stay valid. */
ATMI_API int tpterm(void);

/* Allocate a typed buffer of at least size bytes ("CARRAY" only). */
ATMI_API char* tpalloc(char* type, char* subtype, long size);
/* Resize a buffer obtained from tpalloc. */
ATMI_API char* tprealloc(char* ptr, long size);
/* Release a buffer obtained from tpalloc/tprealloc/tpcall (NULL is ignored). */
ATMI_API void tpfree(char* ptr);

/*
 * Synchronous call of service svc (1..32 bytes) with the first ilen bytes of
 * idata (a tpalloc buffer of at least ilen bytes, or NULL for no data). *odata
 * must be a tpalloc buffer. On success the reply is in *odata (replaced by a
 * larger tpalloc buffer when the reply does not fit; the old one is then
 * freed) and its length in *olen; returns 0. Nothing is written past the
 * reply buffer's size. On failure returns -1 and sets tperrno:
 *   TPEPROTO    not joined (before tpinit or after tpterm), or the server's
 *               reply broke the protocol
 *   TPEINVAL    bad argument (see above), TPNOREPLY or an unknown flag
 *   TPENOENT    the server offers no service svc
 *   TPESVCFAIL  the service failed; its reply IS delivered in *odata and *olen
 *   TPESVCERR   the service broke down
 *   TPELIMIT    request larger than the server accepts
 *   TPETIME     no complete reply within WSCALLTIMEOUT_MS
 *   TPESYSTEM   connection refused, reset or closed by the server
 *   TPEOS       out of memory for the reply
 * Flags: TPNOTRAN, TPNOCHANGE, TPNOBLOCK, TPSIGRSTRT and TPNOTIME are
 * accepted and change nothing (the call limit applies even with TPNOTIME).
 */
ATMI_API int tpcall(char* svc, char* idata, long ilen, char** odata, long* olen, long flags);

/* Set a client environment value from "NAME=value" (in the process
 * environment). Returns 0, or -1 with TPEINVAL (NULL, no "=", empty name)
 * or TPEOS. */
ATMI_API int tuxputenv(char* string);
/* The value of a client environment setting, or NULL when unset. The text
 * belongs to the environment and changes with the next tuxputenv. */
ATMI_API char* tuxgetenv(char* name);

/* Error number of the last failed call on this thread. */
ATMI_API int gettperrno(void);
ATMI_API int* _tperrno_location(void);
#define tperrno (*_tperrno_location())

/* Text of an error number (static storage, never NULL). */
ATMI_API char* tpstrerror(int err);

#ifdef __cplusplus
}
#endif

#endif /* QUORIN_ATMI_H */
