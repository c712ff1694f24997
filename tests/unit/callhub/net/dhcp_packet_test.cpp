/*
 * Builds and parses DHCP messages byte by byte, to pin down the wire layout, the walk through the
 * option area, and the IPv4 and UDP wrapping. Most parsing tests feed a `reply` to the
 * `dhcp_packet` constructor: a fixed part of 236 bytes, the cookie at 236, and options from 240.
 * The option cases are a table run by one parameterized test, which compares codes and values in
 * the order they were read. The frame tests go through `dhcp_frame::wrap` and `unwrap` and check
 * the checksums by summing the bytes again.
 */
#include <string>

#include "callhub/net/dhcp/dhcp_packet.h"
#include "runtime/string/bytes.h"
#include "tests/unit/support/support.h"

namespace {

const str cookie = from_hex("63 82 53 63");

str filled(unsigned char byte, int count) {
    return str(byte, count);
}

// A server's reply: the fixed part with the given yiaddr, sname and file, then the option area.
str reply(const str& options, const str& sname = {}, const str& file = {}) {
    // The offsets follow from these writes: xid at 4, flags at 10, yiaddr at 16, chaddr at 28,
    // sname at 44, file at 108. An sname may have at most 64 bytes and a file at most 128, since
    // the padding is the difference.
    byte_writer out;
    out.u8(2).u8(1).u8(6).u8(0).bytes(from_hex("01020304")).u16(7).u16(0x8000);
    out.zeros(4).bytes(from_hex("c0000264")).zeros(8).bytes(from_hex("02564b123456")).zeros(10);
    out.bytes(sname + filled(0, 64 - sname.length())).bytes(file + filled(0, 128 - file.length()));
    return out.bytes(cookie).bytes(options).result();
}

TEST(dhcp_packet, a_built_message_has_the_bootp_layout_and_ends_even) {
    dhcp_packet message;
    message.xid = from_hex("0a0b0c0d");
    message.chaddr = from_hex("02564b123456");
    // Six bytes more than the field holds: the surplus must be cut, or file and the cookie would
    // move.
    message.sname = filled('s', 70);
    message.add_option(53, from_hex("01"));
    const str wire = message.serialize();
    EXPECT_EQ(wire.leftstr(8), from_hex("01010600 0a0b0c0d"));
    EXPECT_EQ(wire.substr(10, 2), from_hex("0000"));
    EXPECT_EQ(wire.substr(28, 16), from_hex("02564b123456 00000000000000000000"));
    EXPECT_EQ(wire.substr(44, 64), filled('s', 64));
    EXPECT_EQ(wire.substr(236), cookie + from_hex("350101 ff")); // 244 bytes: even, no pad

    // The options now end at an odd length: 240 + 3 + 5 + 1 = 249 bytes, so one zero follows the
    // end option and makes it 250.
    message.add_option(12, str("abc"));
    EXPECT_EQ(message.serialize().substr(240), from_hex("350101 0c03616263 ff 00"));
}

TEST(dhcp_packet, an_over_long_value_is_cut_to_what_its_length_byte_can_say) {
    dhcp_packet message;
    message.add_option(12, filled('n', 300));
    const str wire = message.serialize();
    // Byte 240 is the option's code and 241 its length, so the value runs from 242 to 496.
    EXPECT_EQ(wire[241], 255);
    EXPECT_EQ(wire.substr(242, 255), filled('n', 255));
    EXPECT_EQ(wire[242 + 255], 255); // the end option follows the value at once
    // The written area is read back through `reply`, so builder and parser must agree on the cut
    // value.
    dhcp_packet parsed(reply(wire.substr(240)));
    EXPECT_EQ(parsed.get_option(12).length(), 255);
}

TEST(dhcp_packet, the_fields_and_options_of_a_reply_are_read) {
    const dhcp_packet parsed(reply(from_hex("350102 3604c0000201 350105 0104ffffff00 ff 3501ff")));
    EXPECT_EQ(parsed.op, 2);
    EXPECT_EQ(parsed.xid, from_hex("01020304"));
    EXPECT_EQ(parsed.flags, from_hex("8000"));
    EXPECT_EQ(parsed.yiaddr, from_hex("c0000264"));
    EXPECT_EQ(parsed.get_option(53), from_hex("02")); // the first of two
    EXPECT_EQ(parsed.get_option(53, 1), from_hex("05"));
    EXPECT_EQ(parsed.get_option(54), from_hex("c0000201"));
    EXPECT_EQ(parsed.options.size(), 4); // nothing after the end option
}

// The option area and the two fields are given in hex. An empty field becomes zeros in `reply`,
// which read as pads if an overload leads there.
struct area_case {
    const char* name;
    std::string options;
    std::string sname;
    std::string file;
    std::vector<std::pair<int, std::string>> expected; // code, hex value
};

class option_area : public testing::TestWithParam<area_case> {};

TEST_P(option_area, is_read_in_place) {
    const area_case& c = GetParam();
    const dhcp_packet parsed(reply(from_hex(c.options), from_hex(c.sname), from_hex(c.file)));
    std::vector<std::pair<int, std::string>> found;
    // Codes and values are compared as an ordered list, so a case also fixes the place where
    // options from an overloaded field appear.
    for (const dhcp_option& option : parsed.options) found.emplace_back(option.code, to_string(option.value));
    std::vector<std::pair<int, std::string>> expected;
    for (const auto& [code, hex] : c.expected) expected.emplace_back(code, to_string(from_hex(hex)));
    EXPECT_EQ(found, expected);
}

// Option 52 names the fields that hold more options: 1 is file, 2 is sname, 3 is both. It is not
// listed itself. In the joined case, 61 zero bytes and 0f 04 61 fill sname's 64 bytes exactly, so
// the other three bytes of the value come from the start of file.
INSTANTIATE_TEST_SUITE_P(
    dhcp_packet, option_area,
    testing::Values(
        area_case{"empty", "", "", "", {}},
        area_case{"pads_are_skipped", "00 00 350105 00 ff", "", "", {{53, "05"}}},
        area_case{
            "a_length_past_the_end_cuts_the_value", "350105 0c0a6162", "", "", {{53, "05"}, {12, "6162"}}},
        area_case{"a_missing_length_gives_an_empty_value", "0c", "", "", {{12, ""}}},
        area_case{"overload_of_file_stands_where_it_is_met",
                  "350105 340101 0304c0000201 ff",
                  "",
                  "0f0161 ff",
                  {{53, "05"}, {15, "61"}, {3, "c0000201"}}},
        area_case{"overload_of_sname", "340102", "0f0162", "0f0161", {{15, "62"}}},
        // The option begins at the end of sname and goes on in file.
        area_case{"overload_of_both_joins_the_fields",
                  "340103",
                  std::string(61 * 2, '0') + "0f0461",
                  "626364 ff",
                  {{15, "61626364"}}},
        area_case{"overload_inside_a_field_is_not_followed", "340101", "", "340102 0f0161", {{15, "61"}}},
        area_case{"an_unknown_overload_is_ignored", "340109 350105", "", "0f0161", {{53, "05"}}},
        area_case{"a_cut_overload_ends_the_area", "3401", "", "0f0161", {}}),
    [](const testing::TestParamInfo<area_case>& info) { return std::string(info.param.name); });

TEST(dhcp_packet, a_message_without_the_cookie_reads_as_empty) {
    str wire = reply(from_hex("350105 ff"));
    // Byte 239 is the last of the cookie. With it wrong, even the xid that is present in the bytes
    // stays unread, and op keeps its default of 1.
    wire.set_character(239, 0);
    const dhcp_packet parsed(wire);
    EXPECT_TRUE(parsed.options.empty());
    EXPECT_TRUE(parsed.xid.empty());
    EXPECT_EQ(parsed.op, 1);
    // One byte short of the smallest message, 236 + 4 = 240.
    EXPECT_TRUE(dhcp_packet(reply(str()).leftstr(239)).options.empty());
    EXPECT_TRUE(dhcp_packet(str()).xid.empty());
}

// The ones' complement sum of a header that holds its own checksum is 0xFFFF.
uint32_t sum_of(const str& bytes) {
    uint32_t sum = 0;
    // Takes big-endian words in pairs, so the length must be even; callers pad an odd datagram
    // first.
    for (int i = 0; i < bytes.length(); i += 2) sum += uint32_t{bytes[i]} << 8 | bytes[i + 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return sum;
}

TEST(dhcp_frame, wraps_a_message_in_checksummed_ipv4_and_udp_headers) {
    const str message = str("odd length");
    const str odd = message + str("!");
    const str frame = dhcp_frame::wrap(odd);
    // 20 bytes of IPv4 header and 8 of UDP. The total of 39 is the 0027 below, and 8 + 11 = 19 is
    // the 0013 in the UDP length.
    EXPECT_EQ(frame.length(), 28 + 11);
    EXPECT_EQ(frame.leftstr(10), from_hex("4500 0027 0000 0000 8011"));
    EXPECT_EQ(frame.substr(12, 16).leftstr(14), from_hex("00000000 ffffffff 0044 0043 0013"));
    EXPECT_EQ(sum_of(frame.leftstr(20)), 0xFFFFu);
    // The pseudo header: addresses, protocol and UDP length, then the datagram padded to a whole word.
    const str pseudo =
        frame.substr(12, 8) + from_hex("0011") + frame.substr(24, 2) + frame.substr(20) + from_hex("00");
    EXPECT_EQ(sum_of(pseudo), 0xFFFFu);
}

TEST(dhcp_frame, takes_only_udp_for_port_68) {
    const str message = reply(from_hex("ff"));
    // `wrap` writes port 68 to port 67, the client's direction. Exchanging the two ports turns it
    // into an answer, and the UDP checksum still fits because a sum doesn't depend on the order of
    // its words.
    str frame = dhcp_frame::wrap(message);
    frame.set_character(20, 0);
    frame.set_character(21, 67);
    frame.set_character(22, 0);
    frame.set_character(23, 68); // a server's answer
    ASSERT_TRUE(dhcp_frame::unwrap(frame));
    EXPECT_EQ(*dhcp_frame::unwrap(frame), message);

    str to_server = dhcp_frame::wrap(message); // our own broadcast, seen on the way out
    EXPECT_FALSE(dhcp_frame::unwrap(to_server));
    str tcp = frame;
    tcp.set_character(9, 6);
    EXPECT_FALSE(dhcp_frame::unwrap(tcp));
    // 23 bytes end in the middle of the destination port, and 9 bytes end just before the
    // protocol.
    EXPECT_FALSE(dhcp_frame::unwrap(frame.leftstr(23)));
    EXPECT_FALSE(dhcp_frame::unwrap(frame.leftstr(9)));
}

} // namespace
