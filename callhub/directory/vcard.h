// One address-book entry: a vCard 3.0 object held as its property lines, and stored as one file of its
// book, adrbook/<identity 1-9>/<index 1-100>.vcf under the persistent folder, with its photo beside it as
// <index>.jpeg.
//
// Property names are kept as written, parameters included ("TEL;TYPE=CELL,VOICE"); only N and FN lose their
// parameters. Values are the unfolded bytes after the first colon: nothing is unescaped or converted, so a
// card read and written again keeps what it had.
//
// The three numbers (mobile, office, home) are read from the lines that the setters write or from any TEL
// line whose types name them, as other programs write them: TEL;TYPE=CELL, TEL;TYPE=work,voice,
// TEL;TYPE="cell,voice", TEL;VALUE=uri;TYPE=home with a tel: URI, or vCard 2.1's TEL;HOME. A number of no
// named kind (TEL:, TEL;TYPE=voice, TEL;TYPE=pref, vCard 2.1's TEL;VOICE) fills the first free one of
// office, mobile and home; fax, pager and modem lines fill none. A tel: URI's number reads without the
// separators that only help the eye (tel:+1-555-0100 reads +15550100), and a caller's number matches a
// card's whatever separators either has; the lines keep their text.
#pragma once

#include "runtime/containers/smap.h"
#include "runtime/string/str.h"

class adrbook;

extern const str c_jpeg_type; // "image/jpeg"

class vcard {
public:
    enum photo_kind { photo_none = 0, photo_inline = 1, photo_by_uri = 2 };

    int kind = photo_none;
    str path;       // relative to the persistent folder; empty while the entry has no file
    str photo_data; // the JPEG bytes of an inline photo
    str photo_uri;
    smap<str, str> properties;
    int index = -1; // the number of its file, -1 while it has none

    static str get_path(int identity); // "adrbook/<identity + 1>"

    void parse(const str& text);
    [[nodiscard]] str serialize() const; // empty for a card without properties
    void save(adrbook& book);            // gives the card a file when it has none, then writes it
    void clear();                        // the properties and the card's files
    void parse_photo(const str& name, const str& value);
    void set_photo();
    static void on_photo(const str& id, const str& host, const str& path, int status, const str& body,
                         const str& content_type);

    str get_name() const { return property("FN"); }
    str get_sname() const { return property("N"); }
    str get_key() const { return get_name().tolower(); }
    str get_group() const { return property("GROUP"); }
    str get_phone_number(const str& name) const { return property(name.toupper()); }
    str get_cell_phone() const;
    str get_office_phone() const;
    str get_home_phone() const;

    // Line breaks in a value would start properties of their own, so the setters drop them.
    void set_name(const str& text);
    void set_group(const str& text);
    void set_phone_number(const str& name, const str& value);
    void set_cell_phone(const str& value);
    void set_office_phone(const str& value);
    void set_home_phone(const str& value);

    bool has_number(const str& number) const; // as work, mobile or home number; never the empty text
    bool has_any_number() const;

private:
    str property(const str& name) const;
    str photo_path() const; // the file path up to its first '.', and ".jpeg"
};
