#include <filesystem>
#include <fstream>
#include <string>

#include "callhub/directory/adrbook.h"
#include "callhub/directory/identity_data.h"
#include "callhub/directory/vcard.h"
#include "callhub/shell/provisioning/config_file.h"
#include "callhub/shell/settings/start_script.h"
#include "runtime/log/log_buffer.h"
#include "runtime/text/encoding.h"
#include "tests/unit/support/support.h"

namespace {

adrbook book_of_identity(int identity) {
    adrbook book;
    book.directory = vcard::get_path(identity);
    book.load();
    return book;
}

vcard card_named(const str& name, const str& cell = str::null) {
    vcard card;
    card.set_name(name);
    if (!cell.empty()) card.set_cell_phone(cell);
    return card;
}

void add(adrbook& book, vcard card) {
    card.save(book);
    ASSERT_EQ(book.add_entry(card), 1);
}

std::string file(const std::string& path) {
    return to_string(str::read_file(str(path.c_str()), true));
}

TEST(vcard, is_written_as_vcard_3_in_key_order) {
    EXPECT_EQ(card_named("John Doe", "123").serialize(),
              "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:John Doe\r\nN:Doe;John\r\nTEL;TYPE=CELL,VOICE:123\r\n"
              "END:VCARD\r\n");
    EXPECT_TRUE(vcard().serialize().empty());
}

TEST(vcard, a_name_splits_into_n_with_its_last_word_as_the_surname) {
    const struct {
        const char* name;
        const char* n;
    } cases[] = {{"John Paul Smith", "Smith;John Paul"}, {"Smith", "Smith;"}, {"", ""}, {"  a   b ", "b;a"}};
    for (const auto& c : cases) {
        const vcard card = card_named(c.name);
        EXPECT_EQ(card.get_sname(), c.n) << c.name;
        EXPECT_EQ(card.get_name(), c.name);
    }
    EXPECT_TRUE(card_named("").get_key().empty());
}

TEST(vcard, parsing_keeps_lines_as_written_but_for_n_and_fn) {
    vcard card;
    card.parse("BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8:Doe;John\r\nFN;CHARSET=UTF-8:John\r\n  Doe\r\n"
               "tel;type=cell,voice:1\r\nNOTE:VCARD\r\nTEL;CELL;VOICE:555\r\nEND:VCARD\r\n");
    EXPECT_EQ(card.get_key(), "john doe"); // the fold took the CR LF and one blank
    EXPECT_EQ(card.get_sname(), "Doe;John");
    EXPECT_EQ(card.get_cell_phone(), "555");
    EXPECT_EQ(card.serialize(), "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:John Doe\r\nN:Doe;John\r\n"
                                "TEL;CELL;VOICE:555\r\ntel;type=cell,voice:1\r\nEND:VCARD\r\n");
}

// A fold taken out can join its neighbours into another; a name whose base is empty is not N.
TEST(vcard, folds_go_until_none_is_left_and_only_a_leading_n_is_n) {
    vcard card;
    card.parse("FN:a\r\r\n \n b\r\n;N:x\r\nN;X=1:Doe\r\n");
    EXPECT_EQ(card.get_name(), "ab");
    EXPECT_EQ(card.get_sname(), "Doe");
    EXPECT_EQ(card.get_phone_number(";N"), "x");
}

TEST(vcard, a_photo_folded_over_many_lines_is_read_whole) {
    std::string photo;
    for (int i = 0; i < 3000; ++i) photo += static_cast<char>(i * 7);
    const std::string encoded = to_string(utils::encode64(str(std::string_view(photo))));
    std::string text = "BEGIN:VCARD\r\nFN:A\r\nPHOTO;ENCODING=b;TYPE=JPEG:";
    for (size_t at = 0; at < encoded.size(); at += 75) text += (at ? "\r\n " : "") + encoded.substr(at, 75);
    vcard card;
    card.parse(str(std::string_view(text + "\r\nEND:VCARD\r\n")));
    EXPECT_EQ(card.kind, vcard::photo_inline);
    EXPECT_EQ(to_string(card.photo_data), photo);
    EXPECT_EQ(card.get_name(), "A");
}

TEST(vcard, the_older_number_form_is_read_and_cleared_with_the_new_one) {
    vcard card;
    card.parse("BEGIN:VCARD\r\nFN:A\r\nTEL;WORK;VOICE:200\r\nEND:VCARD\r\n");
    EXPECT_EQ(card.get_office_phone(), "200");
    card.set_office_phone("300");
    EXPECT_EQ(card.get_office_phone(), "300");
    card.set_office_phone("");
    EXPECT_TRUE(card.get_office_phone().empty());
    EXPECT_FALSE(card.serialize().contains("200"));
}

// What contact programs write: TYPE lists of vCard 3.0 and 4.0 in any case, quoted or repeated, tel: URIs,
// the bare types of vCard 2.1, group prefixes and numbers of no named kind, which go to the office slot
// when it is free. A tel: URI reads without visual separators; each card keeps its line as it came.
TEST(vcard, numbers_of_other_programs_fill_the_same_slots) {
    struct number_case {
        const char* line;
        const char* cell;
        const char* work;
        const char* home;
    };
    const number_case cases[] = {
        {"TEL;TYPE=CELL:0171", "0171", "", ""},
        {"TEL;TYPE=work,voice:0302", "", "0302", ""},
        {"TEL;TYPE=\"cell,voice\":0173", "0173", "", ""},
        {"TEL;VALUE=uri;TYPE=home:tel:+1-555-0100", "", "", "+15550100"},
        {"TEL;HOME:0304", "", "", "0304"},
        {"TEL;type=CELL;type=VOICE;type=pref:0175", "0175", "", ""},
        {"item1.TEL;type=WORK:0306", "", "0306", ""},
        {"TEL;TYPE=cell;VALUE=uri:tel:+49-(171).9;ext=2", "+491719", "", ""},
        {"TEL;TYPE=CELL:+1 555-0100", "+1 555-0100", "", ""},
        {"TEL;TYPE=home:sip:ann.lee@pbx.example.com", "", "", "sip:ann.lee@pbx.example.com"},
        {"TEL;TYPE=home:tel:*31#(030)12;phone-context=x", "", "", "*31#03012"},
        {"TEL;TYPE=work,cell:0309", "0309", "", ""},
        {"TEL;TYPE=work,fax:0307", "", "", ""},
        {"TEL;TYPE=voice:0308", "", "0308", ""},
        {"TEL:0311", "", "0311", ""},
        {"TEL;TYPE=pref:0312", "", "0312", ""},
        {"TEL;TYPE=main:0313", "", "0313", ""},
        {"TEL;VOICE:0314", "", "0314", ""},
        {"TEL;VALUE=uri:tel:+1-555-0100", "", "+15550100", ""},
        {"TEL;TYPE=work,pager:0315", "", "", ""},
        {"TEL;MODEM:0316", "", "", ""},
        {"TEL;TYPE=voice:tel:-", "", "", ""},
        {"TELEX;TYPE=work:0310", "", "", ""},
    };
    for (const number_case& c : cases) {
        SCOPED_TRACE(c.line);
        vcard card;
        card.parse(str("BEGIN:VCARD\r\nFN:A\r\n") + c.line + "\r\nEND:VCARD\r\n");
        EXPECT_EQ(card.get_cell_phone(), c.cell);
        EXPECT_EQ(card.get_office_phone(), c.work);
        EXPECT_EQ(card.get_home_phone(), c.home);
        EXPECT_EQ(card.has_any_number(), *c.cell || *c.work || *c.home);
        EXPECT_TRUE(card.serialize().contains(str(c.line) + "\r\n"));
    }
}

TEST(vcard, our_number_wins_and_clearing_a_slot_clears_every_line_of_it) {
    vcard card;
    card.parse("BEGIN:VCARD\r\nFN:A\r\nTEL;TYPE=work:201\r\nitem1.TEL;TYPE=WORK:202\r\nTEL;TYPE=cell:171\r\n"
               "END:VCARD\r\n");
    EXPECT_EQ(card.get_office_phone(), "201");
    card.set_office_phone("300");
    EXPECT_EQ(card.get_office_phone(), "300");
    card.set_office_phone("");
    EXPECT_TRUE(card.get_office_phone().empty());
    EXPECT_FALSE(card.serialize().contains("20"));
    EXPECT_EQ(card.get_cell_phone(), "171");
}

// Numbers of no named kind fill the slots that typed lines leave free, office, then mobile, then home, and
// stay where they showed when another slot is edited.
TEST(vcard, numbers_of_no_kind_fill_the_free_slots_and_keep_them_through_an_edit) {
    vcard card;
    card.parse("BEGIN:VCARD\r\nFN:A\r\nTEL:100\r\nTEL;TYPE=voice:200\r\nTEL;TYPE=WORK:400\r\nTEL;FAX:500\r\n"
               "END:VCARD\r\n");
    EXPECT_EQ(card.get_office_phone(), "400");
    EXPECT_EQ(card.get_cell_phone(), "100");
    EXPECT_EQ(card.get_home_phone(), "200");

    // The web form's save of this card with the office number cleared.
    card.set_home_phone(card.get_home_phone());
    card.set_office_phone("");
    card.set_cell_phone(card.get_cell_phone());
    EXPECT_TRUE(card.get_office_phone().empty()) << to_string(card.serialize());
    EXPECT_EQ(card.get_cell_phone(), "100");
    EXPECT_EQ(card.get_home_phone(), "200");
    EXPECT_FALSE(card.serialize().contains("400"));
}

TEST(vcard, a_caller_matches_a_number_whatever_separators_either_side_wrote) {
    vcard card;
    card.parse(
        "BEGIN:VCARD\r\nFN:A\r\nTEL;VALUE=uri;TYPE=home:tel:+1-555-0100\r\nTEL;TYPE=cell:(030) 12.34\r\n"
        "TEL;TYPE=work:ann.lee@pbx.example.com\r\nEND:VCARD\r\n");
    EXPECT_EQ(card.get_cell_phone(), "(030) 12.34"); // as the card's owner wrote it
    for (const char* number : {"+15550100", "+1-555-0100", "0301234", "030 1234", "ann.lee@pbx.example.com"})
        EXPECT_TRUE(card.has_number(number)) << number;
    for (const char* number : {"15550100", "+1555010", "", "-", "annlee@pbxexamplecom"})
        EXPECT_FALSE(card.has_number(number)) << number;
    EXPECT_TRUE(card.serialize().contains("TEL;TYPE=cell:(030) 12.34\r\n"));
}

TEST(vcard, setters_drop_line_breaks_so_a_value_adds_no_property) {
    vcard card = card_named("Eve\r\nTEL;TYPE=HOME,VOICE:666");
    card.set_cell_phone("1\r\nPHOTO;VALUE=URI:http://x/");
    card.set_group("g\nX:y");
    vcard reread;
    reread.parse(card.serialize());
    EXPECT_TRUE(reread.get_home_phone().empty());
    EXPECT_EQ(reread.kind, vcard::photo_none);
    EXPECT_EQ(reread.properties.size(), card.properties.size() + 3); // BEGIN, VERSION, END
    EXPECT_EQ(reread.get_group(), "gX:y");
}

TEST(vcard, photos_are_read_by_encoding_or_uri) {
    vcard inline_photo;
    inline_photo.parse("FN:A\r\nPHOTO;ENCODING=B;TYPE=JPEG:" + utils::encode64("\xff\xd8jpeg") + "\r\n");
    EXPECT_EQ(inline_photo.kind, vcard::photo_inline);
    EXPECT_EQ(inline_photo.photo_data, "\xff\xd8jpeg");
    vcard by_uri;
    by_uri.parse("FN:B\r\nPHOTO;TYPE=JPEG;VALUE=URI:http://example.invalid/b.jpg\r\n");
    EXPECT_EQ(by_uri.kind, vcard::photo_by_uri);
    EXPECT_EQ(by_uri.photo_uri, "http://example.invalid/b.jpg");
    EXPECT_TRUE(by_uri.serialize().contains("PHOTO;TYPE=JPEG;VALUE=URI:http://example.invalid/b.jpg\r\n"));
}

TEST(vcard, a_fetched_photo_is_kept_only_when_it_is_jpeg) {
    vcard::on_photo("adrbook/1/3.vcf", "h", "/p", 200, "bytes", "image/png");
    EXPECT_TRUE(file("adrbook/1/3.jpeg").empty());
    vcard::on_photo("adrbook/1/3.vcf", "h", "/p", 404, "bytes", "image/jpeg; q=1");
    EXPECT_EQ(file("adrbook/1/3.jpeg"), "bytes");
}

TEST(adrbook, entries_survive_a_restart_and_deleted_ones_stay_deleted) {
    {
        adrbook book = book_of_identity(2);
        add(book, card_named("Bob", "102"));
        add(book, card_named("alice", "101"));
        add(book, card_named("Carol", "103"));
        EXPECT_EQ(file("adrbook/3/1.vcf").find("FN:Bob"), 26u);
        book.remove(1); // Bob, between alice and Carol
    }
    adrbook book = book_of_identity(2);
    ASSERT_EQ(book.entries.size(), 2);
    vcard first;
    ASSERT_EQ(book.get_entry_by_index(0, first), 1);
    EXPECT_EQ(first.get_name(), "alice");
    EXPECT_EQ(book.search("102"), "");
    EXPECT_EQ(book.search("103"), "Carol");
    EXPECT_EQ(book.get_entry_by_index(2, first), 0);
    EXPECT_EQ(book.get_it_by_index(2), book.entries.end());
}

TEST(adrbook, a_replaced_entry_leaves_no_file_behind) {
    {
        adrbook book = book_of_identity(0);
        add(book, card_named("Dan", "1"));
        add(book, card_named("DAN", "2")); // the same key: the first card's file goes
        EXPECT_TRUE(file("adrbook/1/1.vcf").empty());
        book.bulk_upload("BEGIN:VCARD\r\nFN:dan\r\nTEL;TYPE=CELL,VOICE:3\r\nEND:VCARD\r\n");
        book.remove(0);
    }
    EXPECT_TRUE(book_of_identity(0).entries.empty());
}

TEST(adrbook, of_two_files_with_one_name_the_later_wins_and_the_other_goes) {
    str("BEGIN:VCARD\r\nFN:Erin\r\nTEL;TYPE=CELL,VOICE:1\r\nEND:VCARD\r\n").write_file("adrbook/1/4.vcf");
    str("BEGIN:VCARD\r\nFN:erin\r\nTEL;TYPE=CELL,VOICE:2\r\nEND:VCARD\r\n").write_file("adrbook/1/9.vcf");
    adrbook book = book_of_identity(0);
    ASSERT_EQ(book.entries.size(), 1);
    EXPECT_EQ(book.entries.begin()->value.get_cell_phone(), "2");
    EXPECT_TRUE(file("adrbook/1/4.vcf").empty());
    book.remove(0);
    EXPECT_TRUE(book_of_identity(0).entries.empty());
}

TEST(adrbook, a_renamed_entry_keeps_its_place_until_the_next_insertion) {
    adrbook book = book_of_identity(0);
    add(book, card_named("Anna"));
    add(book, card_named("Bert"));
    auto it = book.get_it_by_index(0);
    it->value.set_name("Zoe");
    it->value.save(book);
    EXPECT_EQ(book.get_it_by_index(0)->value.get_name(), "Zoe"); // handsets edit by position
    add(book, card_named("Carl"));
    EXPECT_EQ(book.get_it_by_index(0)->value.get_name(), "Bert");
    EXPECT_EQ(book.get_it_by_index(2)->value.get_name(), "Zoe");
    EXPECT_EQ(book.entries.size(), 3);
}

TEST(adrbook, search_finds_any_of_three_numbers_in_key_order_but_never_the_empty_one) {
    adrbook book = book_of_identity(0);
    vcard home = card_named("b home");
    home.set_home_phone("555");
    add(book, home);
    vcard work = card_named("a work");
    work.set_office_phone("555");
    add(book, work);
    vcard unnamed;
    unnamed.parse("N:Only;N\r\nTEL;TYPE=CELL,VOICE:777\r\n");
    add(book, unnamed);
    EXPECT_EQ(book.search("555"), "a work");
    EXPECT_EQ(book.search("777"), "Only;N");
    EXPECT_EQ(book.search(""), "");
    bool found = true;
    EXPECT_TRUE(book.get_photo_picture_data("", found).empty());
    EXPECT_FALSE(found);
    book.get_photo_picture_data("555", found);
    EXPECT_TRUE(found);
}

TEST(adrbook, holds_at_most_100_entries_and_gives_the_last_free_file) {
    adrbook book = book_of_identity(0);
    for (int i = 1; i <= 99; ++i) add(book, card_named(str::sprintf("n%d", i)));
    vcard hundredth = card_named("last");
    hundredth.save(book);
    EXPECT_EQ(hundredth.index, 100);
    EXPECT_EQ(hundredth.path, "adrbook/1/100.vcf");
    EXPECT_EQ(book.add_entry(hundredth), 1);
    vcard more = card_named("more");
    EXPECT_EQ(book.add_entry(more), 0);
    EXPECT_EQ(book_of_identity(0).entries.size(), 100);
}

TEST(adrbook, a_bulk_upload_stops_when_the_book_is_full) {
    adrbook book = book_of_identity(0);
    for (int i = 1; i <= 99; ++i) add(book, card_named(str::sprintf("n%d", i)));
    book.bulk_upload(
        "BEGIN:VCARD\r\nFN:x1\r\nTEL:1\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:x2\r\nTEL:2\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nFN:x3\r\nTEL:3\r\nEND:VCARD\r\n");
    EXPECT_EQ(book.entries.size(), 100);
    EXPECT_TRUE(book.entries.contains("x1"));
    EXPECT_FALSE(book.entries.contains("x2"));
}

TEST(adrbook, imported_cards_name_their_callers_and_one_without_a_number_is_refused_and_reported) {
    log_clear();
    adrbook book = book_of_identity(0);
    add(book, card_named("Cy Ng", "0171"));
    slist<str> numberless;
    EXPECT_EQ(book.bulk_upload(
                  "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Ann "
                  "Lee\r\nTEL;VALUE=uri;TYPE=\"cell,voice\":tel:+1-555-0100\r\n"
                  "END:VCARD\r\nBEGIN:VCARD\r\nVERSION:2.1\r\nFN:Bo Berg\r\nTEL;VOICE:0302\r\nEND:VCARD\r\n"
                  "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Cy Ng\r\nEMAIL:cy@example.com\r\nEND:VCARD\r\n"
                  "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Dee;Al\r\nTEL;FAX:0303\r\nEND:VCARD\r\n",
                  &numberless),
              2);
    EXPECT_EQ(book.entries.size(), 3);
    EXPECT_EQ(book.search("+15550100"), "Ann Lee");
    EXPECT_EQ(book.search("0302"), "Bo Berg");
    EXPECT_EQ(book.search("0171"), "Cy Ng"); // the card of that name without a number changed nothing
    ASSERT_EQ(numberless.size(), 2);
    EXPECT_EQ(numberless.front(), "Cy Ng");
    EXPECT_EQ(numberless.back(), "Dee;Al");
    std::vector<std::string> reported;
    for (int i = 0; i < log_len(); ++i)
        if (get_log_html(i).contains("has no number")) reported.push_back(to_string(get_log_html(i)));
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_THAT(reported[0], ::testing::HasSubstr("Cy Ng"));
}

TEST(adrbook, the_whole_book_is_one_text_and_a_cleared_book_leaves_no_files) {
    adrbook book = book_of_identity(4);
    add(book, card_named("B"));
    add(book, card_named("A"));
    EXPECT_EQ(book.serialize(), card_named("A").serialize() + card_named("B").serialize());
    book.clear();
    EXPECT_TRUE(book_of_identity(4).entries.empty());
}

TEST(adrbook, each_identity_loads_its_own_book_and_groups_get_their_default_names) {
    str("BEGIN:VCARD\r\nFN:Nine\r\nEND:VCARD\r\n").write_file("adrbook/9/1.vcf");
    identities[3].group_names[1] = "Family";
    identity_data::init_adrbook();
    identity_data::init_groups();
    EXPECT_EQ(identities[8].book.directory, "adrbook/9");
    EXPECT_TRUE(identities[8].book.entries.contains("nine"));
    EXPECT_TRUE(identities[0].book.entries.empty());
    EXPECT_EQ(identities[3].group_names[1], "Family");
}

} // namespace

