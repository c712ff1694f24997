// The media path of OCS calls: relays allocated through voxpipe, candidates in the SDP, checks, the move
// of the media, keep-alive and release; and the plain STUN answer of ordinary calls.
#include <algorithm>

#include "callhub/identity/pbx_types.h"
#include "runtime/crypto/digest.h"
#include "tests/unit/callhub/call/call_fixture.h"

namespace {

// Goes through utils::compact_ip, so that addresses written as text here compare equal to those
// read out of the caught commands.
ip_port at(const char* address, int port) {
    return {utils::compact_ip(address), port};
}

// This is where the allocate requests go and where their answers must come from. The relayed
// addresses below differ from it in port, so a test can tell the server from what it handed out.
const ip_port relay_address = at("192.0.2.50", 3478);
// One relayed port per component. success_to() derives the mapped port from it: 50000 - 10000 =
// 40000, the local RTP port that the INVITE names.
const ip_port relayed_rtp = at("192.0.2.50", 50000), relayed_rtcp = at("192.0.2.50", 50001);
const ip_port peer_media = at("192.0.2.30", 6000);

// A STUN packet the call sent through the media tunnel. The peer is its destination, and the tag,
// TLV_RTP or TLV_RTCP, tells which of the call's two sockets it leaves by.
struct tunnelled {
    ip_port peer;
    int tag;
    stun_packet packet;
};

// Every test starts with identity 0 registered as an OCS user with a relay and its credentials. A
// test of another case takes one setting back before dial(), because the call chooses its path
// from these settings.
class ocs_media : public call_test {
protected:
    void SetUp() override {
        call_test::SetUp();
        user_pbxtype[0] = pbxtype_ocs;
        assigned_ip_adr = "192.0.2.1";
        // An hour is far beyond the longest time a test here lets pass, 20 seconds, so the
        // registration cannot lapse in the middle of a call.
        registrations[0].registered_until.callback(rtimestamp::s2ticks(3600), callback_argument([] {}));
        registrations[0].ocs.media_relay = relay_address;
        registrations[0].ocs.mras_user_name = "relay-user";
        registrations[0].ocs.mras_password = "relay-secret";
    }

    // The # ends the number at once, without a wait between digits, and port_ready() supplies the
    // local port. On return the allocate requests of an OCS call are out and its INVITE is still
    // held back. Two calls at a time need a channel each.
    int dial(int channel = 1) {
        const int index = call::allocate_call(0, channel);
        calls[index].on_handset_offhook_outgoing(0);
        for (char key : std::string("102#")) calls[index].on_handset_dtmf(key);
        port_ready(index);
        return index;
    }

    // Plays the media side handing up a packet that arrived from the given source. The source is
    // separate from the packet, so a test can send a correct answer from a wrong address. The tag
    // says which socket it came in by.
    static void tunnel(int index, const ip_port& source, const str& packet, int tag = TLV_RTP) {
        on_command(cmd_get_tlv_str(CMD_TUNNEL_RTP, cmd_get_tlv_short(TLV_CALL, index) +
                                                       cmd_get_tlv_ip_port(TLV_RTP_ADDRESS, source) +
                                                       cmd_get_tlv_str(tag, packet)));
    }

    // Reading also empties the queue: each call returns only what was sent since the last one.
    // Tests therefore call it once and drop the result to get rid of packets they don't care
    // about.
    std::vector<tunnelled> sent_stun() {
        std::vector<tunnelled> found;
        for (const cmd_command& command : media_commands(CMD_TUNNEL_RTP)) {
            // A command carries its packet under one of the two tags, so an empty TLV_RTP means
            // the packet is for the RTCP socket.
            const int tag = command.find(TLV_RTP).empty() ? TLV_RTCP : TLV_RTP;
            found.push_back({command.get_ip_port(TLV_RTP_ADDRESS), tag, stun_packet(command.find(tag))});
        }
        return found;
    }

    // Repeats the transaction id of the request, without which the call ignores it. The realm goes
    // out in quotes, while allocate() makes its key from the bare relay.example, so the call has
    // to drop the quotes before it hashes.
    static stun_packet challenge_to(const stun_packet& request) {
        stun_packet challenge(stun::allocate_error_response, request.transaction_id);
        challenge.attributes.insert(stun::realm, "\"relay.example\"");
        challenge.attributes.insert(stun::nonce, "n0nce");
        return challenge;
    }

