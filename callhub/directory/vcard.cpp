#include "callhub/directory/vcard.h"

#include <algorithm>
#include <string_view>

#include "callhub/dect/photo.h"
#include "callhub/directory/adrbook.h"
#include "callhub/shell/download/webclient.h"
#include "runtime/log/log.h"
#include "runtime/text/encoding.h"
#include "runtime/text/header_values.h"
#include "runtime/text/lists.h"

const str c_jpeg_type = "image/jpeg";

namespace {

constexpr int max_index = adrbook::max_entries;
constexpr std::string_view fold = "\r\n ";
constexpr int fold_length = static_cast<int>(fold.size());

// Each number slot: the line we write, and the type that names the slot in other cards' TEL lines.
struct phone_forms {
    const char* written;
    const char* type;
};
constexpr phone_forms cell_phone = {"TEL;TYPE=CELL,VOICE", "cell"};
constexpr phone_forms work_phone = {"TEL;TYPE=WORK,VOICE", "work"};
constexpr phone_forms home_phone = {"TEL;TYPE=HOME,VOICE", "home"};
constexpr int slot_count = 3;
constexpr const phone_forms* all_phones[slot_count] = {&cell_phone, &work_phone, &home_phone};
constexpr int cell_slot = 0, work_slot = 1, home_slot = 2;
// A number of no named kind ("TEL:", "TEL;TYPE=voice", "TEL;PREF") takes the first slot left free in this
// order: a card's one plain number is most often its office's.
constexpr int free_slot_order[slot_count] = {work_slot, cell_slot, home_slot};
// What slot_of() answers besides a slot.
constexpr int no_slot = -1;
constexpr int any_slot = slot_count;
// Numbers that no one can be called at.
constexpr const char* not_voice_types[] = {"fax", "pager", "modem", "bbs"};
const str c_tel = "TEL";
const str c_tel_scheme = "tel:";
// A number as people write it: digits, the keypad's * and #, a leading +, and separators for the eye, which
// RFC 3966 (5.1.1) calls visual and ignores; a caller's number comes without them.
constexpr std::string_view number_bytes = "0123456789*#+";
constexpr std::string_view visual_separators = " -.()/";

// The types of a TEL line, in any case: the values of its TYPE parameters, each a list that may be quoted
// and may be repeated (RFC 2426, 3.3.1; RFC 6350, 5.6), and vCard 2.1's bare ones ("TEL;HOME;VOICE").
slist<str> types_of(const str& name) {
    slist<str> types;
    const str parameters = name.get_rest(1, ";");
    for (int i = 0;; ++i) {
        const str parameter = get_list_element(parameters, i, ';');
        if (parameter.empty()) return types;
        const int equals = parameter.find('=');
        if (equals < 0) {
            types.push_back(parameter);
            continue;
        }
        if (!parameter.leftstr(equals).strip(str::lws).icmp("TYPE")) continue;
        str list = parameter.substr(equals + 1).strip(str::lws);
        if (list.starts_with("\"")) list = unquote(list);
        for (int j = 0;; ++j) {
            const str type = get_list_element(list, j, ',');
            if (type.empty()) break;
            types.push_back(type);
        }
    }
}

bool has_type(const slist<str>& types, const char* wanted) {
    for (const str& type : types)
        if (type.icmp(wanted)) return true;
    return false;
}

// The slot of a TEL line, by the first of cell, work and home that it names; any_slot for a number of no
// named kind; no_slot for other lines and for fax, pager and modem lines. A group prefix ("item1.TEL") is
// passed over.
int slot_of(const str& name) {
    const int semicolon = name.find(';');
    str base = semicolon < 0 ? name : name.leftstr(semicolon);
    if (const int dot = base.rfind('.'); dot >= 0) base = base.substr(dot + 1);
    if (base != c_tel) return no_slot;
    const slist<str> types = types_of(name);
    for (const char* type : not_voice_types)
        if (has_type(types, type)) return no_slot;
    for (int slot = 0; slot < slot_count; ++slot)
        if (has_type(types, all_phones[slot]->type)) return slot;
    return any_slot;
}

// A text made of number bytes and visual separators loses the separators; any other text, a SIP address
// say, stays as it is.
str without_visual_separators(const str& text) {
    str number;
    for (const unsigned char byte : text.bytes()) {
        if (str::one_of(byte, visual_separators)) continue;
        if (!str::one_of(byte, number_bytes)) return text;
        number += byte;
    }
    return number;
}

// The number of a TEL value. One written as a URI (RFC 3966, "tel:+1-555-0100;ext=7") is the number before
// its parameters, without its separators; a text value shows as it was written.
str number_in(const str& value) {
    if (!value.istarts_with(c_tel_scheme)) return value;
    return without_visual_separators(value.substr(c_tel_scheme.length()).get_field(0, ';'));
}

// Which line gives each slot its number, and that number; both empty for a free slot.
struct filled_slots {
    struct fill {
        str line;
        str number;
    };
    fill slots[slot_count];
};

// The line we write wins, since our own setters change it; then the first other line of the slot; then
// the numbers of no named kind, in the free slots.
filled_slots fill_slots(const vcard& card) {
    filled_slots filled;
    for (int slot = 0; slot < slot_count; ++slot) {
        const str line = all_phones[slot]->written;
        filled.slots[slot] = {line, number_in(card.get_phone_number(line))};
    }
    for (const auto& [name, value] : card.properties) {
        const int slot = slot_of(name);
        if (slot == no_slot || slot == any_slot || !filled.slots[slot].number.empty()) continue;
        filled.slots[slot] = {name, number_in(value)};
    }
    for (const auto& [name, value] : card.properties) {
        if (slot_of(name) != any_slot) continue;
        const str number = number_in(value);
        if (number.empty()) continue;
        for (const int slot : free_slot_order) {
            if (!filled.slots[slot].number.empty()) continue;
            filled.slots[slot] = {name, number};
            break;
        }
    }
    return filled;
}

// A number of no named kind shows in whichever slot is free, so it would move when another slot changes.
// Before one does, each such number takes its slot's own line.
void pin_numbers_of_no_kind(vcard& card) {
    const filled_slots filled = fill_slots(card);
    for (int slot = 0; slot < slot_count; ++slot) {
        const filled_slots::fill& fill = filled.slots[slot];
        if (fill.number.empty() || slot_of(fill.line) != any_slot) continue;
        card.properties.erase(fill.line);
        card.properties.insert(all_phones[slot]->written, fill.number);
    }
}

str without_line_breaks(const str& text) {
    return text.replace("\r", str::null).replace("\n", str::null);
}

// A line break followed by a blank continues the line (RFC 2425, 5.8.1). Folds are removed until none is
// left: taking one out may join the bytes around it into another, as in "\r\r\n \n ". Removing each fold as
// it completes does that in one pass, in time proportional to the card, which matters for a large folded
// photo.
str unfold(const str& text) {
    if (text.find(fold) < 0) return text;
    str unfolded(static_cast<const unsigned char*>(nullptr), text.length());
    unsigned char* const out = unfolded.buffer();
    const unsigned char* const in = text.cbuffer();
    int length = 0;
    for (int at = 0; at < text.length(); ++at) {
        out[length++] = in[at];
        if (length >= fold_length && std::equal(fold.begin(), fold.end(), out + length - fold_length))
            length -= fold_length;
    }
    return unfolded.leftstr(length);
}

} // namespace

