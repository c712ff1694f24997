// The eight calls of the base station. Each record holds one INVITE dialog and everything that belongs to it:
// the SIP messages of the dialog and of its transactions, the identity that owns it, the handset and TDM slot
// that carry it, its state, and the SDP of both sides with the chosen codec and SRTP keys. The index of a
// record (0-7) is also the index of its media channel in voxpipe: every command about a call carries it.
//
// Records are never allocated or freed: a record is free in state_free, and clear() returns it there,
// disarming every timer. Timers carry only the index, so a callback always belongs to the call that armed it.
//
// The sources, by subject: call_table.cpp (the record, the table and its lookups), states.cpp (the states and
// timers), media_negotiation.cpp (SDP offer, answer and codec choice), incoming.cpp, caller_photo.cpp,
// handset_events.cpp, outgoing.cpp, dialog.cpp (requests and responses within a dialog, hang-up),
// other_forks.cpp (2xx of forks the call did not take), dialog_offer.cpp (offers in re-INVITE and UPDATE),
// transfer.cpp (REFER and its progress), hold.cpp (hold, park, redirect and DTMF), action_url.cpp (the URLs
// of call events) and quality_report.h.
#pragma once

#include "callhub/call/ice/ice_candidate.h"
#include "callhub/call/sdp.h"
#include "callhub/identity/registration.h"
#include "callhub/sip/message.h"
#include "runtime/command/command.h" // is_call_index
#include "runtime/containers/slist.h"
#include "runtime/containers/smap.h"
#include "runtime/loop/timeout.h"
#include "runtime/net/address.h"
#include "runtime/string/str.h"
#include "runtime/time/timestamp.h"

constexpr int call_count = cmd_call_count;
constexpr int channel_count = 4; // TDM slots
constexpr int no_channel = 4;
constexpr int no_call = -1;
constexpr int max_call_number = 65535;
constexpr int call_id_length = 10; // the random characters of a Call-ID that a call or a report makes

// The codec numbers shared with voxpipe.
enum codec_id {
    codec_none = -1,
    codec_l16,
    codec_pcmu,
    codec_pcma,
    codec_g729,
    codec_gsm,
    codec_g722,
    codec_g726_32,
    codec_telephone_event,
};

// The values of an identity's `user_forward_mode`.
enum forward_mode { forward_off, forward_always, forward_busy, forward_no_answer };

// The call variables of an action URL, and the URL after expansion with the copy that may be logged.
struct action_url_values {
    str remote;
    str call_id;
    str display_remote;
};
struct expanded_action_url {
    str request;
    str logged;
};

inline bool is_channel(int channel) {
    return channel >= 0 && channel < channel_count;
}

class call {
public:
    enum possible_states {
        state_free,
        state_dialing,
        state_outgoing_wait_port,
        state_invite_sent,
        state_outgoing_failed,
        state_cancel_sent,
        state_ringing,
        state_incoming_wait_port,
        state_connected,
        state_replacing,
        state_remote_ended,
        state_bye_sent,
    };

    // The message slots.
    enum slot_id {
        slot_dialog_request,  // our INVITE, or the request template of an incoming dialog
        slot_cancel,          // the INVITE from which a CANCEL is sent
        slot_ack,             // the INVITE from which an ACK is sent
        slot_in_dialog,       // the last request sent within the dialog (BYE, INFO ...)
        slot_invite_response, // the response to a received INVITE; its From is the remote party
        slot_cancel_response, // the response to a received CANCEL
        slot_other_response,  // the response to other received requests
        slot_count,
    };

    enum tone { tone_none, tone_ringback, tone_busy, tone_congestion };