    static stun_packet success_to(const stun_packet& request, const ip_port& relayed) {
        stun_packet success(stun::allocate_response, request.transaction_id);
        // The mapped address carries the relayed address here; it comes back in the INVITE as the
        // candidate of priority 0.3.
        success.attributes.insert(stun::mapped_address,
                                  stun_packet::get_adr(relayed.address, relayed.port, 1));
        success.attributes.insert(stun::xor_mapped_address,
                                  success.xor_adr(stun_packet::get_adr(utils::compact_ip("198.51.100.9"),
                                                                       relayed.port - 10000, 1)));
        success.attributes.insert(stun::ms_sequence_number, str('c', 20) + stun_packet::get_int(1));
        return success;
    }

    // The relay's side of both allocations: the challenge, then the allocation.
    void allocate(int index) {
        // The range is evaluated once, before the first answer goes in. The new requests that the
        // challenges bring about are thus left for the second loop.
        for (const tunnelled& request : sent_stun()) {
            // A failed ASSERT leaves this helper alone, not the test that called it, so later
            // failures in that test may only be a consequence of this one.
            ASSERT_EQ(request.packet.type, stun::allocate_request);
            ASSERT_EQ(request.peer, relay_address);
            tunnel(index, relay_address, challenge_to(request.packet).serialize(), request.tag);
        }
        for (const tunnelled& request : sent_stun()) {
            // The long-term key is the MD5 of user, realm and password joined by colons. The
            // integrity check passes only if the repeated request was signed with the
            // registration's credentials and the realm of the challenge.
            const str key = auth_md5_bin("relay-user:relay.example:relay-secret");
            ASSERT_TRUE(request.packet.check_integrity(key));
            tunnel(
                index, relay_address,
                success_to(request.packet, request.tag == TLV_RTP ? relayed_rtp : relayed_rtcp).serialize(),
                request.tag);
        }
    }

