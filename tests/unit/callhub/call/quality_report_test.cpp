// The quality PUBLISH: RTCP compounds with RTCP-XR blocks become its text body, and its answer ends it.
#include "callhub/call/quality_report.h"
#include "tests/unit/callhub/call/call_fixture.h"

namespace {

using bytes = std::vector<uint8_t>;

// Writes the high byte first, the network order that RTCP uses. The casts drop anything above 16
// bits, so 600 becomes 0x02 0x58.
void put16(bytes& out, unsigned value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}
void put32(bytes& out, uint32_t value) {
    put16(out, value >> 16);
    put16(out, value & 0xffff);
}

// An RTCP header whose length field counts the 32-bit words after the first.
bytes rtcp_packet(int type, const bytes& payload) {
    // 0x80 is RTP version 2 with no padding flag and a count of zero.
    bytes out{0x80, static_cast<uint8_t>(type)};
    // The four header bytes are added before dividing, so the 24-byte sender report payload gives
    // 28 / 4 - 1 = 6. The payload has to be a multiple of four bytes; otherwise the division
    // rounds down and the field understates the packet.
    put16(out, static_cast<unsigned>((payload.size() + 4) / 4 - 1));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Unlike the packet header, a block's length counts only the words after its own four bytes: the
// 36 bytes of statistics_summary() give 9, and the 32 of voip_metrics() give 8.
bytes xr_block(int type, const bytes& content) {
    bytes out{static_cast<uint8_t>(type), 0};
    put16(out, static_cast<unsigned>(content.size() / 4));
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// A packet of another type with filler content. It stands ahead of the XR packet in the first
// case, so the formatter has to step over it by its length to find the blocks.
bytes sender_report() {
    return rtcp_packet(200, bytes(24, 0x11));
}

bytes statistics_summary() {
    bytes b;
    put32(b, 0x0a0b0c0d);
    put16(b, 100);
    put16(b, 600);
    put32(b, 7);
    put32(b, 0xffffffff); // printed as a signed number
    // Minimum, maximum, mean and deviation, in the order of the expected lines; the TTL bytes
    // below follow the same order.
    for (uint32_t jitter : {10u, 90u, 40u, 5u}) put32(b, jitter);
    for (uint8_t ttl : {60, 64, 62, 1}) b.push_back(ttl);
    return xr_block(6, b);
}

bytes voip_metrics() {
    bytes b;
    put32(b, 0x01020304);
    for (uint8_t v : {12, 3, 40, 2}) b.push_back(v);
    for (unsigned v : {120u, 3000u, 45u, 80u}) put16(b, v);
    // These bytes are printed unsigned, unlike dup_packets: 0xb0 is expected as signal_level 176
    // and 0xc8 as noise_level 200. The final zero fills the field after RX_config and has no line
    // in the text.
    for (uint8_t v : {0xb0, 0xc8, 0x7f, 16, 93, 127, 41, 40, 0x34, 0}) b.push_back(v);
    for (unsigned v : {40u, 120u, 200u}) put16(b, v);
    return xr_block(7, b);
}

// The leading SSRC belongs to the sender of the packet and appears nowhere in the expected text;
// the SSRC lines come from the blocks themselves.
bytes extended_report(const std::vector<bytes>& blocks) {
    bytes payload;
    put32(payload, 0xdeadbeef);
    for (const bytes& block : blocks) payload.insert(payload.end(), block.begin(), block.end());
    return rtcp_packet(207, payload);
}

// Building the string from iterators keeps the zero bytes that these packets contain, where a C
// string would end at the first one.
str as_str(const bytes& b) {
    return str(std::string(b.begin(), b.end()));
}

bytes concat(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::string summary_text =
    "type: 6\r\nSSRC: 0a0b0c0d\r\nbegin_seq: 100\r\nend_seq: 600\r\nlost_packets: 7\r\n"
    "dup_packets: -1\r\nmin_jitter: 10\r\nmax_jitter: 90\r\nmean_jitter: 40\r\n"
    "dev_jitter: 5\r\nmin_ttl_or_hl: 60\r\nmax_ttl_or_hl: 64\r\nmean_ttl_or_hl: 62\r\n"
    "dev_ttl_or_hl: 1\r\n";
const std::string metrics_text =
    "type: 7\r\nSSRC: 01020304\r\nloss_rate: 12\r\ndiscard_rate: 3\r\nburst_density: 40\r\ngap_density: 2\r\n"
    "burst_duration: 120\r\ngap_duration: 3000\r\nround_trip_delay: 45\r\nend_system_delay: 80\r\n"
    "signal_level: 176\r\nnoise_level: 200\r\nRERL: 127\r\nGmin: 16\r\nR_factor: 93\r\next_R_factor: 127\r\n"
    "MOS-LQ: 41\r\nMOS-CQ: 40\r\nRX_config: 52\r\nJB_nominal: 40\r\nJB_maximum: 120\r\nJB_abs_max: 200\r\n";

// The collector URI and the stored reports are global and outlive a test, so they are reset on
// both sides of each one. Otherwise a compound kept by one test could show up in the PUBLISH of
// the next.
class quality_report : public call_test {
protected:
    void SetUp() override {
        call_test::SetUp();
        reset_qos_reports();
        qos_publish_uri = "sip:collector@192.0.2.50";
    }
    void TearDown() override {
        qos_publish_uri.clear();
        reset_qos_reports();
        call_test::TearDown();
    }
};

TEST_F(quality_report, xr_blocks_of_a_compound_become_text) {
    struct compound_case {
        const char* name;
        bytes compound;
        std::string text;
    };
    // The malformed cases must give text or nothing, not an error. A length of 0xffff claims 65536
    // words where only ten bytes exist, so no block is read. A metrics block with a single word of
    // content still yields its SSRC, and its remaining fields print as 0. The skipped type 4 block
    // shows that an unhandled type does not hide the block after it.
    const compound_case cases[] = {
        {"sender report and both blocks",
         concat(sender_report(), extended_report({statistics_summary(), voip_metrics()})),
         summary_text + metrics_text},
        {"a reference time block is skipped", extended_report({xr_block(4, bytes(8, 0x22)), voip_metrics()}),
         metrics_text},
        {"empty", {}, ""},
        {"a length past the end", {0x80, 207, 0xff, 0xff, 0, 0, 0, 0, 6, 0}, ""},
        {"a short block reads as zeros", extended_report({xr_block(7, {0x01, 0x02, 0x03, 0x04})}),
         "type: 7\r\nSSRC: 01020304\r\nloss_rate: 0\r\ndiscard_rate: 0\r\nburst_density: 0\r\ngap_density: "
         "0\r\n"
         "burst_duration: 0\r\ngap_duration: 0\r\nround_trip_delay: 0\r\nend_system_delay: 0\r\n"
         "signal_level: 0\r\nnoise_level: 0\r\nRERL: 0\r\nGmin: 0\r\nR_factor: 0\r\next_R_factor: 0\r\n"
         "MOS-LQ: 0\r\nMOS-CQ: 0\r\nRX_config: 0\r\nJB_nominal: 0\r\nJB_maximum: 0\r\nJB_abs_max: 0\r\n"},
    };
    for (const compound_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_string(format_rtcp_compound(as_str(c.compound))), c.text);
    }
}

TEST_F(quality_report, the_publish_carries_both_sides_and_goes_only_to_a_configured_collector) {
    // With no compound on either side the body still has both headings, with nothing under them.
    send_qos_report("c1@192.0.2.20", str(), str());
    ASSERT_THAT(methods(), ::testing::ElementsAre("PUBLISH"));
    const sip_message& publish = last();
    EXPECT_EQ(publish.body, "Call-ID: c1@192.0.2.20\r\nLocal\r\nRemote\r\n");
    EXPECT_EQ(publish.content_type, "application/rtcpxr");
    EXPECT_EQ(publish.request_uri.serialize(), "sip:collector@192.0.2.50");
    EXPECT_EQ(publish.next_hop.serialize(), "sip:collector@192.0.2.50");
    // This is the Call-ID of the PUBLISH itself; the ID of the reported call travels in the body.
    EXPECT_EQ(publish.call_id.length(), 10);
    EXPECT_LE(publish.cseq, 0x7fffu);
    // The tag is read only after parsing, so that the check looks at the header's content.
    publish.from.parse();
    EXPECT_TRUE(publish.from.tag.empty());
    EXPECT_TRUE(publish.get_other_header("Event", "o").empty());

    // From voxpipe: the last compound sent is published with each one received.
    call_messages.clear();
    const str call_id = cmd_get_tlv_str(TLV_CALL_ID, "c1@192.0.2.20");
    // A sent compound is only stored under its call ID. Nothing goes out until a received one
    // arrives for the same call.
    on_command(cmd_get_tlv_str(CMD_RTCP_REPORT,
                               cmd_get_tlv_short(TLV_CALL, 2) + call_id +
                                   cmd_get_tlv_str(TLV_SENT, as_str(extended_report({voip_metrics()})))));
    EXPECT_TRUE(call_messages.empty());
    on_command(cmd_get_tlv_str(
        CMD_RTCP_REPORT, cmd_get_tlv_short(TLV_CALL, 2) + call_id +
                             cmd_get_tlv_str(TLV_RECEIVED, as_str(extended_report({statistics_summary()})))));
    ASSERT_THAT(methods(), ::testing::ElementsAre("PUBLISH"));
    EXPECT_EQ(to_string(last().body),
              "Call-ID: c1@192.0.2.20\r\nLocal\r\n" + metrics_text + "Remote\r\n" + summary_text);

    // An empty URI switches reporting off, even when send_qos_report is called directly.
    qos_publish_uri.clear();
    call_messages.clear();
    send_qos_report("c1@192.0.2.20", str(), str());
    EXPECT_TRUE(call_messages.empty());
}

// The transport arms the timers of the message it was given.
sip_message* sent_report = nullptr;
// Keeps the address of the live message instead of a copy, because the test has to see its timers
// being stopped. The callbacks do nothing, as only whether a timer is active matters here.
void arm_like_the_transport(sip_message& message) {
    sent_report = &message;
    message.retransmit_timer.callback(rtimestamp::ms2ticks(500), callback_argument([] {}));
    message.transaction_timer.callback(rtimestamp::ms2ticks(32000), callback_argument([] {}));
    catch_call_message(message);
}

TEST_F(quality_report, its_answer_is_claimed_and_a_final_one_ends_it) {
    call_sender = arm_like_the_transport;
    send_qos_report("c1@192.0.2.20", str(), str());
    ASSERT_NE(sent_report, nullptr);
    const sip_message publish = last();

    // Built from the PUBLISH and then given another Call-ID, so that is the one difference that
    // can make it be refused.
    sip_message other(200, "OK", publish);
    other.call_id = "someone-else";
    EXPECT_FALSE(qos_report_takes(other));

    // A provisional answer ends the resending but not the wait: the transaction timer keeps
    // running until a final answer comes.
    EXPECT_TRUE(qos_report_takes(sip_message(100, "Trying", publish)));
    EXPECT_FALSE(sent_report->retransmit_timer.active());
    EXPECT_TRUE(sent_report->transaction_timer.active());

    // The message must outlive this call, since its timer and completed flag are read through the
    // pointer afterwards.
    EXPECT_TRUE(qos_report_takes(sip_message(200, "OK", publish)));
    EXPECT_FALSE(sent_report->transaction_timer.active());
    EXPECT_TRUE(sent_report->completed);
    // TearDown resets the reports, so the pointer must not be kept past this point.
    sent_report = nullptr;
}

} // namespace
