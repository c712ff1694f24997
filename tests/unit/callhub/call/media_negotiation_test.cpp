// The codec choice, the payload types, the SRTP keys and the offer and answer that a call builds.
#include "runtime/text/encoding.h"
#include "tests/unit/callhub/call/call_fixture.h"

namespace {

// An AES_CM_128 inline key joins a 16-byte master key and a 14-byte salt. Those 30 bytes fill
// exactly 40 base64 characters with no padding, so cutting the text at 20 characters gives 15
// whole bytes.
const std::string key_a = "WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz"; // 30 bytes
const std::string key_b = "MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkw"; // 30 bytes

// Drives one call slot directly: take() feeds it a peer's SDP, answer() renders the reply built
// from what take() agreed, and the tests then read the call's fields.
class negotiation : public call_test {
protected:
    void SetUp() override {
        call_test::SetUp();
        // Identity 0 is why the tests write their settings to index 0 of codec_preference,
        // user_payload_type, user_srtp and user_pbxtype.
        c.identity = 0;
        c.local_rtp_port = 40000;
        c.local_rtcp_port = 40001;
    }

    // Takes the body as the peer's SDP; true when a codec was agreed.
    bool take(const std::string& body, const str& type = c_application_sdp) {
        sip_message message;
        message.content_type = type;
        message.body = str(body);
        const int before = c.codec;
        // process_sdp skips a body equal to the last one it handled, so without this a repeated
        // body would agree nothing and be reported as a failure.
        c.last_body.clear();
        // Cleared first so that a codec left from an earlier round cannot pass for a new
        // agreement. When nothing is agreed the earlier codec is put back, so after a false result
        // c.codec holds what it held before.
        c.codec = codec_none;
        c.process_sdp(message);
        const bool agreed = c.codec != codec_none;
        if (!agreed) c.codec = before;
        return agreed;
    }

    std::vector<std::string> answer() {
        c.generate_sdp_answer();
        return sdp_lines(c.local_sdp.serialize());
    }

