// Multipart form bodies (RFC 7578) and the forms that bring files: settings uploads and address books.
#include "callhub/directory/identity_data.h"
#include "callhub/shell/provisioning/config_file.h"
#include "callhub/shell/settings/setting_table.h"
#include "callhub/web/form_commands.h"
#include "callhub/web/http_request.h"
#include "callhub/web/sessions.h"
#include "runtime/log/log.h"
#include "runtime/text/framing.h"
#include "runtime/text/header_values.h"

namespace {

constexpr char blanks[] = " \t";

// The header line's value, its name matched in any case; empty when the block has none.
str header_value(const str& block, const char* name) {
    const str wanted = str(name).tolower();
    for (int line = 0;; ++line) {
        const str text = block.get_field(line, '\n').rstrip('\r');
        if (text.empty() && line > 0) return str();
        if (text.empty()) continue;
        const int colon = text.find(':');
        if (colon > 0 && text.leftstr(colon).strip(blanks).tolower() == wanted)
            return text.substr(colon + 1).strip(blanks);
    }
}

void take_part(const str& part, form_fields& fields) {
    const str disposition = header_value(utils::get_header(part), "content-disposition");
    const int parameters = disposition.find(';');
    const str list = parameters < 0 ? str() : disposition.substr(parameters + 1).strip(blanks);
    const str name = get_list_element(list, "name", ';');
    const str filename = get_list_element(list, "filename", ';');
    // While "name" is empty, the part's filename goes there: form_upload_settings and the upload
    // branch of form_address_book read the file's name from it.
    if (fields.get("name").empty()) fields.insert("name", filename);
    const str body = utils::get_body(part);
    const str value = body.strip(blanks);
    if (value.length() != body.length())
        log_line(LOG_HTTP, 6, "Removing whitespace in \"%s\" (field name %s)", body, name);
    fields.insert(name, value);
}

int book_identity(const str& number) {
    // "3" gives index 2, while "0" gives -1, which is_identity rejects; callers test for a
    // negative result before they index identities.
    const int identity = number.value() - 1;
    return is_identity(identity) ? identity : -1;
}

// The next delimiter line from `from` on: CR LF, "--", the boundary, then only blanks up to its line end, so
// a longer boundary of a nested body that begins with ours is content (RFC 2046, 5.1.1).
int find_delimiter(const str& text, const str& delimiter, int from) {
    for (int at = text.find(delimiter, from); at >= 0; at = text.find(delimiter, at + 1)) {
        int end = at + delimiter.length();
        while (text[end] == ' ' || text[end] == '\t') ++end;
        // The end of the text counts as a line end too. With boundary "ab", "\r\n--abc" is passed
        // over because 'c' follows, while "\r\n--ab \r\n" matches.
        if (end >= text.length() || (text[end] == '\r' && text[end + 1] == '\n')) return at;
    }
    return -1;
}

} // namespace

bool decode_form_data(const str& body, const str& boundary, form_fields& fields) {
    const str delimiter = "\r\n--" + boundary;
    // An empty boundary is turned away first, since it would match a bare CR LF followed by
    // dashes.
    const int end = boundary.empty() ? -1 : body.find(delimiter + "--");
    if (end < 0) {
        log_line(LOG_HTTP, 3, "multipart/form-data: Could not find end %s in body", boundary);
        return false;
    }
    str rest = body.leftstr(end);
    // The opening delimiter may stand at the very start of the body, so it is sought without CR
    // LF, and what precedes it is ignored. The offset skips "--", the boundary and CR LF: with
    // boundary "XY" found at 0, the first part starts at 6. Without an opening delimiter there are
    // no parts, yet the result is true.
    const int first = rest.find("--" + boundary);
    rest = first < 0 ? str() : rest.substr(first + 2 + boundary.length() + 2);
    while (!rest.empty()) {
        const int next = find_delimiter(rest, delimiter, 0);
        // The closing delimiter was cut off above, so the last part has none after it and takes
        // the whole rest.
        take_part(next < 0 ? rest : rest.leftstr(next), fields);
        // The rest starts right behind the boundary, so the next part begins with the end of that
        // line, which header_value skips.
        rest = next < 0 ? str() : rest.substr(next + delimiter.length());
    }
    return true;
}

