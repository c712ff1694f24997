#include <chrono>

#include "callhub/sip/regex.h"
#include "tests/unit/support/support.h"

namespace {

struct rewrite_case {
    const char* rule;
    const char* subject;
    const char* result;
};

TEST(eval_naptr_enum, rewrites_by_the_rules_of_naptr_records) {
    const rewrite_case cases[] = {
        // RFC 3403, 6.2 and RFC 3761 style ENUM rules
        {"!^.*$!sip:information@example.com!", "+4930555", "sip:information@example.com"},
        {"!^\\+49(.*)$!sip:\\1@example.de!", "+4930555", "sip:30555@example.de"},
        {"!^\\+1(.*)$!tel:\\1!", "+4930555", ""},
        {"!^(.*)$!sip:\\1!", "4930", "sip:4930"},
        // RFC 3402, 3.2: the delimiter may be any byte that the rule does not use
        {"/^([^@]+)@(.*)$/\\2\\1/", "user@host", "hostuser"},
        {"#^0(.*)$#\\1#", "012", "12"},
        // the dial plan
        {"!^0(.*)$!\\1!", "012", "12"},
        {"!^0(.*)$!\\1!", "12", ""},
        {"!^\\+?(.*)$!\\1!", "+4930", "+4930"},
        {"!^\\+?(.*)$!\\1!", "4930", "4930"},
        {"!^1?([0-9]{3})([0-9]{7})$!+1\\1\\2!", "14255550100", "+14255550100"},
        {"!^1?([0-9]{3})([0-9]{7})$!+1\\1\\2!", "4255550100", "+14255550100"},
        {"!^(1|12)(.*)$!\\2!", "123", "23"},
        {"!^(a(b)c)(d)$!\\1-\\2-\\3!", "abcd", "abc-b-d"},
        {"!^(x)?(y)$![\\1][\\2]!", "y", "[][y]"},
        {"!^([0-9])+$!\\1!", "123", "3"},
        {"!^9([0-9]*)$!\\5\\1!", "9123", "123"},
        {"!^0!!", "0123", ""},
        {"123", "a123b", "123"},
        {"!123!", "a123b", ""},
        {"!^(ABC)$!x\\1!i", "abc", "xabc"},
        {"!^[A-Z]+$!up!i", "abc", "up"},
        {"!^[A-Z]+$!up!", "abc", ""},
        {"!^a{2,}$!yes!", "a", ""},
        {"!^x{0}y$!yes!", "xy", ""},
        {"!^x{0}y$!yes!", "y", "yes"},
        {"!^x{,2}$!yes!", "xx", "yes"},
        {"!^x{2!lit!", "x{2", "lit"},
        {"!^[^0-9]$!letter!", "a", "letter"},
        {"!^[^0-9]$!letter!", "5", ""},
        {"!^[]x]+$!set!", "]x]", "set"},
        {"!^[a-]+$!set!", "a-a", "set"},
        {"!^a\\.b$!dot!", "a.b", "dot"},
        {"!^a\\.b$!dot!", "axb", ""},
        {"!a*!x!", "b", ""},
        {"!^(a|b|c)d$!\\1!", "cd", "c"},
        {"!^(!x!", "(", ""},
        {"![a!x!", "[a", ""},
        {"!^$!empty!", "", ""},
        {"!^1\\d!\\q!", "1d", "q"},
        {"!^1$!\\!", "1", "\\"},
    };
    for (const auto& [rule, subject, result] : cases)
        EXPECT_EQ(eval_naptr_enum(subject, rule), result) << rule << " on " << subject;
}

TEST(eval_naptr_enum, an_empty_replacement_gives_the_match_and_escapes_come_from_the_map) {
    EXPECT_EQ(eval_naptr_enum("+4930555", "3[0-9]+"), "30555");
    smap<unsigned char, str> escapes;
    escapes.insert('d', "DOMAIN");
    EXPECT_EQ(eval_naptr_enum("0123", "!^0(.*)$!\\1@\\d!", escapes), "123@DOMAIN");
    EXPECT_EQ(eval_naptr_enum("0123", "!^0(.*)$!\\1@\\e!", escapes), "123@e");
}

TEST(ere, matches_at_the_start_of_an_encoded_subject) {
    EXPECT_EQ(ere_decode(ere_encode("a+b")), "a+b");
    EXPECT_EQ(ere_encode("ab").length(), 8);

    match_set set;
    const str encoded = ere_encode("0301");
    EXPECT_EQ(ere_decode(ere_match2(encoded, "^0([0-9])", false, set)), "03");
    EXPECT_EQ(set.groups[1], "3");
    EXPECT_EQ(ere_match2(encoded, "1", false, set), "");
    EXPECT_EQ(ere_decode(ere_match_any(encoded, "x|^03", false, set)), "03");
    EXPECT_EQ(ere_match2(encoded, "(", false, set), "");

    EXPECT_EQ(ere_search("call 555-0100 now", "[0-9]+-[0-9]+", false), "555-0100");
    EXPECT_EQ(ere_search("abc", "x", false), "");
    EXPECT_EQ(ere_search("ABC", "b", true), "B");
    EXPECT_EQ(ere_search("a^b", "a^b", false), "a^b");
    EXPECT_EQ(ere_search("b$", "b$$", false), "b$");
}

// Patterns come from the network: a hostile one stops at the bound rather than running for ages.
TEST(ere, bounds_the_work_of_a_hostile_pattern) {
    const str subject(std::string(40, 'a'));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(eval_naptr_enum(subject, "!^(a*)*(a*)*(a*)*(a*)*(a*)*b$!x!"), "");
    EXPECT_EQ(eval_naptr_enum(subject,
                              "!^" + str(std::string(5000, '(')) + "a" + str(std::string(5000, ')')) + "!x!"),
              "");
    EXPECT_EQ(eval_naptr_enum(subject, "!a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b!x!"), "");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

    // A pattern within bounds still matches.
    EXPECT_EQ(eval_naptr_enum(subject, "!^(a*)$!\\1!"), subject);
    EXPECT_EQ(eval_naptr_enum(subject, "!^(a*)(a*)$!\\1!"), "");
}

TEST(enum_domain, reverses_the_digits_of_a_number) {
    EXPECT_EQ(enum_domain("+4930", "e164.arpa"), "0.3.9.4.e164.arpa");
    EXPECT_EQ(enum_domain("+1 (425) 555-0100", "e164.arpa"), "0.0.1.0.5.5.5.5.2.4.1.e164.arpa");
    EXPECT_EQ(enum_domain("12a", "e164.arpa"), "");
}

} // namespace
