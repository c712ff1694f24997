// The command link against a media process played by a UDP socket of the test.
#include <poll.h>

#include "callhub/call/call.h"
#include "callhub/shell/command_link.h"
#include "callhub/shell/settings/setting_table.h"
#include "runtime/log/log_buffer.h"
#include "runtime/net/socket.h"
#include "tests/unit/support/support.h"

namespace {

// Joins the units in the order given and wraps them in an outer unit whose tag is the command
// code. With no units the outer one has an empty value, which is how a session start looks.
str command(int code, std::initializer_list<str> units) {
    str parameters;
    for (const str& unit : units) parameters += unit;
    return cmd_get_tlv_str(code, parameters);
}

// Plays the media process for one test. The order in the constructor matters: media_adr must hold
// the address of the test's socket before the link opens, because opening already sends the first
// command there.
struct command_link_test : testing::Test {
    command_link_test() {
        apply_setting_defaults();
        media = utils::open_loopback_socket(0);
        media_adr = utils::get_sockname(media);
        EXPECT_TRUE(open_command_link(0));
        // Checks the session start and also takes it off the queue; left there, it would be what
        // the first received() of each test returns.
        EXPECT_EQ(received(), command(CMD_START_SESSION, {}));
    }

    // What the media process got next; empty when nothing came within a second.
    str received() {
        // A timeout makes poll return 0 and an error -1, and both end in an empty string. A
        // missing datagram thus shows up as a failed comparison, not as a test that hangs.
        pollfd ready{media, POLLIN, 0};
        if (poll(&ready, 1, 1000) != 1) return {};
        ip_port sender;
        return utils::recv_udp_packet4(media, sender);
    }

    void send_to_callhub(const str& datagram) {
        // Leaves from the media socket, so the sender address is the one stored in media_adr. The
        // target is asked from command_fd because the link was opened on port 0 and the system
        // picked the number.
        utils::send_udp_packet(media, utils::get_sockname(command_fd), datagram);
    }

    // Serves what the command socket has, as the main loop would.
    void serve() {
        pollfd ready{command_fd, POLLIN, 0};
        // A failed ASSERT returns from serve() only; the test that called it goes on to its own
        // expectations.
        ASSERT_EQ(poll(&ready, 1, 1000), 1);
        process_command();
    }

