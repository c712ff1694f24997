// Identifiers that an identity derives from the device: the endpoint id of OCS requests and the two kinds of
// instance URN (RFC 5626, 4.1) in its Contact.
#pragma once

#include "runtime/string/str.h"

str get_epid(int identity); // the MAC text followed by the identity index 0-8

// Four lower-case hex digits of `bits | (mask & random)`, the most significant first.
str random_hex_group(unsigned mask, unsigned bits);

// "urn:uuid:" and a name-based (SHA-1, version 5) UUID of the endpoint id, the same at every start.
str make_instance_uuid(int identity);

// Whether an identity and a feed slot name an entry of `rss_list`.
bool check_rss_list(int identity, int slot);
