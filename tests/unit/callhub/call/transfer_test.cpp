// Transfer as the transferee: a REFER within an answered call starts a second call on the same handset, whose
// progress goes back to the referrer as sipfrag NOTIFYs.
#include "tests/unit/callhub/call/call_fixture.h"

namespace {

// Ends with its own CRLF, so a test can append another header line to it, as the Refer-Sub test
// does.
const std::string refer_to_carol = "Refer-To: <sip:carol@192.0.2.30>\r\n";

class transfer : public call_test {
protected:
    // Leaves the call ringing and unanswered. The channel 0 set here is the one the referred call
    // shares later, and it is why the BYE test expects TDM slot 0.
    int offered_call() {
        const int index = offer(request_in_dialog("INVITE", 1, "Contact: <sip:bob@192.0.2.20:5062>\r\n",
                                                  sdp_body("m=audio 5004 RTP/AVP 0\r\n")));
        port_ready(index);
        calls[index].set_channel_for_incoming_call(0);
        calls[index].handset_ring();
        return index;
    }
    // The ACK follows the handset's answer because it confirms the 200 which that answer produces.
    // The last two steps discard the set-up traffic, so the exact lists that tests compare start
    // after the answer.
    int answered_call() {
        const int index = offered_call();
        calls[index].handset_answer();
        deliver(request_in_dialog("ACK", 1));
        media_commands();
        call_messages.clear();
        return index;
    }

    // Each call on ports of its own.
    static void port_ready(int index) { call_test::port_ready(index, 40000 + 2 * index, 40001 + 2 * index); }

    // Counts each record that is not free. A referrer with its referred call gives 2, so a record
    // that a refused or repeated REFER left behind shows up as one too many.
    static int calls_in_use() {
        int used = 0;
        for (const call& c : calls)
            if (c.state() != call::state_free) ++used;
        return used;
    }

    // The response of the transfer target to the new call's INVITE.
    static void target_answers(int index, int status, const char* reason) {
        // Built from the request kept in the new call's own dialog, so Call-ID, CSeq and From tag
        // match the INVITE. The call must therefore have one before this runs.
        sip_message response(status, reason, calls[index].dialog_request());
        response.local = false;
        response.to.parse();
        // In SIP the answering side adds the To tag, and with it the dialog towards the target
        // gets its second half.
        response.to.tag = "carol1";
        response.to.changed = true;
        // A 180 or 200 carries SDP here, while 302, 486 and 603 go without a body.
        if (status < 300) {
            response.content_type = c_application_sdp;
            response.body = str(sdp_body("m=audio 7000 RTP/AVP 0\r\n", "192.0.2.40"));
        }
        calls[index].process_response(response);
    }

