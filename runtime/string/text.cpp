// Searching, lines, fields, records, case and numbers.
#include <algorithm>
#include <cstring>

#include "runtime/string/ascii.h"
#include "runtime/string/str.h"

namespace {

constexpr size_t absent = std::string_view::npos;

int to_position(size_t found) {
    return found == absent ? -1 : static_cast<int>(found);
}

// A set of separators or blanks, made once for a scan so that each byte costs one test.
class byte_set {
public:
    constexpr explicit byte_set(std::string_view members) {
        for (const unsigned char member : members) bits_[member / 64] |= uint64_t{1} << (member % 64);
    }

    constexpr bool contains(unsigned char byte) const { return (bits_[byte / 64] >> (byte % 64) & 1) != 0; }

private:
    uint64_t bits_[4] = {};
};

size_t skip_while(std::string_view text, size_t at, const byte_set& set, bool in_set) {
    while (at < text.size() && set.contains(text[at]) == in_set) ++at;
    return at;
}

size_t skip_over(std::string_view text, size_t at, const byte_set& set) {
    return skip_while(text, at, set, true);
}

size_t skip_until(std::string_view text, size_t at, const byte_set& set) {
    return skip_while(text, at, set, false);
}

size_t skip_back_over(std::string_view text, size_t at, const byte_set& set) {
    while (at > 0 && set.contains(text[at - 1])) --at;
    return at;
}

constexpr byte_set line_breaks("\r\n");

size_t next_line_start(std::string_view text, size_t at, bool folding) {
    while (at < text.size()) {
        const char first = text[at++];
        if (!ascii::is_line_break(first)) continue;
        if (at == text.size() || text[at] == first || !ascii::is_line_break(text[at])) break;
        ++at;
        const bool is_fold = folding && first == '\r' && at < text.size() && ascii::is_blank(text[at]);
        if (!is_fold) break;
    }
    return at;
}

size_t field_start(std::string_view text, int field, const byte_set& separators) {
    size_t at = skip_over(text, 0, separators);
    for (; field > 0 && at < text.size(); --field)
        at = skip_over(text, skip_until(text, at, separators), separators);
    return at;
}

str convert_case(str text, char (*convert)(char)) {
    for (int i = 0; i < text.length(); ++i) {
        const auto converted = static_cast<uint8_t>(convert(static_cast<char>(text[i])));
        if (converted != text[i]) text.set_character(i, converted);
    }
    return text;
}

str combine(const str& left, const str& right, int (*operation)(int, int)) {
    str result('\0', std::max(left.length(), right.length()));
    const int common = std::min(left.length(), right.length());
    for (int i = 0; i < common; ++i) result.set_character(i, operation(left[i], right[i]));
    return result;
}

uint32_t read_decimal(std::string_view text, bool may_be_negative) {
    text.remove_prefix(skip_over(text, 0, byte_set(" \t")));
    if (text.starts_with('+')) text.remove_prefix(1);
    const bool negative = may_be_negative && text.starts_with('-');
    if (negative) text.remove_prefix(1);

    uint32_t value = 0;
    for (const char digit : text) {
        if (!ascii::is_digit(digit)) break;
        value = value * 10 + (digit - '0');
    }
    return negative ? 0 - value : value;
}

} // namespace

bool str::istarts_with(std::string_view prefix) const {
    return prefix.size() <= peek().size() &&
           std::equal(prefix.begin(), prefix.end(), data_,
                      [](char a, char b) { return ascii::to_lower(a) == ascii::to_lower(b); });
}

int str::find(std::string_view key, int from) const {
    from = std::max(from, 0);
    if (from >= length_) return -1;
    if (key.empty()) return from;
    const void* found = memmem(data_ + from, length_ - from, key.data(), key.size());
    return found ? static_cast<int>(static_cast<const char*>(found) - data_) : -1;
}

int str::find(char byte, int from) const {
    return to_position(peek().find(byte, std::max(from, 0)));
}

int str::rfind(char byte) const {
    return to_position(peek().rfind(byte));
}

