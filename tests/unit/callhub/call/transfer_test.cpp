// Transfer as the transferee: a REFER within an answered call starts a second call on the same handset, whose
// progress goes back to the referrer as sipfrag NOTIFYs.
#include "tests/unit/callhub/call/call_fixture.h"

namespace {

std::string request_text(const std::string& method, int cseq, const std::string& extra = "",
                         const std::string& body = "") {
    return with_body(method + " sip:alice@192.0.2.1 SIP/2.0\r\n"
                              "Via: SIP/2.0/UDP 192.0.2.20:5060;branch=z9hG4bK-" +
                         method + std::to_string(cseq) +
                         "\r\n"
                         "From: \"Bob\" <sip:bob@192.0.2.20>;tag=bt1\r\n"
                         "To: <sip:alice@192.0.2.10>;tag=our1\r\n"
                         "Call-ID: c1@192.0.2.20\r\n"
                         "CSeq: " +
                         std::to_string(cseq) + " " + method + "\r\n" + extra,
                     body);
}

const std::string refer_to_carol = "Refer-To: <sip:carol@192.0.2.30>\r\n";

class transfer : public call_test {
protected:
    int offered_call() {
        sip_message invite = received(request_text("INVITE", 1, "Contact: <sip:bob@192.0.2.20:5062>\r\n",
                                                   sdp_body("m=audio 5004 RTP/AVP 0\r\n")));
        const int index = call::find_free_call();
        EXPECT_NE(index, no_call);
        calls[index].setup_call(invite, 0);
        port_ready(index);
        calls[index].set_channel_for_incoming_call(0);
        calls[index].handset_ring();
        return index;
    }
    int answered_call() {
        const int index = offered_call();
        calls[index].handset_answer();
        deliver(request_text("ACK", 1));
        media_commands();
        call_messages.clear();
        return index;
    }

    static void port_ready(int index) {
        on_command(cmd_get_tlv_str(CMD_PORT_READY, cmd_get_tlv_short(TLV_CALL, index) +
                                                       cmd_get_tlv_short(TLV_RTP, 40000 + 2 * index) +
                                                       cmd_get_tlv_short(TLV_RTCP, 40001 + 2 * index)));
    }

    static void deliver(const std::string& text) {
        sip_message request = received(text);
        const int index = call::find_for_message(request);
        ASSERT_NE(index, no_call) << text;
        calls[index].process_request(request);
    }

    static int calls_in_use() {
        int used = 0;
        for (const call& c : calls)
            if (c.state() != call::state_free) ++used;
        return used;
    }

    // The response of the transfer target to the new call's INVITE.
    static void target_answers(int index, int status, const char* reason) {
        sip_message response(status, reason, calls[index].dialog_request());
        response.local = false;
        response.to.parse();
        response.to.tag = "carol1";
        response.to.changed = true;
        calls[index].process_response(response);
    }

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
    call_messages.clear();
    deliver(request_text("REFER", 2, refer_to_carol));
    EXPECT_THAT(statuses(), ::testing::ElementsAre(403));
    EXPECT_TRUE(methods().empty());
    EXPECT_EQ(calls_in_use(), used);
}

TEST_F(transfer, a_refer_without_a_clean_target_gets_400_and_takes_no_record) {
    const std::string bad_targets[] = {"", "Refer-To: <sip:carol@192.0.2.30>\r\n <sip:eve@192.0.2.66>\r\n",
                                       "Refer-To:\r\n"};
    for (const std::string& header : bad_targets) {
        SCOPED_TRACE(header);
        call::init();
        media_commands();
        answered_call();
        deliver(request_text("REFER", 2, header));
        EXPECT_THAT(statuses(), ::testing::ElementsAre(400));
        EXPECT_EQ(calls_in_use(), 1);
    }
}

TEST_F(transfer, a_refer_starts_a_call_on_the_same_handset_and_its_repeat_gets_the_same_answer) {
    const int index = answered_call();
    deliver(request_text("REFER", 2, refer_to_carol));
    ASSERT_THAT(statuses(), ::testing::ElementsAre(202));
    EXPECT_EQ(calls_in_use(), 2);
    const int referred = call::lookup_transferee(calls[index].call_number, index);
    ASSERT_NE(referred, no_call);
    EXPECT_EQ(calls[referred].handset, calls[index].handset);
    EXPECT_EQ(calls[referred].pd.channel(), calls[index].pd.channel());
    EXPECT_EQ(calls[referred].state(), call::state_outgoing_wait_port);
    EXPECT_EQ(calls[referred].dialog_request().get_other_header("Referred-By", str::null),
              "sip:bob@192.0.2.20");

    deliver(request_text("REFER", 2, refer_to_carol)); // retransmitted
    EXPECT_THAT(statuses(), ::testing::ElementsAre(202, 202));
    EXPECT_EQ(calls_in_use(), 2);
    deliver(request_text("REFER", 3, refer_to_carol)); // a second transfer while one runs
    EXPECT_THAT(statuses(), ::testing::ElementsAre(202, 202));
    EXPECT_EQ(calls_in_use(), 2);
}

TEST_F(transfer, the_new_calls_progress_goes_back_as_notify_and_its_failure_keeps_the_first_call) {
    const int index = answered_call();
    deliver(request_text("REFER", 2, refer_to_carol));
    const int referred = call::lookup_transferee(calls[index].call_number, index);
    ASSERT_NE(referred, no_call);
    port_ready(referred);
    ASSERT_THAT(methods(), ::testing::ElementsAre("INVITE"));
    EXPECT_EQ(last().request_uri.serialize(), "sip:carol@192.0.2.30;user=phone");

    target_answers(referred, 180, "Ringing");
    ASSERT_THAT(notify_bodies(), ::testing::ElementsAre("SIP/2.0 180 Ringing\r\n"));
    const sip_message& notify = last();
    EXPECT_EQ(notify.call_id, "c1@192.0.2.20");
    EXPECT_EQ(notify.get_other_header("Subscription-State", str::null), "active;expires=60");
    EXPECT_EQ(notify.get_other_header("Event", "o"), "refer");

    target_answers(referred, 486, "Busy Here");
    EXPECT_THAT(notify_bodies(), ::testing::ElementsAre("SIP/2.0 180 Ringing\r\n", "SIP/2.0 486 Busy Here\r\n"));
    EXPECT_EQ(last().get_other_header("Subscription-State", str::null), "terminated;reason=noresource");
    EXPECT_EQ(calls[referred].state(), call::state_free);
    EXPECT_EQ(calls[index].state(), call::state_connected);
    EXPECT_FALSE(calls[index].pd.refer_received);
}

TEST_F(transfer, without_refer_sub_no_notify_is_sent_and_an_answer_makes_an_ordinary_call) {
    const int index = answered_call();
    deliver(request_text("REFER", 2, refer_to_carol + "Refer-Sub: false\r\n"));
    const int referred = call::lookup_transferee(calls[index].call_number, index);
    ASSERT_NE(referred, no_call);
    port_ready(referred);
    target_answers(referred, 200, "Ok");
    EXPECT_TRUE(notify_bodies().empty());
    EXPECT_EQ(calls[referred].state(), call::state_connected);
    EXPECT_FALSE(calls[referred].pd.refer_pending);
}

} // namespace
