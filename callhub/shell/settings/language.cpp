#include "callhub/shell/settings/language.h"

#include <array>

#include "callhub/shell/settings/setting_table.h"
#include "runtime/log/log.h"
#include "runtime/text/xml_tree.h"

str path_to_http_files = "html/";

namespace {

std::array<str, lang_text_count> lang_text;

bool is_text_number(int number) {
    return number >= 1 && number <= lang_text_count;
}

// The value of the setting becomes part of a file name, so it may name no other folder.
bool is_language_name(const str& name) {
    return !name.contains_char('/') && !name.contains_char('\\') && !name.contains_char('\0');
}

// A language file, in either form; anything else is logged and changes nothing.
void apply_language_file(const str& text) {
    if (text.starts_with("<?xml"))
        apply_phrase_document(text);
    else if (text.starts_with(utf8_byte_order_mark))
        apply_phrase_list(text);
    else
        log_line(LOG_GENERAL, 3, "Could not process configuration file");
}

} // namespace

void lang_set(int number, const str& text) {
    if (is_text_number(number)) lang_text[number - 1] = text;
}

str lang_get(int number) {
    return is_text_number(number) ? lang_text[number - 1] : str();
}

void apply_phrase_list(const str& text) {
    for (str rest = text.substr(utf8_byte_order_mark.length()); !rest.empty();) {
        const str line = rest.get_first_line().lstrip(str::lws);
        if (line.empty() || line.starts_with("#")) continue;
        const int number = line.get_field(0, '\t').value();
        if (number > 0) lang_set(number, line.contains_char('\t') ? line.get_rest(1, '\t') : str());
    }
}

void apply_phrase_document(const str& document) {
    const xml_tree root(document, true);
    if (root.get_name() != "phrases") return;
    for (const xml_tree& phrase : root.children()) {
        if (phrase.get_name() != "phrase") continue;
        const int number = phrase.get_attribute("i").value();
        if (number > 0) lang_set(number, phrase.get_content());
    }
}

void init_lang() {
    apply_language_file(str::read_file(str::sprintf("%slang_en.txt", path_to_http_files)));
    if (language == "en") return;
    if (!is_language_name(language)) {
        log_line(LOG_GENERAL, 2, "Language %s is no name of a language file", language);
        return;
    }
    const str chosen = str::read_file(str::sprintf("%slang_%s.txt", path_to_http_files, language));
    if (!chosen.empty()) apply_language_file(chosen);
}
