#include "runtime/text/header_values.h"

#include <algorithm>
#include <array>

#include "runtime/string/ascii.h"

namespace {

enum class quoting { outside, escaped_outside, inside, escaped_inside };

// Each byte moves the state before it is looked at, so a byte counts as markup when it leaves us outside.
constexpr quoting after(quoting state, uint8_t byte) {
    switch (state) {
    case quoting::outside:
        return byte == '"' ? quoting::inside : byte == '\\' ? quoting::escaped_outside : quoting::outside;
    case quoting::inside:
        return byte == '\\' ? quoting::escaped_inside : byte == '"' ? quoting::outside : quoting::inside;
    case quoting::escaped_outside: return quoting::outside;
    case quoting::escaped_inside: return quoting::inside;
    }
    return state;
}

struct element {
    int end;    // at its separator, or at the end of the text
    int equals; // the first '=' outside quotes, or -1
};

element next_element(const str& text, int begin, char separator) {
    const auto separator_byte = static_cast<uint8_t>(separator);
    element found = {text.length(), -1};
    quoting state = quoting::outside;
    for (int at = begin; at < text.length(); ++at) {
        state = after(state, text[at]);
        if (state != quoting::outside) continue;
        if (text[at] == separator_byte) {
            found.end = at;
            break;
        }
        if (text[at] == '=' && found.equals < 0) found.equals = at;
    }
    return found;
}

str between(const str& text, int begin, int end) {
    return text.substr(begin, end - begin).strip(str::lws);
}

constexpr std::string_view token_punctuation = "-.!%*_+`'~";

constexpr std::array<bool, 256> token_characters = [] {
    std::array<bool, 256> set{};
    for (int c = 0; c < 256; ++c)
        set[c] = ascii::is_alnum(c) || token_punctuation.find(static_cast<char>(c)) != token_punctuation.npos;
    return set;
}();

bool needs_backslash(uint8_t byte) {
    return byte == '"' || byte == '\\' || ascii::is_control(byte) || byte >= 0x80;
}

} // namespace

str get_list_element(const str& text, const str& key, char separator) {
    for (int begin = 0; begin <= text.length();) {
        const element item = next_element(text, begin, separator);
        if (item.equals >= 0 && between(text, begin, item.equals).icmp(key)) {
            const str value = between(text, item.equals + 1, item.end);
            return value[0] == '"' ? unquote(value) : value;
        }
        begin = item.end + 1;
    }
    return {};
}

str get_list_element(const str& text, int index, char separator) {
    if (index < 0) return {};
    for (int begin = 0; begin <= text.length(); --index) {
        const element item = next_element(text, begin, separator);
        if (index == 0) return between(text, begin, item.end);
        begin = item.end + 1;
    }
    return {};
}

str get_via_adr(const str& text) {
    int host = 0;
    bool bracketed = false;
    for (int at = 0; at < text.length(); ++at) {
        if (text[at] == '[') {
            host = at + 1;
            bracketed = true;
        } else if (text[at] == ']') {
            return between(text, host, at);
        } else if (text[at] == ':' && !bracketed) {
            return between(text, 0, at);
        }
    }
    return text;
}

str get_via_port(const str& text) {
    bool bracketed = false;
    for (int at = 0; at < text.length(); ++at) {
        if (text[at] == '[' || text[at] == ']')
            bracketed = text[at] == '[';
        else if (text[at] == ':' && !bracketed)
            return between(text, at + 1, text.length());
    }
    return {};
}

str unquote(const str& text) {
    str content;
    int copied = 1;
    int at = 1;
    for (; at < text.length() && text[at] != '"'; ++at) {
        if (text[at] != '\\') continue;
        if (text[at + 1] == '"') {
            content += text.substr(copied, at - copied);
            copied = at + 1;
        }
        ++at;
    }
    const str rest = text.substr(copied, at - copied);
    return content.empty() ? rest : content + rest;
}

str quoted_string(const str& text) {
    str quoted;
    quoted.reserve(text.length() + 2);
    quoted += '"';
    for (const uint8_t byte : text.bytes()) {
        if (needs_backslash(byte)) quoted += '\\';
        quoted += byte;
    }
    quoted += '"';
    return quoted;
}

bool is_token(const str& text) {
    return std::ranges::all_of(text.bytes(), [](uint8_t byte) { return token_characters[byte]; });
}

int find_unquoted(const str& text, char wanted, int from) {
    bool quoted = false;
    for (int at = from < 0 ? 0 : from; at < text.length(); ++at) {
        const char c = text[at];
        if (quoted && c == '\\')
            ++at;
        else if (c == '"')
            quoted = !quoted;
        else if (!quoted && c == wanted)
            return at;
    }
    return -1;
}