TEST(adrbook, a_provisioned_phone_book_fills_the_identitys_book_once_however_often_it_comes) {
    add_provisioned_contact = add_provisioned_entry;
    identity_data::init_adrbook();
    const str file_text =
        "<?xml version=\"1.0\"?><tbook><item context=\"2\" name=\"Front desk\" number=\"100\"/>"
        "<item context=\"line1\" name=\"Nobody\" number=\"1\"/>"
        "<item context=\"10\" name=\"Nowhere\" number=\"2\"/></tbook>";
    process_config_file(file_text);
    process_config_file(file_text);
    identity_data::init_adrbook();
    const adrbook& book = identities[1].book;
    ASSERT_EQ(book.entries.size(), 1);
    EXPECT_EQ(book.search("100"), "Front desk");
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator("adrbook/2"))
        files += entry.path().extension() == ".vcf";
    EXPECT_EQ(files, 1);
    for (int identity : {0, 2}) EXPECT_TRUE(identities[identity].book.entries.empty()) << identity;
    add_provisioned_contact = nullptr;
}

TEST(adrbook, the_factory_reset_empties_every_book_and_deletes_its_files) {
    clear_address_books = identity_data::clear_adrbooks;
    identity_data::init_adrbook();
    add_provisioned_entry(0, "Front desk", "100");
    add_provisioned_entry(8, "Porter", "109");
    ASSERT_EQ(str::file_type("adrbook/9/1.vcf"), str::c_file);
    reset_to_default_settings();
    for (int identity : {0, 8}) EXPECT_TRUE(identities[identity].book.entries.empty()) << identity;
    EXPECT_EQ(str::file_type("adrbook/1/1.vcf"), "");
    EXPECT_EQ(str::file_type("adrbook/9/1.vcf"), "");
    identity_data::init_adrbook();
    EXPECT_TRUE(identities[0].book.entries.empty());
    clear_address_books = nullptr;
}
