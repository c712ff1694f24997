// Our server: the addresses that the identity's own requests were resolved to, and the realms in which it
// challenged us. Only a challenge to a request sent there, or naming one of those realms, gets our
// credentials.
#include "callhub/identity/mwi_subscription.h"
#include "callhub/identity/registration.h"
#include "tests/unit/callhub/identity/identity_fixture.h"

namespace {

ip_port at(const char* address, int port = 5060) {
    return {utils::compact_ip(address), port};
}

class our_server : public identities_test {
protected:
    // Registers identity 0 through a challenge in `realm` from the registrar.
    void register_through_challenge(const str& realm) {
        registrations[0].setting_changed();
        sip_message challenge = answer_to(last(), 401, "Unauthorized");
        challenge.add_other_header("WWW-Authenticate", str::null,
                                   "Digest realm=\"" + realm + "\", nonce=\"r1\"");
        ASSERT_TRUE(registrations[0].handle_response(challenge));
        ASSERT_TRUE(last().get_other_header("Authorization", str::null).contains("realm=\"" + realm + "\""));
        ASSERT_TRUE(registrations[0].handle_response(granted(last(), registrations[0].line, 3600)));
        sent_messages.clear();
    }

    // A BYE of one of the identity's calls, as the transport left it after sending it to `destination`.
    static sip_message bye_sent_to(const ip_port& destination) {
        sip_message bye(m_bye, from_to_spec("<sip:alice@192.0.2.10>;tag=a1"),
                        from_to_spec("<sip:bob@203.0.113.66>;tag=b1"), "c1@velk", m_bye);
        bye.request_uri = sip_uri("sip:bob@203.0.113.66");
        bye.identity = 0;
        bye.cseq = 7;
        bye.destination = destination;
        bye.destination_transport = transport_type::udp;
        return bye;
    }

    // The challenge that the destination of `request` sends back.
    static sip_message challenge_from(const sip_message& request, int status, const str& challenge_value) {
        sip_message response(status, status == 401 ? "Unauthorized" : "Proxy Authentication Required",
                             request);
        response.source = request.destination;
        response.source_transport = transport_type::udp;
        response.add_other_header(status == 401 ? "WWW-Authenticate" : "Proxy-Authenticate", str::null,
                                  challenge_value);
        return response;
    }