    // Counts over all caught messages, so a test that wants only new INVITEs clears call_messages
    // first.
    static int invites() {
        int count = 0;
        for (const sip_message& message : call_messages)
            count += message.is_request && message.method == m_invite;
        return count;
    }
};

TEST_F(ocs_media, the_invite_waits_for_both_relays_and_names_all_three_candidates) {
    const int index = dial();
    // The port is ready by now, so it is the missing relays alone that hold the INVITE back.
    EXPECT_EQ(invites(), 0);
    allocate(index);
    ASSERT_EQ(invites(), 1);
    const str body = call_messages.back().body;
    EXPECT_TRUE(body.contains(" 1 ") && body.contains("UDP 1 192.0.2.1 40000\r\n"));
    EXPECT_TRUE(body.contains("UDP 0.5 198.51.100.9 40000\r\n"));
    EXPECT_TRUE(body.contains("UDP 0.3 192.0.2.50 50000\r\n"));
    // Port 50001 is the RTCP component, known only from the second allocation. An INVITE sent
    // after the first one would lack this line.
    EXPECT_TRUE(body.contains("UDP 0.3 192.0.2.50 50001\r\n"));
    EXPECT_FALSE(call_messages.back().from.epid.empty());
    // The time-out that sends the INVITE without relays must have been stopped by the allocation.
    // Five seconds is longer than the waits of the next two tests, so a timer left running would
    // show as a second INVITE.
    clock.advance_ms(5000);
    EXPECT_EQ(invites(), 1);
}

TEST_F(ocs_media, without_a_relay_the_call_goes_out_plain_after_a_second) {
    registrations[0].ocs.media_relay = {};
    const int index = dial();
    // Both sides of the limit are checked: nothing at 999 ms, the INVITE at 1000 ms.
    clock.advance_ms(999);
    EXPECT_EQ(invites(), 0);
    clock.advance_ms(1);
    ASSERT_EQ(invites(), 1);
    EXPECT_FALSE(call_messages.back().body.contains("candidate"));
    // The call falls back to an ordinary one for good, although the identity is still of the OCS
    // type.
    EXPECT_FALSE(calls[index].is_ocs());
}

// A silent relay, or one answered only by strangers: the call goes out after the wait all the same.
TEST_F(ocs_media, forged_allocate_answers_change_nothing) {
    const int index = dial();
    // One request for RTP and one for RTCP, in that order. The test answers only the first, so the
    // allocation as a whole never completes.
    const std::vector<tunnelled> requests = sent_stun();
    ASSERT_EQ(requests.size(), 2u);
    const stun_packet& rtp = requests[0].packet;

    // The right transaction id from the wrong address. The next packet is the reverse, the right
    // address with a wrong id, so each condition is tested on its own.
    tunnel(index, at("203.0.113.66", 3478), challenge_to(rtp).serialize());
    stun_packet wrong_id = challenge_to(rtp);
    wrong_id.transaction_id = str('x', 16);
    tunnel(index, relay_address, wrong_id.serialize());
    EXPECT_TRUE(sent_stun().empty());

    tunnel(index, relay_address, challenge_to(rtp).serialize());
    EXPECT_EQ(sent_stun().size(), 1u);
    tunnel(index, relay_address, challenge_to(rtp).serialize()); // a second challenge is not answered
    EXPECT_TRUE(sent_stun().empty());

    // The success comes from a stranger, so the relayed address in it must not be taken over, even
    // though the call is now waiting for such an answer.
    tunnel(index, at("203.0.113.66", 3478), success_to(rtp, relayed_rtp).serialize());
    EXPECT_FALSE(calls[index].ice.rtp_turn.is_ready());
    // No allocation was granted, so only the time-out can have sent this INVITE.
    clock.advance_ms(4000);
    EXPECT_EQ(invites(), 1);
}

// The 200 of an incoming call waits for the relays, then carries our candidates and the checks begin.
TEST_F(ocs_media, an_answered_incoming_call_sends_its_200_once_the_relays_are_there) {
    const std::string offer = sdp_body("m=audio 6000 RTP/AVP 0\r\n"
                                       "a=candidate:YWJj 1 cGFzcw UDP 1 192.0.2.30 6000\r\n"
                                       "a=candidate:YWJj 2 cGFzcw UDP 1 192.0.2.30 6001\r\n",
                                       "192.0.2.30");
    sip_message invite = received(with_body("INVITE sip:alice@192.0.2.1 SIP/2.0\r\n"
                                            "Via: SIP/2.0/UDP 192.0.2.20:5060;branch=z9hG4bK-i1\r\n"
                                            "From: <sip:bob@192.0.2.20>;tag=bt1\r\n"
                                            "To: <sip:alice@192.0.2.10>;tag=our1\r\n"
                                            "Call-ID: c1@192.0.2.20\r\nCSeq: 1 INVITE\r\n"
                                            "Contact: <sip:bob@192.0.2.20>\r\n",
                                            offer));
    const int index = call::find_free_call();
    calls[index].setup_call(invite, 0);
    // The two candidate lines share their id and differ only in the component, 1 for RTP and 2 for
    // RTCP, so they make a single remote candidate.
    ASSERT_EQ(calls[index].ice.remote_candidates.size(), 1);
    port_ready(index);
    calls[index].set_channel_for_incoming_call(0);
    calls[index].handset_ring();
    calls[index].handset_answer();
    // The handset has answered but the SDP of the 200 would still lack the relayed addresses. The
    // flag remembers that the answer is owed.
    EXPECT_TRUE(calls[index].ice.answer_pending);
    const std::vector<int> before = statuses();
    EXPECT_TRUE(std::find(before.begin(), before.end(), 200) == before.end());

    allocate(index);
    const std::vector<int> sent = statuses();
    ASSERT_TRUE(std::find(sent.begin(), sent.end(), 200) != sent.end());
    EXPECT_TRUE(call_messages.back().body.contains("a=candidate:"));
    // Permissions for both remote components go to the relay; the first check to the far end.
    int permissions = 0, checks = 0;
    for (const tunnelled& out : sent_stun()) {
        // Permission requests are addressed to the relay and checks straight to the far end, so
        // both the type and the destination must fit for a packet to count.
        permissions += out.packet.type == stun::send_request && out.peer == relay_address;
        checks += out.packet.type == stun::binding_request && out.peer == peer_media;
    }
    EXPECT_GE(permissions, 2);
    // The clock has not moved since the allocation, so no repetition can be among the packets and
    // the count must be exact.
    EXPECT_EQ(checks, 1);
}

// A call taken over by Replaces names its candidates in its 200, even when the INVITE named none.
TEST_F(ocs_media, a_replacing_call_waits_for_the_relays_and_answers_with_its_candidates) {
    // This offer names no candidates, so the call needs no relay: its 200 goes out as soon as the
    // handset answers and no STUN is sent.
    sip_message first = received(request_in_dialog("INVITE", 1, "", sdp_body("m=audio 5004 RTP/AVP 0\r\n")));
    const int replaced = call::find_free_call();
    calls[replaced].setup_call(first, 0);
    port_ready(replaced);
    calls[replaced].set_channel_for_incoming_call(0);
    calls[replaced].handset_ring();
    calls[replaced].handset_answer();
    ASSERT_EQ(statuses().back(), 200);
    EXPECT_TRUE(sent_stun().empty());
    // Without this the 200 of the first call would be found below, where none may have been sent
    // yet.
    call_messages.clear();

    // The header names the first call by its Call-ID and both tags, which puts the new call into
    // state_replacing. It needs no ringing and no handset_answer(): only the relays hold up its
    // 200.
    sip_message invite = received(replacing_invite("c1@192.0.2.20;to-tag=our1;from-tag=bt1"));
    const int index = call::find_free_call();
    calls[index].setup_call(invite, 0);
    ASSERT_EQ(calls[index].state(), call::state_replacing);
    port_ready(index);
    const std::vector<int> before = statuses();
    EXPECT_TRUE(std::find(before.begin(), before.end(), 200) == before.end());
    allocate(index);
    ASSERT_FALSE(last().is_request);
    EXPECT_EQ(last().status, 200);
    // The Call-ID of the new INVITE, not the c1 of the call being replaced.
    EXPECT_EQ(last().call_id, "c9@192.0.2.40");
    EXPECT_TRUE(last().body.contains("UDP 0.3 192.0.2.50 50000\r\n"));
}

TEST_F(ocs_media, an_ordinary_call_answers_a_binding_request_through_the_socket_it_came_on) {
    user_pbxtype[0] = "";
    const int index = dial();
    media_commands();
    const stun_packet request(stun::binding_request, "0123456789abcdef");
    // The request comes in on the RTCP socket on purpose. An answer sent by the default, RTP,
    // would fail the check of the tag below.
    tunnel(index, peer_media, stun_packet(request).serialize(), TLV_RTCP);
    const std::vector<tunnelled> answers = sent_stun();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].tag, TLV_RTCP);
    EXPECT_EQ(answers[0].peer, peer_media);
    EXPECT_EQ(answers[0].packet.type, stun::binding_response);
    EXPECT_EQ(answers[0].packet.transaction_id, request.transaction_id);
    str address;
    int port = 0;
    // The mapped address must be the source of the request, since that is what the asking side
    // wants to learn.
    stun_packet::conv_adr(answers[0].packet.attribute(stun::mapped_address), address, port);
    EXPECT_EQ(ip_port(address, port), peer_media);
}

