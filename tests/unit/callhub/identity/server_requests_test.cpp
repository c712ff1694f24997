// The message-waiting subscription, and the NOTIFY and MESSAGE requests that an identity's server sends.
#include "callhub/identity/mwi_subscription.h"
#include "callhub/identity/pbx_types.h"
#include "callhub/shell/provisioning/check_sync.h"
#include "tests/unit/callhub/identity/identity_fixture.h"

namespace {

const str summary_type = "application/simple-message-summary";

class server_requests : public identities_test {
protected:
    void SetUp() override {
        identities_test::SetUp();
        user_mailbox[0] = "8000";
    }

    // Registers, and answers the SUBSCRIBE that follows with 3600 s.
    void subscribe_alice() {
        registrations[0].setting_changed();
        registrations[0].handle_response(granted(last(), registrations[0].line, 3600));
        ASSERT_EQ(last().method, "SUBSCRIBE");
        mwi_subscriptions[0].handle_response(accepted(last(), "3600"));
        ASSERT_TRUE(mwi_subscriptions[0].is_active());
        sent_messages.clear();
    }

    // RFC 6665, 4.2.1.1: the notifier's Contact, and the time it grants in Expires.
    static sip_message accepted(const sip_message& subscribe, const str& seconds) {
        sip_message answer = answer_to(subscribe, 202, "Accepted");
        answer.contact.push_back(from_to_spec("<sip:mwi@192.0.2.10>"));
        answer.expires = seconds;
        return answer;
    }

