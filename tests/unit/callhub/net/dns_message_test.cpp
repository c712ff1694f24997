/*
 * Checks the DNS message code at the byte level: writing a query, reading a possibly compressed
 * name, and turning an answer into records in the text form the cache holds. Messages are put
 * together from `header`, `question_a` and resource records whose owner is mostly a pointer back
 * to the question. That pointer is only right while the question's name follows the 12-byte header
 * directly. The malformed inputs show which faults cost one record, which end the reading, and
 * which refuse the whole message.
 */
#include "callhub/net/dns/dns_message.h"
#include "runtime/string/bytes.h"
#include "tests/unit/callhub/net/resource_record.h"
#include "tests/unit/support/support.h"

namespace {

// A response header with one question for host.example.com, type A: 12 + 18 + 4 bytes, so the question's
// name sits at offset 12.
str header(int answers, int id = 0x1234, int flags = 0x8180) {
    // The counts are written as given, one question and `answers` records, so a caller must append
    // just as many. The default flags mark a response with recursion desired and available.
    return byte_writer().u16(id).u16(flags).u16(1).u16(answers).u16(0).u16(0).result();
}

const str host_name = from_hex("04 686f7374 07 6578616d706c65 03 636f6d 00");
const str question_a = host_name + from_hex("0001 0001");

// The two top bits mark a pointer and the other 14 are the offset: 0xC00C leads to byte 12.
const str to_question = from_hex("c00c"); // a pointer to the question's name

std::vector<std::string> values(const dns_answer& answer) {
    std::vector<std::string> found;
    for (const dns_record& r : answer.records) found.push_back(to_string(r.owner + " " + r.value));
    return found;
}

TEST(dns_query, is_written_in_lower_case_with_recursion_desired) {
    // The blanks around the name, the empty label between the two dots and the final dot all
    // vanish. 0100 is the flag for recursion desired, and 0021 is type SRV, 33.
    EXPECT_EQ(build_dns_query(0xBEEF, " Pbx..Example.COM. ", dns_srv),
              from_hex("beef 0100 0001 0000 0000 0000 03 706278 07 6578616d706c65 03 636f6d 00 0021 0001"));
    EXPECT_EQ(build_dns_query(1, "host", dns_cname).rightstr(4), from_hex("0001 0001")); // asked as A
    EXPECT_EQ(normalise_dns_name(".Pbx.Example.com.."), "pbx.example.com");
}

TEST(dns_query, refuses_names_that_no_server_can_answer) {
    // A label's length has six bits, as the two top bits mark pointers, so 63 is the longest that
    // can be sent.
    const str label63(std::string(63, 'a')), label64(std::string(64, 'a'));
    EXPECT_FALSE(build_dns_query(1, label63 + ".com", dns_a).empty());
    EXPECT_TRUE(build_dns_query(1, label64 + ".com", dns_a).empty());
    str long_name = label63 + "." + label63 + "." + label63 + "." + label63; // 4 * 64 + 1 bytes on the wire
    EXPECT_TRUE(build_dns_query(1, long_name, dns_a).empty());
    // Two characters fewer make it 62 + 3 * 64 + 1 = 255 bytes, the longest name allowed.
    EXPECT_FALSE(build_dns_query(1, long_name.substr(2), dns_a).empty());
}

TEST(dns_name, follows_backward_pointers_and_takes_labels_as_they_are) {
    // The first name lies at 400 to 404 and the second starts at 405. Its pointer c190 gives 0x190
    // = 400, so the offset needs more than the low byte.
    str message = str('\0', 400) + from_hex("03 576f77 00") + from_hex("02 6869 c1 90");
    int position = 405;
    str name;
    ASSERT_TRUE(read_dns_name(message, position, name));
    EXPECT_EQ(name, "hi.Wow");
    // Reading goes on behind the two pointer bytes, not behind the name they lead to.
    EXPECT_EQ(position, 410);

    // A length byte of 0x46 is over 63 but doesn't have both top bits set, so it is read as a
    // plain length of 70. The reader is wider here than `build_dns_query`, which refuses such a
    // label.
    str seventy = str("\x46") + str(std::string(70, 'x')) + str('\0', 1);
    position = 0;
    ASSERT_TRUE(read_dns_name(seventy, position, name));
    EXPECT_EQ(name.length(), 70);
}

// A pointer must lead to an earlier place, which is what makes reading end. In the loop of two,
// the name at 4 goes back to 0, and the pointer there leads forward to 4 again and is refused.
TEST(dns_name, refuses_loops_forward_pointers_long_and_cut_names) {
    struct case_ {
        const char* what;
        str message;
        int position;
    } cases[] = {
        {"a pointer to itself", from_hex("0000 c002"), 2},
        {"a loop of two pointers", from_hex("01 61 c0 04 01 62 c0 00"), 4},
        {"a forward pointer", from_hex("c0 02 01 61 00"), 0},
        {"a name cut short", from_hex("05 6162"), 0},
        {"a pointer cut short", from_hex("c0"), 0},
        {"more than 255 bytes",
         (str("\x3f") + str(std::string(63, 'a'))) + (str("\x3f") + str(std::string(63, 'a'))) +
             (str("\x3f") + str(std::string(63, 'a'))) + (str("\x3f") + str(std::string(63, 'a'))) +
             str('\0', 1),
         0},
    };
    for (const case_& c : cases) {
        // Works on a copy, so that a failed read can be seen to leave the caller's position where
        // it was.
        int position = c.position;
        str name;
        EXPECT_FALSE(read_dns_name(c.message, position, name)) << c.what;
        EXPECT_EQ(position, c.position) << c.what;
    }
}

TEST(dns_answer, gives_each_record_in_the_cache_form) {
    // Priority 10, weight 20, port 0x13c4 = 5060, then a target of one label and a pointer.
    const str srv_data = from_hex("000a 0014 13c4") + from_hex("03 706278") + to_question;
    // Order 100, preference 10, flags "S", service "SIP+D2U" and an empty regexp, which the cache
    // form shows as "-".
    const str naptr_data =
        from_hex("0064 000a 01 53 07 5349502b443255 00 04 5f736970 04 5f756470") + to_question;
    const str message =
        header(6) + question_a + resource_record(to_question, rr_a, 30, from_hex("c0000207")) +
        resource_record(to_question, rr_aaaa, 300, from_hex("20010db8000000000000000000000001")) +
        resource_record(to_question, rr_cname, 300, from_hex("05 616c696173") + to_question) +
        resource_record(to_question, rr_srv, 120, srv_data) +
        resource_record(to_question, rr_naptr, 120, naptr_data) +
        resource_record(to_question, rr_srv, 120, from_hex("0001 0001 0000 00")); // port 0
    const auto answer = parse_dns_answer(message);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->response);
    EXPECT_EQ(answer->id, 0x1234);
    EXPECT_EQ(answer->question, "host.example.com");
    EXPECT_EQ(answer->question_type, rr_a);
    // Six records went in and five come out, as the SRV record with port 0 is dropped. IPv6
    // addresses stand in brackets, and SRV and NAPTR values end with a line break so that a set
    // can be joined.
    EXPECT_THAT(values(*answer),
                testing::ElementsAre("host.example.com 192.0.2.7", "host.example.com [2001:db8::1]",
                                     "host.example.com alias.host.example.com",
                                     "host.example.com 10 20 pbx.host.example.com 5060\r\n",
                                     "host.example.com 100 10 S SIP+D2U - _sip._udp.host.example.com\r\n"));
}

