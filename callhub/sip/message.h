// The one form of a SIP request or response in callhub (RFC 3261, 7): its content, the operations on its
// header fields, and its own sending state. There is no transaction table: a request that we send keeps its
// transaction in the message that its owner holds, and owners know their responses by Call-ID, tags and CSeq.
//
// Owners read and write the members directly. The fields that have members of their own (the table in
// known_headers.h) never stand in `other_headers` of a parsed message, and builders keep them out of it too,
// since the serializer writes both. Header names match in any case, and the compact forms of RFC 3261 (f, t,
// i, c, l, m, v) wherever the full name does.
//
// `other_headers` of a parsed message runs in the reverse order of the text: each header line goes to the
// front, so get_other_header() finds the last line of a repeated name, and get_complete_headers() and
// get_other_headers() list the last line first. Headers added later go to the end.
//
// The parser never refuses a message: it reads folded lines unfolded, and notes in `fault` what it found
// malformed; the receive path decides what to refuse (transport/refusals.h). The serializer fills the
// placeholders of our own address, port and transport for each destination, and no value can start a
// header line of its own: CR and LF outside a fold go out as blanks.
//
// The sending state (source, socket, branch, next_hop, identity, route_steps, the destination, the
// retransmission index and both timers, completed) is kept here for the transport, which reads and writes it;
// this file gives it no behaviour beyond clear(), initialize() and copying.
#pragma once

#include <cstdint>

#include "callhub/sip/header.h"
#include "callhub/sip/name_addr.h"
#include "callhub/sip/uri.h"
#include "runtime/containers/slist.h"
#include "runtime/containers/smap.h"
#include "runtime/loop/timeout.h"
#include "runtime/net/address.h"
#include "runtime/string/str.h"

enum class known_header : uint8_t;

// The first thing that the parser found wrong in the text of a received message. It still reads all it can;
// the receive path decides what a fault costs (RFC 3261, 8.2.2 and 16.3).
enum class text_fault : uint8_t {
    none,
    request_line,    // not Method SP Request-URI SP SIP-Version
    version,         // another version than SIP/2.0
    status_line,     // a status code that is not three digits from 100 to 699
    repeated_header, // a header of one value given again with another one (fault_header)
    cseq_number,     // not a number below 2^31
    content_length,  // not a number (fault_header tells a repeated Content-Length apart)
    beyond_message,  // a Content-Length beyond the bytes that came
};

class sip_message {
public:
    static const str c_version; // "SIP/2.0"

    sip_message() = default;
    // A request; the CSeq method is the method unless given.
    sip_message(const str& method, const from_to_spec& from, const from_to_spec& to, const str& call_id,
                const str& cseq_method);
    // A received message, parsed.
    explicit sip_message(const str& text);
    // A response to the request, as initialize() makes it.
    sip_message(int status, const str& reason, const sip_message& request);

    sip_message(const sip_message&) = default;
    // Timers are copied armed, and their closures still name the source: such a copy must not outlive it.
    sip_message& operator=(const sip_message&) = default;

    // Makes this a response to the request: dialog fields, Via and Record-Route come from it, and so does
    // the socket, so that the answer leaves where the request came in. The body, Contact, the other headers
    // and the sending state stay as they were: clear() first to drop them.
    void initialize(int status, const str& reason, const sip_message& request);
    // Empties the content and the routing work list for a rebuild and stops both timers; the rest of the
    // sending state stays.
    void clear();

    // Header fields. An alias is a compact form or empty.

    str get_other_header(const str& name, const str& alias) const; // the first in list order
    str get_header(const str& name) const; // through the members; empty for Contact, Route and Via
    void remove_other_header(const str& name, const str& alias);
    void add_other_header(const str& name, const str& alias, const str& value);
    void set_other_header(const str& name, const str& alias, const str& value); // moves it to the end
    void add_user_agent();
    // In list order: of a parsed message the last header line comes first, so a caller that wants the text's
    // order (the challenges of a 401, say) reverses them.
    slist<header> get_complete_headers(const str& name, const str& alias) const;
    // With `split` each value comes apart at the separator outside quotes, each part stripped and empty ones
    // left out, so "Require: path, outbound" gives path and outbound.
    slist<str> get_other_headers(const str& name, const str& alias, bool split, char separator) const;
    sset<str> get_header_set(const str& name, const str& alias, bool split, char separator, bool lower) const;

