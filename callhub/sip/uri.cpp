#include "callhub/sip/uri.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "runtime/string/ascii.h"

const str sip_uri::c_sip = "sip";
const str sip_uri::c_sips = "sips";
const str sip_uri::c_transport = "transport";
const str sip_uri::c_line = "line";
const str sip_uri::c_sip_instance = "+sip.instance";

namespace {

constexpr std::string_view placeholder_start = "{x-pre-";

// 256 bits, bit c & 31 of word c / 32, the most significant bit first.
class byte_class {
public:
    constexpr explicit byte_class(std::string_view punctuation) {
        for (int c = 0; c < 256; ++c)
            if (ascii::is_alnum(c) || punctuation.find(static_cast<char>(c)) != punctuation.npos)
                words_[c / 32] |= 0x80000000u >> (c & 31);
    }
    constexpr bool contains(uint8_t c) const { return words_[c / 32] & (0x80000000u >> (c & 31)); }

private:
    std::array<uint32_t, 8> words_{};
};

constexpr byte_class user_bytes("-_.!~*'()&=+$,;?/");
constexpr byte_class parameter_bytes("-_.!~*'()[]/:&+$");
constexpr byte_class header_bytes("-_.!~*'()[]/?:+$");

// Placeholders pass unescaped, so the serializer can still find them.
str escape(const str& text, const byte_class& kept) {
    str result;
    for (int at = 0; at < text.length(); ++at) {
        const uint8_t c = text[at];
        if (kept.contains(c)) {
            result += c;
        } else if (c == '{' && text.substr(at).starts_with(placeholder_start)) {
            const int close = text.find('}', at);
            const int end = close < 0 ? at + 1 : close + 1;
            result += text.substr(at, end - at);
            at = end - 1;
        } else {
            result += '%';
            result += ascii::hex_digit(c >> 4, true);
            result += ascii::hex_digit(c, true);
        }
    }
    return result;
}

str decoded_if_escaped(const str& text) {
    return text.contains_char('%') ? percent_decode(text) : text;
}

// A run of letters and a colon at the start: the scheme's length, or 0.
int scheme_length(const str& text) {
    int at = 0;
    while (ascii::is_alpha(text[at])) ++at;
    return at > 0 && text[at] == ':' ? at : 0;
}

// Where the first of the delimiters stands outside brackets, or the length.
int host_end(const str& rest) {
    bool in_brackets = false;
    for (int at = 0; at < rest.length(); ++at) {
        const uint8_t c = rest[at];
        if (c == '[') in_brackets = true;
        if (c == ']') in_brackets = false;
        if (!in_brackets && (c == ':' || c == ';' || c == '?')) return at;
    }
    return rest.length();
}

// Where the first byte of the set stands, from `from` on, or the length.
int find_any(const str& text, std::string_view set, int from) {
    for (int at = from; at < text.length(); ++at)
        if (str::one_of(text[at], set)) return at;
    return text.length();
}

void set_entry(slist<header>& list, const str& name, const str& value) {
    if (header* found = find_header(list, name))
        found->value = value;
    else
        list.push_back({name, value});
}

// Parameters listed on one side only: these make two URIs differ (RFC 3261, 19.1.4).
bool must_be_on_both_sides(const str& name) {
    return name.icmp("user") || name.icmp("ttl") || name.icmp("method") || name.icmp("maddr");
}

bool parameters_agree(const slist<header>& mine, const slist<header>& theirs) {
    for (const header& parameter : mine) {
        const header* other = find_header(theirs, parameter.name);
        if (other ? !(other->value == parameter.value) : must_be_on_both_sides(parameter.name)) return false;
    }
    return true;
}

} // namespace

const header* find_header(const slist<header>& list, const str& name) {
    for (const header& entry : list)
        if (entry.name.icmp(name)) return &entry;
    return nullptr;
}

header* find_header(slist<header>& list, const str& name) {
    return const_cast<header*>(find_header(std::as_const(list), name));
}

str percent_decode(const str& text) {
    str result;
    for (int at = 0; at < text.length(); ++at) {
        if (text[at] == '%' && text.length() - at > 2) {
            const int high = ascii::hex_value(text[at + 1]), low = ascii::hex_value(text[at + 2]);
            result += static_cast<unsigned char>((high < 0 ? 0 : high) << 4 | (low < 0 ? 0 : low));
            at += 2;
        } else {
            result += text[at];
        }
    }
    return result;
}

sip_uri::sip_uri(const str& host, int port, const transport_type& transport)
    : scheme(c_sip), host(host), port(str(port)) {
    parameters.push_back({c_transport, transport.serialize()});
}

sip_uri::sip_uri(const str& scheme, const str& user, const str& host, const str& port)
    : scheme(scheme), user(user), host(host), port(port) {}

sip_uri& sip_uri::operator=(const str& new_text) {
    text = new_text;
    parse_pending = true;
    changed = false;
    return *this;
}

