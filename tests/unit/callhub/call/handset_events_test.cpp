// The handset's side of calls: the call status that repeats until the handset reacts, what the handset is
// told when one of its calls ends, the call lists, and the keys of DECT_MSG_KEY reaching their operations.
#include "callhub/dect/call_messages.h"
#include "callhub/dect/frame.h"
#include "runtime/text/encoding.h"
#include "tests/unit/callhub/call/call_fixture.h"

namespace {

using testing::ElementsAre;

// Plays both ends of a call and checks what the handset is told and which list the call enters.
// The peer's side goes in as SIP text through process_request and process_response; the handset's
// side goes in through the call's own methods, or as the raw bytes of a key or on-hook message.
// The number n picks the peer's dialog, by Call-ID and tag, while the index picks the call record.
// settle() throws away the commands and messages of the preparation, so that later checks see only
// the step under test. The lists and settings are globals that outlive a test.
const std::string pcmu_offer = sdp_body("m=audio 5004 RTP/AVP 0\r\n");

// The To tag is fixed by the peer's tag, even in the INVITE, so later requests of the dialog can
// name it without reading our response. Method, CSeq and tag together make the branch different
// for each transaction.
std::string request_text(const std::string& method, int cseq, const std::string& call_id,
                         const std::string& tag, const std::string& extra = "") {
    return with_body(method + " sip:alice@192.0.2.1 SIP/2.0\r\n" +
                         "Via: SIP/2.0/UDP 192.0.2.20:5060;branch=z9hG4bK-" + method + std::to_string(cseq) +
                         tag + "\r\nFrom: \"Bob\" <sip:bob@192.0.2.20>;tag=" + tag +
                         "\r\nTo: <sip:alice@192.0.2.10>;tag=our" + tag + "\r\nCall-ID: " + call_id +
                         "\r\nCSeq: " + std::to_string(cseq) + " " + method +
                         "\r\nContact: <sip:bob@192.0.2.20:5062>\r\n" + extra,
                     method == "INVITE" ? pcmu_offer : "");
}

class handset_side : public call_test {
protected:
    void SetUp() override {
        call_test::SetUp();
        // The handsets outlive the calls of a test, so their lists would still hold the entries of
        // the test before.
        for (registered_handset& handset : reg_handsets) {
            handset.missed_list.clear();
            handset.received_list.clear();
            handset.dialled_list.clear();
            handset.missed_calls = 0;
        }
    }

    int offered_call(int n) {
        sip_message invite = received(request_text("INVITE", 1, call_id(n), tag(n)));
        const int index = call::find_free_call();
        EXPECT_NE(index, no_call);
        // Sets the record up directly, with no search by dialog, so the returned index is the one
        // that every later request is handed to.
        calls[index].setup_call(invite, 0);
        // A port pair for each record: index 0 has 40000 and 40001, index 1 has 40002 and 40003.
        port_ready(index, 40000 + 2 * index, 40001 + 2 * index);
        calls[index].set_channel_for_incoming_call(0);
        calls[index].handset_ring();
        return index;
    }
    int answered_call(int n) {
        const int index = offered_call(n);
        calls[index].on_handset_offhook_incoming(); // as the DECT answer does
        calls[index].handset_answer();
        sip_message ack = received(request_text("ACK", 1, call_id(n), tag(n)));
        calls[index].process_request(ack);
        settle();
        return index;
    }
    static void from_peer(int index, int n, const std::string& method, int cseq,
                          const std::string& extra = "") {
        sip_message request = received(request_text(method, cseq, call_id(n), tag(n), extra));
        calls[index].process_request(request);
    }
    // The peer's 200 to our last re-INVITE.
    static void peer_accepts(int index) {
        // Holding and resuming each send a re-INVITE that stays open until the peer answers it, so
        // this follows each of them before the next change to the same call.
        sip_message response(200, "Ok", calls[index].dialog_request());
        response.local = false;
        response.content_type = c_application_sdp;
        response.body = str(pcmu_offer);
        calls[index].process_response(response);
    }
    int held_call(int n) {
        const int index = answered_call(n);
        // The same method holds a call and resumes it; which of the two depends on the present
        // state.
        calls[index].handset_hold();
        peer_accepts(index);
        settle();
        return index;
    }
    void settle() {
        media_commands();
        call_messages.clear();
    }