    static constexpr int dial_timeout_ms = 20000;
    static constexpr int intercom_check_ms = 1000;
    static constexpr int tone_timeout_ms = 10000;
    static constexpr int default_session_interval_s = 7200;
    // Session-Expires beyond a day is taken as a day, so that the interval in milliseconds never overflows.
    static constexpr int max_session_interval_s = 86400;
    static constexpr int cleanup_t1_count = 8; // after BYE or CANCEL
    static constexpr int srtp_key_bytes = 30;  // 16-byte master key and 14-byte salt
    static constexpr int max_mki_bytes = 128;
    static constexpr int srtp_tag_80_bytes = 10; // the authentication tags of the two suites
    static constexpr int srtp_tag_32_bytes = 4;
    static constexpr int max_redirects = 5;
    static constexpr int branch_random_length = 6;

    // What only set_state() and set_channel() change, with the dialling and transfer bookkeeping.
    class protected_data {
    public:
        int index = 0;
        str dial_digits;
        timeout dial_timer;
        timeout intercom_timer;
        bool refer_received = false;
        bool refer_pending = false;
        bool device_connected = false;
        bool refer_subscription = false;
        slist<from_to_spec> route;
        rtimestamp started; // when the record last left state_free

        void init();
        possible_states state() const { return state_; }
        void set_state(possible_states new_state);
        int channel() const { return channel_; }
        void set_channel(int channel) { channel_ = channel; }
        void clear_route();
        void set_route(const slist<from_to_spec>& values);
        void push_back_route(const from_to_spec& value);   // skips a value equal to the last entry
        void set_remote_target(const from_to_spec& value); // replaces the last entry, or appends to none
        void start_check_hs_intercom();

        static void timeout_ensure_dtmf(int index);
        static void check_hs_connect_intercom_timeout(int index);

    private:
        possible_states state_ = state_free;
        int channel_ = no_channel;
    };

    call();

    // The table (call_table.cpp)

    static void init();
    void clear();
    static int find_free_call();
    static int find_by_call_id(int number);
    static int find_by_channel(int channel);
    static int find_by_channel_active(int channel, int handset);
    static int find_only_instance(int channel, int handset);
    static int find_new_call(int handset, int channel);
    static int find_held_call(int handset, int channel);
    static int find_connected_call(int handset);
    static int find_ringing_call(int handset, int channel);
    static int find_conf_call(int handset, int index); // the handset's conference partner of that call
    // The call of a request or response within a dialog: same Call-ID and, when several match, the one whose
    // remote tag (for a request) or local tag (for a response) is the message's From tag.
    static int find_for_message(const sip_message& message);
    static bool has_active();
    static bool is_handset_connected(int handset, int index);
    static int find_free_channel(int handset);
    static void check_tdm();
    static void dump_all();

    possible_states state() const { return pd.state(); }
    bool is_ocs() const;
    bool is_encrypted() const;
    bool is_intercom_mode() const;
    bool is_dtmf_allowed() const;
    str get_remote_number() const;
    str get_sip_call_id() const;
    bool get_transfer_onhook() const;
    str description() const;

    // States and timers (states.cpp)

    static bool allow_handset(int handset, int index, int identity);
    void set_cleanup_timer(int ms);
    void set_cleanup_timer_s(int seconds); // the ring time or the session interval
    void set_call_forward_timer(int seconds);
    static void cleanup_timeout(int index);
    static void call_forward_timeout(int index);
    static void stop_busy_tone_timeout(int index);
    void start_tone(tone kind);
    void start_ending_tone(tone kind); // the call ends when the tone timer stops it
    void stop_tone();

    // SDP (media_negotiation.cpp)

    static int codec_number(const str& text);
    int codec_number(int codec);
    void get_codec_preference(slist<int>& list);
    void add_crypto_line();
    void generate_sdp_offer();
    void generate_sdp_answer();
    void generate_local_sdp();
    void process_sdp(const sip_message& message);
    bool process_sdp_text(const str& text);
    bool find_available_codec(int& chosen, smap<int, int>& map);
    void setup_rtp();     // the RTP set-up command with the call's current media
    str local_sdp_body(); // the serialized local SDP, which the answer now expects

