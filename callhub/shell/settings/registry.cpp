#include "callhub/shell/settings/registry.h"

#include <optional>

#include "runtime/log/log.h"
#include "runtime/string/ascii.h"

setting_container settings;

namespace {

constexpr str handset_bases[] = {
    "user_dnd",    "user_forward_mode", "user_forward_number", "user_ear_protection", "user_realname",
    "user_active", "user_ipui"};
constexpr str handset_prefix = "user_add_incoming";

bool handsets_must_hear(const str& base) {
    for (const str& name : handset_bases)
        if (base == name) return true;
    return base.starts_with(handset_prefix);
}

constexpr str true_words[] = {"true", "on", "yes"};
constexpr str false_words[] = {"false", "off", "no"};

bool is_one_of(const str& text, const str (&words)[3]) {
    for (const str& word : words)
        if (text.icmp(word)) return true;
    return false;
}

bool parse_bool(const str& text) {
    return is_one_of(text, true_words);
}

// A whole number in decimal, with blanks around it at most. Digits stop counting once the value passes
// 2^40, far beyond any int, so that a number of any length is refused as out of range rather than wrapped.
std::optional<int64_t> parse_number(const str& text) {
    const str number = text.strip(str::lws);
    int at = 0;
    const bool negative = number[0] == '-';
    if (negative || number[0] == '+') ++at;
    if (at >= number.length()) return std::nullopt;
    constexpr int64_t beyond_any_int = int64_t{1} << 40;
    int64_t value = 0;
    for (; at < number.length(); ++at) {
        if (!ascii::is_digit(number[at])) return std::nullopt;
        if (value < beyond_any_int) value = value * 10 + (number[at] - '0');
    }
    return negative ? -value : value;
}

bool has_form(const str& text, text_form form) {
    for (int i = 0; i < text.length(); ++i) {
        const char c = text[i];
        if (form == text_form::digits && !ascii::is_digit(c)) return false;
        if (form == text_form::hex_digits && ascii::hex_value(c) < 0) return false;
    }
    return true;
}

// The letters of a perm attribute; -1 when it names neither right, so that the permission stays.
int parse_permission(const str& text) {
    bool readable = false, writable = false;
    for (int i = 0; i < text.length(); ++i) {
        if (text[i] == 'R' || text[i] == 'r') readable = true;
        if (text[i] == 'W' || text[i] == 'w') writable = true;
    }
    if (readable && writable) return perm_read_write;
    if (readable) return perm_read_only;
    if (writable) return perm_write_only;
    return -1;
}

constexpr setting_limits any_value;

const setting_limits& limits_of(const setting_container::setting* entry) {
    return entry && entry->limits ? *entry->limits : any_value;
}

// Whether a file that may not loosen anything may go from one permission to the other.
bool is_no_looser(setting_permission from, setting_permission to) {
    return from == to || from == perm_read_write;
}

} // namespace

setting_container::setting& setting_container::enter(const str& key, const str& base, setting_type type,
                                                     void* variable, bool password,
                                                     const setting_limits* limits) {
    setting& entry = entries_[key];
    entry.type = type;
    entry.base_name = base;
    entry.variable = variable;
    entry.password = password;
    entry.limits = limits;
    return entry;
}

void setting_container::register_int(const str& key, int& variable, bool password,
                                     const setting_limits* limits) {
    enter(key, str(), setting_int, &variable, password, limits);
}

void setting_container::register_str(const str& key, str& variable, bool password,
                                     const setting_limits* limits) {
    enter(key, str(), setting_str, &variable, password, limits);
}

void setting_container::register_bool(const str& key, bool& variable, bool password) {
    enter(key, str(), setting_bool, &variable, password, nullptr);
}

void setting_container::register_int(const str& base, int index, int& variable, bool password,
                                     const setting_limits* limits) {
    enter(base + str(index), base, setting_int, &variable, password, limits);
}

void setting_container::register_str(const str& base, int index, str& variable, bool password,
                                     const setting_limits* limits) {
    enter(base + str(index), base, setting_str, &variable, password, limits);
}

void setting_container::register_bool(const str& base, int index, bool& variable, bool password) {
    enter(base + str(index), base, setting_bool, &variable, password, nullptr);
}

str setting_container::value_text(const setting& entry) const {
    switch (entry.type) {
    case setting_int: return str(*static_cast<const int*>(entry.variable));
    case setting_str: return *static_cast<const str*>(entry.variable);
    case setting_bool: return *static_cast<const bool*>(entry.variable) ? str::t : str::f;
    }
    return {};
}

bool setting_container::is_masked(const setting& entry) const {
    return entry.password || entry.permission == perm_write_only;
}

str setting_container::get_web(const str& key) const {
    const setting* entry = find(key);
    return entry ? value_text(*entry) : str();
}

str setting_container::get_shown(const str& key) const {
    const setting* entry = find(key);
    if (!entry) return {};
    return is_masked(*entry) ? setting_mask : value_text(*entry);
}

int setting_container::get_int(const str& key) const {
    const setting* entry = find(key);
    return entry && entry->type == setting_int ? *static_cast<const int*>(entry->variable) : 0;
}

str setting_container::get_str(const str& key) const {
    const setting* entry = find(key);
    return entry && entry->type == setting_str ? *static_cast<const str*>(entry->variable) : str();
}

