// The media path of an OCS call: two relays (RTP and RTCP) allocated at the identity's media relay, the
// candidates in the SDP, the connectivity checks with their pacing and retransmission, the move of the
// media to the pair that works, the keep-alive of a held call and the release at the end. Every STUN and
// TURN datagram goes through voxpipe, on the call's own RTP or RTCP socket (CMD_TUNNEL_RTP).
//
// What arrives on those sockets is trusted only as far as its source: Allocate answers count only from the
// identity's relay with our transaction id, and a Data Indication is unwrapped once, from the relay.
#include "callhub/call/call.h"
#include "callhub/identity/device_ids.h"
#include "callhub/identity/pbx_types.h"
#include "callhub/shell/command_link.h"
#include "callhub/shell/settings/setting_table.h"
#include "callhub/shell/settings/start_script.h"
#include "runtime/log/log.h"
#include "runtime/net/socket.h"

namespace {

constexpr int turn_wait_ms = 4000;
constexpr int turn_wait_without_relay_ms = 1000;
constexpr int check_pacing_ms = 50;
constexpr int first_retry_ms = 100;
constexpr int last_retry_ms = 1600;
constexpr int checks_limit_ms = 10000;
constexpr int after_received_success_ms = 3000;
constexpr int after_valid_pair_ms = 100;
constexpr int keep_alive_ms = 5000;

const str c_allow_events("talk, hold, refer, call-info");

turn_packet& allocation_for(ice_ocs_data& ice, int tag) {
    return tag == rtcp_command ? ice.rtcp_turn : ice.rtp_turn;
}

str endpoint_text(const ip_port& endpoint) {
    return str::sprintf("%s:%d", utils::readable_ip(endpoint.address, false), endpoint.port);
}

int component_of(int tag) {
    return tag == rtcp_command ? ice::component_rtcp : ice::component_rtp;
}

} // namespace

const ip_port& call::media_relay() const {
    static const ip_port none;
    return is_identity(identity) ? registrations[identity].ocs.media_relay : none;
}

void call::send_rtp_turn(const str& packet, const ip_port& destination, int tag) const {
    send_command(cmd_get_tlv_str(CMD_TUNNEL_RTP, cmd_get_tlv_short(TLV_CALL, index) +
                                                     cmd_get_tlv_ip_port(TLV_RTP_ADDRESS, destination) +
                                                     cmd_get_tlv_str(tag, packet)));
}

void call::start_turn() {
    ice.turn_started = true;
    const ip_port& relay = media_relay();
    if (relay.address.empty() || relay.port == 0) {
        ice.turn_start_timer.callback(rtimestamp::ms2ticks(turn_wait_without_relay_ms),
                                      callback_argument(start_turn_timeout, index));
        return;
    }
    const str& user_name = registrations[identity].ocs.mras_user_name;
    for (turn_packet* turn : {&ice.rtp_turn, &ice.rtcp_turn}) {
        turn->generate_alloc_req(user_name);
        send_rtp_turn(turn->request.serialize(), relay, turn->kind);
    }
    ice.turn_start_timer.callback(rtimestamp::ms2ticks(turn_wait_ms),
                                  callback_argument(start_turn_timeout, index));
}

void call::start_turn_timeout(int call_index) {
    log_line(LOG_GENERAL, 4, "TURN allocate was not successful");
    if (!is_call_index(call_index)) return;
    call& entry = calls[call_index];
    entry.ice.turn_given_up = true;
    entry.send_held_offer_or_answer();
}

// What waited for the relays goes out now: the 200 of an answered incoming call, or the INVITE.
void call::send_held_offer_or_answer() {
    if (flags.incoming) {
        if (!ice.answer_pending || state() != state_connected) return;
        ice.answer_pending = false;
        send_response(invite_response(), 200, "Ok");
        if (is_ocs()) {
            ice.candidate_pairs.pair_up_ice_candidates(ice.local_candidates, ice.remote_candidates, ice);
            start_check_connectivity();
        }
        return;
    }
    if (state() == state_outgoing_wait_port) send_invite();
}

