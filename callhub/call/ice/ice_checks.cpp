// The connectivity checks of an OCS call: our Binding requests, the peer's requests and our answers to
// them, the answers to ours, peer-derived candidates, requests that come before the pairs, the Send
// requests that carry all this through a relay, and the final choice of the pair for the media.
//
// Nothing here sends or keeps time: the call side (ocs_media.cpp) passes the datagrams in and sends what
// comes back. Learning a peer-derived candidate re-sorts the pairs, which moves them to new list nodes, so
// every function finds its pair again by key afterwards rather than keep an iterator across it.
#include "callhub/call/ice/ice_candidate.h"
#include "runtime/log/log.h"
#include "runtime/text/encoding.h"

bool log_ice = true;

void ice_log(const str& text, int level) {
    if (log_ice) log_line(LOG_GENERAL, level, "%s", text);
}

namespace {

using pair_t = ice_candidate_pair;

int family_of(const str& address) {
    return utils::ipv6(address) ? stun::family_ipv6 : stun::family_ipv4;
}

str endpoint_text(const ip_port& endpoint) {
    return str::sprintf("%s:%d", utils::readable_ip(endpoint.address, true), endpoint.port);
}

// A candidate text for the log: the password field is left out.
str without_password(const str& text) {
    return str::sprintf("%s %s **** %s", text.get_field(0, ' '), text.get_field(1, ' '),
                        text.get_rest(3, ' '));
}

// Whether a pair before `until` is still alive decides whether a pair that turns valid is the best one.
bool live_before(ice_candidate_pairs& pairs, ice_candidate_pairs::iterator until) {
    for (auto at = pairs.pairs.begin(); at != until; ++at)
        if (!at->is_invalid()) return true;
    return false;
}

stun_packet answer_to(const stun_packet& request, const binding_resp_class& outcome) {
    return stun_packet(outcome.succeeded() ? stun::binding_response : stun::binding_error_response,
                       request.transaction_id);
}

// The first local candidate with the id that the USERNAME names first, for the component it names second.
bool authenticate_early(ice_ocs_data& data, stun_packet& request, const str& label, const ip_port& source,
                        binding_resp_class& outcome, str& key) {
    const str user_name = request.attribute(stun::username);
    const str id = user_name.get_field(0, ':');
    const int component = user_name.get_field(1, ':').value();
    if (log_ice)
        log_line(LOG_GENERAL, 5, "Early STUN Binding Request: checking id >%h<, cid %d", id, component);
    for (const ice_candidate& local : data.local_candidates) {
        if (!local.valid(component) || !(local.id == id)) continue;
        key = local.password;
        if (check_message_identity(request, key, outcome)) {
            ice_log("Early STUN Binding Request was authenticated", 6);
            data.early_stun.add_info(user_name, {source, label});
        }
        return true;
    }
    return false;
}

} // namespace

str check_connectivity(turn_packet& turn, int component, ice_candidate_pairs::iterator& it) {
    stun_packet request(stun::binding_request, str());
    request.init(it->get_remote_name(component), it->remote_candidate.password);
    const str bytes = request.serialize();
    const ip_port destination = it->remote_candidate.get_address(component);
    const str sent = it->local_candidate.addr_type == ice_candidate::addr_relayed
                         ? add_turn_wrapper(turn, bytes, destination)
                         : bytes;
    if (pair_t::ice_component* checked = it->component(component))
        checked->set_data(request.transaction_id, pair_t::ice_ev_check_sent, bytes, destination,
                          it->pair_key);
    return sent;
}

bool check_message_identity(const stun_packet& request, const str& key, binding_resp_class& outcome) {
    if (request.attribute(stun::message_integrity).empty()) {
        ice_log("STUN Binding Request Unauthorized", 6);
        outcome = {4, 1, "Unauthorized"};
        return false;
    }
    if (request.check_integrity(key)) return true;
    ice_log("STUN Binding Request Integrity Check Failure", 6);
    outcome = {4, 31, "Integrity Check Failure"};
    return false;
}

