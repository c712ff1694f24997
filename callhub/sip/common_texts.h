// Names and values that nearly every message carries. A piece of a received message that equals one of them,
// byte for byte, is kept as the constant instead: it then shares no buffer with the message, which costs
// nothing to drop and keeps no message alive when an owner holds on to it.
#pragma once

#include <span>

#include "runtime/string/str.h"

inline const str common_header_names[] = {
    "Allow",
    "Supported",
    "User-Agent",
    "Server",
    "Require",
    "Event",
    "Subscription-State",
    "Allow-Events",
    "Accept",
    "Authorization",
    "WWW-Authenticate",
    "Proxy-Authenticate",
    "Proxy-Authorization",
    "Content-Disposition",
    "P-Asserted-Identity",
    "Session-Expires",
    "Min-SE",
    "Refer-To",
    "Referred-By",
    "Replaces",
    "Date",
    "Organization",
    "Warning",
    "Reason",
    "Alert-Info",
    "Privacy",
};

inline const str common_parameters[] = {
    "transport", "user",          "lr",     "maddr",    "ttl",   "method", "line", "ob",   "gr",  "expires",
    "q",         "+sip.instance", "reg-id", "received", "rport", "branch", "tag",  "epid", "udp", "tcp",
    "tls",       "UDP",           "TCP",    "TLS",      "phone",
};

// The constant when the stretch equals one of the texts, else the stretch cut out of the text.
str common_text(const str& text, int begin, int end, std::span<const str> texts);

inline const str common_content_types[] = {
    "application/sdp",        "application/simple-message-summary",
    "message/sipfrag",        "message/sipfrag;version=2.0",
    "application/dtmf-relay", "text/plain",
    "application/pidf+xml",   "multipart/alternative",
};
