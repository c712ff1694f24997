// Incoming calls from the INVITE to the end of the dialog, with the responses caught and voxpipe's commands
// read back.
#include "callhub/directory/identity_data.h"
#include "callhub/sip/transport/invite_answers.h"
#include "tests/unit/callhub/call/call_fixture.h"
#include "tests/unit/callhub/sip/transport_fixture.h"

namespace {

// The branch is made from the CSeq number, so the same number yields a repetition of the same
// transaction ("in1" again) and another number a new one ("in2"). The Contact port 5062 differs
// from the Via port 5060, which lets a test see which of them a later request is sent to. Each
// header in extra must end with its own line break.
std::string invite_text(const std::string& body, const std::string& extra = "", int cseq = 1) {
    return with_body("INVITE sip:alice@192.0.2.1 SIP/2.0\r\n"
                     "Via: SIP/2.0/UDP 192.0.2.20:5060;branch=z9hG4bK-in" +
                         std::to_string(cseq) +
                         "\r\n"
                         "From: \"Bob\" <sip:bob@192.0.2.20>;tag=bt1\r\n"
                         "To: <sip:alice@192.0.2.10>;tag=our1\r\n"
                         "Call-ID: c1@192.0.2.20\r\n"
                         "CSeq: " +
                         std::to_string(cseq) +
                         " INVITE\r\n"
                         "Contact: <sip:bob@192.0.2.20:5062>\r\n" +
                         extra,
                     body);
}

// The text must already contain the SDP type: if it were not found, replace() would throw because
// of the position.
std::string with_type(std::string text, const std::string& type) {
    const std::string sdp_type = "Content-Type: application/sdp";
    return text.replace(text.find(sdp_type), sdp_type.size(), "Content-Type: " + type);
}

// Payload type 0 is PCMU, a static type that needs no rtpmap line, while 101 is dynamic and has to
// be named.
const std::string pcmu_offer =
    sdp_body("m=audio 5004 RTP/AVP 0 101\r\na=rtpmap:101 telephone-event/8000\r\n");

class incoming : public call_test {
protected:
    // Offered, given its ports, alerting on channel 0 and answered.
    int answered_call(const std::string& text) {
        // The order matters: an answer before the ports are known is ignored, so port_ready()
        // comes first. The peer has then been sent 100, 180 and 200. The ACK is not delivered
        // here, and tests that need the dialog confirmed add it themselves.
        const int index = offer(text);
        port_ready(index, 40000, 40001);
        calls[index].set_channel_for_incoming_call(0);
        calls[index].handset_ring();
        calls[index].handset_answer();
        return index;
    }
};

TEST_F(incoming, an_answered_call_gets_100_180_and_200_with_our_answer) {
    const int index = offer(invite_text(pcmu_offer));
    EXPECT_THAT(statuses(), ::testing::ElementsAre(100));
    EXPECT_EQ(calls[index].state(), call::state_incoming_wait_port);
    // The call can't ring before voxpipe has given it a port pair. The command carries the index
    // of the call, so that the report can be matched to its record.
    const auto setup_port = media_commands(CMD_SETUP_PORT);
    ASSERT_EQ(setup_port.size(), 1u);
    EXPECT_EQ(setup_port[0].get_short(TLV_CALL), index);
    EXPECT_EQ(setup_port[0].find(TLV_CALL_ID), "c1@192.0.2.20");

    calls[index].handset_answer(); // still waiting for its ports: ignored
    EXPECT_THAT(statuses(), ::testing::ElementsAre(100));

    port_ready(index, 40000, 40001);
    EXPECT_EQ(calls[index].state(), call::state_ringing);
    calls[index].set_channel_for_incoming_call(2);
    calls[index].handset_ring();
    // The second ring report must not send a second 180.
    calls[index].handset_ring();
    EXPECT_THAT(statuses(), ::testing::ElementsAre(100, 180));
    // Reading the commands also removes them, so what is read after the answer belongs to the
    // answer.
    media_commands();

    calls[index].handset_answer();
    EXPECT_EQ(calls[index].state(), call::state_connected);
    ASSERT_THAT(statuses(), ::testing::ElementsAre(100, 180, 200));
    EXPECT_EQ(last().content_type, c_application_sdp);
    EXPECT_THAT(sdp_lines(last().body), ::testing::IsSupersetOf({"m=audio 40000 RTP/AVP 0 101",
                                                                 "a=rtpmap:101 telephone-event/8000"}));
    // The tag is filled in by parse(), so it has to run before the tag is compared.
    last().to.parse();
    EXPECT_EQ(last().to.tag, "our1");

    std::vector<int> codes;
    for (const cmd_command& command : media_commands()) {
        codes.push_back(command.code);
        EXPECT_EQ(command.get_short(TLV_CALL), index);
        if (command.code == CMD_SETUP_RTP) {
            EXPECT_EQ(command.get_ip_port(TLV_RTP_ADDRESS), ip_port(utils::compact_ip("192.0.2.20"), 5004));
            // The offer names no RTCP port, so the next one after RTP is taken: 5004 + 1.
            EXPECT_EQ(command.get_ip_port(TLV_RTCP_ADDRESS), ip_port(utils::compact_ip("192.0.2.20"), 5005));
            // A plain RTP/AVP offer gets no key, as nothing is to be encrypted.
            EXPECT_FALSE(command.has(TLV_LOCAL_KEY));
        }
        if (command.code == CMD_SETUP_DEVICE) {
            // The slot is the channel that was given to the call before it rang.
            EXPECT_EQ(command.get_short(TLV_TDM_SLOT), 2);
        }
    }
    EXPECT_THAT(codes, ::testing::IsSupersetOf({CMD_SETUP_RTP, CMD_SETUP_DEVICE}));

    deliver(request_in_dialog("ACK", 1));
    EXPECT_TRUE(calls[index].invite_response().completed);
    // An ACK gets no response, so the count stays at the three responses sent so far.
    EXPECT_EQ(call_messages.size(), 3u);
}

TEST_F(incoming, a_bye_from_the_peer_ends_the_call) {
    const int index = answered_call(invite_text(pcmu_offer));
    deliver(request_in_dialog("ACK", 1));
    deliver(request_in_dialog("BYE", 2));
    EXPECT_EQ(statuses().back(), 200);
    EXPECT_EQ(last().cseq_method, m_bye);
    EXPECT_EQ(calls[index].state(), call::state_remote_ended);
    // Until the record is freed it has to answer a repeated BYE, which is why the call stays in
    // this state for a while rather than becoming free at once.
    deliver(request_in_dialog("BYE", 2)); // repeated: the same answer again
    EXPECT_EQ(statuses().back(), 200);
    // T1 is 500 ms, and the cleanup time is given as a count of it.
    clock.advance_ms(call::cleanup_t1_count * 500);
    EXPECT_EQ(calls[index].state(), call::state_free);
    EXPECT_EQ(calls[index].call_number, 0);
}

TEST_F(incoming, hanging_up_sends_bye_to_the_peers_contact) {
    const int index = answered_call(invite_text(pcmu_offer));
    calls[index].handset_hangup();
    ASSERT_THAT(methods(), ::testing::ElementsAre("BYE"));
    const sip_message& bye = last();
    // A request within the dialog goes to the Contact of the INVITE, port 5062, not to the address
    // in From or the port in Via.
    EXPECT_EQ(bye.request_uri.serialize(), "sip:bob@192.0.2.20:5062");
    EXPECT_EQ(bye.call_id, "c1@192.0.2.20");
    bye.from.parse();
    bye.to.parse();
    // We were the called side, so our tag stood in To. In a request of our own the two headers
    // change places.
    EXPECT_EQ(bye.from.tag, "our1");
    EXPECT_EQ(bye.to.tag, "bt1");
    EXPECT_EQ(calls[index].state(), call::state_bye_sent);

    sip_message ok(200, "Ok", bye);
    // The response is built here from our own BYE, so it has to be marked as coming from outside.
    ok.local = false;
    // The timer is armed by hand to stand for the transport that still waits for an answer, so
    // that the response can be matched to this transaction.
    calls[index].slots[call::slot_in_dialog].transaction_timer.callback(1000000, callback_argument([] {}));
    const int found = call::find_for_message(ok);
    ASSERT_EQ(found, index);
    calls[found].process_response(ok);
    // The answer to the BYE frees the record at once, without the cleanup time.
    EXPECT_EQ(calls[index].state(), call::state_free);
}

TEST_F(incoming, a_hang_up_before_the_ack_of_our_200_says_bye_once_the_ack_comes) {
    const int index = answered_call(invite_text(pcmu_offer));
    // As the transport keeps it while the 200 waits for its ACK.
    calls[index].invite_response().transaction_timer.callback(rtimestamp::s2ticks(32),
                                                              callback_argument([] {}));
    // Drops the earlier messages, so that the lists of methods below hold just what the hang-up
    // causes.
    call_messages.clear();
    calls[index].handset_hangup();
    // The BYE is held back while the 200 waits for its ACK, and the call remembers that it has to
    // be sent.
    EXPECT_TRUE(methods().empty());
    EXPECT_EQ(calls[index].handset, -1); // the handset's next call is not confused with this one
    deliver(request_in_dialog("ACK", 1));
    EXPECT_THAT(methods(), ::testing::ElementsAre("BYE"));
    EXPECT_EQ(calls[index].state(), call::state_bye_sent);
    deliver(request_in_dialog("ACK", 1)); // a repeated ACK says nothing more
    EXPECT_THAT(methods(), ::testing::ElementsAre("BYE"));
}

TEST_F(incoming, a_refused_invite_gets_the_status_of_its_cause_and_frees_its_record) {
    // Each prepare function brings about one cause of refusal. A capture-free lambda converts to
    // the plain function pointer, so these functions change global state, which the loop resets
    // before the next case. The stream with port 0 is one that the peer itself has declined, so
    // nothing is left to agree on.
    const struct {
        const char* name;
        std::string invite;
        void (*prepare)();
        int status;
    } cases[] = {
        {"no common codec", invite_text(sdp_body("m=audio 5004 RTP/AVP 97\r\na=rtpmap:97 opus/48000\r\n")),
         [] {}, 488},
        {"only a refused stream", invite_text(sdp_body("m=audio 0 RTP/AVP 0\r\n")), [] {}, 488},
        {"a body that is not SDP", with_type(invite_text("hello\r\n"), "text/plain"), [] {}, 415},
        {"no handset", invite_text(pcmu_offer), [] { user_ipui[0] = "FFFFFFFFFF"; }, 410},
        {"no channel", invite_text(pcmu_offer),
         [] {
             // Takes the channels 0 to channel_count - 1 with connected calls in the records from
             // 1 on. Their handsets are numbered from 1 too, so the called handset 0 is not busy
             // and the missing channel alone decides the status.
             for (int i = 1; i <= channel_count; ++i) {
                 calls[i].pd.set_channel(i - 1);
                 calls[i].handset = i;
                 calls[i].pd.set_state(call::state_connected);
             }
         },
         503},
        {"busy handset", invite_text(pcmu_offer),
         [] {
             // Another record that rings on handset 0 is enough to make that handset busy.
             calls[7].handset = 0;
             calls[7].pd.set_state(call::state_ringing);
         },
         486},
        {"do not disturb", invite_text(pcmu_offer), [] { user_dnd[0] = true; }, 480},
    };
    for (const auto& entry : cases) {
        // The reset comes before prepare(), since a case may have left calls, a missing handset or
        // the do-not-disturb mark behind.
        call::init();
        call_messages.clear();
        user_ipui[0] = "0123456789";
        user_dnd[0] = false;
        entry.prepare();
        const int index = offer(entry.invite);
        EXPECT_EQ(statuses().back(), entry.status) << entry.name;
        EXPECT_EQ(calls[index].state(), call::state_free) << entry.name;
        if (entry.status == 415) {
            // With a 415 the peer must be told which type would have been accepted.
            EXPECT_EQ(last().get_other_header("Accept", str::null), c_application_sdp);
        }
        // The INVITE again, as when the answer was lost, gets that answer again and alerts nobody; the ACK
        // ends its repetition.
        const size_t sent = call_messages.size();
        // The record is already free, so the repetition is served from the kept answer and not
        // from a call.
        EXPECT_TRUE(kept_invite_answer_takes(received(entry.invite))) << entry.name;
        ASSERT_EQ(call_messages.size(), sent + 1) << entry.name;
        EXPECT_EQ(last().status, entry.status) << entry.name;
        // CSeq 2 comes with another branch, so it is a new INVITE that has to reach the normal
        // path and must not be swallowed by the kept answer.
        EXPECT_FALSE(kept_invite_answer_takes(received(invite_text(pcmu_offer, "", 2)))) << entry.name;
        EXPECT_TRUE(kept_invite_answer_takes(received(request_in_dialog("ACK", 1)))) << entry.name;
        // After the ACK the answer is forgotten, and the same INVITE is no longer taken.
        EXPECT_FALSE(kept_invite_answer_takes(received(entry.invite))) << entry.name;
    }
    // The last case leaves the mark set, and the user data is global to the tests.
    user_dnd[0] = false;
}

TEST_F(incoming, forwarding_on_no_answer_waits_for_its_timer_and_on_busy_needs_a_handset) {
    user_forward_number[0] = "300";
    user_forward_timeout[0] = 15;
    // Mode 3 forwards when nobody answers and mode 2 when the handset is busy. An absent handset
    // does not answer, so with mode 3 the caller waits out the 15 seconds and then gets 302. It is
    // not busy either, so with mode 2 the caller gets 410 and the timer adds nothing.
    const struct {
        const char* name;
        int mode;
        bool handset;
        bool alerted;
        std::vector<int> at_once, after_timer;
    } cases[] = {
        {"no answer, handset alerted", 3, true, true, {100}, {100, 302}},
        {"no answer, no handset waits unalerted", 3, false, false, {100}, {100, 302}},
        {"busy, no handset is gone", 2, false, false, {100, 410}, {100, 410}},
    };
    for (const auto& entry : cases) {
        call::init();
        call_messages.clear();
        user_forward_mode[0] = entry.mode;
        // The value with all F stands for a user without a handset.
        user_ipui[0] = entry.handset ? "0123456789" : "FFFFFFFFFF";
        // Another call without a handset rings meanwhile: it makes no handset busy.
        calls[7].pd.set_state(call::state_ringing);
        const int index = offer(invite_text(pcmu_offer));
        port_ready(index, 40000, 40001);
        EXPECT_EQ(statuses(), entry.at_once) << entry.name;
        // The caller id is sent when the handset is alerted, so the flag tells a real alert from
        // mere waiting for the timer.
        EXPECT_EQ(calls[index].flags.caller_id_sent, entry.alerted) << entry.name;
        // Advances by exactly the forwarding time set above.
        clock.advance_s(15);
        EXPECT_EQ(statuses(), entry.after_timer) << entry.name;
        EXPECT_EQ(calls[index].state(), call::state_free) << entry.name;
    }
    // These settings are global, so the values that other tests expect are put back.
    user_forward_mode[0] = 0;
    user_forward_number[0].clear();
    user_ipui[0] = "0123456789";
}

TEST_F(incoming, the_caller_is_named_from_the_address_book_then_the_from_header) {
    int index = offer(invite_text(pcmu_offer));
    // With nothing in the address book the display name of the From header is used.
    EXPECT_EQ(calls[index].remote_display, "Bob");
    call::init();
    vcard card;
    card.parse("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Robert Smith\r\nTEL;TYPE=CELL,VOICE:2001\r\nEND:VCARD\r\n");
    identities[0].book.entries.insert(card.get_key(), card);
    std::string from_2001 = invite_text(pcmu_offer);
    // The eight characters of "sip:bob@" are replaced at their first place, which is in From; the
    // Contact further down stays as it was. The display name "Bob" stays too, so the name found
    // below shows that the address book goes first.
    from_2001.replace(from_2001.find("sip:bob@"), 8, "sip:2001@");
    index = offer(from_2001);
    EXPECT_EQ(calls[index].remote_display, "Robert Smith");
    identities[0].book.entries.clear();
}

TEST_F(incoming, no_port_pair_is_a_503_and_releases_the_ringing_handset) {
    const int index = offer(invite_text(pcmu_offer));
    // Empties the list of commands, so that the release found later can't be an older one.
    media_commands();
    // Ports of 0 are the report that no pair could be had.
    port_ready(index, 0, 0);
    EXPECT_THAT(statuses(), ::testing::ElementsAre(100, 503));
    EXPECT_EQ(calls[index].state(), call::state_free);
    bool released = false;
    // The release is recognised by the value 20 in the fifth byte of the data for the handset.
    for (const cmd_command& command : media_commands(CMD_TUNNEL))
        if (command.find(TLV_DEVICE_DATA)[4] == 20) released = true;
    EXPECT_TRUE(released);
}

// The same report for a call that the handset dials: no INVITE goes out, and the handset hears congestion.
TEST_F(incoming, a_dialled_call_without_a_port_pair_hears_congestion) {
    // Makes the registration count as current for an hour, which the outgoing call needs. It is
    // cleared at the end, because registrations are shared with other tests.
    registrations[0].registered_until.callback(rtimestamp::s2ticks(3600), callback_argument([] {}));
    const int index = call::allocate_call(0, 1);
    ASSERT_NE(index, no_call);
    calls[index].on_handset_offhook_outgoing(0);
    // The closing # ends the number, and the call then waits for its ports before any INVITE is
    // sent.
    for (char key : std::string("102#")) calls[index].on_handset_dtmf(key);
    ASSERT_EQ(calls[index].state(), call::state_outgoing_wait_port);
    media_commands();
    port_ready(index, 0, 0);
    EXPECT_TRUE(methods().empty());
    std::vector<int> tones;
    for (const cmd_command& command : media_commands(CMD_PLAYBACK_TONE))
        tones.push_back(command.get_short(TLV_TONE));
    // Exactly one tone is expected, so neither a repeated congestion tone nor a different one
    // would pass.
    EXPECT_THAT(tones, ::testing::ElementsAre(TONE_CONGESTION));
    EXPECT_EQ(calls[index].state(), call::state_outgoing_failed);
    // The record stays in use while the tone plays and becomes free when its time is over.
    clock.advance_ms(call::tone_timeout_ms);
    EXPECT_EQ(calls[index].state(), call::state_free);
    registrations[0].registered_until.clear();
}

TEST_F(incoming, a_replacing_call_without_a_port_pair_gets_503_and_releases_the_handset) {
    const int replaced = answered_call(invite_text(pcmu_offer));
    // Both lists are emptied, so that the messages and commands of the first call are not taken
    // for those of the replacing one.
    call_messages.clear();
    media_commands();
    // The Replaces value names the first call by its Call-ID and both tags as we hold them: our1
    // is ours and bt1 the peer's.
    sip_message invite = received(replacing_invite("c1@192.0.2.20;to-tag=our1;from-tag=bt1"));
    const int index = call::find_free_call();
    calls[index].setup_call(invite, 0);
    // The new call takes over the handset without ringing, and still needs a port pair of its own.
    ASSERT_EQ(calls[index].state(), call::state_replacing);
    media_commands();
    port_ready(index, 0, 0);
    EXPECT_EQ(statuses().back(), 503);
    EXPECT_EQ(calls[index].state(), call::state_free);
    // The replaced call was ended when its place was taken, so the failure of the new one does not
    // bring it back.
    EXPECT_EQ(calls[replaced].state(), call::state_bye_sent);
    // The handset hears the release of the call it now had.
    bool released = false;
    for (const cmd_command& command : media_commands(CMD_TUNNEL))
        if (command.find(TLV_DEVICE_DATA)[4] == 20) released = true;
    EXPECT_TRUE(released);
}

// A ring time of weeks, whose milliseconds no int holds, rings as long as it says.
TEST_F(incoming, an_unanswered_call_gets_480_after_the_ring_time) {
    // The second value is 2,592,000 seconds. In milliseconds that is 2,592,000,000, above the
    // 2,147,483,647 that a 32-bit int can hold.
    for (const int seconds : {30, 30 * 24 * 3600}) {
        SCOPED_TRACE(seconds);
        call_messages.clear();
        ring_duration = seconds;
        const int index = offer(invite_text(pcmu_offer));
        port_ready(index, 40000, 40001);
        calls[index].handset_ring();
        // Stops one second short, so that the two checks together pin the end of ringing to the
        // exact second.
        clock.advance_s(seconds - 1);
        EXPECT_EQ(calls[index].state(), call::state_ringing);
        clock.advance_s(1);
        EXPECT_THAT(statuses(), ::testing::ElementsAre(100, 180, 480));
        EXPECT_EQ(calls[index].state(), call::state_free);
    }
}

TEST_F(incoming, a_ringing_call_rejected_on_the_handset_gets_486_and_is_free_at_once) {
    const int index = offer(invite_text(pcmu_offer));
    port_ready(index, 40000, 40001);
    // Hanging up a call that has not been answered rejects it, so the caller hears busy and no BYE
    // is involved.
    calls[index].handset_hangup();
    EXPECT_THAT(statuses(), ::testing::ElementsAre(100, 486));
    EXPECT_EQ(calls[index].state(), call::state_free);
}

// Through the whole receive path: the call's refusal is kept after its record is free, so the INVITE again
// gets it again and never rings the handset a second time, a CANCEL of it gets 200, and its ACK ends that.
TEST_F(incoming, a_refused_invite_that_comes_again_gets_the_refusal_again_until_its_ack) {
    // A real socket is needed here: the responses of calls are caught in call_messages, but those
    // the transport gives by itself, without a call, go out to the sender and are read with
    // drain().
    udp_peer peer;
    const std::string via =
        "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) + ";branch=z9hG4bK-in1";
    auto from_peer = [&](const std::string& method, const std::string& to_tag) {
        std::string text =
            method == "INVITE" ? invite_text(pcmu_offer) : request_in_dialog(method, 1, "", "");
        // Each rule applies where its text occurs and is skipped otherwise. The line parameter
        // leads the INVITE to the registration set below. All three methods get the branch of the
        // INVITE, since a CANCEL and the ACK of a refusal belong to its transaction. An empty
        // to_tag removes our tag, because a first INVITE has none and with one it would look like
        // a request within a dialog.
        for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
                 {"INVITE sip:alice@192.0.2.1", "INVITE sip:alice@127.0.0.1;line=l1"},
                 {"Via: SIP/2.0/UDP 192.0.2.20:5060;branch=z9hG4bK-in1", via},
                 {"Via: SIP/2.0/UDP 192.0.2.20:5060;branch=z9hG4bK-" + method + "1", via},
                 {";tag=our1", to_tag}}) {
            const size_t at = text.find(from);
            if (at != std::string::npos) text.replace(at, from.size(), to);
        }
        process_pdu(-1, str(text), peer.endpoint(), transport_type::udp);
    };
    // Counts the port requests since the last reading, because reading removes them. A second
    // INVITE that started a new call would show up as 1.
    const auto ringing = [this] { return media_commands(CMD_SETUP_PORT).size(); };
    registrations[0].line = "l1";

    from_peer("INVITE", "");
    ASSERT_TRUE(call::has_active());
    // process_pdu() does not say which record it has used, so the first one that is not free is
    // taken. The assertion above makes sure that the search ends.
    int index = 0;
    while (calls[index].state() == call::state_free) ++index;
    EXPECT_EQ(ringing(), 1u);
    port_ready(index, 40000, 40001);
    calls[index].handset_hangup();
    EXPECT_THAT(statuses(), ::testing::ElementsAre(100, 486));
    EXPECT_FALSE(call::has_active());
    last().to.parse();
    // The INVITE came without a tag in To, so the tag was made here and has to be read from the
    // refusal.
    const std::string our_tag = ";tag=" + to_string(last().to.tag);

    from_peer("INVITE", "");
    EXPECT_THAT(statuses(), ::testing::ElementsAre(100, 486, 486));
    // The repeated refusal must carry the same To, tag included; with a new tag the peer would
    // take it for an answer from somebody else.
    EXPECT_EQ(to_string(last().to.content()), to_string(call_messages[1].to.content()));
    EXPECT_FALSE(call::has_active());
    EXPECT_EQ(ringing(), 0u);

    from_peer("CANCEL", "");
    std::vector<std::string> got = peer.drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(first_line(got[0]), "SIP/2.0 200 Ok");
    EXPECT_THAT(got[0], ::testing::HasSubstr(our_tag + "\r\n")); // the refusal's own (RFC 3261, 9.2)

    // The ACK bears the tag of the refusal and ends its keeping, so the CANCEL that follows finds
    // no transaction and gets 481.
    from_peer("ACK", our_tag);
    from_peer("CANCEL", "");
    got = peer.drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(first_line(got[0]), "SIP/2.0 481 Call/Transaction Does Not Exist");
    EXPECT_THAT(statuses(), ::testing::ElementsAre(100, 486, 486));
}

