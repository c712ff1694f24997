// The nine SIP identities of the base station, one `registration` each in `registrations` (index 0-8, shown
// as 1-9): the REGISTER built from the identity's settings, its renewal and its answers, the challenge
// answers of every request the identity sends, its Contact and outbound keep-alive, its dial plan, and the
// NOTIFY and MESSAGE requests that its server sends it.
//
// An identity counts as registered exactly while its registered-until timer runs. The renewal timer runs
// from the first setting_changed() on: a registered identity then refreshes its stored REGISTER, any other
// one builds it again from the settings, so a failed attempt is followed by a whole new one.
//
// Every timer carries only the identity index, and everything runs on the main thread.
#pragma once

#include <array>
#include <initializer_list>

#include "callhub/identity/handset.h"
#include "callhub/shell/settings/setting_table.h"
#include "callhub/sip/message.h"
#include "runtime/containers/slist.h"
#include "runtime/loop/timeout.h"
#include "runtime/net/address.h"
#include "runtime/string/str.h"

// The NTLM security association of an identity (MS-SIPAE 3.2.5.5), which the transport signs with.
class ntlm_data {
public:
    static constexpr int highest_supported_version = 3;
    static constexpr int no_association = -3, answered_empty = -2, authenticate_sent = -1;
    static constexpr int reset_after_s = 28500; // the transport arms `reset_timer` when it is established

    void reset();
    void init() { reset(); }

    str realm;
    str targetname;
    str opaque;
    str signing_key;
    int state = no_association; // 0 and above: established, the number of the last signed message
    timeout reset_timer;
    int version = 0;
};

// What an OCS identity learns in band (ocs_provisioning.cpp) and from the relay service (ocs_services.cpp).
// Each kind of request has a message of its own, so that each keeps its own retransmission and DNS wait.
struct ocs_state {
    static constexpr int min_refresh_s = 60; // an Expires or duration of 0 must not re-send at once
    static constexpr int roaming_self_expires_s = 1200;

    struct request {
        str call_id; // made on first use: 8 random characters and "@velk"
        unsigned cseq = 0;
        sip_message message;
    };
    request provisioning, roaming_self, location_profile, mras;
    unsigned service_cseq = 0; // shared by the two SERVICE requests

    str internal_server_url, external_server_url, mras_uri, conference_factory_uri, location_profile_uri,
        voice_mail_uri;
    bool mras_enabled = true;
    timeout mras_refresh_timer;
    timeout roaming_self_refresh_timer;
    str mras_user_name;
    str mras_password; // never logged
    int mras_duration_s = 0;
    ip_port media_relay;

    void init();
    // The one of these requests whose Call-ID a message carries; nullptr for none.
    static request* answered_by(const str& call_id, std::initializer_list<request*> requests);
    // Where a local 503 for an ICMP error is looked for.
    std::array<const sip_message*, 4> messages() const {
        return {&provisioning.message, &roaming_self.message, &location_profile.message, &mras.message};
    }
};

class xml_tree;

class registration {
public:
    // What an answered Digest challenge with qop "auth" leaves for the next request (RFC 2617, 3.2.2).
    struct qop_data {
        str qop;
        int nonce_count = 0;
        str realm;
        str nonce;
        str opaque;
    };

    ntlm_data ntlm; // first: the transport finds the association through it
    int identity = -1;
    sip_message reg;
    sip_message message_answer;
    sip_message notify_answer;
    timeout renewal_timer;
    qop_data challenge;
    str line; // the Contact's line parameter, new at every build
    str gruu;
    slist<str> dial_plan;
    transport_type flow_transport;
    ip_port flow_address;
    timeout registered_until;
    str status_text;
    timeout keep_alive_timer;
    // The Expires of the next send. The REGISTER in flight keeps its own until its final answer, through
    // retransmissions and challenge answers.
    str next_expires;
    // The realms that our server has challenged this registration with, newest first.
    slist<str> server_realms;
    static constexpr int max_server_realms = 4;

    static void init();

    // Registration (registration.cpp, registration_response.cpp)

    void setting_changed();
    void send_registration();
    static void renew_registration(int identity);
    void set_next_registration(int period_s);
    void set_registered_until(int seconds, int code, const str& reason);
    void set_registered_until(int seconds);
    static void registered_until_expired(int identity);
    bool handle_response(const sip_message& response);
    bool is_registered() const { return registered_until.active(); }
    str status() const;
    static void link_loss();
    static void notify_tcp_close(int socket);
    str get_name() const;
    void set_from(from_to_spec& value) const;

    // Requests addressed to an identity (requests.cpp, buttons.cpp)

    static int find(const sip_message& request);
    static int get_first_logged_in();
    static int find_first_registration(const str& ipui);
    static int find_identity_data(const str& ipui);
    // Our server: the registrar or outbound proxy, at an address that the identity's own requests were
    // resolved to. Only it may change the identity's state, transfer its calls or have them answered alone.
    bool is_server_address(const str& address) const;
    bool is_from_server(const sip_message& request) const {
        return is_server_address(request.source.address);
    }
    bool process_notify(const sip_message& notify);
    bool process_message(const sip_message& request);
    void process_buttons(const str& body);
    void process_button(const str& key, const str& state, const str& name);