    // True when the challenge was answered, with credentials, in a new send.
    static bool answered(sip_message& request, const sip_message& response) {
        registration::qop_data record;
        unsigned cseq = 0;
        const size_t before = sent_messages.size();
        const bool result = registrations[0].handle_challenge(request, response, record, cseq);
        const bool sent = sent_messages.size() > before;
        const bool with_credentials =
            sent && (!last().get_other_header("Authorization", str::null).empty() ||
                     !last().get_other_header("Proxy-Authorization", str::null).empty());
        EXPECT_EQ(result, with_credentials);
        return result;
    }
};

TEST_F(our_server, is_where_the_identitys_own_requests_went_at_any_port) {
    register_alice(); // the REGISTER went to 192.0.2.10
    registrations[0].flow_address = at("192.0.2.11", 5062);
    mwi_subscriptions[0].subscribe.destination = at("192.0.2.12");
    struct address_case {
        const char* name;
        ip_port address;
        bool ours;
    };
    const address_case cases[] = {
        {"the registrar, where the REGISTER went", at("192.0.2.10"), true},
        {"the registrar from another port", at("192.0.2.10", 40000), true},
        {"the flow of the last 2xx", at("192.0.2.11", 5062), true},
        {"where the SUBSCRIBE went", at("192.0.2.12"), true},
        {"a stranger", at("203.0.113.66"), false},
        {"no address at all", {}, false},
    };
    for (const address_case& c : cases) {
        EXPECT_EQ(registrations[0].is_server_address(c.address.address), c.ours) << c.name;
        sip_message request;
        request.source = c.address;
        EXPECT_EQ(registrations[0].is_from_server(request), c.ours) << c.name;
    }
    mwi_subscriptions[0].subscribe.destination = {};
}

TEST_F(our_server, answers_challenges_to_requests_sent_there_or_in_its_realms_only) {
    register_through_challenge("pbx.test");
    struct challenge_case {
        const char* name;
        ip_port destination;
        int status;
        const char* challenge;
        bool answered;
    };
    const challenge_case cases[] = {
        {"our server, in any realm", at("192.0.2.10", 5080), 407, "Digest realm=\"other\", nonce=\"n\"",
         true},
        {"a stranger, in any realm", at("203.0.113.66"), 401, "Digest realm=\"any\", nonce=\"n\"", false},
        {"a stranger, without realm", at("203.0.113.66"), 401, "Digest nonce=\"n\"", false},
        {"a stranger, NTLM", at("203.0.113.66"), 401, "NTLM realm=\"any\", targetname=\"t\"", false},
        {"another address, in our server's realm", at("192.0.2.99"), 407,
         "Digest realm=\"pbx.test\", nonce=\"n\"", true},
        {"a stranger, in a realm that differs in case", at("203.0.113.66"), 401,
         "Digest realm=\"PBX.test\", nonce=\"n\"", false},
    };
    for (const challenge_case& c : cases) {
        sip_message bye = bye_sent_to(c.destination);
        EXPECT_EQ(answered(bye, challenge_from(bye, c.status, c.challenge)), c.answered) << c.name;
    }
}

// Without a realm a challenge is answered in the host of our From, but that host proves nothing: the peer of
// a call chose it, and the registrar challenges in the identity's domain.
TEST_F(our_server, a_challenge_without_realm_is_never_in_a_realm_of_our_server) {
    register_through_challenge("192.0.2.10"); // the host of our From
    sip_message unnamed = bye_sent_to(at("203.0.113.66"));
    EXPECT_FALSE(answered(unnamed, challenge_from(unnamed, 401, "Digest nonce=\"n\"")));
    sip_message named = bye_sent_to(at("203.0.113.66"));
    EXPECT_TRUE(answered(named, challenge_from(named, 401, "Digest realm=\"192.0.2.10\", nonce=\"n\"")));
}

TEST_F(our_server, a_refused_challenge_leaves_the_request_as_it_was) {
    register_through_challenge("pbx.test");
    sip_message bye = bye_sent_to(at("203.0.113.66"));
    EXPECT_FALSE(answered(bye, challenge_from(bye, 401, "Digest realm=\"x\", nonce=\"n\"")));
    EXPECT_EQ(bye.cseq, 7u);
    EXPECT_EQ(bye.challenge_count, 0);
    EXPECT_TRUE(sent_messages.empty());
}

TEST_F(our_server, realms_are_learnt_from_its_challenges_and_forgotten_with_a_new_registration) {
    register_through_challenge("pbx.test");
    // A challenge that our server sends to another request of ours teaches its realm too.
    sip_message invite = bye_sent_to(at("192.0.2.10"));
    invite.method = invite.cseq_method = m_invite;
    ASSERT_TRUE(answered(invite, challenge_from(invite, 407, "Digest realm=\"calls.test\", nonce=\"n\"")));
    for (const char* realm : {"pbx.test", "calls.test"}) {
        sip_message bye = bye_sent_to(at("192.0.2.99"));
        EXPECT_TRUE(
            answered(bye, challenge_from(bye, 401, str("Digest nonce=\"n\", realm=\"") + realm + "\"")))
            << realm;
    }
    // Only the newest few are kept.
    for (int i = 0; i < registration::max_server_realms + 2; ++i) {
        sip_message ours = bye_sent_to(at("192.0.2.10"));
        answered(ours, challenge_from(ours, 401, str::sprintf("Digest realm=\"r%d\", nonce=\"n\"", i)));
    }
    EXPECT_EQ(registrations[0].server_realms.size(), registration::max_server_realms);
    const str newest = str::sprintf("Digest realm=\"r%d\", nonce=\"n\"", registration::max_server_realms + 1);
    sip_message before = bye_sent_to(at("192.0.2.99"));
    EXPECT_TRUE(answered(before, challenge_from(before, 401, newest)));

    user_host[0] = "192.0.2.50";
    registrations[0].setting_changed();
    sip_message after = bye_sent_to(at("192.0.2.99"));
    EXPECT_FALSE(answered(after, challenge_from(after, 401, newest)));
}

} // namespace
