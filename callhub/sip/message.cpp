#include "callhub/sip/message.h"

#include "callhub/shell/settings/product.h"
#include "callhub/sip/common_texts.h"
#include "callhub/sip/known_headers.h"
#include "runtime/string/ascii.h"
#include "runtime/text/header_values.h"

const str sip_message::c_version = "SIP/2.0";

const str m_invite = "INVITE", m_ack = "ACK", m_cancel = "CANCEL", m_bye = "BYE", m_prack = "PRACK",
          m_update = "UPDATE", m_refer = "REFER", m_info = "INFO", m_message = "MESSAGE",
          m_publish = "PUBLISH", m_subscribe = "SUBSCRIBE", m_notify = "NOTIFY", m_register = "REGISTER",
          m_options = "OPTIONS", m_service = "SERVICE";

const str c_content_type = "Content-Type";
const str c_application_sdp = "application/sdp";
const str c_multipart_alternative = "multipart/alternative";
const str c_dtmf_relay = "application/dtmf-relay";
const str c_allowed_methods =
    "INVITE, ACK, CANCEL, BYE, REFER, OPTIONS, NOTIFY, SUBSCRIBE, PRACK, MESSAGE, INFO, UPDATE";
const str c_rtp_avp = "RTP/AVP";
const str c_rtp_savp = "RTP/SAVP";
const str c_lr = "lr";
const str c_alert_info = "Alert-Info";
// Only marks an intercom call for automatic answer: the host is never contacted.
const str c_alert_info_mode_intercom = "<http://intercom.invalid>;info=alert-autoanswer;delay=0";
const str srtp_suite_32 = "AES_CM_128_HMAC_SHA1_32";
const str srtp_suite_80 = "AES_CM_128_HMAC_SHA1_80";
const str c_0_0_0_0 = str(std::string_view("\0\0\0\0", 4));
const str c_location_profile_type = "application/ms-location-profile-definition+xml";
const str c_inband_prov_type = "application/vnd-microsoft-roaming-provisioning-v2+xml";
const str c_inband_prov_event = "vnd-microsoft-provisioning-v2";
const str c_piggyback_support = "ms-piggyback-first-notify";
const str c_mras_type = "application/msrtc-media-relay-auth+xml";
const str c_roaming_self_type = "application/vnd-microsoft-roaming-self+xml";
const str c_roaming_self_event = "vnd-microsoft-roaming-self";

