#include "callhub/web/request_parse.h"

#include "runtime/string/ascii.h"
#include "runtime/text/framing.h"
#include "runtime/text/header_values.h"

namespace {

constexpr int max_content_length_digits = 9; // fits an int on every machine

// A value that is anything but decimal digits would let a body be read as the next request.
bool read_content_length(const str& header, int& length) {
    const str value = header.get_record_content("Content-Length", ':', " \t").strip(" \t");
    length = 0;
    if (value.empty()) return true; // absent: the request ends with its head
    if (value.length() > max_content_length_digits) return false;
    for (uint8_t byte : value.bytes())
        if (byte < '0' || byte > '9') return false;
    length = value.value();
    return true;
}

int hex_value(uint8_t byte) {
    if (byte >= '0' && byte <= '9') return byte - '0';
    if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
    if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
    return 32; // deliberately: a malformed escape still decodes, to a value of its own, and fails no form
}

void store_pair(form_fields& fields, const str& key, const str& value) {
    if (!key.empty()) fields.insert(key, value.strip(" \t\r\n"));
}

str strip_quotes(const str& value) {
    str result = value;
    if (result.starts_with("\"")) result = result.substr(1);
    if (result.ends_with("\"")) result = result.leftstr(result.length() - 1);
    return result;
}

bool asks_to_close(const str& header, const str& version) {
    const str connection = header.get_record_content("Connection", ':', " \t").get_field(0, ',').strip(" \t");
    if (connection.icmp("close")) return true;
    const bool before_1_1 = version.icmp("HTTP/1.0") || version.icmp("HTTP/0.9");
    return before_1_1 && !connection.icmp("keep-alive");
}

// "http://base.example:8080/page.htm" gives "base.example:8080"; a text without a scheme, such as the
// "null" of a sandboxed page, gives nothing.
str url_authority(const str& url) {
    const int scheme = url.find("://");
    if (scheme <= 0) return str();
    const str rest = url.substr(scheme + 3);
    int end = 0;
    while (end < rest.length() && !str::one_of(rest[end], "/?#")) ++end;
    return rest.leftstr(end);
}

} // namespace

request_frame find_request(const str& input, int& searched, int (*body_limit)(const str& header)) {
    request_frame frame;
    const int body_position = utils::get_body_pos(input, searched);
    if (body_position == 0) {
        searched = input.length();
        if (input.length() > max_header_bytes) frame.state = request_frame::header_too_large;
        return frame;
    }
    if (body_position > max_header_bytes) {
        frame.state = request_frame::header_too_large;
        return frame;
    }
    const str header = input.leftstr(body_position);
    int content_length = 0;
    if (!read_content_length(header, content_length)) {
        frame.state = request_frame::bad_length;
        return frame;
    }
    if (content_length > body_limit(header)) {
        frame.state = request_frame::body_too_large;
        return frame;
    }
    frame.header_length = body_position;
    frame.length = body_position + content_length;
    frame.state = input.length() >= frame.length ? request_frame::complete : request_frame::incomplete;
    return frame;
}

str cookie_session(const str& header) {
    const str cookie = header.get_record_content("Cookie", ':', " \t");
    return get_list_element(cookie, "session", ';').get_field(0, ' ');
}

parsed_request parse_request(const str& request) {
    parsed_request parsed;
    const int body_position = utils::get_body_pos(request);
    const str header = body_position ? request.leftstr(body_position) : request;
    parsed.body = body_position ? request.substr(body_position) : str();

    parsed.content_type = header.get_record_content("Content-Type", ':', " \t");
    parsed.media_type = parsed.content_type.get_field(0, ';').strip(" \t");
    parsed.method = header.get_field(0, ' ');
    parsed.is_response = parsed.method.get_field(0, '/') == "HTTP";
    str target = header.get_field(1, ' ');
    if (target.starts_with("/")) target = target.substr(1);
    parsed.target = target;
    parsed.version = header.get_field(2, ' ');
    parsed.if_none_match = strip_quotes(header.get_record_content("If-None-Match", ':', " \t"));
    parsed.cookie_session = cookie_session(header);
    parsed.host = header.get_record_content("Host", ':', " \t").strip(" \t");
    parsed.origin = header.get_record_content("Origin", ':', " \t").strip(" \t");
    if (parsed.origin.empty()) parsed.origin = header.get_record_content("Referer", ':', " \t").strip(" \t");
    parsed.wants_close = asks_to_close(header, parsed.version);

    const int query = target.find('?');
    parsed.path = query < 0 ? target : target.leftstr(query);
    if (query >= 0) parse_urlencoded(target.substr(query + 1), parsed.fields);
    if (parsed.method == "POST" && parsed.media_type == "application/x-www-form-urlencoded") {
        form_fields body_fields;
        parse_urlencoded(parsed.body, body_fields);
        for (auto& [key, value] : body_fields) parsed.fields.insert(key, value);
    }
    return parsed;
}

bool comes_from_another_site(const parsed_request& request) {
    if (request.origin.empty()) return false;
    const str authority = url_authority(request.origin);
    return authority.empty() || !authority.icmp(request.host);
}

void parse_urlencoded(const str& text, form_fields& fields) {
    str key, value;
    const int length = text.length();
    const unsigned char* bytes = text.cbuffer();
    for (int i = 0; i < length; ++i) {
        const uint8_t byte = bytes[i];
        if (byte == '+') {
            value += ' ';
        } else if (byte == '&') {
            store_pair(fields, key, value);
            key.clear();
            value.clear();
        } else if (byte == '=') {
            key = value;
            value.clear();
        } else if (byte == '%' && i + 2 < length) {
            value +=
                static_cast<unsigned char>((hex_value(bytes[i + 1]) * 16 + hex_value(bytes[i + 2])) & 0xff);
            i += 2;
        } else {
            value += byte;
        }
    }
    store_pair(fields, key, value);
}
