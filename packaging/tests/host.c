/*
 * A host program of the installed libraries, as an office's own program
 * would be built:
 *   cc host.c $(pkg-config --cflags --libs quorin-svc-gate quorin-svc-relay quorin-upgrade)
 *
 *   host gate ADDRESSFILE      the four svc_gate exports and svc_relay's
 *                              SendDeptMsgD against a back office serving
 *                              the sample rules; prints one line per call
 *   host connect ADDRESSFILE   ConnectTest alone; on failure prints its
 *                              message (GBK bytes) and exits 1
 *   host upgrade               beginupgrade (the host's folder holds
 *                              UpGrade.ini and UpGradeAddr.ini); prints
 *                              its result
 * Exit status 0 when every call gave what the sample rules promise.
 */
#include <UpGrade.h>
#include <svc_gate.h>
#include <svc_relay.h>

#include <stdio.h>
#include <string.h>

enum { kCapacity = 2047 }; /* a buffer of 2 * (kCapacity + 1) bytes */

static char reply[2 * (kCapacity + 1)];
static char messageBuffer[256];
static int failures;

static void check(const char* call, int ok, int32_t status, const char* message) {
    printf("%s %s", call, ok ? "ok" : "FAILED");
    if (!ok)
        printf(" (status %d: %s)", (int)status, message);
    printf("\n");
    failures += !ok;
}

/* Whether the reply starts with the expected bytes. */
static int replyStarts(int32_t length, const char* expected) {
    size_t n = strlen(expected);
    return length >= (int32_t)n && memcmp(reply, expected, n) == 0;
}

static int gate(const char* addressFile) {
    char* message = messageBuffer;
    int32_t status = 0, length = 0;
    int32_t r;

    messageBuffer[0] = '\0';
    r = ConnectTest(addressFile, "TC", &message);
    check("ConnectTest", r == -1 && messageBuffer[0] == '\0', 0, messageBuffer);

    length = 0;
    r = SendDeptGetUserInfo("0001", "123456", "x", addressFile, "TC", &status, &message, reply, kCapacity, &length);
    check("SendDeptGetUserInfo", r == -1 && status == 0 && replyStarts(length, "0001~|~"), status, messageBuffer);

    length = 0;
    r = SendDeptMsg("2000001", "330000", "host", "query~@~", addressFile, "TC", &status, &message, reply, kCapacity,
                    &length);
    check("SendDeptMsg", r == -1 && status == 0 && replyStarts(length, "3300001234~|~"), status, messageBuffer);

    {
        static const char image[] = "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR";
        int32_t dataLength = 0;
        r = SendDeptMsgEx("2000003", "330000", "host", "image~@~", addressFile, "TC", reply, kCapacity, &dataLength,
                          &status, messageBuffer);
        check("SendDeptMsgEx",
              r == -1 && status == 0 && dataLength == (int32_t)(sizeof image - 1) &&
                  memcmp(reply, image, sizeof image - 1) == 0,
              status, messageBuffer);
    }

    length = 0;
    r = SendDeptMsgD("0001", "330000", "host", "caller", "relay~@~", addressFile, "FORMAL", &status, messageBuffer,
                     reply, kCapacity, &length);
    check("SendDeptMsgD", r == -1 && status == 0 && replyStarts(length, "relay-ok"), status, messageBuffer);

    return failures == 0 ? 0 : 1;
}

static int connectOnly(const char* addressFile) {
    char* message = messageBuffer;
    messageBuffer[0] = '\0';
    if (ConnectTest(addressFile, "TC", &message) == -1) {
        printf("ConnectTest ok\n");
        return 0;
    }
    printf("%s\n", messageBuffer);
    return 1;
}

static int upgrade(void) {
    const char* out = "left over";
    int32_t r = beginupgrade("host", "APP", "http://dl.example/", "", "host", "1.0", "r1", &out, 0);
    printf("beginupgrade %d%s\n", (int)r, out && *out == '\0' ? "" : " (outText not emptied)");
    return r == 3 && out && *out == '\0' ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "gate") == 0)
        return gate(argv[2]);
    if (argc == 3 && strcmp(argv[1], "connect") == 0)
        return connectOnly(argv[2]);
    if (argc == 2 && strcmp(argv[1], "upgrade") == 0)
        return upgrade();
    fprintf(stderr, "usage: host gate|connect ADDRESSFILE | host upgrade\n");
    return 2;
}
