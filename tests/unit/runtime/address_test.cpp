/*
 * Checks the conversions between address texts, raw address bytes and socket records. Tables pin
 * down chosen cases, and random rounds compare the results with inet_pton and inet_ntop, so that a
 * mistake shared by both of the project's own directions still shows. The random generators favour
 * zero groups, where the spellings of one IPv6 address differ most. The last tests cover endpoints
 * with port and transport, the filling of sockaddr records, and the choice of a source address,
 * which depends on the routes of the machine.
 */
#include <cerrno>
#include <random>
#include <string>

#include <arpa/inet.h>

#include "runtime/log/log_buffer.h"
#include "runtime/net/socket.h"
#include "runtime/net/socket_address.h"
#include "runtime/string/bytes.h"
#include "tests/unit/support/support.h"

namespace {

// What the system makes of an IPv6 text; empty when it refuses it.
str system_compact6(const std::string& text) {
    // inet_pton returns 1 only for a valid text; the result is then the 16 address bytes in
    // network order.
    in6_addr address{};
    return inet_pton(AF_INET6, text.c_str(), &address) == 1 ? str(std::span<const uint8_t>(address.s6_addr))
                                                            : str();
}

// The address must hold 16 bytes, since inet_ntop reads that many whatever the string's length.
// The buffer size includes the closing null.
std::string system_readable6(const str& address) {
    char text[INET6_ADDRSTRLEN];
    return inet_ntop(AF_INET6, address.cbuffer(), text, sizeof text);
}

TEST(compact_ip, turns_every_form_of_an_address_into_its_bytes) {
    // A port after an IPv4 address is dropped, and an empty text or a host name gives four zero
    // bytes, not an empty string. A group with too many digits keeps its low 16 bits: 12345
    // becomes 2345.
    for (const auto& [text, hex] : std::initializer_list<std::pair<const char*, const char*>>{
             {"192.168.1.10", "c0a8010a"},
             {"1.2.3.4:5060", "01020304"},
             {"", "00000000"},
             {"pbx.example.com", "00000000"},
             {"::", "00000000000000000000000000000000"},
             {"::1", "00000000000000000000000000000001"},
             {"[::1]", "00000000000000000000000000000001"},
             {"fe80::1", "fe800000000000000000000000000001"},
             {"1::", "00010000000000000000000000000000"},
             {"1:2:3:4:5:6:7:8", "00010002000300040005000600070008"},
             {"1:2:3:4:5:6:7::", "00010002000300040005000600070000"},
             {"::2:3:4:5:6:7:8", "00000002000300040005000600070008"},
             {"2001:DB8::A:b", "20010db80000000000000000000a000b"},
             {"::ffff:1.2.3.4", "00000000000000000000ffff01020304"},
             {"[64:ff9b::192.0.2.33]", "0064ff9b0000000000000000c0000221"},
             {"12345::", "23450000000000000000000000000000"},
         })
        EXPECT_EQ(utils::compact_ip(text), from_hex(hex)) << text;
}

TEST(readable_ip, writes_one_text_for_each_address) {
    // The longest run of zero groups becomes "::", and of equal runs the first:
    // 2001:db8:0:0:1:0:0:1 is written 2001:db8::1:0:0:1. A lone zero group is shortened too if
    // there is no longer run. The strings of zero and three bytes, neither an IPv4 nor an IPv6
    // address, read as 0.0.0.0.
    for (const auto& [hex, text] : std::initializer_list<std::pair<const char*, const char*>>{
             {"00000000000000000000000000000000", "::"},
             {"00000000000000000000000000000001", "::1"},
             {"20010db8000000000001000000000001", "2001:db8::1:0:0:1"},
             {"00010000000100000000000100010001", "1:0:1::1:1:1"},
             {"00010000000200030004000500060007", "1::2:3:4:5:6:7"},
             {"00010002000300040005000600070000", "1:2:3:4:5:6:7::"},
             {"fe80abcd0001000200030004000500ff", "fe80:abcd:1:2:3:4:5:ff"},
             {"c0a8010a", "192.168.1.10"},
             {"", "0.0.0.0"},
             {"010203", "0.0.0.0"},
         })
        EXPECT_EQ(utils::readable_ip(from_hex(hex), false), text) << hex;
    // The flag asks for brackets, which only an IPv6 address gets.
    EXPECT_EQ(utils::readable_ip(str('\0', 16), true), "[::]");
    EXPECT_EQ(utils::readable_ip(from_hex("0a000001"), true), "10.0.0.1");
}

// Addresses with runs of zero groups of every length, since those are what the texts compress.
str random_ipv6(std::mt19937& random) {
    byte_writer out;
    for (int group = 0; group < 8; ++group) {
        // Half of the groups are zero outright, a quarter are small numbers from 0 to 15 that test
        // dropped leading zeros, and the rest take any 16-bit value.
        const uint32_t kind = random() % 4;
        out.u16(kind < 2 ? 0 : kind == 2 ? random() % 16 : random());
    }
    return out.result();
}

int longest_zero_run(const str& address) {
    int run = 0, longest = 0;
    for (int group = 0; group < 8; ++group) {
        // A group that is not zero starts the count again: groups 0 0 1 0 0 0 5 6 count 1 2 0 1 2
        // 3 0 0, so the result is 3.
        run = address[2 * group] == 0 && address[2 * group + 1] == 0 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

TEST(readable_ip, agrees_with_the_system_on_random_addresses) {
    // The fixed seed makes a failure come back with the same addresses on the next run.
    std::mt19937 random(5);
    for (int round = 0; round < 10000; ++round) {
        const str address = random_ipv6(random);
        const std::string ours = to_string(utils::readable_ip(address, false));
        // The system reads our text here, so the check does not lean on compact_ip; the next one
        // takes the bracketed form back through our own code.
        ASSERT_EQ(system_compact6(ours), address) << ours;
        ASSERT_EQ(utils::compact_ip(utils::readable_ip(address, true)), address) << ours;

        // The system writes a lone zero group in full, and some addresses with an IPv4 tail.
        const std::string theirs = system_readable6(address);
        ASSERT_EQ(utils::compact_ip(str(theirs)), address) << theirs;
        // The texts are compared only where both sides follow the same style. For 1:0:2:3:4:5:6:7
        // ours is 1::2:3:4:5:6:7, while the system keeps the 0.
        if (theirs.find('.') == std::string::npos && longest_zero_run(address) != 1) {
            ASSERT_EQ(ours, theirs);
        }

        // The first four bytes serve as a random IPv4 address.
        const str v4 = address.leftstr(4);
        ASSERT_EQ(utils::compact_ip(utils::readable_ip(v4, false)), v4);
        char text[INET_ADDRSTRLEN];
        ASSERT_EQ(utils::readable_ip(v4, false), inet_ntop(AF_INET, v4.cbuffer(), text, sizeof text));
    }
}

// Valid texts in every spelling: leading zeros, either case, "::" in place of any run, an IPv4 tail.
std::string random_text(std::mt19937& random, const str& address) {
    const bool ipv4_tail = random() % 4 == 0;
    // With an IPv4 tail the last two groups form one dotted part, so parts has seven entries. The
    // search for zero runs stops at the sixth group, and "::" never swallows the tail.
    const int groups = ipv4_tail ? 6 : 8;
    std::vector<std::string> parts;
    for (int group = 0; group < groups; ++group) {
        char digits[8];
        // A group 0x0db8 comes out as "db8" or "0DB8".
        std::snprintf(digits, sizeof digits, random() % 2 ? "%x" : "%04X",
                      address[2 * group] << 8 | address[2 * group + 1]);
        parts.push_back(digits);
    }
    if (ipv4_tail)
        parts.push_back(std::to_string(address[12]) + "." + std::to_string(address[13]) + "." +
                        std::to_string(address[14]) + "." + std::to_string(address[15]));

    // Any run of zero groups may become "::", once.
    std::vector<std::pair<int, int>> runs;
    // Collects every stretch inside a run as well, with the end exclusive: zeros in groups 2 and 3
    // alone give (2,3), (2,4) and (3,4).
    for (int start = 0; start < groups; ++start)
        for (int end = start; end < groups && address[2 * end] == 0 && address[2 * end + 1] == 0; ++end)
            runs.emplace_back(start, end + 1);
    std::string text;
    // One text in four stays uncompressed even where it has zero groups.
    if (!runs.empty() && random() % 4 != 0) {
        const auto [start, end] = runs[random() % runs.size()];
        // The part next to "::" gets no colon of its own, or three would stand in a row. A run
        // that touches the start or the end leaves that side empty, so eight zero groups can give
        // "::" alone.
        for (int i = 0; i < start; ++i) text += parts[i] + (i + 1 < start ? ":" : "");
        text += "::";
        for (int i = end; i < static_cast<int>(parts.size()); ++i)
            text += parts[i] + (i + 1 < static_cast<int>(parts.size()) ? ":" : "");
    } else {
        for (size_t i = 0; i < parts.size(); ++i) text += (i ? ":" : "") + parts[i];
    }
    return text;
}

TEST(compact_ip, agrees_with_the_system_on_random_texts) {
    std::mt19937 random(11);
    for (int round = 0; round < 10000; ++round) {
        const std::string text = random_text(random, random_ipv6(random));
        const str expected = system_compact6(text);
        // Shows that the generator made a valid text; otherwise the comparisons below would run
        // against an empty string.
        ASSERT_FALSE(expected.empty()) << text;
        ASSERT_EQ(utils::compact_ip(str(text)), expected) << text;
        ASSERT_EQ(utils::compact_ip(str("[" + text + "]")), expected) << text;
        ASSERT_FALSE(utils::need_dns(str("[" + text + "]"))) << text;
    }
}

TEST(need_dns, tells_names_from_literal_addresses) {
    for (const char* literal :
         {"10.0.0.1", "255.255.255.255", "fe80::1", "[fe80::1]", "::", "1:2:3:4:5:6:7:8"})
        EXPECT_FALSE(utils::need_dns(literal)) << literal;
    // Near misses count as names: a number above 255, three or five parts, a minus sign, a single
    // colon, empty brackets.
    for (const char* name : {"10.0.0.256", "10.0.0", "1.2.3.4.5", "", "abc", "ab:cd", "::ffff:1.2.3.4",
                             "pbx.example.com", "[]", "-1.0.0.1"})
        EXPECT_TRUE(utils::need_dns(name)) << name;
}

TEST(readable_ip, puts_the_port_and_the_transport_after_the_address) {
    const ip_port v4{from_hex("01020304"), 5060}, v6{utils::compact_ip("fe80::1"), 5061};
    EXPECT_EQ(utils::readable_ip(v4), "1.2.3.4:5060");
    EXPECT_EQ(utils::readable_ip(v6), "[fe80::1]:5061");
    EXPECT_EQ(utils::readable_ip(ip_port{str(), 5060}), "0.0.0.0:5060");
    EXPECT_EQ(utils::readable_ip(transport_type::tls, v6), "tls:[fe80::1]:5061");
    // Without a transport the name is empty but its colon remains.
    EXPECT_EQ(utils::readable_ip(transport_type::none, v4), ":1.2.3.4:5060");

    EXPECT_EQ(transport_type(transport_type::udp).serialize(), "udp");
    EXPECT_EQ(transport_type(transport_type::tcp).serialize(), transport_type::c_tcp);
    EXPECT_EQ(transport_type().serialize(), "");
    EXPECT_EQ(transport_type(static_cast<transport_type::kind>(4)).serialize(), "");
}

TEST(ip_port, is_empty_without_an_address_or_a_port) {
    ip_port endpoint(from_hex("7f000001"), 80);
    EXPECT_FALSE(endpoint.empty());
    EXPECT_EQ(endpoint, ip_port(from_hex("7f000001"), 80));
    EXPECT_NE(endpoint, ip_port(from_hex("7f000001"), 81));
    EXPECT_TRUE(ip_port(from_hex("7f000001"), 0).empty());
    endpoint.clear();
    EXPECT_TRUE(endpoint.empty());
    EXPECT_EQ(endpoint.port, 0);
}

TEST(conv, fills_the_records_of_the_socket_calls) {
    sockaddr_in v4{};
    utils::conv4({from_hex("c0a80001"), 5060}, v4);
    EXPECT_EQ(v4.sin_family, AF_INET);
    EXPECT_EQ(ntohs(v4.sin_port), 5060);
    EXPECT_EQ(ntohl(v4.sin_addr.s_addr), 0xc0a80001u);
    utils::conv4({str(), 80}, v4);
    EXPECT_EQ(v4.sin_addr.s_addr, INADDR_ANY);

    sockaddr_in6 v6{};
    const str address = utils::compact_ip("2001:db8::1");
    utils::conv6({address, 443}, v6);
    EXPECT_EQ(v6.sin6_family, AF_INET6);
    EXPECT_EQ(ntohs(v6.sin6_port), 443);
    EXPECT_EQ(str(std::span<const uint8_t>(v6.sin6_addr.s6_addr)), address);
    EXPECT_EQ(v6.sin6_scope_id, 0u);
    // An address of four bytes does not fit this record and gives all zeros, not the bytes left
    // from the call before.
    utils::conv6({from_hex("01020304"), 443}, v6);
    EXPECT_EQ(str(std::span<const uint8_t>(v6.sin6_addr.s6_addr)), str('\0', 16));

    // Only a link-local destination takes the interface as its scope.
    EXPECT_EQ(
        reinterpret_cast<const sockaddr_in6*>(socket_address({utils::compact_ip("fe80::1"), 1}, 7).get())
            ->sin6_scope_id,
        7u);
    EXPECT_EQ(
        reinterpret_cast<const sockaddr_in6*>(socket_address({utils::compact_ip("fe81::1"), 1}, 7).get())
            ->sin6_scope_id,
        0u);
}

TEST(get_ip_adr, finds_the_source_address_by_routing) {
    EXPECT_EQ(utils::get_ip_adr(utils::compact_ip("127.0.0.5"), 0), utils::compact_ip("127.0.0.1"));
    EXPECT_EQ(utils::get_ip_adr(utils::compact_ip("::1"), 0), utils::compact_ip("::1"));
    // This network has nothing but loopback.
    EXPECT_EQ(utils::get_ip_adr(utils::compact_ip("192.0.2.1"), 0), "");
    // The failed lookup above wrote nothing at the level the test starts with; at level 7 the same
    // kind of failure leaves one entry with its errno.
    EXPECT_EQ(log_len(), 0);

    log_level[LOG_NETWORK] = 7;
    EXPECT_EQ(utils::get_ip_adr(utils::compact_ip("2001:db8::1"), 0), "");
    ASSERT_EQ(log_len(), 1);
    EXPECT_THAT(to_string(get_log_html(0)),
                testing::HasSubstr("[Network:7]: Could not determine source for 2001:db8::1 (errno " +
                                   std::to_string(ENETUNREACH) + ")"));
}

} // namespace
