/*
 * Sends commands straight to dispatch_command and checks what the handlers do with them. Results
 * show in three places: replies and log lines that reach the command_capture socket, the state of
 * the global channels, and packets arriving at a peer socket. Call indexes and slots count from 0
 * in commands but from 1 in most log lines, so call 3 is logged as call 4.
 */
#include <algorithm>

#include "tests/unit/support/support.h"
#include "tests/unit/voxpipe/shell/command_capture.h"
#include "voxpipe/channel/channel.h"
#include "voxpipe/shell/dispatch.h"
#include "voxpipe/shell/handlers.h"

namespace {

// The callhub member is constructed before the constructor body runs and destroyed after the
// destructor body, so its sockets are open whenever the channels are touched. The channels are
// global and outlive a test, which is why init() runs on each of them at the end.
class handlers_test : public testing::Test {
protected:
    handlers_test() {
        for (int call = 0; call < channel_count; ++call) channels[call].set_id(call);
    }
    ~handlers_test() override {
        for (channel& media : channels) media.init();
    }

    // Passes the current control address as the sender and bypasses on_command, so session and
    // sender checks play no part here.
    void run(int code, const str& parameters) { dispatch_command(code, parameters, qord_adr); }

    command_capture callhub;
};

TEST_F(handlers_test, a_port_request_is_answered_with_a_pair_from_the_range) {
    // The range starts at an odd port, but RTP must get an even one with RTCP just above it: 40002
    // is the lowest possible pair.
    run(CMD_SETUP_PORT, cmd_get_tlv_short(TLV_CALL, 2) + cmd_get_tlv_short(TLV_PORT_START, 40001) +
                            cmd_get_tlv_short(TLV_PORT_END, 40100) +
                            cmd_get_tlv_str(TLV_CALL_ID, "abc@host"));
    const auto ready = callhub.next();
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->code, CMD_PORT_READY);
    EXPECT_EQ(ready->parameters.leftstr(6), cmd_get_tlv_short(TLV_CALL, 2)); // the call comes first
    const int rtp = ready->get_short(TLV_RTP);
    EXPECT_EQ(rtp % 2, 0);
    EXPECT_GE(rtp, 40002);
    EXPECT_LT(rtp, 40100);
    EXPECT_EQ(ready->get_short(TLV_RTCP), rtp + 1);
    EXPECT_TRUE(callhub.logged(str::sprintf("Open RTP port %d and RTCP port %d", rtp, rtp + 1).c_str()));

    // There are eight channels, so index 8 is the first one out of range, and no reply may come.
    run(CMD_SETUP_PORT, cmd_get_tlv_short(TLV_CALL, 8));
    EXPECT_FALSE(callhub.next(200));
}

TEST_F(handlers_test, a_port_request_without_a_range_searches_the_dynamic_ports) {
    run(CMD_SETUP_PORT, cmd_get_tlv_short(TLV_CALL, 0));
    const auto ready = callhub.next();
    ASSERT_TRUE(ready);
    EXPECT_GE(ready->get_short(TLV_RTP), 49152);
}

TEST_F(handlers_test, the_rtp_set_up_maps_each_codec_and_reads_the_send_codec_the_other_way_round) {
    // The send codec 0802 has the remote number first, giving local 2 and remote 8, while the map
    // entry 0208 has the local one first and means the same pair. 05C8 shows that the byte is read
    // unsigned: 200, not -56. The map parameter may be repeated, and each one counts.
    run(CMD_SETUP_RTP, cmd_get_tlv_short(TLV_CALL, 1) + cmd_get_tlv_str(TLV_SEND_CODEC, from_hex("0802")) +
                           cmd_get_tlv_str(TLV_CODEC_MAP, from_hex("0100")) +
                           cmd_get_tlv_str(TLV_CODEC_MAP, from_hex("0208")) +
                           cmd_get_tlv_str(TLV_CODEC_MAP, from_hex("05C8")) +
                           cmd_get_tlv_short(TLV_PTIME, 5));
    EXPECT_TRUE(callhub.logged("Send codec local 2 remote 8"));
    EXPECT_TRUE(callhub.logged("Map codec 1 to 0"));
    EXPECT_TRUE(callhub.logged("Map codec 2 to 8"));
    EXPECT_TRUE(callhub.logged("Map codec 5 to 200"));
    EXPECT_EQ(channels[1].get_ptime(), 10); // below 10 ms, a packet would hold no frame
}

TEST_F(handlers_test, a_channel_joins_and_leaves_its_slot) {
    run(CMD_SETUP_DEVICE, cmd_get_tlv_short(TLV_CALL, 3) + cmd_get_tlv_short(TLV_TDM_SLOT, 1));
    EXPECT_EQ(channels[3].get_tdm_slot(), 1);
    EXPECT_TRUE(callhub.logged("Set channel 2 for call 4"));

    // Slot 4 is stored like the others, yet the handler reports a reset instead of a join.
    run(CMD_SETUP_DEVICE, cmd_get_tlv_short(TLV_CALL, 3) + cmd_get_tlv_short(TLV_TDM_SLOT, 4));
    EXPECT_EQ(channels[3].get_tdm_slot(), 4);
    EXPECT_TRUE(callhub.logged("Reset channel for call 4"));

    // The size is copied because all_logs() returns a reference to a vector that goes on growing.
    // A command that names no call must add no line to it.
    const size_t lines = callhub.all_logs().size();
    run(CMD_SETUP_DEVICE, cmd_get_tlv_short(TLV_TDM_SLOT, 1));
    EXPECT_EQ(callhub.all_logs().size(), lines);
}

