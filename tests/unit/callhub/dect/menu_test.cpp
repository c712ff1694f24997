// Menu reads and writes of the handsets: the item tables, what is saved, and what the handset is told.
#include <fstream>

#include "callhub/dect/menu_read.h"
#include "callhub/net/ntp/ntp_client.h"
#include "runtime/net/mac_address.h"
#include "runtime/time/time_zone.h"
#include "tests/unit/callhub/dect/menu_fixture.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

const std::string settings_notice_1 = "5D01"; // the settings notice for handset 1

TEST_F(menu_test, reads_answer_each_item_as_the_table_says) {
    user_realname[0] = "A name of thirty bytes, really";
    user_name[0] = "101";
    user_authname[0] = "auth101";
    user_pass[0] = "secret";
    user_host[0] = "pbx.example.com";
    vlan_id = 100;
    vlan_prio = 5;
    use_dhcp = "";
    ip_adr = "192.168.1.20";
    base_pin = "4711";
    ntp_server = "pool.ntp.org";
    user_dnd[0] = true;
    user_forward_mode[0] = 2;
    user_forward_timeout[0] = 20;
    user_forward_number[0] = "555";

    const struct {
        const char* request;
        std::string answer;
    } cases[] = {
        {"0100", "1000" + hex_of("A name of thirty byt")},
        {"0101", "1001" + hex_of("101")},
        {"0102", "1002" + hex_of("auth101")},
        {"0103", "1003"}, // never the password
        {"0104", "1004" + hex_of("101")},
        {"0105", "1005" + hex_of("pbx.example.com")},
        {"0106", "1006"}, // an empty outbound proxy
        {"010902", "1009" + hex_of("100") + "0000"},
        {"010900", "1009"},
        {"010A", "100A" + hex_of("100") + "00"},
        {"010B", "100B" + hex_of("100") + "00"},
        {"010B01", "100B" + hex_of("5") + "00"},
        {"010C", "100C31"}, // anything but "false" is DHCP
        {"010D", "100D" + hex_of("192.168.1.20") + "00"},
        {"011201", "1012" + hex_of("pool.ntp.org") + "00"},
        {"011200", "101201"},
        {"011203", "101201"},
        {"011204", "1012"},
        {"0113", "1013" + hex_of("4711") + "00"},
        {"011F", "101F01"},
        {"0120", "102002" + field("20", 4) + field("555", 40)},
        {"0108", "1008"}, // no such item
        {"01FF", "10FF"},
        {"0900", "9000"}, // handset 9 has no identity
        {"0200", "2000"},
        {"021F", "201F"},
        {"0220", "2020"},
    };
    for (const auto& c : cases) EXPECT_THAT(read(c.request), ElementsAre(c.answer)) << c.request;
}

TEST_F(menu_test, malformed_reads_and_those_of_a_handset_without_identity_for_its_book_get_no_answer) {
    for (const char* request : {"01", "", "0011", "0A11", "FF11", "02140000", "021A0000"})
        EXPECT_THAT(read(request), IsEmpty()) << request;
}

TEST_F(menu_test, the_version_information_is_four_terminated_fields_on_the_asking_channel) {
    base_name = "VELK";
    mac_addr = "02564B123456";
    use_dhcp = "true";
    assigned_ip_adr = "10.0.0.7";
    process_dect(from_module(2, 176, from_hex("0111")));
    const std::string expected = "1011" + field("9.1.70", 19) + "00" + field("VELK", 9) + "00" +
                                 field("02564B123456", 19) + "00" + field("10.0.0.7", 19) + "00";
    EXPECT_THAT(frames(), ElementsAre("22B048" + expected));
    use_dhcp = "false";
    ip_adr = "192.168.1.2";
    EXPECT_THAT(read("0111"), ElementsAre(HasSubstr(field("192.168.1.2", 19))));
}

TEST_F(menu_test, a_text_too_long_for_a_frame_is_cut_and_keeps_its_terminator) {
    gateway = str(std::string_view(std::string(300, 'g')));
    EXPECT_THAT(read("0110"), ElementsAre("1010" + hex_of(std::string(249, 'g')) + "00"));
}

