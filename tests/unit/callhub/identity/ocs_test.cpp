// In-band provisioning, roaming-self, the location profile and the relay credentials of an OCS identity.
#include <set>

#include "callhub/identity/pbx_types.h"
#include "runtime/text/encoding.h"
#include "runtime/text/xml_tree.h"
#include "tests/unit/callhub/identity/identity_fixture.h"

namespace {

// Puts the values into the ServerConfiguration group. The group before it holds another mrasUri,
// so code that took the first one in the document, whatever its group, would end up with
// sip:wrong@x.
str configuration(const str& values) {
    return "<?xml version=\"1.0\"?><provisionGroupList xmlns=\"x\"><provisionGroup name=\"meetingPolicy\">"
           "<mrasUri>sip:wrong@x</mrasUri></provisionGroup><provisionGroup name=\"ServerConfiguration\">" +
           values + "</provisionGroup></provisionGroupList>";
}

// The blanks around the mrasUri and its &amp; are deliberate: the value must come out trimmed and
// with a plain &.
const str all_values = "<absInternalServerUrl>https://in</absInternalServerUrl>"
                       "<mrasUri> sip:mras@192.0.2.10;transport=tcp&amp;x </mrasUri>"
                       "<focusFactoryUri>sip:focus@192.0.2.10</focusFactoryUri>"
                       "<ucLocationProfile>sip:alice@192.0.2.10;opaque=lp</ucLocationProfile>"
                       "<voiceMailUri>sip:vm@192.0.2.10</voiceMailUri>";

// User name and password travel in base64, and the line breaks between the elements check that the
// reader passes over such text.
str credentials(int duration, const str& relays) {
    return str::sprintf(
        "<response xmlns=\"x\"><credentialsResponse credentialsRequestID=\"1\">\r\n "
        "<credentials><username>%s</username><password>%s</password><duration>%d</duration>"
        "</credentials>\r\n<mediaRelayList>%s</mediaRelayList></credentialsResponse></response>",
        utils::encode64("relay-user"), utils::encode64("relay-secret"), duration, relays);
}

// The location is set between blanks, so it must be trimmed before it can equal internet.
str relay(const char* location, const char* address, const char* port) {
    return str::sprintf(
        "<mediaRelay><location> %s </location><directIPAddress>%s</directIPAddress>%s</mediaRelay>", location,
        address, port ? str::sprintf("<udpPort>%s</udpPort>", port) : str());
}

class ocs_identity : public identities_test {
protected:
    void SetUp() override {
        // The base goes first, because it resets all settings to their defaults and would undo the
        // type, mailbox and conference URI set below.
        identities_test::SetUp();
        user_pbxtype[0] = pbxtype_ocs;
        user_mailbox[0] = "8000";
        user_conference_uri[0] = "sip:conf@configured";
        // The level must let the messages through, as several tests read the outcome from the log.
        // Clearing it afterwards keeps entries of earlier tests out.
        log_level[LOG_SIP_OTHER] = 9;
        log_clear();
    }

    registration& alice() { return registrations[0]; }

    // Registers, and returns the provisioning SUBSCRIBE that the 200 led to.
    sip_message provisioning_request() {
        // This sends the REGISTER that last() names in the next line; the 200 built from it then
        // triggers the SUBSCRIBE. The request is returned as a copy, so it outlives a later clear
        // of sent_messages.
        alice().setting_changed();
        alice().handle_response(granted(last(), alice().line, 3600));
        EXPECT_EQ(last().method, "SUBSCRIBE");
        return last();
    }

    // Offers the answer to the provisioning handler first and to the service handler only if the
    // first declines it. One of them must claim it, or the test fails. Any status but 200 gets the
    // reason Not Found, so a test with a 403 should compare the log only up to the code.
    void answer(const sip_message& request, int status, const str& body, const str& expires = str()) {
        sip_message response = answer_to(request, status, status == 200 ? "OK" : "Not Found");
        response.body = body;
        response.expires = expires;
        EXPECT_TRUE(alice().handle_prov_response(response) || alice().handle_service_response(response));
    }

