// Outgoing calls from the off-hook to the end of the dialog, with the requests caught and the peer's
// responses fed back.
#include "callhub/sip/transport/transport.h"
#include "tests/unit/callhub/call/call_fixture.h"

namespace {

const std::string answer_sdp =
    sdp_body("m=audio 6000 RTP/AVP 8 101\r\na=rtpmap:101 telephone-event/8000\r\n", "192.0.2.30");

// Responses are built from the last INVITE caught, so that their Call-ID, CSeq and branch fit it,
// and reach the call through call::find_for_message. A test thus checks the matching of responses
// along with their handling.
class outgoing : public call_test {
protected:
    void SetUp() override {
        call_test::SetUp();
        // A call finds no identity without a live registration. An hour outlasts every clock step
        // in these tests.
        registrations[0].registered_until.callback(rtimestamp::s2ticks(3600), callback_argument([] {}));
    }

    // Handset 1 goes off hook on channel 1 and keys the number.
    int dial(const std::string& keys) {
        const int index = call::allocate_call(0, 1);
        // EXPECT and not ASSERT, because an ASSERT can't be used in a function that returns a
        // value.
        EXPECT_NE(index, no_call);
        calls[index].on_handset_offhook_outgoing(0);
        for (char key : keys) calls[index].on_handset_dtmf(key);
        return index;
    }

    // The last INVITE we sent.
    static sip_message sent_invite() {
        // Searched from the end, because an ACK, PRACK, CANCEL or BYE may follow the INVITE, and
        // because after a redirect or a re-INVITE the newest one counts. The result is a copy and
        // stays good when more messages are caught.
        for (auto it = call_messages.rbegin(); it != call_messages.rend(); ++it)
            if (it->is_request && it->method == m_invite) return *it;
        ADD_FAILURE() << "no INVITE";
        return {};
    }

    // The peer's response to that INVITE, through the lookup of the dispatch.
    // An answer to our INVITE from the phone whose To tag is `tag`.
    sip_message response_from(const char* tag, int status, const char* reason, const std::string& body = "",
                              const char* contact = nullptr) {
        sip_message response(status, reason, sent_invite());
        response.local = false;
        // A 100 comes from the next hop and opens no dialog, so it gets no To tag. From 180 on the
        // tag tells the phones of a forked call apart.
        if (status > 100) {
            // The tag is one of the parsed fields, so the header is parsed before the tag is set
            // and then marked as changed.
            response.to.parse();
            response.to.tag = tag;
            response.to.changed = true;
        }
        if (contact) response.contact.push_back(from_to_spec(str(contact)));
        if (!body.empty()) {
            response.content_type = c_application_sdp;
            response.body = str(body);
        }
        return response;
    }

    // The usual answer, from the phone with the tag far1. Further headers are given as text, one
    // per line in the form name, colon, one space, value, and each line must end with \r\n, the
    // last one too.
    void respond(int status, const char* reason, const std::string& body = "", const char* contact = nullptr,
                 const std::string& extra_headers = "") {
        sip_message response = response_from("far1", status, reason, body, contact);
        // For Require: 100rel followed by RSeq: 42, the first line ends at 15 and the next begins
        // at 17. The value starts two places after the colon, past the space.
        for (size_t at = 0; at < extra_headers.size();) {
            const size_t end = extra_headers.find("\r\n", at);
            const std::string line = extra_headers.substr(at, end - at);
            const size_t colon = line.find(':');
            response.add_other_header(str(line.substr(0, colon)), str::null, str(line.substr(colon + 2)));
            at = end + 2;
        }
        deliver(response);
    }

    static void deliver(const sip_message& response) {
        // The lookup is part of the test: a response that belongs to no call fails here. The
        // ASSERT ends only this helper, not the test.
        const int index = call::find_for_message(response);
        ASSERT_NE(index, no_call);
        calls[index].process_response(response);
    }

