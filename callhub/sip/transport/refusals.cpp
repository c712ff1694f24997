/*
 * Decides whether an incoming SIP request can be taken and, if not, which error answer it earns;
 * nothing is sent from here. Two checks share the work: malformed looks at the shape of the
 * request, beginning with the fault that the parser noted on it, and unserved looks at what it
 * asks for. Both stop at the first finding and return it as a refusal, whose status of 0 reads as
 * false and means no objection. The helpers change no state, so a result depends on the message
 * alone.
 */
#include "callhub/sip/transport/refusals.h"

#include <string_view>

#include "callhub/sip/known_headers.h"
#include "callhub/sip/transport/routing.h"
#include "runtime/string/ascii.h"
#include "runtime/text/header_values.h"

namespace {

// Read by both unsupported_options and supported_options: a tag added here is accepted in Require
// and announced at the same time, so the extension has to work first.
constexpr std::string_view option_tags[] = {"100rel", "replaces", "norefersub"};
constexpr std::string_view uri_schemes[] = {"sip", "sips", "tel"};
constexpr std::string_view via_protocol = "SIP/2.0/";

bool is_known_method(const str& method) {
    static const str* const methods[] = {&m_invite,    &m_ack,    &m_cancel,   &m_bye,     &m_prack,
                                         &m_update,    &m_refer,  &m_info,     &m_message, &m_publish,
                                         &m_subscribe, &m_notify, &m_register, &m_options, &m_service};
    for (const str* known : methods)
        if (method == *known) return true;
    return false;
}

refusal bad_request(const char* reason) {
    return {400, reason, {}};
}

str header_name(known_header field) {
    for (const known_header_name& entry : known_headers)
        if (entry.field == field) return str(entry.name);
    return {};
}

refusal text_refusal(const sip_message& request) {
    switch (request.fault) {
    case text_fault::none: return {};
    case text_fault::request_line:
    case text_fault::status_line: return bad_request("Malformed Request-Line");
    case text_fault::version: return {505, "Version Not Supported", {}};
    case text_fault::repeated_header:
        return {400, "Conflicting " + header_name(request.fault_header) + " Values", {}};
    case text_fault::cseq_number: return bad_request("Bad CSeq Number");
    case text_fault::content_length: return bad_request("Bad Content-Length");
    case text_fault::beyond_message: return bad_request("Content-Length Beyond Message");
    }
    return {};
}

bool is_blank_text(const str& text) {
    for (int at = 0; at < text.length(); ++at)
        if (!ascii::is_space(text[at])) return false;
    return true;
}

// A From or To value as RFC 3261, 20.10 and 25.1 write it: quotes closed, and the URI in angle brackets
// without white space. An unquoted display name is made of tokens; we refuse only a comma in it, which would
// split the value as a list (RFC 4475, 3.1.2.15), and let other bytes pass as some phones write them.
bool name_addr_sound(const str& text) {
    const int angle = find_unquoted(text, '<');
    bool quoted = false, in_angle = false;
    for (int at = 0; at < text.length(); ++at) {
        const uint8_t c = text[at];
        if (quoted) {
            // The character after a backslash is skipped, so an escaped quote does not close the
            // string; a backslash at the very end leaves it open and the value is refused.
            if (c == '\\')
                ++at;
            else if (c == '"')
                quoted = false;
        } else if (at == angle) {
            in_angle = true;
        } else if (in_angle) {
            if (c == '>') in_angle = false;
            if (c == '<' || ascii::is_space(c)) return false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '>' || (c == ',' && at < angle)) {
            // In `Smith, John <sip:j@h>` the comma stands at 5 and the bracket at 12, so the value
            // is refused; a comma after the closed bracket passes this test.
            return false;
        }
    }
    return !quoted && !in_angle;
}

// split_via has already joined "SIP / 2.0 / UDP", so such blanks do not matter here. The length
// test refuses a bare "SIP/2.0/" with no transport after it; which transport it names is not
// judged.
bool via_sound(const str& via) {
    const via_parts parts = split_via(via);
    return parts.protocol.istarts_with(via_protocol) &&
           parts.protocol.length() > static_cast<int>(via_protocol.size()) &&
           !get_via_adr(parts.sent_by).empty();
}

// No empty parameter between semicolons (RFC 4475, 3.1.2.1).
bool via_parameters_sound(const str& via) {
    // Takes the text between one semicolon and the next, or the end: ";branch=x;;rport" fails at
    // the empty second piece, and so does a trailing semicolon. A Via without parameters passes.
    int at = via.find(';');
    while (at >= 0) {
        const int next = via.find(';', at + 1);
        const int end = next < 0 ? via.length() : next;
        if (is_blank_text(via.substr(at + 1, end - at - 1))) return false;
        at = next;
    }
    return true;
}

str uri_scheme(const str& uri) {
    const int colon = uri.find(':');
    // Covers both no colon and a colon in first place, so an empty result means no scheme.
    return colon <= 0 ? str() : uri.substr(0, colon);
}

refusal missing_header(const sip_message& request) {
    if (request.call_id.empty()) return bad_request("Missing Call-ID");
    if (is_blank_text(request.from.text)) return bad_request("Missing From");
    if (is_blank_text(request.to.text)) return bad_request("Missing To");
    if (request.cseq_method.empty()) return bad_request("Missing CSeq");
    return {};
}

// Gathers the unknown tags before answering, so that one 420 names them all: a Require of "100rel,
// foo, bar" yields an Unsupported of "foo, bar".
refusal unsupported_options(const sip_message& request) {
    str unknown;
    for (const str& value : request.get_other_headers("Require", str::null, true, ',')) {
        const str option = value.strip(str::lws);
        bool known = false;
        for (std::string_view supported : option_tags) known = known || option.icmp(supported);
        if (known) continue;
        unknown += (unknown.empty() ? "" : ", ") + option;
    }
    if (unknown.empty()) return {};
    return {420, "Bad Extension", {"Unsupported", unknown}};
}

} // namespace

