/*
 * Checks that SDP text survives a round trip through its parsed lines, and that session headers
 * generated locally carry the right version numbers. Parsing splits text into typed lines and
 * serialising joins them again with CRLF. The session id and version live beside the lines, so
 * they survive when the text is replaced.
 */
#include "callhub/call/sdp.h"
#include "tests/unit/support/support.h"

namespace {

std::vector<std::string> lines_of(const sdp& body) {
    std::vector<std::string> lines;
    for (const sdp::line& entry : body.lines)
        lines.push_back(std::string(1, entry.type) + "|" + to_string(entry.value));
    return lines;
}

// What a desk phone sent us, with both kinds of line end.
constexpr const char* offer =
    "v=0\r\no=- 3711 3712 IN IP4 192.0.2.20\r\ns=-\r\nc=IN IP4 192.0.2.20\r\nt=0 0\r\n"
    "m=audio 5004 RTP/SAVP 0 8 101\r\na=rtpmap:101 telephone-event/8000  \r\na=fmtp:101 0-15\r\n"
    "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\r\na=sendrecv\r\n";

TEST(sdp, reads_lines_whatever_their_ends) {
    const sdp crlf{str(offer)};
    // The id in the o= line is not taken over; parsing leaves session_id at zero.
    EXPECT_EQ(crlf.session_id, 0);
    EXPECT_EQ(lines_of(crlf).size(), 10u);
    EXPECT_EQ(lines_of(crlf)[5], "m|audio 5004 RTP/SAVP 0 8 101");
    EXPECT_EQ(lines_of(crlf)[6], "a|rtpmap:101 telephone-event/8000");

    const sdp lf{str(offer).replace("\r\n", "\n")};
    EXPECT_EQ(lines_of(lf), lines_of(crlf));
    EXPECT_EQ(lf.serialize(), crlf.serialize());
    EXPECT_EQ(crlf.serialize(), str(offer).replace("  \r\n", "\r\n"));

    sdp odd;
    // The first character is the type and the value starts at the third, whatever the second is,
    // so " a=b " becomes a blank type with "=b". Lines with no value are dropped.
    odd = str("a=\nx\n a=b \nb=c d  \n");
    EXPECT_THAT(lines_of(odd), ::testing::ElementsAre(" |=b", "b|c d"));
}

TEST(sdp, session_lines_carry_the_version_and_placeholders) {
    sdp local;
    const int version = local.reset_version();
    EXPECT_GT(version, 0);
    local.set_header();
    EXPECT_EQ(local.serialize(), str::sprintf("v=0\r\no=root %d %d IN {x-pre-ipv} {x-pre-adrs}\r\ns=-\r\n"
                                              "c=IN {x-pre-ipv} {x-pre-adrs}\r\nt=0 0\r\n",
                                              version, version));
    EXPECT_EQ(local.increase_version(), version + 1);
    local.set_header();
    // A second set_header replaces the five session lines instead of adding five more.
    EXPECT_EQ(local.lines.size(), 5);
    EXPECT_EQ(local.lines.begin()->value, "0");
    EXPECT_TRUE(local.serialize().contains(str::sprintf("o=root %d %d IN", version, version + 1)));

    local = str(offer);
    EXPECT_EQ(local.session_id, version);
    local.clear();
    EXPECT_TRUE(local.lines.empty());
    EXPECT_TRUE(local.serialize().empty());
    EXPECT_EQ(sdp::c_savp, "RTP/SAVP");
}

} // namespace
