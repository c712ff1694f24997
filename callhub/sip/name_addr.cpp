#include "callhub/sip/name_addr.h"

#include <array>
#include <string_view>

#include "callhub/sip/common_texts.h"
#include "runtime/string/ascii.h"
#include "runtime/text/header_values.h"

namespace {

const str c_tag = "tag", c_epid = "epid";

// RFC 3261: gen-value = token / host / quoted-string. A host adds the brackets and colons of an IPv6
// reference to the token characters.
enum byte_kind : uint8_t { other_byte, token_byte, host_byte };

constexpr std::array<uint8_t, 256> byte_kinds = [] {
    constexpr std::string_view token_punctuation = "-.!%*_+`'~";
    std::array<uint8_t, 256> kinds{};
    for (int c = 0; c < 256; ++c)
        if (ascii::is_alnum(c) || token_punctuation.find(static_cast<char>(c)) != token_punctuation.npos)
            kinds[c] = token_byte;
    kinds['['] = kinds[']'] = kinds[':'] = host_byte;
    return kinds;
}();

bool is_token_byte(uint8_t c) {
    return byte_kinds[c] == token_byte;
}

bool is_value_byte(uint8_t c) {
    return byte_kinds[c] != other_byte;
}

bool is_plain_value(const str& value) {
    for (int at = 0; at < value.length(); ++at)
        if (!is_value_byte(value[at])) return false;
    return true;
}

void strip_space(const str& text, int& from, int& to) {
    while (from < to && ascii::is_space(text[from])) ++from;
    while (to > from && ascii::is_space(text[to - 1])) --to;
}

// A quoted string from its opening quote: the content with escapes resolved, and where it ends (after the
// closing quote), or -1 when it is not closed. Without escapes it is a piece of the text.
str read_quoted(const str& text, int open, int limit, int& end) {
    int close = open + 1;
    while (close < limit && text[close] != '"' && text[close] != '\\') ++close;
    if (close < limit && text[close] == '"') {
        end = close + 1;
        return text.substr(open + 1, close - open - 1);
    }
    str content;
    for (int at = open + 1; at < limit; ++at) {
        const uint8_t c = text[at];
        if (c == '\\' && at + 1 < limit) {
            content += text[++at];
        } else if (c == '"') {
            end = at + 1;
            return content;
        } else {
            content += c;
        }
    }
    end = -1;
    return content;
}

bool needs_backslash(uint8_t c) {
    return c == '"' || c == '\\' || (ascii::is_control(c) && !ascii::is_line_break(c));
}

bool needs_quotes(const str& name) {
    for (int at = 0; at < name.length(); ++at)
        if (needs_backslash(name[at])) return true;
    return false;
}

// RFC 3261: an unquoted display name is tokens separated by blanks. Anything else, a comma say, would
// change the meaning of the header.
bool can_stand_unquoted(const str& name) {
    for (int at = 0; at < name.length(); ++at)
        if (!is_token_byte(name[at]) && !ascii::is_blank(name[at])) return false;
    return true;
}

// A bare parameter stays bare, and a value that is neither a token nor a host is quoted.
void append_parameters(str& result, const slist<header>& parameters) {
    for (const header& parameter : parameters) {
        result += ";" + parameter.name;
        if (parameter.value.empty()) continue;
        result += "=";
        result += is_plain_value(parameter.value) ? parameter.value : quoted_string(parameter.value);
    }
}

} // namespace

from_to_spec& from_to_spec::operator=(const str& value) {
    text = value;
    name_addr = false;
    quote_name = true;
    parse_pending = true;
    changed = false;
    return *this;
}

void from_to_spec::clear() {
    text.clear();
    display_name.clear();
    uri.clear();
    tag.clear();
    epid.clear();
    gruu.clear();
    parameters.clear();
    name_addr = false;
    quote_name = true;
    parse_pending = false;
    changed = false;
}

// Each part is cut out of `text` once, by position, as in sip_uri::do_parse.
void from_to_spec::do_parse() {
    parse_pending = false;
    if (text.empty()) {
        clear();
        return;
    }
    display_name.clear();
    tag.clear();
    epid.clear();
    parameters.clear();
    int begin = 0, end = text.length();
    strip_space(text, begin, end);
    begin = read_display_name(begin, end);
    strip_space(text, begin, end);
    int rest = read_uri(begin, end);
    strip_space(text, rest, end);
    if (rest < end && text[rest] == ';') ++rest;
    parse_parameters(rest, end);
}