// A body without its end is answered with the page and the result "false", as a browser must hear something.
void http_request::post_form_data(const str& path, const str& body, const str& boundary) {
    form_fields fields;
    if (decode_form_data(body, boundary, fields)) {
        post_file(path, fields, form_use::change);
        return;
    }
    if (session) session->variables.insert("result", "false");
    // Set before the page is made, because send_http_file puts page_status into the status line
    // and clears it.
    page_status = "400 Bad Request";
    get_file(path, str::null, false);
}

// An upload through the web changes no read-only setting and loosens no permission. A file that is no
// settings file is refused whole, under its own name.
settings_report form_upload_settings(const form_fields& fields) {
    const str file_name = fields.get("name");
    if (fields.get("settings") != "Upload" || file_name.empty()) return {};
    settings_report report = process_config_file(fields.get("file_settings"), setting_source::upload);
    // The reason comes first and the next step puts the file name before it, as in "base.cfg: it
    // holds no settings"; a reason already given is kept.
    if (report.refused_file.empty() && !report.held_settings()) report.refused_file = "it holds no settings";
    if (!report.refused_file.empty()) report.refused_file = file_name + ": " + report.refused_file;
    return report;
}

settings_report form_address_book(const form_fields& fields) {
    settings_report report;
    const int identity = book_identity(fields.get("handset"));
    const str name = fields.get("name");
    if (identity < 0 || name.empty()) return report;
    adrbook& book = identities[identity].book;
    const str full = str::sprintf("The address book is full, %d entries possible", adrbook::max_entries);
    if (fields.get("adrbook") == "Upload") {
        // Read before the upload, which may fill the book itself, so that the reason given below
        // describes the book as the file met it.
        const bool had_room = book.entries.size() < adrbook::max_entries;
        slist<str> numberless;
        report.stored = book.bulk_upload(fields.get("vcard"), &numberless);
        for (const str& contact : numberless)
            report.refused.push_back(str::sprintf("Contact \"%s\": no number", contact));
        if (report.stored == 0 && report.refused.empty())
            report.refused_file = name + ": " + (had_room ? str("it holds no vCard") : full);
        return report;
    }
    if (book.entries.size() >= adrbook::max_entries) {
        log_line(LOG_GENERAL, 1, "Phonebook is full, %d entries possible", adrbook::max_entries);
        report.refused.push_back(full);
        return report;
    }
    // The lookup uses the lower-case name, so "ANNA" finds the entry of "Anna" and changes it in
    // place. Only a new card gets its name from the form, so an existing one keeps its spelling.
    vcard* found = book.entries.lookup(name.tolower());
    vcard fresh;
    vcard& card = found ? *found : fresh;
    if (!found) card.set_name(name);
    card.set_home_phone(fields.get("home"));
    card.set_office_phone(fields.get("office"));
    card.set_cell_phone(fields.get("cell"));
    card.set_group(fields.get("group"));
    card.save(book);
    if (!found) book.add_entry(card);
    report.stored = 1;
    report.changed.push_back(card.get_name());
    return report;
}

void form_delete_address(const form_fields& fields) {
    const str value = fields.get("deladr");
    // The field holds two numbers counted from 1: "2 5" removes entry index 4 from the book of
    // identity index 1.
    const int identity = book_identity(value.get_field(0, ' '));
    if (identity >= 0) identities[identity].book.remove(value.get_field(1, ' ').value() - 1);
}

void form_show_address(const form_fields& fields, smap<str, str>& variables) {
    const str value = fields.get("editadr");
    const int identity = book_identity(value.get_field(0, ' '));
    const int entry = value.get_field(1, ' ').value();
    vcard card;
    // When the identity or the entry does not exist, the variables stay as they were.
    if (identity < 0 || !identities[identity].book.get_entry_by_index(entry - 1, card)) return;
    variables.insert("name", card.get_name());
    variables.insert("home", card.get_home_phone());
    variables.insert("office", card.get_office_phone());
    variables.insert("cell", card.get_cell_phone());
    variables.insert("group", card.get_group());
    variables.insert("entry", str::sprintf("%d", entry));
}
