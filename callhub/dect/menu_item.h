// The items of the handsets' settings and directory menu, whose values live in the base. Reads and writes
// of an item carry the same code; some codes are commands rather than values.
#pragma once

#include <cstdint>

#include "runtime/string/str.h"
#include "runtime/time/time_zone.h"

// A menu read or write: byte 0 names the handset (1-9) and byte 1 the item; the value follows, after a
// selector byte for the items that hold several values.
constexpr int menu_value_at = 2;
constexpr int menu_selector_at = 2;
constexpr int menu_selected_value_at = 3;

// The status of the acknowledgement of a menu write.
enum menu_write_status { ack_stored = 0, ack_no_identity = 1 };

enum menu_item : uint8_t {
    MENU_USER_REALNAME = 0,
    MENU_USER_NAME = 1,
    MENU_USER_AUTHNAME = 2,
    MENU_USER_PASS = 3,
    MENU_USER_NAME_SHORT = 4,
    MENU_USER_HOST = 5,
    MENU_USER_OUTBOUND = 6,
    MENU_USER_MAILBOX = 7,
    MENU_VLAN_TELNET = 9,
    MENU_VLAN_ID = 10,
    MENU_VLAN = 11,
    MENU_DHCP = 12,
    MENU_IP_ADR = 13,
    MENU_NETMASK = 14,
    MENU_DNS_SERVER = 15,
    MENU_GATEWAY = 16,
    MENU_VERSION_INFO = 17,
    MENU_TIME = 18,
    MENU_BASE_PIN = 19,
    MENU_PHONE_BOOK = 20,
    MENU_PHONE_BOOK_SEARCH = 21,
    MENU_MISSED_CALLS = 22,
    MENU_RECEIVED_CALLS = 23,
    MENU_CLEAR_MISSED_CALLS = 24,
    MENU_CLEAR_RECEIVED_CALLS = 25,
    MENU_DELETE_PHONE_BOOK = 26,
    MENU_DND = 31,
    MENU_FORWARDING = 32,
    MENU_FACTORY_RESET = 80,
    MENU_REBOOT = 81,
};

// Selectors of the items that hold more than one value.
enum menu_selector : uint8_t {
    MENU_TELNET_SWITCH = 0,
    MENU_TELNET_VLAN_ID = 2,
    MENU_TIME_ZONE_STATE = 0,
    MENU_TIME_NTP_SERVER = 1,
    MENU_TIME_ZONE_LIST = 2,
    MENU_TIME_ZONE_STATE_2 = 3,
    MENU_FORWARD_NUMBER = 0xFF,
    MENU_FORWARD_ON_NO_ANSWER = 3,
};

// Field widths of a phone-book entry, as the handset shows and edits it.
constexpr int phone_book_name_bytes = 45;
constexpr int phone_book_number_bytes = 25;

// The identity 0-8 of a handset slot 0-8: the one its IPUI is bound to; -1 when none.
int menu_identity(int slot);

// The entry numbers of the time-zone list are counted over runs of equal descriptions of the presets.
// Calls `visit(entry, preset)` for the first preset of each run; stops when it returns false.
template <class Visit>
void for_each_zone_entry(Visit visit) {
    str previous;
    int entry = 0;
    for (int preset = 0; preset < static_cast<int>(zone_descriptions.size()); ++preset) {
        const str description(zone_descriptions[preset].description);
        if (description == previous) continue;
        previous = description;
        if (!visit(entry++, preset)) return;
    }
}
