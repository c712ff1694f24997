#include "callhub/sip/message.h"
#include "runtime/text/header_values.h"
#include "tests/unit/support/support.h"

namespace {

std::vector<std::string> contents(const slist<from_to_spec>& list) {
    std::vector<std::string> texts;
    for (const from_to_spec& value : list) texts.push_back(to_string(value.content()));
    return texts;
}

std::vector<std::string> members(const sset<str>& set) {
    std::vector<std::string> texts;
    for (const str& member : set) texts.push_back(to_string(member));
    return texts;
}

using ::testing::ElementsAre;

const str two_subjects = "MESSAGE sip:a@b SIP/2.0\r\nSubject: first\r\nCall-ID: x\r\nsubject: second\r\n"
                         "Require: path, outbound\r\nRequire: Foo\r\nRequire: \"a,b\",c\r\n"
                         "X-Digest: realm=\"a=b\", nonce=n==, qop=auth\r\n\r\n";

TEST(sip_message, new_messages_start_empty) {
    const sip_message empty;
    EXPECT_FALSE(empty.is_request);
    EXPECT_EQ(empty.socket, -1);
    EXPECT_EQ(empty.max_forwards, 70);
    EXPECT_EQ(empty.identity, -1);
    EXPECT_EQ(empty.get_header("CSeq"), "0 ");
    EXPECT_FALSE(empty.retransmit_timer.active());

    const sip_message request(m_invite, from_to_spec(str("<sip:a@b>;tag=1")), from_to_spec(str("<sip:c@d>")),
                              "id@velk", str::null);
    EXPECT_TRUE(request.is_request);
    EXPECT_EQ(request.cseq_method, "INVITE");
    EXPECT_EQ(request.get_header("i"), "id@velk");
    EXPECT_EQ(request.get_header("call-id"), "id@velk");
    EXPECT_EQ(request.get_header("f"), "<sip:a@b>;tag=1");
    EXPECT_EQ(request.get_header("Max-Forwards"), "70");
    EXPECT_EQ(sip_message(m_ack, {}, {}, "x", m_invite).cseq_method, "INVITE");
}

TEST(sip_message, headers_are_found_by_name_in_any_case) {
    const sip_message message(two_subjects);
    EXPECT_EQ(message.get_other_header("Subject", str::null), "second");
    EXPECT_EQ(message.get_header("SUBJECT"), "second");
    EXPECT_THAT(to_strings(message.get_other_headers("subject", str::null, false, ',')),
                ElementsAre("second", "first"));
    EXPECT_EQ(message.get_header("Contact"), "");
    EXPECT_EQ(message.get_header("Via"), "");
    EXPECT_EQ(get_list_element(message.get_other_header("X-Digest", str::null), "realm", ','), "a=b");
    EXPECT_EQ(get_list_element(message.get_other_header("X-Digest", str::null), "nonce", ','), "n==");

    const slist<header> complete = message.get_complete_headers("Subject", "j");
    ASSERT_EQ(complete.size(), 2);
    EXPECT_EQ(complete.front().name, "subject");
    EXPECT_EQ(complete.back().value, "first");
}

// Lists split outside quotes, and their parts come stripped: "path, outbound" holds outbound.
TEST(sip_message, header_lists_come_apart_into_stripped_parts) {
    const sip_message message(two_subjects);
    EXPECT_THAT(members(message.get_header_set("Require", str::null, true, ',', true)),
                ElementsAre("\"a,b\"", "c", "foo", "outbound", "path"));
    EXPECT_THAT(to_strings(message.get_other_headers("require", str::null, true, ',')),
                ElementsAre("\"a,b\"", "c", "Foo", "path", "outbound"));
    EXPECT_THAT(members(message.get_header_set("Require", str::null, false, ',', false)),
                ElementsAre("\"a,b\",c", "Foo", "path, outbound"));
}

TEST(sip_message, other_headers_are_added_set_and_removed) {
    sip_message message(two_subjects);
    message.set_other_header("Require", str::null, "100rel");
    message.add_other_header("X-A", "a", "1");
    message.add_user_agent();
    std::vector<std::string> names;
    for (const header& entry : message.other_headers) names.push_back(to_string(entry.name));
    EXPECT_THAT(names, ElementsAre("X-Digest", "subject", "Subject", "Require", "X-A", "User-Agent"));
    EXPECT_EQ(message.get_other_header("User-Agent", str::null), "velk-z7/9.1.70");
    message.remove_other_header("x-a", str::null);
    EXPECT_EQ(message.get_other_header("X-A", str::null), "");
    message.remove_other_header("absent", str::null);
    EXPECT_EQ(message.other_headers.size(), 5);
}

TEST(sip_message, lists_split_where_the_grammar_allows) {
    slist<str> via;
    sip_message::add_to_list(via, "SIP/2.0/UDP a;branch=1 , SIP/2.0/TCP b;x=\"p,q\"");
    sip_message::add_to_list(via, "SIP/2.0/UDP c,,SIP/2.0/UDP d");
    EXPECT_THAT(to_strings(via),
                ElementsAre("SIP/2.0/UDP a;branch=1", "SIP/2.0/TCP b;x=\"p,q\"", "SIP/2.0/UDP c"));

    slist<from_to_spec> contact;
    sip_message::add_to_list(contact, "\"Smith, \\\"J\\\"\" <sip:a@b;x=1,2>;q=1, <sip:c@d>,");
    sip_message::add_to_list(contact, " ,<sip:e@f>, \"open");
    sip_message::add_to_list(contact, "<sip:g@h");
    EXPECT_THAT(contents(contact),
                ElementsAre("\"Smith, \\\"J\\\"\" <sip:a@b;x=1,2>;q=1", "<sip:c@d>", "<sip:e@f>"));
}

TEST(sip_message, responses_take_the_dialog_from_their_request) {
    sip_message request("INVITE sip:b@h SIP/2.0\r\nVia: SIP/2.0/UDP a;branch=1\r\nVia: SIP/2.0/UDP b\r\n"
                        "Record-Route: <sip:p;lr>\r\nFrom: <sip:a@h>;tag=1\r\nTo: <sip:b@h>\r\nCall-ID: c\r\n"
                        "CSeq: 7 INVITE\r\nContact: <sip:a@10.0.0.1>\r\nContent-Length: 0\r\n\r\n");
    request.socket = 12;
    request.identity = 3;

    const sip_message ringing(180, "Ringing", request);
    EXPECT_FALSE(ringing.is_request);
    EXPECT_EQ(ringing.method, "SIP/2.0");
    EXPECT_EQ(ringing.status, 180);
    EXPECT_EQ(ringing.via.size(), 2);
    EXPECT_EQ(ringing.record_route.size(), 1);
    EXPECT_EQ(ringing.cseq, 7u);
    EXPECT_EQ(ringing.socket, 12);
    EXPECT_EQ(ringing.identity, -1);
    EXPECT_EQ(ringing.max_forwards, 0);
    EXPECT_TRUE(ringing.contact.empty());

    request.initialize(200, "OK", request);
    EXPECT_EQ(request.via.size(), 2);
    EXPECT_EQ(request.record_route.size(), 1);
    EXPECT_EQ(request.socket, 12);
    EXPECT_EQ(request.contact.size(), 1);
}

TEST(sip_message, clear_keeps_the_sending_state_but_not_the_work_list) {
    sip_message message(two_subjects);
    message.identity = 4;
    message.challenge_count = 1;
    message.next_hop = str("sip:proxy");
    message.route_steps.push_back("udp 192.0.2.1 5060");
    message.retransmit_timer.callback(1000, [] {});
    message.clear();
    EXPECT_TRUE(message.is_request);
    EXPECT_EQ(message.identity, 4);
    EXPECT_EQ(message.challenge_count, 1);
    EXPECT_EQ(message.next_hop.serialize(), "sip:proxy");
    EXPECT_TRUE(message.other_headers.empty());
    EXPECT_TRUE(message.call_id.empty());
    EXPECT_TRUE(message.route_steps.empty());
    EXPECT_FALSE(message.retransmit_timer.active());
}

int fired_on = 0;

void note_message(sip_message& message) {
    fired_on = message.identity;
}

TEST(sip_message, a_copy_keeps_the_timer_armed_for_its_source) {
    test_clock clock;
    sip_message source;
    source.identity = 5;
    source.retransmit_timer.callback(rtimestamp::ms2ticks(500), callback_argument(note_message, source));
    sip_message copy;
    copy = source;
    copy.identity = 6;
    EXPECT_TRUE(copy.retransmit_timer.active());
    EXPECT_EQ(copy.retransmit_timer.seconds(), source.retransmit_timer.seconds());
    source.retransmit_timer.clear();
    clock.advance_ms(500);
    EXPECT_EQ(fired_on, 5);
}

} // namespace
