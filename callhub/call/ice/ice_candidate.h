// The media-path negotiation of an OCS call in the dialect of ICE that predates RFC 5245 ([MS-ICE]): the
// candidates each side lists in its SDP, the pairs of a local and a remote candidate with a check state per
// component (1 RTP, 2 RTCP), and the per-call container `ice_ocs_data`. The checks that move the states are
// in ice_checks.cpp; the call side that owns the container and does the sending is
// callhub/call/ocs_media.cpp.
//
// A candidate line in SDP, after "a=candidate:":
//   <id, Base64 without "="> <component> <password, Base64 without "="> UDP <q> <address> <port>
// One line per component; the lines of one candidate share id, password, transport and q. Our checks carry
// the USERNAME "remote id:component:local id:component" and three zero bytes (so that its length is a
// multiple of 4), keyed with the remote candidate's password; the peer's checks carry the mirror image.
//
// Pairs are ordered by the positions of their candidates (host and SDP order first), not by q; candidates by
// q compared as text, as the peer does. Both orders are stable: equal entries keep their list order.
#pragma once

#include "callhub/call/ice/turn_allocation.h"
#include "runtime/containers/slist.h"
#include "runtime/containers/smap.h"
#include "runtime/loop/timeout.h"
#include "runtime/net/address.h"
#include "runtime/string/str.h"

namespace ice {
constexpr int component_rtp = 1, component_rtcp = 2;
constexpr int id_length = 32;       // of an own candidate
constexpr int password_length = 16; // of an own candidate
constexpr int max_early_requests = 100;
} // namespace ice

// The ICE trace lines; on unless a build turns them off.
extern bool log_ice;
void ice_log(const str& text, int level);

class ice_candidate {
public:
    enum address_type { addr_unknown, addr_host, addr_reflexive, addr_relayed };

    ice_candidate() = default;
    // An own candidate, with a fresh id and password.
    ice_candidate(bool is_active, const ip_port& rtp, const ip_port& rtcp, const str& q_value, int position,
                  address_type type);
    // A candidate from the text after "candidate:"; the line's component gets the address.
    explicit ice_candidate(const str& text);

    static void parse(const str& text, str& id, int& component, str& password, str& transport, str& q,
                      ip_port& address);
    // Merges the line of the other component of this candidate; false when it does not belong here.
    bool add_transport_address(const str& text);

    str serialize() const; // the SDP lines, CR LF after each
    str serialize(const str& candidate_id, int component, const ip_port& address, bool as_remote) const;

    bool is_peer_derived() const { return id.length() > ice::id_length; }
    str get_generating_candidate_id() const;
    str peer_derived_candidate(int component, const str& other_id, const ip_port& address) const;

    bool valid(int component) const;
    int num_components() const { return valid(ice::component_rtp) + valid(ice::component_rtcp); }
    ip_port get_address(int component) const;
    bool address_exists(const ip_port& address) const;
    str print_diagnostics() const;

    bool active = false;
    bool remote = false;
    address_type addr_type = addr_unknown;
    int rank = 0;
    str id;
    str password;
    str transport;
    str q;
    ip_port rtp_address;
    ip_port rtcp_address;

private:
    str print_diag(const str& address_label, const str& rtp_label, const str& rtcp_label) const;
};

class ice_candidate_pair {
public:
    enum ice_candidate_state {
        ice_failed = -1,
        ice_none,
        ice_waiting,
        ice_request_received,
        ice_check_sent,
        ice_check_answered,
        ice_sent_and_received,
        ice_valid,
    };
    enum ice_candidate_event {
        ice_ev_check_sent,
        ice_ev_request_received,
        ice_ev_reserved,
        ice_ev_response_received,
        ice_ev_failed,
    };

    struct ice_component {
        int component = 0;
        str request_bytes; // the last check sent, kept for retransmission
        str dest_address;
        int dest_port = 0;
        ice_candidate_state check_state = ice_none;
        str transaction_id;

        ice_candidate_state update_state(ice_candidate_event event);
        // Records a check about to go out; returns the destination's port.
        int set_data(const str& id, ice_candidate_event event, const str& bytes, const ip_port& destination,
                     int key);
        // Our check is out and its answer has not come.
        bool awaits_answer() const {
            return check_state == ice_check_sent || check_state == ice_sent_and_received;
        }
    };

    ice_candidate_pair() = default;
    ice_candidate_pair(const ice_candidate& local, const ice_candidate& remote, int key);

    bool is_valid() const;
    bool is_partially_valid() const;
    bool is_received_valid() const;
    bool is_invalid() const;
    int get_waiting_component() const;
    int get_component_from_stun_id(const str& id) const;
    str get_local_name(int component) const;
    str get_remote_name(int component) const;
    int get_component_from_local_name(const str& name, bool) const;
    str max_id() const;
    void update_state(ice_candidate_event event, int component);
    ice_component* component(int number);
    const ice_component* component(int number) const;
    str transaction_id(int number) const;
    bool awaits_answer() const { return rtp_component.awaits_answer() || rtcp_component.awaits_answer(); }
    str print_diagnostics() const;
    static void output_unhandled_state_msg(ice_candidate_state state, ice_candidate_event event);

