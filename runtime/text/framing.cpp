#include "runtime/text/framing.h"

#include <algorithm>
#include <climits>

#include "runtime/string/ascii.h"

namespace utils {

int get_leading_whitespace(const str& text) {
    int count = 0;
    while (count < text.length() && (text[count] == '\0' || ascii::is_space(text[count]))) ++count;
    return count;
}

int get_body_pos(const str& text, int already_searched) {
    constexpr int longest_end = 4;
    const int start = std::max(get_leading_whitespace(text), already_searched - (longest_end - 1));
    for (int at = start; at < text.length(); ++at) {
        if (!ascii::is_line_break(text[at])) continue;
        if (text[at] == '\r' && text[at + 1] == '\n' && text[at + 2] == '\r' && text[at + 3] == '\n')
            return at + longest_end;
        if (text[at + 1] == text[at]) return at + 2;
    }
    return 0;
}

str get_header(const str& text) {
    return text.leftstr(get_body_pos(text)).substr(get_leading_whitespace(text));
}

str get_body(const str& text) {
    const int position = get_body_pos(text);
    return position > 0 ? text.substr(position) : str();
}

int parse_content_length(const str& value) {
    const str number = value.lstrip(" \t");
    int64_t length = 0;
    for (int at = number[0] == '+' ? 1 : 0; ascii::is_digit(number[at]); ++at)
        length = std::min<int64_t>(length * 10 + (number[at] - '0'), INT_MAX);
    return static_cast<int>(length);
}

str get_first_packet(const str& stream, bool strict, int& searched) {
    const int start = get_leading_whitespace(stream);
    const str text = stream.substr(start);
    const int header_length = get_body_pos(text, searched <= stream.length() ? searched - start : 0);
    if (header_length == 0) {
        searched = stream.length();
        return {};
    }
    searched = start + header_length - 1; // so that the next call finds this end again

    const str record = text.leftstr(header_length).get_record("content-length", "l", ':', str::lws);
    if (record.empty() && !strict) return text;

    const int body_length = parse_content_length(record.get_rest(1, ':').strip(str::lws));
    if (body_length > text.length() - header_length) return {};
    return text.leftstr(header_length + body_length);
}

str get_first_packet(const str& stream, bool strict) {
    int searched = 0;
    return get_first_packet(stream, strict, searched);
}

} // namespace utils