    // Incoming calls (incoming.cpp)

    void setup_call(sip_message& invite, int identity);
    void process_invite_request(sip_message& invite);
    void rtp_port_ready(int rtp_port, int rtcp_port);
    void set_channel_for_incoming_call(int channel);
    void handset_ring();
    void switch_to_right_channel(int channel);
    void handset_answer();

    // The caller's photo (caller_photo.cpp)

    bool fetch_caller_photo(const sip_message& invite); // true when the ringing waits for it
    static void on_photo(const str& id, const str& host, const str& path, int code, const str& body,
                         const str& content_type);
    static void start_ringing_timeout(int index);
    void ring_after_photo(const str& picture);

    // Handset call events (handset_events.cpp)

    static constexpr int first_digit_timeout_ms = 1000;
    static constexpr int digit_gap_factor = 5;
    static constexpr int min_digit_timeout_ms = 200; // keys of one burst can arrive in the same millisecond
    static constexpr int status_resend_ms = 500;
    static constexpr int status_resends = 5; // after the first: a status goes out up to six times
    static constexpr int call_list_length = 10;
    static constexpr int call_list_field_bytes = 20;

    // The call status last meant for the handset (DECT_MSG_CALL_STATUS).
    enum handset_status {
        handset_status_initial = 1,
        handset_status_dialing = 4,
        handset_status_answered = 5,
        handset_status_held_remains = 6, // released while the handset keeps a held call
        handset_status_refused = 9,
        handset_status_connected = 12,
        handset_status_held_released = 13, // a held call ended while the handset talks on another
        handset_status_encrypted_dialing = 14,
        handset_status_encrypted_connected = 15,
    };

    static int allocate_call(int handset, int channel);
    void on_handset_offhook_outgoing(int for_handset);
    void on_handset_dtmf(char key);
    void on_handset_dial(const str& number);
    void on_handset_offhook_incoming();
    void on_handset_status(int event, int code, int number, int handset_state);
    static void terminate_entry(int index);

    void start_ring(int channel, const str& name, const str& remote_number, bool photo, const str& picture);
    void resend_dect_status(bool restart);
    static void resend_dect_status2(int index);
    void start_connected();
    // The handset side of the end of a call: its release or the status that keeps its other call, and the
    // call lists.
    void hangup(bool add_to_call_list);
    void clear_handset_related();
    void add_to_list(slist<str>& list) const;
    void add_to_list_unique(slist<str>& list) const; // a missed call from the same party replaces its entry
    void enter_call_lists();

    // Outgoing calls (outgoing.cpp)

    void handset_dial(int for_identity, const str& number);
    void handset_pickup();
    void start_call_invite_refer(int for_identity, const from_to_spec& target, const from_to_spec& referrer);
    void send_invite();
    void process_invite_response(const sip_message& response);

    // Requests and responses within the dialog (dialog.cpp)

    void prepare_response(sip_message& response, const sip_message& request);
    void init_dialog_request(sip_message& request, const sip_message& invite);
    sip_message& new_in_dialog_request(); // from the dialog request, whose From and To it keeps
    void process_headers(const sip_message& request);
    void send_request(sip_message& request);
    // A route set from the peer may name a strict router; ours (outbound proxy, target) never does. Without
    // route_headers the request carries no Route: the server routes the dialog itself.
    static bool route_request(sip_message& request, const slist<from_to_spec>& route, bool route_from_peer,
                              bool route_headers = true);
    void send_cancel_ack(sip_message& message, bool new_transaction);
    void send_cancel();
    void send_ack(bool for_2xx);
    void send_bye();
    void send_response(sip_message& response, int status, const char* reason);
    void end_with_bye();       // BYE, and the handset released
    void end_without_answer(); // our offer got no answer that we can use
    void handset_hangup();
    bool awaits_ack() const; // our 2xx to the INVITE is still unacknowledged
    void process_cancel_request(const sip_message& cancel);
    static bool cancel_enters_call_lists(const sip_message& cancel);
    void process_cancel_response(const sip_message& response);
    void process_other_request(const sip_message& request);
    void process_other_response(const sip_message& response);
    // A 2xx from a fork other than the one the call took (other_forks.cpp): its dialog is acknowledged and
    // ended with a BYE, whose answer other_fork_takes() keeps from every call.
    bool is_other_fork(const sip_message& response) const;
    void end_other_fork(const sip_message& response);
    // After the first 2xx of our INVITE, or its CANCEL: a 2xx that comes once the record is gone is ended
    // too.
    void keep_invite_for_late_forks() const;
    static bool other_fork_takes(const sip_message& response);
    // Routes a request or response that find_for_message() gave to this call.
    void process_request(sip_message& request);
    void process_response(const sip_message& response);

