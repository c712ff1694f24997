// Decimal text and str::sprintf.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "runtime/string/ascii.h"
#include "runtime/string/str.h"

namespace {

constexpr int max_zero_padded_digits = 10;
constexpr int max_width = 1000;

} // namespace

str::str(int value, int digits) {
    append_decimal(value, digits, true);
}

str::str(unsigned value, int digits) {
    append_decimal(value, digits, true);
}

void str::append_decimal(int64_t value, int width, bool zero_padded) {
    char buffer[sizeof "-9223372036854775808"];
    std::string_view text(buffer, std::to_chars(buffer, std::end(buffer), value).ptr);
    const int padding = width - static_cast<int>(text.size());

    if (!zero_padded) {
        *this += str(' ', padding);
    } else if (width - (value < 0 ? 1 : 0) <= max_zero_padded_digits) {
        if (value < 0) {
            *this += '-';
            text.remove_prefix(1);
        }
        *this += str('0', padding);
    }
    append(text);
}

void str::append_conversion(char conversion, int width, bool zero_padded, const argument& value) {
    if (!value.is_number) {
        const std::string_view text = value.string ? value.string->peek() : value.text;
        if (conversion != 'h' && conversion != 'H') return append(text);
        for (const unsigned char byte : text) {
            *this += ascii::hex_digit(byte >> 4, conversion == 'H');
            *this += ascii::hex_digit(byte, conversion == 'H');
        }
        return;
    }

    const auto low_word = static_cast<uint32_t>(value.number);
    switch (conversion) {
    case 'c': *this += static_cast<char>(low_word); break;
    case 'u': append_decimal(value.number < 0 ? low_word : value.number, 0, false); break;
    case 'x':
        for (const int shift : {12, 8, 4, 0}) *this += ascii::hex_digit(low_word >> shift);
        break;
    default: append_decimal(value.number, width, zero_padded);
    }
}

str str::render(const char* format, std::span<const argument> arguments) {
    str result;
    for (const char* at = format; at && *at;) {
        const size_t plain = std::strcspn(at, "%");
        result.append({at, plain});
        at += plain;
        if (!*at) break;

        const bool zero_padded = *++at == '0';
        int width = 0;
        for (; ascii::is_digit(*at); ++at) width = std::min(width * 10 + (*at - '0'), max_width);
        if (!*at) break;

        const char conversion = *at++;
        if (conversion == '%') {
            result += '%';
        } else if (one_of(conversion, "ducxsShH") && !arguments.empty()) {
            result.append_conversion(conversion, width, zero_padded, arguments.front());
            arguments = arguments.subspan(1);
        }
    }
    return result;
}
