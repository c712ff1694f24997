#include "callhub/directory/ldap_filter.h"
#include "tests/unit/support/support.h"

namespace {

const char* const name_template = "(|(cn=%)(sn=%))";

TEST(ldap_filter, compiles_templates_into_ber_filters) {
    struct example {
        const char* filter_template;
        const char* text;
        bool listing;
        const char* hex;
    };
    const example examples[] = {
        {name_template, "Mi", false,
         "A1 18 A4 0A 04 02 63 6E 30 04 80 02 4D 69 A4 0A 04 02 73 6E 30 04 80 02 4D 69"},
        {name_template, "*", true, "A1 08 87 02 63 6E 87 02 73 6E"},
        // No operator: the single item, not wrapped.
        {"(telephoneNumber=%)", "+49", false,
         "A4 18 04 0F 74 65 6C 65 70 68 6F 6E 65 4E 75 6D 62 65 72 30 05 80 03 2B 34 39"},
        // A literal value is an equality test, a value "*" a presence test.
        {"(&(objectClass=person)(cn=*))", "x", false,
         "A0 1B A3 15 04 0B 6F 62 6A 65 63 74 43 6C 61 73 73 04 06 70 65 72 73 6F 6E 87 02 63 6E"},
        // ^ the first character, $ the rest, after a literal prefix.
        {"(cn=ab^)", "Mi", false, "A4 0B 04 02 63 6E 30 05 80 03 61 62 4D"},
        {"(cn=$)", "Mi", false, "A4 09 04 02 63 6E 30 03 80 01 69"},
        // Nested groups.
        {"(&(o=x)(|(cn=%)))", "M", false,
         "A0 15 A3 06 04 01 6F 04 01 78 A1 0B A4 09 04 02 63 6E 30 03 80 01 4D"},
        // Nothing to compile.
        {"cn=%", "Mi", false, ""},
        {"(|(cn=%", "Mi", false, ""},
        {"", "Mi", false, ""},
    };
    for (const example& e : examples)
        EXPECT_EQ(convert_filter(e.filter_template, e.text, true, e.listing), from_hex(e.hex))
            << e.filter_template << " with " << e.text;
}

// Whatever a caller or a handset types stays the content of one OCTET STRING: the filter keeps its items.
TEST(ldap_filter, hostile_texts_stay_literal) {
    const char* const texts[] = {"*", "a)(uid=*", "\\2a", "x*y", "(|(cn=*))"};
    for (const char* text : texts) {
        const str t(text);
        str expected_item = from_hex("30") + str(static_cast<unsigned char>(2 + t.length()), 1) +
                            from_hex("80") + str(static_cast<unsigned char>(t.length()), 1) + t;
        const str cn_item = from_hex("A4") + str(static_cast<unsigned char>(4 + expected_item.length()), 1) +
                            from_hex("04 02 63 6E") + expected_item;
        EXPECT_EQ(convert_filter("(cn=%)", t, true, false), cn_item) << text;
    }
    // NUL inside a number, too.
    const str with_nul = str("12") + str('\0', 1) + str("3");
    EXPECT_EQ(convert_filter("(telephoneNumber=%)", with_nul, true, false).rightstr(4), with_nul);
}

TEST(ldap_filter, rewrites_caller_numbers) {
    struct example {
        const char* text;
        bool substitution;
        const char* country;
        const char* area;
        const char* searched;
    };
    const example examples[] = {
        {"0301234", true, "+49", "30", "+49301234"}, {"00441234", true, "+49", "30", "+441234"},
        {"1234", true, "+49", "30", "+49301234"},    {"1234", true, "+49", "", "1234"},
        {"0301234", true, "", "30", "0301234"},      {"+4930", true, "+49", "30", "+4930"},
        {"0301234", false, "+49", "30", "0301234"},  {"*", true, "+49", "30", "*"},
        {"Miller", true, "+49", "30", "Miller"},
    };
    for (const example& e : examples)
        EXPECT_EQ(rewrite_number(e.text, e.substitution, e.country, e.area), str(e.searched)) << e.text;
}

TEST(ldap_filter, strips_numbers_but_keeps_sip_uris) {
    EXPECT_EQ(strip_telephoneNumber("+49 (30) 123-45"), str("+493012345"));
    EXPECT_EQ(strip_telephoneNumber("sip:alice@example.org"), str("sip:alice@example.org"));
    EXPECT_EQ(strip_telephoneNumber("n/a"), str());
}

} // namespace