bool handle_binding_request(ice_ocs_data& data, stun_packet& request, const str& label, const ip_port& source,
                            ice_candidate_pairs::iterator& it, turn_packet& turn, bool match_always,
                            str& response) {
    if (log_ice)
        log_line(LOG_GENERAL, 5, "Receive binding request %s for %s from %s",
                 utils::bin2hex(request.transaction_id), label, endpoint_text(source));
    binding_resp_class outcome;
    str key;
    bool relayed = false, matched = false;
    ice_candidate_pairs& pairs = data.candidate_pairs;
    const str user_name = request.attribute(stun::username);

    if ((match_always || !data.best_pair_valid) && !pairs.pairs.empty()) {
        for (auto at = pairs.pairs.begin(); at != pairs.pairs.end(); ++at) {
            const int component = at->get_component_from_local_name(user_name, false);
            if (!component) continue;
            key = at->local_candidate.password;
            if (!check_message_identity(request, key, outcome)) break;
            ice_log("STUN Binding Request was authenticated", 6);
            at->update_state(pair_t::ice_ev_request_received, component);
            relayed = at->local_candidate.addr_type == ice_candidate::addr_relayed;
            const int pair_key = at->pair_key;
            const ice_candidate local = at->local_candidate, remote = at->remote_candidate;
            (void)learn_peer_derived_candidate(source, remote, local, component, pairs,
                                               data.remote_candidates, false);
            it = pairs.find_key(pair_key);
            matched = it != pairs.pairs.end();
            if (matched && it->is_valid()) data.best_pair_valid = !live_before(pairs, it);
            break;
        }
    }
    if (!matched && !data.best_pair_valid)
        (void)authenticate_early(data, request, label, source, outcome, key);

    stun_packet answer = answer_to(request, outcome);
    ip_port destination = source;
    if (const str reply_to = request.attribute(stun::response_address); !reply_to.empty())
        stun_packet::conv_adr(reply_to, destination.address, destination.port);

    if (outcome.succeeded()) {
        if (log_ice) log_line(LOG_GENERAL, 5, "Sending received address %s", endpoint_text(source));
        answer.attributes.insert(
            stun::xor_mapped_address,
            answer.xor_adr(stun_packet::get_adr(source.address, source.port, family_of(source.address))));
        answer.attributes.insert(stun::username, user_name);
        if (key.empty()) {
            response.clear();
            return false;
        }
        answer.add_message_integrity(key);
    } else {
        answer.attributes.insert(stun::error_code, str(0, 0, static_cast<unsigned char>(outcome.error_class),
                                                       static_cast<unsigned char>(outcome.error_number)) +
                                                       outcome.reason);
    }
    response = answer.serialize();
    if (relayed) response = add_turn_wrapper(turn, response, destination);
    return matched;
}

bool handle_binding_response(ice_ocs_data& data, stun_packet& response, const str& label,
                             const ip_port& source, ice_candidate_pairs::iterator& it) {
    if (log_ice)
        log_line(LOG_GENERAL, 6, "Rec STUN bind resp %s for %s from %s",
                 utils::bin2hex(response.transaction_id), label, endpoint_text(source));
    ice_candidate_pairs& pairs = data.candidate_pairs;
    auto at = pairs.pairs.begin();
    int component = 0;
    for (; at != pairs.pairs.end(); ++at)
        if ((component = at->get_component_from_stun_id(response.transaction_id))) break;
    if (at == pairs.pairs.end()) return false;
    if (!response.check_integrity(at->remote_candidate.password)) {
        log_line(LOG_GENERAL, 6, "STUN Binding Response not authenticated");
        return false;
    }
    at->update_state(pair_t::ice_ev_response_received, component);
    // Components still unanswered keep the pair's retransmissions going.
    if (!at->awaits_answer()) at->retry_timer.clear();

    const int pair_key = at->pair_key;
    if (const str mapped = response.get_xor_mapped_addr(); !mapped.empty()) {
        ip_port seen;
        stun_packet::conv_adr(response.xor_adr(mapped), seen.address, seen.port);
        const ice_candidate local = at->local_candidate, remote = at->remote_candidate;
        if (!seen.address.empty())
            (void)learn_peer_derived_candidate(seen, local, remote, component, pairs, data.local_candidates,
                                               true);
    }
    it = pairs.find_key(pair_key);
    if (it == pairs.pairs.end()) return false;
    if (it->is_valid()) data.best_pair_valid = !live_before(pairs, it);
    return true;
}