TEST_F(menu_test, the_phone_book_is_read_by_page_and_searched_by_name) {
    add_contact("Milan", "", "", "3");
    add_contact("Anna", "11", "12", "13");
    add_contact("Mike", "", "22", "");
    EXPECT_THAT(read("01140000"), ElementsAre("101400000003"));
    EXPECT_THAT(read("01140001"), ElementsAre("10140001" + field("Anna", 45) + field("11", 25) +
                                              field("12", 25) + field("13", 25)));
    EXPECT_THAT(read("01140002"), ElementsAre("10140002" + field("Mike", 45) + field("", 25) +
                                              field("22", 25) + field("", 25)));
    EXPECT_THAT(read("01140004"), ElementsAre("1014"));
    EXPECT_THAT(read("0115" + hex_of("Mi")), ElementsAre("10150002"));
    EXPECT_THAT(read("0115" + hex_of("mIL") + "00" + hex_of("x")), ElementsAre("10150003"));
    EXPECT_THAT(read("0115" + hex_of("Zoe")), ElementsAre("10150000"));
    EXPECT_THAT(read("0115"), ElementsAre("10150001")); // the empty text finds the first name
    EXPECT_EQ(handle_phone_book_seach(9, "a"), -1);
}

TEST_F(menu_test, names_are_decoded_and_converted_for_the_handset) {
    add_contact("A &amp; B \xC3\xA4", "", "", "1");
    const std::vector<std::string> page = read("01140001");
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0].substr(8, 8), hex_of("A & ")); // the entity is one character
    EXPECT_THAT(page[0], Not(HasSubstr(hex_of("&amp;"))));
}

TEST_F(menu_test, phone_book_entries_are_deleted_one_or_all) {
    add_contact("Anna", "", "", "1");
    add_contact("Bert", "", "", "2");
    add_contact("Cleo", "", "", "3");
    EXPECT_THAT(read("011A0002"), ElementsAre("101A"));
    EXPECT_THAT(read("01140000"), ElementsAre("101400000002"));
    EXPECT_THAT(read("01140002"), ElementsAre(HasSubstr(field("Cleo", 45))));
    EXPECT_THAT(read("011A0000"), ElementsAre("101A"));
    EXPECT_THAT(read("01140000"), ElementsAre("101400000000"));
    EXPECT_THAT(log_text(), HasSubstr("Deleting address book"));
}

TEST_F(menu_test, call_lists_count_from_the_newest_and_reading_missed_calls_resets_the_count) {
    const std::string older(47, 'a'), newer(47, 'b');
    reg_handsets[0].missed_list.push_back(str(std::string_view(older)));
    reg_handsets[0].missed_list.push_back(str(std::string_view(newer)));
    reg_handsets[0].received_list.push_back(str(std::string_view(older)));
    reg_handsets[0].missed_calls = 2;

    EXPECT_THAT(read("01170000"), ElementsAre("101700000001"));
    EXPECT_EQ(reg_handsets[0].missed_calls, 2); // received calls leave it
    const std::vector<std::string> count = read("01160000");
    EXPECT_EQ(count.back(), "101600000002");
    EXPECT_EQ(reg_handsets[0].missed_calls, 0);
    EXPECT_THAT(log_text(), HasSubstr("Missed calls 2"));
    EXPECT_THAT(read("01160001"), ElementsAre("10160001" + hex_of(newer)));
    EXPECT_THAT(read("01160002"), ElementsAre("10160002" + hex_of(older)));
    EXPECT_THAT(read("01160003"), ElementsAre("1016"));

    reg_handsets[0].missed_calls = 4;
    EXPECT_THAT(read("0118"), testing::Contains("1018"));
    EXPECT_EQ(reg_handsets[0].missed_list.size(), 0);
    EXPECT_EQ(reg_handsets[0].missed_calls, 0);
    EXPECT_THAT(read("0119"), ElementsAre("1019"));
    EXPECT_EQ(reg_handsets[0].received_list.size(), 0);
}

// Entry numbers of the time-zone list, as a handset reads them, select that zone when written back.
TEST_F(menu_test, the_time_zone_list_has_one_entry_per_description_and_selects_what_it_listed) {
    const std::vector<std::string> list = read("011202");
    ASSERT_EQ(list.size(), 1u);
    const str bytes = from_hex(list[0]);
    const int count = bytes[2];
    ASSERT_EQ(bytes.length(), 4 + 10 * count);
    std::vector<std::string> descriptions;
    for (int entry = 0; entry < count; ++entry)
        descriptions.push_back(to_string(bytes.substr(4 + 10 * entry, 10).rstrip('\0')));
    for (size_t i = 1; i < descriptions.size(); ++i) EXPECT_NE(descriptions[i], descriptions[i - 1]);

    const int chosen = count / 2;
    EXPECT_THAT(write("011202" + std::string(1, "0123456789ABCDEF"[chosen >> 4]) +
                      std::string(1, "0123456789ABCDEF"[chosen & 15])),
                testing::Contains("0012"));
    EXPECT_EQ(to_string(zone.zone_desc).substr(0, 10), descriptions[chosen]);
    EXPECT_EQ(from_hex(read("011202")[0])[3], chosen);
    // The zone is saved with its acknowledgement.
    EXPECT_THAT(saved_settings(), HasSubstr(">" + std::to_string(zone.zone_id) + "</zone_id>"));

    const int before = zone.zone_id;
    EXPECT_THAT(write("011202FF"), ElementsAre("0012"));
    EXPECT_EQ(zone.zone_id, before);
}

