// A settings document as a whole: the stored file read at start, a provisioned file or an upload. One that
// is not a well-formed settings document is refused whole and names why; else every element is stored or
// named with the reason it was not, and the old value stays.
#pragma once

#include "callhub/shell/settings/registry.h"
#include "runtime/containers/slist.h"
#include "runtime/string/str.h"

// What a document or a form did, for the one who sent it.
struct settings_report {
    str refused_file;     // why nothing of the file was applied; empty when it was read
    int stored = 0;       // elements taken, the mask and unchanged values among them
    slist<str> changed;   // what took a new value: setting keys, or an address-book entry's name
    slist<str> refused;   // "key: why" for each element that was not taken
    bool unsaved = false; // taken and in force, but the settings file could not be written
    // The document held settings elements, taken or not; a reader saves after such a one.
    bool held_settings() const { return stored > 0 || !refused.empty(); }
    bool tells_nothing() const { return !held_settings() && refused_file.empty(); }
};

// Applies a settings document (root `settings`) to the registry, whole or not at all. The caller saves.
settings_report apply_settings_xml(setting_container& registry, const str& document, setting_source source);

// Applies a settings document to `settings` and saves it when it held settings.
settings_report apply_settings_document(const str& document, setting_source source);

// For a reader with no page to answer: the file's refusal, or each refused key, goes to the log.
void log_settings_report(const settings_report& report);
