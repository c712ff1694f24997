#include "callhub/sip/name_addr.h"

#include "runtime/string/ascii.h"
#include "runtime/text/header_values.h"

namespace {

const str c_tag = "tag", c_epid = "epid";

// RFC 3261: gen-value = token / host / quoted-string. A host adds the brackets and colons of an IPv6
// reference to the token characters.
bool is_token_byte(uint8_t c) {
    return ascii::is_alnum(c) || str::one_of(c, "-.!%*_+`'~");
}

bool is_value_byte(uint8_t c) {
    return is_token_byte(c) || c == '[' || c == ']' || c == ':';
}

bool is_plain_value(const str& value) {
    for (int at = 0; at < value.length(); ++at)
        if (!is_value_byte(value[at])) return false;
    return true;
}

// A quoted string from its opening quote: the content with escapes resolved, and where it ends (after the
// closing quote), or -1 when it is not closed.
str read_quoted(const str& text, int open, int& end) {
    str content;
    for (int at = open + 1; at < text.length(); ++at) {
        const uint8_t c = text[at];
        if (c == '\\' && at + 1 < text.length()) {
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

void from_to_spec::do_parse() {
    parse_pending = false;
    if (text.empty()) {
        clear();
        return;
    }
    str value = text.strip(str::lws);
    display_name.clear();
    tag.clear();
    epid.clear();
    parameters.clear();

    quote_name = value[0] == '"';
    if (quote_name) {
        int end = -1;
        display_name = read_quoted(value, 0, end);
        if (end >= 0) value = value.substr(end).strip(str::lws);
        name_addr = true;
    } else if (const int angle = value.find('<'); angle >= 0) {
        display_name = value.substr(0, angle).strip(str::lws);
        value = value.substr(angle);
        name_addr = true;
    } else {
        name_addr = false;
    }
    value = value.strip(str::lws);

    str rest;
    if (value[0] == '<') {
        const int close = value.find('>', 1);
        uri = (close < 0 ? value.substr(1) : value.substr(1, close - 1)).strip(str::lws);
        if (close >= 0) rest = value.substr(close + 1).strip(str::lws);
    } else {
        const int semicolon = value.find(';', 1);
        uri = (semicolon < 0 ? value : value.substr(0, semicolon)).strip(str::lws);
        if (semicolon >= 0) rest = value.substr(semicolon + 1).strip(str::lws);
    }
    if (rest[0] == ';') rest = rest.substr(1).strip(str::lws);
    parse_parameters(rest);
}

void from_to_spec::parse_parameters(const str& rest) {
    int at = 0;
    const int length = rest.length();
    while (at < length) {
        while (at < length && !is_token_byte(rest[at])) ++at;
        if (at >= length) break;
        const int name_begin = at;
        while (at < length && is_token_byte(rest[at])) ++at;
        const str name = rest.substr(name_begin, at - name_begin);
        while (at < length && rest[at] != '=' && rest[at] != ';') ++at;

        str value;
        if (at < length && rest[at] == '=') {
            ++at;
            while (at < length && ascii::is_space(rest[at])) ++at;
            if (at < length && rest[at] == '"') {
                int end = -1;
                value = read_quoted(rest, at, end);
                if (end < 0) {
                    value = rest.substr(at);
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
        add_parm(name, value);
    }
}

void from_to_spec::add_parm(const str& name, const str& value) {
    parse();
    if (name.icmp(c_tag))
        tag = value;
    else if (name.icmp(c_epid))
        epid = value;
    else
        parameters.push_back({name, value});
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