// A Data Indication is unwrapped once, from the relay; what it carries is handled as from its inner source.
TEST_F(ocs_media, only_the_relays_indications_are_unwrapped_and_only_once) {
    const int index = dial();
    allocate(index);
    sent_stun();
    const str inner = stun_packet(stun::binding_request, "0123456789abcdef").serialize();
    // Wraps data as the relay does for a packet it received from the given address, which travels
    // in the remote address attribute.
    auto indication = [](const str& data, const ip_port& from) {
        stun_packet wrapped(stun::data_indication, str());
        wrapped.attributes.insert(stun::remote_address, stun_packet::get_adr(from.address, from.port, 1));
        wrapped.attributes.insert(stun::data, data);
        return wrapped.serialize();
    };
    tunnel(index, at("203.0.113.66", 3478), indication(inner, peer_media));
    // Here the relay's own wrapper holds a second one. The outer is removed and the inner, now
    // coming from peer_media, is dropped. Unwrapping twice would send an answer to 203.0.113.77.
    tunnel(index, relay_address, indication(indication(inner, at("203.0.113.77", 9)), peer_media));
    EXPECT_TRUE(sent_stun().empty());

    tunnel(index, relay_address, indication(inner, peer_media));
    const std::vector<tunnelled> answers = sent_stun();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].peer, peer_media);
}

TEST_F(ocs_media, a_hang_up_releases_the_relays_and_stops_every_timer) {
    const int index = dial();
    allocate(index);
    sent_stun();
    calls[index].handset_hangup();
    const std::vector<tunnelled> releases = sent_stun();
    ASSERT_EQ(releases.size(), 2u);
    for (const tunnelled& release : releases) {
        EXPECT_EQ(release.packet.type, stun::allocate_request);
        // An allocate request with a lifetime of 0 gives the allocation back; RTP and RTCP each
        // need their own.
        EXPECT_EQ(release.packet.attribute(stun::lifetime), stun_packet::get_int(0));
        EXPECT_EQ(release.peer, relay_address);
    }
    call_messages.clear();
    // Twenty seconds covers the time-out for the relays and several keep-alive periods of five
    // seconds, so any timer left running would send something.
    clock.advance_ms(20000);
    EXPECT_TRUE(sent_stun().empty());
    EXPECT_EQ(invites(), 0);
}

// A BYE from the far end, a failed call or a clean-up timer clears the record without a hang-up: the
// relays go back to the server all the same.
TEST_F(ocs_media, a_call_cleared_without_a_hang_up_releases_its_relays) {
    const int index = dial();
    allocate(index);
    sent_stun();
    calls[index].clear();
    const std::vector<tunnelled> releases = sent_stun();
    ASSERT_EQ(releases.size(), 2u);
    for (const tunnelled& release : releases)
        EXPECT_EQ(release.packet.attribute(stun::lifetime), stun_packet::get_int(0));
}

