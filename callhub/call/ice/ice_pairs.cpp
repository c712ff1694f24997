// Candidate pairs: the check state of each component, and the ordered list of a call's pairs.
#include <algorithm>
#include <utility>

#include "callhub/call/ice/ice_candidate.h"
#include "callhub/call/ice/list_sort.h"
#include "runtime/log/log.h"
#include "runtime/text/encoding.h"

namespace {

using pair_t = ice_candidate_pair;
using state = ice_candidate_pair::ice_candidate_state;
using event = ice_candidate_pair::ice_candidate_event;

constexpr int event_count = ice_candidate_pair::ice_ev_failed + 1;
constexpr state unhandled = static_cast<state>(-2);

// Rows: the states from waiting to valid; columns: the events. `unhandled` keeps the state and logs it.
// clang-format off
constexpr state transitions[][event_count] = {
    //                     check sent                     request received               reserved             response received             failed
    /* waiting */          {pair_t::ice_check_sent,        pair_t::ice_request_received,  pair_t::ice_waiting, pair_t::ice_waiting,          unhandled},
    /* request received */ {pair_t::ice_sent_and_received, pair_t::ice_request_received,  unhandled,           unhandled,                    unhandled},
    /* check sent */       {unhandled,                     pair_t::ice_sent_and_received, unhandled,           pair_t::ice_check_answered,   pair_t::ice_failed},
    /* check answered */   {unhandled,                     pair_t::ice_valid,             unhandled,           unhandled,                    pair_t::ice_failed},
    /* sent and received */{unhandled,                     pair_t::ice_sent_and_received, unhandled,           pair_t::ice_valid,            pair_t::ice_failed},
    /* valid */            {unhandled,                     unhandled,                     unhandled,           unhandled,                    pair_t::ice_failed},
};
// clang-format on

pair_t::ice_component make_component(int number, const ice_candidate& local, const ice_candidate& remote) {
    pair_t::ice_component made;
    made.component = number;
    made.check_state = local.valid(number) && remote.valid(number) ? pair_t::ice_waiting : pair_t::ice_none;
    return made;
}

int smaller_rank(const pair_t& pair) {
    return std::min(pair.local_candidate.rank, pair.remote_candidate.rank);
}
int larger_rank(const pair_t& pair) {
    return std::max(pair.local_candidate.rank, pair.remote_candidate.rank);
}

bool goes_before(const pair_t& pair, const pair_t& best) {
    if (smaller_rank(pair) != smaller_rank(best)) return smaller_rank(pair) < smaller_rank(best);
    if (larger_rank(pair) != larger_rank(best)) return larger_rank(pair) < larger_rank(best);
    return pair.max_id() > best.max_id();
}

// Both components, or the RTP one alone when the pair has no RTCP, have reached a state the test accepts.
template <class Accepts>
bool components_are(const pair_t& pair, const Accepts& accepts) {
    if (pair.rtcp_component.check_state == pair_t::ice_none) return accepts(pair.rtp_component.check_state);
    return accepts(pair.rtp_component.check_state) && accepts(pair.rtcp_component.check_state);
}

} // namespace

state ice_candidate_pair::ice_component::update_state(event happened) {
    if (check_state == ice_failed) return check_state;
    if (check_state == ice_none) {
        log_line(LOG_GENERAL, 6, "impossible state none in update_state");
        return check_state;
    }
    const int row = check_state - ice_waiting;
    const state next = row >= 0 && row <= ice_valid - ice_waiting && happened >= 0 && happened < event_count
                           ? transitions[row][happened]
                           : unhandled;
    if (next == unhandled)
        output_unhandled_state_msg(check_state, happened);
    else
        check_state = next;
    return check_state;
}

int ice_candidate_pair::ice_component::set_data(const str& id, event happened, const str& bytes,
                                                const ip_port& destination, int key) {
    transaction_id = id;
    update_state(happened);
    request_bytes = bytes;
    dest_address = destination.address;
    dest_port = destination.port;
    if (log_ice)
        log_line(LOG_GENERAL, 6, "Send %s BIND REQ %s to %s for cand key %d",
                 component == ice::component_rtp ? "RTP" : "RTCP", utils::bin2hex(id),
                 utils::readable_ip(destination), key);
    return dest_port;
}

ice_candidate_pair::ice_candidate_pair(const ice_candidate& local, const ice_candidate& remote, int key)
    : local_candidate(local), remote_candidate(remote), pair_key(key),
      rtp_component(make_component(ice::component_rtp, local, remote)),
      rtcp_component(make_component(ice::component_rtcp, local, remote)) {}

bool ice_candidate_pair::is_valid() const {
    return components_are(*this, [](state s) { return s == ice_valid; });
}
bool ice_candidate_pair::is_partially_valid() const {
    return components_are(*this, [](state s) { return s >= ice_check_answered; });
}
bool ice_candidate_pair::is_received_valid() const {
    return components_are(*this, [](state s) { return s == ice_check_answered || s == ice_valid; });
}
bool ice_candidate_pair::is_invalid() const {
    return rtp_component.check_state == ice_failed || rtcp_component.check_state == ice_failed;
}

