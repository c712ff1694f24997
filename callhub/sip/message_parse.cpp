// The text of a SIP message into its members (RFC 3261, 7). Lenient: every part is read as well as it can be,
// and what is missing stays empty. What is plainly malformed is noted in `fault` for the receive path.
//
// Values share the buffer of `raw`; only folded lines are copied, unfolded (RFC 3261, 7.3.1). The text is
// walked by position and each value is cut out once, since every string that shares a buffer costs a little
// when it goes away.
#include <algorithm>
#include <iterator>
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
    bool folded;
};

// Finds line breaks by searching for each of CR and LF, and remembers where the next of each is, so every
// byte is searched once whatever the message holds.
class line_reader {
public:
    explicit line_reader(const str& text) : text_(text) {}

    line_range next_line(int at) {
        const int begin = at, length = text_.length();
        bool folded = false;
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
            folded = true;
        }
        int end = at;
        while (end > begin && ascii::is_line_break(text_[end - 1])) --end;
        return {begin, end, at, folded};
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

// Appends the stretch with each line break, and the blanks and tabs around it, as one blank: a folded value
// reads as it would on one line (RFC 3261, 7.3.1). Blanks at its end are left out, since a continuation may
// follow; at the end of a value they would be stripped anyway.
void append_unfolded(str& out, const str& text, range part) {
    int at = part.begin;
    while (at < part.end) {
        int next = at;
        while (next < part.end && !ascii::is_line_break(text[next])) ++next;
        int kept = next;
        while (kept > at && ascii::is_blank(text[kept - 1])) --kept;
        out += text.substr(at, kept - at);
        if (next == part.end) break;
        while (next < part.end && ascii::is_space(text[next])) ++next;
        out += ' ';
        at = next;
    }
}

// Joins a continuation to the line before it with one blank between them.
void append_continuation(str& line, const str& text, range part) {
    line += ' ';
    append_unfolded(line, text, part);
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

// RFC 3261, 8.1.1.5: a CSeq number is below 2^31.
constexpr uint64_t cseq_limit = uint64_t(1) << 31;

// A CSeq of "  9 INVITE": the number of its first blank-separated word, and the second word. False when the
// number is missing, too large, or runs on into other text.
bool read_cseq(const str& text, range part, uint32_t& number, str& method) {
    int at = skip(text, part.begin, part.end, ' ');
    int digits = at;
    while (digits < part.end && ascii::is_blank(text[digits])) ++digits;
    if (digits < part.end && text[digits] == '+') ++digits;
    const int first_digit = digits;
    uint64_t value = 0;
    for (; digits < part.end && ascii::is_digit(text[digits]); ++digits)
        if (value < cseq_limit) value = value * 10 + (text[digits] - '0');
    number = static_cast<uint32_t>(value);
    const bool sound =
        digits > first_digit && value < cseq_limit && (digits == part.end || ascii::is_blank(text[digits]));
    while (at < part.end && text[at] != ' ') ++at;
    at = skip(text, at, part.end, ' ');
    int end = at;
    while (end < part.end && !is_word_end(text[end])) ++end;
    method = known_method(text, {at, end});
    return sound;
}

// The version of a request line of exactly three words between single blanks, whose Request-URI is not in
// angle brackets (RFC 4475, 3.1.2.7 to 3.1.2.10); an empty range for any other line.
range exact_request_line(const str& text, range line) {
    int blanks[2] = {0, 0}, count = 0;
    for (int at = line.begin; at < line.end; ++at) {
        if (!ascii::is_blank(text[at])) continue;
        if (text[at] != ' ' || count == 2) return {0, 0};
        blanks[count++] = at;
    }
    const bool exact = count == 2 && blanks[0] > line.begin && blanks[1] > blanks[0] + 1 &&
                       blanks[1] + 1 < line.end && text[blanks[0] + 1] != '<';
    return exact ? range{blanks[1] + 1, line.end} : range{0, 0};
}

bool all_digits(const str& text, range part) {
    if (part.begin >= part.end) return false;
    for (int at = part.begin; at < part.end; ++at)
        if (!ascii::is_digit(text[at])) return false;
    return true;
}

// The headers that hold one value, whose repetition with another value leaves a message ambiguous.
bool single_valued(known_header field) {
    switch (field) {
    case known_header::from:
    case known_header::to:
    case known_header::call_id:
    case known_header::cseq:
    case known_header::content_type:
    case known_header::content_length:
    case known_header::expires:
    case known_header::max_forwards: return true;
    default: return false;
    }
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

bool same_bytes(const str& a, range in_a, const str& b, range in_b) {
    if (in_a.end - in_a.begin != in_b.end - in_b.begin) return false;
    for (int at = 0; at < in_a.end - in_a.begin; ++at)
        if (a[in_a.begin + at] != b[in_b.begin + at]) return false;
    return true;
}

// The first value of each header that holds one, to tell a repetition from a conflict. A value that stands
// in the raw text is kept as its stretch; only one from an unfolded line is copied.
class first_values {
public:
    explicit first_values(const str& raw) : raw_(raw) {}

    // False when the header came before with another value.
    bool agree(known_header field, const str& text, range value) {
        entry& first = entries_[static_cast<int>(field)];
        if (first.seen) {
            const str& earlier = first.copied ? first.copy : raw_;
            return same_bytes(earlier, first.stretch, text, value);
        }
        first.seen = true;
        first.copied = &text != &raw_;
        first.copy = first.copied ? cut(text, value) : str();
        first.stretch = first.copied ? range{0, first.copy.length()} : value;
        return true;
    }

private:
    struct entry {
        bool seen = false;
        bool copied = false;
        range stretch{0, 0};
        str copy;
    };

    const str& raw_;
    entry entries_[std::size(known_headers) + 1];
};

} // namespace

void sip_message::deassemble() {
    if (raw.empty()) return;
    line_reader lines(raw);
    const line_range start = lines.next_line(0);
    read_start_line(raw, start.begin, start.end);

    bool length_given = false; // a datagram without Content-Length has a body up to its end (RFC 3261, 18.3)
    int length = 0;
    first_values firsts(raw);
    auto note = [&](text_fault found, known_header field) {
        if (fault != text_fault::none) return;
        fault = found;
        fault_header = field;
    };
    auto file = [&](const str& text, range line) {
        if (line.begin >= line.end) return;
        const header_line parts = split_header(text, line);
        const known_header field = which_header(text, parts.name.begin, parts.name.end);
        if (single_valued(field) && !firsts.agree(field, text, parts.value))
            note(text_fault::repeated_header, field);
        if (field == known_header::content_length) {
            length_given = true;
            length = decimal(text, parts.value);
            if (!all_digits(text, parts.value)) note(text_fault::content_length, field);
            return;
        }
        const str name = field == known_header::none
                             ? common_text(text, parts.name.begin, parts.name.end, common_header_names)
                             : str();
        store_known(field, name, text, parts.value.begin, parts.value.end);
    };

    // A line that begins with a blank followed a lone CR or LF and continues the header before it. Folded
    // and continued lines are filed unfolded.
    range current = {0, 0};
    bool current_folded = false;
    str joined;
    auto file_current = [&] {
        if (joined.empty() && current_folded) append_unfolded(joined, raw, current);
        joined.empty() ? file(raw, current) : file(joined, {0, joined.length()});
    };
    int at = start.next;
    while (at < raw.length()) {
        const line_range line = lines.next_line(at);
        at = line.next;
        if (line.begin == line.end) break;
        if (!ascii::is_blank(raw[line.begin])) {
            file_current();
            joined.clear();
            current = {line.begin, line.end};
            current_folded = line.folded;
            continue;
        }
        int text_begin = line.begin;
        while (text_begin < line.end && ascii::is_blank(raw[text_begin])) ++text_begin;
        if (text_begin == line.end) continue;
        if (joined.empty()) append_unfolded(joined, raw, current);
        append_continuation(joined, raw, {text_begin, line.end});
    }
    file_current();

    if (length_given && length > raw.length() - at)
        note(text_fault::beyond_message, known_header::content_length);
    if (!length_given)
        body = raw.substr(at);
    else if (length > 0)
        body = raw.substr(at, length);
}

// RFC 3261, 7.1 and 7.2: Method SP Request-URI SP SIP-Version, or SIP-Version SP Status-Code SP
// Reason-Phrase.
void sip_message::read_start_line(const str& text, int begin, int end) {
    const range first = word(text, {begin, end}, 0);
    method = known_method(text, first);
    is_request = !(method == c_version);
    const range second = word(text, {begin, end}, 1);
    if (is_request) {
        status = 0;
        request_uri = cut(text, second);
        const range version = exact_request_line(text, {begin, end});
        if (version.begin == version.end)
            fault = text_fault::request_line;
        else if (!cut(text, version).icmp(c_version))
            fault = text_fault::version;
    } else {
        status = decimal(text, second);
        reason = cut(text, stripped(text, {rest_after_words(text, {begin, end}, 2), end}));
        if (second.end - second.begin != 3 || !all_digits(text, second) || status < 100 || status > 699)
            fault = text_fault::status_line;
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
    case known_header::cseq:
        if (!read_cseq(text, {begin, end}, cseq, cseq_method) && fault == text_fault::none)
            fault = text_fault::cseq_number;
        break;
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