void sip_uri::clear() {
    text.clear();
    scheme.clear();
    user.clear();
    password.clear();
    host.clear();
    port.clear();
    parameters.clear();
    headers.clear();
    parse_pending = false;
    changed = false;
}

void sip_uri::do_parse() {
    const str stripped = text.strip(str::lws);
    clear();
    text = stripped;

    const int at_sign = stripped.find('@');
    str userinfo = at_sign < 0 ? str() : stripped.substr(0, at_sign);
    str rest = at_sign < 0 ? stripped : stripped.substr(at_sign + 1);

    if (at_sign >= 0) {
        if (const int length = scheme_length(userinfo)) {
            scheme = userinfo.substr(0, length);
            userinfo = userinfo.substr(length + 1);
        }
    } else if (const int length = scheme_length(rest)) {
        // host:5060 is a host and a port, not a scheme.
        const str after = rest.substr(length + 1);
        const int semicolon = after.find(';');
        if (!(semicolon < 0 ? after : after.substr(0, semicolon)).is_number()) {
            scheme = rest.substr(0, length);
            rest = after;
        }
    }

    if (at_sign >= 0) {
        int colon = -1;
        for (int at = 0; at < userinfo.length(); ++at) {
            if (userinfo[at] == '%') {
                at += 2;
            } else if (userinfo[at] == ':') {
                colon = at;
                break;
            }
        }
        user = decoded_if_escaped(colon < 0 ? userinfo : userinfo.substr(0, colon));
        password = colon < 0 ? str() : decoded_if_escaped(userinfo.substr(colon + 1));
    }

    const int end_of_host = host_end(rest);
    host = rest.substr(0, end_of_host);
    rest = rest.substr(end_of_host);

    if (rest[0] == ':') {
        int digits = 1;
        while (ascii::is_digit(rest[digits])) ++digits;
        port = rest.substr(1, digits - 1);
        rest = rest.substr(digits);
    }

    while (rest[0] == ';') {
        const int name_end = find_any(rest, "=;?", 1);
        const str name = decoded_if_escaped(rest.substr(1, name_end - 1));
        str value;
        int next = name_end;
        if (rest[name_end] == '=') {
            next = find_any(rest, ";?", name_end + 1);
            value = decoded_if_escaped(rest.substr(name_end + 1, next - name_end - 1));
        }
        if (!name.empty()) parameters.push_back({name, value});
        rest = rest.substr(next);
    }

    if (rest[0] == '?') {
        for (int begin = 1; begin <= rest.length();) {
            int end = rest.find('&', begin);
            if (end < 0) end = rest.length();
            const str item = rest.substr(begin, end - begin);
            const int equals = item.find('=');
            const str name = decoded_if_escaped(equals < 0 ? item : item.substr(0, equals));
            const str value = equals < 0 ? str() : decoded_if_escaped(item.substr(equals + 1));
            if (!name.empty()) headers.push_back({name, value});
            begin = end + 1;
        }
    }
}

str sip_uri::serialize() const {
    if (!changed) return text;
    str result;
    if (!scheme.empty()) result += scheme + ":";
    if (!user.empty()) {
        result += escape(user, user_bytes);
        if (!password.empty()) result += ":" + escape(password, user_bytes);
        result += '@';
    }
    if (!host.empty()) {
        result += host;
        if (!port.empty()) result += ":" + port;
        for (const header& parameter : parameters) {
            result += ";" + escape(parameter.name, parameter_bytes);
            if (!parameter.value.empty()) result += "=" + escape(parameter.value, parameter_bytes);
        }
        bool first = true;
        for (const header& entry : headers) {
            result += first ? '?' : '&';
            first = false;
            result += escape(entry.name, header_bytes);
            if (!entry.value.empty()) result += "=" + escape(entry.value, header_bytes);
        }
    }
    text = result;
    changed = false;
    return result;
}

void sip_uri::set_parameter(const str& name, const str& value) {
    parse();
    set_entry(parameters, name, value);
    changed = true;
}

bool sip_uri::has_parameter(const str& name) const {
    parse();
    return find_header(parameters, name) != nullptr;
}

str sip_uri::get_parameter(const str& name) const {
    parse();
    const header* found = find_header(parameters, name);
    return found ? found->value : str();
}

void sip_uri::set_header(const str& name, const str& value) {
    parse();
    set_entry(headers, name, value);
    changed = true;
}

str sip_uri::get_header(const str& name) const {
    parse();
    const header* found = find_header(headers, name);
    return found ? found->value : str();
}

bool sip_uri::operator==(const sip_uri& other) const {
    parse();
    other.parse();
    if (!(scheme.tolower() == other.scheme.tolower())) return false;
    if (!(user == other.user) || !(password == other.password)) return false;
    if (!(host.tolower() == other.host.tolower())) return false;
    if (!(port == other.port)) return false;
    if (headers.size() != other.headers.size()) return false;
    if (!parameters_agree(parameters, other.parameters) || !parameters_agree(other.parameters, parameters))
        return false;
    for (const header& entry : headers)
        if (!(other.get_header(entry.name) == entry.value)) return false;
    return true;
}
