#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "callhub/sip/regex.h"
#include "tests/unit/support/support.h"

namespace {

struct rule_case {
    const char* expression;
    const char* replacement; // never empty: an empty one makes the rule a bare expression
    const char* flags;
    const char* subject;
};

str rule_of(const rule_case& c) {
    return str::sprintf("!%s!%s!%s", c.expression, c.replacement, c.flags);
}

// Rules whose meaning POSIX and Python's re agree on. /usr/bin/python3 rewrites the same subjects with
// re.search and Match.expand, and both must give the same text.
const rule_case agreed_rules[] = {
    {"^(.*)@(.*)$", "\\2:\\1", "", "alice@example.com"},
    {"^([0-9]*)([0-9]{4})$", "\\1-\\2", "", "4930123456"},
    {"^([0-9]*)([0-9]{4})$", "\\1-\\2", "", "123"},
    {"^\\+?1?([0-9]{3})([0-9]{7})$", "+1\\1\\2", "", "+14255550100"},
    {"^\\+?1?([0-9]{3})([0-9]{7})$", "+1\\1\\2", "", "4255550100"},
    {"^([0-9]{1,3})([0-9]{2,})$", "\\1/\\2", "", "12345"},
    {"^(00|\\+)([1-9][0-9]*)$", "+\\2", "", "0049301234"},
    {"^(00|\\+)([1-9][0-9]*)$", "+\\2", "", "+49301234"},
    {"^0([1-9][0-9]*)$", "+49\\1", "", "030123"},
    {"^0([1-9][0-9]*)$", "+49\\1", "", "0049"},
    {"^\\+?(.*)$", "\\1", "", "+4930"},
    {"^\\+49(.*)$", "sip:\\1@example.de", "", "+4930555"},
    {"^\\+1(.*)$", "tel:\\1", "", "+4930555"},
    {"^.*$", "sip:information@example.com", "", "+4930555"},
    {"^sip:([^@;]+)@([^;]+)", "\\1 at \\2", "", "sip:alice@pbx.example;transport=tcp"},
    {"^(a(b)c)(d)$", "\\1-\\2-\\3", "", "abcd"},
    {"^(x)?(y)$", "[\\1][\\2]", "", "y"},
    {"^([0-9])+$", "\\1", "", "123"},
    {"(a|b)+", "<\\1>", "", "xxabbay"},
    {"^(a|b|c)d$", "\\1", "", "cd"},
    {"^(.*)(.*)$", "[\\1][\\2]", "", "abc"},
    {"^(a+)(a*)$", "[\\1][\\2]", "", "aaaa"},
    {"[0-9]{3}-[0-9]{4}", "found", "", "call 555-0100 now"},
    {"^(x{2,3})", "<\\1>", "", "xxxx"},
    {"^a{2,}$", "yes", "", "a"},
    {"^x{0}y$", "yes", "", "xy"},
    {"^x{0}y$", "yes", "", "y"},
    {"^x{,2}$", "yes", "", "xx"},
    {"^x{,2}$", "yes", "", "xxx"},
    {"^x{2$", "literal", "", "x{2"},
    {"^(ABC)$", "x\\1", "i", "abc"},
    {"^[A-Z]+$", "up", "i", "abc"},
    {"^[A-Z]+$", "up", "", "abc"},
    {"^[^0-9]$", "letter", "", "a"},
    {"^[^0-9]$", "letter", "", "5"},
    {"^[]x]+$", "set", "", "]x]"},
    {"^[a-]+$", "set", "", "a-a"},
    {"^a\\.b$", "dot", "", "a.b"},
    {"^a\\.b$", "dot", "", "axb"},
    {"a^b", "anchor", "", "a^b"},
    {"a\\^b", "caret", "", "a^b"},
    {"b$$", "end", "", "b$"},
    {"a*", "empty match", "", "b"},
    {"^$", "empty subject", "", ""},
    {"^(a|ab)(c|bcd)$", "\\1+\\2", "", "abcd"},
    {"^([a-z]+)\\.([a-z]+)\\.example$", "\\2/\\1", "", "pbx.east.example"},
};

// Our results and Python's for the same rules, one hex line each ("-" for an empty one).
std::vector<std::string> rewritten_by_python(const std::vector<rule_case>& cases) {
    std::ofstream script("rewrite.py");
    script
        << "import re, sys\n"
           "for line in open('cases.txt'):\n"
           "    expression, replacement, flags, subject = bytes.fromhex(line.strip()).decode().split('\\t')\n"
           "    m = re.search(expression, subject, re.I if 'i' in flags else 0)\n"
           "    result = m.expand(replacement.replace('\\\\0', '\\\\g<0>')) if m else ''\n"
           "    print(result.encode().hex() or '-')\n";
    script.close();
    std::ofstream input("cases.txt");
    for (const rule_case& c : cases) {
        const std::string line =
            std::string(c.expression) + "\t" + c.replacement + "\t" + c.flags + "\t" + c.subject;
        input << to_string(str::sprintf("%h", str(line))) << "\n";
    }
    input.close();
    std::istringstream output(output_of("/usr/bin/python3 rewrite.py"));
    std::vector<std::string> results;
    for (std::string line; std::getline(output, line);) results.push_back(line);
    return results;
}

TEST(eval_naptr_enum, rewrites_as_python_s_re_does_where_posix_agrees) {
    const std::vector<rule_case> cases(std::begin(agreed_rules), std::end(agreed_rules));
    const auto expected = rewritten_by_python(cases);
    ASSERT_EQ(expected.size(), cases.size()) << "python3 did not rewrite every case";
    for (size_t i = 0; i < cases.size(); ++i) {
        const str ours = eval_naptr_enum(cases[i].subject, rule_of(cases[i]));
        const std::string hex = ours.empty() ? "-" : to_string(str::sprintf("%h", ours));
        EXPECT_EQ(hex, expected[i]) << rule_of(cases[i]) << " on " << cases[i].subject << " gave " << ours;
    }
}

struct rewrite_case {
    const char* rule;
    const char* subject;
    const char* result;
};

TEST(eval_naptr_enum, settles_where_posix_and_python_differ_and_where_posix_is_silent) {
    const rewrite_case cases[] = {
        // POSIX takes the longest of the leftmost matches; Python's first alternative would give <1>. A
        // rule's match is the longest, whatever order its author wrote the branches in.
        {"!(1|12)!<\\1>!", "123", "<12>"},
        {"!(ab|a)(c|bcd)!\\1+\\2!", "abcd", "a+bcd"},
        // Where two branches lead to the same whole match, the groups are those of the first, as in Python,
        // where POSIX would give \1 the longer 12: the match is the same, dial plans written for the earlier
        // engine expect the first branch, and POSIX's choice would cost a comparison of every path's groups.
        {"!^(1|12)(.*)$!\\2!", "123", "23"},
        {"!^(a|ab)(c|bcd)(d*)$!\\1/\\2/\\3!", "abcd", "a/bcd/"}, // POSIX: ab/c/d
        // Bracket classes, which Python does not know.
        {"!^[[:digit:]]+$!digits!", "0301", "digits"},
        {"!^[[:alpha:][:digit:]]+$!word!", "a1b2", "word"},
        {"!^[^[:space:]]+$!no blank!", "a b", ""},
        {"!^[[:bogus:]]$!x!", "a", ""},
        // \x stands for x, in brackets too: POSIX leaves escapes of ordinary bytes open.
        {"!^1\\d!\\q!", "1d", "q"},
        {"!^[\\]x]+$!set!", "]x]", "set"},
        // The delimiter may be any byte that the rule does not use (RFC 3402, 3.2).
        {"/^([^@]+)@(.*)$/\\2\\1/", "user@host", "hostuser"},
        {"#^0(.*)$#\\1#", "012", "12"},
        // A group that does not exist inserts nothing; a lone backslash at the end stands for itself.
        {"!^9([0-9]*)$!\\5\\1!", "9123", "123"},
        {"!^1$!x\\", "1", "x\\"},
        // An escaped delimiter belongs to its field, in the expression and the replacement alike; an escaped
        // backslash before a delimiter leaves it a delimiter (RFC 3402, 3.2).
        {"!^a\\!b$!ok!", "a!b", "ok"},
        {"!^(a)\\!$!\\1\\!\\!!", "a!", "a!!"},
        {"!^1$!\\!", "1", "!"},
        {"/^sip:(.*)$/tel:\\/\\1/", "sip:123", "tel:/123"},
        {"!^a\\\\!b!", "a\\", "b"},
        {"!^a\\\\!b!", "a!b", ""},
        // Without a replacement the rule is a bare expression and gives what it matched.
        {"123", "a123b", "123"},
        {"!123!", "a123b", ""},
        // Malformed patterns, and counts beyond 255, never match.
        {"!^(!x!", "(", ""},
        {"![a!x!", "[a", ""},
        {"!a)!x!", "a)", ""},
        {"!^[b-a]$!x!", "a", ""},
        {"!^a{256}$!x!", "a", ""},
        {"!^a{3,2}$!x!", "aa", ""},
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
    EXPECT_EQ(ere_match2(encoded, "x|^03", false, set), "") << "one branch: the bar stands for itself";
    EXPECT_EQ(ere_match2(encoded, "(", false, set), "");

    EXPECT_EQ(ere_search("call 555-0100 now", "[0-9]+-[0-9]+", false), "555-0100");
    EXPECT_EQ(ere_search("abc", "x", false), "");
    EXPECT_EQ(ere_search("ABC", "b", true), "B");
}

// Rules come from the network. Every path is run at once, so the steps of a search stay within
// (length + 1) x steps_per_byte x instructions, and a program that would grow too large is refused before it
// runs.
TEST(ere, bounds_the_cost_of_hostile_patterns_by_the_subject_and_the_program) {
    const str long_subject(std::string(5000, 'a'));
    const char* hostile[] = {
        "(a*)*b",
        "^(a*)*(a*)*(a*)*(a*)*(a*)*b$",
        "(a|aa)*c",
        "(a+a+)+b",
        "a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b",
        "((a{1,5}){1,5}){1,5}b",
    };
    for (const char* pattern : hostile) {
        ere::cost spent;
        EXPECT_EQ(ere_search(long_subject, pattern, false, &spent), "") << pattern;
        ASSERT_GT(spent.instructions, 0) << pattern;
        EXPECT_LE(spent.steps, int64_t{long_subject.length() + 1} * ere::steps_per_byte * spent.instructions)
            << pattern;
    }

    // Too large to compile: nested counts, and nesting beyond the engine's depth.
    const std::string deep = std::string(5000, '(') + "a" + std::string(5000, ')');
    for (const str& pattern : {str("(a{255}){255}"), str(deep)}) {
        ere::cost spent;
        EXPECT_EQ(ere_search(long_subject, pattern, false, &spent), "");
        EXPECT_EQ(spent.instructions, 0);
        EXPECT_EQ(spent.steps, 0);
    }

    // Patterns within bounds still match long subjects, as POSIX says.
    const str subject(std::string(40, 'a'));
    EXPECT_EQ(eval_naptr_enum(subject, "!^(a*)$!\\1!"), subject);
    EXPECT_EQ(eval_naptr_enum(subject, "!^(a*)(a*)$!\\1!"), subject);
    EXPECT_EQ(eval_naptr_enum(subject, "!^(a*)*(a*)*(a*)*(a*)*(a*)*$!ok!"), "ok");
}

TEST(enum_domain, reverses_the_digits_of_a_number) {
    EXPECT_EQ(enum_domain("+4930", "e164.arpa"), "0.3.9.4.e164.arpa");
    EXPECT_EQ(enum_domain("+1 (425) 555-0100", "e164.arpa"), "0.0.1.0.5.5.5.5.2.4.1.e164.arpa");
    EXPECT_EQ(enum_domain("12a", "e164.arpa"), "");
}

} // namespace
