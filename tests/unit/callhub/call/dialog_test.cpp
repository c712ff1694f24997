// Requests within an answered call: offers in UPDATE and re-INVITE, a moved remote target, and the progress
// of a transfer that this call asked for by REFER.
#include "tests/unit/callhub/call/call_fixture.h"

namespace {

// Sends requests and responses into a call that is already answered and checks the replies, the
// media and the state that follow. answered_call() builds the common start and discards what it
// caused, so that each check counts only what the test itself set off. For transfers, send_refer()
// and other_call_of() put two calls by hand into the state of a running transfer, whose progress
// then arrives as a NOTIFY or as a response to the REFER. The call records, registrations and user
// settings are globals, so tests that loop reset them between rounds.
std::string sipfrag_notify(int cseq, const std::string& status_line) {
    std::string text = request_in_dialog("NOTIFY", cseq,
                                         "Event: refer\r\nSubscription-State: active;expires=60\r\n"
                                         "Content-Type: message/sipfrag;version=2.0\r\n");
    const std::string body = status_line + "\r\n";
    // The 17 characters are "Content-Length: 0", which must give way to the real size: "SIP/2.0
    // 200 OK" and its line end make 16. Were the header not found, replace would throw.
    text.replace(text.find("Content-Length: 0"), 17, "Content-Length: " + std::to_string(body.size()));
    return text + body;
}

// Port 5004 and payload type 0 (PCMU) are the values that later checks expect where an offer must
// change nothing.
const std::string pcmu_offer = sdp_body("m=audio 5004 RTP/AVP 0\r\n");

class dialog : public call_test {
protected:
    // An incoming call, answered on channel 0.
    int answered_call() {
        const int index =
            offer(request_in_dialog("INVITE", 1, "Contact: <sip:bob@192.0.2.20:5062>\r\n", pcmu_offer));
        port_ready(index);
        // The handset gets its channel before it answers, and the ACK comes last with the CSeq of
        // the INVITE it confirms, 1.
        calls[index].set_channel_for_incoming_call(0);
        calls[index].handset_ring();
        calls[index].handset_answer();
        deliver(request_in_dialog("ACK", 1));
        // Called only to empty the list, so that a later count of CMD_SETUP_RTP does not include
        // the one of the answer.
        media_commands();
        call_messages.clear();
        return index;
    }

    // The REFER of a transfer this call started, still waiting for its answer.
    static sip_message& send_refer(int index) {
        // The reference is to the slot itself, not to a copy: our next request in the dialog, such
        // as a BYE, overwrites what it shows.
        sip_message& refer = calls[index].slots[call::slot_in_dialog];
        refer = calls[index].dialog_request();
        refer.method = m_refer;
        calls[index].send_request(refer);
        // The running timer marks the request as still unanswered. Nothing is really sent here, so
        // it is armed by hand, with a long time and an empty callback that never matters.
        refer.transaction_timer.callback(1000000, callback_argument([] {}));
        calls[index].transfer_started = true;
        return refer;
    }