void call::on_tunnel_rtp_rtcp(const ip_port& source, const str& packet, int tag) {
    if (state() == state_free || (tag != rtp_command && tag != rtcp_command)) return;
    take_tunnelled(source, packet, tag, false);
}

void call::take_tunnelled(const ip_port& source, const str& packet, int tag, bool unwrapped) {
    stun_packet message;
    if (!message.parse(packet)) return;
    turn_packet& turn = allocation_for(ice, tag);
    const bool from_relay = !media_relay().empty() && source == media_relay();
    switch (message.type) {
    case stun::binding_request:
        if (!is_ocs()) return send_rtp_stun_response(message, source, tag);
        take_binding_request(message, source, tag);
        break;
    case stun::binding_response:
        if (!is_ocs() || ice.best_pair_valid) return;
        take_binding_response(message, source, tag);
        break;
    case stun::allocate_error_response:
        if (!is_identity(identity) || unwrapped || !from_relay ||
            !(message.transaction_id == turn.request.transaction_id) || turn.state != turn_packet::requested)
            return;
        turn.process_alloc_resp_error(message, registrations[identity].ocs.mras_password);
        send_rtp_turn(turn.request.serialize(), source, tag);
        break;
    case stun::allocate_response:
        if (unwrapped || !from_relay || !(message.transaction_id == turn.request.transaction_id)) return;
        turn.process_alloc_resp(message);
        break;
    case stun::data_indication: {
        log_line(LOG_GENERAL, 5, "Received TURN data indication message %h", packet);
        if (unwrapped || !from_relay || !is_ocs()) return;
        ip_port peer;
        stun_packet::conv_adr(message.attribute(stun::remote_address), peer.address, peer.port);
        if (!peer.empty()) take_tunnelled(peer, message.attribute(stun::data), tag, true);
        return;
    }
    default: break;
    }
    if (ice.is_ready() && ice.local_candidates.empty() && !ice.turn_given_up) relays_ready();
}

void call::take_binding_request(stun_packet& request, const ip_port& source, int tag) {
    const int component = component_of(tag);
    ice_candidate_pairs::iterator pair;
    str answer;
    const bool matched =
        handle_binding_request(ice, request, component == ice::component_rtp ? "RTP" : "RTCP", source, pair,
                               allocation_for(ice, tag), flags.incoming, answer);
    const bool relayed = matched && pair->local_candidate.addr_type == ice_candidate::addr_relayed;
    if (matched) handle_binding_resp_rtp(pair);
    if (answer.empty())
        send_rtp_stun_response(request, source, tag);
    else
        send_rtp_turn(answer, relayed ? media_relay() : source, tag);
}

void call::take_binding_response(stun_packet& response, const ip_port& source, int tag) {
    ice_candidate_pairs::iterator pair;
    if (handle_binding_response(ice, response, component_of(tag) == ice::component_rtp ? "RTP" : "RTCP",
                                source, pair))
        handle_binding_resp_rtp(pair);
}

// Both relays are allocated: the candidates are known, and what waited for them can go.
void call::relays_ready() {
    ice.turn_start_timer.clear();
    str host = use_static_ip() ? ip_adr : assigned_ip_adr;
    if (host.empty()) {
        // A host without bring-up: the address by which the machine reaches the relay.
        const str own = utils::get_ip_adr(media_relay().address, default_interface_index);
        host = utils::readable_ip(own, false);
    }
    ice.set_local_candidates(host, local_rtp_port, local_rtcp_port);
    if (flags.incoming) {
        open_turn_permissions();
        if (ice.answer_pending) {
            invite_response().body += ice.add_local_candidates();
            send_held_offer_or_answer();
        }
        return;
    }
    if (state() == state_outgoing_wait_port) send_invite();
}

void call::send_rtp_stun_response(const stun_packet& request, const ip_port& source, int tag) {
    stun_packet answer(stun::binding_response, request.transaction_id);
    answer.attributes.insert(
        stun::mapped_address,
        stun_packet::get_adr(source.address, source.port,
                             utils::ipv6(source.address) ? stun::family_ipv6 : stun::family_ipv4));
    send_rtp_turn(answer.serialize(), source, tag);
}