// The 200 to the caller's BYE is lost: the BYE that comes again finds the dialog ended and its record freed,
// and gets that 200 again rather than a 481 that would fail the caller's hang-up.
TEST_F(incoming, a_bye_that_comes_again_after_the_call_ended_gets_its_200_again) {
    udp_peer peer;
    // The text stops right after the fixed start of the branch, so the replacement below changes
    // the host and port and keeps the rest of the branch, which tells the transactions apart.
    const std::string via = "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) + ";branch=z9hG4bK-";
    auto from_peer = [&](const std::string& method, int cseq) {
        std::string text = request_in_dialog(method, cseq);
        const std::string theirs = "Via: SIP/2.0/UDP 192.0.2.20:5060;branch=z9hG4bK-";
        text.replace(text.find(theirs), theirs.size(), via);
        process_pdu(-1, str(text), peer.endpoint(), transport_type::udp);
    };
    const int index = offer(invite_text(pcmu_offer));
    port_ready(index, 40000, 40001);
    calls[index].handset_answer();
    from_peer("ACK", 1);
    from_peer("BYE", 2);
    // There is no 180, as the handset was never reported as ringing. The two 200 answer the INVITE
    // and the BYE.
    EXPECT_THAT(statuses(), ::testing::ElementsAre(100, 200, 200));
    // Frees the record at once in place of waiting for the cleanup time, so the next BYE can't be
    // answered by a call.
    calls[index].clear();

    from_peer("BYE", 2);
    EXPECT_THAT(statuses(), ::testing::ElementsAre(100, 200, 200, 200)); // the kept copy, as the call sent it
    EXPECT_EQ(last().cseq_method, m_bye);
    EXPECT_TRUE(peer.drain().empty()); // and no 481 beside it

    from_peer("BYE", 3); // another transaction of the dialog that is gone
    const std::vector<std::string> got = peer.drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(first_line(got[0]), "SIP/2.0 481 Call/Transaction Does Not Exist");
}