    // The content type is part of each entry because the two SERVICE requests differ only in that.
    std::vector<std::string> methods_sent() const {
        std::vector<std::string> methods;
        for (const sip_message& message : sent_messages)
            methods.push_back(to_string(message.method + " " + message.content_type));
        return methods;
    }

    static bool log_holds(const str& text) {
        for (int i = 0; i < log_len(); ++i)
            if (get_log_html(i).find(text) >= 0) return true;
        return false;
    }
};

TEST_F(ocs_identity, a_registration_asks_for_the_server_configuration_until_it_names_the_relay_service) {
    const sip_message request = provisioning_request();
    EXPECT_EQ(request.expires, "0");
    EXPECT_EQ(request.get_other_header("Event", "o"), c_inband_prov_event);
    EXPECT_EQ(request.get_other_header("Supported", "k"), c_piggyback_support);
    EXPECT_EQ(request.content_type, c_inband_prov_type);
    EXPECT_TRUE(request.body.starts_with("<provisioningGroupList xmlns=\"http://schemas.microsoft.com/2006/"
                                         "09/sip/provisioninggrouplist\"><provisioningGroup name=\"Server"));
    EXPECT_TRUE(request.call_id.ends_with("@velk"));
    EXPECT_FALSE(request.from.epid.empty());
    EXPECT_EQ(request.identity, 0);

    // A failure is only logged; the next registration asks again with the same Call-ID.
    answer(request, 404, str());
    EXPECT_TRUE(log_holds("Unable to retrieve inband provisioning data (404 Not Found)"));
    sent_messages.clear();
    // A second 200 for the stored REGISTER counts as the next registration. No relay service has
    // been named yet, so the configuration is asked for again, with the CSeq one higher.
    alice().handle_response(granted(alice().reg, alice().line, 3600));
    EXPECT_EQ(last().call_id, request.call_id);
    EXPECT_EQ(last().cseq, request.cseq + 1);
}

TEST_F(ocs_identity, the_configuration_leads_to_the_three_further_requests_each_with_its_own_message) {
    const sip_message request = provisioning_request();
    sent_messages.clear();
    answer(request, 200, configuration(all_values));
    // The order is fixed: credentials first, then the location profile, then roaming-self.
    EXPECT_EQ(methods_sent(),
              (std::vector<std::string>{"SERVICE application/msrtc-media-relay-auth+xml",
                                        "SERVICE application/ms-location-profile-definition+xml",
                                        "SUBSCRIBE " + to_string(c_roaming_self_type)}));
    // The values from the server overwrite the mailbox and conference URI that SetUp configured.
    EXPECT_EQ(user_mailbox[0], "sip:vm@192.0.2.10");
    EXPECT_EQ(user_conference_uri[0], "sip:focus@192.0.2.10");
    EXPECT_EQ(alice().ocs.mras_uri, "sip:mras@192.0.2.10;transport=tcp&x");

    // A reference will do as long as nothing more is sent; a further message may move the elements
    // of the vector.
    const sip_message& mras = sent_messages[0];
    EXPECT_EQ(mras.request_uri.serialize(), "sip:mras@192.0.2.10;transport=tcp&x");
    const str body = mras.body;
    // The & is plain in the request URI but must be escaped again inside the XML body.
    EXPECT_TRUE(body.contains("to=\"sip:mras@192.0.2.10;transport=tcp&amp;x\""));
    const xml_tree parsed(body);
    str identity;
    parsed.get_subelements("credentialsRequest", identity);
    EXPECT_EQ(parsed.get_attribute("from"), "sip:alice@192.0.2.10");
    EXPECT_TRUE(body.contains("<identity>sip:alice@192.0.2.10</identity><location>internet</location>"));
    // The Call-ID also serves as the request id in the body, so it has to be known before the body
    // is written.
    EXPECT_EQ(parsed.get_attribute("requestID"), mras.call_id);
    EXPECT_TRUE(body.contains("credentialsRequestID=\"" + mras.call_id + "\""));

    const sip_message& profile = sent_messages[1];
    EXPECT_EQ(profile.request_uri.serialize(),
              "sip:alice@192.0.2.10;gruu;opaque=app:locationprofile:get;default");
    // The Call-IDs differ, but the CSeq runs on from one request to the next.
    EXPECT_EQ(profile.cseq, mras.cseq + 1);
    std::set<std::string> call_ids;
    for (const sip_message& sent : sent_messages) {
        call_ids.insert(to_string(sent.call_id));
        EXPECT_EQ(sent.identity, 0);
        EXPECT_FALSE(sent.next_hop.serialize().empty());
    }
    // Three different Call-IDs for three requests: this is what lets an answer find its own
    // request.
    EXPECT_EQ(call_ids.size(), 3u);

    // The requests live apart: answering one completes it alone.
    answer(alice().ocs.mras.message, 200, credentials(480, relay("internet", "192.0.2.20", "3478")));
    EXPECT_TRUE(alice().ocs.mras.message.completed);
    EXPECT_FALSE(alice().ocs.location_profile.message.completed);
    EXPECT_FALSE(alice().ocs.roaming_self.message.completed);
}

TEST_F(ocs_identity, an_answer_keeps_the_settings_and_requests_it_does_not_name) {
    const sip_message request = provisioning_request();
    sent_messages.clear();
    answer(request, 200,
           configuration("<mrasUri>sip:mras@192.0.2.10</mrasUri><voiceMailUri>sip:vm x</voiceMailUri>"));
    // The voiceMailUri holds a blank and is not accepted, so the configured mailbox stays. The
    // conference URI stays because the answer does not name one.
    EXPECT_EQ(user_mailbox[0], "8000");
    EXPECT_EQ(user_conference_uri[0], "sip:conf@configured");
    EXPECT_TRUE(alice().ocs.voice_mail_uri.empty());
    // These are the credentials request and the roaming-self subscription.
    EXPECT_EQ(methods_sent().size(), 2u); // no location profile
    // The credentials are granted for 480 and the clock stands still, so they are still good when
    // the next configuration arrives.
    answer(alice().ocs.mras.message, 200, credentials(480, str()));

    // While the credentials hold, a further configuration asks for none.
    sent_messages.clear();
    answer(request, 200, configuration("<mrasUri>sip:mras@192.0.2.10</mrasUri>"));
    EXPECT_EQ(methods_sent(), (std::vector<std::string>{"SUBSCRIBE " + to_string(c_roaming_self_type)}));

    // Not ours: another Call-ID.
    sip_message stranger = answer_to(request, 200, "OK");
    stranger.call_id = "other@velk";
    // Both handlers go by the Call-ID and must return false for a foreign one, even though the
    // rest of the answer fits.
    EXPECT_FALSE(alice().handle_prov_response(stranger));
    EXPECT_FALSE(alice().handle_service_response(stranger));
}

TEST_F(ocs_identity, the_roaming_self_subscription_is_renewed_when_granted_but_never_at_once) {
    const sip_message request = provisioning_request();
    // An empty configuration names neither a relay service nor a location profile, so last() is
    // the roaming-self request, and no credentials timer can add a message later in this test.
    answer(request, 200, configuration(str()));
    const sip_message roaming = last();
    ASSERT_EQ(roaming.expires, "1200");
    const str roaming_data = "<roamingData xmlns=\"x\"/>";

    struct {
        const char* expires;
        int seconds;
    } const cases[] = {{"", 1200}, {"600", 600}, {"0", 60}};
    // Without an Expires in the answer the 1200 asked for holds, a granted 600 is taken as it is,
    // and 0 is raised to 60 so that the renewal does not follow at once.
    for (const auto& test : cases) {
        // Cleared so that the seconds read below come from this answer and not from the case
        // before.
        alice().ocs.roaming_self_refresh_timer.clear();
        answer(roaming, 200, roaming_data, test.expires);
        EXPECT_EQ(alice().ocs.roaming_self_refresh_timer.seconds(), test.seconds) << test.expires;
    }

    // A NOTIFY while the timer runs leaves it, and is answered.
    sip_message notify = request_from("NOTIFY", registrar_address(), c_roaming_self_type, roaming_data);
    // The Call-ID of the subscription is what ties the NOTIFY to it.
    notify.call_id = roaming.call_id;
    notify.expires = "30";
    sent_messages.clear();
    EXPECT_TRUE(alice().process_notify(notify));
    // Still the 60 from the last case of the table.
    EXPECT_EQ(alice().ocs.roaming_self_refresh_timer.seconds(), 60);
    EXPECT_EQ(last().status, 200);

    sent_messages.clear();
    clock.advance_s(60);
    // Exactly one renewal when the timer ends, in the same dialog with the next CSeq.
    ASSERT_EQ(sent_messages.size(), 1u);
    EXPECT_EQ(last().call_id, roaming.call_id);
    EXPECT_EQ(last().cseq, roaming.cseq + 1);
}

TEST_F(ocs_identity, credentials_name_the_relay_and_come_again_after_their_duration) {
    const sip_message request = provisioning_request();
    answer(request, 200, configuration("<mrasUri>sip:mras@192.0.2.10</mrasUri>"));
    // A copy, because the refresh changes the message kept in the registration, and the old CSeq
    // is needed for the comparison at the end.
    const sip_message mras = alice().ocs.mras.message;
    answer(mras, 200,
           credentials(480, relay("intranet", "10.0.0.1", "1000") + relay("internet", "192.0.2.20", "3478") +
                                relay("internet", "192.0.2.30", "5000")));
    EXPECT_EQ(alice().ocs.mras_user_name, "relay-user");
    EXPECT_EQ(alice().ocs.mras_password, "relay-secret");
    // The intranet relay is passed over although it comes first, and of the two internet relays
    // the first one is kept.
    EXPECT_EQ(alice().ocs.media_relay, ip_port(utils::compact_ip("192.0.2.20"), 3478));
    EXPECT_EQ(alice().ocs.mras_refresh_timer.seconds(), 480);
    EXPECT_TRUE(log_holds("mras_host: 192.0.2.20:3478"));
    // The password must not appear in the log, neither in plain text nor in the base64 form in
    // which it arrived.
    EXPECT_FALSE(log_holds("relay-secret") || log_holds(utils::encode64("relay-secret")));

    // Without an internet relay the last one stays; a duration of 0 waits the least time.
    answer(mras, 200, credentials(0, relay("intranet", "10.0.0.1", "1000")));
    EXPECT_EQ(alice().ocs.media_relay, ip_port(utils::compact_ip("192.0.2.20"), 3478));
    // The duration of 0 is raised to 60, the same least time as for the roaming-self renewal.
    EXPECT_EQ(alice().ocs.mras_refresh_timer.seconds(), 60);

    sent_messages.clear();
    clock.advance_s(60);
    // Only the credentials are asked for again. The roaming-self subscription was never answered
    // here, so it has no renewal waiting.
    ASSERT_EQ(sent_messages.size(), 1u);
    EXPECT_EQ(last().call_id, mras.call_id);
    EXPECT_EQ(last().cseq, mras.cseq + 1);
}

TEST_F(ocs_identity, the_location_profile_rewrites_a_dialled_number_and_its_failure_stops_the_credentials) {
    const sip_message request = provisioning_request();
    answer(request, 200, configuration(all_values));
    answer(alice().ocs.location_profile.message, 200,
           "<LocationProfileDescription><Rule><Pattern>^(\\d{4})$</Pattern><Translation>+4930$1</Translation>"
           "</Rule></LocationProfileDescription>");
    // The profile's rule applies because this is an OCS call: the four digits become the group in
    // +4930$1.
    EXPECT_EQ(alice().process_user_input("1234", true), "+49301234");

    // The same request is answered a second time, now with a failure, which also switches off the
    // credentials.
    answer(alice().ocs.location_profile.message, 403, str());
    EXPECT_TRUE(log_holds("Unable to obtain MRAS credentials (403"));
    EXPECT_FALSE(alice().ocs.mras_enabled);
    sent_messages.clear();
    answer(request, 200, configuration(all_values));
    // The credentials request led the list before; with it switched off, the location profile
    // comes first.
    EXPECT_EQ(methods_sent().front(), "SERVICE application/ms-location-profile-definition+xml");
}

} // namespace