    // The call statuses and releases that went to the handsets, in hex from the type byte on.
    std::vector<std::string> to_handsets() {
        std::vector<std::string> sent;
        for (const cmd_command& command : media_commands(CMD_TUNNEL)) {
            // Four bytes come before the type byte; the expected texts of status() and release()
            // start after them.
            const str frame = command.find(TLV_DEVICE_DATA).substr(4);
            if (frame[0] == DECT_MSG_CALL_STATUS || frame[0] == DECT_MSG_RELEASE)
                sent.push_back(to_string(utils::bin2hex(frame, true)));
        }
        return sent;
    }
    // For call number 1, status code 12 gives 11040000010C and a release gives 140400000107: the
    // number takes four hex digits, the code two.
    static std::string hex(const char* format, int number, int code) {
        char text[32];
        std::snprintf(text, sizeof text, format, number, code);
        return text;
    }
    static std::string status(int index, int code) {
        return hex("110400%04X%02X", calls[index].call_number, code);
    }
    static std::string release(int number) { return hex("140400%04X%02X", number, 7); }

    void key(int index, char pressed) {
        const int number = calls[index].call_number;
        // The message carries the call number with its high byte first, then the key: call 258
        // (0x0102) and '5' give the bytes 1, 2, '5'.
        dect_handle_key(0,
                        str(static_cast<unsigned char>(number >> 8),
                            static_cast<unsigned char>(number & 0xFF), static_cast<unsigned char>(pressed)));
    }

