// Our reports as an independent reader sees them: the compound goes into a capture file, and tshark says what
// it finds in the report block and the XR blocks.
#include <fstream>
#include <sstream>

#include "tests/unit/voxpipe/channel/channel_fixture.h"

namespace {

constexpr int rtcp_port = 5005;

// A capture of raw IPv4 (link type 101) with one UDP datagram per packet.
void write_capture(const std::string& path, const std::vector<str>& datagrams) {
    byte_writer file;
    file.le32(0xA1B2C3D4).le16(2).le16(4).le32(0).le32(0).le32(65535).le32(101);
    for (const str& payload : datagrams) {
        const int length = 20 + 8 + payload.length();
        file.le32(1'800'000'000).le32(0).le32(length).le32(length);
        file.u8(0x45).u8(0).u16(length).u16(0).u16(0).u8(64).u8(17).u16(0).bytes(loopback).bytes(loopback);
        file.u16(rtcp_port).u16(rtcp_port).u16(8 + payload.length()).u16(0).bytes(payload);
    }
    std::ofstream(path, std::ios::binary) << to_string(file.result());
}

std::string tshark_fields(const std::string& path, const std::vector<std::string>& fields) {
    std::string command = "tshark -n -r " + path + " -d udp.port==" + std::to_string(rtcp_port) +
                          ",rtcp -T fields -E separator=\\; -E aggregator=,";
    for (const std::string& field : fields) command += " -e " + field;
    std::string output = output_of(command + " 2>/dev/null");
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

using independent_reader = channel_fixture;

TEST_F(independent_reader, reads_our_report_block_and_extended_report_as_we_meant_them) {
    ch.set_rtcp_xr("pkt-loss-rle pkt-dup-rle stat-summary voip-metrics");
    int at = 0;
    for (const int seq : {1, 2, 3, 5, 6, 8, 10, 9, 10, 11, 12}) arrive(seq, at += 10); // 4 and 7 lost
    ch.send_rtcp_sr();
    const auto sent = sent_rtcp();
    ASSERT_FALSE(sent.empty());
    write_capture("report.pcap", {sent.back()});

    EXPECT_EQ(tshark_fields("report.pcap", {"rtcp.pt", "_ws.malformed", "_ws.expert.severity"}),
              "200,202,207;;");
    // Expected 12, received 11 of which one twice: one lost (RFC 3550, 6.4.1), 1 * 256 / 12. The second
    // fraction is the VoIP metrics' loss rate, which counts a loss once 16 packets have followed it.
    EXPECT_EQ(tshark_fields("report.pcap", {"rtcp.ssrc.fraction", "rtcp.ssrc.cum_nr", "rtcp.ssrc.ext_high"}),
              "21,0;1;12");
    EXPECT_EQ(tshark_fields("report.pcap", {"rtcp.xr.bt", "rtcp.xr.beginseq", "rtcp.xr.endseq"}),
              "1,2,6,7;1,1,1;13,13,13");
    // Bit vectors, in 15 bits: received 1 1 1 0 1 1 0 1 1 1 1 1, then a duplicate of the tenth.
    EXPECT_EQ(tshark_fields("report.pcap",
                            {"rtcp.xr.stats.lost", "rtcp.xr.stats.dups", "rtcp.xr.chunk.bit_vector"}),
              std::to_string(2) + ";1;" + std::to_string(0b111011011111000) + "," +
                  std::to_string(0b000000000100000));
}

} // namespace