TEST_F(handlers_test, bad_call_indexes_are_named_where_the_command_says_so) {
    run(CMD_END, cmd_get_tlv_short(TLV_CALL, 9));
    EXPECT_TRUE(callhub.logged("INVALID call index in CMD_END"));
    run(CMD_PLAYBACK_TONE, cmd_get_tlv_short(TLV_TONE, 1));
    EXPECT_TRUE(callhub.logged("No playback channel found"));
}

TEST_F(handlers_test, a_tone_starts_and_stops) {
    run(CMD_PLAYBACK_TONE, cmd_get_tlv_short(TLV_CALL, 0) + cmd_get_tlv_short(TLV_TONE_TABLE, 2) +
                               cmd_get_tlv_short(TLV_TONE, TONE_RINGBACK));
    EXPECT_TRUE(callhub.logged("Playback on channel 1"));
    EXPECT_TRUE(callhub.logged("Synth 400 450 0 3200 1600 3200 16000 16"));
    // Without a tone parameter the same command stops the playback.
    run(CMD_PLAYBACK_TONE, cmd_get_tlv_short(TLV_CALL, 0) + cmd_get_tlv_short(TLV_TONE_TABLE, 2));
    EXPECT_TRUE(callhub.logged("Clear playback on channel 1"));
}

TEST_F(handlers_test, a_tunnelled_packet_leaves_from_the_rtp_socket_only_when_both_are_given) {
    run(CMD_SETUP_PORT, cmd_get_tlv_short(TLV_CALL, 4));
    const auto ready = callhub.next();
    ASSERT_TRUE(ready);

    const descriptor peer = utils::open_loopback_socket(0);
    const ip_port peer_address = utils::get_sockname(peer);
    // With both payloads given, only the RTP one is sent. "turn" must never arrive, which the last
    // receive confirms by waiting its full two seconds for nothing.
    run(CMD_TUNNEL_RTP, cmd_get_tlv_short(TLV_CALL, 4) + cmd_get_tlv_ip_port(TLV_RTP_ADDRESS, peer_address) +
                            cmd_get_tlv_str(TLV_RTP, "stun") + cmd_get_tlv_str(TLV_RTCP, "turn"));
    run(CMD_TUNNEL_RTP, cmd_get_tlv_short(TLV_CALL, 4) + cmd_get_tlv_ip_port(TLV_RTP_ADDRESS, peer_address) +
                            cmd_get_tlv_str(TLV_RTCP, "rtcp"));

    // Gives an empty string on a timeout and then leaves sender as it was.
    const auto receive = [&](ip_port& sender) {
        pollfd waiting{peer, POLLIN, 0};
        return poll(&waiting, 1, 2000) > 0 ? utils::recv_udp_packet4(peer, sender) : str();
    };
    ip_port sender;
    EXPECT_EQ(receive(sender), "stun");
    EXPECT_EQ(sender.port, ready->get_short(TLV_RTP));
    EXPECT_EQ(receive(sender), "rtcp");
    EXPECT_EQ(sender.port, ready->get_short(TLV_RTCP));
    EXPECT_EQ(receive(sender), "");
}

TEST_F(handlers_test, the_state_dump_covers_every_channel_counting_from_1) {
    run(CMD_SETUP_RTP, cmd_get_tlv_short(TLV_CALL, 2) +
                           cmd_get_tlv_ip_port(TLV_RTP_ADDRESS, {utils::compact_ip("192.0.2.7"), 4000}));
    run(CMD_SETUP_DEVICE, cmd_get_tlv_short(TLV_CALL, 2) + cmd_get_tlv_short(TLV_TDM_SLOT, 1));
    run(CMD_DUMP_STATE, cmd_get_tlv_short(TLV_CALL, 0));
    const auto& lines = callhub.all_logs();
    const auto dump = std::find(lines.begin(), lines.end(), "----------dump state-------------");
    // This must stop the test when the header is missing, since dump + 1 below would step past the
    // end.
    ASSERT_NE(dump, lines.end());
    // Takes everything after the header, so a surplus line fails the comparison as well as a
    // missing one. Call 2 in slot 1 appears as Channel=3 slot=2.
    const std::vector<std::string> channel_lines(dump + 1, lines.end());
    EXPECT_EQ(channel_lines,
              (std::vector<std::string>{"Channel=1", "Channel=2", "Channel=3 slot=2 RTP=192.0.2.7:4000",
                                        "Channel=4", "Channel=5", "Channel=6", "Channel=7", "Channel=8"}));
}

} // namespace
