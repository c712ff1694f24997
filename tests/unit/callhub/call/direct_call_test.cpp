// Anyone may call the base at its address, but only a call through our server is transferred, answered by
// the handset alone or given credentials when challenged: each the same call from a stranger and through the
// registrar that the identity registered with.
#include "tests/unit/callhub/call/call_fixture.h"

namespace {

// The registrar relays the call and stays in its dialog by Record-Route; a stranger talks to us directly, or
// names the registrar in a Record-Route of its own so that our requests go there: where the INVITE came from
// decides.
struct caller {
    const char* name;
    ip_port source;
    const char* record_route;
    bool through_server;
};
const char* const registrar_route = "Record-Route: <sip:192.0.2.10;lr>\r\n";
const caller callers[] = {
    {"through the registrar", server_address(), registrar_route, true},
    {"a stranger", stranger_address(), "", false},
    {"a stranger routed through the registrar", stranger_address(), registrar_route, false},
};

// Where the transport would send a request: the address of its next hop.
void send_to_next_hop(sip_message& message) {
    catch_call_message(message);
    if (!message.is_request) return;
    message.next_hop.parse();
    message.destination = {utils::compact_ip(message.next_hop.host),
                           message.next_hop.port.empty() ? 5060 : message.next_hop.port.value()};
}

std::string invite_from(const caller& from, const std::string& extra = "") {
    return with_body("INVITE sip:192.0.2.1 SIP/2.0\r\n"
                     "Via: SIP/2.0/UDP 203.0.113.66:5060;branch=z9hG4bK-in1\r\n"
                     "From: \"Eve\" <sip:eve@203.0.113.66>;tag=et1\r\n"
                     "To: <sip:192.0.2.1>;tag=our1\r\n" // our tag, which the requests of the dialog name
                     "Call-ID: d1@203.0.113.66\r\n"
                     "CSeq: 1 INVITE\r\n"
                     "Contact: <sip:eve@203.0.113.66>\r\n" +
                         std::string(from.record_route) + extra,
                     sdp_body("m=audio 5004 RTP/AVP 0\r\n", "203.0.113.66"));
}

std::string request_from(const std::string& method, int cseq, const std::string& extra = "") {
    return with_body(method +
                         " sip:192.0.2.1 SIP/2.0\r\n"
                         "Via: SIP/2.0/UDP 203.0.113.66:5060;branch=z9hG4bK-" +
                         method +
                         "\r\n"
                         "From: \"Eve\" <sip:eve@203.0.113.66>;tag=et1\r\n"
                         "To: <sip:192.0.2.1>;tag=our1\r\n"
                         "Call-ID: d1@203.0.113.66\r\n"
                         "CSeq: " +
                         std::to_string(cseq) + " " + method + "\r\n" + extra,
                     "");
}

class direct_call : public call_test {
protected:
    void SetUp() override {
        call_test::SetUp();
        call_sender = send_to_next_hop;
        identity_sender = send_to_next_hop; // where challenges are answered
    }
    void TearDown() override {
        identity_sender = kept_identity_sender;
        call_test::TearDown();
    }

    int ringing_call(const caller& from, const std::string& extra = "") {
        const int index = offer(invite_from(from, extra), from.source);
        port_ready(index);
        calls[index].set_channel_for_incoming_call(0);
        calls[index].handset_ring();
        return index;
    }
    int answered_call(const caller& from) {
        const int index = ringing_call(from);
        calls[index].handset_answer();
        deliver(request_from("ACK", 1), from.source);
        call_messages.clear();
        return index;
    }

    void (*const kept_identity_sender)(sip_message&) = identity_sender;

    // The answer of the request's destination.
    static sip_message challenge_to(const sip_message& request, const str& challenge_value) {
        sip_message challenge(401, "Unauthorized", request);
        challenge.local = false;
        challenge.source = request.destination;
        challenge.add_other_header("WWW-Authenticate", str::null, challenge_value);
        return challenge;
    }
};

TEST_F(direct_call, only_a_call_through_our_server_may_transfer) {
    for (const caller& from : callers) {
        SCOPED_TRACE(from.name);
        call::init();
        const int index = answered_call(from);
        deliver(request_from("REFER", 2, "Refer-To: <sip:900@192.0.2.10>\r\n"), from.source);
        EXPECT_THAT(statuses(), ::testing::ElementsAre(from.through_server ? 202 : 403));
        EXPECT_EQ(call::lookup_transferee(calls[index].call_number, index) != no_call, from.through_server);
    }
}

TEST_F(direct_call, only_a_call_through_our_server_is_answered_alone) {
    for (const caller& from : callers) {
        SCOPED_TRACE(from.name);
        call::init();
        const int index =
            ringing_call(from, "Alert-Info: <http://intercom.invalid>;info=alert-autoanswer;delay=0\r\n");
        EXPECT_EQ(calls[index].is_intercom_mode(), from.through_server);
    }
    // The identity's own setting answers every call, whoever calls.
    user_auto_accept_calls[0] = true;
    call::init();
    EXPECT_TRUE(calls[ringing_call(callers[1])].is_intercom_mode());
}

TEST_F(direct_call, a_bye_gets_credentials_only_for_our_server) {
    // The realm in which the registrar challenged us is the host of the BYE's From, which the caller chose;
    // a challenge without realm falls back on that host.
    const str challenges[] = {"Digest realm=\"anything\", nonce=\"n1\"",
                              "Digest realm=\"192.0.2.1\", nonce=\"n1\"", "Digest nonce=\"n1\""};
    for (const caller& from : callers) {
        for (const str& challenge : challenges) {
            SCOPED_TRACE(std::string(from.name) + ", " + to_string(challenge));
            call::init();
            registrations[0].server_realms.clear();
            registrations[0].server_realms.push_front("192.0.2.1");
            const int index = answered_call(from);
            // Our re-INVITE goes where the caller's Record-Route leads, and its answer changes nothing.
            calls[index].handset_hold();
            ASSERT_THAT(methods(), ::testing::ElementsAre("INVITE"));
            sip_message held(200, "Ok", calls[index].dialog_request());
            held.local = false;
            held.source = calls[index].dialog_request().destination;
            held.content_type = c_application_sdp;
            held.body = str(sdp_body("m=audio 5004 RTP/AVP 0\r\na=recvonly\r\n", "203.0.113.66"));
            calls[index].process_response(held);
            ASSERT_EQ(calls[index].flags.through_server, from.through_server);
            call_messages.clear();
            calls[index].handset_hangup();
            ASSERT_THAT(methods(), ::testing::ElementsAre("BYE"));
            sip_message& sent = calls[index].slots[call::slot_in_dialog];
            sent.transaction_timer.callback(1000000, callback_argument([] {})); // as the transport arms it
            const sip_message bye = sent;
            EXPECT_EQ(bye.destination.address,
                      *from.record_route ? server_address().address : stranger_address().address);
            call_messages.clear();

            calls[index].process_response(challenge_to(bye, challenge));
            if (from.through_server) {
                ASSERT_THAT(methods(), ::testing::ElementsAre("BYE"));
                EXPECT_TRUE(last().get_other_header("Authorization", str::null).starts_with("Digest realm="));
                EXPECT_EQ(calls[index].state(), call::state_bye_sent);
            } else {
                // Nothing more goes out, and the answer ends the call.
                EXPECT_TRUE(call_messages.empty());
                EXPECT_EQ(calls[index].state(), call::state_free);
            }
        }
    }
    registrations[0].server_realms.clear();
}

} // namespace