    static std::string call_id(int n) { return "c" + std::to_string(n) + "@192.0.2.20"; }
    static std::string tag(int n) { return "bt" + std::to_string(n); }
};

TEST_F(handset_side, the_call_status_repeats_every_half_second_until_the_handset_reports) {
    const int index = call::allocate_call(0, 0);
    ASSERT_NE(index, no_call);
    media_commands();
    calls[index].on_handset_offhook_outgoing(0);
    clock.advance_ms(10 * call::status_resend_ms);
    const std::string dialling = status(index, call::handset_status_dialing);
    // Six in ten intervals: the repetition ends by itself even if the handset never reports.
    EXPECT_THAT(to_handsets(), ElementsAre(dialling, dialling, dialling, dialling, dialling, dialling));

    // A new status starts the repetition again, and the handset's report stops it at once.
    calls[index].start_connected();
    // The clock has not moved, so a new status goes out at once and not only at the next interval.
    EXPECT_EQ(to_handsets().size(), 1u);
    calls[index].on_handset_status(1, 0, calls[index].call_number, 12);
    clock.advance_ms(10 * call::status_resend_ms);
    EXPECT_TRUE(to_handsets().empty());
}

TEST_F(handset_side, a_held_call_and_one_being_transferred_send_no_status) {
    const int held = held_call(1);
    calls[held].resend_dect_status(true);
    EXPECT_TRUE(to_handsets().empty());
    calls[held].handset_hold();
    peer_accepts(held); // resumed: the handset hears it is connected again
    EXPECT_THAT(to_handsets(), ElementsAre(status(held, call::handset_status_connected)));
    // Set by hand in place of a REFER from the peer.
    calls[held].pd.refer_received = true;
    calls[held].resend_dect_status(true);
    // The connected status sent just before was due to repeat; those repeats must stop as well.
    clock.advance_ms(10 * call::status_resend_ms);
    EXPECT_TRUE(to_handsets().empty());
}

TEST_F(handset_side, the_end_of_a_call_releases_the_handset_unless_another_call_stays_with_it) {
    {
        // A held call ends while the handset talks on another: status 13.
        const int held = held_call(1);
        const int active = answered_call(2);
        // The handset is talking on the other call, so it gets a status for the ended one and no
        // release, which would end its conversation.
        from_peer(held, 1, "BYE", 2);
        EXPECT_THAT(to_handsets(), ElementsAre(status(held, call::handset_status_held_released)));
        EXPECT_EQ(calls[active].state(), call::state_connected);
    }
    // Drops the call that is still connected, so that the next block can use the same dialogs and
    // find its records free.
    call::init();
    settle();
    {
        // The active call ends while the handset keeps a held one: status 6.
        const int held = held_call(1);
        const int active = answered_call(2);
        from_peer(active, 2, "BYE", 2);
        EXPECT_THAT(to_handsets(), ElementsAre(status(active, call::handset_status_held_remains)));
        EXPECT_EQ(calls[held].state(), call::state_connected);
    }
    call::init();
    settle();
    {
        // One party of a conference leaves: the handset talks on with the other.
        const int first = answered_call(1);
        const int second = answered_call(2);
        calls[first].conference = calls[second].conference = true;
        from_peer(first, 1, "BYE", 2);
        EXPECT_TRUE(to_handsets().empty());
        // With one party left there is no conference any more; only without the flag does the end
        // of that call release the handset.
        EXPECT_FALSE(calls[second].conference);
        // Taken before the BYE, since the record may be cleared with the call.
        const int number = calls[second].call_number;
        from_peer(second, 2, "BYE", 2);
        EXPECT_THAT(to_handsets(), ElementsAre(release(number)));
    }
    call::init();
    settle();
    {
        // The last party referred to a conference server leaves while the handset talks to the server.
        const int referred = answered_call(1);
        const int server = answered_call(2);
        // Neither call is held nor in a conference, yet the other connected one is enough to keep
        // the handset from being released.
        from_peer(referred, 1, "BYE", 2);
        EXPECT_TRUE(to_handsets().empty());
        EXPECT_EQ(calls[server].state(), call::state_connected);
    }
}

TEST_F(handset_side, calls_fill_the_missed_received_and_dialled_lists) {
    registered_handset& handset = reg_handsets[0];
    // Missed twice by the same caller: one entry, counted twice.
    for (int n : {1, 2}) {
        const int index = offered_call(n);
        from_peer(index, n, "CANCEL", 1);
        // Finishes the cancelled call at once, without moving the clock.
        call::cleanup_timeout(index);
    }
    ASSERT_EQ(handset.missed_list.size(), 1);
    // The entry is shared because name and number are equal, but the counter counts calls.
    EXPECT_EQ(handset.missed_calls, 2);
    const str entry = handset.missed_list.front();
    // 7 bytes, then 20 of name and 20 of number, each filled up with zeros, so the name starts at
    // 7 and the number at 27.
    ASSERT_EQ(entry.length(), 47);
    EXPECT_EQ(entry.substr(7, 20), utils::padding("Bob", 20, 0));
    EXPECT_EQ(entry.substr(27), utils::padding("bob", 20, 0));

    // Answered: received, whoever ends it.
    const int answered = answered_call(3);
    from_peer(answered, 3, "BYE", 2);
    const int hung_up = answered_call(4);
    calls[hung_up].handset_hangup();
    // Both calls came from the same caller and still make two entries: unlike the missed list,
    // this one does not merge them.
    EXPECT_EQ(handset.received_list.size(), 2);
    EXPECT_EQ(handset.missed_list.size(), 1);

    // Dialled, and going off hook to dial clears the missed-call count.
    registrations[0].registered_until.callback(rtimestamp::s2ticks(3600), callback_argument([] {}));
    const int outgoing = call::allocate_call(0, 1);
    calls[outgoing].on_handset_offhook_outgoing(0);
    EXPECT_EQ(handset.missed_calls, 0);
    // The # ends the number and is not part of it: the entry below holds 102 alone.
    for (char digit : std::string("102#")) calls[outgoing].on_handset_dtmf(digit);
    port_ready(outgoing);
    sip_message ok(200, "Ok", calls[outgoing].dialog_request());
    ok.local = false;
    ok.to.parse();
    ok.to.tag = "far";
    // The response is built from our own request, so the tag and the contact that the far side
    // would add must be put in by hand.
    ok.to.changed = true;
    ok.contact.push_back(from_to_spec(str("<sip:102@192.0.2.30>")));
    ok.content_type = c_application_sdp;
    ok.body = str(pcmu_offer);
    calls[outgoing].process_response(ok);
    calls[outgoing].handset_hangup();
    // The registration was made valid only so that the call could be dialled.
    registrations[0].registered_until.clear();
    ASSERT_EQ(handset.dialled_list.size(), 1);
    EXPECT_EQ(handset.dialled_list.front().substr(27), utils::padding("102", 20, 0));
}

TEST_F(handset_side, a_cancel_for_a_call_completed_elsewhere_is_not_missed) {
    // Only a SIP reason with cause 200 keeps a call out of the list, also as the second value of
    // the header. Q.850 causes have no say in it. 99999999999 does not fit into 32 bits and must
    // count as some other cause, not wrap round to a valid one.
    const struct {
        const char* reason;
        bool listed;
    } cases[] = {
        {"", true},
        {"Reason: SIP;cause=200;text=\"Call completed elsewhere\"\r\n", false},
        {"Reason: Q.850;cause=16, SIP;cause=200\r\n", false},
        {"Reason: SIP;cause=487\r\n", true},
        {"Reason: Q.850;cause=16\r\n", true},
        {"Reason: SIP;cause=99999999999\r\n", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call::cancel_enters_call_lists(received(request_text("CANCEL", 1, "x", "y", c.reason))),
                  c.listed)
            << c.reason;
    }
    const int index = offered_call(1);
    from_peer(index, 1, "CANCEL", 1, cases[1].reason);
    EXPECT_TRUE(reg_handsets[0].missed_list.empty());
    EXPECT_EQ(reg_handsets[0].missed_calls, 0);
    // The call stays off the lists, but the handset was ringing and must still be told to stop.
    EXPECT_THAT(to_handsets(), ElementsAre(release(calls[index].call_number)));
}

TEST_F(handset_side, a_name_from_the_directory_refreshes_the_alert_of_a_ringing_call) {
    const int index = offered_call(1);
    media_commands();
    resend_ringing_with_ldap_info(index, "Carol Clark");
    std::vector<std::string> alerts;
    for (const cmd_command& command : media_commands(CMD_TUNNEL)) {
        const str frame = command.find(TLV_DEVICE_DATA).substr(4);
        if (frame[0] == DECT_MSG_INCOMING_CALL) alerts.push_back(to_string(utils::bin2hex(frame, true)));
    }
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].substr(0, 6), "152910"); // the caller-id refresh
    // The name starts at byte 7 of the alert, which is hex digit 14; its 11 characters take 22
    // digits.
    EXPECT_EQ(alerts[0].substr(14, 22), to_string(utils::bin2hex(str("Carol Clark"), true)));
    EXPECT_EQ(calls[index].remote_display, "Carol Clark");
    // The prepared list entry changes too, so the call will be listed under the new name.
    EXPECT_EQ(calls[index].call_list_entry.substr(7, 11), "Carol Clark");

    calls[index].handset_answer();
    // A directory answer that comes after the call was taken changes nothing.
    resend_ringing_with_ldap_info(index, "Too late");
    EXPECT_EQ(calls[index].remote_display, "Carol Clark");
}