    // A second call of the same handset and call number, as an attended transfer has it.
    static int other_call_of(int index) {
        const int other = call::find_free_call();
        // The shared call number is what ties the two calls together; a failed transfer must clear
        // its flag on both.
        calls[other].call_number = calls[index].call_number;
        // find_free_call does not reserve the record; giving it a state does.
        calls[other].pd.set_state(call::state_connected);
        calls[other].transfer_started = true;
        return other;
    }
};

TEST_F(dialog, an_offer_in_update_is_answered_and_an_unacceptable_one_gets_488_with_the_media_kept) {
    const int index = answered_call();
    // Payload type 8 is PCMA, so both codec and port differ from the first offer and the media
    // must be set up anew.
    deliver(request_in_dialog("UPDATE", 2, "", sdp_body("m=audio 6000 RTP/AVP 8\r\n")));
    ASSERT_EQ(statuses().back(), 200);
    EXPECT_EQ(last().content_type, c_application_sdp);
    EXPECT_THAT(sdp_lines(last().body),
                ::testing::Contains(::testing::StartsWith("m=audio 40000 RTP/AVP 8")));
    EXPECT_EQ(calls[index].remote_rtp.port, 6000);
    EXPECT_EQ(media_commands(CMD_SETUP_RTP).size(), 1u);

    // Type 98 is mapped to a codec name that nobody knows, so nothing in the offer can be used.
    deliver(request_in_dialog("UPDATE", 3, "",
                              sdp_body("m=audio 7000 RTP/AVP 98\r\na=rtpmap:98 nothing/8000\r\n")));
    EXPECT_EQ(statuses().back(), 488);
    // What must survive is the last accepted offer, port 6000 with PCMA from the UPDATE before,
    // not that of the INVITE.
    EXPECT_EQ(calls[index].remote_rtp.port, 6000);
    EXPECT_EQ(calls[index].codec, codec_pcma);
    // The check after the first UPDATE emptied the list, so a set-up seen here could only come
    // from the refused offer.
    EXPECT_TRUE(media_commands(CMD_SETUP_RTP).empty());
    EXPECT_EQ(calls[index].state(), call::state_connected);

    deliver(request_in_dialog("UPDATE", 4)); // no offer: a plain refresh
    EXPECT_EQ(statuses().back(), 200);
    EXPECT_TRUE(last().body.empty());
}

TEST_F(dialog, an_unacceptable_reinvite_gets_488_its_ack_ends_it_and_the_media_stay) {
    const int index = answered_call();
    deliver(request_in_dialog("INVITE", 2, "",
                              sdp_body("m=audio 7000 RTP/AVP 98\r\na=rtpmap:98 nothing/8000\r\n")));
    EXPECT_EQ(statuses().back(), 488);
    EXPECT_EQ(calls[index].remote_rtp.port, 5004);
    EXPECT_TRUE(media_commands(CMD_SETUP_RTP).empty());
    // The ACK of a refused INVITE has that INVITE's CSeq, 2, and closes its transaction, after
    // which another re-INVITE can be taken.
    deliver(request_in_dialog("ACK", 2));
    EXPECT_TRUE(calls[index].invite_response().completed);

    // The old offer again is still a change from the refused one, and is taken.
    deliver(request_in_dialog("INVITE", 3, "", sdp_body("m=audio 5008 RTP/AVP 0\r\n")));
    EXPECT_EQ(statuses().back(), 200);
    EXPECT_EQ(calls[index].remote_rtp.port, 5008);
}

TEST_F(dialog, an_offer_within_the_call_that_can_not_be_taken_leaves_the_media_as_they_were) {
    // In the second case port 0 is SDP's way to refuse a stream, so the known codec beside it does
    // not help. In the third the type is refused before any codec matters, hence 415 with an
    // Accept header in place of 488.
    const struct {
        const char* name;
        std::string body;
        const char* type;
        int status;
    } cases[] = {
        {"no common codec", sdp_body("m=audio 7000 RTP/AVP 97\r\na=rtpmap:97 opus/48000/2\r\n"),
         "application/sdp", 488},
        {"only a refused stream", sdp_body("m=audio 0 RTP/AVP 0\r\n"), "application/sdp", 488},
        {"a body that is not SDP", "hello\r\n", "text/plain", 415},
    };
    // This stays 2 in all rounds, since each starts with a new call whose INVITE had 1.
    int cseq = 2;
    for (const char* method : {"INVITE", "UPDATE"}) {
        for (const auto& entry : cases) {
            const int index = answered_call();
            std::string text = request_in_dialog(method, cseq, "", entry.body);
            // The first two cases put the same 15 characters back; only the third really changes
            // the type.
            text.replace(text.find("application/sdp"), 15, entry.type);
            deliver(text);
            EXPECT_EQ(statuses().back(), entry.status) << method << " " << entry.name;
            if (entry.status == 415) {
                EXPECT_EQ(last().get_other_header("Accept", str::null), c_application_sdp);
            }
            EXPECT_EQ(calls[index].remote_rtp.port, 5004) << method << " " << entry.name;
            EXPECT_TRUE(media_commands(CMD_SETUP_RTP).empty()) << method << " " << entry.name;
            EXPECT_EQ(calls[index].state(), call::state_connected) << method << " " << entry.name;
            // The next round offers the same dialog again, so this one must be gone first.
            call::init();
        }
    }
}

TEST_F(dialog, our_contact_in_responses_is_the_gruu_where_the_pbx_routes_by_it) {
    // The GRUU is used only when both hold: the PBX is of the type that routes by it and the
    // registration brought one. The first two cases lack one each.
    const struct {
        const char* pbx_type;
        const char* gruu;
        bool gruu_contact;
    } cases[] = {
        {"", "sip:alice@192.0.2.10;gr=g1", false},
        {"telepo", "", false},
        {"telepo", "sip:alice@192.0.2.10;gr=g1", true},
    };
    for (const auto& c : cases) {
        const int index = answered_call();
        user_pbxtype[0] = c.pbx_type;
        registrations[0].gruu = c.gruu;
        deliver(request_in_dialog("OPTIONS", 2));
        ASSERT_EQ(statuses().back(), 200) << c.pbx_type << c.gruu;
        const from_to_spec& contact = last().contact.front();
        // The header value is kept as text; its uri and gruu can be read only after parse().
        contact.parse();
        if (c.gruu_contact) {
            EXPECT_EQ(contact.gruu, c.gruu);
        } else {
            EXPECT_EQ(contact.uri.serialize(), "sip:alice@192.0.2.1") << c.pbx_type << c.gruu;
        }
        // Both settings are globals that would otherwise reach the next round and later tests.
        user_pbxtype[0] = "";
        registrations[0].gruu.clear();
        calls[index].clear();
    }
}

TEST_F(dialog, a_new_contact_replaces_the_remote_target_and_follows_a_record_route) {
    const int index = answered_call();
    deliver(request_in_dialog("INFO", 2, "Contact: <sip:bob@192.0.2.30:5070>\r\n"));
    // The remote target is the last entry of the route. One entry means that the new contact
    // replaced the old one and was not added to it.
    ASSERT_EQ(calls[index].pd.route.size(), 1);
    calls[index].pd.route.front().parse();
    EXPECT_EQ(calls[index].pd.route.front().uri.serialize(), "sip:bob@192.0.2.30:5070");

    deliver(request_in_dialog("INFO", 3,
                              "Record-Route: <sip:192.0.2.40;lr>\r\nContact: <sip:bob@192.0.2.31>\r\n"));
    // Without a Record-Route the proxy learnt before stays and only the target changes, so two
    // entries remain: the proxy, then the new contact.
    deliver(request_in_dialog("INFO", 4, "Contact: <sip:bob@192.0.2.32>\r\n"));
    ASSERT_EQ(calls[index].pd.route.size(), 2);
    calls[index].handset_hangup();
    const sip_message& bye = last();
    EXPECT_EQ(to_string(bye.method), "BYE");
    EXPECT_EQ(bye.request_uri.serialize(), "sip:bob@192.0.2.32");
    // The proxy's lr parameter makes it a loose router: the BYE goes to it, while the request URI
    // keeps naming the target.
    EXPECT_EQ(bye.next_hop.serialize(), "sip:192.0.2.40;lr");
}

// The route set of an incoming call is its INVITE's Record-Route, in order (RFC 3261, 12.1.1).
TEST_F(dialog, a_strict_router_in_the_callers_route_set_takes_our_bye_by_its_request_uri) {
    // The first router has no lr, so it expects its own address as request URI. From the set p1,
    // p2 and the target bob, the BYE is addressed to p1, and its Route holds p2 and then bob, so
    // that the target is not lost.
    const int index = offer(request_in_dialog("INVITE", 1,
                                              "Record-Route: <sip:p1@192.0.2.50>, <sip:p2@192.0.2.52;lr>\r\n"
                                              "Contact: <sip:bob@192.0.2.20:5062>\r\n",
                                              pcmu_offer));
    port_ready(index);
    calls[index].set_channel_for_incoming_call(0);
    calls[index].handset_answer();
    calls[index].handset_hangup();
    const sip_message& bye = last();
    ASSERT_EQ(to_string(bye.method), "BYE");
    EXPECT_EQ(bye.request_uri.serialize(), "sip:p1@192.0.2.50");
    EXPECT_EQ(bye.next_hop.serialize(), "sip:p1@192.0.2.50");
    std::vector<std::string> route;
    for (const from_to_spec& value : bye.route) route.push_back(to_string(value.angle_content()));
    EXPECT_THAT(route, ::testing::ElementsAre("<sip:p2@192.0.2.52;lr>", "<sip:bob@192.0.2.20:5062>"));
}

struct sipfrag_case {
    const char* status_line;
    bool ends_call;
};

TEST_F(dialog, only_a_sipfrag_of_180_to_299_ends_the_transferring_call) {
    // 100 says only that the transfer is being tried: it neither ends the call nor clears the
    // flags. From 180 on the target is being reached, so the call ends without waiting for the
    // 200. The 4xx and 6xx cases keep the call and clear the flags.
    const sipfrag_case cases[] = {
        {"SIP/2.0 100 Trying", false},  {"SIP/2.0 180 Ringing", true},    {"SIP/2.0 200 OK", true},
        {"SIP/2.0 603 Decline", false}, {"SIP/2.0 486 Busy Here", false},
    };
    for (const sipfrag_case& c : cases) {
        SCOPED_TRACE(c.status_line);
        call::init();
        media_commands();
        const int index = answered_call();
        send_refer(index);
        const int other = other_call_of(index);
        call_messages.clear();
        deliver(sipfrag_notify(5, c.status_line));
        ASSERT_FALSE(call_messages.empty());
        // The NOTIFY itself is answered with 200, whatever result it reports, and before any BYE
        // goes out.
        EXPECT_EQ(call_messages.front().status, 200);
        if (c.ends_call) {
            EXPECT_THAT(methods(), ::testing::ElementsAre("BYE"));
            EXPECT_FALSE(calls[index].held);
        } else {
            EXPECT_TRUE(methods().empty());
            EXPECT_EQ(calls[index].state(), call::state_connected);
        }
        // Compares as text, decided by the first digit of the status: '1' and '2' sort before '3',
        // while '4' and '6' sort after it and count as failure.
        const bool failed = std::string(c.status_line) >= "SIP/2.0 3";
        EXPECT_EQ(calls[index].transfer_started, !failed);
        EXPECT_EQ(calls[other].transfer_started, !failed);
    }
}

TEST_F(dialog, a_call_that_its_transfer_ended_is_free_once_its_bye_is_answered) {
    const int index = answered_call();
    send_refer(index);
    deliver(sipfrag_notify(5, "SIP/2.0 180 Ringing"));
    EXPECT_EQ(calls[index].state(), call::state_remote_ended); // the handset is released
    // The BYE has taken the slot that held the REFER.
    sip_message& bye = calls[index].slots[call::slot_in_dialog];
    ASSERT_EQ(to_string(bye.method), "BYE");
    bye.transaction_timer.callback(1000000, callback_argument([] {}));
    // A provisional answer leaves the BYE open, so the record must stay in use; only the final 200
    // frees it.
    sip_message trying(100, "Trying", bye);
    calls[index].process_response(trying);
    EXPECT_EQ(calls[index].state(), call::state_remote_ended);
    sip_message ok(200, "Ok", bye);
    calls[index].process_response(ok);
    EXPECT_EQ(calls[index].state(), call::state_free);
}

TEST_F(dialog, a_refused_refer_keeps_the_call_and_clears_the_transfer_on_both_calls) {
    const int index = answered_call();
    sip_message& refer = send_refer(index);
    const int other = other_call_of(index);
    sip_message refusal(603, "Decline", refer);
    // A response built here counts as our own until it is marked as received.
    refusal.local = false;
    ASSERT_EQ(call::find_for_message(refusal), index);
    calls[index].process_response(refusal);
    EXPECT_EQ(calls[index].state(), call::state_connected);
    EXPECT_FALSE(calls[index].transfer_started);
    EXPECT_FALSE(calls[other].transfer_started);
}

TEST_F(dialog, an_accepted_refer_leaves_the_transfer_running) {
    const int index = answered_call();
    sip_message& refer = send_refer(index);
    sip_message accepted(202, "Accepted", refer);
    // 202 says only that the peer will try; the outcome comes later by NOTIFY, so the flag must
    // stay.
    accepted.local = false;
    calls[index].process_response(accepted);
    EXPECT_TRUE(calls[index].transfer_started);
    EXPECT_EQ(calls[index].state(), call::state_connected);
}

TEST_F(dialog, a_method_not_taken_in_a_call_gets_405_and_another_to_tag_is_another_dialog) {
    const int index = answered_call();
    deliver(request_in_dialog("MESSAGE", 2));
    EXPECT_EQ(statuses().back(), 405);
    // Its Allow names what a call takes, so not MESSAGE.
    EXPECT_EQ(last().get_other_header("Allow", str::null),
              "INVITE, ACK, CANCEL, BYE, REFER, OPTIONS, NOTIFY, SUBSCRIBE, PRACK, INFO, UPDATE");

    std::string bye = request_in_dialog("BYE", 3);
    // Call-ID and From tag still match, so the To tag alone keeps this BYE from the call. Both
    // texts have 8 characters, which leaves the rest of the message as it was.
    bye.replace(bye.find("tag=our1"), 8, "tag=gone");
    EXPECT_EQ(call::find_for_message(received(bye)), no_call);
    EXPECT_EQ(calls[index].state(), call::state_connected);
}

} // namespace