    // Authentication (authentication.cpp)

    // Answers only a challenge to a request sent to our server, or one that names a realm in which our
    // server has challenged us: anyone else would get a digest of the password to crack at leisure.
    bool handle_challenge(sip_message& request, const sip_message& response, qop_data& record,
                          unsigned& cseq);
    bool answer_challenge(const sip_message& response, sip_message& request, const slist<header>& challenges,
                          qop_data& record) const;
    header answer_challenge_header(const slist<header>& challenges, qop_data& record,
                                   const str& default_realm, const str& method, const str& uri,
                                   const str& destination) const;
    static void reset_ntlm_state(int identity);

    // Contact, outbound and GRUU (contact.cpp)

    void set_contact(sip_message& message);
    sip_uri get_outbound_proxy() const;
    void learn_gruu(const sip_message& response);
    static void refresh_procedure(int identity);
    void arm_keep_alive();

    // OCS in-band provisioning and the relay service (ocs_provisioning.cpp, ocs_services.cpp)

    ocs_state ocs;
    void request_inband_provisioning();
    void request_roaming_self();
    static void refresh_roaming_self(int identity);
    bool handle_prov_response(const sip_message& message);
    void request_location_profile();
    void request_mras_credentials();
    static void refresh_mras_credentials(int identity);
    bool handle_service_response(const sip_message& response);

    // Dial plan (dial_plan.cpp)

    str process_user_input(const str& dialled, bool use_dial_plan);
    bool apply_dialplan_to_dialed(str& text) const;
    void apply_dialplan(const str& rules);

private:
    void build_register();
    void send_unregistration();
    bool follow_min_expires(const sip_message& response);
    void learn_flow(const sip_message& response);
    void renew_after_success(const sip_message& response);
    void answer(sip_message& slot, int status, const str& reason, const sip_message& request);
    header answer_digest(const str& parameters, const str& realm, const str& method, const str& uri,
                         qop_data& record, const str& qop_text) const;
    header answer_ntlm(const str& parameters, const str& realm) const;
    bool may_answer(const sip_message& request, const str& realm) const;
    void remember_server_realm(const str& realm);

    void begin_ocs_request(ocs_state::request& kind, const str& method, const sip_uri& target, unsigned cseq,
                           bool tagged);
    void subscribe_ocs(ocs_state::request& kind, const str& event, const str& type, int expires_s,
                       const str& body);
    void take_server_configuration(const xml_tree& root);
    void arm_roaming_self_refresh(const sip_message& message);
    void take_credentials(const xml_tree& root);
};

extern registration registrations[identity_count];

// Start-up, before the settings are read: empty handset slots, identity indices, the start of the hourly
// settings notice.
void init_identities();
// Every identity builds its REGISTER anew: once the provisioning has first run its course, and whenever the
// address that the outbound flow sees changes.
void register_all_identities();

constexpr int usual_retry_s = 60; // the start value of retry_registration
constexpr int quick_retry_s = 2;  // after a TLS alert or a dropped NTLM association

extern int retry_registration;   // seconds until the next attempt after a send or a failure
extern int refresh_outbound_udp; // keep-alive periods of an outbound flow (RFC 5626, 4.4)
extern int refresh_outbound_tcp;
extern bool registration_led; // on while every active identity, and at least one, is registered

// Where the identities' requests and answers leave: through the transport's send_packet, unless a test holds
// the sender to see what would go out.
extern void (*identity_sender)(sip_message& message);
void identity_send(sip_message& message);

int find_logged_in_hs(const str& ipui);
int binding_expires(const sip_message& response, const str& line);

inline bool is_stream(transport_type transport) {
    return transport == transport_type::tcp || transport == transport_type::tls;
}

// Fills a stored request's Route and next hop from the identity's outbound proxy: RFC 3261, 8.1.2.
void route_through_outbound(sip_message& request, int identity);

// What the REGISTER and the SUBSCRIBE of an identity share when they are built anew. The first part gives the
// request a new dialog (Call-ID, line, tags, CSeq) from the identity's address with its Expires setting; the
// second, once the request's own headers are in, adds User-Agent, Contact and route and forgets old answers
// to challenges.
void begin_identity_request(sip_message& request, const str& method, int identity, str& line);
void end_identity_request(sip_message& request, int identity);

constexpr int identity_callid_length = 8; // and "@velk"
constexpr int identity_tag_length = 6;
constexpr int max_dial_plan_rules = 300;
extern const str c_event, c_mailbox;

// The request-digest of RFC 2617, 3.2.2.1, with MD5, in lower-case hex. Without qop, the RFC 2069 form.
str digest_response(const str& user, const str& realm, const str& password, const str& nonce,
                    const str& method, const str& uri, const str& nonce_count, const str& cnonce,
                    const str& qop);

class xml_tree;
str handle_localtion_profile(const xml_tree& profile);
