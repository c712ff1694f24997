#include "callhub/call/ice/ice_candidate.h"

#include "callhub/call/ice/list_sort.h"
#include "runtime/crypto/random.h"
#include "runtime/log/log.h"
#include "runtime/text/encoding.h"

namespace {

const str c_no_address = "0.0.0.0";
const str c_candidate = "candidate:";
const str c_remote_candidate = "remote-candidate:";
const str c_address_placeholder = "{x-pre-adrs}";
const str c_udp = "UDP";

// Base64 without the "=" padding, as the peer writes ids and passwords.
str base64_unpadded(const str& bytes) {
    str text = utils::encode64(bytes);
    while (text.ends_with("=")) text = text.leftstr(text.length() - 1);
    return text;
}

str address_field(const ip_port& address) {
    if (address.port <= 0) return c_no_address;
    if (address.address.icmp(c_address_placeholder)) return address.address;
    return utils::readable_ip(address.address, false);
}

} // namespace

ice_candidate::ice_candidate(bool is_active, const ip_port& rtp, const ip_port& rtcp, const str& q_value,
                             int position, address_type type)
    : active(is_active), addr_type(type), rank(position), transport(c_udp), q(q_value), rtp_address(rtp),
      rtcp_address(rtcp) {
    id = utils::generate_randpat(ice::id_length);
    password = utils::generate_randpat(ice::password_length);
    log_line(LOG_SIP_CALL, 6, "Created ICE ID: %s\n", id);
}

ice_candidate::ice_candidate(const str& text) : remote(true) {
    int component = 0;
    ip_port address;
    parse(text, id, component, password, transport, q, address);
    if (component == ice::component_rtp) rtp_address = address;
    if (component == ice::component_rtcp) rtcp_address = address;
}

void ice_candidate::parse(const str& text, str& id, int& component, str& password, str& transport, str& q,
                          ip_port& address) {
    str line = text;
    while (line.starts_with(" ")) line = line.substr(1);
    for (const char line_end : {'\r', '\n'})
        if (const int end = line.find(line_end); end >= 0) line = line.leftstr(end);

    id = utils::decode64(line.get_field(0, ' '));
    component = line.get_field(1, ' ').value();
    password = utils::decode64(line.get_field(2, ' '));
    transport = line.get_field(3, ' ');
    q = line.get_field(4, ' ');
    const str host = line.get_field(5, ' ');
    address.address = host.empty() || utils::need_dns(host) ? str() : utils::compact_ip(host);
    address.port = line.get_field(6, ' ').value();
}

bool ice_candidate::add_transport_address(const str& text) {
    str line_id, line_password, line_transport, line_q;
    int component = 0;
    ip_port address;
    parse(text, line_id, component, line_password, line_transport, line_q, address);
    if (component != ice::component_rtp && component != ice::component_rtcp) return false;
    if (valid(component)) return false;
    if (!line_id.icmp(id) || !line_password.icmp(password)) return false;
    if (!(line_transport == transport) || !(line_q == q)) return false;
    (component == ice::component_rtp ? rtp_address : rtcp_address) = address;
    return true;
}

str ice_candidate::serialize(const str& candidate_id, int component, const ip_port& address,
                             bool as_remote) const {
    if (as_remote) return c_remote_candidate + base64_unpadded(candidate_id);
    return str::sprintf("%s%s %d %s %s %s %s %d", c_candidate, base64_unpadded(candidate_id), component,
                        base64_unpadded(password), transport, q, address_field(address), address.port);
}

str ice_candidate::serialize() const {
    if (remote) return "a=" + serialize(id, ice::component_rtp, rtp_address, true) + "\r\n";
    str lines = "a=" + serialize(id, ice::component_rtp, rtp_address, false) + "\r\n";
    if (!rtcp_address.address.empty())
        lines += "a=" + serialize(id, ice::component_rtcp, rtcp_address, false) + "\r\n";
    return lines;
}

str ice_candidate::get_generating_candidate_id() const {
    return is_peer_derived() ? id.leftstr(ice::id_length) : str();
}

str ice_candidate::peer_derived_candidate(int component, const str& other_id, const ip_port& address) const {
    return serialize(id + other_id, component, address, false).substr(c_candidate.length());
}

bool ice_candidate::valid(int component) const {
    if (component == ice::component_rtp) return rtp_address.port > 0;
    if (component == ice::component_rtcp) return rtcp_address.port > 0;
    return false;
}

ip_port ice_candidate::get_address(int component) const {
    if (component == ice::component_rtp) return rtp_address;
    if (component == ice::component_rtcp) return rtcp_address;
    return {};
}

bool ice_candidate::address_exists(const ip_port& address) const {
    return address == rtp_address || address == rtcp_address;
}

str ice_candidate::print_diag(const str& address_label, const str& rtp_label, const str& rtcp_label) const {
    return str::sprintf("%s%s%s%d%s%d%s", address_label, utils::readable_ip(rtp_address.address, false),
                        rtp_label, rtp_address.port, rtcp_label, rtcp_address.port,
                        is_peer_derived() ? ";peer-derived" : "");
}

str ice_candidate::print_diagnostics() const {
    return remote ? print_diag(";rip=", ";rp1=", ";rp2=") : print_diag(";lip=", ";lp1=", ";lp2=");
}