    descriptor media;
};

TEST_F(command_link_test, call_commands_carry_their_parameters_in_order) {
    // Lambdas without captures convert to plain function pointers, so the table can hold one call
    // for each expected datagram. Whole datagrams are compared, which makes the order of the units
    // part of the check: a call id, where there is one, stands between the port range and the TOS
    // unit. Resetting a channel has no command of its own but is a device set-up with slot 4.
    const struct {
        void (*send)();
        str expected;
    } cases[] = {
        {[] { cmd_setup_port(3, ""); },
         command(CMD_SETUP_PORT, {cmd_get_tlv_short(TLV_CALL, 3), cmd_get_tlv_short(TLV_PORT_START, 49152),
                                  cmd_get_tlv_short(TLV_PORT_END, 65534), cmd_get_tlv_short(TLV_TOS, 160)})},
        {[] { cmd_setup_port(1, "abc@host"); },
         command(CMD_SETUP_PORT,
                 {cmd_get_tlv_short(TLV_CALL, 1), cmd_get_tlv_short(TLV_PORT_START, 49152),
                  cmd_get_tlv_short(TLV_PORT_END, 65534), cmd_get_tlv_str(TLV_CALL_ID, "abc@host"),
                  cmd_get_tlv_short(TLV_TOS, 160)})},
        {[] { cmd_setup_rtp(2); }, command(CMD_SETUP_RTP, {cmd_get_tlv_short(TLV_CALL, 2)})},
        {[] { cmd_setup_device(0, 3); },
         command(CMD_SETUP_DEVICE, {cmd_get_tlv_short(TLV_CALL, 0), cmd_get_tlv_short(TLV_TDM_SLOT, 3)})},
        {[] { cmd_reset_channel(7); },
         command(CMD_SETUP_DEVICE, {cmd_get_tlv_short(TLV_CALL, 7), cmd_get_tlv_short(TLV_TDM_SLOT, 4)})},
        {[] { cmd_reset_call(5, true); },
         command(CMD_END, {cmd_get_tlv_short(TLV_CALL, 5), cmd_get_tlv_str(TLV_RTCP_XR, "")})},
        {[] { cmd_reset_call(5, false); }, command(CMD_END, {cmd_get_tlv_short(TLV_CALL, 5)})},
        {[] { cmd_dump_state(4); }, command(CMD_DUMP_STATE, {cmd_get_tlv_short(TLV_CALL, 4)})},
        {[] { cmd_send_dtmf(6, dtmf_hash); },
         command(CMD_SEND_DTMF, {cmd_get_tlv_short(TLV_CALL, 6), cmd_get_tlv_short(TLV_DTMF, 11)})},
        {[] { cmd_playback_tone(1, TONE_BUSY); },
         command(CMD_PLAYBACK_TONE, {cmd_get_tlv_short(TLV_CALL, 1), cmd_get_tlv_short(TLV_TONE_TABLE, 1),
                                     cmd_get_tlv_short(TLV_TONE, 2)})},
        {[] { send_log_level(); }, command(CMD_LOG_LEVEL, {cmd_get_tlv_short(TLV_LEVEL, 5)})},
    };
    for (const auto& c : cases) {
        // Each command is read back before the next is sent, so one wrong datagram does not shift
        // the comparisons after it.
        c.send();
        EXPECT_EQ(received(), c.expected);
    }
}

TEST_F(command_link_test, rtp_set_up_names_the_send_codec_and_every_payload_type) {
    const ip_port rtp{utils::compact_ip("192.0.2.1"), 4000}, rtcp{utils::compact_ip("192.0.2.1"), 4001};
    // Maps payload types to codecs, which need not be equal: PCMA has payload type 8 and codec
    // number 2.
    smap<int, int> payload_map;
    payload_map.insert(0, CODEC_PCMU);
    payload_map.insert(8, CODEC_PCMA);
    payload_map.insert(101, CODEC_TELEPHONE_EVENT);
    const str head = cmd_get_tlv_short(TLV_CALL, 2) + cmd_get_tlv_ip_port(TLV_RTP_ADDRESS, rtp) +
                     cmd_get_tlv_ip_port(TLV_RTCP_ADDRESS, rtcp);
    // The bytes in a map unit are codec, then payload type, so PCMA is 02 08; the send codec unit
    // has them the other way round, 08 02. Telephone events get no map unit, and their payload
    // type 101 travels in the DTMF unit.
    const str map = cmd_get_tlv_str(TLV_CODEC_MAP, from_hex("01 00")) +
                    cmd_get_tlv_str(TLV_CODEC_MAP, from_hex("02 08")) + cmd_get_tlv_char(TLV_DTMF, 101);

    cmd_setup_rtp(2, rtp, rtcp, CODEC_PCMA, payload_map, "", "", "", 0, "");
    EXPECT_EQ(received(),
              command(CMD_SETUP_RTP, {head, cmd_get_tlv_str(TLV_SEND_CODEC, from_hex("08 02")), map}));

    // G729 is not in the map, so its payload type byte is 0 beside codec 3. Only the remote key is
    // given here, and then neither key, tag length nor MKI is sent, although a tag length of 10
    // was passed.
    cmd_setup_rtp(2, rtp, rtcp, CODEC_G729, payload_map, "voip-metrics", str('R', 30), "", 10, "");
    EXPECT_EQ(received(), command(CMD_SETUP_RTP, {head, cmd_get_tlv_str(TLV_SEND_CODEC, from_hex("00 03")),
                                                  map, cmd_get_tlv_str(TLV_RTCP_XR, "voip-metrics")}));

    // Raised before the call with both keys, so that the loop below searches a detailed log for
    // the local key. In the arguments the remote key comes before the local one; in the datagram
    // the local one comes first. An empty MKI is still sent once both keys are there.
    log_level[LOG_SIP_CALL] = 9;
    cmd_setup_rtp(2, rtp, rtcp, CODEC_PCMU, payload_map, "", str('R', 30), str('L', 30), 4, "");
    EXPECT_EQ(received(),
              command(CMD_SETUP_RTP, {head, cmd_get_tlv_str(TLV_SEND_CODEC, from_hex("00 01")), map,
                                      cmd_get_tlv_str(TLV_LOCAL_KEY, str('L', 30)),
                                      cmd_get_tlv_str(TLV_REMOTE_KEY, str('R', 30)),
                                      cmd_get_tlv_char(TLV_TAG_LENGTH, 4), cmd_get_tlv_str(TLV_MKI, "")}));
    for (int i = 0; i < log_len(); ++i)
        EXPECT_THAT(to_string(get_log_html(i)), testing::Not(testing::HasSubstr("LLLL")));
}

TEST_F(command_link_test, the_answer_to_the_session_start_establishes_the_session) {
    EXPECT_FALSE(media_session_established);
    repeat_start_session();
    EXPECT_EQ(received(), command(CMD_START_SESSION, {}));
    // Counts repeats only: the start sent while the fixture opened the link is not included.
    EXPECT_EQ(counter_start_session_cmd, 1);

    // The answer to a repeated start frees the calls, which that media process does not know.
    calls[3].pd.set_state(call::state_dialing);
    // Goes through the socket, so the sender check and the parsing are both part of this test.
    send_to_callhub(command(CMD_START_SESSION, {}));
    serve();
    EXPECT_TRUE(media_session_established);
    EXPECT_EQ(calls[3].state(), call::state_free);
    // Once the session stands, a repeat does nothing, which the unchanged counter shows.
    repeat_start_session();
    EXPECT_EQ(counter_start_session_cmd, 1);
}

TEST_F(command_link_test, media_log_lines_pass_the_rtp_threshold) {
    log_level[LOG_RTP] = 5;
    log_clear();
    const str line6 = command(CMD_LOG, {cmd_get_tlv_short(TLV_LEVEL, 6), cmd_get_tlv_str(TLV_DATA, "six"),
                                        cmd_get_tlv_str(TLV_EXTRA, "more")});
    // Handed straight to on_command, without the socket. Level 6 is above the threshold of 5 and
    // is dropped; the same bytes are logged once the threshold is 6, so a line passes when its
    // level is not above the threshold.
    on_command(line6);
    EXPECT_EQ(log_len(), 0);
    log_level[LOG_RTP] = 6;
    on_command(line6);
    ASSERT_EQ(log_len(), 1);
    EXPECT_THAT(to_string(get_log_html(0)), testing::HasSubstr("[RTP:6]: six"));
    EXPECT_THAT(to_string(get_log_html(0)), testing::HasSubstr("more"));
}

TEST_F(command_link_test, a_short_datagram_does_not_disturb_the_next) {
    const str start = command(CMD_START_SESSION, {});
    // Both datagrams are cut off before their end, so the lengths inside them promise more than
    // arrived. Bytes kept from either would be put in front of the complete start that follows,
    // and the session would not be established.
    send_to_callhub(command(CMD_LOG, {cmd_get_tlv_str(TLV_DATA, "cut short")}).leftstr(5));
    serve();
    send_to_callhub(start.leftstr(3));
    serve();
    // The first three bytes of a session start must not count as one.
    EXPECT_FALSE(media_session_established);
    send_to_callhub(start);
    serve();
    EXPECT_TRUE(media_session_established);
}

TEST_F(command_link_test, a_tunnelled_packet_for_no_call_is_logged) {
    log_clear();
    // call_count is one past the last valid call number, the smallest value that a bounds check
    // has to turn away.
    on_command(command(CMD_TUNNEL_RTP, {cmd_get_tlv_short(TLV_CALL, call_count),
                                        cmd_get_tlv_str(TLV_RTP, str::x_00 + str::x_01)}));
    ASSERT_EQ(log_len(), 1);
    EXPECT_THAT(to_string(get_log_html(0)),
                testing::HasSubstr("call for RTP, RTCP message could not be found"));
}

TEST_F(command_link_test, only_the_media_process_is_heard) {
    // A second loopback socket differs from the media socket in its port alone, so comparing the
    // addresses without the ports would let this start through.
    const descriptor stranger = utils::open_loopback_socket(0);
    utils::send_udp_packet(stranger, utils::get_sockname(command_fd), command(CMD_START_SESSION, {}));
    serve();
    EXPECT_FALSE(media_session_established);
}

TEST(command_names, unknown_codecs_are_named_as_pcmu) {
    // 9 and -1 lie on either side of the named codecs, so the fallback is checked for numbers too
    // large and too small.
    const struct {
        int codec;
        const char* name;
    } cases[] = {{0, "l16/8000"},  {1, "pcmu/8000"}, {2, "pcma/8000"},    {3, "g729/8000"},
                 {4, "gsm/8000"},  {5, "g722/8000"}, {6, "g726-32/8000"}, {7, "telephone-event/8000"},
                 {9, "pcmu/8000"}, {-1, "pcmu/8000"}};
    for (const auto& c : cases) EXPECT_EQ(get_codec_name(c.codec), c.name) << c.codec;
}

TEST(command_link, without_a_socket_sending_fails) {
    // A plain TEST does not run the fixture, so no link has been opened here, and the failure is
    // reported as a negative return value.
    EXPECT_LT(send_command(cmd_get_tlv_str(CMD_START_SESSION, str())), 0);
}

} // namespace