    ice_candidate local_candidate;
    ice_candidate remote_candidate;
    int pair_key = 0;
    int retry_interval = 0; // ms
    timeout retry_timer;
    ice_component rtp_component;
    ice_component rtcp_component;

private:
    static str name(const ice_candidate& first, const ice_candidate& second, int component);
};

class ice_ocs_data;

class ice_candidate_pairs {
public:
    using iterator = slist<ice_candidate_pair>::iterator;

    void init();
    bool get_next_element(iterator& it);
    ice_candidate_pair find_next();
    void sort_candidate_pairs();
    void pair_up_ice_candidates(const slist<ice_candidate>& local, const slist<ice_candidate>& remote,
                                const ice_ocs_data& data);
    // The pair with this key, or end(): what a timer or a caller whose iterator may be stale looks up.
    iterator find_key(int key);

    bool active_first = true;
    slist<ice_candidate_pair> pairs;
};

bool insert_candidate(slist<ice_candidate>& list, const str& text, slist<ice_candidate>::iterator& it);
ice_candidate find_greatest(slist<ice_candidate>& list);
void sort_candidates(slist<ice_candidate>& list);
void set_remote_candidates(const slist<str>& lines, ip_port default_address, slist<ice_candidate>& list);

// Binding requests that came before the peer's candidates, by USERNAME.
struct early_stun_value {
    ip_port source;
    str label; // "RTP" or "RTCP"
};
struct early_stun_container {
    smap<str, early_stun_value> requests;

    void add_info(const str& user_name, const early_stun_value& value);
    bool is_in_early_stun_list(const str& user_name) const { return requests.contains(user_name); }
};

class ice_ocs_data {
public:
    ice_ocs_data() : rtp_turn(rtp_command), rtcp_turn(rtcp_command) {}

    bool init();
    bool is_ready() const { return rtp_turn.is_ready() && rtcp_turn.is_ready(); }
    void set_local_candidates(const str& host_address, int rtp_port, int rtcp_port);
    str add_local_candidates() const;
    str add_active_candidates() const;

    turn_packet rtp_turn;
    turn_packet rtcp_turn;
    slist<ice_candidate> local_candidates;
    slist<ice_candidate> remote_candidates;
    ice_candidate_pairs candidate_pairs;
    bool best_pair_valid = false;
    early_stun_container early_stun;

    // The call side's flags and timers (ocs_media.cpp); init() clears and disarms them all.
    bool turn_started = false;
    bool turn_given_up = false; // the relays did not come in time: the call goes on as an ordinary one
    bool answer_pending = false;
    bool permissions_opened = false;
    bool media_switched = false;
    bool ice_active = false;      // the checks are over and the chosen pair carries the media
    bool relays_released = false; // by the hang-up: the clearing of the record sends no second release
    timeout turn_start_timer;
    timeout check_timer;
    timeout connectivity_done_timer;
    timeout keep_alive_timer;
};

// The checks (ice_checks.cpp).

// What authenticating a peer's Binding request gave: 2/0 success, 4/1 no integrity, 4/31 a wrong one.
struct binding_resp_class {
    static constexpr char success_class = 2;
    char error_class = success_class;
    char error_number = 0;
    str reason;

    bool succeeded() const { return error_class == success_class; }
};

str check_connectivity(turn_packet& turn, int component, ice_candidate_pairs::iterator& it);
bool handle_binding_request(ice_ocs_data& data, stun_packet& request, const str& label, const ip_port& source,
                            ice_candidate_pairs::iterator& it, turn_packet& turn, bool match_always,
                            str& response);
bool handle_binding_response(ice_ocs_data& data, stun_packet& response, const str& label,
                             const ip_port& source, ice_candidate_pairs::iterator& it);
bool check_message_identity(const stun_packet& request, const str& key, binding_resp_class& outcome);
bool learn_peer_derived_candidate(const ip_port& address, const ice_candidate& candidate,
                                  const ice_candidate& other, int component, ice_candidate_pairs& pairs,
                                  slist<ice_candidate>& list, bool from_response);
void activate_best_candiate(slist<ice_candidate>& local, slist<ice_candidate>& remote,
                            ice_candidate_pairs& pairs);
ip_port get_active_candidate(int component, ice_candidate_pairs& pairs);
turn_packet turn_wrapper(turn_packet& turn, const str& data, const ip_port& destination);
str add_turn_wrapper(turn_packet& turn, const str& data, const ip_port& destination);
slist<turn_packet> gather_turn_permissions(const slist<ice_candidate>& remote, turn_packet& rtp_turn,
                                           turn_packet& rtcp_turn);
