// What the receive path refuses before any owner sees a request (RFC 3261, 8.2): a message too malformed to
// act on, and a method, URI scheme, extension or event package that we lack. Each check only names the
// answer; the dispatch sends it, along the request's Via like every answer (RFC 3261, 18.2.2).
#pragma once

#include "callhub/sip/header.h"
#include "callhub/sip/message.h"
#include "runtime/string/str.h"

struct refusal {
    int status = 0; // 0 for none
    str reason;
    header extra; // a header that the answer carries (Unsupported, Allow); an empty name for none

    explicit operator bool() const { return status != 0; }
};

// Whether each Via names the SIP/2.0 protocol, a transport and a host, so that an answer can find its way.
// A message whose top Via cannot be read is dropped: there is nowhere to answer it.
bool via_readable(const sip_message& message);
// Whether a response is whole enough for an owner to know it; one that is not is dropped.
bool response_readable(const sip_message& response);

// 400, with a reason that names the fault, or 505: a request that cannot be taken as it stands (RFC 3261,
// 8.1.1, 8.2.2 and 20; the invalid messages of RFC 4475, 3.1.2).
refusal malformed(const sip_message& request);
// 501, 416, 420 or 489: a request that asks for what we lack, wherever it is sent (RFC 3261, 8.2.1 to
// 8.2.2.3; RFC 6665, 7.2.1). ACK and CANCEL carry no Require of their own to refuse.
refusal unserved(const sip_message& request);

// The option tags that we support (RFC 3261, 19.2), as Supported lists them; a Require of any other gets 420.
// Session timers are not among them: we never refresh a session (RFC 4028, 9).
const str& supported_options();

// The answer to a request that reaches no dialog or transaction of ours (RFC 3261, 12.2.2).
refusal no_such_dialog();
// The answer to a method that we know but do not take where it was sent (RFC 3261, 8.2.1).
refusal method_not_allowed();
