#include "callhub/sip/uri.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "callhub/sip/common_texts.h"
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

// A run of letters and a colon at `begin`: the scheme's length, or 0.
int scheme_length(const str& text, int begin, int end) {
    int at = begin;
    while (at < end && ascii::is_alpha(text[at])) ++at;
    return at > begin && at < end && text[at] == ':' ? at - begin : 0;
}

// As str::is_number, on a stretch of the text: only a minus sign counts, so tel:+1555 has a scheme.
bool is_number(const str& text, int begin, int end) {
    while (begin < end && ascii::is_blank(text[begin])) ++begin;
    while (end > begin && ascii::is_blank(text[end - 1])) --end;
    if (begin < end && text[begin] == '-') ++begin;
    if (begin == end) return false;
    for (int at = begin; at < end; ++at)
        if (!ascii::is_digit(text[at])) return false;
    return true;
}

// Where the first of the delimiters stands outside brackets, or the length.
int host_end(const str& rest, int from) {
    bool in_brackets = false;
    for (int at = from; at < rest.length(); ++at) {
        const uint8_t c = rest[at];
        if (c == '[') in_brackets = true;
        if (c == ']') in_brackets = false;
        if (!in_brackets && (c == ':' || c == ';' || c == '?')) return at;
    }
    return rest.length();
}

// "sip" and "sips" as our constants, which share no buffer with the message.
str known_scheme(str scheme) {
    if (scheme == sip_uri::c_sip) return sip_uri::c_sip;
    if (scheme == sip_uri::c_sips) return sip_uri::c_sips;
    return scheme;
}

// Where the parameter's name or value ends, from `from` on: at '=' (only for a name), ';' or '?', or at the
// end.
int parameter_end(const str& text, int from, bool name) {
    for (int at = from; at < text.length(); ++at) {
        const uint8_t c = text[at];
        if (c == ';' || c == '?' || (name && c == '=')) return at;
    }
    return text.length();
}

str cut(const str& text, int from, int to) {
    return text.substr(from, to - from);
}

// RFC 3986 percent-decoding, lenient: a non-hex digit counts as 0, and a '%' with fewer than two bytes after
// it stays as it is.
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

str cut_decoded(const str& text, int from, int to) {
    str part = cut(text, from, to);
    return part.contains_char('%') ? percent_decode(part) : part;
}

// A parameter that is one of the common texts shares no buffer with the message.
str cut_parameter(const str& text, int from, int to) {
    for (int at = from; at < to; ++at)
        if (text[at] == '%') return percent_decode(cut(text, from, to));
    return common_text(text, from, to, common_parameters);
}

// The scheme: a run of letters and a colon that opens the userinfo or, without one, the text; host:5060 is a
// host and a port, not a scheme. Where the text goes on.
int read_scheme(const str& text, int at_sign, str& scheme) {
    const int letters = scheme_length(text, 0, at_sign < 0 ? text.length() : at_sign);
    if (letters == 0) return 0;
    if (at_sign < 0) {
        int semicolon = text.find(';', letters + 1);
        if (semicolon < 0) semicolon = text.length();
        if (is_number(text, letters + 1, semicolon)) return 0;
    }
    scheme = known_scheme(cut(text, 0, letters));
    return letters + 1;
}

// The first colon splits user and password; an escaped byte never does.
void read_userinfo(const str& text, int from, int to, str& user, str& password) {
    int colon = -1;
    for (int at = from; at < to; ++at) {
        if (text[at] == '%') {
            at += 2;
        } else if (text[at] == ':') {
            colon = at;
            break;
        }
    }
    user = cut_decoded(text, from, colon < 0 ? to : colon);
    if (colon >= 0) password = cut_decoded(text, colon + 1, to);
}

int read_host_and_port(const str& text, int from, str& host, str& port) {
    const int end_of_host = host_end(text, from);
    host = cut(text, from, end_of_host);
    if (text[end_of_host] != ':') return end_of_host;
    int digits = end_of_host + 1;
    while (ascii::is_digit(text[digits])) ++digits;
    port = cut(text, end_of_host + 1, digits);
    return digits;
}

// ;name=value or ;name, as long as they follow one another; a parameter without a name is dropped.
int read_parameters(const str& text, int at, slist<header>& parameters) {
    while (at < text.length() && text[at] == ';') {
        const int name_end = parameter_end(text, at + 1, true);
        str name = cut_parameter(text, at + 1, name_end);
        str value;
        at = name_end;
        if (text[name_end] == '=') {
            at = parameter_end(text, name_end + 1, false);
            value = cut_parameter(text, name_end + 1, at);
        }
        if (!name.empty()) parameters.push_back({std::move(name), std::move(value)});
    }
    return at;
}

// name=value items separated by '&' up to the end; a value may hold '='.
void read_headers(const str& text, int from, slist<header>& headers) {
    const int length = text.length();
    for (int item = from; item <= length;) {
        int item_end = text.find('&', item);
        if (item_end < 0) item_end = length;
        int equals = text.find('=', item);
        if (equals < 0 || equals > item_end) equals = item_end;
        str name = cut_decoded(text, item, equals);
        str value = equals < item_end ? cut_decoded(text, equals + 1, item_end) : str();
        if (!name.empty()) headers.push_back({std::move(name), std::move(value)});
        item = item_end + 1;
    }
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

// Every part is cut out of `text` once, by position: a string that shares the buffer costs a little when it
// goes away, and a URI is parsed for nearly every message.
void sip_uri::do_parse() {
    int begin = 0, end = text.length();
    while (begin < end && ascii::is_space(text[begin])) ++begin;
    while (end > begin && ascii::is_space(text[end - 1])) --end;
    str whole = begin == 0 && end == text.length() ? std::move(text) : text.substr(begin, end - begin);
    clear();
    text = std::move(whole);

    const int at_sign = text.find('@');
    int at = read_scheme(text, at_sign, scheme);
    if (at_sign >= 0) {
        read_userinfo(text, at, at_sign, user, password);
        at = at_sign + 1;
    }
    at = read_host_and_port(text, at, host, port);
    at = read_parameters(text, at, parameters);
    if (at < text.length() && text[at] == '?') read_headers(text, at + 1, headers);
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

sip_uri& sip_uri::operator=(str&& new_text) {
    text = std::move(new_text);
    parse_pending = true;
    changed = false;
    return *this;
}
