/*
 * Builds the CONSOLE request envelope by appending fixed-width header fields in a set order, then
 * the body; BuildEnvelope passes this host's address and the local time to buildEnvelopeAt.
 */
#include "Envelope.h"

#include "SvcCommon.h"

#include <cstring>

namespace quorin::svcgate {

using quorin::svc::FixWidth;

std::string buildEnvelopeAt(const char* transCode, const char* regionCode, const char* callerName,
                            const char* body, std::string_view clientIP, const std::tm& when)
{
    const size_t bodyLength = body ? std::strlen(body) : 0;
    // A region code that is null or not exactly six bytes long is replaced by the default, so the
    // field stays six bytes wide.
    const bool regionOk = regionCode && std::strlen(regionCode) == 6;

    std::string e;
    e.reserve(kHeaderSize + bodyLength);
    e += regionOk ? std::string(regionCode) : std::string("330000");  // RegionCode
    e += FixWidth(clientIP, 15);                                      // ClientIP
    e += FixWidth(callerName ? callerName : "svc_gate", 32);          // CallerName
    e += FixWidth(svc::formatTime(when, "%Y%m%d"), 8);                // SendDate
    e += FixWidth(svc::formatTime(when, "%H%M%S"), 6);                // SendTime
    e += FixWidth(std::to_string(bodyLength), 10);                    // BodyLength
    e += "0";
    // The fields before TransCode take 6+15+32+8+6+10+1 = 78 bytes, so ReturnCode lands at 86,
    // kReturnCodeOffset.
    e += FixWidth(transCode, 8);  // TransCode
    e += "0000";                  // ReturnCode
    e += "0000";
    e += "0000";
    e += FixWidth("", 8);
    e += FixWidth("", 18);
    e += FixWidth("", 18);
    // ReturnMessage starts at 142, kReturnMessageOffset; with the 1 and 13 bytes after it, the
    // header totals 256.
    e += FixWidth("", 100);  // ReturnMessage
    e += " ";
    e += FixWidth("", 13);
    if (bodyLength)
        e.append(body, bodyLength);
    return e;
}

std::string BuildEnvelope(const char* transCode, const char* regionCode, const char* callerName,
                          const char* body)
{
    return buildEnvelopeAt(transCode, regionCode, callerName, body, svc::LocalIP(),
                           svc::localNow());
}

}  // namespace quorin::svcgate