TEST_F(menu_test, identity_texts_are_stored_saved_and_acknowledged_or_refused_without_identity) {
    EXPECT_THAT(write("0100" + hex_of("Front desk") + "0000"),
                ElementsAre("10", HasSubstr(settings_notice_1)));
    EXPECT_EQ(user_realname[0], "Front desk");
    EXPECT_THAT(saved_settings(), HasSubstr("Front desk"));

    const struct {
        const char* item;
        str* setting;
    } cases[] = {{"01", &user_name[0]}, {"02", &user_authname[0]}, {"04", &user_name[0]},
                 {"05", &user_host[0]}, {"06", &user_outbound[0]}, {"07", &user_mailbox[0]},
                 {"03", &user_pass[0]}};
    for (const auto& c : cases) {
        EXPECT_THAT(write(std::string("01") + c.item + hex_of(std::string("v") + c.item)), ElementsAre("10"))
            << c.item;
        EXPECT_EQ(*c.setting, str("v") + str(std::string_view(c.item))) << c.item;
    }
    EXPECT_THAT(write("0103"), ElementsAre("10")); // an empty password keeps the stored one
    EXPECT_EQ(user_pass[0], "v03");

    user_realname[1] = "kept";
    for (const char* item : {"00", "01", "03", "07", "20"})
        EXPECT_THAT(write(std::string("02") + item + hex_of("x")), ElementsAre("21")) << item;
    EXPECT_EQ(user_realname[1], "kept");
    EXPECT_THAT(write("0200"), ElementsAre("21"));
}

TEST_F(menu_test, device_settings_are_written_and_acknowledged_with_their_item) {
    use_dhcp = "";
    EXPECT_THAT(write("010B00" + hex_of("12")), ElementsAre("000B"));
    EXPECT_EQ(vlan_id, 12);
    EXPECT_THAT(write("010B01" + hex_of("6") + "00"), ElementsAre("000B"));
    EXPECT_EQ(vlan_prio, 6);
    EXPECT_THAT(write("010902" + hex_of("44")), ElementsAre("0009"));
    EXPECT_EQ(vlan_id, 44);
    EXPECT_THAT(write("010C30"), ElementsAre("000C"));
    EXPECT_EQ(use_dhcp, "false");
    EXPECT_THAT(saved_settings(), HasSubstr(">false</dhcp>"));
    EXPECT_THAT(write("010C31"), ElementsAre("000C"));
    EXPECT_EQ(use_dhcp, "true");
    EXPECT_THAT(write("010D" + hex_of("10.1.1.9") + "0000"), ElementsAre("000D"));
    EXPECT_EQ(ip_adr, "10.1.1.9");
    EXPECT_THAT(write("010E" + hex_of("255.0.0.0")), ElementsAre("000E"));
    EXPECT_EQ(netmask, "255.0.0.0");
    EXPECT_THAT(write("010F" + hex_of("10.1.1.1")), ElementsAre("000F"));
    EXPECT_EQ(static_dns_server1, "10.1.1.1");
    EXPECT_THAT(write("0110" + hex_of("10.1.1.254")), ElementsAre("0010"));
    EXPECT_EQ(gateway, "10.1.1.254");
    // A new time server is asked at once.
    EXPECT_THAT(write("011201" + hex_of("127.0.0.1") + "00"), ElementsAre("0012"));
    EXPECT_EQ(ntp_server, "127.0.0.1");
    EXPECT_THAT(saved_settings(), HasSubstr("127.0.0.1</ntp_server>"));
    EXPECT_EQ(to_string(ntp[0].server), "127.0.0.1");
    EXPECT_TRUE(ntp[0].timer.active());
    ntp[0].server.clear();
    ntp[0].timer.clear();
    ntp[0].socket.reset();
    EXPECT_THAT(write("0111" + hex_of("x")), ElementsAre("0011")); // not written
    EXPECT_THAT(write("0A11"), IsEmpty());
}

TEST_F(menu_test, a_new_base_pin_is_saved_and_reaches_the_module_at_once) {
    EXPECT_THAT(write("0113" + hex_of("1234") + "00"), ElementsAre("33" + hex_of("1234"), "0013"));
    EXPECT_EQ(base_pin, "1234");
    EXPECT_THAT(saved_settings(), HasSubstr(">1234</base_pin>"));
}

