// The text of a SIP message into its members (RFC 3261, 7). Lenient: nothing is refused, and what is missing
// stays empty.
//
// Values share the buffer of `raw`; only lines joined after a lone CR or LF are copied. The text is walked by
// position and each value is cut out once, since every string that shares a buffer costs a little when it
// goes away.
#include <algorithm>
#include <utility>

#include "callhub/sip/common_texts.h"
#include "callhub/sip/known_headers.h"
#include "callhub/sip/message.h"
#include "runtime/string/ascii.h"

namespace {

struct range {
    int begin;
    int end;
};

// As str::get_first_line: a line ends at CR LF, LF CR, CR or LF, and a CR LF before a blank or tab is a fold
// that stays inside it. `end` is before the line's break, `next` after it.
struct line_range {
    int begin;
    int end;
    int next;
};

// Finds line breaks by searching for each of CR and LF, and remembers where the next of each is, so every
// byte is searched once whatever the message holds.
class line_reader {
public:
    explicit line_reader(const str& text) : text_(text) {}

    line_range next_line(int at) {
        const int begin = at, length = text_.length();
        while (at < length) {
            const int found = next_break(at);
            if (found >= length) {
                at = length;
                break;
            }
            const uint8_t first = text_[found];
            at = found + 1;
            if (at == length || text_[at] == first || !ascii::is_line_break(text_[at])) break;
            ++at;
            if (!(first == '\r' && at < length && ascii::is_blank(text_[at]))) break;
        }
        int end = at;
        while (end > begin && ascii::is_line_break(text_[end - 1])) --end;
        return {begin, end, at};
    }

private:
    int next_break(int at) {
        if (next_cr_ < at) next_cr_ = found_or_end(text_.find('\r', at));
        if (next_lf_ < at) next_lf_ = found_or_end(text_.find('\n', at));
        return std::min(next_cr_, next_lf_);
    }

    int found_or_end(int found) const { return found < 0 ? text_.length() : found; }

    const str& text_;
    int next_cr_ = -1;
    int next_lf_ = -1;
};

range stripped(const str& text, range part) {
    while (part.begin < part.end && ascii::is_space(text[part.begin])) ++part.begin;
    while (part.end > part.begin && ascii::is_space(text[part.end - 1])) --part.end;
    return part;
}

str cut(const str& text, range part) {
    return text.substr(part.begin, part.end - part.begin);
}

int skip(const str& text, int at, int end, char byte) {
    while (at < end && text[at] == uint8_t(byte)) ++at;
    return at;
}

// The name is the first field before a ':', the value all after the colons that follow it (as get_field and
// get_rest of ':' cut them).
struct header_line {
    range name;
    range value;
};

header_line split_header(const str& text, range line) {
    const int name_begin = skip(text, line.begin, line.end, ':');
    int colon = name_begin;
    while (colon < line.end && text[colon] != ':') ++colon;
    int name_end = name_begin;
    while (name_end < colon && !ascii::is_line_break(text[name_end])) ++name_end;
    const int value_begin = skip(text, colon, line.end, ':');
    return {stripped(text, {name_begin, name_end}), stripped(text, {value_begin, line.end})};
}

bool is_word_end(uint8_t c) {
    return c == ' ' || ascii::is_line_break(c);
}

// As str::value on a stretch: blanks and tabs, one sign, then digits; 0 without digits.
int decimal(const str& text, range part) {
    int at = part.begin;
    while (at < part.end && ascii::is_blank(text[at])) ++at;
    const bool negative = at < part.end && text[at] == '-';
    if (at < part.end && (text[at] == '-' || text[at] == '+')) ++at;
    uint32_t value = 0;
    for (; at < part.end && ascii::is_digit(text[at]); ++at) value = value * 10 + (text[at] - '0');
    return static_cast<int>(negative ? 0 - value : value);
}

str known_method(const str& text, range part);

// A CSeq of "  9 INVITE": the number of its first blank-separated word, and the second word.
void read_cseq(const str& text, range part, uint32_t& number, str& method) {
    int at = skip(text, part.begin, part.end, ' ');
    int digits = at;
    while (digits < part.end && ascii::is_blank(text[digits])) ++digits;
    if (digits < part.end && text[digits] == '+') ++digits;
    number = 0;
    for (; digits < part.end && ascii::is_digit(text[digits]); ++digits)
        number = number * 10 + (text[digits] - '0');
    while (at < part.end && text[at] != ' ') ++at;
    at = skip(text, at, part.end, ' ');
    int end = at;
    while (end < part.end && !is_word_end(text[end])) ++end;
    method = known_method(text, {at, end});
}

// As get_field(n, ' '): words are separated by runs of blanks, and a word also ends at CR or LF.
range word(const str& text, range line, int n) {
    int at = skip(text, line.begin, line.end, ' ');
    for (; n > 0 && at < line.end; --n) {
        while (at < line.end && text[at] != ' ') ++at;
        at = skip(text, at, line.end, ' ');
    }
    int end = at;
    while (end < line.end && !is_word_end(text[end])) ++end;
    return {at, end};
}

// As get_rest(n, " \t\r\n"): where the n-th word starts when any white space separates them.
int rest_after_words(const str& text, range line, int n) {
    auto skip_space = [&](int at) {
        while (at < line.end && ascii::is_space(text[at])) ++at;
        return at;
    };
    int at = skip_space(line.begin);
    for (; n > 0 && at < line.end; --n) {
        while (at < line.end && !ascii::is_space(text[at])) ++at;
        at = skip_space(at);
    }
    return at;
}

// The method as one of our constants when it is one, so that it shares no buffer with the message.
str known_method(const str& text, range part) {
    static const str* const methods[] = {&m_invite,   &m_ack,     &m_cancel,    &m_bye,
                                         &m_prack,    &m_update,  &m_refer,     &m_info,
                                         &m_message,  &m_publish, &m_subscribe, &m_notify,
                                         &m_register, &m_options, &m_service,   &sip_message::c_version};
    const int length = part.end - part.begin;
    for (const str* method : methods) {
        if (method->length() != length) continue;
        int at = 0;
        while (at < length && text[part.begin + at] == (*method)[at]) ++at;
        if (at == length) return *method;
    }
    return cut(text, part);
}

} // namespace

