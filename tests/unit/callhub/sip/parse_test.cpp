// Awkward messages in the manner of RFC 4475: each is parsed, written out again and parsed once more, and
// what must survive does.
#include "callhub/sip/known_headers.h"
#include "callhub/sip/message.h"
#include "runtime/text/header_values.h"
#include "tests/unit/support/support.h"

namespace {

using ::testing::ElementsAre;

struct torture_case {
    const char* name;
    const char* text;
    bool request;
    const char* method; // or the status code in decimal
    const char* call_id;
    unsigned cseq;
    const char* from_tag;
    int vias;
    int contacts;
    const char* body;
};

const torture_case torture_cases[] = {
    {"long and compact forms, folding and odd spacing",
     "INVITE sip:vivekg@chair-dnrc.example.com;unknownparam SIP/2.0\r\n"
     "TO :\r\n sip:vivekg@chair-dnrc.example.com ;   tag    = 1918181833n\r\n"
     "from   : \"J Rosenberg \\\\\\\"\"       <sip:jdrosen@example.com>\r\n  ;\r\n  tag = 98asjd8\r\n"
     "MaX-fOrWaRdS: 0068\r\nCall-ID: wsinv.ndaksdj@192.0.2.1\r\nContent-Length   : 5\r\n"
     "cseq: 0009\r\n  INVITE\r\n"
     "Via  : SIP  /   2.0\r\n /UDP\r\n    192.0.2.2;branch=390skdjuw\r\n"
     "s :\r\nNewFangledHeader:   newfangled value\r\n continued newfangled value\r\n"
     "UnknownHeaderWithUnusualValue: ;;,,;;,;\r\n"
     "Content-Type: application/sdp\r\n"
     "Route:\r\n <sip:services.example.com;lr;unknownwith=value;unknown-no-value>\r\n"
     "v:  SIP  / 2.0  / TCP     spindle.example.com   ;\r\n  branch  =   z9hG4bK9ikj8  ,\r\n"
     " SIP  /    2.0   / UDP  192.168.255.111   ; branch=\r\n z9hG4bK30239\r\n"
     "m:\"Quoted string \\\"\\\"\" <sip:jdrosen@example.com> ; newparam =\r\n      newvalue ;\r\n"
     "  secondparam ; q = 0.33\r\n\r\nv=0\r\n",
     true, "INVITE", "wsinv.ndaksdj@192.0.2.1", 9, "98asjd8", 3, 1, "v=0\r\n"},
    {"compact forms only",
     "OPTIONS sip:user@example.com SIP/2.0\r\nv: SIP/2.0/UDP 192.0.2.3;branch=z9hG4bK1\r\n"
     "f: <sip:caller@example.net>;tag=abc\r\nt: <sip:user@example.com>\r\ni: cmp@example.net\r\n"
     "CSeq: 1 OPTIONS\r\nm: <sip:caller@192.0.2.3>, <sip:other@192.0.2.3>;expires=0\r\nl: 0\r\n\r\n",
     true, "OPTIONS", "cmp@example.net", 1, "abc", 1, 2, ""},
    {"escaped request-URI and IPv6 references",
     "INVITE sip:sips%3Auser%40example.com@[2001:db8::10]:5070 SIP/2.0\r\n"
     "Via: SIP/2.0/UDP [2001:db8::9:1];branch=z9hG4bKas;received=[2001:db8::9:255]\r\n"
     "From: \"Caller\" <sip:caller@[2001:db8::9:1]>;tag=v6\r\nTo: <sip:user@[2001:db8::10]>\r\n"
     "Call-ID: ipv6@[2001:db8::9:1]\r\nCSeq: 8 INVITE\r\nContact: <sip:caller@[2001:db8::9:1]:5060>\r\n"
     "Content-Length: 0\r\n\r\n",
     true, "INVITE", "ipv6@[2001:db8::9:1]", 8, "v6", 1, 1, ""},
    {"a datagram without Content-Length keeps its body",
     "MESSAGE sip:user@example.com SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK2\r\n"
     "From: <sip:a@b>;tag=n\r\nTo: <sip:user@example.com>\r\nCall-ID: nolength\r\nCSeq: 2 MESSAGE\r\n"
     "Content-Type: text/plain\r\n\r\nHello\r\nthere",
     true, "MESSAGE", "nolength", 2, "n", 1, 0, "Hello\r\nthere"},
    {"a Content-Length beyond the bytes gives what there is",
     "SIP/2.0   486   Busy  Here  Now  \r\nVia: SIP/2.0/UDP h;branch=z9hG4bK3\r\nFrom: <sip:a@b>;tag=o\r\n"
     "To: <sip:c@d>;tag=p\r\nCall-ID: short\r\nCSeq: 3 INVITE\r\nContent-Length: 10\r\n\r\nabcd",
     false, "486", "short", 3, "o", 1, 0, "abcd"},
    {"a zero Content-Length hides what follows",
     "SIP/2.0 200 OK\r\nVia: SIP/2.0/TCP h;branch=z9hG4bK4\r\nFrom: <sip:a@b>;tag=q\r\nTo: <sip:c@d>\r\n"
     "Call-ID: zero\r\nCSeq: 4 BYE\r\nContent-Length: 0\r\n\r\nnext message",
     false, "200", "zero", 4, "q", 1, 0, ""},
    {"bare LF line ends and a continued header",
     "NOTIFY sip:u@h SIP/2.0\nVia: SIP/2.0/UDP h;branch=z9hG4bK5\nFrom: <sip:a@b>;tag=r\nTo: <sip:u@h>\n"
     "Call-ID: lf\nCSeq: 5 NOTIFY\nEvent: message-\n\tsummary\nl: 4\n\nbody",
     true, "NOTIFY", "lf", 5, "r", 1, 0, "body"},
    {"a binary body with bytes that look like line ends",
     "INFO sip:u@h SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK6\r\nFrom: <sip:a@b>;tag=s\r\nTo: "
     "<sip:u@h>\r\n"
     "Call-ID: bin\r\nCSeq: 6 INFO\r\nContent-Type: application/octet-stream\r\nContent-Length: "
     "6\r\n\r\n\r\n\0\r\n\x01x",
     true, "INFO", "bin", 6, "s", 1, 0, "\r\n\0\r\n\x01"},
};

str text_of(const torture_case& c) {
    // The binary case holds a NUL.
    const std::string_view text = c.text;
    if (std::string_view(c.name).starts_with("a binary"))
        return str(std::string_view(c.text, text.size() + 1 + 4));
    return str(text);
}

str body_of(const torture_case& c) {
    if (std::string_view(c.name).starts_with("a binary")) return str(std::string_view("\r\n\0\r\n\x01", 6));
    return c.body;
}

void expect_content(const sip_message& message, const torture_case& c) {
    EXPECT_EQ(message.is_request, c.request);
    if (c.request)
        EXPECT_EQ(message.method, c.method);
    else
        EXPECT_EQ(str(message.status), c.method);
    EXPECT_EQ(message.call_id, c.call_id);
    EXPECT_EQ(message.cseq, c.cseq);
    message.from.parse();
    EXPECT_EQ(message.from.tag, c.from_tag);
    EXPECT_EQ(message.via.size(), c.vias);
    EXPECT_EQ(message.contact.size(), c.contacts);
    EXPECT_EQ(message.body, body_of(c));
}

TEST(sip_parser, reads_awkward_messages_and_writes_them_back) {
    for (const torture_case& c : torture_cases) {
        SCOPED_TRACE(c.name);
        const sip_message parsed(text_of(c));
        expect_content(parsed, c);

        const sip_message again(parsed.serialize(utils::compact_ip("192.0.2.99"), transport_type::udp));
        expect_content(again, c);
        EXPECT_EQ(again.request_uri.serialize(), parsed.request_uri.serialize());
        EXPECT_EQ(again.reason, parsed.reason);
        EXPECT_EQ(again.to.angle_content(), parsed.to.angle_content());
        EXPECT_EQ(again.from.angle_content(), parsed.from.angle_content());
        EXPECT_EQ(to_strings(again.via), to_strings(parsed.via));
        ASSERT_EQ(again.other_headers.size(), parsed.other_headers.size());
        for (const header& entry : parsed.other_headers)
            EXPECT_EQ(again.get_other_header(entry.name, str::null), entry.value) << entry.name;
    }
}

TEST(sip_parser, files_the_parts_of_the_first_torture_message) {
    const sip_message message(text_of(torture_cases[0]));
    EXPECT_EQ(message.max_forwards, 68);
    EXPECT_EQ(message.cseq_method, "INVITE");
    EXPECT_EQ(message.content_type, "application/sdp");
    EXPECT_EQ(message.request_uri.serialize(), "sip:vivekg@chair-dnrc.example.com;unknownparam");
    EXPECT_EQ(message.get_other_header("NewFangledHeader", str::null),
              "newfangled value continued newfangled value");
    EXPECT_EQ(message.get_other_header("s", str::null), "");
    EXPECT_EQ(message.get_other_header("UnknownHeaderWithUnusualValue", str::null), ";;,,;;,;");
    // Folds read as one blank (RFC 3261, 7.3.1), in Via as anywhere else.
    EXPECT_THAT(to_strings(message.via),
                ElementsAre("SIP  /   2.0 /UDP 192.0.2.2;branch=390skdjuw",
                            "SIP  / 2.0  / TCP     spindle.example.com   ; branch  =   z9hG4bK9ikj8",
                            "SIP  /    2.0   / UDP  192.168.255.111   ; branch= z9hG4bK30239"));
    message.to.parse();
    EXPECT_EQ(message.to.tag, "1918181833n");
    EXPECT_EQ(message.to.uri.text, "sip:vivekg@chair-dnrc.example.com");
    message.from.parse();
    EXPECT_EQ(message.from.display_name, "J Rosenberg \\\"");
    const from_to_spec& contact = message.contact.front();
    contact.parse();
    EXPECT_EQ(contact.display_name, "Quoted string \"\"");
    EXPECT_EQ(contact.extract_parameter("newparam"), "newvalue");
    EXPECT_EQ(contact.extract_parameter("q"), "0.33");
    ASSERT_EQ(message.route.size(), 1);
    EXPECT_EQ(message.route.front().angle_content(),
              "<sip:services.example.com;lr;unknownwith=value;unknown-no-value>");
}

TEST(sip_parser, keeps_escapes_and_ipv6_references_in_uris) {
    const sip_message message(text_of(torture_cases[2]));
    message.request_uri.parse();
    EXPECT_EQ(message.request_uri.user, "sips:user@example.com");
    EXPECT_EQ(message.request_uri.host, "[2001:db8::10]");
    EXPECT_EQ(message.request_uri.port, "5070");
    EXPECT_EQ(get_via_adr(message.via.front().get_field(1, ' ').get_field(0, ';')), "2001:db8::9:1");
    message.contact.front().parse();
    message.contact.front().uri.parse();
    EXPECT_EQ(message.contact.front().uri.host, "[2001:db8::9:1]");
}

TEST(sip_parser, start_lines_and_numbers_are_read_leniently) {
    const sip_message lower("sip/2.0 200 OK\r\nCall-ID: a\r\n\r\n");
    EXPECT_TRUE(lower.is_request);
    EXPECT_EQ(lower.method, "sip/2.0");

    const sip_message reason("SIP/2.0 302   Moved  Temporarily \t\r\n\r\n");
    EXPECT_FALSE(reason.is_request);
    EXPECT_EQ(reason.status, 302);
    EXPECT_EQ(reason.reason, "Moved  Temporarily");

    const sip_message odd("BYE\r\nMax-Forwards: many\r\nCSeq: x BYE\r\nNoColon\r\n:\r\n\r\n");
    EXPECT_EQ(odd.method, "BYE");
    EXPECT_TRUE(odd.request_uri.serialize().empty());
    EXPECT_EQ(odd.max_forwards, 0);
    EXPECT_EQ(odd.cseq, 0u);
    EXPECT_EQ(odd.get_other_header("NoColon", str::null), "");
    EXPECT_EQ(odd.other_headers.size(), 1);

    const sip_message repeated(
        "SIP/2.0 200 OK\r\nCall-ID: first\r\nCall-ID: last\r\nVia: a, b\r\nv: c\r\n\r\n");
    EXPECT_EQ(repeated.call_id, "last");
    EXPECT_THAT(to_strings(repeated.via), ElementsAre("a", "b", "c"));

    // A fold is one blank, whatever line break it is made of.
    const sip_message folded("NOTIFY sip:u@h SIP/2.0\nSubject: all \n\tgood\nX: a \r\n\t b\r\n\tc\n\n");
    EXPECT_EQ(folded.get_other_header("subject", str::null), "all good");
    EXPECT_EQ(folded.get_other_header("X", str::null), "a b c");

    const sip_message empty{str()};
    EXPECT_TRUE(empty.method.empty());
    EXPECT_FALSE(empty.is_request);
}

TEST(sip_parser, notes_what_is_malformed_and_nothing_in_what_is_only_odd) {
    const std::string head = "OPTIONS sip:u@h SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK7\r\n";
    const struct {
        std::string text;
        text_fault fault;
    } cases[] = {
        {"SIP/2.0 100 \r\nCall-ID: a\r\n\r\n", text_fault::none},
        {"SIP/2.0 200 = 2**3 * 5**2 \xd0\xbd\xd0\xbe \xd1\x81\xd1\x82\xd0\xbe\r\n\r\n", text_fault::none},
        {"SIP/2.0 4294967301 better not break the receiver\r\n\r\n", text_fault::status_line},
        {"SIP/2.0 99 Too Low\r\n\r\n", text_fault::status_line},
        {head + "CSeq: 1 OPTIONS\r\nCSeq: 1 OPTIONS\r\nl: 0\r\nContent-Length: 0\r\n\r\n", text_fault::none},
        {head + "Expires: 10\r\nExpires: 20\r\n\r\n", text_fault::repeated_header},
        {head + "CSeq: 12x OPTIONS\r\n\r\n", text_fault::cseq_number},
        {head + "CSeq: OPTIONS\r\n\r\n", text_fault::cseq_number},
        {head + "Content-Length: 4 5\r\n\r\nabcd", text_fault::content_length},
        {head + "Content-Length: 5\r\n\r\nabcd", text_fault::beyond_message},
        {"OPTIONS sip:u@h SIP/2.0\tx\r\n\r\n", text_fault::request_line},
        {"OPTIONS sip:u@h sip/2.0\r\n\r\n", text_fault::none},
        {"OPTIONS sip:u@h SIP/2.1\r\n\r\n", text_fault::version},
    };
    for (const auto& c : cases) {
        const sip_message message{str(c.text)};
        EXPECT_EQ(message.fault, c.fault) << c.text;
    }
    const sip_message expires{str(head + "Expires: 10\r\nExpires: 20\r\n\r\n")};
    EXPECT_EQ(expires.fault_header, known_header::expires);
    EXPECT_EQ(expires.expires, "20"); // still read as leniently as ever
}

} // namespace
