// Our vCard files as an independent reader sees them, and its files as we read them: python3-vobject.
#include <string>

#include "callhub/directory/adrbook.h"
#include "tests/unit/support/support.h"

namespace {

// The program stands between single quotes for the shell, so it must not contain one itself; the
// Python code below uses double quotes throughout.
std::string python(const std::string& program) {
    return output_of("/usr/bin/python3 -c '" + program + "'");
}

TEST(vobject, reads_the_cards_we_write) {
    adrbook book;
    book.directory = vcard::get_path(0);
    vcard card;
    card.set_name("J\xc3\xb6rg van M\xc3\xbcller");
    card.set_cell_phone("+4930123");
    card.set_office_phone("200");
    card.set_group("Friends");
    // In the empty directory the card gets number 1, hence the file 1/1.vcf that Python opens
    // below.
    card.save(book);
    ASSERT_EQ(book.add_entry(card), 1);

    // Sorting by number makes the output independent of the order in the file: "+" sorts before
    // "2", so the cell phone comes first. The single name given to set_name() is split at its last
    // word, with "van" going to the given name.
    EXPECT_EQ(python("import vobject\n"
                     "c = vobject.readOne(open(\"adrbook/1/1.vcf\", encoding=\"utf-8\").read())\n"
                     "print(c.version.value, c.fn.value, c.n.value.family, c.n.value.given, sep=\"|\")\n"
                     "for t in sorted(c.contents[\"tel\"], key=lambda t: t.value):\n"
                     "    print(t.value, \",\".join(t.type_paramlist), sep=\"|\")\n"
                     "print(c.contents[\"group\"][0].value)\n"),
              "3.0|J\xc3\xb6rg van M\xc3\xbcller|M\xc3\xbcller|J\xc3\xb6rg van\n"
              "+4930123|CELL,VOICE\n200|WORK,VOICE\nFriends\n");
}

TEST(vobject, writes_cards_we_read_folds_and_photos_included) {
    // The 200-character note and the 512-byte photo are too long for one line, so the file
    // contains folded lines. Opening with newline="" keeps Python from changing the line ends that
    // vobject wrote.
    python("import vobject\n"
           "c = vobject.vCard()\n"
           "c.add(\"fn\").value = \"Erika Mustermann\"\n"
           "c.add(\"n\").value = vobject.vcard.Name(family=\"Mustermann\", given=\"Erika\")\n"
           "t = c.add(\"tel\"); t.value = \"0301234\"; t.type_param = [\"HOME\", \"VOICE\"]\n"
           "c.add(\"note\").value = \"x\" * 200\n"
           "p = c.add(\"photo\"); p.value = bytes(range(256)) * 2; p.encoding_param = \"b\"; p.type_param = "
           "\"JPEG\"\n"
           "import os; os.makedirs(\"adrbook/1\", exist_ok=True)\n"
           "open(\"adrbook/1/7.vcf\", \"w\", newline=\"\").write(c.serialize())\n");
    adrbook book;
    book.directory = vcard::get_path(0);
    book.load();
    // The next line dereferences the first entry, so an empty book has to end the test here.
    ASSERT_EQ(book.entries.size(), 1);
    const vcard& card = book.entries.begin()->value;
    // The index comes from the file name 7.vcf; nothing inside the card says 7.
    EXPECT_EQ(card.index, 7);
    EXPECT_EQ(card.get_key(), "erika mustermann");
    // The name keeps the five fields of N, the empty ones included, while the key above is the
    // lower-case display name.
    EXPECT_EQ(card.get_sname(), "Mustermann;Erika;;;");
    EXPECT_EQ(card.get_home_phone(), "0301234");
    EXPECT_EQ(book.search("0301234"), "Erika Mustermann");
    EXPECT_EQ(card.properties.get("NOTE"), str('x', 200));
    ASSERT_EQ(card.kind, vcard::photo_inline);
    std::string expected;
    // Each byte value occurs twice, zero included, so a reader that stops at a zero byte or
    // changes line ends is caught.
    for (int round = 0; round < 2; ++round)
        for (int byte = 0; byte < 256; ++byte) expected += static_cast<char>(byte);
    EXPECT_EQ(to_string(card.photo_data), expected);
    // Python wrote only the card, so this file shows that load() also puts an inline photo beside
    // it.
    EXPECT_EQ(to_string(str::read_file("adrbook/1/7.jpeg")), expected);
}

} // namespace