    static ip_port stranger() { return {utils::compact_ip("203.0.113.66"), 5060}; }
    static ip_port registrar_other_port() { return {utils::compact_ip("192.0.2.10"), 40000}; }
};

TEST_F(server_requests, a_registration_starts_the_subscription) {
    registrations[0].setting_changed();
    registrations[0].handle_response(granted(last(), registrations[0].line, 3600));
    ASSERT_EQ(sent_messages.size(), 2u);
    const sip_message& subscribe = last();
    EXPECT_EQ(subscribe.method, "SUBSCRIBE");
    EXPECT_EQ(subscribe.request_uri.serialize(), "sip:alice@192.0.2.10");
    EXPECT_EQ(subscribe.expires, "3600");
    EXPECT_EQ(subscribe.get_other_header("Event", "o"), "message-summary");
    EXPECT_EQ(subscribe.get_other_header("Accept", str::null), summary_type);
    EXPECT_NE(subscribe.call_id, sent_messages[0].call_id);
}

TEST_F(server_requests, an_identity_without_mailbox_never_subscribes) {
    user_mailbox[0] = "";
    registrations[0].setting_changed();
    registrations[0].handle_response(granted(last(), registrations[0].line, 3600));
    EXPECT_EQ(sent_messages.size(), 1u);
}

TEST_F(server_requests, a_refresh_asks_for_120_s_and_carries_the_current_contact) {
    subscribe_alice();
    const str old_line = registrations[0].line;
    registrations[0].setting_changed(); // "reregister": a new line
    registrations[0].handle_response(granted(last(), registrations[0].line, 3600));
    ASSERT_NE(registrations[0].line, old_line);
    const size_t before = sent_messages.size();
    clock.advance_s(1800);
    ASSERT_GT(sent_messages.size(), before);
    const sip_message* refresh = nullptr;
    for (const sip_message& message : sent_messages)
        if (message.method == "SUBSCRIBE") refresh = &message;
    ASSERT_NE(refresh, nullptr);
    EXPECT_EQ(refresh->expires, "120");
    EXPECT_TRUE(refresh->contact.front().angle_content().contains("line=" + registrations[0].line));
}

TEST_F(server_requests, a_challenged_subscribe_is_answered_and_success_resets_the_count) {
    registrations[0].setting_changed();
    registrations[0].handle_response(granted(last(), registrations[0].line, 3600));
    sip_message challenge = answer_to(last(), 407, "Proxy Authentication Required");
    challenge.add_other_header("Proxy-Authenticate", str::null, "Digest realm=\"r\", nonce=\"n\"");
    mwi_subscriptions[0].handle_response(challenge);
    mwi_subscriptions[0].handle_response(challenge); // a duplicate
    ASSERT_EQ(sent_messages.size(), 3u);
    EXPECT_EQ(last().challenge_count, 1);
    mwi_subscriptions[0].handle_response(accepted(last(), "600"));
    EXPECT_EQ(mwi_subscriptions[0].subscribe.challenge_count, 0);
    EXPECT_EQ(mwi_subscriptions[0].renewal_timer.seconds(), 300);
}

TEST_F(server_requests, a_failed_subscribe_is_tried_again_after_a_minute) {
    registrations[0].setting_changed();
    registrations[0].handle_response(granted(last(), registrations[0].line, 3600));
    const str first_call = last().call_id;
    mwi_subscriptions[0].handle_response(answer_to(last(), 489, "Bad Event"));
    EXPECT_FALSE(mwi_subscriptions[0].is_active());
    clock.advance_s(60);
    EXPECT_EQ(last().method, "SUBSCRIBE");
    EXPECT_NE(last().call_id, first_call);
}

TEST_F(server_requests, the_summary_sets_the_counts_from_the_registrar_at_any_port) {
    subscribe_alice();
    const str body = "Messages-Waiting: YES\r\nmessage-account: sip:8500@192.0.2.10:5060\r\n"
                     "Voice-Message: 3/10 (0/0)\r\n";
    EXPECT_TRUE(
        registrations[0].process_notify(request_from("NOTIFY", registrar_other_port(), summary_type, body)));
    EXPECT_EQ(last().status, 200);
    EXPECT_EQ(last().reason, "Ok");
    EXPECT_TRUE(mwi_subscriptions[0].message_waiting);
    EXPECT_EQ(mwi_subscriptions[0].voice_messages, 3);
    EXPECT_EQ(mwi_subscriptions[0].message_account, "sip:8500@192.0.2.10:5060");
    EXPECT_EQ(registrations[0].process_user_input("M", false), "8500");
}

TEST_F(server_requests, each_changed_count_is_told_to_the_identitys_handset_once) {
    subscribe_alice();
    user_ipui[0] = "ABCDEF0123";
    reg_handsets[4].ipui = user_ipui[0];
    const str body = "Messages-Waiting: yes\r\nVoice-Message: 3/10 (0/0)\r\n";
    const settings_notices notices;
    registrations[0].process_notify(request_from("NOTIFY", registrar_address(), summary_type, body));
    EXPECT_EQ(notices.to(4), 2);
    registrations[0].process_notify(request_from("NOTIFY", registrar_address(), summary_type, body));
    EXPECT_EQ(notices.to(4), 2);
}

TEST_F(server_requests, a_stranger_who_knows_the_line_is_refused) {
    subscribe_alice();
    const sip_message notify = request_from("NOTIFY", stranger(), summary_type, "Voice-Message: 9/9\r\n");
    EXPECT_EQ(registration::find(notify), 0);
    EXPECT_FALSE(registrations[0].process_notify(notify));
    EXPECT_EQ(last().status, 403);
    EXPECT_EQ(mwi_subscriptions[0].voice_messages, 0);

    sip_message message = request_from("MESSAGE", stranger(), "application/x-buttons", "k=dnd\r\nc=on\r\n");
    EXPECT_FALSE(registrations[0].process_message(message));
    EXPECT_EQ(last().status, 403);
    EXPECT_FALSE(user_dnd[0]);
}

TEST_F(server_requests, a_notify_of_another_type_is_unsupported) {
    subscribe_alice();
    registrations[0].process_notify(request_from("NOTIFY", registrar_address(), "text/plain", "x"));
    EXPECT_EQ(last().status, 415);
}

// The check-sync decision itself is the provisioning's; here only that it is asked and answered first, once
// start-up has connected it.
TEST_F(server_requests, a_check_sync_is_answered_by_the_provisioning_decision) {
    subscribe_alice();
    sip_message notify = request_from("NOTIFY", registrar_address(), summary_type, "Voice-Message: 4/4\r\n");
    notify.set_other_header(c_event, "o", "check-sync;reboot=false");
    allow_check_sync = false;
    provisioning_check_sync = {decide_check_sync, carry_out_check_sync};
    EXPECT_TRUE(registrations[0].process_notify(notify));
    EXPECT_EQ(last().status, 401);
    EXPECT_EQ(last().reason, "Unauthorized");
    EXPECT_EQ(mwi_subscriptions[0].voice_messages, 0);

    provisioning_check_sync = {};
    EXPECT_TRUE(registrations[0].process_notify(notify));
    EXPECT_EQ(last().status, 200);
    EXPECT_EQ(mwi_subscriptions[0].voice_messages, 4);
}

TEST_F(server_requests, missed_calls_reach_a_telepo_identitys_handset) {
    user_ipui[0] = "ABCDEF0123";
    reg_handsets[2].set_ipui("ABCDEF0123", 2);
    subscribe_alice();
    mwi_subscriptions[0].set_body("Missed-Calls-Message: 4/4\r\n");
    EXPECT_EQ(reg_handsets[2].missed_calls, 0);
    user_pbxtype[0] = pbxtype_telepo;
    mwi_subscriptions[0].set_body("Missed-Calls-Message: 4/4\r\n");
    EXPECT_EQ(reg_handsets[2].missed_calls, 4);
}

TEST_F(server_requests, buttons_from_the_server_set_do_not_disturb) {
    subscribe_alice();
    const struct {
        const char* body;
        bool dnd;
    } cases[] = {
        {"k=dnd\r\nc=on\r\n", true},    {"k=DND\r\nc=OFF\r\n", false},
        {"k=dnd\r\nc=yes\r\n", false},  {"k=fwd\r\nc=off\r\n\r\nk=dnd\r\nc=on\r\n\r\n", true},
        {"K=dnd\r\nc=off\r\n", true}, // an upper-case letter names nothing
        {"k = dnd\r\nc=off\r\n", true},
    };
    int cseq = 10;
    for (const auto& c : cases) {
        sip_message message =
            request_from("MESSAGE", registrar_address(), "Application/X-Buttons; v=1", c.body);
        message.cseq = ++cseq;
        registrations[0].process_message(message);
        EXPECT_EQ(last().status, 200);
        EXPECT_EQ(last().reason, "Ok");
        EXPECT_EQ(user_dnd[0], c.dnd) << c.body;
    }
}

TEST_F(server_requests, a_retransmitted_message_is_answered_but_not_obeyed_again) {
    subscribe_alice();
    sip_message message =
        request_from("MESSAGE", registrar_address(), "application/x-buttons", "k=dnd\r\nc=on");
    EXPECT_TRUE(registrations[0].process_message(message));
    user_dnd[0] = false;
    EXPECT_FALSE(registrations[0].process_message(message));
    EXPECT_EQ(last().status, 200);
    EXPECT_FALSE(user_dnd[0]);
    const sip_message text = request_from("MESSAGE", registrar_address(), "text/plain", "hello");
    EXPECT_FALSE(registrations[0].process_message(text));
    EXPECT_EQ(last().status, 200);
}

} // namespace