int ice_candidate_pair::get_waiting_component() const {
    for (const ice_component* checked : {&rtp_component, &rtcp_component})
        if (checked->check_state == ice_waiting || checked->check_state == ice_request_received)
            return checked->component;
    return 0;
}

int ice_candidate_pair::get_component_from_stun_id(const str& id) const {
    for (const ice_component* checked : {&rtp_component, &rtcp_component})
        if (!checked->transaction_id.empty() && checked->transaction_id == id) return checked->component;
    return 0;
}

str ice_candidate_pair::name(const ice_candidate& first, const ice_candidate& second, int number) {
    if (!first.valid(number) || !second.valid(number)) return str();
    return str::sprintf("%s:%d:%s:%d", first.id, number, second.id, number) + str('\0', 3);
}

str ice_candidate_pair::get_local_name(int number) const {
    return name(local_candidate, remote_candidate, number);
}
str ice_candidate_pair::get_remote_name(int number) const {
    return name(remote_candidate, local_candidate, number);
}

int ice_candidate_pair::get_component_from_local_name(const str& user_name, bool) const {
    for (const int number : {ice::component_rtp, ice::component_rtcp})
        if (local_candidate.valid(number) && user_name.icmp(get_local_name(number))) return number;
    return 0;
}

str ice_candidate_pair::max_id() const {
    return local_candidate.id > remote_candidate.id ? local_candidate.id : remote_candidate.id;
}

ice_candidate_pair::ice_component* ice_candidate_pair::component(int number) {
    return const_cast<ice_component*>(std::as_const(*this).component(number));
}
const ice_candidate_pair::ice_component* ice_candidate_pair::component(int number) const {
    if (number == ice::component_rtp) return &rtp_component;
    if (number == ice::component_rtcp) return &rtcp_component;
    return nullptr;
}

str ice_candidate_pair::transaction_id(int number) const {
    const ice_component* found = component(number);
    return found ? found->transaction_id : str();
}

void ice_candidate_pair::update_state(event happened, int number) {
    if (ice_component* found = component(number)) found->update_state(happened);
}

str ice_candidate_pair::print_diagnostics() const {
    return str::sprintf("key=%u;rtp.state=%d;rtcp.state=%d%s%s%s", pair_key, rtp_component.check_state,
                        rtcp_component.check_state, local_candidate.print_diagnostics(),
                        remote_candidate.print_diagnostics(),
                        local_candidate.active && remote_candidate.active ? ";active" : "");
}

void ice_candidate_pair::output_unhandled_state_msg(state current, event happened) {
    log_line(LOG_GENERAL, 6, "Unhandled state in update_state state:%d event:%d", current, happened);
}

// The list of pairs.

void ice_candidate_pairs::init() {
    pairs.clear();
    active_first = true;
}

bool ice_candidate_pairs::get_next_element(iterator& it) {
    if (active_first) {
        active_first = false;
        for (auto at = pairs.begin(); at != pairs.end(); ++at)
            if (at->get_waiting_component() && at->local_candidate.active && at->remote_candidate.active) {
                it = at;
                return true;
            }
    }
    for (auto at = pairs.begin(); at != pairs.end(); ++at)
        if (at->get_waiting_component()) {
            it = at;
            return true;
        }
    return false;
}

ice_candidate_pair ice_candidate_pairs::find_next() {
    auto best = pairs.begin();
    for (auto at = pairs.begin(); at != pairs.end(); ++at)
        if (goes_before(*at, *best)) best = at;
    ice_candidate_pair found = *best;
    pairs.erase(best);
    return found;
}

void ice_candidate_pairs::sort_candidate_pairs() {
    stable_sort_list(pairs, goes_before);
}

ice_candidate_pairs::iterator ice_candidate_pairs::find_key(int key) {
    for (auto at = pairs.begin(); at != pairs.end(); ++at)
        if (at->pair_key == key) return at;
    return pairs.end();
}

void ice_candidate_pairs::pair_up_ice_candidates(const slist<ice_candidate>& local,
                                                 const slist<ice_candidate>& remote,
                                                 const ice_ocs_data& data) {
    log_line(LOG_GENERAL, 6, "pair_up_ice_candidates ()");
    pairs.clear();
    int key = 0;
    for (const ice_candidate& own : local)
        for (const ice_candidate& theirs : remote) {
            if (!(theirs.transport == "UDP")) continue;
            ice_candidate_pair& pair = pairs.emplace_back(own, theirs, key++);
            if (data.early_stun.requests.empty()) continue;
            for (const int number : {ice::component_rtp, ice::component_rtcp})
                if (const str name = pair.get_local_name(number);
                    !name.empty() && data.early_stun.is_in_early_stun_list(name))
                    pair.update_state(ice_candidate_pair::ice_ev_request_received, number);
        }
    sort_candidate_pairs();
}
