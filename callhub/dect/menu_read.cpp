/*
 * Answers a handset's menu reads through a table of handlers that share one menu_request.
 * handle_menu_read writes the two header bytes, the handler appends a value or carries out a
 * command, and the reply is sent unless the handler cleared the answer flag. A directory phone
 * book takes two steps: read_phone_book notes the channel and starts the search, and
 * ldap_phone_book sends the count later. Its entries are then served from the identity's
 * ldap_cache, which handle_phone_book_seach also walks, so the positions it returns can be used as
 * entry numbers.
 */
#include "callhub/dect/menu_read.h"

#include "callhub/dect/base.h"
#include "callhub/dect/frame.h"
#include "callhub/dect/link.h"
#include "callhub/dect/menu_item.h"
#include "callhub/directory/identity_data.h"
#include "callhub/directory/ldap.h"
#include "callhub/identity/handset.h"
#include "callhub/identity/registration.h"
#include "callhub/shell/settings/product.h"
#include "callhub/shell/settings/setting_table.h"
#include "callhub/shell/settings/start_script.h"
#include "platform/platform.h"
#include "runtime/log/log.h"
#include "runtime/net/mac_address.h"
#include "runtime/string/bytes.h"
#include "runtime/text/encoding.h"
#include "runtime/text/xml_tree.h"

int menu_identity(int slot) {
    if (!is_handset_slot(slot)) return -1;
    return registration::find_identity_data(reg_handsets[slot].ipui);
}

namespace {

// Shared by the software version, the MAC address and the IP address, so a change here moves the
// fields of all three in the version answer.
constexpr int version_field_bytes = 19;
constexpr int base_name_field_bytes = 9;
constexpr int zone_field_bytes = 10;
constexpr int forward_timeout_field_bytes = 4;
constexpr int forward_number_field_bytes = 40;
constexpr int vlan_field_bytes = 5;

// The state of one read. The reply already holds its header when a handler gets it, so handlers
// only append. The identity is -1 when the handset is bound to none, and must be checked before it
// indexes a setting.
struct menu_request {
    int channel;
    int slot;
    int identity;
    str data;
    byte_writer reply;
    bool answer = true; // some items answer later, or not at all
    // Carried out by handle_menu_read after the answer has been sent, so a handler sets this flag
    // instead of restarting itself.
    bool restart = false;

