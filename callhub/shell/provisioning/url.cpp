#include "callhub/shell/provisioning/url.h"

#include <string_view>

#include "callhub/shell/download/webclient.h"
#include "runtime/net/mac_address.h"

namespace {

struct placeholder {
    std::string_view name;
    const str* value;
};

constexpr placeholder placeholders[] = {
    {"mac", &mac_addr},
    {"version", &software_version},
    {"vendor", &vendor_word},
    {"model", &model_word},
};

str placeholder_value(const str& name) {
    for (const placeholder& candidate : placeholders)
        if (name.icmp(candidate.name)) return *candidate.value;
    return {};
}

struct scheme_entry {
    std::string_view name;
    url_scheme scheme;
};

constexpr scheme_entry schemes[] = {
    {"http", url_scheme::http},
    {"https", url_scheme::https},
    {"tftp", url_scheme::tftp},
};

} // namespace

str expand_url_template(const str& url) {
    str text = url;
    bool escaped = false;
    // The length is taken afresh after each replacement; a brace among the last two bytes stays as it is.
    for (int position = 0; position < text.length() - 2; ++position) {
        const uint8_t byte = text[position];
        if (byte == '\\') {
            escaped = !escaped;
            continue;
        }
        if (byte != '{' || escaped) {
            escaped = false;
            continue;
        }
        const int closing = text.find('}', position + 1);
        if (closing < 0) break;
        const str value = placeholder_value(text.substr(position + 1, closing - position - 1));
        text = text.leftstr(position) + value + text.substr(closing + 1);
        position += value.length() - 1;
    }
    return text;
}

// As the HTTP client splits it, so that both read a URL alike.
url_parts split_url(const str& url) {
    url_parts parts;
    str scheme;
    webclient::split_http_url(url, scheme, parts.host, parts.path);
    for (const scheme_entry& entry : schemes)
        if (scheme == str(entry.name)) parts.scheme = entry.scheme;
    return parts;
}

str scheme_name(url_scheme scheme) {
    for (const scheme_entry& entry : schemes)
        if (entry.scheme == scheme) return str(entry.name);
    return {};
}