    // Offers within the dialog (dialog_offer.cpp)

    // Takes the SDP of a re-INVITE or UPDATE. False when its offer can't be accepted: the media stay as they
    // were and the caller answers 488.
    bool take_in_dialog_offer(const sip_message& request);
    // True when the request's body is not SDP and has been answered with 415.
    bool refuse_unreadable_body(const sip_message& request, sip_message& response);
    void process_update_request(const sip_message& request);
    void copy_invite_to_other_packets();
    void prepare_dialog_request(sip_message& request, const str& method);

    // Action URLs (action_url.cpp)

    action_url_values action_url_variables() const;
    static action_url_values action_url_variables(const sip_message& invite);
    void handle_action_url_call(const str& url, const str& event);
    void send_action_url(const str& url, const str& event, const action_url_values& values);
    static void on_action_url(const str& id, const str& host, const str& path, int code, const str& body,
                              const str& content_type);

    // Transfer (transfer.cpp)

    static int lookup_transferee(int number, int index);
    void process_refer_request(const sip_message& refer);
    void answer_refer(const sip_message& refer, int status, const char* reason);
    void send_notify_refer(const str& sipfrag, const str& subscription_state);
    void handle_notify_in_refering_state(const sip_message& response);
    void handle_failed_in_refering_state(const sip_message& response);
    void handle_connect_in_refering_state(const sip_message& response);
    void process_transfer_notify(const sip_message& notify);
    void process_refer_response(const sip_message& response);
    void transfer_failed();
    void handset_transfer(int other, const str& target);
    static int find_replaced_call(const str& replaces, int except);
    bool handle_replaces_header(sip_message& invite);
    void hand_over_to_referred_call();

    // Hold, park, redirect and DTMF (hold.cpp)

    void handset_hold();
    void hold_change_failed();
    bool has_other_active_call() const;
    void hold_media();
    void resume_media();
    void handset_park();
    void handset_conference();
    void start_conference(const str& conference_uri);
    void handset_redirect();
    void handset_dnd();
    void send_dtmf(char key);
    void relay_dtmf(char key);

    // OCS media: relays, candidates and connectivity checks (ocs_media.cpp). Ordinary call code calls only
    // the hooks at the end.

    const ip_port& media_relay() const;
    void send_rtp_turn(const str& packet, const ip_port& destination, int tag) const;
    void start_turn();
    static void start_turn_timeout(int call_index);
    void on_tunnel_rtp_rtcp(const ip_port& source, const str& packet, int tag);
    void send_rtp_stun_response(const stun_packet& request, const ip_port& source, int tag);
    void open_turn_permissions();
    void start_check_connectivity();
    static void check_connectivity_timeout(int call_index);
    void check_connectivity_and_send(turn_packet& turn, int component, ice_candidate_pairs::iterator pair);
    static void retry_binding_request(const str& call_text, int key);
    void handle_retry_binding_req(ice_candidate_pairs::iterator pair, int component, turn_packet& turn);
    void handle_binding_resp_rtp(ice_candidate_pairs::iterator pair);
    void reset_connectivity_done_timer(int ms);
    static void connecitvity_done_timeout(int call_index);
    void complete_connectivity_check();
    void set_destination(const ip_port& rtp);
    void set_rtcp_destination(const ip_port& rtcp);
    void set_ocs_established_media(const ip_port& rtp, const ip_port& rtcp);
    void start_keep_alive_timeout();
    static void keep_alive_timeout(int call_index);
    void free_turn_resources();

