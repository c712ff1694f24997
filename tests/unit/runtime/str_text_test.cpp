/*
 * Checks lines, fields and records cut from text, then stripping, case, numbers, byte operations
 * and formatting. Many tests pass a table of results and expected texts to expect_all. Where an
 * operation should need no new memory, a capacity of 0 or an unchanged cbuffer() is checked
 * besides the value.
 */
#include <climits>

#include "tests/unit/support/support.h"

using namespace std::string_view_literals;

namespace {

struct case_of_text {
    str got;
    std::string_view expected;
};

void expect_all(std::initializer_list<case_of_text> cases) {
    int row = 0;
    for (const auto& [got, expected] : cases) EXPECT_EQ(got, str(expected)) << "row " << row++;
}

TEST(str_lines, end_at_any_break_and_keep_folds_together) {
    expect_all({
        {str("\rab").get_line(1), "ab"},
        {str("\r\nab").get_line(1), "ab"},
        {str("\r\ra").get_line(1), ""},
        {str("\r\ra").get_line(2), "a"},
        {str("\n\na").get_line(2), "a"},
        {str("a\n\rb").get_line(1), "b"},
        {str("a\n\r\rb").get_line(2), "b"},
        {str("a\r\n b\r\nc").get_line(0), "a\r\n b"},
        {str("a\r\n\tb\r\nc").get_line(1), "c"},
        {str("a\n b").get_line(1), " b"},
        {str("a\r b").get_line(1), " b"},
        {str("a\n\r b").get_line(1), " b"},
        {str("ab\r\n").get_line(1), ""},
        {str("ab").get_line(-1), "ab"},
    });
    const str text = "ab\r\ncd\r\n";
    // c is at 4 and d at 5, so 6 is just past the line. Lines that do not exist give the length,
    // 8.
    EXPECT_EQ(text.first_letter_of_line(1, true), 4);
    EXPECT_EQ(text.last_letter_of_line(1, true), 6);
    EXPECT_EQ(text.first_letter_of_line(2, true), 8);
    EXPECT_EQ(text.first_letter_of_line(9, true), 8);
    EXPECT_EQ(str("a\r\n b").first_letter_of_line(1, false), 3);
    EXPECT_EQ(str("a\r\n b").first_letter_of_line(1, true), 5);
}

TEST(str_lines, are_cut_off_one_by_one) {
    const std::tuple<str, std::string_view, std::string_view> cases[] = {
        {"ab\r\ncd", "ab", "cd"}, {"ab\r\n\r\n", "ab", "\r\n"},     {"ab\r\n", "ab", ""},
        {"ab\n\r\n", "ab", "\n"}, {"a\r\n b\r\nc", "a\r\n b", "c"}, {"", "", ""},
    };
    // The row is copied because get_first_line() shortens the string.
    for (auto [text, line, rest] : cases) {
        EXPECT_EQ(text.get_first_line(), str(line));
        EXPECT_EQ(text, str(rest));
    }

    str text = "ab\r\n\r\ncd\r\n";
    for (const char* line : {"ab", "", "cd"}) EXPECT_EQ(text.get_first_line(), line);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text.capacity(), 0);
}

TEST(str_fields, are_runs_between_separators) {
    // A run of separators counts as one. With ' ' as a character the field also ends at the line
    // break, while with a string only the listed bytes separate, giving "b\r\nc".
    expect_all({
        {str("a,, b ").get_field(0, " ,"), "a"},
        {str("a,, b ").get_field(1, " ,"), "b"},
        {str("a,, b ").get_field(2, " ,"), ""},
        {str("  a b").get_field(0, ' '), "a"},
        {str("ab\r\n").get_field(0, ' '), "ab"},
        {str("a b\r\nc").get_field(1, ' '), "b"},
        {str("a b\r\nc").get_field(1, " "), "b\r\nc"},
        {str("").get_field(0, ' '), ""},
        {str(" a  b c").get_rest(1, ' '), "b c"},
        {str(" a  b c").get_rest(1, " "), "b c"},
        {str(" a  b c").get_rest(3, ' '), ""},
    });
    EXPECT_TRUE(str::one_of(',', " ,"));
    EXPECT_FALSE(str::one_of('x', ""));
}