    int selector() const { return data[menu_selector_at]; }
    // High byte first: the bytes 1 and 4 give entry 260. Entry 0 is no entry: it asks a list for
    // its count, and tells delete_phone_book to clear the whole book.
    int entry_number() const { return data[2] << 8 | data[3]; }
    // The entry number as the request carried it, to be repeated in front of the entry's data.
    str entry_bytes() const {
        return str(static_cast<unsigned char>(data[2]), static_cast<unsigned char>(data[3]));
    }
};

// Fills the text up to the field width with zero bytes, so that the next field starts at a fixed
// place.
str field(const str& text, int bytes) {
    return utils::padding(text, bytes, 0);
}

str converted(const str& text) {
    return convert_characters(xml_tree::xml2txt(text));
}

constexpr int reply_header_bytes = 2;

// A setting's text and its terminator, cut so that both fit one frame.
str with_nul(const str& text) {
    // The limit holds for one text, not for a whole answer: read_version_info joins four such
    // texts and relies on their being short.
    return text.leftstr(dect_max_data - reply_header_bytes - 1) + str('\0', 1);
}

// The setting and its limit are template arguments, so each table row gets a plain function of its
// own. The text goes out without a terminator, and without an identity the answer is the header
// alone.
template <str (&setting)[identity_count], int limit>
void read_identity_text(menu_request& request) {
    if (request.identity >= 0) request.reply.bytes(setting[request.identity].leftstr(limit));
}

template <str& setting>
void read_text(menu_request& request) {
    request.reply.bytes(with_nul(setting));
}

// The answer flag stays set, so the handset still gets the two header bytes, with no value after
// them.
void read_nothing(menu_request&) {}

// The telnet switch itself is not reported: its selector gets the header alone.
void read_vlan_telnet(menu_request& request) {
    if (request.selector() == MENU_TELNET_VLAN_ID) request.reply.bytes(field(str(vlan_id), vlan_field_bytes));
}

void read_vlan_id(menu_request& request) {
    request.reply.bytes(with_nul(str(vlan_id)));
}

void read_vlan(menu_request& request) {
    // Selector 0 reads the VLAN number and any other selector the priority, the same choice that
    // write_vlan makes.
    request.reply.bytes(with_nul(str(request.selector() == 0 ? vlan_id : vlan_prio)));
}

void read_dhcp(menu_request& request) {
    // The item asks about DHCP while the function tells of a static address, hence the reversed
    // digits; they are characters, not the bytes 0 and 1.
    request.reply.u8(use_static_ip() ? '0' : '1');
}

void read_version_info(menu_request& request) {
    // With DHCP the stored ip_adr is not the one in use, so the assigned address is shown.
    const str& address = use_static_ip() ? ip_adr : assigned_ip_adr;
    request.reply.bytes(with_nul(field(str(software_version), version_field_bytes)))
        .bytes(with_nul(field(base_name, base_name_field_bytes)))
        .bytes(with_nul(field(mac_addr, version_field_bytes)))
        .bytes(with_nul(field(address, version_field_bytes)));
}

// The count and the selected entry stand before the entries but are known only after the walk, so
// the entries are collected in a writer of their own. Presets described A, A, B give count 2 with
// A as entry 0 and B as entry 1. If no description equals that of the current zone, entry 0 is
// reported as selected.
void read_zone_list(menu_request& request) {
    byte_writer entries;
    int count = 0, selected = 0;
    for_each_zone_entry([&](int entry, int preset) {
        const str description(zone_descriptions[preset].description);
        entries.bytes(field(description, zone_field_bytes));
        if (description == zone.zone_desc) selected = entry;
        ++count;
        return true;
    });
    request.reply.u8(count).u8(selected).bytes(entries.result());
}

void read_time(menu_request& request) {
    switch (request.selector()) {
    case MENU_TIME_ZONE_STATE:
    case MENU_TIME_ZONE_STATE_2: request.reply.u8(1); return;
    case MENU_TIME_NTP_SERVER: request.reply.bytes(with_nul(ntp_server)); return;
    case MENU_TIME_ZONE_LIST: read_zone_list(request); return;
    default: return;
    }
}

// A phone book is the identity's directory search when it has one, else its local address book. Opening a
// directory phone book searches afresh; its count goes out when the search ends (ldap_phone_book).
void read_phone_book(menu_request& request) {
    if (request.identity < 0) {
        // Without an identity the phone book gives no answer at all, unlike the identity's texts,
        // which answer with the header.
        request.answer = false;
        return;
    }
    identity_data& identity = identities[request.identity];
    const bool directory = user_ldap_outgoing_phonebook[request.identity];
    const int n = request.entry_number();
    if (n == 0) {
        // Opening the book drops the earlier results first, so that entries of an old search are
        // not served as if they belonged to the new one.
        identity.ldap_cache.clear();
        if (directory) {
            // Must be set before the search starts, because ldap_phone_book sends the count on
            // this channel when the search ends.
            identity.ldap_channel = request.channel;
            log_line(LOG_LDAP, 9, "LDAP lookup with *");
            start_ldap_phone_book(request.identity);
            request.answer = false;
            return;
        }
        // Entry number 0 is repeated, then the count follows; ldap_phone_book builds the same
        // layout for a directory.
        request.reply.u16(0).u16(identity.book.entries.size());
        return;
    }
    if (directory) {
        int position = 0;
        for (const auto& entry : identity.ldap_cache) {
            // Positions count from 1, so n = 3 takes the third result. A number past the end
            // leaves the loop and sends the header alone.
            if (++position != n) continue;
            request.reply.bytes(request.entry_bytes())
                .bytes(field(converted(entry.key), phone_book_name_bytes));
            // The page has three number fields however many numbers the entry holds. One number is
            // followed by two fields of zeros; a fourth ends the loop with rows at 4, so nothing
            // is filled in.
            int rows = 0;
            for (const ldap_number& row : entry.value) {
                if (rows++ == 3) break;
                request.reply.bytes(field(row.number, phone_book_number_bytes));
            }
            for (; rows < 3; ++rows) request.reply.zeros(phone_book_number_bytes);
            return;
        }
        return;
    }
    vcard card;
    // The handset counts from 1 and the book from 0. A missing entry leaves just the header.
    if (!identity.book.get_entry_by_index(n - 1, card)) return;
    request.reply.bytes(request.entry_bytes())
        .bytes(field(converted(card.get_name()), phone_book_name_bytes))
        .bytes(field(card.get_home_phone(), phone_book_number_bytes))
        .bytes(field(card.get_office_phone(), phone_book_number_bytes))
        .bytes(field(card.get_cell_phone(), phone_book_number_bytes));
}

void read_phone_book_search(menu_request& request) {
    const int position =
        handle_phone_book_seach(request.identity, interpret_as_cstr(request.data.substr(menu_value_at)));
    // The handset gets 0 for no match, since real positions start at 1; a missing identity also
    // ends up here as -1.
    request.reply.u16(position < 0 ? 0 : position);
}

void read_call_list(menu_request& request, const slist<str>& list, const char* name) {
    const int n = request.entry_number();
    if (n == 0) {
        request.reply.u16(0).u16(list.size());
        log_line(LOG_DECT, 5, "%s %d", name, list.size());
        return;
    }
    // With five records, n = 1 gives 4, the tail, and n = 5 gives 0, the head; n = 6 gives -1 and
    // no record is sent.
    int from_head = list.size() - n; // n = 1 is the newest, at the tail
    if (from_head < 0) return;
    for (const str& record : list)
        if (from_head-- == 0) {
            request.reply.bytes(request.entry_bytes()).bytes(record);
            return;
        }
}

void read_missed_calls(menu_request& request) {
    // Asking for the list, even just for its count, marks the missed calls as seen; the records
    // themselves stay.
    reg_handsets[request.slot].set_missed_calls(0);
    read_call_list(request, reg_handsets[request.slot].missed_list, "Missed calls");
}

void read_received_calls(menu_request& request) {
    read_call_list(request, reg_handsets[request.slot].received_list, "Received calls");
}

void clear_missed_calls(menu_request& request) {
    reg_handsets[request.slot].missed_list.clear();
    // The counter is kept apart from the list, so it has to be reset with it.
    reg_handsets[request.slot].set_missed_calls(0);
}

void clear_received_calls(menu_request& request) {
    reg_handsets[request.slot].received_list.clear();
}

void delete_phone_book(menu_request& request) {
    if (request.identity < 0) {
        request.answer = false;
        return;
    }
    adrbook& book = identities[request.identity].book;
    const int n = request.entry_number();
    // A number from 1 up removes that one entry; 0 falls through and empties the book.
    if (n >= 1) return book.remove(n - 1);
    log_line(LOG_GENERAL, 4, "Deleting address book");
    book.clear();
}

void read_dnd(menu_request& request) {
    if (request.identity >= 0) request.reply.u8(user_dnd[request.identity] ? 1 : 0);
}

void read_forwarding(menu_request& request) {
    const int identity = request.identity;
    if (identity < 0) return;
    // One byte of mode, then the timeout as text and the number, each in a field of fixed width.
    request.reply.u8(user_forward_mode[identity] & 0xFF)
        .bytes(field(str(user_forward_timeout[identity]), forward_timeout_field_bytes))
        .bytes(field(user_forward_number[identity], forward_number_field_bytes));
}

// The factory settings include empty address books, which reset_to_default_settings clears.
void factory_reset(menu_request& request) {
    reset_to_default_settings();
    request.restart = true;
}

void reboot(menu_request& request) {
    request.restart = true;
}

struct menu_read_row {
    int item;
    void (*read)(menu_request& request);
};

// An item without a row gets the header alone as its answer. The lookup does not stop at a match,
// so an item must stand here once, or its handlers would all append to the same reply.
constexpr menu_read_row menu_reads[] = {
    {MENU_USER_REALNAME, read_identity_text<user_realname, 20>},
    {MENU_USER_NAME, read_identity_text<user_name, 40>},
    {MENU_USER_AUTHNAME, read_identity_text<user_authname, 40>},
    {MENU_USER_PASS, read_nothing}, // a password never leaves the base
    {MENU_USER_NAME_SHORT, read_identity_text<user_name, 12>},
    {MENU_USER_HOST, read_identity_text<user_host, 40>},
    {MENU_USER_OUTBOUND, read_identity_text<user_outbound, 40>},
    {MENU_USER_MAILBOX, read_identity_text<user_mailbox, 40>},
    {MENU_VLAN_TELNET, read_vlan_telnet},
    {MENU_VLAN_ID, read_vlan_id},
    {MENU_VLAN, read_vlan},
    {MENU_DHCP, read_dhcp},
    {MENU_IP_ADR, read_text<ip_adr>},
    {MENU_NETMASK, read_text<netmask>},
    {MENU_DNS_SERVER, read_text<static_dns_server1>},
    {MENU_GATEWAY, read_text<gateway>},
    {MENU_VERSION_INFO, read_version_info},
    {MENU_TIME, read_time},
    {MENU_BASE_PIN, read_text<base_pin>}, // the handsets show the PIN that they are asked for
    {MENU_PHONE_BOOK, read_phone_book},
    {MENU_PHONE_BOOK_SEARCH, read_phone_book_search},
    {MENU_MISSED_CALLS, read_missed_calls},
    {MENU_RECEIVED_CALLS, read_received_calls},
    {MENU_CLEAR_MISSED_CALLS, clear_missed_calls},
    {MENU_CLEAR_RECEIVED_CALLS, clear_received_calls},
    {MENU_DELETE_PHONE_BOOK, delete_phone_book},
    {MENU_DND, read_dnd},
    {MENU_FORWARDING, read_forwarding},
    {MENU_FACTORY_RESET, factory_reset},
    {MENU_REBOOT, reboot},
};

} // namespace

