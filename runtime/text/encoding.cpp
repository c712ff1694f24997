#include "runtime/text/encoding.h"

#include <algorithm>
#include <array>
#include <bit>

#include "runtime/string/ascii.h"
#include "runtime/string/bytes.h"

namespace utils {
namespace {

constexpr std::string_view base64_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t not_base64 = 0xff;

constexpr std::array<uint8_t, 256> base64_values = [] {
    std::array<uint8_t, 256> values{};
    values.fill(not_base64);
    for (size_t i = 0; i < base64_alphabet.size(); ++i)
        values[static_cast<uint8_t>(base64_alphabet[i])] = static_cast<uint8_t>(i);
    return values;
}();

constexpr uint8_t continuation_mark = 0x80;
constexpr uint8_t continuation_bits = 0x3f;

bool is_continuation(uint8_t byte) {
    return (byte & ~continuation_bits) == continuation_mark;
}

// A byte that can't lead a sequence stands for itself.
int utf8_sequence_size(uint8_t lead) {
    const int ones = std::countl_one(lead);
    return ones >= 2 && ones <= 6 ? ones : 1;
}

} // namespace

str int2str(unsigned value, int size) {
    constexpr int value_size = sizeof value;
    byte_writer out;
    out.zeros(size - value_size);
    for (int place = std::min(size, value_size) - 1; place >= 0; --place) out.u8(value >> (place * 8));
    return out.result();
}

int str2int(const str& bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes.length(); ++i) value = value << 8 | bytes[i];
    return static_cast<int>(value);
}

unsigned str2ulong(const str& bytes, int index) {
    byte_reader in(bytes);
    in.skip(index);
    return in.u32();
}

str binbignum(uint64_t value, int hex_digits) {
    const int size = hex_digits / 2;
    return byte_writer().zeros(size - 8).u64(value).result().rightstr(size);
}

str get_pkcs_length(const str& content) {
    constexpr int long_form = 0x80;
    if (content.length() < long_form) return int2str(content.length(), 1);
    const str length = int2str(content.length(), 4).lstrip('\0');
    return byte_writer().u8(long_form + length.length()).bytes(length).result();
}

str padding(const str& text, int size, unsigned char fill) {
    if (size <= text.length()) return text.leftstr(std::max(size, 0));
    return text + str(fill, size - text.length());
}

int hex2dec(const str& hex) {
    uint32_t value = 0;
    for (int i = 0; i < hex.length(); ++i) {
        const int digit = ascii::hex_value(hex[i]);
        if (digit < 0) return 0;
        value = value << 4 | digit;
    }
    return static_cast<int>(value);
}

str hex2bin(const str& hex) {
    str bytes;
    for (int i = 0; hex[i] != '\0'; i += 2) {
        const int high = ascii::hex_value(hex[i]);
        const int low = ascii::hex_value(hex[i + 1]);
        if (high >= 0 && hex[i + 1] == '\0') break;
        if (high < 0 || low < 0) return {};
        bytes += static_cast<char>(high << 4 | low);
    }
    return bytes;
}

str bin2hex(const str& bytes, bool upper) {
    return str::sprintf(upper ? "%H" : "%h", bytes);
}

str encode64(const str& bytes, int groups_per_line) {
    str text;
    for (int at = 0; at < bytes.length(); at += 3) {
        if (groups_per_line > 0 && at > 0 && at / 3 % groups_per_line == 0) text += str::crlf;
        const uint32_t group = bytes[at] << 16 | bytes[at + 1] << 8 | bytes[at + 2];
        const int present = bytes.length() - at;
        for (int i = 0; i < 4; ++i)
            text += i <= present ? base64_alphabet[group >> (18 - 6 * i) & 0x3f] : '=';
    }
    return text;
}

str decode64(const str& text) {
    str bytes;
    uint32_t bits = 0;
    int bit_count = 0;
    for (const uint8_t c : text.bytes()) {
        if (c == '=') break;
        const uint8_t value = base64_values[c];
        if (value == not_base64) continue;
        bits = bits << 6 | value;
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            bytes += static_cast<char>(bits >> bit_count);
        }
    }
    return bytes;
}

str utf8(uint32_t code_point) {
    if (code_point < 0x80) return int2str(code_point, 1);
    if (code_point > 0x1fffff) return {};

    const int continuations = code_point < 0x800 ? 1 : code_point < 0x10000 ? 2 : 3;
    byte_writer out;
    out.u8(0xff80 >> continuations | code_point >> (6 * continuations));
    for (int i = continuations - 1; i >= 0; --i)
        out.u8(continuation_mark | (code_point >> (6 * i) & continuation_bits));
    return out.result();
}

str utf16(const str& utf8_text) {
    byte_writer out;
    for (int at = 0, size = 0; at < utf8_text.length(); at += size) {
        size = utf8_sequence_size(utf8_text[at]);
        uint32_t code = size == 1 ? utf8_text[at] : utf8_text[at] & (0x7f >> size);
        bool usable = size <= 3;
        for (int i = at + 1; i < at + size; ++i) {
            usable = usable && is_continuation(utf8_text[i]);
            code = code << 6 | (utf8_text[i] & continuation_bits);
        }
        if (usable) out.u16(code);
    }
    return out.result();
}

str url_encode(const str& bytes) {
    str text;
    for (const uint8_t byte : bytes.bytes()) {
        if (ascii::is_alnum(byte) || str::one_of(byte, "-._")) {
            text += byte;
        } else {
            text += '%';
            text += ascii::hex_digit(byte >> 4);
            text += ascii::hex_digit(byte);
        }
    }
    return text;
}

bool is_e164(const str& number) {
    return std::ranges::all_of(number.substr(number[0] == '+' ? 1 : 0).view(), ascii::is_digit);
}

} // namespace utils
