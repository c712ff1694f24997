// SRTCP from libsrtp2, an independent implementation, arriving where plain RTCP is expected.
#include "tests/unit/voxpipe/channel/report_fixture.h"
#include "tests/unit/voxpipe/srtp/libsrtp_peer.h"

namespace {

// libsrtp2 protects the peer's report, with a block about us and its XR, as SRTCP. Read as plain RTCP, its
// encrypted NTP time would be echoed as our LSR and its block would make up a round trip.
TEST_F(report, drops_srtcp_unread_and_uncopied_and_counts_it) {
    const descriptor callhub = callhub_link();
    ch.set_rtcp_xr("voip-metrics");
    arrive(1, 0);
    ch.send_rtcp_sr();
    const str ours = sent_rtcp().back();
    const uint32_t our_middle = (ours[10] << 24 | ours[11] << 16 | ours[12] << 8 | ours[13]);
    (void)drain(callhub);

    libsrtp_peer peer(0x5eed5eed, bytes(30, 0x42), 10);
    const str plain = peer_report(0x12345678, our_middle, 0x8000) + build_source_description(peer_ssrc, "p");
    const bytes compound(plain.bytes().begin(), plain.bytes().end());
    for (int i = 0; i < 3; ++i) {
        const bytes protected_bytes = peer.protect_rtcp(compound);
        const str srtcp(protected_bytes.data(), static_cast<int>(protected_bytes.size()));
        ASSERT_EQ(srtcp.length(), plain.length() + 4 + 10) << "index and tag follow the packets";
        ASSERT_EQ(srtcp.leftstr(8), plain.leftstr(8)) << "only the header and SSRC go in the clear";
        ASSERT_NE(srtcp.substr(8, 20), plain.substr(8, 20));
        rtcp_arrives(srtcp, 100 + i);
    }
    EXPECT_EQ(ch.get_rtcp_dropped(), 3);
    EXPECT_EQ(ch.get_round_trip_ms(), 0);
    EXPECT_EQ(block_about_peer().lsr, 0u);
    for (const str& command : drain(callhub)) EXPECT_FALSE(parameter(command, tlv_received).length() > 0);

    // The same report in the clear is read.
    rtcp_arrives(plain, 200);
    EXPECT_EQ(ch.get_rtcp_dropped(), 3);
    EXPECT_EQ(block_about_peer().lsr, 0x12345678u);
}

} // namespace