int str::first_letter_of_line(int line, bool folding) const {
    size_t at = 0;
    for (; line > 0 && at < peek().size(); --line) at = next_line_start(peek(), at, folding);
    return static_cast<int>(at);
}

int str::last_letter_of_line(int line, bool folding) const {
    const size_t next = next_line_start(peek(), first_letter_of_line(line, folding), folding);
    return static_cast<int>(skip_back_over(peek(), next, line_breaks));
}

str str::get_line(int line) const {
    return slice(first_letter_of_line(line, true), last_letter_of_line(line, true));
}

str str::get_first_line() {
    const size_t next = next_line_start(peek(), 0, true);
    str line = slice(0, skip_back_over(peek(), next, line_breaks));
    data_ += next;
    length_ -= static_cast<int>(next);
    if (empty()) clear();
    return line;
}

bool str::one_of(unsigned char byte, std::string_view set) {
    for (const char member : set)
        if (static_cast<unsigned char>(member) == byte) return true;
    return false;
}

str str::get_field(int field, std::string_view separators) const {
    const byte_set set(separators);
    const size_t begin = field_start(peek(), field, set);
    return slice(begin, skip_until(peek(), begin, set));
}

str str::get_field(int field, char separator) const {
    const char ends[] = {separator, '\r', '\n'};
    const size_t begin = field_start(peek(), field, byte_set({&separator, 1}));
    return slice(begin, skip_until(peek(), begin, byte_set({ends, sizeof ends})));
}

str str::get_rest(int field, std::string_view separators) const {
    return slice(field_start(peek(), field, byte_set(separators)), length_);
}

str str::get_record(std::string_view key, std::string_view alternative, char separator,
                    std::string_view blanks) const {
    for (str rest = *this; !rest.empty();) {
        str line = rest.get_first_line();
        const str name = line.get_field(0, separator).strip(blanks);
        if (name.icmp(key) || (!alternative.empty() && name.icmp(alternative))) return line;
    }
    return {};
}

str str::get_record(std::string_view key, char separator, std::string_view blanks) const {
    return get_record(key, {}, separator, blanks);
}

str str::get_record_content(std::string_view key, std::string_view alternative, char separator,
                            std::string_view blanks) const {
    const str record = get_record(key, alternative, separator, blanks).lstrip(separator);
    const int key_end = record.find(separator);
    return key_end < 0 ? str() : record.substr(key_end + 1).strip(blanks);
}

str str::get_record_content(std::string_view key, char separator, std::string_view blanks) const {
    return get_record_content(key, {}, separator, blanks);
}

str str::strip(std::string_view set) const {
    const byte_set members(set);
    return slice(skip_over(peek(), 0, members), skip_back_over(peek(), length_, members));
}

str str::lstrip(std::string_view set) const {
    return slice(skip_over(peek(), 0, byte_set(set)), length_);
}

str str::rstrip(std::string_view set) const {
    return slice(0, skip_back_over(peek(), length_, byte_set(set)));
}

str str::tolower() const {
    return convert_case(*this, ascii::to_lower);
}

str str::toupper() const {
    return convert_case(*this, ascii::to_upper);
}

str str::replace(std::string_view key, const str& replacement) const {
    if (key.empty() || !contains(key)) return *this;
    str result;
    int copied = 0;
    for (int found = find(key); found >= 0; found = find(key, copied)) {
        result += slice(copied, found);
        result += replacement;
        copied = found + static_cast<int>(key.size());
    }
    result += substr(copied);
    return result;
}

str str::l_and(const str& other) const {
    return combine(*this, other, [](int a, int b) { return a & b; });
}

str str::l_or(const str& other) const {
    return combine(*this, other, [](int a, int b) { return a | b; });
}

str str::l_xor(const str& other) const {
    return combine(*this, other, [](int a, int b) { return a ^ b; });
}

int str::value() const {
    return static_cast<int>(read_decimal(peek(), true));
}

unsigned str::uvalue() const {
    return read_decimal(peek(), false);
}

bool str::is_number() const {
    const str number = strip(" \t");
    const std::string_view digits = number.peek().substr(number[0] == '-' ? 1 : 0);
    return !digits.empty() && std::ranges::all_of(digits, ascii::is_digit);
}