    // Keeps the order in which the tones were commanded. TONE_STOP counts as one of them, so a
    // test also sees when a tone was ended.
    static std::vector<int> tones(const std::vector<cmd_command>& commands) {
        std::vector<int> played;
        for (const cmd_command& command : commands)
            if (command.code == CMD_PLAYBACK_TONE) played.push_back(command.get_short(TLV_TONE));
        return played;
    }
};

TEST_F(outgoing, a_dialled_number_is_invited_answered_and_acknowledged) {
    const int index = dial("102#");
    EXPECT_EQ(calls[index].state(), call::state_outgoing_wait_port);
    EXPECT_EQ(calls[index].identity, 0);
    const auto setup = media_commands();
    std::vector<int> codes;
    for (const cmd_command& command : setup) codes.push_back(command.code);
    // The order of the commands and any others among them are left open; what matters is that both
    // have gone out before the port is reported ready.
    EXPECT_THAT(codes, ::testing::IsSupersetOf({CMD_SETUP_DEVICE, CMD_SETUP_PORT}));
    // The INVITE can't go yet, since its SDP has to name the local port, 40000 below, which only
    // port_ready() supplies.
    EXPECT_TRUE(methods().empty());

    port_ready(index);
    ASSERT_THAT(methods(), ::testing::ElementsAre("INVITE"));
    const sip_message invite = sent_invite();
    EXPECT_EQ(invite.request_uri.serialize(), "sip:102@192.0.2.10;user=phone");
    invite.from.parse();
    EXPECT_EQ(invite.from.uri.user, "alice");
    EXPECT_EQ(invite.from.tag.length(), 6);
    EXPECT_EQ(invite.call_id.length(), 10);
    // Only the beginning of the line is fixed: PCMU and PCMA come first, and what other payload
    // types follow is left open.
    EXPECT_THAT(sdp_lines(invite.body),
                ::testing::Contains(::testing::StartsWith("m=audio 40000 RTP/AVP 0 8 ")));
    EXPECT_EQ(calls[index].state(), call::state_invite_sent);

    respond(100, "Trying");
    respond(180, "Ringing");
    respond(180, "Ringing");
    // The second 180 must not start the ring-back tone over again, hence a single tone for both.
    EXPECT_THAT(tones(media_commands()), ::testing::ElementsAre(TONE_RINGBACK));

    respond(200, "Ok", answer_sdp, "<sip:102@192.0.2.30:5070>");
    EXPECT_EQ(calls[index].state(), call::state_connected);
    ASSERT_THAT(methods(), ::testing::ElementsAre("INVITE", "ACK"));
    const sip_message& ack = last();
    // Once the 2xx is in, requests go to its Contact, here with port 5070, and no longer to the
    // dialled address.
    EXPECT_EQ(ack.request_uri.serialize(), "sip:102@192.0.2.30:5070");
    // The ACK repeats the number of the INVITE it belongs to; a new request such as the BYE takes
    // the next one.
    EXPECT_EQ(ack.cseq, invite.cseq);
    ack.to.parse();
    EXPECT_EQ(ack.to.tag, "far1");
    const auto media = media_commands();
    EXPECT_THAT(tones(media), ::testing::ElementsAre(TONE_STOP));
    // The flag makes sure the loop has met the command at all; without it a missing CMD_SETUP_RTP
    // would pass unnoticed.
    bool rtp = false;
    for (const cmd_command& command : media) {
        if (command.code != CMD_SETUP_RTP) continue;
        rtp = true;
        EXPECT_EQ(command.get_ip_port(TLV_RTP_ADDRESS), ip_port(utils::compact_ip("192.0.2.30"), 6000));
    }
    EXPECT_TRUE(rtp);
    EXPECT_EQ(calls[index].codec, codec_pcma);

    respond(200, "Ok", answer_sdp, "<sip:102@192.0.2.30:5070>"); // its ACK was lost
    EXPECT_THAT(methods(), ::testing::ElementsAre("INVITE", "ACK", "ACK"));
    EXPECT_EQ(calls[index].state(), call::state_connected);

    calls[index].handset_hangup();
    EXPECT_THAT(methods(), ::testing::ElementsAre("INVITE", "ACK", "ACK", "BYE"));
    EXPECT_EQ(last().request_uri.serialize(), "sip:102@192.0.2.30:5070");
    // The record is not free yet: it stays until the BYE is done with.
    EXPECT_EQ(calls[index].state(), call::state_bye_sent);
}

TEST_F(outgoing, keys_of_one_burst_dial_the_whole_number) {
    const int index = dial("");
    // The keys come at 0, 100 and 200 ms, and the clock stands still after the last one, so the
    // wait below is measured from the 3.
    for (char key : std::string("123")) {
        calls[index].on_handset_dtmf(key);
        clock.advance_ms(key == '3' ? 0 : 100);
    }
    // The wait depends on the pace of the keys. With gaps of 100 ms it ends exactly 500 ms after
    // the last one, while the keys without a gap further down wait 200 ms.
    clock.advance_ms(499);
    EXPECT_EQ(calls[index].state(), call::state_dialing);
    clock.advance_ms(1);
    EXPECT_EQ(calls[index].state(), call::state_outgoing_wait_port);
    port_ready(index);
    EXPECT_EQ(sent_invite().request_uri.serialize(), "sip:123@192.0.2.10;user=phone");

    // Keys in the same millisecond still wait 200 ms for the rest.
    const int burst = dial("");
    calls[burst].on_handset_dtmf('4');
    clock.advance_ms(100);
    calls[burst].on_handset_dtmf('5');
    calls[burst].on_handset_dtmf('6');
    // One millisecond before the wait of 200 ms runs out. If the zero gap between 5 and 6 made it
    // any shorter, 456 would be dialled without the 7.
    clock.advance_ms(199);
    calls[burst].on_handset_dtmf('7');
    clock.advance_ms(1000);
    port_ready(burst);
    EXPECT_EQ(sent_invite().request_uri.serialize(), "sip:4567@192.0.2.10;user=phone");
}

TEST_F(outgoing, failures_play_their_tone_and_free_the_call) {
    const struct {
        int status;
        int tone;
    } cases[] = {{486, TONE_BUSY}, {404, TONE_CONGESTION}, {503, TONE_CONGESTION}};
    for (const auto& entry : cases) {
        const int index = dial("102#");
        port_ready(index);
        // Throws away the commands of the call's set-up, so that the tones read below are those of
        // the failure.
        media_commands();
        respond(entry.status, "Failed");
        EXPECT_EQ(calls[index].state(), call::state_outgoing_failed);
        // A failure response to an INVITE needs an ACK too, or the peer would go on repeating it.
        EXPECT_EQ(last().method, m_ack) << entry.status;
        EXPECT_THAT(tones(media_commands()), ::testing::ElementsAre(entry.tone));
        // The offer of the failed INVITE is closed and no SDP answer may be taken for it any more.
        EXPECT_FALSE(calls[index].answer_expected);
        // The record is kept while the tone plays and becomes free when its time is up.
        clock.advance_ms(call::tone_timeout_ms);
        EXPECT_EQ(calls[index].state(), call::state_free);
    }
}

TEST_F(outgoing, our_own_time_out_fails_the_call_only_before_a_1xx) {
    int index = dial("102#");
    port_ready(index);
    respond(180, "Ringing");
    sip_message timeout(408, "Request Timeout", sent_invite());
    // Marks the 408 as made by our own side because no final response came, not sent by the peer.
    // After a 180 the far phone may simply still be ringing, so the call stays up.
    timeout.local = true;
    deliver(timeout);
    EXPECT_EQ(calls[index].state(), call::state_invite_sent);
    clock.advance_s(60);
    respond(200, "Ok", answer_sdp, "<sip:102@192.0.2.30:5070>"); // a late answer still counts
    EXPECT_EQ(calls[index].state(), call::state_connected);

    // This second call gets no response at all before the 408. Nobody is known to be there, so it
    // fails.
    index = dial("103#");
    port_ready(index);
    sip_message lost(408, "Request Timeout", sent_invite());
    lost.local = true;
    deliver(lost);
    EXPECT_EQ(calls[index].state(), call::state_outgoing_failed);
}

TEST_F(outgoing, a_cancelled_invite_awaits_its_final_response) {
    int index = dial("102#");
    port_ready(index);
    respond(180, "Ringing");
    calls[index].handset_hangup();
    EXPECT_THAT(methods(), ::testing::ElementsAre("INVITE", "CANCEL"));
    // A CANCEL is matched to its INVITE by branch and CSeq number. With new values the server
    // could not tell which request to stop.
    EXPECT_EQ(last().branch, sent_invite().branch);
    EXPECT_EQ(last().cseq, sent_invite().cseq);
    respond(183, "Session Progress"); // a 1xx after the CANCEL changes nothing
    EXPECT_EQ(calls[index].state(), call::state_cancel_sent);
    respond(200, "Ok", answer_sdp, "<sip:102@192.0.2.30:5070>"); // the CANCEL came too late
    // The answer and the CANCEL crossed. The 2xx has set up a dialog all the same, so it is
    // acknowledged first and then ended by a BYE.
    EXPECT_THAT(methods(), ::testing::ElementsAre("INVITE", "CANCEL", "ACK", "BYE"));
    EXPECT_EQ(calls[index].state(), call::state_free);

    call_messages.clear();
    index = dial("102#");
    port_ready(index);
    calls[index].handset_hangup();
    // The Contact would normally start a new INVITE. After the hang-up the 302 is only
    // acknowledged and the record freed.
    respond(302, "Moved", "", "<sip:200@192.0.2.30>");
    EXPECT_THAT(methods(), ::testing::ElementsAre("INVITE", "CANCEL", "ACK")); // never dialled again
    EXPECT_EQ(calls[index].state(), call::state_free);
}

TEST_F(outgoing, early_media_with_100rel_is_acknowledged_by_prack) {
    const int index = dial("102#");
    port_ready(index);
    media_commands();
    respond(183, "Session Progress", answer_sdp, "<sip:102@192.0.2.30:5070>",
            "Require: 100rel\r\nRSeq: 42\r\n");
    ASSERT_THAT(methods(), ::testing::ElementsAre("INVITE", "PRACK"));
    // RAck is made up of the RSeq of the response and the CSeq number and method of the INVITE.
    EXPECT_EQ(last().get_other_header("RAck", str::null),
              str::sprintf("42 %d INVITE", static_cast<int>(sent_invite().cseq)));
    EXPECT_EQ(last().request_uri.serialize(), "sip:102@192.0.2.30:5070");
    EXPECT_EQ(media_commands(CMD_SETUP_RTP).size(), 1u);
    // The SDP in the reliable 183 is already the answer to our offer, so the 200 need not bring
    // one.
    EXPECT_FALSE(calls[index].answer_expected);
    EXPECT_EQ(calls[index].state(), call::state_invite_sent);
}

TEST_F(outgoing, reliable_provisional_responses_are_pracked_once_each_in_rseq_order) {
    const int index = dial("102#");
    port_ready(index);
    // The first RSeq of an early dialog may have any value; after that only the next number
    // counts. For far1, 42 is taken, 44 is passed over because 43 is missing, 43 is taken, and 44
    // is taken when it comes again. For far2, 7 is the start and 45 is not 8.
    const struct {
        const char* rseq;
        const char* tag;
        bool pracked;
    } steps[] = {
        {"42", "far1", true},  {"42", "far1", false}, // a repetition
        {"44", "far1", false},                        // one came between
        {"43", "far1", true},  {"7", "far2", true},   // another early dialog counts on its own
        {"45", "far2", false}, {"", "far1", false},   // no RSeq at all
        {"44", "far1", true},
    };
    int pracks = 0;
    for (const auto& step : steps) {
        sip_message response =
            response_from(step.tag, 183, "Session Progress", "", "<sip:102@192.0.2.30:5070>");
        response.add_other_header("Require", str::null, "100rel");
        if (*step.rseq) response.add_other_header("RSeq", str::null, step.rseq);
        deliver(response);
        const std::vector<std::string> sent = methods();
        // Counts every PRACK since the start of the call. The difference from the step before
        // shows whether this response brought one.
        const int now = static_cast<int>(std::count(sent.begin(), sent.end(), "PRACK"));
        EXPECT_EQ(now - pracks, step.pracked ? 1 : 0) << step.rseq << " " << step.tag;
        if (step.pracked) {
            // The RAck must name the RSeq of this very step, so a PRACK for an earlier response
            // would be noticed.
            EXPECT_EQ(last().get_other_header("RAck", str::null),
                      str::sprintf("%s %d INVITE", step.rseq, static_cast<int>(sent_invite().cseq)));
        }
        pracks = now;
    }
    EXPECT_EQ(calls[index].state(), call::state_invite_sent);
}

TEST_F(outgoing, a_2xx_that_leaves_our_offer_without_an_answer_is_acknowledged_and_ended) {
    // Opus as type 97 is all that this answer holds, so it leaves no codec that both sides can
    // use.
    const std::string no_codec = sdp_body("m=audio 6000 RTP/AVP 97\r\na=rtpmap:97 opus/48000/2\r\n");
    // A call survives if either SDP is a usable answer to the offer. An empty 200 is fine after a
    // good 183, but it can't mend an early answer without a codec, since the offer has had its
    // answer by then.
    const struct {
        const char* name;
        std::string early; // the SDP of a reliable 183 before the 200, if any
        std::string final;
        bool ends;
    } cases[] = {
        {"no SDP", "", "", true},
        {"only a refused stream", "", sdp_body("m=audio 0 RTP/AVP 8\r\n"), true},
        {"no common codec", "", no_codec, true},
        {"answered early", answer_sdp, "", false},
        {"an early answer without a codec", no_codec, "", true},
        {"answered", "", answer_sdp, false},
    };
    for (const auto& entry : cases) {
        // Some cases leave a connected call behind. Starting from empty records keeps it from
        // taking part in the next case.
        call::init();
        call_messages.clear();
        const int index = dial("102#");
        port_ready(index);
        if (!entry.early.empty())
            respond(183, "Session Progress", entry.early, "<sip:102@192.0.2.30:5070>",
                    "Require: 100rel\r\nRSeq: 1\r\n");
        respond(200, "Ok", entry.final, "<sip:102@192.0.2.30:5070>");
        // The expected list grows in the order of sending. The ACK precedes the BYE even where the
        // call is ended, because a 2xx must be acknowledged whether it is wanted or not.
        std::vector<std::string> expected = {"INVITE"};
        if (!entry.early.empty()) expected.push_back("PRACK");
        expected.push_back("ACK");
        if (entry.ends) expected.push_back("BYE");
        EXPECT_EQ(methods(), expected) << entry.name;
        EXPECT_EQ(calls[index].state(), entry.ends ? call::state_bye_sent : call::state_connected)
            << entry.name;
    }
}

// RFC 3261, 12.2.1.1: the route set of the dialog comes from the Record-Route of the 2xx.
TEST_F(outgoing, a_strict_router_takes_the_request_uri_and_the_target_goes_last_in_route) {
    // The list is read from the end, so the nearest proxy stands last. In the third case that is
    // p1, which has no lr: it becomes the Request-URI and leaves the list, p2 stays in Route, and
    // the Contact of the far end is put behind it. In the second case the part after the question
    // mark is dropped, since a Request-URI carries no headers.
    const struct {
        const char* name;
        std::vector<const char*> record_route; // as the 2xx lists them
        const char* request_uri;
        std::vector<std::string> route;
        const char* next_hop;
    } cases[] = {
        {"loose router",
         {"<sip:p1@192.0.2.50;lr>"},
         "sip:102@192.0.2.30:5070",
         {"<sip:p1@192.0.2.50;lr>"},
         "sip:p1@192.0.2.50;lr"},
        {"strict router",
         {"<sip:p1@192.0.2.50;maddr=192.0.2.51?X=1>"},
         "sip:p1@192.0.2.50;maddr=192.0.2.51",
         {"<sip:102@192.0.2.30:5070>"},
         "sip:p1@192.0.2.50;maddr=192.0.2.51"},
        {"strict router nearest, loose beyond",
         {"<sip:p2@192.0.2.52;lr>", "<sip:p1@192.0.2.50>"},
         "sip:p1@192.0.2.50",
         {"<sip:p2@192.0.2.52;lr>", "<sip:102@192.0.2.30:5070>"},
         "sip:p1@192.0.2.50"},
    };
    for (const auto& entry : cases) {
        call::init();
        call_messages.clear();
        const int index = dial("102#");
        port_ready(index);
        // The expires stands outside the angle brackets and so belongs to the header, not to the
        // URI. It must not turn up in the Request-URI or in Route.
        sip_message response =
            response_from("far1", 200, "Ok", answer_sdp, "<sip:102@192.0.2.30:5070>;expires=60");
        for (const char* value : entry.record_route)
            response.record_route.push_back(from_to_spec(str(value)));
        deliver(response);
        // The BYE serves as the sample of a request inside the dialog, built from the stored route
        // set.
        calls[index].handset_hangup();
        ASSERT_EQ(methods().back(), "BYE") << entry.name;
        const sip_message& bye = last();
        EXPECT_EQ(bye.request_uri.serialize(), entry.request_uri) << entry.name;
        std::vector<std::string> route;
        for (const from_to_spec& value : bye.route) route.push_back(to_string(value.angle_content()));
        EXPECT_EQ(route, entry.route) << entry.name;
        EXPECT_EQ(bye.next_hop.serialize(), entry.next_hop) << entry.name;
    }
}

TEST_F(outgoing, redirects_are_followed_a_few_times_and_need_a_target) {
    const int index = dial("102#");
    port_ready(index);
    // Each round uses up one redirect and ends with a new INVITE on the wire. The 302 after the
    // loop is one too many and fails the call, so two phones that point at each other can't keep
    // it going.
    for (int i = 0; i < call::max_redirects; ++i) {
        respond(302, "Moved Temporarily", "", "<sip:2001@192.0.2.30:5070;transport=udp?Subject=x>");
        // A redirect goes back to waiting for the port, so port_ready() is needed again before the
        // new INVITE goes out.
        ASSERT_EQ(calls[index].state(), call::state_outgoing_wait_port) << i;
        port_ready(index);
        // The Contact's URI as it stands, but for its headers; straight to it without an outbound proxy.
        EXPECT_EQ(sent_invite().request_uri.serialize(), "sip:2001@192.0.2.30:5070;transport=udp");
        EXPECT_EQ(sent_invite().next_hop.serialize(), "sip:2001@192.0.2.30:5070;transport=udp");
        sent_invite().to.parse();
        EXPECT_TRUE(sent_invite().to.tag.empty());
    }
    respond(302, "Moved Temporarily", "", "<sip:2001@192.0.2.30>");
    EXPECT_EQ(calls[index].state(), call::state_outgoing_failed);

    const int other = dial("103#");
    port_ready(other);
    // A 302 without a Contact names no place to go, so the call fails at the first one.
    respond(302, "Moved Temporarily");
    EXPECT_EQ(calls[other].state(), call::state_outgoing_failed);
}

TEST_F(outgoing, a_redirected_call_goes_through_the_outbound_proxy) {
    user_outbound[0] = "192.0.2.99:5080";
    const int index = dial("102#");
    port_ready(index);
    respond(302, "Moved Temporarily", "", "<sip:2001@192.0.2.30:5070>");
    port_ready(index);
    // Only the next hop changes: the Request-URI still names the new target, or the proxy would
    // not know where to send the call.
    EXPECT_EQ(sent_invite().request_uri.serialize(), "sip:2001@192.0.2.30:5070");
    EXPECT_EQ(sent_invite().next_hop.serialize(), "sip:192.0.2.99:5080;lr");
    user_outbound[0].clear();
}

TEST_F(outgoing, a_2xx_of_another_fork_is_acknowledged_and_ended_and_the_call_goes_on) {
    const int index = dial("102#");
    port_ready(index);
    respond(200, "Ok", answer_sdp, "<sip:102@192.0.2.30:5070>");
    // The second phone's 2xx, with a route set of its own.
    sip_message other = response_from("far2", 200, "Ok", "", "<sip:102@192.0.2.31:5072>");
    // The route of this proxy may be used only for the requests to far2 and must not get into the
    // call's own dialog.
    other.record_route.push_back(from_to_spec(str("<sip:192.0.2.50;lr>")));
    deliver(other);
    ASSERT_THAT(methods(), ::testing::ElementsAre("INVITE", "ACK", "ACK", "BYE"));
    // Messages 0 and 1 are the INVITE and the ACK to the first phone; 2 and 3 are the ACK and the
    // BYE to the second.
    for (const sip_message* sent : {&call_messages[2], &call_messages[3]}) {
        EXPECT_EQ(sent->request_uri.serialize(), "sip:102@192.0.2.31:5072");
        EXPECT_EQ(sent->next_hop.serialize(), "sip:192.0.2.50;lr");
        sent->to.parse();
        EXPECT_EQ(sent->to.tag, "far2");
    }
    // The ACK of a 2xx is a transaction of its own and needs a new branch, though it keeps the
    // CSeq number of the INVITE. The BYE then takes the next number.
    EXPECT_NE(call_messages[2].branch, sent_invite().branch);
    EXPECT_EQ(call_messages[2].cseq, sent_invite().cseq);
    EXPECT_EQ(call_messages[3].cseq, sent_invite().cseq + 1);
    EXPECT_EQ(calls[index].state(), call::state_connected);
    // The call still has the first phone as its target; the second one's Contact has not replaced
    // it.
    EXPECT_EQ(calls[index].pd.route.back().content(), "<sip:102@192.0.2.30:5070>");

    // Its 2xx again gets only the ACK again; the answer to its BYE is no business of the call's.
    deliver(other);
    EXPECT_THAT(methods(), ::testing::ElementsAre("INVITE", "ACK", "ACK", "BYE", "ACK"));
    sip_message ended(200, "Ok", call_messages[3]);
    // The answer to the BYE is taken here, before the call could mistake it for the answer to a
    // BYE of its own.
    EXPECT_TRUE(call::other_fork_takes(ended));
    EXPECT_EQ(calls[index].state(), call::state_connected);
}

// A 2xx that a fork sends once the call is gone is still acknowledged and ended, for 64 x T1 after the first
// 2xx or the CANCEL; then nobody takes it.
TEST_F(outgoing, a_late_2xx_of_another_fork_is_ended_after_the_call) {
    // There are two ways for the call to be gone: hung up while ringing, where the late 200 ends
    // it, or answered and then cleared.
    for (bool cancelled : {true, false}) {
        call_messages.clear();
        const int index = dial("102#");
        port_ready(index);
        respond(180, "Ringing");
        if (cancelled) calls[index].handset_hangup();
        respond(200, "Ok", answer_sdp, "<sip:102@192.0.2.30:5070>");
        if (!cancelled) calls[index].clear();
        ASSERT_EQ(calls[index].state(), call::state_free) << cancelled;
        const sip_message invite = sent_invite();

        // Built before the messages are cleared, because response_from() looks for the INVITE
        // among them.
        sip_message other = response_from("far2", 200, "Ok", "", "<sip:102@192.0.2.31:5072>");
        call_messages.clear();
        // Asked directly and not through deliver(), which would fail for want of a call.
        EXPECT_TRUE(call::other_fork_takes(other)) << cancelled;
        ASSERT_THAT(methods(), ::testing::ElementsAre("ACK", "BYE")) << cancelled;
        for (const sip_message& sent : call_messages) {
            EXPECT_EQ(sent.request_uri.serialize(), "sip:102@192.0.2.31:5072");
            sent.to.parse();
            EXPECT_EQ(sent.to.tag, "far2");
            // The From must be that of the INVITE down to the tag, otherwise the far phone could
            // not match the BYE to its dialog.
            EXPECT_EQ(sent.from.content(), invite.from.content());
        }
        EXPECT_EQ(call_messages[0].cseq, invite.cseq);
        EXPECT_TRUE(call::other_fork_takes(sip_message(200, "Ok", call_messages[1])));

        // Another INVITE's 2xx with the same Call-ID is no business of this one.
        sip_message stranger = other;
        // The tags still fit and only the CSeq number differs, so the number has to be part of the
        // comparison.
        stranger.cseq = invite.cseq + 7;
        EXPECT_FALSE(call::other_fork_takes(stranger));

        clock.advance_ms(transaction_time_ms());
        // A tag not seen before, so the refusal comes from the time that has passed and not from
        // this phone having been dealt with already.
        other.to.tag = "far3";
        EXPECT_FALSE(call::other_fork_takes(other)) << cancelled;
    }
}

TEST_F(outgoing, hanging_up_before_the_invite_frees_the_call_at_once) {
    // The single key leaves the call in the middle of dialling, the full number leaves it waiting
    // for the port. Neither has sent an INVITE, so there is nothing to cancel.
    for (bool with_number : {false, true}) {
        const int index = dial(with_number ? "102#" : "1");
        calls[index].handset_hangup();
        EXPECT_EQ(calls[index].state(), call::state_free) << with_number;
        EXPECT_TRUE(methods().empty());
        // The next call's keys reach a record of their own.
        const int next = dial("5");
        // Digits left over from the call before would show up in front of the 5.
        EXPECT_EQ(calls[next].pd.dial_digits, "5");
        calls[next].clear();
    }
}

TEST_F(outgoing, without_an_identity_the_handset_hears_congestion) {
    // Ends the registration, so that no identity is left to place the call with.
    registrations[0].registered_until.clear();
    const int index = dial("102#");
    EXPECT_EQ(calls[index].identity, -1);
    // The tone comes at once, without a port or an INVITE, and the record goes free after the same
    // time as for any failed call.
    EXPECT_THAT(tones(media_commands()), ::testing::ElementsAre(TONE_CONGESTION));
    EXPECT_TRUE(methods().empty());
    clock.advance_ms(call::tone_timeout_ms);
    EXPECT_EQ(calls[index].state(), call::state_free);
}

TEST_F(outgoing, a_failed_reinvite_keeps_the_call_unless_the_dialog_is_gone) {
    const int index = dial("102#");
    port_ready(index);
    respond(200, "Ok", answer_sdp, "<sip:102@192.0.2.30:5070>");
    // The 481 has to come last, as it is the one that ends the call. It says that the peer no
    // longer knows the dialog, while the other two refuse only the change.
    for (int status : {302, 488, 481}) {
        calls[index].send_invite(); // as hold would
        // Inside a dialog the Contact of a 302 must not be followed: the call stays with the phone
        // it is connected to.
        respond(status, "Failed", "", status == 302 ? "<sip:2001@192.0.2.30>" : nullptr);
        EXPECT_EQ(calls[index].state(), status == 481 ? call::state_bye_sent : call::state_connected)
            << status;
    }
    EXPECT_EQ(methods().back(), "BYE");
}

TEST_F(outgoing, targets_of_the_dialled_text) {
    // The prefix is cut off the text before the URI is built: *90102 becomes 102 and asks for
    // intercom through the Alert-Info header. The user_phone setting alone decides whether
    // user=phone is added.
    const struct {
        const char* keys;
        const char* prefix;
        bool user_phone;
        const char* pbxtype;
        const char* uri;
        bool intercom;
    } cases[] = {
        {"102#", "*90", true, "", "sip:102@192.0.2.10;user=phone", false},
        {"*90102#", "*90", true, "", "sip:102@192.0.2.10;user=phone", true},
        {"102#", "", true, "", "sip:102@192.0.2.10;user=phone", true}, // an empty prefix matches every text
        {"102#", "*90", false, "", "sip:102@192.0.2.10", false},
        {"102#", "*90", true, "ocs", "sip:102@192.0.2.10;user=phone", false}, // an E.164 text
    };
    for (const auto& entry : cases) {
        call::init();
        call_messages.clear();
        // The settings are in place before dial(), because the call reads them while it takes the
        // keys and builds the INVITE.
        user_starcode_prefix[0] = entry.prefix;
        user_phone[0] = entry.user_phone;
        user_pbxtype[0] = entry.pbxtype;
        const int index = dial(entry.keys);
        port_ready(index);
        // An OCS call without a media relay waits a second for one before its INVITE goes.
        if (std::string_view(entry.pbxtype) == "ocs") clock.advance_ms(1000);
        const sip_message invite = sent_invite();
        EXPECT_EQ(invite.request_uri.serialize(), entry.uri) << entry.keys << " " << entry.prefix;
        EXPECT_EQ(invite.get_other_header(c_alert_info, str::null) == c_alert_info_mode_intercom,
                  entry.intercom)
            << entry.keys << " " << entry.prefix;
    }
}

TEST_F(outgoing, an_emergency_number_goes_out_without_a_registration) {
    registrations[0].registered_until.clear();
    // Several numbers stand in one string, separated by spaces; the second is dialled to show that
    // the whole list is searched.
    emergency_numbers = "911 112";
    emergency_proxy = "sip:192.0.2.99:5060";
    const int index = dial("112#");
    ASSERT_EQ(calls[index].state(), call::state_outgoing_wait_port);
    EXPECT_EQ(calls[index].identity, 0); // the identity of the handset's IPUI
    port_ready(index);
    const sip_message invite = sent_invite();
    // The host is that of the emergency proxy, not of the registrar. Its port appears only in the
    // next hop.
    EXPECT_EQ(invite.request_uri.serialize(), "sip:112@192.0.2.99;user=phone");
    EXPECT_THAT(to_string(invite.from.content()),
                ::testing::StartsWith("<sip:{x-pre-adr}:{x-pre-port}>;tag="));
    EXPECT_EQ(invite.next_hop.serialize(), "sip:192.0.2.99:5060");
}

TEST_F(outgoing, a_referred_call_carries_referred_by_and_replaces) {
    const int index = call::find_free_call();
    // The headers in the URI are percent-encoded: %40 is the at sign, %3B the semicolon and %3D
    // the equals sign. They have to be decoded before they go into a header of the INVITE.
    const from_to_spec target(
        str("\"Carol\" <sip:300@192.0.2.40?Replaces=abc%40h%3Bto-tag%3D1%3Bfrom-tag%3D2>"));
    const from_to_spec referrer(str("<sip:bob@192.0.2.20>"));
    calls[index].start_call_invite_refer(0, target, referrer);
    ASSERT_EQ(calls[index].state(), call::state_outgoing_wait_port);
    port_ready(index);
    const sip_message invite = sent_invite();
    // What follows the question mark has moved to the Replaces header and is no longer part of the
    // URI.
    EXPECT_EQ(invite.request_uri.serialize(), "sip:300@192.0.2.40;user=phone");
    EXPECT_EQ(invite.get_other_header("Referred-By", str::null), "<sip:bob@192.0.2.20>");
    EXPECT_EQ(invite.get_other_header("Replaces", str::null), "abc@h;to-tag=1;from-tag=2");
    EXPECT_EQ(calls[index].remote_display, "Carol");

    // They belong to the INVITE alone: the BYE of the dialog carries neither.
    respond(200, "Ok", answer_sdp, "<sip:300@192.0.2.40:5070>");
    calls[index].handset_hangup();
    ASSERT_EQ(methods().back(), "BYE");
    const sip_message& bye = last();
    EXPECT_TRUE(bye.get_other_header("Replaces", str::null).empty());
    EXPECT_TRUE(bye.get_other_header("Referred-By", str::null).empty());
    // The k is the short form of the header's name. This header belongs to the call and stays,
    // while the two from the REFER are gone.
    EXPECT_EQ(bye.get_other_header("Supported", "k"), "100rel, replaces, norefersub");
    bye.to.parse();
    bye.from.parse();
    invite.from.parse();
    EXPECT_EQ(bye.to.tag, "far1");
    EXPECT_EQ(bye.from.tag, invite.from.tag);
    EXPECT_TRUE(bye.body.empty());
}

// Where the transport resolves a request's next hop; the registrar's name leads to its address.
void send_resolved(sip_message& message) {
    // Stands in for the sending side: catches the message as usual and then fills in the
    // destination on the call's own message, which is passed by reference.
    catch_call_message(message);
    if (!message.is_request) return;
    message.next_hop.parse();
    // Only pbx.test is looked up, and it leads to the address of the registrar. Any other host
    // here is already an address.
    const str host = message.next_hop.host == "pbx.test" ? str("192.0.2.10") : message.next_hop.host;
    message.destination = {utils::compact_ip(host), 5060};
}

// A call of ours runs through our server when it goes to the outbound proxy, or to an address of the
// registrar as the transport resolved it, whatever name the dialled target gave; an emergency call to a proxy
// of its own and one to an address elsewhere do not.
TEST_F(outgoing, a_call_runs_through_our_server_when_its_invite_goes_to_the_proxy_or_the_registrar) {
    // Has to be in place before the first INVITE goes out, because the decision needs the address
    // that was resolved on sending.
    call_sender = send_resolved;
    emergency_numbers = "112";
    emergency_proxy = "sip:192.0.2.99:5060";
    const struct {
        const char* name;
        const char* host; // of the identity
        const char* outbound;
        const char* dialled; // keys, or the target of a REFER
        bool registered;
        bool through_server;
    } cases[] = {
        {"a number, to the registrar", "192.0.2.10", "", "102#", true, true},
        {"a number, to the registrar's name", "pbx.test", "", "102#", true, true},
        {"a number, to the outbound proxy", "192.0.2.10", "192.0.2.11", "102#", true, true},
        {"an emergency number of no registration", "192.0.2.10", "", "112#", false, false},
        {"a referred call to the registrar", "192.0.2.10", "", "sip:300@192.0.2.10", true, true},
        {"a referred call to the registrar's address, not its name", "pbx.test", "", "sip:300@192.0.2.10",
         true, true},
        {"a referred call elsewhere", "192.0.2.10", "", "sip:300@192.0.2.40", true, false},
        {"a referred call elsewhere, by the outbound proxy", "192.0.2.10", "192.0.2.11", "sip:300@192.0.2.40",
         true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        call::init();
        user_host[0] = c.host;
        user_outbound[0] = c.outbound;
        if (!c.registered) registrations[0].registered_until.clear();
        int index = no_call;
        // Targets written as a URI go in as a referred call, since the handset could only key
        // digits; the rest are dialled.
        if (std::string_view(c.dialled).starts_with("sip:")) {
            index = call::find_free_call();
            calls[index].start_call_invite_refer(0, from_to_spec(str(c.dialled)),
                                                 from_to_spec(str("<sip:b@x>")));
        } else {
            index = dial(c.dialled);
        }
        port_ready(index);
        // The flag is read after a first response, by which time the INVITE has been sent and its
        // destination is known.
        respond(100, "Trying");
        EXPECT_EQ(calls[index].flags.through_server, c.through_server);
    }
    user_outbound[0] = "";
}

} // namespace
