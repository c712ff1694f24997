// The address to reach a host name at, as the HTTP, TFTP and NTP clients and SIP want it: its AAAA address
// when the machine has a route to it, else its A address, so that a base on an IPv4 network still reaches a
// server with both. It reads the resolver's cache and starts the query that is missing.
#pragma once

#include "runtime/loop/callback_argument.h"
#include "runtime/string/str.h"

enum class host_lookup {
    found,   // `address` holds the compact address
    waiting, // a query was started; `retry` runs when its answer is in the cache
    failed,  // the cache says the name has no usable address
};

host_lookup lookup_host_address(const str& name, bool use_ipv4, bool use_ipv6, const callback_argument& retry,
                                str& address);
