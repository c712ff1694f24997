/*
 * Checks the small parsers and writers for header values: picking an element from a separated list
 * by key or by index, splitting host from port, reading and writing quoted strings, and testing
 * for token characters. They share one concern, that separators and brackets inside double quotes
 * are text and not structure. Most tests are tables of input and expected result.
 */
#include "runtime/text/header_values.h"
#include "tests/unit/support/support.h"

namespace {

struct keyed_case {
    const char* text;
    const char* key;
    char separator;
    const char* value;
};

// Keys match whole and without regard to case, and the first = ends the key, so YWJj== keeps its
// padding. A bare "lr" and a missing "ttl" both give an empty value, which callers cannot tell
// apart. An unterminated quote swallows the rest of the list, so b is not found after a="open.
// Outside quotes a backslash does not protect a separator, but it does stop a quote from opening a
// string.
TEST(get_list_element, finds_a_value_by_its_key) {
    const keyed_case cases[] = {
        {"transport=tcp;lr;maddr=10.0.0.1", "maddr", ';', "10.0.0.1"},
        {"transport=tcp;lr;maddr=10.0.0.1", "transport", ';', "tcp"},
        {"transport=tcp;lr;maddr=10.0.0.1", "lr", ';', ""},
        {"transport=tcp;lr;maddr=10.0.0.1", "ttl", ';', ""},
        {"realm=\"a, b\", nonce=\"n\"", "realm", ',', "a, b"},
        {"realm=\"a, b\", nonce=\"n\"", "nonce", ',', "n"},
        {"qop=\"auth-int,auth\", nonce=x", "qop", ',', "auth-int,auth"},
        {"qop=\"auth-int,auth\", nonce=x", "nonce", ',', "x"},
        {"  NoNce \t=  abc ,x=1", "nonce", ',', "abc"},
        {"cnonce=1, nonce=2", "nonce", ',', "2"},
        {"noncex=1, nonce=2", "nonce", ',', "2"},
        {"opaque=YWJj==, algorithm=MD5", "opaque", ',', "YWJj=="},
        {"a=\"x=y\";b=1", "a", ';', "x=y"},
        {"a=\"say \\\"hi\\\"\" tail;b=1", "a", ';', "say \"hi\""},
        {"a=\"open;b=1", "b", ';', ""},
        {"a=1\\;b=2", "b", ';', "2"},
        {"a=\\\"x;b=1", "b", ';', "1"},
        {"empty=;next=1", "empty", ';', ""},
        {"", "a", ';', ""},
    };
    for (const auto& [text, key, separator, value] : cases)
        EXPECT_EQ(get_list_element(text, key, separator), value) << text << " / " << key;
}

TEST(get_list_element, counts_elements_by_index) {
    const str require = "path, outbound";
    EXPECT_EQ(get_list_element(require, 0, ','), "path");
    EXPECT_EQ(get_list_element(require, 1, ','), "outbound");
    EXPECT_EQ(get_list_element(require, 2, ','), "");

    const str list = " a , \"b,c\" ,d\\,e";
    // By index an element keeps its quotes, unlike a value found by key. The comma after the
    // backslash still separates, which makes "d\" and "e" two elements.
    const char* const elements[] = {"a", "\"b,c\"", "d\\", "e", ""};
    for (int index = 0; index < 5; ++index) EXPECT_EQ(get_list_element(list, index, ','), elements[index]);
    EXPECT_EQ(get_list_element(list, -1, ','), "");

    // Empty elements count, so b has index 2.
    EXPECT_EQ(get_list_element("a,,b", 1, ','), "");
    EXPECT_EQ(get_list_element("a,,b", 2, ','), "b");
    EXPECT_EQ(get_list_element("", 0, ','), "");
}

// White space is trimmed around a colon that splits the text; without one the text comes back as
// it is, as " pbx " shows. Brackets are dropped from the host.
TEST(host_and_port, are_split_at_the_colon_outside_brackets) {
    struct {
        const char* text;
        const char* host;
        const char* port;
    } const cases[] = {
        {"10.0.0.1:5060", "10.0.0.1", "5060"},
        {" pbx.example.com : 5061 ", "pbx.example.com", "5061"},
        {"[2001:db8::1]:5060", "2001:db8::1", "5060"},
        {"[2001:db8::1]", "2001:db8::1", ""},
        {"pbx.example.com", "pbx.example.com", ""},
        {" pbx ", " pbx ", ""},
        {"", "", ""},
    };
    for (const auto& [text, host, port] : cases) {
        EXPECT_EQ(get_via_adr(text), host) << text;
        EXPECT_EQ(get_via_port(text), port) << text;
    }
}

TEST(quoted_strings, are_read_and_written) {
    EXPECT_EQ(unquote("\"say \\\"hi\\\"\" and more"), "say \"hi\"");
    // The pair of backslashes stays as it is, but its second one does not escape the quote that
    // follows, so the string ends there. Of the escapes shown, just \" loses its backslash.
    EXPECT_EQ(unquote("\"a\\\\\" b\""), "a\\\\");
    EXPECT_EQ(unquote("\"a\\nb\""), "a\\nb");
    EXPECT_EQ(unquote("\"unterminated"), "unterminated");
    EXPECT_EQ(unquote("\"\""), "");
    EXPECT_EQ(unquote(""), "");

    EXPECT_EQ(quoted_string(""), "\"\"");
    EXPECT_EQ(quoted_string("Front desk"), "\"Front desk\"");
    // Control characters and bytes above 0x7f get a backslash too, byte by byte: the two-byte
    // letter below receives two.
    EXPECT_EQ(quoted_string("a\"b\\c\td\x7f"), "\"a\\\"b\\\\c\\\td\\\x7f\"");
    EXPECT_EQ(quoted_string("J\xc3\xbcrg"), "\"J\\\xc3\\\xbcrg\"");
    EXPECT_EQ(quoted_string(str(std::string_view("\0", 1))), str(std::string_view("\"\\\0\"", 4)));
}

TEST(is_token, accepts_exactly_the_token_characters) {
    EXPECT_TRUE(is_token("100rel"));
    EXPECT_TRUE(is_token("-.!%*_+`'~azAZ09"));
    // Empty text passes, so a caller that needs a name has to check for one itself.
    EXPECT_TRUE(is_token(""));
    for (const char* text : {"a b", "a:b", "a\"b", "a/b", "a@b", "a\x80", "a;b", "a=b"})
        EXPECT_FALSE(is_token(text)) << text;
}

} // namespace

// The result is an offset from the start of the text, not from where the search began: from 1, the
// second < is found at 11. A quote that never closes hides what follows and gives -1.
TEST(find_unquoted, skips_what_stands_between_double_quotes) {
    const struct {
        const char* text;
        int from, found;
    } cases[] = {
        {"\"Bob\" <sip:b@x>", 0, 6},     {"\"a <b>\" <sip:b@x>", 0, 8}, {"\"a \\\" <b>\" <sip:b@x>", 0, 11},
        {"<sip:a@x>, <sip:b@x>", 1, 11}, {"\"<sip:a@x>", 0, -1},        {"sip:a@x", 0, -1},
    };
    for (const auto& one : cases)
        EXPECT_EQ(find_unquoted(str(one.text), '<', one.from), one.found) << one.text;
}
