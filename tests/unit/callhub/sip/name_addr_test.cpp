#include "callhub/sip/name_addr.h"
#include "tests/unit/support/support.h"

namespace {

std::string parameters_of(const from_to_spec& value) {
    value.parse();
    std::string text;
    for (const header& entry : value.parameters)
        text += "(" + to_string(entry.name) + "," + to_string(entry.value) + ")";
    return text;
}

TEST(from_to_spec, takes_values_apart) {
    struct {
        const char* text;
        const char* display_name;
        const char* uri;
        const char* tag;
        const char* parameters;
        bool name_addr;
        bool quote_name;
    } const cases[] = {
        {"", "", "", "", "", false, true},
        {"\"Bob \\\"B\\\" Smith\" <sip:bob@example.com>;tag=9", "Bob \"B\" Smith", "sip:bob@example.com", "9",
         "", true, true},
        {"Bob <sip:bob@example.com>", "Bob", "sip:bob@example.com", "", "", true, false},
        {"sip:x;tag=9", "", "sip:x", "9", "", false, false},
        {"<sip:a@b;lr>;audio;video;expires=60", "", "sip:a@b;lr", "", "(audio,)(video,)(expires,60)", true,
         false},
        {"<sip:a@b>;x = \"a;b\";y= 2", "", "sip:a@b", "", "(x,a;b)(y,2)", true, false},
        {"<sip:a@b>;received=[2001:db8::1];rport=5060", "", "sip:a@b", "",
         "(received,[2001:db8::1])(rport,5060)", true, false},
        {"<sip:a@b>;q=\"open", "", "sip:a@b", "", "(q,\"open)", true, false},
        {"<sip:a@b;transport=tcp>;+sip.instance=\"<urn:uuid:1>\";epid=abc", "", "sip:a@b;transport=tcp", "",
         "(+sip.instance,<urn:uuid:1>)", true, false},
        {"<sip:a@b", "", "sip:a@b", "", "", true, false},
        {"\"unterminated <sip:a@b>", "unterminated <sip:a@b>", "\"unterminated <sip:a@b>", "", "", true,
         true},
    };
    for (const auto& c : cases) {
        const from_to_spec value{str(c.text)};
        value.parse();
        EXPECT_EQ(value.display_name, c.display_name) << c.text;
        EXPECT_EQ(value.uri.text, c.uri) << c.text;
        EXPECT_EQ(value.tag, c.tag) << c.text;
        EXPECT_EQ(parameters_of(value), c.parameters) << c.text;
        EXPECT_EQ(value.name_addr, c.name_addr) << c.text;
        EXPECT_EQ(value.quote_name, c.quote_name) << c.text;
    }
    const from_to_spec epid(str("<sip:a@b>;epid=abc;tag=t"));
    epid.parse();
    EXPECT_EQ(epid.epid, "abc");
}

// What a peer sent must come back as it was when we echo it: bare flags, hosts and escapes.
TEST(from_to_spec, echoes_values_without_corrupting_them) {
    struct {
        const char* text;
        const char* angle;
    } const cases[] = {
        {"<sip:a@b>;lr", "<sip:a@b>;lr"},
        {"<sip:a@b>;x=[::1];y=1", "<sip:a@b>;x=[::1];y=1"},
        {"<sip:a@b>;received=[2001:db8::1]:5060", "<sip:a@b>;received=[2001:db8::1]:5060"},
        {"<sip:a@b>;x=\"a\\\"b\"", "<sip:a@b>;x=\"a\\\"b\""},
        {"<sip:a@b>;x=\"a\\\x01z\"", "<sip:a@b>;x=\"a\\\x01z\""},
        {"<sip:a@b>;x=\"two words\"", "<sip:a@b>;x=\"two words\""},
        {"\"A \\\"q\\\"\" <sip:a@b>;tag=1;epid=e", "\"A \\\"q\\\"\" <sip:a@b>;tag=1;epid=e"},
        {"\"Ctl\\\x01\" <sip:a@b>", "\"Ctl\\\x01\" <sip:a@b>"},
        {"Bob <sip:bob@example.com>", "Bob <sip:bob@example.com>"},
        {"sip:x;tag=9", "<sip:x>;tag=9"},
        {"<sip: {x-pre-adr}: {x-pre-port};transport= {x-pre-trans}>",
         "<sip: {x-pre-adr}: {x-pre-port};transport= {x-pre-trans}>"},
    };
    for (const auto& [text, angle] : cases) EXPECT_EQ(from_to_spec(str(text)).angle_content(), angle) << text;
}

TEST(from_to_spec, content_is_the_text_until_a_writer_marks_a_change) {
    from_to_spec bare(str("sip:x;tag=9"));
    EXPECT_EQ(bare.content(), "sip:x;tag=9");
    bare.parse();
    bare.changed = true;
    EXPECT_EQ(bare.content(), "sip:x;tag=9");
    EXPECT_FALSE(bare.changed);

    from_to_spec bob(str("Bob <sip:bob@example.com>"));
    bob.parse();
    bob.uri = str("sip:robert@example.com");
    bob.changed = true;
    EXPECT_EQ(bob.content(), "Bob <sip:robert@example.com>");

    from_to_spec built{sip_uri(str("sip:a@b"))};
    built.add_parm("epid", "e1");
    built.add_parm("tag", "t1");
    EXPECT_EQ(built.content(), "sip:a@b;tag=t1");
    EXPECT_EQ(built.angle_content(), "<sip:a@b>;tag=t1;epid=e1");

    from_to_spec with_parameters{sip_uri(str("sip:a@b;transport=tcp"))};
    EXPECT_EQ(with_parameters.content(), "<sip:a@b;transport=tcp>");

    from_to_spec gruu(str("\"Me\" <sip:me@b>;expires=60;tag=1"));
    gruu.gruu = "sip:me@b;gr=urn:uuid:1";
    EXPECT_EQ(gruu.angle_content(), "<sip:me@b;gr=urn:uuid:1>");
}

TEST(from_to_spec, parameters_are_set_replaced_and_reparsed) {
    from_to_spec refer_to(str("<sip:c@d>;a=1"));
    refer_to.set_parm("ms-referee-uri", "\"sip:e@f\"");
    refer_to.set_parm("A", "2");
    refer_to.add_parm("a", "3");
    EXPECT_EQ(parameters_of(refer_to), "(a,2)(ms-referee-uri,\"sip:e@f\")(a,3)");
    EXPECT_EQ(refer_to.extract_parameter("A"), "2");
    EXPECT_EQ(refer_to.extract_parameter("tag"), "");
    EXPECT_EQ(refer_to.parameter_text(), "a=2 ms-referee-uri=\"sip:e@f\" a=3");

    from_to_spec to(str("<sip:a@b>;tag=1"));
    to.parse();
    to = str("<sip:a@b>");
    to.parse();
    EXPECT_EQ(to.tag, "");

    to = str("<sip:a@b>;tag=2");
    to.parse();
    to.remove_tag();
    EXPECT_EQ(to.angle_content(), "<sip:a@b>");

    to.clear();
    EXPECT_EQ(to.angle_content(), "<>");
    EXPECT_FALSE(to.name_addr);
}

TEST(from_to_spec, display_names_are_quoted_when_they_must_be) {
    EXPECT_EQ(from_to_spec::quoted_display_name("Bob", true), "\"Bob\"");
    EXPECT_EQ(from_to_spec::quoted_display_name("Bob", false), "Bob");
    EXPECT_EQ(from_to_spec::quoted_display_name("a\"b\\c", false), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(from_to_spec::quoted_display_name("J\xc3\xbcrgen", true), "\"J\xc3\xbcrgen\"");
    EXPECT_EQ(from_to_spec::quoted_display_name("Front desk", false), "Front desk");
    EXPECT_EQ(from_to_spec::quoted_display_name("Smith, Bob", false), "\"Smith, Bob\"");
    EXPECT_EQ(from_to_spec::quoted_display_name("a <b>", false), "\"a <b>\"");
}

} // namespace