void sip_message::deassemble() {
    if (raw.empty()) return;
    line_reader lines(raw);
    const line_range start = lines.next_line(0);
    read_start_line(raw, start.begin, start.end);

    bool length_given = false; // a datagram without Content-Length has a body up to its end (RFC 3261, 18.3)
    int length = 0;
    auto file = [&](const str& text, range line) {
        if (line.begin >= line.end) return;
        const header_line parts = split_header(text, line);
        const known_header field = which_header(text, parts.name.begin, parts.name.end);
        if (field == known_header::content_length) {
            length_given = true;
            length = decimal(text, parts.value);
            return;
        }
        const str name = field == known_header::none
                             ? common_text(text, parts.name.begin, parts.name.end, common_header_names)
                             : str();
        store_known(field, name, text, parts.value.begin, parts.value.end);
    };

    // A CR LF fold is already inside its line. A line that still begins with a blank followed a lone CR or
    // LF, and joins the header without a blank between them.
    range current = {0, 0};
    str joined;
    auto file_current = [&] { joined.empty() ? file(raw, current) : file(joined, {0, joined.length()}); };
    int at = start.next;
    while (at < raw.length()) {
        const line_range line = lines.next_line(at);
        at = line.next;
        if (line.begin == line.end) break;
        if (!ascii::is_blank(raw[line.begin])) {
            file_current();
            joined.clear();
            current = {line.begin, line.end};
            continue;
        }
        int text_begin = line.begin;
        while (text_begin < line.end && ascii::is_blank(raw[text_begin])) ++text_begin;
        if (text_begin == line.end) continue;
        if (joined.empty()) joined = cut(raw, current);
        joined += raw.substr(text_begin, line.end - text_begin);
    }
    file_current();

    if (!length_given)
        body = raw.substr(at);
    else if (length > 0)
        body = raw.substr(at, length);
}

void sip_message::read_start_line(const str& text, int begin, int end) {
    const range first = word(text, {begin, end}, 0);
    method = known_method(text, first);
    is_request = !(method == c_version);
    const range second = word(text, {begin, end}, 1);
    if (is_request) {
        status = 0;
        request_uri = cut(text, second);
    } else {
        status = decimal(text, second);
        reason = cut(text, stripped(text, {rest_after_words(text, {begin, end}, 2), end}));
    }
}

void sip_message::store_header(const str& name, const str& value) {
    store_known(which_header(name, 0, name.length()), name, value, 0, value.length());
}

// Single values are cut out once; lists and numbers are read where they stand.
void sip_message::store_known(known_header field, const str& name, const str& text, int begin, int end) {
    auto value = [&] { return text.substr(begin, end - begin); };
    switch (field) {
    case known_header::from: from = value(); break;
    case known_header::to: to = value(); break;
    case known_header::call_id: call_id = value(); break;
    case known_header::cseq: read_cseq(text, {begin, end}, cseq, cseq_method); break;
    case known_header::content_type:
        content_type = common_text(text, begin, end, common_content_types);
        break;
    case known_header::content_length: break;
    case known_header::contact: add_to_list(contact, text, begin, end); break;
    case known_header::expires: expires = value(); break;
    case known_header::route: add_to_list(route, text, begin, end); break;
    case known_header::record_route: add_to_list(record_route, text, begin, end); break;
    case known_header::via: add_to_list(via, text, begin, end); break;
    case known_header::max_forwards: max_forwards = decimal(text, {begin, end}); break;
    case known_header::none:
        if (!name.empty()) other_headers.push_front({name, value()});
        break;
    }
}