str vcard::get_path(int identity) {
    return str::sprintf("adrbook/%d", identity + 1);
}

str vcard::property(const str& name) const {
    const auto found = properties.find(name);
    return found == properties.end() ? str::null : found->value;
}

str vcard::photo_path() const {
    const int dot = path.find('.');
    return (dot < 0 ? path : path.leftstr(dot)) + ".jpeg";
}

void vcard::parse(const str& text) {
    clear();
    str rest = unfold(text);
    while (!rest.empty()) {
        const str line = rest.get_first_line().lstrip(':');
        const int colon = line.find(':');
        str name = colon < 0 ? line : line.leftstr(colon);
        const str value = colon < 0 ? str::null : line.substr(colon).lstrip(':');
        const int semicolon = name.find(';');
        const str base = semicolon < 0 ? name : name.leftstr(semicolon);
        if (base == "PHOTO") parse_photo(name, value);
        if (base == "N" || base == "FN") name = base;
        if (!name.empty()) properties.insert(name, value);
    }
}

// The order of the map decides the order of the lines; BEGIN, END and VERSION are written by us.
str vcard::serialize() const {
    if (properties.empty()) return {};
    str text = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
    for (const auto& [name, value] : properties) {
        if (value == "VCARD" || name == "VERSION") continue;
        text += str::sprintf("%s:%s\r\n", name, value);
    }
    return text + "END:VCARD\r\n";
}