TEST_F(incoming, cancel_while_ringing_and_cancel_crossing_the_200) {
    int index = offer(invite_text(pcmu_offer));
    port_ready(index, 40000, 40001);
    deliver(request_in_dialog("CANCEL", 1));
    // The CANCEL gets its own 200 first, and then the INVITE it has stopped gets 487.
    EXPECT_THAT(statuses(), ::testing::ElementsAre(100, 200, 487));
    EXPECT_EQ(calls[index].state(), call::state_remote_ended);
    deliver(request_in_dialog("CANCEL", 1)); // repeated: its 200 again, no second 487
    EXPECT_THAT(statuses(), ::testing::ElementsAre(100, 200, 487, 200));

    call::init();
    call_messages.clear();
    index = answered_call(invite_text(pcmu_offer));
    deliver(request_in_dialog("CANCEL", 1));
    // The 200 to the INVITE had already gone out, so the CANCEL comes too late: it is answered
    // with 200 but has no effect on the connected call.
    EXPECT_THAT(statuses(), ::testing::ElementsAre(100, 180, 200, 200));
    EXPECT_EQ(last().cseq_method, m_cancel);
    EXPECT_EQ(calls[index].state(), call::state_connected);
}

TEST_F(incoming, an_invite_without_offer_gets_ours_and_the_ack_answers_it) {
    // With an empty body the INVITE makes no offer, so our 200 has to carry one and the answer is
    // due in the ACK.
    const int index = answered_call(invite_text(""));
    EXPECT_TRUE(calls[index].answer_expected);
    EXPECT_THAT(sdp_lines(last().body),
                ::testing::Contains(::testing::StartsWith("m=audio 40000 RTP/AVP 0 8 ")));
    media_commands();
    // The peer picks payload type 8 from our list, which is PCMA. The commands were emptied just
    // before, so the one RTP setup counted below was caused by this answer.
    deliver(request_in_dialog("ACK", 1, "", sdp_body("m=audio 5004 RTP/AVP 8\r\n")));
    EXPECT_FALSE(calls[index].answer_expected);
    EXPECT_EQ(calls[index].codec, codec_pcma);
    EXPECT_EQ(media_commands(CMD_SETUP_RTP).size(), 1u);
}

