// Character classes of the protocols. Unlike <cctype> they know no locale and take any byte.
#pragma once

namespace ascii {

constexpr bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

constexpr bool is_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr bool is_alnum(int c) {
    return is_alpha(c) || is_digit(c);
}

constexpr bool is_blank(int c) {
    return c == ' ' || c == '\t';
}

constexpr bool is_line_break(int c) {
    return c == '\r' || c == '\n';
}

constexpr bool is_space(int c) {
    return is_blank(c) || is_line_break(c);
}

constexpr bool is_control(int c) {
    return (c >= 0 && c < ' ') || c == 0x7f;
}

constexpr char to_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char to_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The value of a hex digit, -1 for any other byte.
constexpr int hex_value(int c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The digit for the low four bits.
constexpr char hex_digit(unsigned value, bool upper = false) {
    return (upper ? "0123456789ABCDEF" : "0123456789abcdef")[value & 0xf];
}

} // namespace ascii
