/*
 * Sends SIP messages, repeats them over UDP, and prepares the copies of packets that go to the
 * trace log. send_packet starts a send: it resets the route, sets the timers and, for a request,
 * writes the Via, then leaves the message to resolve_next, which may wait for DNS. Once an address
 * is found, transmit sends the packet and arms the first repetition; each firing sends again and
 * arms the next. The route, the timers and retransmit_index live in the message itself. trace_copy
 * works on text alone and masks credentials, SDP keys and passwords line by line.
 */
#include "callhub/sip/transport/routing.h"
#include "callhub/sip/transport/transport.h"
#include "runtime/crypto/random.h"
#include "runtime/log/log.h"

int retry_t1 = 500;

namespace {

// Multiples of T1 between transmissions (RFC 3261, 17.1.1.2 and 17.1.2.2): an INVITE doubles up to 32, any
// other message up to T2.
constexpr int invite_factors[] = {1, 2, 4, 8, 16, 32};
constexpr int other_factors[] = {1, 2, 4, retry_t2_factor};

// Transport, address and port are placeholders, because send_request writes the Via before
// resolve_next has chosen a destination.
const str c_via_template("SIP/2.0/{x-pre-vt} {x-pre-adr}:{x-pre-port}");
const str c_branch_prefix(";branch=z9hG4bK-");
const str c_rport(";rport");
constexpr int branch_random_length = 6;

// With T1 at 500 ms an INVITE waits 500, 1000, 2000 and so on up to 16000 ms, then 16000 again
// each time: the index stops at the table's size and the last factor holds.
int next_retransmit_factor(sip_message& message) {
    const bool invite = message.method == m_invite;
    const int* table = invite ? invite_factors : other_factors;
    const int size = invite ? std::size(invite_factors) : std::size(other_factors);
    if (message.retransmit_index < size) return table[message.retransmit_index++];
    return table[size - 1];
}

// Nothing here counts the repetitions or looks for an answer: they go on until retransmit_timer is
// cleared. They use the destination already found, with no new routing.
void arm_retransmission(sip_message& message) {
    message.retransmit_timer.callback(rtimestamp::ms2ticks(next_retransmit_factor(message) * retry_t1),
                                      {[](sip_message& again) {
                                           send_a_packet(again, "Tr");
                                           arm_retransmission(again);
                                       },
                                       message});
}

// TCP and TLS deliver reliably, so repeats are for UDP alone. An ACK gets no answer that could
// stop them, and of the responses just the final ones to INVITE are repeated, as an ACK ends
// those.
bool retransmitted(const sip_message& message) {
    if (message.destination_transport != transport_type::udp) return false;
    if (message.is_request) return message.method != m_ack;
    return message.cseq_method == m_invite && message.status >= 200;
}

void reset_route(sip_message& message) {
    stop_route(message);
    message.destination.clear();
    message.route_step_count = 0;
}

void send_request(sip_message& request) {
    // CANCEL and ACK go out with the branch already in the message: a CANCEL, and the ACK of a
    // failure answer, must carry the INVITE's branch to match its transaction.
    if (request.method != m_cancel && request.method != m_ack)
        request.branch = c_branch_prefix + utils::generate_randpat(branch_random_length);
    seed_request_route(request);
    request.via.clear();
    request.via.push_back(c_via_template + request.branch + c_rport);
    if (request.cseq_method != m_ack)
        request.transaction_timer.callback(rtimestamp::ms2ticks(transaction_time_ms()),
                                           {on_transaction_timeout, request});
    request.retransmit_timer.clear();
    request.completed = false;
    // Must come last: with an address at hand it transmits at once and arms retransmit_timer,
    // which the clearing above would otherwise undo.
    resolve_next(request);
}

void send_response(sip_message& response) {
    if (response.via.empty()) {
        if (response.source.empty())
            log_line(LOG_GENERAL, 3, "Via is empty, cannot send reply");
        else
            log_line(LOG_GENERAL, 3, "Via is empty, cannot send reply to %s",
                     utils::readable_ip(response.source_transport, response.source));
        return;
    }
    seed_response_route(response);
    response.retransmit_timer.clear();
    response.completed = false;
    // Clears what an earlier send of this message left; a provisional answer, or one to another
    // method than INVITE, then runs with no timer.
    response.transaction_timer.clear();
    if (response.cseq_method == m_invite && response.status >= 200) {
        // A 2xx waits for its ACK; any other final answer is repeated no longer than Timer H.
        if (response.status < 300)
            response.transaction_timer.callback(rtimestamp::ms2ticks(transaction_time_ms()),
                                                {on_ack_timeout, response});
        else
            response.transaction_timer.callback(
                rtimestamp::ms2ticks(transaction_time_ms()),
                {[](sip_message& done) { done.retransmit_timer.clear(); }, response});
    }
    resolve_next(response);
}

bool is_credential_header(const str& line) {
    for (std::string_view name : {"authorization", "proxy-authorization", "www-authenticate",
                                  "proxy-authenticate", "authentication-info"})
        if (line.istarts_with(name) && (line[int(name.size())] == ':' || line[int(name.size())] == ' '))
            return true;
    return false;
}

int skip_blanks(const str& line, int at) {
    while (line[at] == ' ' || line[at] == '\t') ++at;
    return at;
}

// Where the parameter value at `at` ends: after its closing quote, or at the next separator.
int value_end(const str& line, int at) {
    if (line[at] != '"') {
        while (at < line.length() && !str::one_of(line[at], ", \t\r\n")) ++at;
        return at;
    }
    ++at;
    while (at < line.length() && line[at] != '"') at += line[at] == '\\' ? 2 : 1;
    // With no closing quote this lies past the end of the line, which stops the loop in
    // hide_credentials and keeps the whole rest hidden.
    return at + 1;
}

// The start of the value of a credential parameter that begins at `at`, or -1 when none begins there.
int credential_value_at(const str& line, int at) {
    // The name must begin a word: the "response" inside "x-response=" is passed over.
    if (at > 0 && !str::one_of(line[at - 1], " ,\t:")) return -1;
    for (std::string_view name : {"response", "gssapi-data", "rspauth"}) {
        if (!line.substr(at).istarts_with(name)) continue;
        const int equals = skip_blanks(line, at + int(name.size()));
        if (line[equals] == '=') return skip_blanks(line, equals + 1);
    }
    return -1;
}

// The values of the parameters that prove or carry a credential, hidden.
str hide_credentials(const str& line) {
    str out;
    int at = 0;
    while (at < line.length()) {
        const int value = credential_value_at(line, at);
        if (value < 0) {
            out += static_cast<char>(line[at++]);
            continue;
        }
        // Copies the name and the equals sign, then a fixed mark in place of the value:
        // `response="66ab", uri=` becomes `response="...", uri=`.
        out += line.substr(at, value - at);
        out += "\"...\"";
        at = value_end(line, value);
    }
    return out;
}

// SDP crypto attributes: "inline:" and the key up to '|', a blank or the end of the line.
str hide_keys(const str& line) {
    constexpr std::string_view key_marker = "inline:";
    str out;
    int at = 0;
    for (int found; (found = line.find(key_marker, at)) >= 0;) {
        const int key = found + int(key_marker.size());
        int end = key;
        while (end < line.length() && !str::one_of(line[end], "| \t\r\n")) ++end;
        // The key is left out with no mark in its place: "inline:abc|2^20" becomes "inline:|2^20".
        out += line.substr(at, key - at);
        at = end;
    }
    return out + line.substr(at);
}

// The secrets of OCS bodies: the password field of an ICE candidate line, and the relay password of a
// credentials answer. A body laid out over several lines may open the password on one line and close it
// on a later one: `in_password` carries that from line to line.
str hide_ocs_secrets(const str& line, bool& in_password) {
    if (line.starts_with("a=candidate:")) {
        const int first = line.find(' ');
        const int second = first < 0 ? -1 : line.find(' ', first + 1);
        const int third = second < 0 ? -1 : line.find(' ', second + 1);
        // "a=candidate:x 1 pw 0.9" becomes "a=candidate:x 1 **** 0.9". A blank that was not found
        // makes third -1, and the test then fails.
        return third > second ? line.leftstr(second + 1) + "****" + line.substr(third) : line;
    }
    constexpr std::string_view open = "<password>", close = "</password>";
    str out;
    int at = 0;
    while (at < line.length()) {
        if (in_password) {
            const int end = line.find(close, at);
            // The password runs on: the rest of this line is dropped and in_password stays set for
            // the next one.
            if (end < 0) return out;
            in_password = false;
            at = end;
            continue;
        }
        const int found = line.find(open, at);
        if (found < 0) break;
        out += line.substr(at, found + int(open.size()) - at) + "****";
        at = found + int(open.size());
        in_password = true;
    }
    return out + line.substr(at);
}

} // namespace