namespace {

const str c_user_agent = "User-Agent";
const str c_product = vendor_word + "-" + model_word + "/" + software_version;

bool matches(const header& entry, const str& name, const str& alias) {
    return entry.name.icmp(name) || entry.name.icmp(alias);
}

// The quoting of header lists (RFC 3261, 25.1), as the text helpers walk it: a separator counts only outside
// double quotes, and a backslash escapes the next byte inside them.
class quote_state {
public:
    // Moves on by one byte; true when that byte stands outside quotes.
    bool outside_after(uint8_t c) {
        switch (state_) {
        case outside: state_ = c == '"' ? inside : c == '\\' ? escaped_outside : outside; break;
        case escaped_outside: state_ = outside; break;
        case inside: state_ = c == '\\' ? escaped_inside : c == '"' ? outside : inside; break;
        case escaped_inside: state_ = inside; break;
        }
        return state_ == outside;
    }
    bool is_outside() const { return state_ == outside; }

private:
    enum { outside, escaped_outside, inside, escaped_inside } state_ = outside;
};

// The text from `begin` to `end` without white space at either end, cut out once.
str stripped_piece(const str& text, int begin, int end) {
    while (begin < end && ascii::is_space(text[begin])) ++begin;
    while (end > begin && ascii::is_space(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// Calls `take` with each element of the list, stripped, in one walk. It stops when `take` returns false.
template <class Take>
void for_each_element(const str& list, int from, int to, char separator, Take take) {
    const auto separator_byte = static_cast<uint8_t>(separator);
    quote_state quotes;
    int begin = from;
    for (int at = from; at <= to; ++at) {
        if (at < to) {
            const uint8_t c = list[at];
            // Only quotes and backslashes move the state: other bytes cost no more than a look.
            if (quotes.is_outside() && c != separator_byte && c != '"' && c != '\\') continue;
            if (!(quotes.outside_after(c) && c == separator_byte)) continue;
        }
        if (!take(stripped_piece(list, begin, at))) return;
        begin = at + 1;
    }
}

template <class Take>
void for_each_part(const header& entry, bool split, char separator, Take take) {
    if (!split) {
        take(entry.value);
        return;
    }
    for_each_element(entry.value, 0, entry.value.length(), separator, [&](str part) {
        if (!part.empty()) take(part);
        return true;
    });
}

} // namespace

sip_message::sip_message(const str& method, const from_to_spec& from, const from_to_spec& to,
                         const str& call_id, const str& cseq_method)
    : is_request(true), method(method), from(from), to(to), call_id(call_id),
      cseq_method(cseq_method.empty() ? method : cseq_method) {}

sip_message::sip_message(const str& text) : raw(text) {
    deassemble();
}

sip_message::sip_message(int status, const str& reason, const sip_message& request) {
    initialize(status, reason, request);
}

void sip_message::initialize(int new_status, const str& new_reason, const sip_message& request) {
    status = new_status;
    reason = new_reason;
    is_request = false;
    method = c_version;
    from = request.from;
    to = request.to;
    call_id = request.call_id;
    cseq = request.cseq;
    cseq_method = request.cseq_method;
    max_forwards = 0;
    identity = -1;
    local = false;
    challenge_count = 0;
    route_step_count = 0;
    retransmit_index = 0;
    completed = false;
    if (&request != this) {
        via = request.via;
        record_route = request.record_route;
    }
    socket = request.socket;
}

void sip_message::clear() {
    raw.clear();
    method.clear();
    from.clear();
    to.clear();
    call_id.clear();
    cseq = 0;
    cseq_method.clear();
    expires.clear();
    status = 0;
    reason.clear();
    request_uri.clear();
    via.clear();
    route.clear();
    record_route.clear();
    contact.clear();
    content_type.clear();
    body.clear();
    other_headers.clear();
    fault = text_fault::none;
    // A rebuilt message routes afresh: a work list left over would send it where the old one was going.
    route_steps.clear();
    retransmit_timer.clear();
    transaction_timer.clear();
    completed = false;
}

str sip_message::get_other_header(const str& name, const str& alias) const {
    for (const header& entry : other_headers)
        if (matches(entry, name, alias)) return entry.value;
    return {};
}

str sip_message::get_header(const str& name) const {
    switch (which_header(name, 0, name.length())) {
    case known_header::from: return from.content();
    case known_header::to: return to.content();
    case known_header::call_id: return call_id;
    case known_header::cseq: return str(cseq) + " " + cseq_method;
    case known_header::content_type: return content_type;
    case known_header::expires: return expires;
    case known_header::max_forwards: return str(max_forwards);
    case known_header::content_length:
    case known_header::contact:
    case known_header::route:
    case known_header::record_route:
    case known_header::via: return {};
    case known_header::none: break;
    }
    return get_other_header(name, str::null);
}

void sip_message::remove_other_header(const str& name, const str& alias) {
    for (auto it = other_headers.begin(); it != other_headers.end();)
        it = matches(*it, name, alias) ? other_headers.erase(it) : ++it;
}

void sip_message::add_other_header(const str& name, const str&, const str& value) {
    other_headers.push_back({name, value});
}

void sip_message::set_other_header(const str& name, const str& alias, const str& value) {
    remove_other_header(name, alias);
    add_other_header(name, alias, value);
}

void sip_message::add_user_agent() {
    set_other_header(c_user_agent, str::null, c_product);
}

slist<header> sip_message::get_complete_headers(const str& name, const str& alias) const {
    slist<header> found;
    for (const header& entry : other_headers)
        if (matches(entry, name, alias)) found.push_back(entry);
    return found;
}

slist<str> sip_message::get_other_headers(const str& name, const str& alias, bool split,
                                          char separator) const {
    slist<str> found;
    for (const header& entry : other_headers)
        if (matches(entry, name, alias))
            for_each_part(entry, split, separator, [&](const str& part) { found.push_back(part); });
    return found;
}

sset<str> sip_message::get_header_set(const str& name, const str& alias, bool split, char separator,
                                      bool lower) const {
    sset<str> found;
    for (const header& entry : other_headers)
        if (matches(entry, name, alias))
            for_each_part(entry, split, separator,
                          [&](const str& part) { found.insert(lower ? part.tolower() : part); });
    return found;
}

void sip_message::add_to_list(slist<str>& list, const str& value) {
    add_to_list(list, value, 0, value.length());
}

void sip_message::add_to_list(slist<str>& list, const str& value, int from, int to) {
    for_each_element(value, from, to, ',', [&](str element) {
        if (element.empty()) return false;
        list.push_back(std::move(element));
        return true;
    });
}

void sip_message::add_to_list(slist<from_to_spec>& list, const str& value) {
    add_to_list(list, value, 0, value.length());
}

void sip_message::add_to_list(slist<from_to_spec>& list, const str& value, int from, int to) {
    int begin = from;
    auto take = [&](int end) {
        str piece = stripped_piece(value, begin, end);
        if (!piece.empty()) list.emplace_back(std::move(piece));
        begin = end + 1;
    };
    enum { plain, quoted, escaped, in_angles } state = plain;
    for (int at = from; at < to; ++at) {
        const uint8_t c = value[at];
        if (state == plain && c != '"' && c != '<' && c != ',') continue;
        if (state == in_angles && c != '>') continue;
        switch (state) {
        case plain:
            if (c == '"') state = quoted;
            if (c == '<') state = in_angles;
            if (c == ',') take(at);
            break;
        case quoted: state = c == '\\' ? escaped : c == '"' ? plain : quoted; break;
        case escaped: state = quoted; break;
        case in_angles:
            if (c == '>') state = plain;
            break;
        }
    }
    if (state == plain) take(to);
}

known_header which_header(const str& text, int begin, int end) {
    // Only a few lengths are names of ours: most other headers are turned away by length alone.
    constexpr uint32_t lengths = [] {
        uint32_t mask = 0;
        for (const known_header_name& known : known_headers)
            mask |= 1u << known.name.size() | 1u << known.compact.size();
        return mask & ~1u;
    }();
    const int length = end - begin;
    if (length <= 0 || length > 31 || !(lengths >> length & 1)) return known_header::none;
    const char first = ascii::to_lower(static_cast<char>(text[begin]));
    for (const known_header_name& known : known_headers) {
        const std::string_view name = length == 1 ? known.compact : known.name;
        if (static_cast<int>(name.size()) != length || ascii::to_lower(name[0]) != first) continue;
        int at = 1;
        while (at < length &&
               ascii::to_lower(static_cast<char>(text[begin + at])) == ascii::to_lower(name[at]))
            ++at;
        if (at == length) return known.field;
    }
    return known_header::none;
}

str header_prefix(known_header field, bool compact) {
    for (const known_header_name& known : known_headers) {
        if (known.field != field) continue;
        str prefix(compact && !known.compact.empty() ? known.compact : known.name);
        return prefix + ": ";
    }
    return {};
}

str common_text(const str& text, int begin, int end, std::span<const str> texts) {
    const int length = end - begin;
    for (const str& known : texts) {
        if (known.length() != length || known[0] != text[begin]) continue;
        int at = 1;
        while (at < length && text[begin + at] == known[at]) ++at;
        if (at == length) return known;
    }
    return text.substr(begin, length);
}
