// A channel in a call, for the tests of its RTCP reports: the reports it sends as the peer reads them, the
// peer's reports arriving, and callhub's end of the command link that gets their copies.
#pragma once

#include <cstdint>

#include "runtime/string/bytes.h"
#include "tests/unit/voxpipe/channel/channel_fixture.h"
#include "voxpipe/channel/rtcp.h"
#include "voxpipe/shell/link.h"

// The command protocol's header names the codec numbers too, so commands are read by hand here.
inline constexpr int cmd_rtcp_report = 14, tlv_call = 4, tlv_received = 9, tlv_sent = 10, tlv_call_id = 22;

inline int code_of(const str& command) {
    return command[0] << 8 | command[1];
}

inline str parameter(const str& command, int tag) {
    byte_reader in(command);
    in.skip(4);
    while (in.remaining() >= 4) {
        const int unit = in.u16();
        const str value = in.take(in.u16());
        if (unit == tag) return value;
    }
    return str();
}

struct report : channel_fixture {
    // Our next report, as the peer reads it.
    rtcp_report_block block_about_peer() {
        ch.send_rtcp_sr();
        const auto datagrams = sent_rtcp(); // the RTCP timer may have sent some before
        EXPECT_FALSE(datagrams.empty());
        if (datagrams.empty()) return {};
        const auto read = parse_sender_report(datagrams.back(), peer_ssrc);
        EXPECT_TRUE(read && read->about);
        return read && read->about ? *read->about : rtcp_report_block();
    }

    // A sender report of the peer with a block about us.
    str peer_report(uint32_t ntp_middle, uint32_t lsr, uint32_t dlsr) {
        const ntp_time ntp{ntp_middle >> 16, ntp_middle << 16};
        const rtcp_report_block about_us{ch.get_ssrc(), 0, 0, 0, 0, lsr, dlsr};
        return build_sender_report(peer_ssrc, {ntp, 0, 0, 0}, &about_us);
    }

    void rtcp_arrives(const str& datagram, int64_t at_ms, const str& from = loopback) {
        ch.process_rtcp(datagram, {from, peer_rtp_port + 1}, rtimestamp(rtimestamp::ms2ticks(at_ms)));
    }

    // callhub's end of the command link, for the copies of a call's compounds.
    descriptor callhub_link() {
        EXPECT_TRUE(open_command_socket(false));
        descriptor callhub = utils::open_udp_socket(0, false);
        qord_adr = utils::get_sockname(callhub);
        qord_adr.address = loopback;
        ch.set_call_id("call-7@host");
        return callhub;
    }

    test_clock clock;
};