TEST(dns_answer, drops_records_that_are_malformed_and_stops_at_a_cut_one) {
    const str message =
        header(6) + question_a + resource_record(to_question, rr_a, 60, from_hex("c00002")) +
        resource_record(to_question, rr_a, 60, from_hex("c000020708")) +
        resource_record(to_question, rr_aaaa, 60, from_hex("c0000207")) +
        resource_record(to_question, rr_a, 60, from_hex("0a000001")) +
        resource_record(from_hex("c0 ff"), rr_a, 60, from_hex("c0000207")) + // forward owner: the end
        resource_record(to_question, rr_a, 60, from_hex("0a000002"));
    // The last record promises 4 bytes of data and has 2. What was read before it is kept.
    const str cut = header(2) + question_a + resource_record(to_question, rr_a, 60, from_hex("0a000001")) +
                    from_hex("c00c 0001 0001 0000003c 0004 0a00");
    const auto answer = parse_dns_answer(message);
    ASSERT_TRUE(answer);
    EXPECT_THAT(values(*answer), testing::ElementsAre("host.example.com 10.0.0.1"));
    EXPECT_THAT(values(*parse_dns_answer(cut)), testing::ElementsAre("host.example.com 10.0.0.1"));

    EXPECT_FALSE(parse_dns_answer(from_hex("1234 8180 0001")));              // header cut
    EXPECT_FALSE(parse_dns_answer(header(0) + from_hex("c0 0c 0001 0001"))); // question points at itself
    EXPECT_FALSE(parse_dns_answer(header(0) + host_name + from_hex("00")));  // question type cut
    // With the top flag bit clear, the message parses but is marked as no response; the caller has
    // to look at that.
    EXPECT_FALSE(parse_dns_answer(header(0, 1, 0x0100) + question_a)->response);
}

} // namespace
