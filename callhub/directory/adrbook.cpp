#include "callhub/directory/adrbook.h"

#include "runtime/containers/slist.h"
#include "runtime/log/log.h"

str adrbook::prepare_filename(int index) const {
    return str::sprintf("%s/%d.vcf", directory, index);
}

bool adrbook::is_next_free_index(int index) const {
    for (const auto& entry : entries)
        if (entry.value.index == index) return false;
    return true;
}

// Of two files with one name the later wins, and the other goes, so that it can't return once the winner
// is deleted.
void adrbook::load() {
    for (int index = 1; index <= max_entries; ++index) {
        const str name = prepare_filename(index);
        const str text = str::read_file(str::persistent_path(name), true);
        if (text.empty()) continue;
        vcard card;
        card.parse(text);
        card.path = name;
        card.set_photo();
        card.index = index;
        put(card);
    }
}

// Inserts the card under its key; an entry of that key in another file loses its file.
void adrbook::put(const vcard& card) {
    vcard* const replaced = entries.lookup(card.get_key());
    if (replaced && replaced->path != card.path) replaced->clear();
    entries.insert(card.get_key(), card);
}

// An entry whose name changed in place moves to the key of its new name.
void adrbook::rekey_renamed_entries() {
    slist<vcard> renamed;
    for (auto it = entries.begin(); it != entries.end();) {
        if (it->key == it->value.get_key()) {
            ++it;
            continue;
        }
        renamed.push_back(it->value);
        it = entries.erase(it);
    }
    for (const vcard& card : renamed) put(card);
}

int adrbook::add_entry(vcard& card) {
    rekey_renamed_entries();
    if (entries.size() >= max_entries) return 0;
    put(card);
    return 1;
}

int adrbook::bulk_upload(const str& text, slist<str>* numberless) {
    rekey_renamed_entries();
    str rest = text, accumulated;
    bool begun = false, ended = false;
    int stored = 0;
    while (!rest.empty()) {
        const str line = rest.get_first_line();
        accumulated += line + str::crlf;
        if (line == "BEGIN:VCARD")
            begun = true;
        else if (line == "END:VCARD")
            ended = true;
        if (!begun || !ended) continue;

        if (entries.size() >= max_entries) {
            log_line(LOG_GENERAL, 5, "Address book full");
            return stored;
        }
        vcard card;
        card.parse(accumulated);
        accumulated.clear();
        begun = ended = false;
        // Such a card would name no caller and dial no one; a card of its name that has numbers stays.
        if (!card.has_any_number()) {
            const str name = card.get_name().empty() ? card.get_sname() : card.get_name();
            log_line(LOG_GENERAL, 4, "Imported contact \"%s\" has no number", name);
            if (numberless) numberless->push_back(name);
            continue;
        }
        // A card that replaces one of the same name takes over its file.
        if (const vcard* same = entries.lookup(card.get_key())) {
            card.path = same->path;
            card.index = same->index;
        }
        card.save(*this);
        card.set_photo();
        put(card);
        ++stored;
    }
    return stored;
}

str adrbook::serialize() const {
    str text;
    for (const auto& entry : entries) text += entry.value.serialize();
    return text;
}

const vcard* adrbook::find_by_number(const str& number) const {
    for (const auto& entry : entries)
        if (entry.value.has_number(number)) return &entry.value;
    return nullptr;
}

str adrbook::search(const str& number) const {
    const vcard* const hit = find_by_number(number);
    if (!hit) return {};
    const str name = hit->get_name();
    return name.empty() ? hit->get_sname() : name;
}

str adrbook::get_photo_picture_data(const str& number, bool& found) const {
    const vcard* const hit = find_by_number(number);
    found = hit != nullptr;
    return hit ? hit->photo_data : str::null;
}

int adrbook::get_entry_by_index(int n, vcard& out) const {
    int position = 0;
    for (const auto& entry : entries) {
        if (position++ != n) continue;
        out = entry.value;
        return 1;
    }
    return 0;
}

adrbook::entry_map::iterator adrbook::get_it_by_index(int n) {
    if (n < 0) return entries.end();
    auto it = entries.begin();
    for (int position = 0; it != entries.end() && position < n; ++position) ++it;
    return it;
}

void adrbook::remove(int n) {
    const auto it = get_it_by_index(n);
    if (it == entries.end()) return;
    it->value.clear();
    entries.erase(it);
}

void adrbook::clear() {
    for (auto& entry : entries) entry.value.clear();
    entries.clear();
}
