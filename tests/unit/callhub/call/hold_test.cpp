// The handset's features on an answered call: hold and resume by re-INVITE, park, attended transfer, DTMF,
// and the answers that send an incoming call away (302 forwarding, 480 do not disturb).
#include "callhub/dect/frame.h"
#include "callhub/identity/pbx_types.h"
#include "tests/unit/callhub/call/call_fixture.h"

namespace {

// The tag marks one whole dialog: with "bt1" the branch ends in INVITE1bt1, the From tag is bt1
// and our To tag is ourbt1, so a second call needs its own Call-ID and tag. The Contact has port
// 5062 while the Via has 5060, which lets a test tell the peer's contact address from the address
// it sends from.
std::string request_text(const std::string& method, int cseq, const std::string& call_id = "c1@192.0.2.20",
                         const std::string& tag = "bt1", const std::string& body = "") {
    return with_body(method +
                         " sip:alice@192.0.2.1 SIP/2.0\r\n"
                         "Via: SIP/2.0/UDP 192.0.2.20:5060;branch=z9hG4bK-" +
                         method + std::to_string(cseq) + tag +
                         "\r\n"
                         "From: \"Bob\" <sip:bob@192.0.2.20>;tag=" +
                         tag +
                         "\r\n"
                         "To: <sip:alice@192.0.2.10>;tag=our" +
                         tag +
                         "\r\n"
                         "Call-ID: " +
                         call_id +
                         "\r\n"
                         "CSeq: " +
                         std::to_string(cseq) + " " + method + "\r\n" +
                         "Contact: <sip:bob@192.0.2.20:5062>\r\n",
                     body);
}

// Payload 0 is PCMU's static RTP number. No direction line is given, which in SDP means sendrecv.
const std::string pcmu_offer = sdp_body("m=audio 5004 RTP/AVP 0\r\n");

// Tests start from offered_call() or answered_call(), press handset keys on the returned index,
// and play the far end with peer_answers().
class features : public call_test {
protected:
    int offered_call(const std::string& call_id = "c1@192.0.2.20", const std::string& tag = "bt1") {
        return offer(request_text("INVITE", 1, call_id, tag, pcmu_offer));
    }
    // Takes a call through the steps a real one passes: offer, media ports, channel, ring, answer,
    // ACK. The ports follow the index, so index 1 gets 40002 and 40003 and two calls don't share
    // any. The ACK repeats CSeq 1, the number of the INVITE it acknowledges.
    int answered_call(const std::string& call_id = "c1@192.0.2.20", const std::string& tag = "bt1") {
        const int index = offered_call(call_id, tag);
        port_ready(index, 40000 + 2 * index, 40001 + 2 * index);
        calls[index].set_channel_for_incoming_call(0);
        calls[index].handset_ring();
        calls[index].handset_answer();
        sip_message ack = received(request_text("ACK", 1, call_id, tag));
        calls[index].process_request(ack);
        // What the setup produced is taken away here, both media commands and SIP messages, so a
        // test sees just what its own key presses cause.
        media_commands();
        call_messages.clear();
        return index;
    }

    // The peer's answer to our last re-INVITE.
    static void peer_answers(int index, int status, const std::string& direction = "") {
        // Built from the call's own pending request, so Call-ID, tags and CSeq match without being
        // spelled out. Each status from 300 up gets the same reason phrase; the tests tell
        // refusals apart by number.
        sip_message response(status, status < 300 ? "Ok" : "Not Acceptable Here",
                             calls[index].dialog_request());
        response.local = false;
        // Only a success carries SDP. With an empty direction the body has no such line, which SDP
        // reads as sendrecv, the fitting answer to a resume.
        if (status < 300) {
            response.content_type = c_application_sdp;
            response.body = str(sdp_body("m=audio 5004 RTP/AVP 0\r\n" + direction));
        }
        calls[index].process_response(response);
    }

    // Collects the direction lines of the whole body in order, so a match against one element also
    // proves that no second, contradicting line was sent.
    static std::vector<std::string> directions(const sip_message& message) {
        std::vector<std::string> found;
        for (const std::string& line : sdp_lines(message.body))
            if (line == "a=inactive" || line == "a=sendonly" || line == "a=sendrecv" || line == "a=recvonly")
                found.push_back(line);
        return found;
    }

