// One SDP body (RFC 4566) as the ordered list of its lines, each a type letter and a value, with the origin's
// session id and version. It only stores, parses and writes lines: what they mean is the business of the
// offer and answer code, which walks `lines` itself.
//
// The session lines carry the placeholders "{x-pre-ipv}" and "{x-pre-adrs}", which the SIP serializer fills
// for each transmission, so one stored body is right on whichever interface and family it leaves.
#pragma once

#include "callhub/sip/message.h"
#include "runtime/containers/slist.h"
#include "runtime/string/str.h"

class sdp {
public:
    struct line {
        char type;
        str value; // after the '=', without CR LF and outer white space
    };

    static const str c_audio, sendrecv, sendonly, recvonly, inactive;
    static constexpr const str& c_avp = c_rtp_avp;
    static constexpr const str& c_savp = c_rtp_savp;

    sdp() { reset_version(); }
    explicit sdp(const str& text) { *this = text; }

    // A new random session id, and the same number as version.
    int reset_version();
    int increase_version() { return ++version; }
    void clear();

    // Replaces the lines; session id and version stay.
    sdp& operator=(const str& text);
    void set_header(); // v=, o=, s=, c= and t=, instead of all lines
    str serialize() const;

    slist<line> lines;
    int session_id = 0;
    int version = 0;
};