TEST_F(incoming, an_ack_that_owes_the_answer_to_our_offer_and_has_none_ends_the_call) {
    const struct {
        const char* name;
        bool reinvite; // our offer went in the 200 to a re-INVITE without SDP
        std::string ack_body;
        bool ends;
    } cases[] = {
        {"no SDP", false, "", true},
        {"no common codec", false, sdp_body("m=audio 5004 RTP/AVP 97\r\na=rtpmap:97 opus/48000/2\r\n"), true},
        {"only a refused stream", false, sdp_body("m=audio 0 RTP/AVP 0\r\n"), true},
        {"answered", false, sdp_body("m=audio 5004 RTP/AVP 8\r\n"), false},
        {"re-INVITE, no SDP", true, "", true},
        {"re-INVITE, answered", true, sdp_body("m=audio 5008 RTP/AVP 0\r\n"), false},
    };
    for (const auto& entry : cases) {
        call::init();
        call_messages.clear();
        // A re-INVITE needs the next CSeq, and the ACK that carries the answer must use the number
        // of the INVITE it belongs to.
        const int cseq = entry.reinvite ? 2 : 1;
        const int index = answered_call(invite_text(entry.reinvite ? pcmu_offer : ""));
        if (entry.reinvite) {
            // The first INVITE is finished by its ACK before the second one, without SDP, draws an
            // offer from us.
            deliver(request_in_dialog("ACK", 1));
            deliver(invite_text("", "", cseq));
        }
        ASSERT_EQ(statuses().back(), 200) << entry.name;
        deliver(request_in_dialog("ACK", cseq, "", entry.ack_body));
        // Without a usable answer there is no agreed media, so one BYE ends the call. That holds
        // for a re-INVITE as well, although the call had working media before it.
        EXPECT_EQ(methods().size(), entry.ends ? 1u : 0u) << entry.name;
        EXPECT_EQ(calls[index].state(), entry.ends ? call::state_bye_sent : call::state_connected)
            << entry.name;
        if (entry.ends) {
            EXPECT_EQ(last().method, m_bye) << entry.name;
        }
    }
}

