/*
 * Checks how sip_uri splits a text into decoded parts, puts them together again and compares two
 * URIs. Parsing is put off: new text is only marked as pending, and parse or a parameter lookup
 * fills in the fields, which are plain members and must not be read before that. As long as
 * nothing is marked as changed, serialize gives back the original text; afterwards it rebuilds the
 * text from the parts and escapes each again.
 */
#include "callhub/sip/uri.h"
#include "tests/unit/support/support.h"

namespace {

// Shows names and values in list order, so that one comparison covers count, order and content. An
// empty value leaves the comma: "(lr,)".
std::string entries(const slist<header>& list) {
    std::string text;
    for (const header& entry : list) text += "(" + to_string(entry.name) + "," + to_string(entry.value) + ")";
    return text;
}

TEST(sip_uri, takes_a_uri_apart_and_gives_it_back_unchanged) {
    const str text = "sip:alice@192.0.2.10:5060;transport=tcp;lr?subject=hi&priority=urgent";
    sip_uri uri(text);
    uri.parse();
    EXPECT_EQ(uri.scheme, "sip");
    EXPECT_EQ(uri.user, "alice");
    EXPECT_EQ(uri.host, "192.0.2.10");
    EXPECT_EQ(uri.port, "5060");
    EXPECT_EQ(entries(uri.parameters), "(transport,tcp)(lr,)");
    EXPECT_EQ(entries(uri.headers), "(subject,hi)(priority,urgent)");
    EXPECT_EQ(uri.serialize(), text);

    // Setting the value it already had still marks the URI as changed, so this compares a rebuilt
    // text. A parameter with an empty value is written without an equals sign.
    uri.set_parameter("lr", "");
    EXPECT_TRUE(uri.changed);
    EXPECT_EQ(uri.serialize(), text);
}

TEST(sip_uri, parses_awkward_texts) {
    // Parts are split before they are decoded, so "n%3Bame" stays one name with a semicolon in it.
    // A value begins after the first equals sign, entries without a name are dropped, and an
    // escape cut short, such as "%4", is kept as it stands.
    struct {
        const char* text;
        const char* scheme;
        const char* user;
        const char* password;
        const char* host;
        const char* port;
        const char* parameters;
    } const cases[] = {
        {"192.0.2.10:5060", "", "", "", "192.0.2.10", "5060", ""},
        {"sip:192.0.2.10", "sip", "", "", "192.0.2.10", "", ""},
        {"sip:[::1]:5060;transport=udp", "sip", "", "", "[::1]", "5060", "(transport,udp)"},
        {"sip:[2001:db8::9]", "sip", "", "", "[2001:db8::9]", "", ""},
        {"sip:a%40b@example.com", "sip", "a@b", "", "example.com", "", ""},
        {"sip:alice:@example.com", "sip", "alice", "", "example.com", "", ""},
        {"sip:alice:p%41ss@example.com", "sip", "alice", "pAss", "example.com", "", ""},
        {"sips:%61lice@EXAMPLE.com;maddr=239.255.255.1;ttl=15", "sips", "alice", "", "EXAMPLE.com", "",
         "(maddr,239.255.255.1)(ttl,15)"},
        {"  sip:bob@example.com \r\n", "sip", "bob", "", "example.com", "", ""},
        {"sip:x@h;n%3Bame=v%3dx;=dropped;x=a=b", "sip", "x", "", "h", "", "(n;ame,v=x)(x,a=b)"},
        {"sip:x@h;v=%4", "sip", "x", "", "h", "", "(v,%4)"},
        {"sip: {x-pre-adr}: {x-pre-port};transport= {x-pre-trans}", "sip", "", "", " {x-pre-adr}", "", ""},
        {"tel:+1-201-555-0123", "tel", "", "", "+1-201-555-0123", "", ""},
        {"tel:+14255550100", "tel", "", "", "+14255550100", "", ""},
        {"pbx:5060;lr", "", "", "", "pbx", "5060", "(lr,)"},
    };
    for (const auto& c : cases) {
        const sip_uri uri{str(c.text)};
        uri.parse();
        EXPECT_EQ(uri.scheme, c.scheme) << c.text;
        EXPECT_EQ(uri.user, c.user) << c.text;
        EXPECT_EQ(uri.password, c.password) << c.text;
        EXPECT_EQ(uri.host, c.host) << c.text;
        EXPECT_EQ(uri.port, c.port) << c.text;
        EXPECT_EQ(entries(uri.parameters), c.parameters) << c.text;
    }
    // An escape whose digits are not hexadecimal decodes to a zero byte. The expected text gives
    // its length, since a C string would be empty.
    const sip_uri zeros(str("sip:x@h;v=%zz"));
    EXPECT_EQ(zeros.get_parameter("v"), str(static_cast<unsigned char>(0), 1));

    const sip_uri headers(str("sip:h?a&b=c&=x"));
    headers.parse();
    EXPECT_EQ(entries(headers.headers), "(a,)(b,c)");
}

TEST(sip_uri, escapes_each_part_by_its_class_when_rebuilt) {
    sip_uri uri(str("sip:a%40b@example.com"));
    uri.parse();
    // Forces a rebuild from the decoded user "a@b", whose @ must be escaped again or it would end
    // the user part.
    uri.changed = true;
    EXPECT_EQ(uri.serialize(), "sip:a%40b@example.com");

    uri.user = "john doe";
    // Assigning a field does not mark the change, so the caller has to. The set_ methods do it
    // themselves.
    uri.changed = true;
    EXPECT_EQ(uri.serialize(), "sip:john%20doe@example.com");

    // Text in braces is a placeholder and passes unescaped, while a line end in a header value
    // becomes %0D%0A and cannot break the line.
    uri.set_parameter("transport", "x{x-pre-trans}");
    uri.set_header("Subject", "a b\r\n");
    EXPECT_EQ(uri.serialize(), "sip:john%20doe@example.com;transport=x{x-pre-trans}?Subject=a%20b%0D%0A");

    sip_uri built(str("sip"), str("101"), str("{x-pre-adr}"), str("{x-pre-port}"));
    built.set_parameter(sip_uri::c_transport, "{x-pre-trans}");
    EXPECT_EQ(built.serialize(), "sip:101@{x-pre-adr}:{x-pre-port};transport={x-pre-trans}");

    sip_uri open(str("sip:h"));
    open.set_parameter("p", "{x-pre-adr");
    EXPECT_EQ(open.serialize(), "sip:h;p={x-pre-adr");

    sip_uri hostless(str("sip:user@"));
    // A URI without a host is not rebuilt: the parameter does not show and the text stays as
    // given.
    hostless.set_parameter("lr", "");
    EXPECT_EQ(hostless.serialize(), "sip:user@");

    EXPECT_EQ(sip_uri(str("10.0.0.1"), 5061, transport_type::tls).serialize(),
              "sip:10.0.0.1:5061;transport=tls");
    // With no transport the value is empty, so the bare name remains.
    EXPECT_EQ(sip_uri(str("h"), 5060, transport_type::none).serialize(), "sip:h:5060;transport");
}

TEST(sip_uri, compares_as_rfc_3261_says_in_both_directions) {
    // A default port written out differs from none, and maddr counts even on one side alone,
    // whereas an unknown parameter such as foo is ignored there. Parameter names ignore case, but
    // the values here do not.
    struct {
        const char* left;
        const char* right;
        bool equal;
    } const cases[] = {
        {"sip:alice@EXAMPLE.com", "SIP:alice@example.com", true},
        {"sip:%61lice@example.com", "sip:alice@example.com", true},
        {"sip:Alice@example.com", "sip:alice@example.com", false},
        {"sip:alice@example.com", "sip:alice@example.com:5060", false},
        {"sip:alice@example.com;maddr=10.0.0.1", "sip:alice@example.com", false},
        {"sip:alice@example.com;foo=1", "sip:alice@example.com", true},
        {"sip:alice@example.com;transport=TCP", "sip:alice@example.com;transport=tcp", false},
        {"sip:alice@example.com;TRANSPORT=tcp", "sip:alice@example.com;transport=tcp", true},
        {"sip:alice@example.com?subject=a", "sip:alice@example.com", false},
        {"sip:alice@example.com?subject=a", "sip:alice@example.com?subject=b", false},
        {"sip:alice:pw@example.com", "sip:alice@example.com", false},
    };
    for (const auto& [left, right, equal] : cases) {
        EXPECT_EQ(sip_uri(str(left)) == sip_uri(str(right)), equal) << left << " / " << right;
        // A comparison that walked only the left side's parameters would miss those found on the
        // right alone.
        EXPECT_EQ(sip_uri(str(right)) == sip_uri(str(left)), equal) << right << " / " << left;
    }
}

TEST(sip_uri, reparses_after_new_text_and_clears) {
    sip_uri uri(str("sip:a@b;x=1"));
    EXPECT_TRUE(uri.has_parameter("X"));
    uri = str("sip:c@d");
    EXPECT_TRUE(uri.parse_pending);
    // This lookup parses the new text, which is why the host can be read directly afterwards.
    EXPECT_FALSE(uri.has_parameter("x"));
    EXPECT_EQ(uri.host, "d");
    uri.clear();
    EXPECT_TRUE(uri.empty());
    EXPECT_FALSE(uri.changed);
}

} // namespace