// The far end answers with candidates that never answer a check: the call keeps its media where the SDP
// put it, and sends no re-INVITE naming a pair that does not exist.
TEST_F(ocs_media, checks_without_an_answer_leave_the_media_and_the_dialog_alone) {
    const int index = dial();
    allocate(index);
    // A copy, because the ACK and anything later is added to call_messages while the response is
    // still being built from it.
    const sip_message invite = call_messages.back();
    sip_message response(200, "OK", invite);
    response.local = false;
    response.to.parse();
    response.to.tag = "far1";
    response.to.changed = true;
    response.content_type = c_application_sdp;
    response.body = str(sdp_body("m=audio 6000 RTP/AVP 8\r\n"
                                 "a=candidate:YWJj 1 cGFzcw UDP 1 192.0.2.30 6000\r\n"
                                 "a=candidate:YWJj 2 cGFzcw UDP 1 192.0.2.30 6001\r\n",
                                 "192.0.2.30"));
    calls[index].process_response(response);
    ASSERT_EQ(calls[index].state(), call::state_connected);
    const std::vector<tunnelled> first = sent_stun();
    ASSERT_FALSE(first.empty());
    // Permissions and checks may go out in either order, so the first packet may be of either
    // kind.
    EXPECT_EQ(first[0].packet.type == stun::binding_request || first[0].packet.type == stun::send_request,
              true);
    const ip_port before = calls[index].remote_rtp;

    call_messages.clear();
    // Nobody answers a check, and ten seconds is well past the last repetition, 1500 ms after the
    // first.
    clock.advance_ms(10000);
    EXPECT_TRUE(calls[index].ice.ice_active);
    EXPECT_EQ(calls[index].remote_rtp, before);
    EXPECT_EQ(invites(), 0);
}

TEST_F(ocs_media, retransmissions_repeat_the_pair_of_their_own_call) {
    // Two calls run at once, but only the second starts its checks. A timer that used the wrong
    // record would show through the port.
    const int first = dial(1), second = dial(2);
    for (const int index : {first, second}) {
        ice_ocs_data& ice = calls[index].ice;
        // The pairs are made by hand, without an allocation. Adding the index to the ports gives
        // each call a pair of its own.
        ice.local_candidates.push_back(
            ice_candidate(true, at("192.0.2.1", 40000 + index), {}, "1", 1, ice_candidate::addr_host));
        ice.remote_candidates.push_back(
            ice_candidate(true, at("192.0.2.30", 6000 + index), {}, "1", 1, ice_candidate::addr_host));
        ice.candidate_pairs.pair_up_ice_candidates(ice.local_candidates, ice.remote_candidates, ice);
    }
    calls[second].start_check_connectivity();
    media_commands();
    clock.advance_ms(100);
    const std::vector<tunnelled> repeated = sent_stun();
    ASSERT_EQ(repeated.size(), 1u);
    EXPECT_EQ(repeated[0].peer, at("192.0.2.30", 6000 + second));
    // 100, 300, 700 and 1500 ms after the first, and no more.
    clock.advance_ms(1400 + 3000);
    // The gaps double: 100, 200, 400, 800. The first repetition was read above, which leaves those
    // at 300, 700 and 1500 ms. A fifth would be due at 3100 ms, inside the 4500 ms that have
    // passed by now.
    EXPECT_EQ(sent_stun().size(), 3u);
}

TEST_F(ocs_media, a_held_call_keeps_its_path_open_every_five_seconds) {
    const int index = dial();
    calls[index].held = true;
    // While the call is held the keep-alive goes to this address instead of the current remote
    // one.
    calls[index].held_remote_rtp = peer_media;
    calls[index].start_keep_alive_timeout();
    media_commands();
    clock.advance_ms(5000);
    std::vector<tunnelled> sent = sent_stun();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].peer, peer_media);
    EXPECT_EQ(sent[0].packet.attribute(stun::message_integrity), str('\0', 20));
    // The running timer finds the call no longer held and sends nothing; ten seconds would have
    // been two more periods.
    calls[index].held = false;
    clock.advance_ms(10000);
    EXPECT_TRUE(sent_stun().empty());

    // The same destinations send no new RTP set-up.
    calls[index].set_ocs_established_media(calls[index].remote_rtp, calls[index].remote_rtcp);
    EXPECT_TRUE(media_commands(CMD_SETUP_RTP).empty());
}

} // namespace
