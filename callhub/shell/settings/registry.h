// The settings registry. Every setting is an ordinary global that the subsystems read and write by name; the
// registry adds what is needed to handle it by key: its type, its variable, its permission and whether it is
// a password. The settings file, provisioning and the web interface write settings through it.
//
// A per-identity setting has nine variables, keyed by its base name and the identity number plus one
// (`user_name1` to `user_name9`). Writers change values, call save() and tell the affected parts themselves.
#pragma once

#include <climits>
#include <cstdint>

#include "runtime/containers/smap.h"
#include "runtime/string/str.h"

enum setting_type { setting_int, setting_str, setting_bool };

// What a value must be to be stored. An int is written in decimal, with blanks around it and a sign at most,
// and lies in [min, max]; a number beyond 32 bits is refused, never wrapped. A str is `min_length` to
// `max_length` bytes of its form. A bool is one of "true", "on", "yes", "false", "off" or "no", in any case.
enum class text_form : uint8_t { any, digits, hex_digits };
struct setting_limits {
    int min = INT_MIN;
    int max = INT_MAX;
    text_form form = text_form::any;
    int min_length = 0;
    int max_length = INT_MAX;
};

// Why a write stored nothing; the old value stays.
enum class setting_refusal : uint8_t {
    none,
    unknown_key,
    read_only,
    not_a_number,
    out_of_range,
    not_its_form, // a str of another length or form, or a bool that is no truth value
};

// The outcome of one write: true when the value was taken (or was the mask, which keeps the stored one).
struct setting_write {
    setting_refusal refusal = setting_refusal::none;
    bool changed = false; // the value differs from the one before
    explicit operator bool() const { return refusal == setting_refusal::none; }
};

enum setting_permission {
    perm_read_write,
    perm_read_only,  // perm="R": the web interface may not change it
    perm_write_only, // perm="W": it may be changed but is never shown
};

// Who hands a settings file to the registry. Provisioning is the administrator's own server and the device's
// own file, so it writes everything; an upload through the web may not change what it was not allowed to.
enum class setting_source { provisioning, upload };

// What a password or a write-only setting shows instead of its value.
constexpr str setting_mask = "**********";

// The stored file read by the registry alone: a settings document is applied, saved and what it could not
// apply logged; anything else is logged and changes nothing.
void read_settings_document(const str& content);

class setting_container {
public:
    struct setting {
        setting_type type = setting_int;
        setting_permission permission = perm_read_write;
        str base_name; // empty for a plain setting; else the key without its decimal index
        void* variable = nullptr;
        bool password = false;
        const setting_limits* limits = nullptr; // none: any value of the type
    };

    // Registers every setting of the table, then applies the settings file over the defaults, which
    // apply_setting_defaults() gave before.
    void init();

    // The limits, when given, outlive the registry: they are the table's constants.
    void register_int(const str& key, int& variable, bool password, const setting_limits* limits = nullptr);
    void register_str(const str& key, str& variable, bool password, const setting_limits* limits = nullptr);
    void register_bool(const str& key, bool& variable, bool password);
    void register_int(const str& base, int index, int& variable, bool password,
                      const setting_limits* limits = nullptr);
    void register_str(const str& base, int index, str& variable, bool password,
                      const setting_limits* limits = nullptr);
    void register_bool(const str& base, int index, bool& variable, bool password);

    // The value as text: an int in decimal, a bool as "true" or "false". Empty for no such key.
    str get_web(const str& key) const;
    // As get_web, but masked where it must not be shown: passwords and write-only settings.
    str get_shown(const str& key) const;
    int get_int(const str& key) const;
    str get_str(const str& key) const;
    bool get_bool(const str& key) const;
    setting_permission get_permission(const str& key) const;
    const setting* find(const str& key) const { return entries_.lookup(key); }
    const smap<str, setting>& entries() const { return entries_; }

    // From a form. Refused for no such key (`handset_changed` cleared), a read-only one or a value that its
    // setting can't take. The mask in place of a masked value keeps the stored one. `handset_changed` tells
    // the caller that the handsets must hear.
    setting_write set_web(const str& key, const str& value, bool& handset_changed);

    // From a file: element name, content, perm and idx attributes. The mask keeps the stored value here too,
    // as a file downloaded from a base shows it in place of every password. A refused value changes neither
    // the value nor the permission.
    setting_write set_provision(const str& name, const str& value, const str& permission, const str& index,
                                setting_source source = setting_source::provisioning);

    // Why a value of the key was refused, for the administrator: "must be a whole number from 1 to 9".
    str refusal_text(const str& key, setting_refusal refusal) const;

    // The settings file. With `stored` false, passwords and write-only values are masked, for showing.
    str serialize(bool stored) const;
    bool save() const;            // writes the file when its text changed; true when it did
    bool file_is_current() const; // the file holds every value as it stands
    void reset_settings() const;  // an empty file: the next start has the defaults

    // Called after save() stored a changed file, for whatever reflects the settings outside it.
    void (*on_saved)() = nullptr;

    // What init() hands the stored file to. Start-up makes it the configuration-file reader, which knows
    // every form such a file takes, encrypted ones included; by itself the registry reads a settings
    // document alone.
    void (*read_file)(const str& content) = read_settings_document;

private:
    setting& enter(const str& key, const str& base, setting_type type, void* variable, bool password,
                   const setting_limits* limits);
    bool is_masked(const setting& entry) const;
    bool keeps_stored(const setting& entry, const str& value) const; // the mask in place of a masked value
    str value_text(const setting& entry) const;
    bool store(const setting& entry, const str& value); // true when the value changed
    setting_refusal check(const setting& entry, const str& value) const;

    smap<str, setting> entries_;
};

extern setting_container settings;

// The settings file in the persistent directory.
str settings_file_path();