bool learn_peer_derived_candidate(const ip_port& address, const ice_candidate& candidate,
                                  const ice_candidate& other, int component, ice_candidate_pairs& pairs,
                                  slist<ice_candidate>& list, bool from_response) {
    if (address == candidate.get_address(component)) return false;
    const str seen = endpoint_text(address);
    if (log_ice) log_line(LOG_GENERAL, 6, "Possible peer-derived candidate for address %s", seen);
    for (const ice_candidate& known : list)
        if (known.address_exists(address)) return false;

    const str text = candidate.peer_derived_candidate(component, other.id, address);
    if (log_ice) log_line(LOG_GENERAL, 5, "Discovered this peer-drived candiate: %s", without_password(text));
    slist<ice_candidate>::iterator added;
    if (!insert_candidate(list, text, added)) return false;
    if (log_ice) log_line(LOG_GENERAL, 5, "Discovered new peer-derived candidate for address %s", seen);
    if (added->num_components() != candidate.num_components()) return false;

    pair_t pair = from_response ? pair_t(*added, other, pairs.pairs.size() + 1)
                                : pair_t(other, *added, pairs.pairs.size() + 1);
    for (pair_t::ice_component* checked : {&pair.rtp_component, &pair.rtcp_component}) {
        if (checked->check_state == pair_t::ice_none) continue;
        if (from_response) {
            checked->update_state(pair_t::ice_ev_check_sent);
            checked->update_state(pair_t::ice_ev_response_received);
        } else {
            checked->update_state(pair_t::ice_ev_request_received);
        }
    }
    pairs.pairs.push_back(pair);
    pairs.sort_candidate_pairs();
    if (log_ice) log_line(LOG_GENERAL, 5, "Paired up new peer-derived candidate");
    return true;
}

namespace {

void activate_pair(ice_candidate_pairs& pairs, ice_candidate_pairs::iterator chosen) {
    log_line(LOG_GENERAL, 6, "candidate pair activated! key: %d", chosen->pair_key);
    chosen->local_candidate.active = chosen->remote_candidate.active = true;
    if (!chosen->local_candidate.is_peer_derived() && !chosen->remote_candidate.is_peer_derived()) return;
    auto next = chosen;
    if (++next == pairs.pairs.end()) return;
    if (chosen->local_candidate.is_peer_derived())
        next->local_candidate.active =
            next->local_candidate.id == chosen->local_candidate.get_generating_candidate_id();
    if (chosen->remote_candidate.is_peer_derived())
        next->remote_candidate.active =
            next->remote_candidate.id == chosen->remote_candidate.get_generating_candidate_id();
}

} // namespace

void activate_best_candiate(slist<ice_candidate>& local, slist<ice_candidate>& remote,
                            ice_candidate_pairs& pairs) {
    log_line(LOG_GENERAL, 6, "activate_best_candiate()");
    if (pairs.pairs.empty()) return;
    for (slist<ice_candidate>* list : {&local, &remote})
        for (ice_candidate& candidate : *list) candidate.active = false;
    for (pair_t& pair : pairs.pairs) pair.local_candidate.active = pair.remote_candidate.active = false;

    for (bool (pair_t::*usable)() const : {&pair_t::is_valid, &pair_t::is_partially_valid})
        for (auto at = pairs.pairs.begin(); at != pairs.pairs.end(); ++at)
            if (((*at).*usable)()) return activate_pair(pairs, at);
}

ip_port get_active_candidate(int component, ice_candidate_pairs& pairs) {
    for (const pair_t& pair : pairs.pairs)
        if (pair.local_candidate.active && pair.remote_candidate.active) {
            log_line(LOG_GENERAL, 6, "Active candidate pair selected! key: %d", pair.pair_key);
            return pair.remote_candidate.get_address(component);
        }
    log_line(LOG_GENERAL, 6, "No active candidate pair");
    return {};
}

turn_packet turn_wrapper(turn_packet& turn, const str& data, const ip_port& destination) {
    turn_packet wrapped = turn.clone_params(stun::send_request);
    wrapped.request.attributes.insert(
        stun::destination_address,
        stun_packet::get_adr(destination.address, destination.port, family_of(destination.address)));
    wrapped.request.attributes.insert(stun::data, data);
    return wrapped;
}

str add_turn_wrapper(turn_packet& turn, const str& data, const ip_port& destination) {
    return turn_wrapper(turn, data, destination).request.serialize();
}

slist<turn_packet> gather_turn_permissions(const slist<ice_candidate>& remote, turn_packet& rtp_turn,
                                           turn_packet& rtcp_turn) {
    slist<turn_packet> requests;
    for (const ice_candidate& candidate : remote) {
        if (!(candidate.transport == "UDP")) continue;
        stun_packet probe(stun::binding_request, str());
        probe.attributes.insert(stun::change_request, stun_packet::get_int(0));
        const str bytes = probe.serialize();
        if (candidate.valid(ice::component_rtp)) {
            log_line(LOG_GENERAL, 4, "SEND_REQUEST for %s (RTP)", endpoint_text(candidate.rtp_address));
            requests.push_back(turn_wrapper(rtp_turn, bytes, candidate.rtp_address));
        }
        if (candidate.valid(ice::component_rtcp)) {
            log_line(LOG_GENERAL, 4, "SEND_REQUEST for %s (RTCP)", endpoint_text(candidate.rtcp_address));
            requests.push_back(turn_wrapper(rtcp_turn, bytes, candidate.rtcp_address));
        }
    }
    return requests;
}