    str ocs_candidate_lines() const;                 // for the SDP of an offer or answer
    void prepare_ocs_invite(sip_message& invite);    // the headers of an OCS INVITE
    void prepare_ocs_reinvite(sip_message& message); // a re-INVITE or its answer once the checks are over
    void ocs_invite_answered(const sip_message& response); // the 200 starts the checks
    bool ocs_answer_waits(bool replacing = false);         // true when the 200 goes out with the candidates
    void take_remote_candidates(const slist<str>& lines);
    void keep_ocs_referrer_parameters(from_to_spec& referrer) const;
    bool ocs_transfer_target(const call& other, sip_uri& target) const; // false: not an OCS call
    str ocs_referred_by(const sip_message& refer, const sip_uri& referrer) const;

    // The record

    sip_message slots[slot_count];
    sip_message& dialog_request() { return slots[slot_dialog_request]; }
    sip_message& invite_response() { return slots[slot_invite_response]; }
    const sip_message& dialog_request() const { return slots[slot_dialog_request]; }
    const sip_message& invite_response() const { return slots[slot_invite_response]; }

    int index = 0;
    int identity = -1;
    int handset = -1;
    int call_number = 0;

    struct dialog_flags {
        bool ringing_sent = false;
        bool incoming = false;
        bool reliable_provisional = false; // the peer supports 100rel
        bool intercom = false;
        bool route_set_fixed = false;
        bool route_from_peer = false; // the route list is the dialog's: Record-Route, then the remote target
        bool caller_id_sent = false;
        bool provisional_received = false; // a 1xx came for the INVITE in flight
        bool established = false;          // a 2xx came: a later failure is that of a re-INVITE
        bool hold_change_pending = false;  // our re-INVITE holds or resumes the call
        bool held_before_change = false;
        bool channel_assumed = false; // the channel was found for the alert, not yet reported
        // Our server carries the call: its INVITE came from there, or ours went to the outbound proxy or
        // an address of the registrar. Anyone may call the base directly, but only such a call is
        // transferred, answered alone or given credentials when challenged.
        bool through_server = false;
        bool bye_after_ack = false; // the handset hung up before the ACK of our 2xx came
    } flags;
    int current_tone = tone_none;
    unsigned local_cseq = 0;
    registration::qop_data challenge;
    timeout cleanup_timer;
    int session_interval_s = 0;
    from_to_spec remote_target;
    int redirects = 0; // 3xx responses followed for this call

    // Offer and answer
    str last_body;
    sdp remote_sdp;
    sdp local_sdp;
    bool offer_pending = false;
    bool answer_expected = false;
    bool answer_unusable = false;    // the last answer left no stream that we can use
    bool answer_owed_in_ack = false; // our 2xx carried the offer
    // The last RSeq PRACKed in each early dialog of the INVITE with this CSeq (RFC 3262, 4).
    unsigned rseq_cseq = 0;
    smap<str, unsigned> rseq_by_tag;

    // Features, each built with its own subject
    bool held = false;
    bool transfer_pending = false;
    bool transfer_started = false;
    bool conference = false;
    bool simultaneous_call = false;
    str collected_digits;

    // SRTP
    str own_key;
    str peer_key;
    int tag_length = 0; // srtp_tag_80_bytes or srtp_tag_32_bytes, 0 without SRTP
    int crypto_tag = 1;
    str mki;