void call::open_turn_permissions() {
    if (!is_ocs() || ice.permissions_opened || !ice.is_ready()) return;
    slist<turn_packet> requests = gather_turn_permissions(ice.remote_candidates, ice.rtp_turn, ice.rtcp_turn);
    if (requests.empty()) return;
    ice.permissions_opened = true;
    for (turn_packet& request : requests)
        send_rtp_turn(request.request.serialize(), media_relay(), request.kind);
}

// The checks.

void call::start_check_connectivity() {
    check_connectivity_timeout(index);
    ice.connectivity_done_timer.callback(rtimestamp::ms2ticks(checks_limit_ms),
                                         callback_argument(connecitvity_done_timeout, index));
}

void call::check_connectivity_timeout(int call_index) {
    log_line(LOG_GENERAL, 6, "check_connectivity()");
    if (!is_call_index(call_index)) return;
    call& entry = calls[call_index];
    ice_candidate_pairs::iterator pair;
    if (!entry.ice.candidate_pairs.get_next_element(pair)) return;
    for (const int component : {ice::component_rtp, ice::component_rtcp})
        if (pair->local_candidate.valid(component))
            entry.check_connectivity_and_send(
                component == ice::component_rtp ? entry.ice.rtp_turn : entry.ice.rtcp_turn, component, pair);
    pair->retry_interval = first_retry_ms;
    pair->retry_timer.callback(rtimestamp::ms2ticks(first_retry_ms),
                               callback_argument(retry_binding_request, str(call_index), pair->pair_key));
    entry.ice.check_timer.callback(rtimestamp::ms2ticks(check_pacing_ms),
                                   callback_argument(check_connectivity_timeout, call_index));
}

void call::check_connectivity_and_send(turn_packet& turn, int component, ice_candidate_pairs::iterator pair) {
    if (log_ice)
        log_line(LOG_GENERAL, 6, "Process pair with key %d, cid %d/%d", pair->pair_key, component,
                 ice.candidate_pairs.pairs.size());
    const str bytes = check_connectivity(turn, component, pair);
    const bool relayed = pair->local_candidate.addr_type == ice_candidate::addr_relayed;
    send_rtp_turn(bytes, relayed ? media_relay() : pair->remote_candidate.get_address(component), turn.kind);
}

// Repeats only the components still unanswered, on the pair's own schedule, up to its last interval.
void call::retry_binding_request(const str& call_text, int key) {
    const int call_index = call_text.value();
    if (!is_call_index(call_index)) return;
    log_line(LOG_GENERAL, 6, "retry_binding_request()");
    call& entry = calls[call_index];
    const ice_candidate_pairs::iterator pair = entry.ice.candidate_pairs.find_key(key);
    if (pair == entry.ice.candidate_pairs.pairs.end()) return;
    if (pair->retry_interval <= 0 || pair->retry_interval >= last_retry_ms) return;
    for (const int component : {ice::component_rtp, ice::component_rtcp})
        if (pair->local_candidate.valid(component) && pair->component(component)->awaits_answer())
            entry.handle_retry_binding_req(
                pair, component, component == ice::component_rtp ? entry.ice.rtp_turn : entry.ice.rtcp_turn);
    pair->retry_interval *= 2;
    pair->retry_timer.callback(rtimestamp::ms2ticks(pair->retry_interval),
                               callback_argument(retry_binding_request, call_text, key));
}

void call::handle_retry_binding_req(ice_candidate_pairs::iterator pair, int component, turn_packet& turn) {
    const ice_candidate_pair::ice_component& sent = *pair->component(component);
    const ip_port destination(sent.dest_address, sent.dest_port);
    if (pair->local_candidate.addr_type == ice_candidate::addr_relayed)
        send_rtp_turn(add_turn_wrapper(turn, sent.request_bytes, destination), media_relay(), turn.kind);
    else
        send_rtp_turn(sent.request_bytes, destination, turn.kind);
    log_line(LOG_GENERAL, 6, "retry_binding_request: key=%d, dest_addr=%s", pair->pair_key,
             endpoint_text(destination));
}