// The candidate lists.

namespace {

bool goes_before(const ice_candidate& candidate, const ice_candidate& best) {
    return candidate.q > best.q || (candidate.q == best.q && candidate.id > best.id);
}

} // namespace

bool insert_candidate(slist<ice_candidate>& list, const str& text, slist<ice_candidate>::iterator& it) {
    ice_candidate added(text);
    if (!(added.transport == c_udp)) return false;
    int position = 1;
    for (auto at = list.begin(); at != list.end(); ++at, ++position) {
        at->rank = position;
        if (at->id == added.id) {
            (void)at->add_transport_address(text);
            it = at;
            return true;
        }
    }
    added.rank = position;
    it = list.insert(list.end(), added);
    return true;
}

ice_candidate find_greatest(slist<ice_candidate>& list) {
    auto best = list.begin();
    for (auto at = list.begin(); at != list.end(); ++at)
        if (goes_before(*at, *best)) best = at;
    ice_candidate found = *best;
    list.erase(best);
    return found;
}

void sort_candidates(slist<ice_candidate>& list) {
    stable_sort_list(list, goes_before);
}

void set_remote_candidates(const slist<str>& lines, ip_port default_address, slist<ice_candidate>& list) {
    log_line(LOG_GENERAL, 6, "set_remote_candidates: list size:%d", lines.size());
    list.clear();
    // What insert_candidate() does line by line, with the ids looked up rather than walked: the list only
    // grows at its end, so every rank stays the position it was given.
    smap<str, slist<ice_candidate>::iterator> by_id;
    for (const str& line : lines) {
        ice_candidate added(line);
        if (!(added.transport == c_udp)) continue;
        if (const auto* known = by_id.lookup(added.id)) {
            (void)(*known)->add_transport_address(line);
            continue;
        }
        added.rank = list.size() + 1;
        const str id = added.id;
        by_id.insert(id, list.insert(list.end(), std::move(added)));
    }
    for (ice_candidate& candidate : list)
        if (candidate.valid(ice::component_rtp) && candidate.rtp_address == default_address)
            candidate.active = true;
    sort_candidates(list);
    log_line(LOG_GENERAL, 6, "candidates:");
    for (const ice_candidate& candidate : list)
        log_line(LOG_GENERAL, 6, "%s %h %s", candidate.q, candidate.id, candidate.print_diagnostics());
}

// The early list.

void early_stun_container::add_info(const str& user_name, const early_stun_value& value) {
    if (requests.size() >= ice::max_early_requests && !requests.contains(user_name)) {
        log_line(LOG_GENERAL, 6, "max early stun count reached");
        return;
    }
    requests.insert(user_name, value);
}

// The container of a call.

bool ice_ocs_data::init() {
    rtp_turn.init();
    rtcp_turn.init();
    local_candidates.clear();
    remote_candidates.clear();
    candidate_pairs.init();
    early_stun.requests.clear();
    best_pair_valid = false;
    turn_started = turn_given_up = answer_pending = false;
    permissions_opened = media_switched = ice_active = relays_released = false;
    for (timeout* timer : {&turn_start_timer, &check_timer, &connectivity_done_timer, &keep_alive_timer})
        timer->clear();
    return true;
}

void ice_ocs_data::set_local_candidates(const str& host_address, int rtp_port, int rtcp_port) {
    const str host = utils::compact_ip(host_address);
    local_candidates.push_back(
        ice_candidate(true, {host, rtp_port}, {host, rtcp_port}, "1", 1, ice_candidate::addr_host));

    ip_port reflexive_rtp, reflexive_rtcp;
    for (auto [turn, address] :
         {std::pair{&rtp_turn, &reflexive_rtp}, std::pair{&rtcp_turn, &reflexive_rtcp}})
        stun_packet::conv_adr(turn->request.xor_adr(turn->request.get_xor_mapped_addr()), address->address,
                              address->port);
    if (reflexive_rtp == ip_port(host, rtp_port))
        log_line(LOG_GENERAL, 5, "Not behind a NAT: skipping STUN address");
    else
        local_candidates.push_back(
            ice_candidate(true, reflexive_rtp, reflexive_rtcp, "0.5", 2, ice_candidate::addr_reflexive));

    ip_port relayed_rtp, relayed_rtcp;
    stun_packet::conv_adr(rtp_turn.request.attribute(stun::mapped_address), relayed_rtp.address,
                          relayed_rtp.port);
    stun_packet::conv_adr(rtcp_turn.request.attribute(stun::mapped_address), relayed_rtcp.address,
                          relayed_rtcp.port);
    local_candidates.push_back(
        ice_candidate(true, relayed_rtp, relayed_rtcp, "0.3", 3, ice_candidate::addr_relayed));
}

str ice_ocs_data::add_local_candidates() const {
    str lines;
    for (const ice_candidate& candidate : local_candidates) lines += candidate.serialize();
    return lines;
}

str ice_ocs_data::add_active_candidates() const {
    for (const ice_candidate_pair& pair : candidate_pairs.pairs)
        if (pair.local_candidate.active && pair.remote_candidate.active)
            return pair.local_candidate.serialize() + pair.remote_candidate.serialize();
    return str();
}
