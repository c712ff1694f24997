/*
 * Pins down the conversions between bytes and text: big-endian numbers, hex, Base64, UTF-8 and
 * UTF-16, percent encoding, and the splitting of lists and multipart bodies. Most cases are
 * literal pairs of input and output, with round trips where a function has an inverse. Many of
 * them record what malformed or short input gives, which is an empty or zero result in some
 * functions and a partial one in others, so a change to either shows up here.
 */
#include "runtime/text/encoding.h"
#include "runtime/text/lists.h"
#include "tests/unit/support/support.h"

namespace {

using namespace utils;

TEST(encoding, writes_and_reads_big_endian_fields) {
    // The width counts bytes: a narrow one keeps the low-order end, a wide one puts zeros in
    // front, and zero or less gives nothing.
    EXPECT_EQ(int2str(0x12345678, 2), from_hex("5678"));
    EXPECT_EQ(int2str(0x12345678, 4), from_hex("12345678"));
    EXPECT_EQ(int2str(0x12345678, 6), from_hex("0000 12345678"));
    EXPECT_EQ(int2str(1, 8), from_hex("00000000 00000001"));
    EXPECT_EQ(int2str(0x12345678, 0), "");
    EXPECT_EQ(int2str(0x12345678, -1), "");

    EXPECT_EQ(str2int(from_hex("0100")), 256);
    EXPECT_EQ(str2int(from_hex("ffffffff")), -1);
    // Input longer than four bytes counts from its end, so the leading 99 is ignored.
    EXPECT_EQ(str2int(from_hex("99 01020304")), 0x01020304);
    EXPECT_EQ(str2int(""), 0);

    // The second argument is an offset. Fewer than four bytes from there, or a negative offset,
    // read as 0.
    EXPECT_EQ(str2ulong(from_hex("00 deadbeef"), 1), 0xdeadbeefu);
    EXPECT_EQ(str2ulong(from_hex("010203"), 0), 0u);
    EXPECT_EQ(str2ulong(from_hex("01020304"), -1), 0u);

    // Here the width counts hex digits, not bytes: 4 gives two bytes, 3 rounds down to one, and 20
    // gives ten, with two zero bytes in front of the eight of the number.
    EXPECT_EQ(binbignum(0x0102, 4), from_hex("0102"));
    EXPECT_EQ(binbignum(0x0102, 3), from_hex("02"));
    EXPECT_EQ(binbignum(0x0102030405060708, 20), from_hex("0000 0102030405060708"));
    EXPECT_EQ(binbignum(0x0102, 0), "");
}

TEST(encoding, writes_asn1_lengths_in_the_fewest_bytes) {
    // Up to 127 the length is its own single byte. From 128 on the first byte is 80 plus the
    // number of bytes that follow, so 300, which is 012c, becomes 82 01 2c.
    for (const auto& [size, octets] : {std::pair{0, "00"},
                                       {127, "7f"},
                                       {128, "8180"},
                                       {255, "81ff"},
                                       {256, "820100"},
                                       {300, "82012c"},
                                       {70000, "83011170"}})
        EXPECT_EQ(get_pkcs_length(str('x', size)), from_hex(octets)) << size;
}

TEST(encoding, pads_or_cuts_to_a_width) {
    // The explicit length of 5 is needed because a plain literal would end at its first zero byte.
    EXPECT_EQ(padding("abc", 5, 0), str(std::string_view("abc\0\0", 5)));
    EXPECT_EQ(padding("abc", 5, '-'), "abc--");
    EXPECT_EQ(padding("abc", 3, '-'), "abc");
    EXPECT_EQ(padding("abc", 2, '-'), "ab");
    EXPECT_EQ(padding("abc", -1, '-'), "");
}

TEST(encoding, converts_hex) {
    EXPECT_EQ(hex2bin("0a1B"), from_hex("0a1b"));
    // An odd last digit is dropped without spoiling the rest.
    EXPECT_EQ(hex2bin("0a1"), from_hex("0a"));
    // Input ends at a zero byte, so the zz behind it is not judged. Any other character that is no
    // hex digit, even a colon, empties the whole result.
    EXPECT_EQ(hex2bin(str(std::string_view("0a\0zz", 5))), from_hex("0a"));
    EXPECT_EQ(hex2bin("0a:1b"), "");
    EXPECT_EQ(hex2bin("0a1g"), "");
    EXPECT_EQ(hex2bin(""), "");

    EXPECT_EQ(hex2dec("ff"), 255);
    EXPECT_EQ(hex2dec("7FFFFFFF"), INT32_MAX);
    // Nine digits overflow, and the low 32 bits remain. A single bad digit, as in the next case,
    // makes the whole number 0.
    EXPECT_EQ(hex2dec("100000001"), 1);
    EXPECT_EQ(hex2dec("fg"), 0);
    EXPECT_EQ(hex2dec(""), 0);

    // Includes zero and the bytes from 80 up, which a signed char would turn negative.
    const str all_bytes = [] {
        str bytes;
        for (int byte = 0; byte < 256; ++byte) bytes += static_cast<char>(byte);
        return bytes;
    }();
    EXPECT_EQ(bin2hex(from_hex("00ab7f")), "00ab7f");
    EXPECT_EQ(bin2hex(from_hex("00ab7f"), true), "00AB7F");
    EXPECT_EQ(hex2bin(bin2hex(all_bytes)), all_bytes);
    EXPECT_EQ(hex2bin(bin2hex(all_bytes, true)), all_bytes);
    EXPECT_EQ(bin2hex(""), "");
}

// RFC 4648, 10
TEST(base64, gives_the_published_vectors_both_ways) {
    for (const auto& [bytes, text] : {std::pair{"", ""},
                                      {"f", "Zg=="},
                                      {"fo", "Zm8="},
                                      {"foo", "Zm9v"},
                                      {"foob", "Zm9vYg=="},
                                      {"fooba", "Zm9vYmE="},
                                      {"foobar", "Zm9vYmFy"}}) {
        EXPECT_EQ(encode64(bytes), text);
        EXPECT_EQ(decode64(text), bytes);
    }
    // Chosen so that the text contains both + and /, which the published vectors lack.
    const str binary = from_hex("00 ff fe 80 7f 3e 3f");
    EXPECT_EQ(encode64(binary), "AP/+gH8+Pw==");
    EXPECT_EQ(decode64("AP/+gH8+Pw=="), binary);
}

TEST(base64, breaks_lines_between_groups_only) {
    // The second argument counts groups of four characters per line. A break goes between lines,
    // not after the last, so six bytes at two groups get none; -1 turns breaking off.
    EXPECT_EQ(encode64("foobar", 1), "Zm9v\r\nYmFy");
    EXPECT_EQ(encode64("foobarx", 2), "Zm9vYmFy\r\neA==");
    EXPECT_EQ(encode64("foobar", 2), "Zm9vYmFy");
    EXPECT_EQ(encode64("foobar", -1), "Zm9vYmFy");
}

// Kept lenient on purpose: peers wrap, indent and pad as they please.
TEST(base64, decodes_whatever_surrounds_the_alphabet_and_stops_at_padding) {
    EXPECT_EQ(decode64(" Zm9v\r\n\tYm Fy "), "foobar");
    EXPECT_EQ(decode64("Zm9v*Ym!Fy"), "foobar");
    EXPECT_EQ(decode64("Zg==Zm9v"), "f");
    // The lone Y carries six bits, less than a byte, so it adds nothing.
    EXPECT_EQ(decode64("Zm9vY"), "foo");
    EXPECT_EQ(decode64("=Zm9v"), "");
}

TEST(encoding, turns_utf8_into_utf16) {
    // The UTF-16 side is one unit per character, so characters of four or five bytes, which do not
    // fit, vanish while their neighbours stay. A stray byte such as 80 or ff that starts no
    // sequence is passed on as a unit of its own value.
    struct {
        const char* utf8;
        const char* utf16;
    } const cases[] = {
        {"A", "0041"},
        {"\xc3\xa9", "00e9"},
        {"\xe2\x82\xac", "20ac"},
        {"\xf0\x9f\x98\x80", ""},
        {"a\xf0\x9f\x98\x80z", "0061 007a"},
        {"\xc3z!", "0021"},        // no continuation: both bytes go
        {"\xe2\x82z\x41", "0041"}, // all three go
        {"\x80\xfe\xff", "0080 00fe 00ff"},
        {"\xc3", ""},
        {"\xf8\x88\x80\x80\x80!", "0021"},
    };
    for (const auto& [utf8, utf16_hex] : cases) EXPECT_EQ(utf16(utf8), from_hex(utf16_hex)) << utf16_hex;

    EXPECT_EQ(utf8(0x41), "A");
    EXPECT_EQ(utf8(0xe9), "\xc3\xa9");
    EXPECT_EQ(utf8(0x20ac), "\xe2\x82\xac");
    EXPECT_EQ(utf8(0x1f600), "\xf0\x9f\x98\x80");
    // Four bytes of UTF-8 hold 21 bits, and 0x200000 is the first number beyond them.
    EXPECT_EQ(utf8(0x200000), "");
}

TEST(encoding, percent_encodes_all_but_the_unreserved_few) {
    EXPECT_EQ(url_encode("a b"), "a%20b");
    // The tilde is encoded too, and the hex digits are lower case. The byte ff must become %ff,
    // not a sign-extended number.
    EXPECT_EQ(url_encode("AZaz09-._~/?\xff"), "AZaz09-._%7e%2f%3f%ff");
    EXPECT_EQ(url_encode(""), "");
}

TEST(encoding, knows_e164_numbers) {
    // A plus sign may stand in front but need not, and digits are not required, so a true answer
    // does not promise a number to dial.
    for (const char* number : {"+4930123", "0123", "+", ""}) EXPECT_TRUE(is_e164(number)) << number;
    for (const char* number : {"+49 30", "12+3", "++1", "1a", "*31#"})
        EXPECT_FALSE(is_e164(number)) << number;
}

TEST(lists, splitting_drops_empty_items_and_joining_puts_blanks_between) {
    // Items are not trimmed: the blank in "b " stays.
    EXPECT_EQ(to_strings(split_list(",a,,b ,", ',')), (std::vector<std::string>{"a", "b "}));
    EXPECT_TRUE(split_list(",,,", ',').empty());
    EXPECT_TRUE(split_list("", ',').empty());

    slist<str> items;
    EXPECT_EQ(create_list(items), "");
    items.push_back("a");
    items.push_back("b");
    EXPECT_EQ(create_list(items), "a b");
}

TEST(lists, find_a_parameter_by_its_whole_name) {
    // The cases cover a longer name with the same beginning, blanks around the equals sign, a
    // scheme word in front, and separators or escaped quotes inside quotes, which must not end the
    // value. Surrounding quotes are removed, and later equals signs belong to the value.
    struct {
        const char* list;
        const char* name;
        const char* value;
    } const cases[] = {
        {"realm=x, nonce=y", "nonce", "y"},
        {"realm=x, nonce=\"y\"", "nonce", "y"},
        {"realm=x, nonce=y", "stale", ""},
        {"noncex=1, nonce=2", "nonce", "2"},
        {"nonce = 2", "nonce", "2"},
        {"Digest realm=\"Front, desk\", nonce=\"n\"", "nonce", "n"},
        {"realm=\"Front, desk\", nonce=\"n\"", "realm", "Front, desk"},
        {"qop=\"auth-int,auth\", algorithm=MD5", "qop", "auth-int,auth"},
        {"qop=\"auth-int,auth\", algorithm=MD5", "algorithm", "MD5"},
        {"realm=\"a\\\"b, c\", nonce=n", "nonce", "n"},
        {"opaque=YWJj==", "opaque", "YWJj=="},
    };
    for (const auto& [list, name, value] : cases)
        EXPECT_EQ(char_parameter(list, name, ','), value) << list << " / " << name;
}

TEST(lists, split_a_multipart_body_at_its_delimiters) {
    // Text before the first delimiter comes back as an entry of its own, parts keep their final
    // line break, and what follows the closing --b-- is dropped.
    const str body = "preamble\r\n--b\r\nContent-Type: a\r\n\r\none\r\n--b\r\n\r\ntwo\r\n--b--\r\nepilogue";
    EXPECT_EQ(to_strings(mime_split_up(body, "b")),
              (std::vector<std::string>{"preamble\r\n", "Content-Type: a\r\n\r\none\r\n", "\r\ntwo\r\n"}));
    // A part with no delimiter after it is left out, so a body cut off in transit loses its last
    // part.
    EXPECT_EQ(to_strings(mime_split_up("--b\r\nonly\r\n--b\r\nunfinished", "b")),
              (std::vector<std::string>{"only\r\n"}));
    EXPECT_TRUE(mime_split_up("no delimiter at all", "b").empty());
}

} // namespace