    // Media
    str media_direction;
    int codec = codec_none;
    str codec_name;
    smap<int, int> payload_map; // RTP payload type to codec number
    int local_rtp_port = 0;
    int local_rtcp_port = 0;
    ip_port remote_rtp;
    ip_port held_remote_rtp;
    ip_port remote_rtcp;
    str rtcp_xr;
    sset<int> extra_channels;
    int media_stream = -1; // which m= line of the remote SDP was negotiated

    // Handset side
    str remote_display;
    bool handset_off_hook = false;
    int handset_call_status = 0;
    str call_list_entry;
    timeout status_resend_timer;
    int status_resend_count = 0;
    timeout digit_timer;
    rtimestamp last_digit_time;
    timeout forward_timer;
    timeout tone_timer;
    timeout photo_timer;
    bool ringing_started = false;

    ice_ocs_data ice;

    protected_data pd;

private:
    // The steps of an incoming call's set-up (incoming.cpp).
    void take_incoming_call(const sip_message& invite, int for_identity); // 100 Trying and the Incoming URL
    bool refuse_or_forward(const sip_message& invite); // true when the call is answered and gone
    void open_incoming_dialog(const sip_message& invite);
    bool reserve_media(const sip_message& invite); // the channel and the port pair; false when refused
    void refuse_offer(const sip_message& invite);
    void alert_handset(sip_message& invite);
    void refuse_without_ports();

    // The steps of an outgoing INVITE and of its responses (outgoing.cpp).
    bool choose_outgoing_identity(int for_identity, const str& number); // true for an emergency call
    sip_message& new_invite();
    void set_dialled_uri(sip_message& invite, const str& target);
    void address_invite(sip_message& invite, const str& shown_name);
    void route_invite(sip_message& invite, bool emergency);
    void copy_invite_templates(sip_message& invite);
    void ask_for_ports(sip_message& invite);
    bool settle_invite_transaction(const sip_message& response);
    bool learn_dialog(const sip_message& response);
    bool in_rseq_order(const sip_message& response);
    void send_prack(const sip_message& response);
    bool follow_redirect(const sip_message& response);
    void dial_redirected(const sip_uri& target);
    void note_server_route(const sip_message& response);
    bool answer_challenge(sip_message& request, const sip_message& response);
    bool answer_invite_challenge(const sip_message& response, bool route_was_fixed);
    void invite_accepted(const sip_message& response);
    void invite_failed(const sip_message& response);
    void take_invite_answer(const sip_message& response);

    void take_tunnelled(const ip_port& source, const str& packet, int tag, bool unwrapped);
    void take_binding_request(stun_packet& request, const ip_port& source, int tag);
    void take_binding_response(stun_packet& response, const ip_port& source, int tag);
    void relays_ready();
    void send_held_offer_or_answer();
};

extern call calls[call_count];

// Where the messages of calls leave: the transport's send_packet, or a recorder in tests.
extern void (*call_sender)(sip_message& message);
// Run when the last active call is cleared: the start-up code hands it a provisioning pass that waits for the
// calls to end.
extern void (*on_calls_ended)();

bool is_allowed_state_for_incoming(int state);
bool is_emergency_number(const str& number);
str emergency_host(int identity, const str& number);
bool g729_in_use(int index);
bool codec_allowed(int identity, int codec, int index);
// The SDP texts that a message carries: its body, or the application/sdp parts of multipart/alternative.
slist<str> sdp_bodies(const sip_message& message);
int find_first_outgoing_identity(int handset);
// A name found for a caller while the call still rings (states ringing and waiting for its port): the call
// shows it and the handset is alerted again, as a refresh of the caller's identity. Other calls are left.
void resend_ringing_with_ldap_info(int call_index, const str& name);
// Without values the names of the call variables are looked up as settings, as for a handset event.
// Nobody reads what an action URL answers, so little of it is taken.
constexpr int max_action_url_reply_bytes = 16 * 1024;
expanded_action_url replace_action_url_parameters(const str& url, int identity,
                                                  const action_url_values* values);
