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

/* Join the application at the listener named by WSNADDR (see tuxputenv). */
ATMI_API int tpinit(TPINIT* tpinfo);
/* Leave the application. */
ATMI_API int tpterm(void);

/* Allocate a typed buffer of at least size bytes ("CARRAY" only). */
ATMI_API char* tpalloc(char* type, char* subtype, long size);
/* Resize a buffer obtained from tpalloc. */
ATMI_API char* tprealloc(char* ptr, long size);
/* Release a buffer obtained from tpalloc/tprealloc/tpcall (NULL is ignored). */
ATMI_API void tpfree(char* ptr);

/*
 * Synchronous call of service svc with ilen bytes of idata. On success the
 * reply is in *odata (a tpalloc buffer, replaced by a larger one when the
 * reply does not fit) and its length in *olen; returns 0. On failure
 * returns -1 and sets tperrno; TPESVCFAIL still delivers the service's reply.
 */
ATMI_API int tpcall(char* svc, char* idata, long ilen, char** odata, long* olen, long flags);

/* Client environment ("NAME=value"), read by tpinit (WSNADDR and limits). */
ATMI_API int tuxputenv(char* string);
ATMI_API char* tuxgetenv(char* name);

/* Error number of the last failed call on this thread. */
ATMI_API int gettperrno(void);
ATMI_API int* _tperrno_location(void);
#define tperrno (*_tperrno_location())

/* Text of an error number (static storage). */
ATMI_API char* tpstrerror(int err);

#ifdef __cplusplus
}
#endif

#endif /* QUORIN_ATMI_H */