// The handset number 1-9 becomes slot 0-8. A request from handset 3 for item 12 uses slot 2, and
// its reply begins with 0x30 and 0x0C.
void handle_menu_read(int channel, const str& data) {
    if (data.length() < 2 || !is_handset_number(data[0])) return;
    menu_request request{channel, data[0] - 1, menu_identity(data[0] - 1), data, {}};
    request.reply.u8(data[0] << 4).u8(data[1]);
    for (const menu_read_row& row : menu_reads)
        if (row.item == data[1]) row.read(request);
    if (request.answer) cmd_tunnel(channel, DECT_MSG_MENU_READ, request.reply.result());
    // The answer has been handed to the media process; a restart takes effect after it.
    if (request.restart) platform::restart();
}

int handle_phone_book_seach(int identity, const str& text) {
    if (!is_identity(identity)) return -1;
    const str needle = text.tolower();
    int position = 0;
    if (user_ldap_outgoing_phonebook[identity]) {
        for (const auto& entry : identities[identity].ldap_cache) {
            // Entries without a name are counted before they are skipped, so that the position
            // stays the entry number: with an unnamed first entry and Anna second, the text "an"
            // gives 2.
            ++position;
            if (!entry.key.empty() && entry.key.tolower().starts_with(needle)) return position;
        }
        return -1;
    }
    for (const auto& entry : identities[identity].book.entries) {
        ++position;
        if (entry.key.empty()) continue;
        if (entry.key.tolower().starts_with(needle)) return position;
    }
    return -1;
}

// The count of a directory phone book, once its search has ended, on the channel that opened it.
void ldap_phone_book(int identity) {
    if (!is_identity(identity)) return;
    // The channel was noted at opening, but the handset is looked up by its IPUI now; if no slot
    // has it any more, nothing is sent.
    const int slot = find_hs_by_ipui(user_ipui[identity]);
    if (slot < 0) return;
    const str reply = byte_writer()
                          .u8((slot + 1) << 4)
                          .u8(MENU_PHONE_BOOK)
                          .u16(0)
                          .u16(identities[identity].ldap_cache.size())
                          .result();
    cmd_tunnel(identities[identity].ldap_channel, DECT_MSG_MENU_READ, reply);
}
