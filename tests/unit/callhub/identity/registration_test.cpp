/*
 * Drives registrations without a network: a changed setting makes an identity send a REGISTER,
 * which lands in sent_messages, and the test answers it through handle_response. Answers are built
 * from last(), the newest request, because a response is matched by its Call-ID and CSeq. Time
 * moves only when a test advances the clock, which is how refreshes and retries are reached.
 * Settings, registrations and the list of sent messages are shared, so tests clear the list where
 * they count sends. The later tests cover what ends a registration and how requests and handsets
 * find their identity.
 */
#include "callhub/identity/pbx_types.h"
#include "callhub/identity/registration.h"
#include "runtime/text/header_values.h"
#include "tests/unit/callhub/identity/identity_fixture.h"

namespace {

using registration_test = identities_test;

// Needs a message with at least one Contact, as front() of an empty list is undefined.
str contact_text(const sip_message& message) {
    return message.contact.front().angle_content();
}

TEST_F(registration_test, a_register_is_built_from_the_settings) {
    user_realname[0] = "Alice A";
    registrations[0].setting_changed();
    ASSERT_EQ(sent_messages.size(), 1u);
    const sip_message& reg = last();
    EXPECT_EQ(reg.method, "REGISTER");
    EXPECT_EQ(reg.request_uri.serialize(), "sip:192.0.2.10");
    // The tag differs from one REGISTER to the next, so the expected text borrows it from the
    // message itself and its length is checked separately.
    EXPECT_EQ(reg.from.angle_content(), "\"Alice A\" <sip:alice@192.0.2.10>;tag=" + reg.from.tag);
    EXPECT_EQ(reg.from.tag.length(), 6);
    // Eight characters of its own and the five of "@velk".
    EXPECT_EQ(reg.call_id.length(), 13);
    EXPECT_TRUE(reg.call_id.ends_with("@velk"));
    // The first CSeq is at most 2^15 - 1, far below the 2^31 that SIP allows, which leaves ample
    // room for the increments of refreshes and challenges.
    EXPECT_LE(reg.cseq, 32767u);
    EXPECT_EQ(reg.expires, "3600");
    EXPECT_EQ(reg.get_other_header("Supported", str::null), "path, outbound, gruu");
    EXPECT_EQ(reg.next_hop.serialize(), "sip:192.0.2.10");
    EXPECT_EQ(registrations[0].line.length(), 6);
    // Address, port and transport are still placeholders in the message at this stage; only the
    // line and the instance are real values.
    EXPECT_EQ(contact_text(reg),
              "<sip:alice@{x-pre-adr}:{x-pre-port};transport={x-pre-trans};line=" + registrations[0].line +
                  ">;reg-id=1;+sip.instance=\"<" + user_uid[0] + ">\"");
    // Without an answer the status is just the countdown to the next attempt.
    EXPECT_EQ(registrations[0].status(), "(60 s)");
}

// Two cases: identity 0 has its host but an empty name, and identity 1 is merely switched on.
TEST_F(registration_test, an_identity_without_name_or_host_sends_nothing) {
    user_name[0] = "";
    registrations[0].setting_changed();
    user_active[1] = true;
    registrations[1].setting_changed();
    EXPECT_TRUE(sent_messages.empty());
}

// The refresh comes after half the granted time, rounded down but at least 1 s, and then asks for
// twice that half: 3599 gives 1799 and 3598, while 1 gives 1 and 2.
TEST_F(registration_test, a_granted_binding_is_refreshed_half_way_through) {
    const struct {
        int granted_s;
        int refresh_after_s;
        const char* expires;
    } cases[] = {{3600, 1800, "3600"}, {3599, 1799, "3598"}, {1, 1, "2"}};
    for (const auto& c : cases) {
        sent_messages.clear();
        registrations[0].setting_changed();
        // A copy, because last() means another message once the refresh is sent.
        const sip_message first = last();
        registrations[0].handle_response(granted(first, registrations[0].line, c.granted_s));
        EXPECT_TRUE(registrations[0].is_registered());
        // One second short of the refresh nothing may have been sent; the next second must bring
        // it.
        clock.advance_s(c.refresh_after_s - 1);
        EXPECT_EQ(sent_messages.size(), 1u);
        clock.advance_s(1);
        ASSERT_EQ(sent_messages.size(), 2u) << c.granted_s;
        EXPECT_EQ(last().expires, c.expires);
        // A refresh continues the same registration: same Call-ID and the next CSeq, but a fresh
        // From tag.
        EXPECT_EQ(last().call_id, first.call_id);
        EXPECT_EQ(last().cseq, first.cseq + 1);
        EXPECT_NE(last().from.tag, first.from.tag);
    }
}

TEST_F(registration_test, the_status_shows_the_answer_and_the_time_to_the_refresh) {
    registrations[0].setting_changed();
    registrations[0].handle_response(granted(last(), registrations[0].line, 3600));
    EXPECT_EQ(registrations[0].status(), "200 OK (1800 s)");
}

TEST_F(registration_test, a_challenge_is_answered_with_rfc_2617_digest) {
    registrations[0].setting_changed();
    const sip_message first = last();
    sip_message challenge = answer_to(first, 401, "Unauthorized");
    // The Basic challenge comes first on purpose: it has to be passed over for the Digest one
    // behind it.
    challenge.add_other_header("WWW-Authenticate", str::null, "Basic realm=\"x\"");
    challenge.add_other_header(
        "WWW-Authenticate", str::null,
        "Digest realm=\"velk.test\", nonce=\"abc\", qop=\"auth,auth-int\", opaque=\"o1\"");
    ASSERT_TRUE(registrations[0].handle_response(challenge));
    ASSERT_EQ(sent_messages.size(), 2u);
    const sip_message& answer = last();
    EXPECT_EQ(answer.cseq, first.cseq + 1);
    EXPECT_EQ(answer.expires, "3600");
    // The answer goes to the address, port and transport that the challenged request was sent to,
    // rather than to the bare host of the first REGISTER.
    EXPECT_EQ(answer.next_hop.serialize(), "sip:192.0.2.10:5060;transport=udp");
    const str value = answer.get_other_header("Authorization", str::null);
    // Skips the seven characters of "Digest ". The cnonce is made up for each answer, so the test
    // reads it back and computes the expected digest from it, with "auth" chosen out of the two
    // qop values offered.
    const str cnonce = get_list_element(value.substr(7), "cnonce", ',');
    EXPECT_EQ(cnonce.length(), 8);
    const str expected = digest_response("alice", "velk.test", "secret", "abc", "REGISTER", "sip:192.0.2.10",
                                         "00000001", cnonce, "auth");
    EXPECT_EQ(value, "Digest realm=\"velk.test\",nonce=\"abc\",response=\"" + expected +
                         "\",username=\"alice\",uri=\"sip:192.0.2.10\",qop=auth,nc=00000001,cnonce=\"" +
                         cnonce + "\",opaque=\"o1\",algorithm=MD5");
    // The nonce stays with the registration along with its use count; the 1 here is the
    // nc=00000001 just sent.
    EXPECT_EQ(registrations[0].challenge.nonce, "abc");
    EXPECT_EQ(registrations[0].challenge.nonce_count, 1);
}

// Checks digest_response against published examples, since the challenge test uses the same
// function for its expected value and would not notice an error in it. Empty nc, cnonce and qop
// select the older formula without those fields.
TEST_F(registration_test, the_digest_is_that_of_rfc_2617) {
    EXPECT_EQ(digest_response("Mufasa", "testrealm@host.com", "Circle Of Life",
                              "dcd98b7102dd2f0e8b11d0f600bfb0c093", "GET", "/dir/index.html", "00000001",
                              "0a4f113b", "auth"),
              "6629fae49393a05397450978507c4ef1");
    // RFC 2069's form, which RFC 2617 keeps for challenges without qop.
    EXPECT_EQ(digest_response("Mufasa", "testrealm@host.com", "CircleOfLife",
                              "dcd98b7102dd2f0e8b11d0f600bfb0c093", "GET", "/dir/index.html", "", "", ""),
              "1949323746fe6a43ef61f9606e7febea");
}

// Three fallbacks in one challenge: a missing realm is replaced by the identity's host, a set
// user_authname takes the place of user_name, and the header is found although its name is in
// lower case. Status 407 puts the credentials in Proxy-Authorization only.
TEST_F(registration_test, a_proxy_challenge_without_qop_or_realm_gets_a_plain_proxy_answer) {
    user_authname[0] = "auth-alice";
    registrations[0].setting_changed();
    sip_message challenge = answer_to(last(), 407, "Proxy Authentication Required");
    challenge.add_other_header("proxy-authenticate", str::null, "Digest nonce=\"n\"");
    registrations[0].handle_response(challenge);
    const str value = last().get_other_header("Proxy-Authorization", str::null);
    EXPECT_TRUE(value.starts_with("Digest realm=\"192.0.2.10\",nonce=\"n\",response=\""));
    EXPECT_TRUE(value.contains("username=\"auth-alice\""));
    EXPECT_FALSE(value.contains("qop"));
    EXPECT_TRUE(last().get_other_header("Authorization", str::null).empty());
}

TEST_F(registration_test, a_duplicated_challenge_is_ignored_and_a_third_is_a_failure) {
    registrations[0].setting_changed();
    sip_message challenge = answer_to(last(), 401, "Unauthorized");
    challenge.add_other_header("WWW-Authenticate", str::null, "Digest realm=\"r\", nonce=\"1\"");
    registrations[0].handle_response(challenge);
    registrations[0].handle_response(challenge); // the same 401 once more: its CSeq is gone
    EXPECT_EQ(sent_messages.size(), 2u);
    // Two sends exist by now. The first round answers the second REGISTER's challenge with a
    // third; the next round is the third challenge in a row, so nothing more is sent and the
    // attempt fails with a retry in 60 s.
    for (int round = 0; round < 2; ++round) {
        sip_message again = answer_to(last(), 401, "Unauthorized");
        again.add_other_header("WWW-Authenticate", str::null, "Digest realm=\"r\", nonce=\"2\"");
        registrations[0].handle_response(again);
    }
    EXPECT_EQ(sent_messages.size(), 3u);
    EXPECT_FALSE(registrations[0].is_registered());
    EXPECT_EQ(registrations[0].status(), "401 Unauthorized (60 s)");
    clock.advance_s(60);
    ASSERT_EQ(sent_messages.size(), 4u);
    EXPECT_NE(last().call_id, sent_messages[0].call_id); // a whole new attempt
    EXPECT_EQ(last().challenge_count, 0);
}

TEST_F(registration_test, a_refresh_keeps_its_expires_through_a_challenge) {
    register_alice();
    // register_alice leaves the list of sent messages empty, so the refresh due at half of 3600 s
    // is the first entry.
    clock.advance_s(1800);
    ASSERT_EQ(sent_messages.size(), 1u);
    EXPECT_EQ(last().expires, "3600");
    sip_message challenge = answer_to(last(), 401, "Unauthorized");
    challenge.add_other_header("WWW-Authenticate", str::null, "Digest realm=\"r\", nonce=\"1\"");
    registrations[0].handle_response(challenge);
    ASSERT_EQ(sent_messages.size(), 2u);
    EXPECT_EQ(last().expires, "3600");
}

// A Min-Expires is taken over only if it exceeds what was offered: 30 against 60 sends a second
// REGISTER with 60. An equal, smaller or absent minimum counts as a failure, since repeating with
// it could draw the same 423 without end.
TEST_F(registration_test, a_423_is_followed_only_upwards) {
    const struct {
        int offered_s;
        const char* minimum;
        bool followed;
    } cases[] = {
        {30, "60", true}, {3600, "7200", true}, {30, "30", false}, {3600, "60", false}, {30, "", false}};
    for (const auto& c : cases) {
        user_expiry[0] = c.offered_s;
        sent_messages.clear();
        registrations[0].setting_changed();
        sip_message too_brief = answer_to(last(), 423, "Interval Too Brief");
        // An empty minimum stands for a 423 that lacks the header altogether.
        if (*c.minimum) too_brief.add_other_header("Min-Expires", str::null, c.minimum);
        registrations[0].handle_response(too_brief);
        if (c.followed) {
            ASSERT_EQ(sent_messages.size(), 2u) << c.minimum;
            EXPECT_EQ(last().expires, c.minimum);
        } else {
            EXPECT_EQ(sent_messages.size(), 1u) << c.minimum;
            EXPECT_TRUE(registrations[0].status().starts_with("423 Interval Too Brief"));
        }
    }
}

// The retry countdown has to survive a 100, or a registrar that sends nothing further would leave
// the identity waiting for good.
TEST_F(registration_test, a_provisional_answer_changes_nothing) {
    registrations[0].setting_changed();
    registrations[0].handle_response(answer_to(last(), 100, "Trying"));
    EXPECT_EQ(registrations[0].status(), "(60 s)");
    EXPECT_FALSE(last().completed);
}

TEST_F(registration_test, answers_to_other_requests_are_left_to_others) {
    registrations[0].setting_changed();
    sip_message other = answer_to(last(), 200, "OK");
    other.call_id = "someone@else";
    // False tells the caller that the response was not taken, although all but its Call-ID fits.
    EXPECT_FALSE(registrations[0].handle_response(other));
}

// Neither binding carries the identity's own line, so neither 600 is taken as its expiry. The
// retry timer of the REGISTER runs on, and after 60 s a new attempt starts under another Call-ID.
TEST_F(registration_test, a_2xx_without_a_usable_expiry_leaves_the_state_as_it_was) {
    registrations[0].setting_changed();
    sip_message two_bindings = granted(last(), "other1", 600);
    two_bindings.contact.push_back(from_to_spec("<sip:alice@198.51.100.2;line=other2>;expires=600"));
    registrations[0].handle_response(two_bindings);
    EXPECT_FALSE(registrations[0].is_registered());
    clock.advance_s(60);
    EXPECT_NE(last().call_id, sent_messages[0].call_id);
}

TEST_F(registration_test, unregistering_ends_the_registration_whatever_bindings_remain) {
    register_alice();
    // Armed by hand, so that the test can see the unregistration stop it.
    registrations[0].keep_alive_timer.callback(rtimestamp::s2ticks(20), [] {});
    user_active[0] = false;
    registrations[0].setting_changed();
    ASSERT_EQ(sent_messages.size(), 1u);
    // Expires 0 removes the binding, and the identity counts as unregistered at once, before the
    // registrar answers.
    EXPECT_EQ(last().expires, "0");
    EXPECT_FALSE(registrations[0].is_registered());
    EXPECT_EQ(registrations[0].status(), "(60 s)");
    // Another device's binding of the same account is still listed.
    sip_message answer = answer_to(last(), 200, "OK");
    answer.contact.push_back(from_to_spec("<sip:alice@203.0.113.9;line=zzzzzz>;expires=3000"));
    registrations[0].handle_response(answer);
    EXPECT_FALSE(registrations[0].is_registered());
    EXPECT_FALSE(registrations[0].keep_alive_timer.active());
    // Well past the 60 s retry: the answer must have ended that timer too, or another REGISTER
    // would show up here.
    clock.advance_s(600);
    EXPECT_EQ(sent_messages.size(), 1u);
}

TEST_F(registration_test, an_outbound_registrar_gets_keep_alives) {
    registrations[0].setting_changed();
    sip_message answer = granted(last(), registrations[0].line, 3600);
    // The capital O shows that the option tag is compared without regard to case. The registrar's
    // demand for outbound fixes the flow address and starts the keep-alives at the interval for
    // UDP.
    answer.add_other_header("Require", str::null, "Outbound");
    registrations[0].handle_response(answer);
    EXPECT_EQ(registrations[0].flow_address, registrar_address());
    EXPECT_EQ(registrations[0].keep_alive_timer.seconds(), refresh_outbound_udp);
}

TEST_F(registration_test, a_closed_stream_ends_only_registrations_sent_on_it) {
    register_alice();
    registration::notify_tcp_close(7); // a UDP socket of that number
    EXPECT_TRUE(registrations[0].is_registered());
    // The same socket number, but now the REGISTER goes out over TCP, so the close applies to it.
    // The number alone does not identify a stream.
    sent_transport = transport_type::tcp;
    register_alice();
    registration::notify_tcp_close(7);
    sent_transport = transport_type::udp;
    EXPECT_FALSE(registrations[0].is_registered());
}

TEST_F(registration_test, link_loss_unregisters_everyone) {
    register_alice();
    registration::link_loss();
    EXPECT_FALSE(registrations[0].is_registered());
    // The text of the last answer goes too, so a stale "200 OK" is not shown without a link.
    EXPECT_TRUE(registrations[0].status_text.empty());
}

TEST_F(registration_test, the_led_is_on_while_every_active_identity_is_registered) {
    EXPECT_FALSE(registration_led);
    // Bob is active but not yet registered, which keeps the LED off even after alice's
    // registration succeeds.
    activate(1, "bob");
    register_alice();
    EXPECT_FALSE(registration_led);
    registrations[1].setting_changed();
    registrations[1].handle_response(granted(last(), registrations[1].line, 3600));
    EXPECT_TRUE(registration_led);
    clock.advance_s(3600); // neither refresh is answered
    EXPECT_FALSE(registration_led);
}

TEST_F(registration_test, a_request_finds_its_identity_by_line_or_by_user) {
    activate(1, "bob");
    registrations[0].setting_changed();
    registrations[1].setting_changed();
    sip_message invite;
    // The line outranks the user: the URI names alice, yet the line belongs to identity 1.
    invite.request_uri = sip_uri("sip:alice@198.51.100.1;line=" + registrations[1].line);
    EXPECT_EQ(registration::find(invite), 1);
    // An unknown line is not rescued by the user name, although alice is identity 0.
    invite.request_uri = sip_uri("sip:alice@198.51.100.1;line=nomatch");
    EXPECT_EQ(registration::find(invite), -1);
    invite.request_uri = sip_uri("sip:bob@anywhere.example");
    EXPECT_EQ(registration::find(invite), -1);
    user_pbxtype[1] = pbxtype_tahi;
    EXPECT_EQ(registration::find(invite), 1);
    user_pbxtype[1] = pbxtype_asterisk;
    EXPECT_EQ(registration::find(invite), -1);
    invite.request_uri = sip_uri("sip:bob@127.0.0.1");
    EXPECT_EQ(registration::find(invite), 1);
}

TEST_F(registration_test, handsets_find_their_identity) {
    activate(1, "bob");
    // Both identities share one handset, so the order of preference shows: find_identity_data
    // falls back to the first match, 0, while none is registered, and moves to 1 once that one is.
    // find_first_registration has no such fallback and gives -1.
    user_ipui[0] = user_ipui[1] = "ABCDEF0123";
    EXPECT_EQ(registration::find_identity_data("ABCDEF0123"), 0);
    EXPECT_EQ(registration::find_first_registration("ABCDEF0123"), -1);
    registrations[1].setting_changed();
    registrations[1].handle_response(granted(last(), registrations[1].line, 3600));
    EXPECT_EQ(registration::find_first_registration("ABCDEF0123"), 1);
    EXPECT_EQ(registration::find_identity_data("ABCDEF0123"), 1);
    EXPECT_EQ(registration::find_identity_data(""), -1);
    EXPECT_EQ(registration::get_first_logged_in(), -1);
    reg_handsets[3].set_ipui("ABCDEF0123", 3);
    reg_handsets[3].logged_in(true);
    // Being logged in is a matter of the handset, not of the registration: identity 0 is found
    // although only identity 1 is registered.
    EXPECT_EQ(registration::get_first_logged_in(), 0);
    EXPECT_EQ(registrations[0].get_name(), "alice");
}

TEST_F(registration_test, ntlm_renegotiation_registers_anew_two_seconds_later) {
    register_alice();
    registration::reset_ntlm_state(0);
    EXPECT_FALSE(registrations[0].is_registered());
    // This value does not hold up the new REGISTER, which leaves after two seconds.
    EXPECT_EQ(retry_registration, 60);
    clock.advance_s(2);
    ASSERT_EQ(sent_messages.size(), 1u);
    EXPECT_EQ(last().expires, "3600");
}

} // namespace