TEST_F(incoming, a_new_invite_is_refused_until_the_call_is_answered) {
    const int index = offer(invite_text(pcmu_offer));
    port_ready(index, 40000, 40001);
    // CSeq 2 makes this a new INVITE and not a repetition, while the first one still has no final
    // response. The peer is asked to try again, and the ringing call goes on undisturbed.
    deliver(invite_text(pcmu_offer, "", 2));
    EXPECT_EQ(statuses().back(), 500);
    EXPECT_EQ(last().get_other_header("Retry-After", str::null), "1");
    EXPECT_EQ(calls[index].state(), call::state_ringing);
}

TEST_F(incoming, a_reinvite_is_answered_and_its_repeat_gets_the_same_answer) {
    const int index = answered_call(invite_text(pcmu_offer));
    media_commands();
    deliver(invite_text(sdp_body("m=audio 6000 RTP/AVP 0\r\n"), "", 2));
    EXPECT_EQ(statuses().back(), 200);
    EXPECT_EQ(last().cseq, 2u);
    EXPECT_EQ(media_commands(CMD_SETUP_RTP).size(), 1u);
    EXPECT_EQ(calls[index].remote_rtp.port, 6000);
    const size_t sent = call_messages.size();
    // The same CSeq makes this a repetition: the stored 200 is sent once more, but the media must
    // not be set up a second time.
    deliver(invite_text(sdp_body("m=audio 6000 RTP/AVP 0\r\n"), "", 2));
    EXPECT_EQ(call_messages.size(), sent + 1);
    EXPECT_EQ(last().cseq, 2u);
    EXPECT_TRUE(media_commands(CMD_SETUP_RTP).empty());
}

