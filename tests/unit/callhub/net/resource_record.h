// A resource record as a name server writes it (RFC 1035, 4.1.3), for the tests that play one.
#pragma once

#include "callhub/net/dns/dns_message.h"
#include "runtime/string/bytes.h"
#include "runtime/string/str.h"

inline str resource_record(const str& owner, int type, uint32_t ttl, const str& data) {
    return byte_writer()
        .bytes(owner)
        .u16(type)
        .u16(class_in)
        .u32(ttl)
        .u16(data.length())
        .bytes(data)
        .result();
}