bool setting_container::get_bool(const str& key) const {
    const setting* entry = find(key);
    return entry && entry->type == setting_bool && *static_cast<const bool*>(entry->variable);
}

setting_permission setting_container::get_permission(const str& key) const {
    const setting* entry = find(key);
    return entry ? entry->permission : perm_read_write;
}

setting_refusal setting_container::check(const setting& entry, const str& value) const {
    const setting_limits& limits = limits_of(&entry);
    switch (entry.type) {
    case setting_int: {
        const std::optional<int64_t> number = parse_number(value);
        if (!number) return setting_refusal::not_a_number;
        if (*number < limits.min || *number > limits.max) return setting_refusal::out_of_range;
        return setting_refusal::none;
    }
    case setting_str:
        if (value.length() < limits.min_length || value.length() > limits.max_length ||
            !has_form(value, limits.form))
            return setting_refusal::not_its_form;
        return setting_refusal::none;
    case setting_bool:
        return is_one_of(value, true_words) || is_one_of(value, false_words) ? setting_refusal::none
                                                                             : setting_refusal::not_its_form;
    }
    return setting_refusal::none;
}

// Only a value that check() took comes here; a number that is no int stores nothing all the same.
bool setting_container::store(const setting& entry, const str& value) {
    switch (entry.type) {
    case setting_int: {
        const std::optional<int64_t> number = parse_number(value);
        if (!number || *number < INT_MIN || *number > INT_MAX) return false;
        int& variable = *static_cast<int*>(entry.variable);
        const int old = variable;
        variable = static_cast<int>(*number);
        return variable != old;
    }
    case setting_str: {
        str& variable = *static_cast<str*>(entry.variable);
        if (variable == value) return false;
        variable = value;
        return true;
    }
    case setting_bool: {
        bool& variable = *static_cast<bool*>(entry.variable);
        const bool old = variable;
        variable = parse_bool(value);
        return variable != old;
    }
    }
    return false;
}

str setting_container::refusal_text(const str& key, setting_refusal refusal) const {
    const setting* entry = find(key);
    const setting_limits& limits = limits_of(entry);
    switch (refusal) {
    case setting_refusal::none: return {};
    case setting_refusal::unknown_key: return "no such setting";
    case setting_refusal::read_only: return "read-only";
    case setting_refusal::not_a_number:
    case setting_refusal::out_of_range:
        if (limits.min == INT_MIN && limits.max == INT_MAX) return "must be a whole number";
        if (limits.max == INT_MAX) return str::sprintf("must be a whole number from %d up", limits.min);
        return str::sprintf("must be a whole number from %d to %d", limits.min, limits.max);
    case setting_refusal::not_its_form: break;
    }
    if (!entry || entry->type == setting_bool) return "must be true or false";
    const char* form = limits.form == text_form::digits       ? "digits"
                       : limits.form == text_form::hex_digits ? "hex digits"
                                                              : "characters";
    if (limits.min_length == limits.max_length) return str::sprintf("must be %d %s", limits.min_length, form);
    return str::sprintf("must be %d to %d %s", limits.min_length, limits.max_length, form);
}

bool setting_container::keeps_stored(const setting& entry, const str& value) const {
    return is_masked(entry) && value == setting_mask;
}

setting_write setting_container::set_web(const str& key, const str& value, bool& handset_changed) {
    const setting* entry = find(key);
    if (!entry) {
        handset_changed = false;
        return {setting_refusal::unknown_key};
    }
    if (entry->permission == perm_read_only) {
        log_line(LOG_GENERAL, 5, "No write permission to write setting %s", key);
        return {setting_refusal::read_only};
    }
    // A form shows the mask in place of the value, and sends it back unless someone typed a new one.
    if (keeps_stored(*entry, value)) {
        handset_changed = false;
        return {};
    }
    if (const setting_refusal refusal = check(*entry, value); refusal != setting_refusal::none) {
        log_line(LOG_GENERAL, 4, "Setting %s refused: %s", key, refusal_text(key, refusal));
        return {refusal};
    }
    const bool changed = store(*entry, value);
    handset_changed = changed && handsets_must_hear(entry->base_name);
    return {setting_refusal::none, changed};
}

setting_write setting_container::set_provision(const str& name, const str& value, const str& permission,
                                               const str& index, setting_source source) {
    setting* entry = entries_.lookup(name + index);
    if (!entry) return {setting_refusal::unknown_key};
    const int new_permission = parse_permission(permission);
    // A file downloaded from another base shows the mask for what that base hides: its passwords and what
    // the file marks write-only, whatever this base knows of the setting.
    const bool masked_in_file = is_masked(*entry) || new_permission == perm_write_only;
    const bool keeps = masked_in_file && value == setting_mask;
    // A file downloaded from here holds the read-only values as they stand; only a change is refused.
    const bool locked = source == setting_source::upload && entry->permission == perm_read_only;
    if (locked && !keeps && value != value_text(*entry)) return {setting_refusal::read_only};
    setting_write written;
    if (!locked && !keeps) {
        if (const setting_refusal refusal = check(*entry, value); refusal != setting_refusal::none)
            return {refusal};
        written.changed = store(*entry, value);
    }

    // An upload is often a file that was downloaded from here, with its markings; it loosens none.
    if (new_permission < 0) return written;
    const auto marked = static_cast<setting_permission>(new_permission);
    if (source == setting_source::provisioning || is_no_looser(entry->permission, marked))
        entry->permission = marked;
    return written;
}
