// Server location (RFC 3263): each message that is sent gets a work list of text entries, seeded from its
// next-hop URI (a request) or its top Via (a response), that resolve_next() works through from the front.
// A resolution step ("url", "naptr", "naptrs", "srv", "a", "aaaa") replaces itself with what it found; a send
// entry ("udp"/"tcp"/"tls" address port) ends the walk and transmits. Only cached DNS answers are read; a
// miss starts a query and the walk resumes when its answer is in the cache.
//
// A request whose next hop is a sips: URI is sent only over TLS, whatever a parameter or a record says.
#pragma once

#include "callhub/sip/message.h"
#include "runtime/containers/slist.h"
#include "runtime/string/str.h"

constexpr int max_route_steps = 51;

void seed_request_route(sip_message& request);
void seed_response_route(sip_message& response);
void resolve_next(sip_message& message);
// Forgets the walk: the list is emptied and a DNS answer still on its way does nothing.
void stop_route(sip_message& message);

// SRV or NAPTR answer lines in the order of use: ascending first field; within one value, SRV lines in a
// random order in which a heavier second field comes first more often (RFC 2782), NAPTR lines by ascending
// preference (RFC 3403).
slist<str> resort_list(const str& answer, bool weighted);

// A Via value taken apart: the protocol without white space ("SIP/2.0/UDP", also from "SIP / 2.0 / UDP"),
// the sent-by, and the parameters after its first ';'.
struct via_parts {
    str protocol;
    str sent_by;
    str parameters;
};
via_parts split_via(const str& via);

// What the walk hands on at a send entry (connections.cpp).
void transmit(sip_message& message);
