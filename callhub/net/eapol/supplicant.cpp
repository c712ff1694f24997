// The 802.1X supplicant of the bring-up: EAPOL-Starts at 0, 1 and 2 seconds, answers to the authenticator's
// EAP requests, and the hand-over to LLDP on Success, Failure, three unanswered starts or a silent
// authenticator. The user name is the EAP identity; the password never reaches the log.
#include "callhub/net/eapol/eapol_frame.h"
#include "callhub/net/lldp/lldp.h"
#include "callhub/shell/settings/setting_table.h"
#include "platform/platform.h"
#include "runtime/log/log.h"
#include "runtime/net/mac_address.h"
#include "runtime/string/bytes.h"

namespace {

constexpr int eapol_starts = 3;
constexpr int nak_desired_method = eap_md5_challenge;

} // namespace

void lldp::start_eapol() {
    if (!eapol_socket.is_open()) {
        str name = interface_name;
        eapol_socket = descriptor(platform::open_link_socket(name.c_str(), ethertype_eapol, eapol_multicast));
    }
    tick_count = 0;
    state = state_eapol_start;
    resend_proc(interface_name);
}

void lldp::eapol_tick() {
    if (tick_count >= eapol_starts) {
        start_lldp();
        return;
    }
    ++tick_count;
    send_eap(build_eapol_start());
    timer.callback(rtimestamp::s2ticks(tick_s), callback_argument(resend_proc, interface_name));
}

void lldp::send_eap(const str& payload) {
    const str frame = byte_writer()
                          .bytes(str(eapol_multicast, 6))
                          .bytes(utils::mac_bytes())
                          .u16(ethertype_eapol)
                          .bytes(payload)
                          .result();
    if (!eapol_socket.is_open()) return;
    str name = interface_name;
    platform::send_link_frame(eapol_socket, name.c_str(), ethertype_eapol, frame.cbuffer(), frame.length());
}

void lldp::send_eap_response(unsigned char identifier, unsigned char type, const str& data) {
    send_eap(build_eap_response(identifier, type, data));
}

void lldp::process_eap(const str& frame) {
    if (log_check_condition(LOG_NETWORK, 8)) log_line(LOG_NETWORK, 8, "EAP: Received %h", frame);
    // A frame read after the link went down was queued before; its silence timer would bring a dead link up.
    if (stopped) return;
    const std::optional<str> body = parse_eapol_packet(frame);
    if (!body) return;
    // An authenticator that falls silent in mid-exchange must not keep the base off the network for good.
    state = state_eap;
    timer.callback(rtimestamp::s2ticks(eap_silence_s), callback_argument(resend_proc, interface_name));
    for (const eap_packet& packet : parse_eap_packets(*body)) {
        switch (packet.code) {
        case eap_request: answer_request(packet); break;
        case eap_success:
            log_line(LOG_NETWORK, 7, "802.1X authentication done");
            start_lldp();
            break;
        case eap_failure:
            log_line(LOG_NETWORK, 1, "802.1X authentication failed");
            start_lldp();
            break;
        default: break;
        }
    }
}

void lldp::answer_request(const eap_packet& packet) {
    const auto identifier = static_cast<unsigned char>(packet.identifier);
    switch (packet.type) {
    case eap_identity: send_eap_response(identifier, eap_identity, ieee_802_1x_username); break;
    case eap_notification:
        log_line(LOG_NETWORK, 2, "802.1X notification: %s", packet.type_data);
        send_eap_response(identifier, eap_notification, str());
        break;
    case eap_nak: break;
    case eap_md5_challenge:
        log_line(LOG_NETWORK, 7, "802.1X Challenge %h", md5_challenge_value(packet.type_data));
        send_eap_response(identifier, eap_md5_challenge,
                          md5_challenge_answer(packet.identifier, ieee_802_1x_password, packet.type_data));
        break;
    default: send_eap_response(identifier, eap_nak, byte_writer().u8(nak_desired_method).result()); break;
    }
}