// A quoted name, or the text before '<'; where the text goes on.
int from_to_spec::read_display_name(int begin, int end) {
    const str& t = text;
    quote_name = t[begin] == '"';
    if (quote_name) {
        int after = -1;
        display_name = read_quoted(t, begin, end, after);
        name_addr = true;
        return after >= 0 ? after : begin;
    }
    const int angle = t.find('<', begin);
    name_addr = angle >= 0 && angle < end;
    if (!name_addr) return begin;
    int name_end = angle;
    strip_space(t, begin, name_end);
    display_name = t.substr(begin, name_end - begin);
    return angle;
}

// The URI in angle brackets, or up to the first ';' of a bare value; where the header parameters begin.
int from_to_spec::read_uri(int begin, int end) {
    const str& t = text;
    int uri_begin = begin, uri_end = end, rest = end;
    if (t[begin] == '<' && begin < end) {
        uri_begin = begin + 1;
        const int close = t.find('>', uri_begin);
        if (close >= 0 && close < end) {
            uri_end = close;
            rest = close + 1;
        }
    } else {
        const int semicolon = t.find(';', begin + 1);
        if (semicolon >= 0 && semicolon < end) {
            uri_end = semicolon;
            rest = semicolon + 1;
        }
    }
    strip_space(t, uri_begin, uri_end);
    uri = t.substr(uri_begin, uri_end - uri_begin);
    return rest;
}

void from_to_spec::parse_parameters(int at, int length) {
    const str& rest = text;
    while (at < length) {
        while (at < length && !is_token_byte(rest[at])) ++at;
        if (at >= length) break;
        const int name_begin = at;
        while (at < length && is_token_byte(rest[at])) ++at;
        str name = common_text(rest, name_begin, at, common_parameters);
        while (at < length && rest[at] != '=' && rest[at] != ';') ++at;

        str value;
        if (at < length && rest[at] == '=') {
            ++at;
            while (at < length && ascii::is_space(rest[at])) ++at;
            if (at < length && rest[at] == '"') {
                int end = -1;
                value = read_quoted(rest, at, length, end);
                if (end < 0) {
                    value = rest.substr(at, length - at);
                    at = length;
                } else {
                    at = end;
                }
            } else if (at < length) {
                const int value_begin = at++;
                while (at < length && is_value_byte(rest[at])) ++at;
                value = rest.substr(value_begin, at - value_begin);
            }
            while (at < length && rest[at] != ';') ++at;
        }
        store_parameter(std::move(name), std::move(value));
    }
}

void from_to_spec::add_parm(const str& name, const str& value) {
    parse();
    store_parameter(name, value);
}

void from_to_spec::store_parameter(str name, str value) {
    if (name.icmp(c_tag))
        tag = std::move(value);
    else if (name.icmp(c_epid))
        epid = std::move(value);
    else
        parameters.push_back({std::move(name), std::move(value)});
}

void from_to_spec::set_parm(const str& name, const str& value) {
    parse();
    if (name.icmp(c_tag)) {
        tag = value;
    } else if (header* found = find_header(parameters, name)) {
        found->value = value;
    } else {
        parameters.push_back({name, value});
    }
}

str from_to_spec::extract_parameter(const str& name) const {
    parse();
    const header* found = find_header(parameters, name);
    return found ? found->value : str();
}

str from_to_spec::quoted_display_name(const str& name, bool quote) {
    if (!needs_quotes(name)) return quote || !can_stand_unquoted(name) ? "\"" + name + "\"" : name;
    str result = "\"";
    for (int at = 0; at < name.length(); ++at) {
        if (needs_backslash(name[at])) result += '\\';
        result += name[at];
    }
    return result + "\"";
}

str from_to_spec::angle_content() const {
    parse();
    if (!gruu.empty()) return "<" + gruu + ">";
    str result;
    if (!display_name.empty()) result += quoted_display_name(display_name, quote_name) + " ";
    result += "<" + uri.serialize() + ">";
    append_parameters(result, parameters);
    if (!tag.empty()) result += ";tag=" + tag;
    if (!epid.empty()) result += ";epid=" + epid;
    return result;
}

str from_to_spec::content() const {
    if (!changed) return text;
    changed = false;
    if (!name_addr && display_name.empty()) {
        uri.parse();
        if (uri.parameters.empty()) {
            str result = uri.serialize();
            if (!tag.empty()) result += ";tag=" + tag;
            append_parameters(result, parameters);
            text = result;
            return text;
        }
    }
    text = angle_content();
    return text;
}

str from_to_spec::parameter_text() const {
    parse();
    str result;
    for (const header& parameter : parameters) {
        if (!result.empty()) result += ' ';
        result += parameter.name + "=" + parameter.value;
    }
    return result;
}

from_to_spec& from_to_spec::operator=(str&& value) {
    *this = str::null;
    text = std::move(value);
    return *this;
}