TEST_F(incoming, the_session_timer_ends_an_unrefreshed_call_with_bye) {
    const int index = answered_call(invite_text(pcmu_offer, "Session-Expires: 90\r\n"));
    deliver(request_in_dialog("ACK", 1));
    clock.advance_s(60);
    // The refresh at 60 seconds moves the end from 90 to 150, so nothing happens at 120 and the
    // BYE goes out at 150. It has no Session-Expires header of its own, and the interval of 90
    // stays in force.
    deliver(invite_text(pcmu_offer, "", 2)); // a refresh
    clock.advance_s(60);
    EXPECT_TRUE(methods().empty());
    clock.advance_s(30);
    EXPECT_THAT(methods(), ::testing::ElementsAre("BYE"));
    EXPECT_EQ(calls[index].state(), call::state_bye_sent);
    // Nobody answers the BYE, so the record is freed by the cleanup time.
    clock.advance_ms(call::cleanup_t1_count * 500);
    EXPECT_EQ(calls[index].state(), call::state_free);
}

TEST_F(incoming, a_peer_with_100rel_gets_a_reliable_180) {
    // The option stands second in the list, so the whole header has to be searched and not just
    // its first entry.
    const int index = offer(invite_text(pcmu_offer, "Supported: timer, 100rel\r\n"));
    port_ready(index, 40000, 40001);
    calls[index].handset_ring();
    EXPECT_EQ(last().status, 180);
    EXPECT_EQ(last().get_other_header("RSeq", str::null), "1");
    EXPECT_EQ(last().get_other_header("Require", str::null), "100rel");
    calls[index].handset_answer();
    // The reliable delivery applies to the provisional response, so the 200 no longer requires it.
    EXPECT_TRUE(last().get_other_header("Require", str::null).empty());
}

TEST_F(incoming, a_huge_session_interval_is_bounded_to_a_day) {
    const int index = answered_call(invite_text(pcmu_offer, "Session-Expires: 4000000\r\n"));
    // The peer asks for 4,000,000 seconds, which is more than 46 days, and the call keeps the
    // upper bound instead.
    EXPECT_EQ(calls[index].session_interval_s, call::max_session_interval_s);
    // One second before the bound nothing is sent, and the next second brings the BYE.
    clock.advance_s(call::max_session_interval_s - 1);
    EXPECT_TRUE(methods().empty());
    clock.advance_s(1);
    EXPECT_THAT(methods(), ::testing::ElementsAre("BYE"));
}

TEST_F(incoming, hanging_up_before_the_ports_answers_486_at_once) {
    const int index = offer(invite_text(pcmu_offer));
    ASSERT_EQ(calls[index].state(), call::state_incoming_wait_port);
    // No port report comes in this test: the refusal must not wait for it, and the record is free
    // even though the request for ports is still open.
    calls[index].handset_hangup();
    EXPECT_THAT(statuses(), ::testing::ElementsAre(100, 486));
    EXPECT_EQ(calls[index].state(), call::state_free);
}

} // namespace