void vcard::save(adrbook& book) {
    if (path.empty()) {
        for (int candidate = 1; candidate <= max_index; ++candidate) {
            if (!book.is_next_free_index(candidate)) continue;
            index = candidate;
            path = book.prepare_filename(candidate);
            break;
        }
    }
    const str text = serialize();
    if (text.empty()) {
        log_line(LOG_GENERAL, 1, "trying to save empty phone book");
        return;
    }
    if (!path.empty()) text.write_file(str::persistent_path(path));
}

void vcard::clear() {
    properties.clear();
    if (path.empty()) return;
    str::remove_file(str::persistent_path(path));
    if (kind != photo_none) str::remove_file(str::persistent_path(photo_path()), true);
    path.clear();
}

void vcard::parse_photo(const str& name, const str& value) {
    const int semicolon = name.find(';');
    if (semicolon < 0) return;
    const str parameters = name.substr(semicolon).lstrip(';').strip(" \t");
    const str encoding = get_list_element(parameters, "ENCODING", ';');
    if (encoding.icmp("b") || encoding.icmp("base64")) {
        kind = photo_inline;
        photo_data = utils::decode64(value);
    } else if (get_list_element(parameters, "VALUE", ';').icmp("uri")) {
        kind = photo_by_uri;
        photo_uri = value;
    }
}

// A photo given by address is fetched again at every start. Its address comes with the card, so the request
// answers no challenge with our credentials.
void vcard::set_photo() {
    if (kind == photo_inline && !photo_data.empty() && !path.empty())
        photo_data.write_file(str::persistent_path(photo_path()));
    else if (kind == photo_by_uri && !photo_uri.empty() && !path.empty())
        webclient::request(path, photo_uri, on_photo, webclient::never_answer, max_photo_file_bytes);
}

void vcard::on_photo(const str& id, const str&, const str&, int, const str& body, const str& content_type) {
    if (content_type.get_field(0, ";") != c_jpeg_type) return;
    const int dot = id.find('.');
    body.write_file(str::persistent_path((dot < 0 ? id : id.leftstr(dot)) + ".jpeg"));
}

str vcard::get_cell_phone() const {
    return fill_slots(*this).slots[cell_slot].number;
}

str vcard::get_office_phone() const {
    return fill_slots(*this).slots[work_slot].number;
}

str vcard::get_home_phone() const {
    return fill_slots(*this).slots[home_slot].number;
}

// "John Paul Smith" gives the N value "Smith;John Paul".
void vcard::set_name(const str& text) {
    const str name = without_line_breaks(text);
    properties.insert("FN", name);
    slist<str> words = utils::split_list(name, ' ');
    if (words.empty()) {
        properties.insert("N", str::null);
        return;
    }
    const str last = words.back();
    words.pop_back();
    properties.insert("N", last + ";" + utils::create_list(words));
}

void vcard::set_group(const str& text) {
    properties.insert("GROUP", without_line_breaks(text));
}

// Clearing a number clears every other line of its slot too, or an old value would show again.
void vcard::set_phone_number(const str& name, const str& value) {
    const str key = name.toupper();
    const str number = without_line_breaks(value);
    const int slot = slot_of(key);
    const bool own_line = slot >= 0 && slot < slot_count && key == all_phones[slot]->written;
    if (own_line) pin_numbers_of_no_kind(*this);
    if (!number.empty()) {
        properties.insert(key, number);
        return;
    }
    properties.erase(key);
    if (!own_line) return;
    slist<str> same_slot;
    for (const auto& entry : properties)
        if (slot_of(entry.key) == slot) same_slot.push_back(entry.key);
    for (const str& line : same_slot) properties.erase(line);
}

void vcard::set_cell_phone(const str& value) {
    set_phone_number(cell_phone.written, value);
}

void vcard::set_office_phone(const str& value) {
    set_phone_number(work_phone.written, value);
}

void vcard::set_home_phone(const str& value) {
    set_phone_number(home_phone.written, value);
}

bool vcard::has_any_number() const {
    for (const filled_slots::fill& fill : fill_slots(*this).slots)
        if (!fill.number.empty()) return true;
    return false;
}

// A caller's number and the card's compare without visual separators, which the caller's does not bring;
// the empty number is no one's.
bool vcard::has_number(const str& number) const {
    const str wanted = without_visual_separators(number);
    if (wanted.empty()) return false;
    for (const filled_slots::fill& fill : fill_slots(*this).slots)
        if (without_visual_separators(fill.number) == wanted) return true;
    return false;
}