void call::handle_binding_resp_rtp(ice_candidate_pairs::iterator pair) {
    if (!ice.media_switched && pair->is_received_valid()) {
        reset_connectivity_done_timer(after_received_success_ms);
        if (pair->local_candidate.addr_type != ice_candidate::addr_relayed) {
            ip_port rtp = remote_rtp, rtcp = remote_rtcp;
            if (pair->remote_candidate.valid(ice::component_rtp)) rtp = pair->remote_candidate.rtp_address;
            if (pair->remote_candidate.valid(ice::component_rtcp)) rtcp = pair->remote_candidate.rtcp_address;
            set_ocs_established_media(rtp, rtcp);
            ice.media_switched = true;
        }
    }
    if (ice.best_pair_valid) {
        ice.connectivity_done_timer.clear();
        connecitvity_done_timeout(index);
    } else if (pair->is_valid()) {
        reset_connectivity_done_timer(after_valid_pair_ms);
    }
}

void call::reset_connectivity_done_timer(int ms) {
    if (ice.connectivity_done_timer.active())
        ice.connectivity_done_timer.callback(rtimestamp::ms2ticks(ms),
                                             callback_argument(connecitvity_done_timeout, index));
}

// With no pair chosen nothing moves: a component without an active address keeps its destination, and
// no re-INVITE names a pair that does not exist.
void call::connecitvity_done_timeout(int call_index) {
    if (!is_call_index(call_index)) return;
    call& entry = calls[call_index];
    ice_ocs_data& ice = entry.ice;
    if (ice.ice_active) return;
    activate_best_candiate(ice.local_candidates, ice.remote_candidates, ice.candidate_pairs);
    const ip_port rtp = get_active_candidate(ice::component_rtp, ice.candidate_pairs);
    const ip_port rtcp = get_active_candidate(ice::component_rtcp, ice.candidate_pairs);
    const bool chosen = !rtp.empty();
    if (!entry.flags.incoming && chosen)
        entry.set_ocs_established_media(rtp, rtcp.empty() ? entry.remote_rtcp : rtcp);
    entry.complete_connectivity_check();
    if (!entry.flags.incoming && chosen && entry.state() == state_connected) {
        entry.prepare_dialog_request(entry.dialog_request(), m_invite);
        entry.copy_invite_to_other_packets();
        entry.local_sdp.increase_version();
        entry.send_invite();
    }
    if (entry.held) entry.start_keep_alive_timeout();
}

void call::complete_connectivity_check() {
    ice.ice_active = true;
    ice.best_pair_valid = true;
    ice.check_timer.clear();
    ice.connectivity_done_timer.clear();
    for (ice_candidate_pair& pair : ice.candidate_pairs.pairs) pair.retry_timer.clear();
}

void call::set_destination(const ip_port& rtp) {
    remote_rtp = rtp;
}

void call::set_rtcp_destination(const ip_port& rtcp) {
    remote_rtcp = rtcp;
}

void call::set_ocs_established_media(const ip_port& rtp, const ip_port& rtcp) {
    if (rtp == remote_rtp && rtcp == remote_rtcp) return;
    if (!(rtp == remote_rtp))
        log_line(LOG_GENERAL, 5, "switching media from %s to %s", endpoint_text(remote_rtp),
                 endpoint_text(rtp));
    if (!(rtcp == remote_rtcp))
        log_line(LOG_GENERAL, 5, "switching media %s from %s", endpoint_text(remote_rtcp),
                 endpoint_text(rtcp));
    set_destination(rtp);
    set_rtcp_destination(rtcp);
    setup_rtp();
}

// Keep-alive and release.

void call::start_keep_alive_timeout() {
    ice.keep_alive_timer.callback(rtimestamp::ms2ticks(keep_alive_ms),
                                  callback_argument(keep_alive_timeout, index));
}

void call::keep_alive_timeout(int call_index) {
    if (!is_call_index(call_index)) return;
    call& entry = calls[call_index];
    if (!entry.held) return;
    // Until the peer's answer has put its address aside there is nowhere to send.
    if (!entry.held_remote_rtp.empty()) {
        stun_packet request(stun::binding_request, str());
        request.attributes.insert(stun::message_integrity, str('\0', stun::integrity_size));
        entry.send_rtp_turn(request.serialize(), entry.held_remote_rtp, rtp_command);
    }
    entry.start_keep_alive_timeout();
}