TEST_F(handset_side, a_call_that_rings_out_is_missed) {
    const int index = offered_call(1);
    // Kept now, because the record is free again by the time the release is checked.
    const int number = calls[index].call_number;
    settle();
    // Nobody acts here: the end of the ring time alone refuses the caller, releases the handset
    // and lists the call.
    clock.advance_s(ring_duration);
    EXPECT_THAT(statuses(), ElementsAre(480));
    EXPECT_THAT(to_handsets(), ElementsAre(release(number)));
    EXPECT_EQ(reg_handsets[0].missed_list.size(), 1);
    EXPECT_EQ(calls[index].state(), call::state_free);
}

TEST_F(handset_side, a_list_keeps_the_ten_newest_entries) {
    slist<str> list;
    call& c = calls[0];
    // 'a' to 'k' are eleven names for ten places, so 'a' drops out: the front is the oldest entry,
    // the back the newest. The number is the same in all, and the names alone keep the entries
    // apart.
    for (char name = 'a'; name <= 'k'; ++name) {
        c.call_list_entry = str('\0', 7) + utils::padding(str(name, 1), 20, 0) + utils::padding("1", 20, 0);
        c.add_to_list_unique(list);
    }
    ASSERT_EQ(list.size(), call::call_list_length);
    EXPECT_EQ(list.front().substr(7, 1), "b");
    EXPECT_EQ(list.back().substr(7, 1), "k");
}