TEST_F(menu_test, the_telnet_switch_changes_memory_only_until_the_next_save) {
    settings.save();
    const std::string before = saved_settings();
    for (const char* on : {"31", "01"}) {
        telnet_enabled = false;
        EXPECT_THAT(write(std::string("010900") + on), ElementsAre("0009"));
        EXPECT_TRUE(telnet_enabled) << on;
    }
    EXPECT_EQ(saved_settings(), before);
    EXPECT_THAT(write("01090030"), ElementsAre("0009"));
    EXPECT_FALSE(telnet_enabled);
}

TEST_F(menu_test, dnd_and_forwarding_are_stored_and_the_handset_told) {
    EXPECT_THAT(write("011F05"), ElementsAre(HasSubstr(settings_notice_1), "10"));
    EXPECT_TRUE(user_dnd[0]);
    EXPECT_THAT(write("011F00"), ElementsAre(HasSubstr(settings_notice_1), "10"));
    EXPECT_FALSE(user_dnd[0]);
    EXPECT_THAT(write("021F05"), ElementsAre("21", "001F"));

    EXPECT_THAT(write("012003" + hex_of("20")), ElementsAre(HasSubstr(settings_notice_1), "10"));
    EXPECT_EQ(user_forward_mode[0], 3);
    EXPECT_EQ(user_forward_timeout[0], 20);
    write("0120FF" + hex_of("0301234") + "0000");
    EXPECT_EQ(user_forward_number[0], "0301234");
    EXPECT_EQ(user_forward_mode[0], 3);
    write("012001");
    EXPECT_EQ(user_forward_mode[0], 1);
    EXPECT_THAT(saved_settings(), HasSubstr("0301234"));
    EXPECT_THAT(write("022001"), ElementsAre("21"));
}

std::string card_file(int index) {
    return to_string(str::read_file(str::sprintf("adrbook/1/%d.vcf", index), true));
}

std::string new_entry(const std::string& name, const std::string& home, const std::string& work,
                      const std::string& mobile) {
    return "01140000" + menu_test::field(name, 45) + menu_test::field(home, 25) + menu_test::field(work, 25) +
           menu_test::field(mobile, 25);
}

TEST_F(menu_test, a_phone_book_entry_written_on_the_handset_is_a_vcard_file) {
    EXPECT_THAT(write(new_entry("Milan Novak", "", "", "0170555")), ElementsAre("0014"));
    EXPECT_EQ(card_file(1), "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Milan Novak\r\nN:Novak;Milan\r\n"
                            "TEL;TYPE=CELL,VOICE:0170555\r\nEND:VCARD\r\n");

    const std::string work(25, '7');
    EXPECT_THAT(write(new_entry("Anna", "11", work, "99")), ElementsAre("0014"));
    EXPECT_THAT(card_file(2), HasSubstr(":" + work + "\r\n"));
    EXPECT_THAT(card_file(2), HasSubstr("99"));

    // Entry 2 in name order is Milan's: its work number is set, then removed, and its name changed.
    EXPECT_THAT(write("01140002 02" + hex_of("4242") + "0000"), ElementsAre("0014"));
    EXPECT_THAT(card_file(1), HasSubstr(":4242\r\n"));
    EXPECT_THAT(write("01140002 02"), ElementsAre("0014"));
    EXPECT_THAT(card_file(1), Not(HasSubstr("4242")));
    EXPECT_THAT(write("01140002 00" + hex_of("Milan N.")), ElementsAre("0014"));
    EXPECT_THAT(card_file(1), HasSubstr("FN:Milan N.\r\n"));
    EXPECT_THAT(write("01140009 00" + hex_of("Nobody")), ElementsAre("0014"));
    EXPECT_EQ(identities[0].book.entries.size(), 2);
}

TEST_F(menu_test, a_full_book_or_a_directory_book_takes_no_entry) {
    for (int i = 0; i < adrbook::max_entries; ++i) add_contact(std::to_string(1000 + i).c_str(), "", "", "1");
    EXPECT_THAT(write(new_entry("One more", "", "", "1")), ElementsAre("0014"));
    EXPECT_EQ(identities[0].book.entries.size(), adrbook::max_entries);
    EXPECT_THAT(log_text(), HasSubstr("Phonebook is full, 100 entries possible"));

    user_ldap_outgoing_phonebook[0] = true;
    EXPECT_THAT(write("01140001 00" + hex_of("x")), IsEmpty());
    EXPECT_THAT(log_text(), HasSubstr("LDAP Phonebook can not be edited"));
}

} // namespace
