// The numbered texts of the web pages and the handsets, in the user's language. English is read first and the
// chosen language over it, from files beside the web pages; provisioning may replace single texts.
#pragma once

#include "runtime/string/str.h"

constexpr int lang_text_count = 480;

extern str path_to_http_files; // the web folder, ending in '/'

void lang_set(int number, const str& text); // 1 to lang_text_count; other numbers are ignored
str lang_get(int number);                   // empty outside 1 to lang_text_count

void init_lang();

// The two forms of a language file, also those of provisioning: a phrase list (UTF-8 text that begins with a
// byte-order mark, one "number TAB text" a line) and an XML document with the root `phrases`.
constexpr str utf8_byte_order_mark = "\xEF\xBB\xBF";
void apply_phrase_list(const str& text);
void apply_phrase_document(const str& document);