TEST_F(handset_side, keys_of_a_connected_call_hold_toggle_bridge_park_clear_and_dial) {
    const int held = held_call(1);
    const int active = answered_call(2);

    key(active, '5');
    // While connected, a digit is sent as a tone and does not extend a dialled number.
    ASSERT_EQ(media_commands(CMD_SEND_DTMF).size(), 1u);

    key(active, 'T'); // the held call resumes and the active one is held
    EXPECT_FALSE(calls[held].held);
    EXPECT_TRUE(calls[active].held);
    EXPECT_THAT(methods(), ElementsAre("INVITE", "INVITE"));
    // The toggle opened a re-INVITE in each call; both must be answered before the next key can
    // change them.
    peer_accepts(held);
    peer_accepts(active);
    settle();

    // Unlike 'T', this key changes only the call it names, so going back takes one press for each
    // call.
    key(held, 'H'); // and back
    EXPECT_TRUE(calls[held].held);
    peer_accepts(held);
    key(active, 'H');
    EXPECT_FALSE(calls[active].held);
    peer_accepts(active);
    settle();

    user_park_code[0] = "700";
    key(active, 'W');
    ASSERT_THAT(methods(), ElementsAre("REFER"));
    EXPECT_EQ(last().get_other_header("Refer-To", "r"), "<sip:700@192.0.2.10>");
    user_park_code[0].clear();
    settle();

    // With transfer on hang-up, clearing bridges: the held call is referred to the active one.
    user_transfer_on_hangup[0] = true;
    key(active, 'V');
    ASSERT_FALSE(call_messages.empty());
    EXPECT_EQ(to_string(last().method), "REFER");
    EXPECT_EQ(to_string(last().call_id), call_id(1));
    EXPECT_NE(to_string(last().get_other_header("Refer-To", "r")).find("Replaces=c2%40"), std::string::npos);
    EXPECT_TRUE(calls[active].transfer_started);
    // With the setting off, a clear key would normally send a BYE; now only the running transfer
    // prevents it.
    user_transfer_on_hangup[0] = false;
    settle();
    key(active, 'V'); // a call being transferred is not cleared by the key
    EXPECT_TRUE(methods().empty());
}

TEST_F(handset_side, the_clear_key_hangs_up_and_the_hold_key_of_a_dialling_call_returns_to_the_held_one) {
    const int held = held_call(1);
    const int dialling = call::allocate_call(0, 0);
    calls[dialling].on_handset_offhook_outgoing(0);
    settle();
    key(dialling, 'H');
    // There is nothing to hold in a call that is still being dialled, so it is dropped and the
    // held call is resumed.
    EXPECT_EQ(calls[dialling].state(), call::state_free);
    EXPECT_FALSE(calls[held].held);
    // The one message is the re-INVITE of the held call; the dialled call had sent nothing that
    // would need an end.
    EXPECT_THAT(methods(), ElementsAre("INVITE"));
    peer_accepts(held);
    settle();

    key(held, 'V');
    EXPECT_THAT(methods(), ElementsAre("BYE"));
}

