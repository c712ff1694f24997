#include "callhub/shell/settings/registry.h"

#include "runtime/log/log.h"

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

bool parse_bool(const str& text) {
    return text.icmp("true") || text.icmp("on") || text.icmp("yes");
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

// Whether a file that may not loosen anything may go from one permission to the other.
bool is_no_looser(setting_permission from, setting_permission to) {
    return from == to || from == perm_read_write;
}

} // namespace

setting_container::setting& setting_container::enter(const str& key, const str& base, setting_type type,
                                                     void* variable, bool password) {
    setting& entry = entries_[key];
    entry.type = type;
    entry.base_name = base;
    entry.variable = variable;
    entry.password = password;
    return entry;
}

void setting_container::register_int(const str& key, int& variable, bool password) {
    enter(key, str(), setting_int, &variable, password);
}

void setting_container::register_str(const str& key, str& variable, bool password) {
    enter(key, str(), setting_str, &variable, password);
}

void setting_container::register_bool(const str& key, bool& variable, bool password) {
    enter(key, str(), setting_bool, &variable, password);
}

void setting_container::register_int(const str& base, int index, int& variable, bool password) {
    enter(base + str(index), base, setting_int, &variable, password);
}

void setting_container::register_str(const str& base, int index, str& variable, bool password) {
    enter(base + str(index), base, setting_str, &variable, password);
}

void setting_container::register_bool(const str& base, int index, bool& variable, bool password) {
    enter(base + str(index), base, setting_bool, &variable, password);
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

bool setting_container::store(const setting& entry, const str& value) {
    switch (entry.type) {
    case setting_int: {
        int& variable = *static_cast<int*>(entry.variable);
        const int old = variable;
        variable = value.value();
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

bool setting_container::set_web(const str& key, const str& value, bool& handset_changed) {
    const setting* entry = find(key);
    if (!entry) {
        handset_changed = false;
        return false;
    }
    if (entry->permission == perm_read_only) {
        log_line(LOG_GENERAL, 5, "No write permission to write setting %s", key);
        return false;
    }
    // A form shows the mask in place of the value, and sends it back unless someone typed a new one.
    const bool changed = !(is_masked(*entry) && value == setting_mask) && store(*entry, value);
    handset_changed = changed && handsets_must_hear(entry->base_name);
    return true;
}

void setting_container::set_provision(const str& name, const str& value, const str& permission,
                                      const str& index, setting_source source) {
    setting* entry = entries_.lookup(name + index);
    if (!entry) return;

    const int new_permission = parse_permission(permission);
    if (source == setting_source::provisioning) {
        store(*entry, value);
        if (new_permission >= 0) entry->permission = static_cast<setting_permission>(new_permission);
        return;
    }

    // An upload is often a file that was downloaded from here, with its masks and markings.
    if (entry->permission != perm_read_only && !(is_masked(*entry) && value == setting_mask))
        store(*entry, value);
    if (new_permission >= 0 &&
        is_no_looser(entry->permission, static_cast<setting_permission>(new_permission)))
        entry->permission = static_cast<setting_permission>(new_permission);
}