TEST(str_records, are_found_by_key_in_any_case) {
    const str block = "Via: x\r\nContent-Length : 12\r\nSubject: a\r\n b\r\nl: 5\r\n\r\nbody";
    // Two names may be given, and either finds the record; the second may be empty. Content is
    // stripped but keeps its fold, and a missing record gives an empty string.
    expect_all({
        {block.get_record("content-length", ':', str::lws), "Content-Length : 12"},
        {block.get_record_content("content-length", ':', str::lws), "12"},
        {block.get_record_content("subject", ':', str::lws), "a\r\n b"},
        {block.get_record_content("Length", "L", ':', str::lws), "5"},
        {block.get_record_content("To", ':', str::lws), ""},
        {block.get_record_content("body", ':', str::lws), ""},
        {str("l: 5").get_record_content("Content-Length", "l", ':', str::lws), "5"},
        {str("a=1\nb = 2").get_record_content("B", '=', str::lws), "2"},
        {str("x: 1").get_record("x", "", ':', str::lws), "x: 1"},
    });
}

TEST(str, strips_and_changes_case_without_copying_needlessly) {
    expect_all({
        {str(" \ta b\r\n").strip(str::lws), "a b"},
        {str(" \ta b\r\n").lstrip(str::lws), "a b\r\n"},
        {str(" \ta b\r\n").rstrip(str::lws), " \ta b"},
        {str("--a-").strip('-'), "a"},
        {str("--a-").lstrip('-'), "a-"},
        {str("--a-").rstrip('-'), "--a"},
        {str("ab").strip(""), "ab"},
        {str("aZ\xc4").toupper(), "AZ\xc4"},
        {str("aZ\xc4").tolower(), "az\xc4"},
        {str("a::b::").replace("::", ":"), "a:b:"},
    });
    EXPECT_EQ(str("  ").strip(' ').capacity(), 0);

    const str lower = str("already lower");
    EXPECT_EQ(lower.tolower().cbuffer(), lower.cbuffer());
}

TEST(str, reads_decimal_numbers) {
    // 4294967295 has all 32 bits set: -1 as int, UINT_MAX as unsigned. Below zero uvalue gives 0.
    // A leading plus is skipped on reading, but is_number refuses it.
    const std::tuple<str, int, unsigned, bool> cases[] = {
        {" \t-42", -42, 0, true},
        {"+-7", -7, 0, false},
        {"-+7", 0, 0, false},
        {"+7", 7, 7, false},
        {"12ab", 12, 12, false},
        {"", 0, 0, false},
        {" 12 ", 12, 12, true},
        {"- 12", 0, 0, false},
        {"1-2", 1, 1, false},
        {"4294967297", 1, 1, true},
        {"4294967295", -1, UINT_MAX, true},
    };
    for (const auto& [text, value, uvalue, is_number] : cases) {
        EXPECT_EQ(text.value(), value) << text;
        EXPECT_EQ(text.uvalue(), uvalue) << text;
        EXPECT_EQ(text.is_number(), is_number) << text;
    }
}

TEST(str, combines_bytes_over_the_longer_length) {
    // Where the shorter operand has no byte the result is 0, whatever the operation.
    const str bytes = from_hex("0f f0 55");
    EXPECT_EQ(bytes.l_xor(str::x_FF), from_hex("f0 00 00"));
    EXPECT_EQ(str::x_FF.l_or(bytes), from_hex("ff 00 00"));
    EXPECT_EQ(bytes.l_and(from_hex("ff 0f")), from_hex("0f 00 00"));
    EXPECT_EQ(str().l_xor(str()), "");
}

TEST(str, formats_its_own_conversions) {
    const str binary = from_hex("01 ab");
    // %x prints the low 16 bits in four digits, and %c the low byte, so 0x162 is "b". The unknown
    // %q vanishes without using up an argument, so "next" goes to %s; an unfinished conversion at
    // the end prints nothing.
    expect_all({
        {str::sprintf("%05d|%5d|%d|%03d", 42, 42, 42, -5), "00042|   42|42|-05"},
        {str::sprintf("%u|%u|%d", -1, 7u, int64_t{1} << 40), "4294967295|7|1099511627776"},
        {str::sprintf("%x|%x|%4x", 0x12345, 10, 0xffff), "2345|000a|ffff"},
        {str::sprintf("%h|%H", binary, binary), "01ab|01AB"},
        {str::sprintf("[%c]", 0), "[\0]"sv},
        {str::sprintf("%c%c", 'a', 0x162), "ab"},
        {str::sprintf("%s|%S|%S", str("a\0b"sv), "text", static_cast<const char*>(nullptr)), "a\0b|text|"sv},
        {str::sprintf("%q%s%%", str("next")), "next%"},
        {str::sprintf("50%"), "50"},
        {str::sprintf("%05"), ""},
        {str::sprintf(nullptr), ""},
        {str::sprintf("%s-%d", str::arg_str(str::t), str::arg_int(3)), "true-3"},
    });
}

} // namespace