    call& c = calls[0];
};

TEST_F(negotiation, the_peers_order_decides_among_allowed_codecs) {
    const struct {
        const char* formats;
        // Codec numbers, not payload types: 0 is L16, 1 PCMU, 2 PCMA, 3 G.729, 4 GSM, 5 G.722 and
        // 6 G.726-32, with -1 for an unused slot. In the second row we prefer 2 over 1, yet the
        // peer's "0 8" puts PCMU first and PCMU wins.
        int allowed[7];
        int expected;
    } cases[] = {
        {"18 0 8", {1, 2, 3, 4, 5, 6, 0}, codec_g729},
        {"0 8", {2, 1, -1, -1, -1, -1, -1}, codec_pcmu},
        {"8 0", {1, -1, -1, -1, -1, -1, -1}, codec_pcmu},   // PCMA not allowed
        {"10 2 9", {0, -1, -1, -1, -1, -1, -1}, codec_l16}, // 10 stands for 8 kHz L16
        {"2", {6, -1, -1, -1, -1, -1, -1}, codec_g726_32},  // and 2 for G.726-32
        {"3 18", {4, -1, -1, -1, -1, -1, -1}, codec_gsm},
        {"34 4 8", {2, -1, -1, -1, -1, -1, -1}, codec_pcma}, // unknown static types pass
        {"0", {2, -1, -1, -1, -1, -1, -1}, codec_none},
    };
    for (const auto& entry : cases) {
        std::copy(std::begin(entry.allowed), std::end(entry.allowed), codec_preference[0]);
        take(sdp_body(std::string("m=audio 5004 RTP/AVP ") + entry.formats + "\r\n"));
        EXPECT_EQ(c.codec == codec_none ? -1 : c.codec, entry.expected) << entry.formats;
        // Without this the last row would fail: take() agrees nothing there and would put back the
        // PCMA of the row before.
        c.codec = codec_none;
    }
}

TEST_F(negotiation, only_one_call_at_a_time_uses_g729) {
    calls[1].identity = 0;
    // The other call has to be in a connected state and hold G.729 for the codec to count as in
    // use. The peer's first choice, 18, is then passed over for its second, 0.
    calls[1].pd.set_state(call::state_connected);
    calls[1].codec = codec_g729;
    EXPECT_TRUE(take(sdp_body("m=audio 5004 RTP/AVP 18 0 8\r\n")));
    EXPECT_EQ(c.codec, codec_pcmu);

    slist<int> offer;
    c.codec = codec_none;
    c.get_codec_preference(offer);
    // The same order as the default offer "0 8 18 3 9 2 10 101", with only G.729 left out, so the
    // limit holds for offers as well as for answers.
    EXPECT_THAT(std::vector<int>(offer.begin(), offer.end()),
                ::testing::ElementsAre(codec_pcmu, codec_pcma, codec_gsm, codec_g722, codec_g726_32,
                                       codec_l16, codec_telephone_event));
}

TEST_F(negotiation, telephone_event_is_never_the_voice_codec) {
    EXPECT_FALSE(take(sdp_body("m=audio 5004 RTP/AVP 101\r\na=rtpmap:101 telephone-event/8000\r\n")));
    EXPECT_EQ(c.codec, codec_none);

    ASSERT_TRUE(take(sdp_body("m=audio 5004 RTP/AVP 101 8\r\na=rtpmap:101 telephone-event/8000\r\n")));
    EXPECT_EQ(c.codec, codec_pcma);
    // The voice codec moves to the front although the peer listed 101 first, and the event type
    // keeps the peer's number.
    EXPECT_THAT(answer(), ::testing::IsSupersetOf({"m=audio 40000 RTP/AVP 8 101",
                                                   "a=rtpmap:101 telephone-event/8000", "a=fmtp:101 0-15"}));
}

TEST_F(negotiation, a_dynamic_type_needs_an_8khz_rtpmap) {
    ASSERT_TRUE(take(sdp_body("m=audio 5004 RTP/AVP 97 0\r\na=rtpmap:97 G726-32/8000\r\n")));
    EXPECT_EQ(c.codec, codec_g726_32);
    EXPECT_EQ(c.codec_name, "G726-32/8000");
    // The answer has to use the peer's number 97, not the static type 2 that G.726-32 also has.
    EXPECT_THAT(answer(), ::testing::Contains("a=rtpmap:97 G726-32/8000"));

    // The name matches but the clock rate is 16000, so 97 is skipped and the next format, 0, is
    // taken.
    ASSERT_TRUE(take(sdp_body("m=audio 5004 RTP/AVP 97 0\r\na=rtpmap:97 G726-32/16000\r\n")));
    EXPECT_EQ(c.codec, codec_pcmu);
    EXPECT_FALSE(take(sdp_body("m=audio 5004 RTP/AVP 97\r\n"))); // no rtpmap at all
}

TEST_F(negotiation, other_streams_are_refused_in_the_offers_order) {
    ASSERT_TRUE(
        take(sdp_body("m=video 6000 RTP/AVP 31\r\nm=audio 5004 RTP/AVP 0\r\nm=audio 5006 RTP/AVP 0\r\n")));
    const std::vector<std::string> lines = answer();
    std::vector<std::string> media;
    for (const std::string& line : lines)
        if (line.starts_with("m=")) media.push_back(line);
    // A refused stream keeps its place and its formats and gets port 0. The second audio stream is
    // refused too, since one has already been taken.
    EXPECT_THAT(media, ::testing::ElementsAre("m=video 0 RTP/AVP 31", "m=audio 40000 RTP/AVP 0",
                                              "m=audio 0 RTP/AVP 0"));
    EXPECT_EQ(c.remote_rtp, ip_port(utils::compact_ip("192.0.2.20"), 5004));
    // With no a=rtcp line, RTCP goes to the port after RTP, here 5004 + 1.
    EXPECT_EQ(c.remote_rtcp, ip_port(utils::compact_ip("192.0.2.20"), 5005));
}

// RFC 3264, 6 and 8.2: the answer has a line for every offered stream; only the one we take has our port.
TEST_F(negotiation, the_first_live_audio_stream_is_taken_and_every_other_refused) {
    const struct {
        const char* name;
        std::string media;
        int port; // of the stream taken, 0 for none
        std::vector<std::string> answer;
    } cases[] = {
        {"refused stream first",
         "m=audio 0 RTP/AVP 0\r\nm=audio 5006 RTP/AVP 8\r\n",
         5006,
         {"m=audio 0 RTP/AVP 0", "m=audio 40000 RTP/AVP 8"}},
        {"refused stream with its own attributes",
         "m=audio 0 RTP/AVP 8\r\na=sendrecv\r\nm=audio 5006 RTP/AVP 0\r\n",
         5006,
         {"m=audio 0 RTP/AVP 8", "m=audio 40000 RTP/AVP 0"}},
        {"refused stream last",
         "m=audio 5004 RTP/AVP 0\r\nm=audio 0 RTP/AVP 8\r\n",
         5004,
         {"m=audio 40000 RTP/AVP 0", "m=audio 0 RTP/AVP 8"}},
        {"no codec in the first",
         "m=audio 5004 RTP/AVP 97\r\na=rtpmap:97 opus/48000/2\r\nm=audio 5006 RTP/AVP 0\r\n",
         5006,
         {"m=audio 0 RTP/AVP 97", "m=audio 40000 RTP/AVP 0"}},
        {"only refused streams", "m=audio 0 RTP/AVP 0\r\nm=video 0 RTP/AVP 31\r\n", 0, {}},
    };
    for (const auto& entry : cases) {
        // Reset so that a row which fails to set the address shows port 0 and not the port of the
        // row before.
        c.remote_rtp = {};
        const bool taken = take(sdp_body(entry.media));
        EXPECT_EQ(taken ? c.remote_rtp.port : 0, entry.port) << entry.name;
        // With no stream taken no answer is built, so the empty list in the last row is never
        // compared.
        if (!taken) continue;
        std::vector<std::string> media;
        for (const std::string& line : answer())
            if (line.starts_with("m=")) media.push_back(line);
        EXPECT_EQ(media, entry.answer) << entry.name;
    }
}

TEST_F(negotiation, the_lowest_tagged_supported_crypto_line_wins) {
    // The tags come in the order 2, 1, 0. Tag 0 is the lowest but names an unsupported suite, so
    // tag 1 wins over tag 2 although it is listed later.
    ASSERT_TRUE(take(sdp_body("m=audio 5004 RTP/SAVP 0\r\n"
                              "a=crypto:2 AES_CM_128_HMAC_SHA1_80 inline:" +
                              key_a +
                              "\r\n"
                              "a=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:" +
                              key_b +
                              "|2^31|7:2\r\n"
                              "a=crypto:0 F8_128_HMAC_SHA1_80 inline:" +
                              key_a + "\r\n")));
    EXPECT_EQ(c.crypto_tag, 1);
    // The _32 suite authenticates with 32 bits, which is 4 bytes.
    EXPECT_EQ(c.tag_length, 4);
    EXPECT_EQ(c.peer_key, utils::decode64(str(key_b)));
    // "7:2" means the value 7 in 2 bytes, high byte first. The explicit length is needed because
    // the leading zero byte would otherwise end the string.
    EXPECT_EQ(c.mki, str(std::string_view("\0\x07", 2)));
    EXPECT_EQ(c.own_key.length(), call::srtp_key_bytes); // a peer offering SRTP gets SRTP
    const std::vector<std::string> lines = answer();
    const std::string own = to_string(utils::encode64(c.own_key).rstrip('='));
    // The answer repeats the tag, suite, lifetime and MKI of the chosen line, but carries our own
    // key in place of the peer's.
    EXPECT_THAT(lines, ::testing::Contains("a=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:" + own + "|2^31|7:2"));
    EXPECT_THAT(lines, ::testing::Contains("m=audio 40000 RTP/SAVP 0"));
}

TEST_F(negotiation, savp_without_a_usable_key_is_refused) {
    const std::string cases[] = {
        "",                                                                          // no crypto line
        "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + key_a.substr(0, 20) + "\r\n", // 15 bytes
        "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + key_a + "|2^31|1:129\r\n",    // MKI too long
        "a=crypto:1 AES_F8_128_HMAC_SHA1_80 inline:" + key_a + "\r\n",               // suite
    };
    for (const std::string& crypto : cases) {
        EXPECT_FALSE(take(sdp_body("m=audio 5004 RTP/SAVP 0\r\n" + crypto))) << crypto;
        EXPECT_TRUE(c.peer_key.empty());
    }
    // An RTP/AVP stream with an unusable line runs in the clear as it says.
    ASSERT_TRUE(take(sdp_body("m=audio 5004 RTP/AVP 0\r\n" + cases[2])));
    EXPECT_EQ(c.tag_length, 0);
    EXPECT_TRUE(c.peer_key.empty());
}

TEST_F(negotiation, a_peer_that_sends_only_gets_no_rtp) {
    ASSERT_TRUE(take(sdp_body("m=audio 5004 RTP/AVP 0\r\na=sendonly\r\na=rtcp:7000\r\n")));
    // A zero port stops our RTP while the peer's real address waits in held_remote_rtp. RTCP still
    // runs, to the port 7000 given by a=rtcp.
    EXPECT_EQ(c.remote_rtp.port, 0);
    EXPECT_EQ(c.held_remote_rtp, ip_port(utils::compact_ip("192.0.2.20"), 5004));
    EXPECT_EQ(c.remote_rtcp, ip_port(utils::compact_ip("192.0.2.20"), 7000));
    // The direction is mirrored: the peer's sendonly is our recvonly.
    EXPECT_EQ(c.media_direction, sdp::recvonly);
    EXPECT_THAT(answer(), ::testing::Contains("a=recvonly"));
}

TEST_F(negotiation, a_body_is_negotiated_once_and_a_changed_one_again) {
    sip_message message;
    message.content_type = c_application_sdp;
    message.body = str(sdp_body("m=audio 5004 RTP/AVP 0\r\n"));
    // Called directly because take() clears last_body, which would hide the check for a repeated
    // body.
    c.process_sdp(message);
    EXPECT_EQ(media_commands(CMD_SETUP_RTP).size(), 1u);
    c.process_sdp(message);
    // This relies on media_commands handing over only what was queued since it was last asked;
    // otherwise the first setup would be counted again.
    EXPECT_TRUE(media_commands(CMD_SETUP_RTP).empty());
    message.body = str(sdp_body("m=audio 5008 RTP/AVP 0\r\n"));
    c.process_sdp(message);
    EXPECT_EQ(media_commands(CMD_SETUP_RTP).size(), 1u);
    EXPECT_EQ(c.remote_rtp.port, 5008);
}

TEST_F(negotiation, a_multipart_body_yields_its_sdp_part) {
    // The text part has to be skipped, and the lower-case header name and mixed-case type must
    // still match.
    const std::string body = "--b1\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
                             "--b1\r\ncontent-type: Application/SDP\r\n\r\n" +
                             sdp_body("m=audio 5004 RTP/AVP 8\r\n") + "\r\n--b1--\r\n";
    EXPECT_TRUE(take(body, "multipart/alternative; boundary=b1"));
    EXPECT_EQ(c.codec, codec_pcma);
}

TEST_F(negotiation, every_alternative_of_an_answer_is_read_as_the_answer) {
    // Puts the call in the state of waiting for an answer, which decides how the body below is
    // read.
    c.generate_sdp_offer();
    sip_message message;
    message.content_type = "multipart/alternative; boundary=b1";
    message.body = str("--b1\r\nContent-Type: application/sdp\r\n\r\n" +
                       sdp_body("m=audio 5004 RTP/AVP 97\r\na=rtpmap:97 opus/48000/2\r\n") +
                       "\r\n--b1\r\nContent-Type: application/sdp\r\n\r\n" +
                       sdp_body("m=audio 5006 RTP/AVP 8\r\n") + "\r\n--b1--\r\n");
    // The first alternative offers only opus and fails. The call must go on waiting through it, or
    // the second part would be taken for a new offer and set offer_pending.
    c.process_sdp(message);
    EXPECT_EQ(c.codec, codec_pcma);
    EXPECT_EQ(c.remote_rtp.port, 5006);
    EXPECT_FALSE(c.answer_expected);
    EXPECT_FALSE(c.answer_unusable);
    EXPECT_FALSE(c.offer_pending); // not an offer of the peer's own
}

TEST_F(negotiation, an_offer_lists_our_codecs_and_reports) {
    user_payload_type[0] = 101;
    c.generate_sdp_offer();
    const std::vector<std::string> lines = sdp_lines(c.local_sdp.serialize());
    EXPECT_THAT(lines, ::testing::IsSupersetOf({
                           "m=audio 40000 RTP/AVP 0 8 18 3 9 2 10 101",
                           "a=rtpmap:101 telephone-event/8000",
                           "a=fmtp:101 0-15",
                           "a=rtcp-xr:pkt-loss-rle pkt-dup-rle pkt-rcpt-times rcvr-rtt=sender "
                           "stat-summary=loss,dup,jitt voip-metrics",
                           "a=sendrecv",
                       }));
    EXPECT_TRUE(c.answer_expected);
    // user_srtp is not set here, so no key may appear in the offer.
    for (const std::string& line : lines) EXPECT_FALSE(line.starts_with("a=crypto")) << line;
}

TEST_F(negotiation, srtp_offers_follow_the_server_type) {
    user_srtp[0] = true;
    c.generate_sdp_offer();
    std::vector<std::string> lines = sdp_lines(c.local_sdp.serialize());
    const std::string key = to_string(utils::encode64(c.own_key).rstrip('='));
    EXPECT_THAT(lines, ::testing::Contains("a=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:" + key + "|2^31"));
    EXPECT_THAT(lines, ::testing::Contains(::testing::StartsWith("m=audio 40000 {x-pre-savp} ")));

    // Emptied so that the second offer has to make a key of its own, which ocs_key then reads
    // back.
    c.own_key.clear();
    user_pbxtype[0] = "ocs";
    c.generate_sdp_offer();
    lines = sdp_lines(c.local_sdp.serialize());
    const std::string ocs_key = to_string(utils::encode64(c.own_key).rstrip('='));
    // For this server type the suite changes to the 80-bit tag and an MKI is added, the value 1 in
    // 1 byte.
    EXPECT_THAT(lines,
                ::testing::Contains("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + ocs_key + "|2^31|1:1"));
}

TEST_F(negotiation, codec_texts_and_payload_types) {
    // Names match in any case, while digits are read as static payload types: "0" gives codec 1
    // (PCMU), and codec 0 (L16) comes from "10". Unknown names, unsupported types and dynamic
    // numbers give -1.
    const struct {
        const char* text;
        int codec;
    } names[] = {{"PCMU", 1}, {"pcma", 2},    {"G729", 3}, {"gsm", 4},
                 {"G722", 5}, {"g726-32", 6}, {"L16", 0},  {"telephone-event", 7},
                 {"0", 1},    {"8", 2},       {"18", 3},   {"3", 4},
                 {"9", 5},    {"2", 6},       {"10", 0},   {"11", -1},
                 {"96", -1},  {"opus", -1}};
    for (const auto& entry : names) EXPECT_EQ(call::codec_number(str(entry.text)), entry.codec) << entry.text;

    user_payload_type[0] = 120;
    // This overload goes the other way, from codec to payload type, and the event codec takes the
    // number configured for the identity.
    EXPECT_EQ(c.codec_number(codec_telephone_event), 120);
    EXPECT_EQ(c.codec_number(codec_g722), 9);
    EXPECT_EQ(c.codec_number(40), 96); // a codec without a type of its own takes the first free dynamic one
    EXPECT_EQ(c.codec_number(41), 97);
    // The number given out for 40 is remembered, so asking again does not use up another one.
    EXPECT_EQ(c.codec_number(40), 96);
    // payload_map is keyed by payload type, and the lookups above have filled it in.
    EXPECT_EQ(c.payload_map.get(120), codec_telephone_event);
}

} // namespace
