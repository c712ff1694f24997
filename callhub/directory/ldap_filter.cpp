/*
 * Compiles a filter template and a search text straight into the bytes of a BER Filter, and
 * rewrites phone numbers into the form to search for. convert_filter() walks the template from
 * left to right: it calls itself for a nested group and hands a plain item to simple_item(), which
 * picks presence, equality or substrings. Elements are built from the inside out, because the
 * length octets can only be written once the content is complete.
 */
#include "callhub/directory/ldap_filter.h"

#include "callhub/directory/ldap_ber.h"
#include "runtime/text/encoding.h"

namespace {

constexpr uint8_t tag_present = 0x87;
constexpr uint8_t tag_equality = 0xA3;
constexpr uint8_t tag_substrings = 0xA4;
constexpr uint8_t tag_initial = 0x80;

// 0 means no operator, which makes convert_filter() read the parenthesis as a type=value item.
uint8_t group_tag(uint8_t op) {
    switch (op) {
    case '&': return 0xA0;
    case '|': return 0xA1;
    case '!': return 0xA2;
    case '=': return 0xA3;
    default: return 0;
    }
}

// The initial part of a substrings item: each placeholder that occurs, in the order %, ^, $, replaces what
// the one before gave; text after a placeholder is not used.
str initial_part(const str& value, const str& text) {
    str initial, prefix;
    static constexpr char placeholders[] = {'%', '^', '$'};
    for (const char placeholder : placeholders) {
        const int at = value.find(placeholder);
        if (at < 0) continue;
        const str replacement = placeholder == '%'   ? text
                                : placeholder == '^' ? text.leftstr(1)
                                                     : text.substr(1);
        // Template text before the placeholder stays in front: "+%" with the text 49 gives "+49".
        if (at > 0) prefix = value.leftstr(at);
        initial = prefix + replacement;
    }
    return initial;
}

str simple_item(const str& type, const str& value, const str& text, bool listing) {
    const bool has_placeholder =
        value.contains_char('%') || value.contains_char('^') || value.contains_char('$');
    if (listing || (!has_placeholder && value.starts_with("*"))) return ber::element(tag_present, type);
    // The template's own value is compared here, so (ou=sales) restricts the search whatever the
    // text is.
    if (!has_placeholder)
        return ber::element(tag_equality, ber::element(ber::tag_octet_string, type) +
                                              ber::element(ber::tag_octet_string, value));
    const str substrings =
        ber::element(ber::tag_sequence, ber::element(tag_initial, initial_part(value, text)));
    return ber::element(tag_substrings, ber::element(ber::tag_octet_string, type) + substrings);
}

// The position of the ")" that closes the "(" at `open`, or -1.
int matching_parenthesis(const str& text, int open) {
    int depth = 0;
    for (int i = open; i < text.length(); ++i) {
        if (text[i] == '(') ++depth;
        if (text[i] == ')' && --depth == 0) return i;
    }
    return -1;
}

} // namespace

str convert_filter(const str& filter_template, const str& text, bool wrap, bool listing) {
    if (filter_template[0] != '(') return str();
    const uint8_t tag = group_tag(filter_template[1]);
    str items;
    bool closed = false;
    // A group is read from behind its operator, a lone item such as (cn=%) from its own
    // parenthesis.
    int i = tag ? 2 : 0;
    while (i < filter_template.length()) {
        const uint8_t c = filter_template[i];
        if (c == ')') {
            // Items and nested groups step over their own ")", so one met here is the group's.
            closed = true;
            ++i;
            continue;
        }
        if (c != '(') {
            ++i;
            continue;
        }
        if (group_tag(filter_template[i + 1])) {
            const int end = matching_parenthesis(filter_template, i);
            if (end < 0) return str();
            // The substring is always shorter than this template, so the recursion ends.
            items += convert_filter(filter_template.substr(i, end - i + 1), text, true, listing);
            i = end + 1;
            continue;
        }
        const int equals = filter_template.find('=', i);
        const int end = filter_template.find(')', i);
        // The first "=" must come before the first ")": (cn)(sn=%) is refused, while (cn=a=b)
        // gives type cn and value a=b.
        if (equals < 0 || end < 0 || equals > end) return str();
        items += simple_item(filter_template.substr(i + 1, equals - i - 1),
                             filter_template.substr(equals + 1, end - equals - 1), text, listing);
        i = end + 1;
        if (!tag) continue;
    }
    if (tag && wrap && closed) return ber::element(tag, items);
    return items;
}

str rewrite_number(const str& text, bool e164_substitution, const str& country_code, const str& area_code) {
    if (!e164_substitution || text.empty() || !utils::is_e164(text)) return text;
    // 00 must be tested before the single 0. With country code +49 and area code 30, the texts
    // 0049301234, 0301234 and 1234 all become +49301234.
    if (text.starts_with("00")) return "+" + text.substr(2);
    if (text.starts_with("+")) return text;
    if (text.starts_with("0")) return country_code.empty() ? text : country_code + text.substr(1);
    if (country_code.empty() || area_code.empty()) return text;
    return country_code + area_code + text;
}

str strip_telephoneNumber(const str& text) {
    if (text.starts_with("sip:")) return text;
    // "+49 (30) 12-34" becomes "+49301234".
    str digits;
    for (int i = 0; i < text.length(); ++i)
        if ((text[i] >= '0' && text[i] <= '9') || text[i] == '+') digits += static_cast<char>(text[i]);
    return digits;
}