    // The value must be two bytes and the second is the codec: 00 08 gives 8. The cast keeps codes
    // from 128 up positive, so that -1 can only mean a missing value or one of another length.
    static int send_codec(const cmd_command& setup_rtp) {
        const str value = setup_rtp.find(TLV_SEND_CODEC);
        return value.length() == 2 ? static_cast<unsigned char>(value[1]) : -1;
    }
};

// One key does both jobs: the first handset_hold() holds and the next one resumes. The held flag
// changes as soon as the re-INVITE leaves, and the peer's 200 then confirms it.
TEST_F(features, hold_and_resume_by_reinvite) {
    const int index = answered_call();
    calls[index].handset_hold();
    ASSERT_THAT(methods(), ::testing::ElementsAre("INVITE"));
    EXPECT_THAT(directions(last()), ::testing::ElementsAre("a=inactive"));
    // A re-INVITE stays in its dialog, so it keeps the Call-ID and goes to the URI from the peer's
    // Contact, port 5062 included.
    EXPECT_EQ(last().call_id, "c1@192.0.2.20");
    EXPECT_EQ(last().request_uri.serialize(), "sip:bob@192.0.2.20:5062");
    EXPECT_TRUE(calls[index].held);
    auto commands = media_commands();
    ASSERT_FALSE(commands.empty());
    // The order matters: the handset is taken off its slot first, then the RTP stream is set up
    // anew.
    ASSERT_EQ(commands[0].code, CMD_SETUP_DEVICE);
    EXPECT_EQ(commands[0].get_short(TLV_TDM_SLOT), cmd_slot_none);
    ASSERT_EQ(commands[1].code, CMD_SETUP_RTP);
    EXPECT_EQ(send_codec(commands[1]), 8);

    peer_answers(index, 200, "a=inactive\r\n");
    EXPECT_THAT(methods(), ::testing::ElementsAre("INVITE", "ACK"));
    EXPECT_EQ(calls[index].state(), call::state_connected);
    EXPECT_TRUE(calls[index].held);
    // Empties the command list, so that the single device setup counted below can only come from
    // the resume.
    media_commands();

    calls[index].handset_hold();
    EXPECT_THAT(directions(last()), ::testing::ElementsAre("a=sendrecv"));
    EXPECT_FALSE(calls[index].held);
    ASSERT_EQ(media_commands(CMD_SETUP_DEVICE).size(), 1u);
    peer_answers(index, 200);
    EXPECT_FALSE(calls[index].held);
    EXPECT_EQ(calls[index].state(), call::state_connected);
}

TEST_F(features, the_hold_offer_and_call_info_follow_the_pbx_type) {
    // An empty info string stands for a re-INVITE without Call-Info text. The resume offer is
    // a=sendrecv for each type; the hold direction and the two info values are what vary.
    struct pbx_case {
        str type;
        const char* hold_direction;
        const char* hold_info;
        const char* resume_info;
    };
    const pbx_case cases[] = {
        {pbxtype_default, "a=inactive", "", ""},
        {pbxtype_opera, "a=sendonly", "", ""},
        {pbxtype_ucm, "a=inactive", "<urn:x-cisco-remotecc:hold>", "<urn:x-cisco-remotecc:resume>"},
    };
    for (const pbx_case& c : cases) {
        SCOPED_TRACE(to_string(c.type));
        // Each case starts with a fresh call table and an empty command list, and sets the type
        // before the call comes in.
        call::init();
        media_commands();
        user_pbxtype[0] = c.type;
        const int index = answered_call();
        calls[index].handset_hold();
        EXPECT_THAT(directions(last()), ::testing::ElementsAre(c.hold_direction));
        EXPECT_EQ(last().get_other_header("Call-Info", str::null), c.hold_info);
        // The hold has to be answered before the key is pressed again, so that the second press is
        // a resume of a settled hold. Inactive is a valid SDP answer to sendonly as well as to
        // inactive.
        peer_answers(index, 200, "a=inactive\r\n");
        calls[index].handset_hold();
        EXPECT_THAT(directions(last()), ::testing::ElementsAre("a=sendrecv"));
        EXPECT_EQ(last().get_other_header("Call-Info", str::null), c.resume_info);
    }
    // The setting is a global and outlives the test body, so it is put back to the default.
    user_pbxtype[0] = pbxtype_default;
}

// A refusal undoes the key press: the flag and the handset's connection return to what they were
// before the re-INVITE, and the call itself goes on.
TEST_F(features, a_refused_hold_keeps_the_call_as_it_was) {
    const int index = answered_call();
    calls[index].handset_hold();
    // Drops the commands of the hold attempt; the one device setup counted after the 488 is the
    // handset being connected again.
    media_commands();
    peer_answers(index, 488);
    EXPECT_EQ(calls[index].state(), call::state_connected);
    EXPECT_FALSE(calls[index].held);
    EXPECT_EQ(media_commands(CMD_SETUP_DEVICE).size(), 1u);
    // A final answer that refuses an INVITE needs an ACK just as a 200 does.
    EXPECT_EQ(methods().back(), "ACK");

    // A refused resume leaves it held.
    calls[index].handset_hold();
    peer_answers(index, 200, "a=inactive\r\n");
    calls[index].handset_hold();
    media_commands();
    // The resume had already cleared the flag and connected the handset. The 500 sets the flag
    // again and sends one device setup with no slot, which cuts the handset off once more.
    peer_answers(index, 500);
    EXPECT_TRUE(calls[index].held);
    EXPECT_EQ(calls[index].state(), call::state_connected);
    const auto disconnect = media_commands(CMD_SETUP_DEVICE);
    ASSERT_EQ(disconnect.size(), 1u);
    EXPECT_EQ(disconnect[0].get_short(TLV_TDM_SLOT), cmd_slot_none);
}

// In SIP a 408 or 481 to a request inside a dialog means the dialog itself is lost, unlike the 488
// and 500 above, which refuse just the one change. Going back to the old media state would make no
// sense, so the call is ended.
TEST_F(features, a_hold_whose_dialog_is_gone_ends_the_call_with_bye_and_releases_the_handset) {
    for (int status : {408, 481}) {
        SCOPED_TRACE(status);
        call::init();
        media_commands();
        const int index = answered_call();
        calls[index].handset_hold();
        media_commands();
        peer_answers(index, status);
        EXPECT_EQ(methods().back(), "BYE");
        EXPECT_EQ(calls[index].state(), call::state_bye_sent);
        // The DECT message type is byte 4 of the tunnelled data. Exactly one release is wanted:
        // with none the handset would stay off hook on a dead call.
        int releases = 0;
        for (const cmd_command& command : media_commands(CMD_TUNNEL))
            if (command.find(TLV_DEVICE_DATA)[4] == DECT_MSG_RELEASE) ++releases;
        EXPECT_EQ(releases, 1);
        EXPECT_FALSE(calls[index].handset_off_hook);
    }
}

// The counterpart of the plain refusal: here the handset has a second call, so undoing the hold
// would pull it away from that talk. The first call therefore keeps its held flag and no device
// setup goes out.
TEST_F(features, a_refused_hold_stays_held_locally_while_the_handset_talks_on_another_call) {
    const int first = answered_call();
    const int second = answered_call("c2@192.0.2.20", "bt2");
    calls[first].handset_hold();
    media_commands();
    peer_answers(first, 488);
    EXPECT_EQ(calls[first].state(), call::state_connected);
    EXPECT_TRUE(calls[first].held);
    EXPECT_TRUE(media_commands(CMD_SETUP_DEVICE).empty());
    EXPECT_EQ(calls[second].state(), call::state_connected);
}

// The empty string passed along with the second call's index means that no number is given; the
// target comes from that call's dialog.
TEST_F(features, attended_transfer_refers_the_first_call_to_the_second_with_replaces) {
    const int first = answered_call();
    const int second = answered_call("c2@192.0.2.20", "bt2");
    calls[first].handset_transfer(second, str());
    ASSERT_GE(call_messages.size(), 2u);
    // The second call goes on hold first, then the REFER leaves on the first.
    EXPECT_THAT(methods(), ::testing::ElementsAre("INVITE", "REFER"));
    const sip_message& refer = last();
    EXPECT_EQ(refer.call_id, "c1@192.0.2.20");
    // The Replaces value sits inside a URI, so @, ; and = are escaped as %40, %3b and %3d. The
    // tags are seen from the peer that will receive it: to-tag is its own bt2, from-tag is our
    // ourbt2. Swapped, they would match no dialog there.
    EXPECT_EQ(refer.get_other_header("Refer-To", "r"),
              "<sip:bob@192.0.2.10?Replaces=c2%40192.0.2.20%3bto-tag%3dbt2%3bfrom-tag%3dourbt2>");
    EXPECT_EQ(refer.get_other_header("Referred-By", "b"), "<sip:alice@192.0.2.10>");
    EXPECT_TRUE(calls[first].transfer_started);
    EXPECT_TRUE(calls[second].transfer_started);
    EXPECT_TRUE(calls[second].held);
}

// An OCS server takes the second call's own target, and reads the referee from Referred-By.
TEST_F(features, an_ocs_attended_transfer_names_the_remote_target_and_the_referee) {
    user_pbxtype[0] = "ocs";
    const int first = answered_call();
    const int second = answered_call("c2@192.0.2.20", "bt2");
    calls[first].handset_transfer(second, str());
    const sip_message& refer = last();
    ASSERT_EQ(refer.method, "REFER");
    const str refer_to = refer.get_other_header("Refer-To", "r");
    EXPECT_TRUE(refer_to.starts_with("<sip:bob@192.0.2.20:5062?Replaces=c2%40192.0.2.20")) << refer_to;
    EXPECT_EQ(refer.get_other_header("Referred-By", "b"),
              "<sip:alice@192.0.2.10>;ms-referee-uri=\"sip:bob@192.0.2.20\"");
}

// The conference URI decides. Without one, the held call is resumed and both calls are marked as
// conference; with one, a further call goes to the server and both parties are referred to it.
TEST_F(features, the_conference_key_mixes_on_the_base_or_joins_both_parties_at_the_server) {
    {
        const int active = answered_call();
        const int held = answered_call("c2@192.0.2.20", "bt2");
        calls[held].handset_hold();
        peer_answers(held, 200, "a=inactive\r\n");
        media_commands();
        calls[active].handset_conference();
        EXPECT_FALSE(calls[held].held);
        EXPECT_TRUE(calls[held].conference);
        EXPECT_TRUE(calls[active].conference);
        EXPECT_FALSE(calls[active].held);
        // The last message is the re-INVITE that brings the held party back, since both must have
        // live media before they can be mixed.
        EXPECT_THAT(directions(last()), ::testing::ElementsAre("a=sendrecv"));
    }
    call::init();
    media_commands();
    user_conference_uri[0] = "conf";
    const int active = answered_call();
    const int held = answered_call("c2@192.0.2.20", "bt2");
    calls[held].handset_hold();
    peer_answers(held, 200, "a=inactive\r\n");
    call_messages.clear();
    calls[active].handset_conference();
    EXPECT_TRUE(calls[active].held);
    int server = no_call;
    // The key returns no index, so the new call to the server is found by its conference flag. In
    // this mode the two parties' calls don't carry it.
    for (int i = 0; i < call_count; ++i)
        if (calls[i].conference) server = i;
    ASSERT_NE(server, no_call);
    EXPECT_NE(server, active);
    EXPECT_EQ(calls[server].handset, calls[active].handset);

    port_ready(server, 41000, 41001);
    sip_message answer(200, "Ok", calls[server].dialog_request());
    answer.local = false;
    // The request that opens a dialog has no To tag; the answering side adds one. So the tag is
    // put in by hand here, where peer_answers() can rely on the dialog's existing tags.
    answer.to.parse();
    answer.to.tag = "conf1";
    answer.to.changed = true;
    // The answer is made from our request, so the Contact is replaced with the server's. Its room7
    // address, not the configured "conf", is where both REFERs below must point.
    answer.contact.clear();
    answer.contact.push_back(from_to_spec(str("<sip:room7@192.0.2.60>")));
    answer.content_type = c_application_sdp;
    answer.body = str(sdp_body("m=audio 8000 RTP/AVP 0\r\n", "192.0.2.60"));
    call_messages.clear();
    calls[server].process_response(answer);
    std::vector<std::string> refer_to;
    for (const sip_message& message : call_messages)
        if (message.is_request && message.method == m_refer)
            refer_to.push_back(to_string(message.get_other_header("Refer-To", "r")));
    EXPECT_THAT(refer_to, ::testing::ElementsAre("<sip:room7@192.0.2.60>", "<sip:room7@192.0.2.60>"));
    EXPECT_FALSE(calls[active].held);
    EXPECT_FALSE(calls[held].held);
    // Joined once: the server's call is a plain call from now on.
    EXPECT_FALSE(calls[server].conference);
    user_conference_uri[0].clear();
}

// Where a key goes depends on the call's state: to the media side, also into a SIP INFO if that is
// switched on, or into collected_digits while a transfer is pending.
TEST_F(features, keys_send_dtmf_and_info_or_are_collected_for_a_transfer) {
    const int index = answered_call();
    calls[index].send_dtmf('5');
    calls[index].send_dtmf('#');
    calls[index].send_dtmf('A');
    std::vector<int> events;
    for (const cmd_command& command : media_commands(CMD_SEND_DTMF))
        events.push_back(command.get_short(TLV_DTMF));
    // Digits keep their value and # is event 11, as in RTP telephone events. The letter A is
    // dropped without a command.
    EXPECT_THAT(events, ::testing::ElementsAre(5, 11));
    EXPECT_TRUE(methods().empty());

    user_sip_info[0] = 1;
    calls[index].send_dtmf('*');
    ASSERT_THAT(methods(), ::testing::ElementsAre("INFO"));
    EXPECT_EQ(last().content_type, c_dtmf_relay);
    EXPECT_EQ(last().body, "Signal= *\r\nDuration= 160");
    // INFO comes on top of the media command and doesn't replace it.
    EXPECT_EQ(media_commands(CMD_SEND_DTMF).size(), 1u);
    user_sip_info[0] = 0;

    call_messages.clear();
    // While this is set, 2, 0 and 0 are kept as the number and the peer hears nothing. The & ends
    // the entry, sends the REFER to 200 and clears both flag and digits, so the next transfer
    // starts empty.
    calls[index].transfer_pending = true;
    for (char key : std::string("200")) calls[index].send_dtmf(key);
    EXPECT_TRUE(media_commands(CMD_SEND_DTMF).empty());
    calls[index].send_dtmf('&');
    ASSERT_THAT(methods(), ::testing::ElementsAre("REFER"));
    EXPECT_EQ(last().get_other_header("Refer-To", "r"), "<sip:200@192.0.2.10>");
    EXPECT_FALSE(calls[index].transfer_pending);
    EXPECT_TRUE(calls[index].collected_digits.empty());
}

TEST_F(features, park_refers_the_call_to_the_park_code) {
    const int index = answered_call();
    calls[index].handset_park();
    // Without a park code the key does nothing, so no REFER with an empty target can go out.
    EXPECT_TRUE(call_messages.empty());
    user_park_code[0] = "700";
    calls[index].handset_park();
    ASSERT_THAT(methods(), ::testing::ElementsAre("REFER"));
    EXPECT_EQ(last().get_other_header("Refer-To", "r"), "<sip:700@192.0.2.10>");
    EXPECT_TRUE(last().get_other_header("Referred-By", "b").empty());
    user_park_code[0].clear();
}

// Both settings answer before the handset is involved: the 302 or 480 directly follows the 100 and
// the call's slot is free again at once.
TEST_F(features, forwarding_answers_302_and_do_not_disturb_480_at_once) {
    user_forward_number[0] = "300";
    user_forward_mode[0] = 1;
    const int forwarded = offered_call();
    EXPECT_THAT(statuses(), ::testing::ElementsAre(100, 302));
    ASSERT_EQ(last().contact.size(), 1);
    last().contact.front().parse();
    EXPECT_EQ(last().contact.front().uri.serialize(), "sip:300@192.0.2.10");
    EXPECT_EQ(last().get_other_header("Diversion", str::null), "<sip:alice@192.0.2.10>;tag=ourbt1");
    EXPECT_EQ(calls[forwarded].state(), call::state_free);

    // Forwarding on busy only while the handset talks.
    user_forward_mode[0] = 2;
    // Mode 2 needs a talking handset. The first offer gets just its 100 because the handset is
    // idle; after another call is answered, the offer with tag bt3 gets the 302.
    call_messages.clear();
    const int first = offered_call();
    EXPECT_THAT(statuses(), ::testing::ElementsAre(100));
    calls[first].handset_hangup();
    answered_call();
    call_messages.clear();
    offered_call("c3@192.0.2.20", "bt3");
    EXPECT_THAT(statuses(), ::testing::ElementsAre(100, 302));
    user_forward_mode[0] = 0;
    user_forward_number[0].clear();

    // Clears the talking call left from the forwarding part, so the 480 can only come from the do
    // not disturb setting.
    call::init();
    user_dnd[0] = true;
    call_messages.clear();
    const int refused = offered_call();
    EXPECT_THAT(statuses(), ::testing::ElementsAre(100, 480));
    EXPECT_EQ(last().reason, "Do Not Disturb");
    EXPECT_EQ(calls[refused].state(), call::state_free);
    user_dnd[0] = false;
}

} // namespace
