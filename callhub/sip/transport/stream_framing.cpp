#include "callhub/net/stun_message.h"
#include "callhub/sip/transport/transport.h"
#include "runtime/log/log.h"
#include "runtime/text/framing.h"

namespace {

// A STUN message on a stream (RFC 5389, 7.2.2) opens with a type below 0x200 and a non-zero second byte.
int buffered_stun_length(const str& input) {
    if (input.length() < stun::header_size || input[0] >= 2 || input[1] == 0) return 0;
    const int length = stun_packet::message_length(input);
    return input.length() >= length ? length : 0;
}

int keep_alive_bytes(const str& input) {
    int count = 0;
    while (count < input.length() && str::one_of(input[count], " \r\n")) ++count;
    return count;
}

// RFC 3261, 18.3: the length decides where the next message starts, so two that disagree leave no way to
// tell; the stream is given up.
bool lengths_disagree(const str& message) {
    str header = utils::get_header(message);
    bool seen = false;
    int length = 0;
    while (!header.empty()) {
        const str line = header.get_first_line();
        const int colon = line.find(':');
        if (colon <= 0) continue;
        const str name = line.substr(0, colon).strip(str::lws);
        if (!name.icmp("content-length") && !name.icmp("l")) continue;
        const int value = utils::parse_content_length(line.substr(colon + 1).strip(str::lws));
        if (seen && value != length) return true;
        seen = true;
        length = value;
    }
    return false;
}

} // namespace

bool sip_tcp_connection::recv_raw(const str& bytes) {
    if (is_tls) {
        input += engine.filter_input(bytes);
        if (engine.peer_closed()) engine.send_close_notify(); // the server's end, answered
        const str records = engine.filter_output(str());
        if (!records.empty()) send_raw(records);
    } else {
        input += bytes;
    }
    while (!input.empty()) {
        if (const int blanks = keep_alive_bytes(input)) {
            input = input.substr(blanks);
            searched = 0;
            continue;
        }
        if (const int length = buffered_stun_length(input)) {
            const str message = input.substr(0, length);
            input = input.substr(length);
            searched = 0;
            on_stun(message);
            continue;
        }
        const str message = utils::get_first_packet(input, true, searched);
        if (message.empty()) break;
        if (lengths_disagree(message)) {
            log_line(LOG_GENERAL, 3, "Conflicting Content-Length from %s", key);
            return false;
        }
        input = input.substr(utils::get_leading_whitespace(input) + message.length());
        searched = 0;
        process_pdu(socket, message, peer, is_tls ? transport_type::tls : transport_type::tcp);
    }
    if (input.length() > max_stream_buffer_bytes) {
        log_line(LOG_GENERAL, 3, "No SIP message within %d bytes from %s", max_stream_buffer_bytes, key);
        return false;
    }
    return true;
}

void sip_tcp_connection::on_stun(const str& bytes) {
    stun_packet packet;
    if (!packet.parse(bytes)) return;
    if (packet.type != stun::binding_response)
        log_line(LOG_GENERAL, 8, "STUN: Type %d not handled", packet.type);
}