TEST_F(handset_side, a_waiting_call_taken_by_the_accept_key_is_received_not_missed) {
    const int active = answered_call(1);
    const int waiting = offered_call(2);
    settle();
    key(waiting, 'A');
    EXPECT_EQ(calls[waiting].state(), call::state_connected);
    // One key does both: it answers the waiting call with 200 and holds the one the handset was
    // in.
    EXPECT_TRUE(calls[active].held);
    EXPECT_THAT(statuses(), ElementsAre(200));
    from_peer(waiting, 2, "BYE", 2);
    // The list is chosen by how the call was taken, not by its having started as a waiting call.
    EXPECT_EQ(reg_handsets[0].received_list.size(), 1);
    EXPECT_TRUE(reg_handsets[0].missed_list.empty());
    EXPECT_EQ(reg_handsets[0].missed_calls, 0);
}

TEST_F(handset_side, a_waiting_call_that_ends_is_released_while_the_handset_talks_on) {
    enum ending { caller_gives_up, reject_key, nobody_answers };
    // Three ways for the waiting call to end unanswered; each must release that call alone and
    // leave the other neither held nor ended.
    for (ending how : {caller_gives_up, reject_key, nobody_answers}) {
        const int active = answered_call(1);
        const int waiting = offered_call(2);
        const int number = calls[waiting].call_number;
        settle();
        switch (how) {
        case caller_gives_up: from_peer(waiting, 2, "CANCEL", 1); break;
        case reject_key: key(waiting, 'J'); break;
        case nobody_answers: clock.advance_s(ring_duration); break;
        }
        // Over the ring time the answered call's status repeats too.
        const auto sent = to_handsets();
        EXPECT_THAT(sent, testing::Contains(release(number))) << how;
        EXPECT_THAT(sent, testing::Not(testing::Contains(release(calls[active].call_number)))) << how;
        EXPECT_EQ(calls[active].state(), call::state_connected) << how;
        EXPECT_FALSE(calls[active].held) << how;
        call::init();
        settle();
    }
}

TEST_F(handset_side, hanging_up_ends_the_held_call_too_unless_it_is_being_transferred) {
    for (bool transferring : {false, true}) {
        const int held = held_call(1);
        const int active = answered_call(2);
        // Set by hand, as if the held call had already been referred; a BYE now would cut off the
        // transfer.
        calls[held].transfer_started = transferring;
        const int number = calls[active].call_number;
        // The message names only the active call; the held one must be found through the handset.
        dect_on_hook(0, str(static_cast<unsigned char>(number >> 8),
                            static_cast<unsigned char>(number & 0xFF), static_cast<unsigned char>(1)));
        if (transferring) {
            EXPECT_THAT(methods(), ElementsAre("BYE"));
            EXPECT_EQ(calls[held].state(), call::state_connected);
        } else {
            EXPECT_THAT(methods(), ElementsAre("BYE", "BYE"));
            EXPECT_EQ(calls[held].state(), call::state_bye_sent);
        }
        // Two calls may end, but the handset is released once, with the number it hung up on.
        EXPECT_THAT(to_handsets(), ElementsAre(release(number)));
        call::init();
        settle();
    }
}

TEST_F(handset_side, the_conference_ends_with_the_handset) {
    const int held = held_call(1);
    const int active = answered_call(2);
    key(active, 'C');
    EXPECT_FALSE(calls[held].held);
    EXPECT_TRUE(calls[held].conference && calls[active].conference);
    // Joining resumes the held call by a re-INVITE, which must be answered before the conference
    // is ended.
    peer_accepts(held);
    settle();

    // Hanging up names just one of the two calls, here the one that was held, and still ends both
    // with a single release.
    const int number = calls[held].call_number;
    dect_on_hook(0, str(static_cast<unsigned char>(number >> 8), static_cast<unsigned char>(number & 0xFF),
                        static_cast<unsigned char>(1)));
    EXPECT_THAT(methods(), ElementsAre("BYE", "BYE"));
    EXPECT_THAT(to_handsets(), ElementsAre(release(number)));
}

} // namespace