    // The splitters of Via (at commas outside quotes, up to the first empty element) and of Contact, Route
    // and Record-Route (at commas outside quotes and angle brackets, without empty pieces).
    static void add_to_list(slist<str>& list, const str& value);
    static void add_to_list(slist<from_to_spec>& list, const str& value);

    // Text (message_parse.cpp, message_serialize.cpp)

    void deassemble();
    void store_header(const str& name, const str& value);
    // The wire text for one transmission: placeholders filled for the destination (compact, 4 or 16 bytes)
    // and transport.
    str serialize(const str& destination, const transport_type& transport) const;
    // The text that an NTLM signature covers (MS-SIPAE 3.2.5.5.2).
    str ntlm_buffer(const str& crand, unsigned cnum, const str& realm, const str& targetname,
                    int version) const;

    bool is_request = false;
    str raw;        // the text a received message came from
    ip_port source; // where it came from; empty for one we made ourselves
    transport_type source_transport;
    int socket = -1; // it came in, or last went out, on this socket
    str branch;      // ";branch=z9hG4bK-" and 6 random characters, for the one Via we send
    str method;      // "SIP/2.0" in responses
    sip_uri request_uri;
    int status = 0;
    str reason;
    from_to_spec from;
    from_to_spec to;
    str call_id;
    uint32_t cseq = 0;
    str cseq_method;
    str expires; // as text; empty without an Expires header
    int max_forwards = 70;
    bool local = false;      // made by the stack itself, not received
    int challenge_count = 0; // challenges answered for this request
    sip_uri next_hop;        // where routing of a request starts
    slist<str> via;          // the top one first
    slist<from_to_spec> route;
    slist<from_to_spec> record_route;
    slist<from_to_spec> contact;
    slist<header> other_headers;
    str content_type; // with its parameters
    str body;
    int identity = -1;      // 0-8, or -1 for none
    slist<str> route_steps; // the routing work list
    int route_step_count = 0;
    transport_type destination_transport;
    ip_port destination;
    int retransmit_index = 0;
    timeout retransmit_timer;
    timeout transaction_timer;           // 64 x T1
    bool completed = false;              // the owner saw the final response, or the ACK
    text_fault fault = text_fault::none; // of a parsed message; none in messages we build
    known_header fault_header{};         // the header that a repeated_header fault names

private:
    // The same on the stretch from `from` to `to` of a text.
    static void add_to_list(slist<str>& list, const str& text, int from, int to);
    static void add_to_list(slist<from_to_spec>& list, const str& text, int from, int to);
    void read_start_line(const str& text, int begin, int end);
    void store_known(known_header field, const str& name, const str& text, int from, int to);
};

// Methods

extern const str m_invite, m_ack, m_cancel, m_bye, m_prack, m_update, m_refer, m_info, m_message, m_publish,
    m_subscribe, m_notify, m_register, m_options, m_service;

// Texts of headers and bodies

extern const str c_content_type, c_application_sdp, c_multipart_alternative, c_dtmf_relay, c_lr, c_alert_info,
    c_alert_info_mode_intercom, srtp_suite_32, srtp_suite_80, c_0_0_0_0, c_location_profile_type,
    c_inband_prov_type, c_inband_prov_event, c_piggyback_support, c_mras_type, c_roaming_self_type,
    c_roaming_self_event;
// The methods we accept, as Allow names them.
extern const str c_allowed_methods;
// A dialog's or request's first CSeq number is random, below 2^15.
constexpr int first_cseq_mask = 0x7fff;
// The RTP profiles of an SDP media line (RFC 3551, RFC 3711), which the serializer chooses by transport.
extern const str c_rtp_avp, c_rtp_savp;

// What the serializer needs of the rest of the system.

extern bool short_header;       // setting "short_form": compact header names
extern int sip_port_number_use; // the port of the SIP UDP sockets; 0 before they are open
// The local port of the TCP or TLS connection on that socket, 0 when there is none. The transport sets it;
// while it is null, every message goes out with sip_port_number_use.
extern int (*sip_stream_local_port)(int socket);