bool via_readable(const sip_message& message) {
    return !message.via.empty() && via_sound(message.via.front());
}

bool response_readable(const sip_message& response) {
    return response.fault == text_fault::none && !response.call_id.empty() && !response.cseq_method.empty() &&
           !is_blank_text(response.from.text) && !is_blank_text(response.to.text);
}

refusal malformed(const sip_message& request) {
    // The parser's fault goes first, since the later checks read fields that come from the parsed
    // text. Missing headers go before the CSeq comparison, so an absent CSeq is reported as
    // missing and not as a mismatch.
    if (const refusal found = text_refusal(request)) return found;
    if (const refusal found = missing_header(request)) return found;
    if (request.cseq_method != request.method) return bad_request("CSeq Method Mismatch");
    if (uri_scheme(request.request_uri.text).empty()) return bad_request("Malformed Request-URI");
    for (const str& via : request.via)
        if (!via_sound(via) || !via_parameters_sound(via)) return bad_request("Malformed Via");
    if (!name_addr_sound(request.from.text)) return bad_request("Malformed From");
    if (!name_addr_sound(request.to.text)) return bad_request("Malformed To");
    return {};
}

refusal unserved(const sip_message& request) {
    // The method is judged before the URI: an unknown method sent to an http: URI gets 501, not
    // 416.
    if (!is_known_method(request.method)) return {501, "Not Implemented", {}};
    const str scheme = uri_scheme(request.request_uri.text);
    bool known_scheme = false;
    for (std::string_view name : uri_schemes) known_scheme = known_scheme || scheme.icmp(name);
    if (!known_scheme) return {416, "Unsupported URI Scheme", {}};
    if (request.method != m_ack && request.method != m_cancel)
        if (const refusal found = unsupported_options(request)) return found;
    // We take no subscriptions: every event package is one that we do not serve.
    if (request.method == m_subscribe) return {489, "Bad Event", {}};
    return {};
}

const str& supported_options() {
    // Built at the first call and kept for the life of the program, so the returned reference
    // stays good.
    static const str list = [] {
        str text;
        for (std::string_view tag : option_tags) text += (text.empty() ? "" : ", ") + str(tag);
        return text;
    }();
    return list;
}

refusal no_such_dialog() {
    return {481, "Call/Transaction Does Not Exist", {}};
}

refusal method_not_allowed() {
    return {405, "Method Not Allowed", {"Allow", c_allowed_methods}};
}
