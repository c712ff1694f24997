/*
 * Checks the table of numbered interface texts, from single writes through the two file forms to
 * the choice of files by language. lang_set and lang_get share one table, which apply_phrase_list
 * and apply_phrase_document fill from text in memory and init_lang from files. Tests of init_lang
 * write the files first and set language or path_to_http_files before the call, since those
 * globals decide what it reads.
 */
#include "callhub/shell/settings/language.h"
#include "callhub/shell/settings/setting_table.h"
#include "tests/unit/support/support.h"

namespace {

str phrase_list(const char* lines) {
    // The byte order mark is what identifies a phrase list in a file; the same lines without it
    // are ignored, as a test below shows.
    return utf8_byte_order_mark + str(lines);
}

void write_language(const char* name, const str& text) {
    text.write_file(str::sprintf("html/lang_%s.txt", name));
}

TEST(language, numbers_outside_the_table_hold_nothing) {
    // Valid numbers run from 1 to lang_text_count inclusive, and writes just outside either end
    // are dropped.
    lang_set(lang_text_count + 1, "x");
    lang_set(0, "x");
    lang_set(lang_text_count, "last");
    lang_set(1, "first");
    EXPECT_EQ(lang_get(0), "");
    EXPECT_EQ(lang_get(lang_text_count + 1), "");
    EXPECT_EQ(lang_get(lang_text_count), "last");
    EXPECT_EQ(lang_get(1), "first");
}

TEST(language, a_phrase_list_holds_a_number_and_a_text_each_line) {
    lang_set(3, "before");
    // Several tabs separate like one, but a space does not, so 13 stays empty. Lines without a
    // leading number and the numbers 0 and 441 store nothing.
    apply_phrase_list(phrase_list("12\t\tHello\n"
                                  "13 Hello\n"
                                  "#14\tx\n"
                                  "  \t15\tindented\n"
                                  "0\tzero\n"
                                  "\n"
                                  "16\tmore\twords\n"
                                  "441\tbeyond\n"));
    EXPECT_EQ(lang_get(12), "Hello");
    EXPECT_EQ(lang_get(13), "");
    EXPECT_EQ(lang_get(14), "");
    EXPECT_EQ(lang_get(15), "indented");
    // Only the first run of tabs separates; a later one belongs to the text.
    EXPECT_EQ(lang_get(16), "more\twords");
    // A number that the list leaves out keeps its text, so lists can be laid over each other.
    EXPECT_EQ(lang_get(3), "before");
}

TEST(language, a_line_that_begins_with_a_blank_continues_the_one_before_it) {
    apply_phrase_list(phrase_list("20\tfirst\r\n continued\r\n21\tsecond\r\n"));
    // The line break and the blank stay in the phrase, while the break that ends it is removed.
    EXPECT_EQ(lang_get(20), "first\r\n continued");
    EXPECT_EQ(lang_get(21), "second");
}

TEST(language, a_phrase_document_holds_numbered_phrases) {
    apply_phrase_document("<?xml version=\"1.0\"?><phrases><phrase i=\"30\">Caf&amp;e</phrase>"
                          "<phrase i=\"0\">no</phrase><other i=\"31\">no</other></phrases>");
    EXPECT_EQ(lang_get(30), "Caf&e");
    EXPECT_EQ(lang_get(31), "");
}

TEST(language, english_comes_first_and_the_chosen_language_over_it) {
    write_language("en", phrase_list("1\tYes\n2\tNo\n"));
    write_language("de", str("<?xml version=\"1.0\"?><phrases><phrase i=\"1\">Ja</phrase></phrases>"));
    language = "de";
    init_lang();
    EXPECT_EQ(lang_get(1), "Ja");
    EXPECT_EQ(lang_get(2), "No");

    write_language("fr", phrase_list("2\tNon\n"));
    language = "fr";
    init_lang();
    // Phrase 1 is missing from the French file, so it is the English file, applied first again,
    // that replaces the German "Ja".
    EXPECT_EQ(lang_get(1), "Yes");
    EXPECT_EQ(lang_get(2), "Non");
}

TEST(language, a_file_of_neither_form_stores_nothing) {
    write_language("en", str("1\tYes\n"));
    init_lang();
    EXPECT_EQ(lang_get(1), "");
}

TEST(language, english_alone_is_read_for_en) {
    write_language("en", phrase_list("1\tYes\n"));
    language = "en";
    init_lang();
    EXPECT_EQ(lang_get(1), "Yes");
}

TEST(language, a_language_that_names_another_folder_loads_nothing) {
    write_language("en", phrase_list("1\tYes\n"));
    // These are the paths that result from putting the names below into the file pattern
    // unchecked, so a name that got through would replace "Yes" with "stolen".
    for (const char* path : {"html/lang_../x.txt", "html/lang_sub/x.txt", "html/lang_/x.txt"})
        phrase_list("1\tstolen\n").write_file(path);
    for (const char* name : {"../x", "sub/x", "sub\\x", "/x"}) {
        language = name;
        init_lang();
        EXPECT_EQ(lang_get(1), "Yes") << name;
    }
}

TEST(language, the_folder_of_the_web_pages_holds_the_files) {
    // Used as a plain prefix with its slash included, in place of html/.
    path_to_http_files = "pages/";
    phrase_list("5\tfound\n").write_file("pages/lang_en.txt");
    init_lang();
    EXPECT_EQ(lang_get(5), "found");
}

} // namespace