int transaction_time_ms() {
    return transaction_t1_count * retry_t1;
}

log_category sip_log_category(const str& method) {
    if (method == m_register || method == m_subscribe) return LOG_SIP_REG;
    if (method == m_invite || method == m_cancel || method == m_ack || method == m_bye || method == m_prack ||
        method == m_info)
        return LOG_SIP_CALL;
    return LOG_SIP_OTHER;
}

void send_packet(sip_message& message) {
    // Steps left from an earlier send would otherwise stand before the new ones and be tried
    // first.
    reset_route(message);
    if (message.is_request)
        send_request(message);
    else
        send_response(message);
}

void transmit(sip_message& message) {
    if (!send_a_packet(message, "Tx")) return;
    if (!retransmitted(message)) return;
    message.retransmit_index = 0;
    arm_retransmission(message);
}

str trace_copy(const str& packet) {
    str out;
    bool in_password = false;
    int at = 0;
    while (at < packet.length()) {
        int end = packet.find('\n', at);
        end = end < 0 ? packet.length() : end + 1;
        const str line = packet.substr(at, end - at);
        out += is_credential_header(line) ? hide_credentials(line)
                                          : hide_ocs_secrets(hide_keys(line), in_password);
        at = end;
    }
    return out;
}

void add_trace(const str& method, const str& address, const str& label, const str& packet) {
    const log_category category = sip_log_category(method);
    // Tested before trace_copy, so the masking costs nothing when the level is off.
    if (!log_check_condition(category, 5)) return;
    log_add_message(category, 5, str::sprintf("SIP %s %s:", label, address), trace_copy(packet));
}