// After this nothing of the call's media path sends again: every ICE timer is disarmed.
void call::free_turn_resources() {
    const bool allocated = is_ocs() && ice.is_ready() && is_identity(identity) && !ice.relays_released;
    ice.keep_alive_timer.clear();
    ice.turn_start_timer.clear();
    complete_connectivity_check();
    ice.answer_pending = false;
    if (!allocated) return;
    ice.relays_released = true;
    for (turn_packet* turn : {&ice.rtp_turn, &ice.rtcp_turn})
        send_rtp_turn(turn->release_turn_resources().request.serialize(), media_relay(), turn->kind);
    log_line(LOG_GENERAL, 4, "CALL:%d RELEASE Turn Resources", index);
}

// The hooks of ordinary call code.

str call::ocs_candidate_lines() const {
    if (!is_ocs()) return str();
    return ice.ice_active ? ice.add_active_candidates() : ice.add_local_candidates();
}

void call::prepare_ocs_invite(sip_message& invite) {
    if (!is_identity(identity) || user_pbxtype[identity] != pbxtype_ocs) return;
    for (const slot_id slot : {slot_dialog_request, slot_ack, slot_in_dialog})
        slots[slot].from.epid = get_epid(identity);
    invite.set_other_header("Allow", str::null, c_allowed_methods);
    invite.set_other_header("Allow-Events", str::null, c_allow_events);
    invite.set_other_header("Supported", "k", "timer, 100rel, replaces, from-change");
}

void call::ocs_invite_answered(const sip_message& response) {
    open_turn_permissions();
    if (!is_ocs() || response.status != 200 || ice.ice_active || !ice.is_ready()) return;
    ice.candidate_pairs.pair_up_ice_candidates(ice.local_candidates, ice.remote_candidates, ice);
    start_check_connectivity();
}

// An answer to the peer's candidates waits for ours; a call taken over by Replaces always names its own.
bool call::ocs_answer_waits(bool replacing) {
    if (!is_ocs() || (!replacing && ice.remote_candidates.empty())) return false;
    invite_response().set_other_header("Allow", str::null, c_allowed_methods);
    invite_response().set_other_header("Allow-Events", str::null, c_allow_events);
    invite_response().identity = identity;
    if (!ice.is_ready()) {
        ice.answer_pending = true;
        if (!ice.turn_started) start_turn();
        return true;
    }
    invite_response().body += ice.add_local_candidates();
    ice.answer_pending = true;
    send_held_offer_or_answer();
    return true;
}

void call::take_remote_candidates(const slist<str>& lines) {
    if (is_ocs() && !lines.empty()) set_remote_candidates(lines, remote_rtp, ice.remote_candidates);
}

// Once the checks are over, a re-INVITE and the answer to one name the chosen pair only.
void call::prepare_ocs_reinvite(sip_message& message) {
    if (!is_ocs() || !ice.ice_active) return;
    message.remove_other_header("History-Info", str::null);
    message.body += ice.add_active_candidates();
    message.identity = identity;
    message.set_other_header("Supported", "k", "ms-dialog-route-set-update");
}

// Transfer: an OCS server names the referee in the one parameter of Referred-By that it reads.
void call::keep_ocs_referrer_parameters(from_to_spec& referrer) const {
    if (!is_ocs() || referrer.uri.empty()) return;
    const str referee = referrer.extract_parameter("ms-referee-uri");
    referrer.parameters.clear();
    if (!referee.empty()) referrer.set_parm("ms-referee-uri", referee);
    referrer.changed = true;
}

bool call::ocs_transfer_target(const call& other, sip_uri& target) const {
    if (!is_ocs()) return false;
    other.remote_target.parse();
    if (other.flags.incoming && !other.remote_target.uri.empty()) {
        target = other.remote_target.uri;
    } else {
        target = other.dialog_request().request_uri;
    }
    return true;
}

str call::ocs_referred_by(const sip_message& refer, const sip_uri& referrer) const {
    if (!is_ocs()) return str::sprintf("<%s>", referrer.serialize());
    refer.to.parse();
    return str::sprintf("<%s>;ms-referee-uri=\"%s\"", referrer.serialize(), refer.to.uri.serialize());
}