    // Reads all of call_messages in order without clearing it, so a later check lists the earlier
    // bodies again: after 180 and then 486 it returns both.
    static std::vector<std::string> notify_bodies() {
        std::vector<std::string> bodies;
        for (const sip_message& message : call_messages)
            if (message.is_request && message.method == m_notify) bodies.push_back(to_string(message.body));
        return bodies;
    }
};

TEST_F(transfer, a_refer_is_refused_before_the_call_is_answered) {
    offered_call();
    const int used = calls_in_use();
    // Drops the responses to the INVITE, so the 403 must be the sole status. With methods() empty
    // as well, neither a NOTIFY nor a new INVITE has gone out.
    call_messages.clear();
    deliver(request_in_dialog("REFER", 2, refer_to_carol));
    EXPECT_THAT(statuses(), ::testing::ElementsAre(403));
    EXPECT_TRUE(methods().empty());
    EXPECT_EQ(calls_in_use(), used);
}

TEST_F(transfer, a_refer_without_a_clean_target_gets_400_and_takes_no_record) {
    // In order: no header at all, a folded line with a second address, an empty value, an escaped
    // CR LF in Replaces, and a lone escaped LF in Subject. Unescaped, %0D%0A is a line break, so
    // copying such a value into the new INVITE would begin a header line of its own.
    const std::string bad_targets[] = {"", "Refer-To: <sip:carol@192.0.2.30>\r\n <sip:eve@192.0.2.66>\r\n",
                                       "Refer-To:\r\n",
                                       "Refer-To: <sip:carol@192.0.2.30?Replaces=a%0D%0AEvil%3A%20x>\r\n",
                                       "Refer-To: <sip:carol@192.0.2.30?Subject=a%0Ab>\r\n"};
    for (const std::string& header : bad_targets) {
        SCOPED_TRACE(header);
        // Frees the records of the previous round. Otherwise its answered call would still count,
        // and the expected 1 would not hold from the second target on.
        call::init();
        media_commands();
        answered_call();
        deliver(request_in_dialog("REFER", 2, header));
        EXPECT_THAT(statuses(), ::testing::ElementsAre(400));
        EXPECT_EQ(calls_in_use(), 1);
    }
}

TEST_F(transfer, a_refer_starts_a_call_on_the_same_handset_and_its_repeat_gets_the_same_answer) {
    const int index = answered_call();
    deliver(request_in_dialog("REFER", 2, refer_to_carol));
    ASSERT_THAT(statuses(), ::testing::ElementsAre(202));
    EXPECT_EQ(calls_in_use(), 2);
    // Both records carry the same call number, so the first call's index goes along to tell them
    // apart.
    const int referred = call::lookup_transferee(calls[index].call_number, index);
    ASSERT_NE(referred, no_call);
    EXPECT_EQ(calls[referred].handset, calls[index].handset);
    EXPECT_EQ(calls[referred].pd.channel(), calls[index].pd.channel());
    // The INVITE has to name a media port in its SDP, so the new call waits here until
    // port_ready() reports one.
    EXPECT_EQ(calls[referred].state(), call::state_outgoing_wait_port);
    EXPECT_EQ(calls[referred].dialog_request().get_other_header("Referred-By", str::null),
              "sip:bob@192.0.2.20");

    // The same CSeq 2 marks a repeat: it is answered with 202 again, but the count stays at 2.
    deliver(request_in_dialog("REFER", 2, refer_to_carol)); // retransmitted
    EXPECT_THAT(statuses(), ::testing::ElementsAre(202, 202));
    EXPECT_EQ(calls_in_use(), 2);
    // CSeq 3 makes this a new request. While the first transfer runs it adds neither a status nor
    // a call.
    deliver(request_in_dialog("REFER", 3, refer_to_carol)); // a second transfer while one runs
    EXPECT_THAT(statuses(), ::testing::ElementsAre(202, 202));
    EXPECT_EQ(calls_in_use(), 2);
}

TEST_F(transfer, the_new_calls_progress_goes_back_as_notify_and_its_failure_keeps_the_first_call) {
    const int index = answered_call();
    deliver(request_in_dialog("REFER", 2, refer_to_carol));
    const int referred = call::lookup_transferee(calls[index].call_number, index);
    ASSERT_NE(referred, no_call);
    // Only now does the INVITE leave. The 202 to the REFER is a response, so methods() does not
    // list it.
    port_ready(referred);
    ASSERT_THAT(methods(), ::testing::ElementsAre("INVITE"));
    EXPECT_EQ(last().request_uri.serialize(), "sip:carol@192.0.2.30;user=phone");

    target_answers(referred, 180, "Ringing");
    ASSERT_THAT(notify_bodies(), ::testing::ElementsAre("SIP/2.0 180 Ringing\r\n"));
    const sip_message& notify = last();
    // The NOTIFY travels in the referrer's dialog, hence the Call-ID of the first call and not
    // that of the call to carol.
    EXPECT_EQ(notify.call_id, "c1@192.0.2.20");
    EXPECT_EQ(notify.get_other_header("Subscription-State", str::null), "active;expires=60");
    // The second argument is the header's compact form, which SIP defines as o for Event.
    EXPECT_EQ(notify.get_other_header("Event", "o"), "refer");

    target_answers(referred, 486, "Busy Here");
    EXPECT_THAT(notify_bodies(),
                ::testing::ElementsAre("SIP/2.0 180 Ringing\r\n", "SIP/2.0 486 Busy Here\r\n"));
    // A final status ends the subscription, where the 180 had left it active.
    EXPECT_EQ(last().get_other_header("Subscription-State", str::null), "terminated;reason=noresource");
    EXPECT_EQ(calls[referred].state(), call::state_free);
    EXPECT_EQ(calls[index].state(), call::state_connected);
    // With the flag cleared, the first call can accept another REFER; the next test relies on
    // that.
    EXPECT_FALSE(calls[index].pd.refer_received);
}

TEST_F(transfer, every_final_failure_of_the_new_call_frees_it_and_lets_the_first_call_take_another_refer) {
    const int index = answered_call();
    // Each round needs a fresh CSeq, 2 for the 302 and 3 for the 603. With a reused number the
    // second REFER would count as a retransmission and start no call.
    int cseq = 2;
    for (int status : {302, 603}) { // a redirect without a target fails too
        SCOPED_TRACE(status);
        deliver(request_in_dialog("REFER", cseq++, refer_to_carol));
        const int referred = call::lookup_transferee(calls[index].call_number, index);
        ASSERT_NE(referred, no_call);
        port_ready(referred);
        target_answers(referred, status, "Failed");
        EXPECT_EQ(calls[referred].state(), call::state_free);
        EXPECT_EQ(calls[index].state(), call::state_connected);
        EXPECT_FALSE(calls[index].pd.refer_received);
    }
}

TEST_F(transfer, the_referrers_bye_hands_the_handset_to_the_referred_call) {
    const int index = answered_call();
    deliver(request_in_dialog("REFER", 2, refer_to_carol));
    const int referred = call::lookup_transferee(calls[index].call_number, index);
    ASSERT_NE(referred, no_call);
    port_ready(referred);
    // Empties the queue, so the device commands collected below are those the BYE causes.
    media_commands();
    deliver(request_in_dialog("BYE", 3));
    EXPECT_EQ(statuses().back(), 200);
    std::vector<std::pair<int, int>> devices;
    for (const cmd_command& command : media_commands(CMD_SETUP_DEVICE))
        devices.emplace_back(command.get_short(TLV_CALL), command.get_short(TLV_TDM_SLOT));
    // The order is part of the check: the first call lets go of the device before the referred
    // call takes slot 0, so the two never hold the slot together.
    EXPECT_THAT(devices, ::testing::ElementsAre(std::pair(index, cmd_slot_none), std::pair(referred, 0)));
    // The target has not answered yet; the handset is connected at once so that it can follow the
    // new call's progress.
    EXPECT_TRUE(calls[referred].pd.device_connected);
    // The first call is done: the handset's keys and reports, which name the shared call number, reach the
    // referred call.
    EXPECT_EQ(calls[index].state(), call::state_free);
    EXPECT_EQ(call::find_by_call_id(calls[referred].call_number), referred);
}

TEST_F(transfer, without_refer_sub_no_notify_is_sent_and_an_answer_makes_an_ordinary_call) {
    const int index = answered_call();
    deliver(request_in_dialog("REFER", 2, refer_to_carol + "Refer-Sub: false\r\n"));
    const int referred = call::lookup_transferee(calls[index].call_number, index);
    ASSERT_NE(referred, no_call);
    port_ready(referred);
    // Even the final 200 yields no NOTIFY, since Refer-Sub: false declines the subscription. The
    // answer also ends the pending state, leaving nothing that ties the call to the transfer.
    target_answers(referred, 200, "Ok");
    EXPECT_TRUE(notify_bodies().empty());
    EXPECT_EQ(calls[referred].state(), call::state_connected);
    EXPECT_FALSE(calls[referred].pd.refer_pending);
}

TEST_F(transfer, a_replaces_invite_takes_over_the_named_call_whatever_the_call_waiting_rule) {
    // A global that outlives the test, so the last line puts it back. The checks in between are
    // EXPECTs, which carry on after a failure, so that line is still reached.
    user_allow_call_waiting[0] = false;
    const int replaced = answered_call();
    // The tags are seen from the receiver: to-tag is our own tag, from-tag the peer's. Swapped,
    // they name no dialog, as the last test shows.
    sip_message invite = received(replacing_invite("c1@192.0.2.20;to-tag=our1;from-tag=bt1"));
    const int index = call::find_free_call();
    calls[index].setup_call(invite, 0);
    EXPECT_EQ(calls[index].state(), call::state_replacing);
    EXPECT_EQ(calls[index].handset, calls[replaced].handset);
    // Taking over the call number keeps the handset's later messages, which name it, on the
    // surviving call.
    EXPECT_EQ(calls[index].call_number, calls[replaced].call_number);
    // The old call is ended right away, before the new one has its port. The 200 to the new INVITE
    // follows only after port_ready().
    EXPECT_EQ(calls[replaced].state(), call::state_bye_sent);
    EXPECT_THAT(methods(), ::testing::ElementsAre("BYE"));
    EXPECT_EQ(media_commands(CMD_SETUP_PORT).size(), 1u);
    port_ready(index);
    EXPECT_EQ(statuses().back(), 200);
    EXPECT_EQ(last().call_id, "c9@192.0.2.40");
    EXPECT_EQ(calls[index].state(), call::state_connected);
    user_allow_call_waiting[0] = true;
}

TEST_F(transfer, a_replacing_invite_cancelled_before_our_answer_gets_487_and_no_200) {
    answered_call();
    sip_message invite = received(replacing_invite("c1@192.0.2.20;to-tag=our1;from-tag=bt1"));
    const int index = call::find_free_call();
    calls[index].setup_call(invite, 0);
    ASSERT_EQ(calls[index].state(), call::state_replacing);
    // Removes the BYE that the takeover sent to the replaced call and any status before it.
    call_messages.clear();
    sip_message cancel = received("CANCEL sip:alice@192.0.2.1 SIP/2.0\r\n"
                                  "Via: SIP/2.0/UDP 192.0.2.40:5060;branch=z9hG4bK-carol\r\n"
                                  "From: <sip:carol@192.0.2.40>;tag=ct1\r\n"
                                  "To: <sip:alice@192.0.2.10>\r\n"
                                  "Call-ID: c9@192.0.2.40\r\n"
                                  "CSeq: 1 CANCEL\r\n"
                                  "Content-Length: 0\r\n\r\n");
    calls[index].process_request(cancel);
    // Two answers for two transactions: 200 belongs to the CANCEL, 487 to the INVITE it stops.
    EXPECT_THAT(statuses(), ::testing::ElementsAre(200, 487));
    // The port report may arrive after the CANCEL. In the previous test this very step triggers
    // the 200, so here it must add nothing.
    port_ready(index);
    EXPECT_THAT(statuses(), ::testing::ElementsAre(200, 487));
    EXPECT_NE(calls[index].state(), call::state_connected);
}

TEST_F(transfer, a_replaces_naming_no_dialog_gets_410) {
    const int answered = answered_call();
    const int dialling = call::find_free_call();
    // A dialling record has no dialog yet, so its identifiers are still empty. The second value
    // below has an empty Call-ID and empty tags, and must not match it by comparing empty with
    // empty.
    calls[dialling].pd.set_state(call::state_dialing);
    for (const char* replaces :
         {"c1@192.0.2.20;to-tag=bt1;from-tag=our1", ";to-tag=;from-tag=", "nothing@here"}) {
        SCOPED_TRACE(replaces);
        call_messages.clear();
        sip_message invite = received(replacing_invite(replaces));
        const int index = call::find_free_call();
        calls[index].setup_call(invite, 0);
        EXPECT_THAT(statuses(), ::testing::Contains(410));
        EXPECT_EQ(calls[index].state(), call::state_free);
        // Neither existing call may be touched by a failed lookup, and the record taken for the
        // INVITE is free again.
        EXPECT_EQ(calls[answered].state(), call::state_connected);
        EXPECT_EQ(calls[dialling].state(), call::state_dialing);
    }
}

} // namespace
