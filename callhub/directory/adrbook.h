// An identity's address book: at most 100 vCards, ordered by their lower-cased FN, each in a file of the
// book's folder. Positions count the entries in that order from 0.
//
// Callers write through to disk themselves: a new entry is filled, saved with vcard::save and then given to
// add_entry; an edit changes the entry of get_it_by_index in place and saves it. An entry renamed in place
// keeps its position, since handsets edit by position, and moves to its new place at the next insertion.
// A card that replaces another of the same name takes over its file, or the old file is deleted, so what was
// replaced or deleted does not return with the next start.
#pragma once

#include "callhub/directory/vcard.h"
#include "runtime/containers/slist.h"
#include "runtime/containers/smap.h"
#include "runtime/string/str.h"

class adrbook {
public:
    static constexpr int max_entries = 100;
    using entry_map = smap<str, vcard>;

    str directory; // "adrbook/<identity + 1>", relative to the persistent folder
    entry_map entries;

    str prepare_filename(int index) const;
    bool is_next_free_index(int index) const;

    void load();
    int add_entry(vcard& card); // 1 when stored, 0 when the book is full
    // The cards stored; a card without a number is not, and its name joins `numberless`.
    int bulk_upload(const str& text, slist<str>* numberless = nullptr);
    [[nodiscard]] str serialize() const;

    str search(const str& number) const; // the name of the first entry with that number
    str get_photo_picture_data(const str& number, bool& found) const;

    int get_entry_by_index(int n, vcard& out) const;
    entry_map::iterator get_it_by_index(int n); // end() when there is no entry n
    void remove(int n);
    void clear();

private:
    void put(const vcard& card);
    void rekey_renamed_entries();
    const vcard* find_by_number(const str& number) const;
};
