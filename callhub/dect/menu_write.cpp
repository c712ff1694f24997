/*
 * Carries out a handset's menu writes: handle_menu_write finds the item in a table, and its
 * handler stores the value, saves the settings where needed and sends the acknowledgement.
 * Handlers for items of an identity first call refuse_without_identity, and mostly store through
 * dect_store_menu_text, which also saves and acknowledges. Items of the base end in plain_ack.
 * Phone-book writes change the identity's local book instead of a setting.
 */
#include "callhub/dect/menu_write.h"

#include "callhub/dect/base.h"
#include "callhub/dect/frame.h"
#include "callhub/dect/handset_info.h"
#include "callhub/dect/link.h"
#include "callhub/dect/menu_item.h"
#include "callhub/directory/identity_data.h"
#include "callhub/net/ntp/ntp_client.h"
#include "callhub/shell/settings/registry.h"
#include "callhub/shell/settings/setting_table.h"
#include "callhub/shell/settings/start_script.h"
#include "runtime/log/log.h"
#include "runtime/string/bytes.h"

namespace {

// The entry of a new phone-book entry: a name and three numbers, in the fields of a phone-book page.
constexpr int new_entry_name_at = 4;
// Bytes 2 and 3 hold the entry number in both forms. For a new entry it is 0 and the name follows
// at once; for an edit a field code comes first and then the one new value.
constexpr int edit_selector_at = 4, edit_value_at = 5;

enum phone_book_field : uint8_t { field_name = 0, field_home = 1, field_work = 2, field_mobile = 3 };

struct menu_write_request {
    int channel;
    int slot;
    int identity;
    str data;

    int item() const { return data[1]; }
    int selector() const { return data[menu_selector_at]; }
    // Removes zero bytes at the end only, whereas interpret_as_cstr stops at the first one: a zero
    // between two letters is kept here.
    str stripped_from(int at) const { return data.substr(at).rstrip('\0'); }
    int number_from(int at) const { return stripped_from(at).value(); }
    int entry_number() const { return data[2] << 8 | data[3]; }
};

// The first byte is 0, which cannot be taken for an identity item's acknowledgement, as that has
// the handset number 1-9 in its high four bits.
void plain_ack(const menu_write_request& request) {
    cmd_tunnel(request.channel, DECT_MSG_MENU_WRITE,
               str(static_cast<unsigned char>(0), static_cast<unsigned char>(request.item())));
}

// When this returns true the refusal has already been sent, and the identity must not be used as
// an index.
bool refuse_without_identity(const menu_write_request& request) {
    if (request.identity >= 0) return false;
    dect_ack_menu_write(request.channel, request.slot, ack_no_identity);
    return true;
}

template <str (&setting)[identity_count]>
void write_identity_text(menu_write_request& request) {
    if (refuse_without_identity(request)) return;
    dect_store_menu_text(setting[request.identity], request.channel, request.data, request.slot);
}

void write_realname(menu_write_request& request) {
    if (refuse_without_identity(request)) return;
    dect_store_menu_text(user_realname[request.identity], request.channel, request.data, request.slot);
    // Sent after the new name is saved and acknowledged; the other identity texts send no such
    // notice.
    dect_send_settings_changed(request.slot);
}

// An empty password leaves the stored one: the handset never had it to show.
void write_password(menu_write_request& request) {
    if (refuse_without_identity(request)) return;
    // Uses the same cut as dect_store_menu_text, so a value that begins with a zero byte counts as
    // empty whatever follows it. The handset is still told that it was stored.
    if (interpret_as_cstr(request.data.substr(menu_value_at)).empty())
        return dect_ack_menu_write(request.channel, request.slot, ack_stored);
    dect_store_menu_text(user_pass[request.identity], request.channel, request.data, request.slot);
}

// The start script is written from the settings in memory, so the new value must be assigned
// before this is called.
void save_with_start_script() {
    write_rc_velk();
    settings.save();
}

// The telnet switch stays in memory: it reaches the settings file and the start script together, with the
// next save that also rewrites the script.
void write_vlan_telnet(menu_write_request& request) {
    if (request.selector() == MENU_TELNET_SWITCH) {
        // Both the character 1 and the byte 1 switch telnet on; any other value switches it off.
        telnet_enabled =
            request.data[menu_selected_value_at] == '1' || request.data[menu_selected_value_at] == 1;
    } else if (request.selector() == MENU_TELNET_VLAN_ID) {
        vlan_id = request.number_from(menu_selected_value_at);
        save_with_start_script();
    }
    plain_ack(request);
}

void write_vlan(menu_write_request& request) {
    (request.selector() == 0 ? vlan_id : vlan_prio) = request.number_from(menu_selected_value_at);
    save_with_start_script();
    plain_ack(request);
}

void write_dhcp(menu_write_request& request) {
    const str value = request.data[menu_value_at] == '1' ? str::t : str::f;
    // An unchanged value is acknowledged without another save.
    if (value != use_dhcp) {
        use_dhcp = value;
        settings.save();
    }
    plain_ack(request);
}

// The network is not reconfigured here: the new value takes effect with the next start.
template <str& setting>
void write_network_text(menu_write_request& request) {
    setting = request.stripped_from(menu_value_at);
    settings.save();
    plain_ack(request);
}

// Counts entries just as read_zone_list does, so the number that the handset picked from that list
// leads back to its zone. With presets described A, A, B, entry 1 is the third preset. A number
// beyond the list changes and saves nothing.
void choose_time_zone(int wanted) {
    for_each_zone_entry([wanted](int entry, int preset) {
        if (entry != wanted) return true;
        zone.zone_id = zone_descriptions[preset].id;
        set_timezone();
        settings.save();
        return false;
    });
}

void write_time(menu_write_request& request) {
    if (request.selector() == MENU_TIME_NTP_SERVER) {
        ntp_server = request.stripped_from(menu_selected_value_at);
        settings.save();
        // The new time server is put to use at once, without waiting for a restart.
        ntp_start_slot(ntp_client::slot_configured, ntp_server);
    } else if (request.selector() == MENU_TIME_ZONE_LIST) {
        choose_time_zone(request.data[menu_selected_value_at]);
    }
    plain_ack(request);
}

void write_base_pin(menu_write_request& request) {
    base_pin = request.stripped_from(menu_value_at);
    settings.save();
    // Saving alone would leave the new PIN in the settings; this call passes it on to the base as
    // well.
    dect_set_base_pin(base_pin);
    plain_ack(request);
}

// The cut to the field width comes first: a number that fills all 25 bytes has no zero after it
// and would otherwise run on into the next field.
str number_field(const str& bytes) {
    return interpret_as_cstr(bytes.leftstr(phone_book_number_bytes));
}

void add_phone_book_entry(menu_write_request& request, identity_data& identity) {
    if (identity.book.entries.size() >= adrbook::max_entries) {
        log_line(LOG_DECT, 1, "Phonebook is full, %d entries possible", adrbook::max_entries);
        return;
    }
    const str& data = request.data;
    // The name takes bytes 4 to 48, and the numbers start at 49, 74 and 99, so a full entry ends
    // at byte 123.
    const int home_at = new_entry_name_at + phone_book_name_bytes;
    const int work_at = home_at + phone_book_number_bytes, mobile_at = work_at + phone_book_number_bytes;
    vcard card;
    card.set_name(data.substr(new_entry_name_at, phone_book_name_bytes).rstrip('\0'));
    // A blank field sets no number on the card, instead of giving it an empty one.
    if (const str home = number_field(data.substr(home_at)); !home.empty()) card.set_home_phone(home);
    if (const str work = number_field(data.substr(work_at)); !work.empty()) card.set_office_phone(work);
    if (const str mobile = number_field(data.substr(mobile_at)); !mobile.empty()) card.set_cell_phone(mobile);
    card.save(identity.book);
    identity.book.add_entry(card);
    identity.ldap_cache.clear();
}

void edit_phone_book_entry(menu_write_request& request, identity_data& identity) {
    // The entry number is at least 1 here, because 0 means a new entry; the book counts from 0. A
    // number past the end changes nothing.
    const auto entry = identity.book.get_it_by_index(request.entry_number() - 1);
    if (entry == identity.book.entries.end()) return;
    vcard& card = entry->value;
    // A name is taken as long as it was sent, while the numbers are cut to their field width
    // below.
    const str value = request.data.substr(edit_value_at).rstrip('\0');
    switch (request.data[edit_selector_at]) {
    case field_name: card.set_name(value); break;
    case field_home: card.set_home_phone(number_field(value)); break;
    case field_work: card.set_office_phone(number_field(value)); break;
    case field_mobile: card.set_cell_phone(number_field(value)); break;
    default: break;
    }
    card.save(identity.book);
}

// The results of a directory search cannot be edited.
void write_phone_book(menu_write_request& request) {
    // No acknowledgement goes out here, nor for a directory phone book; once the local book is
    // reached, one is sent whatever the outcome.
    if (request.identity < 0) return;
    if (user_ldap_outgoing_phonebook[request.identity]) {
        log_line(LOG_DECT, 1, "LDAP Phonebook can not be edited");
        return;
    }
    identity_data& identity = identities[request.identity];
    if (request.entry_number() == 0)
        add_phone_book_entry(request, identity);
    else
        edit_phone_book_entry(request, identity);
    plain_ack(request);
}

void write_dnd(menu_write_request& request) {
    if (refuse_without_identity(request)) return plain_ack(request);
    // The value is a plain byte, not a digit: 0 switches off and any other byte switches on.
    user_dnd[request.identity] = request.data[menu_value_at] != 0;
    settings.save();
    dect_send_settings_changed(request.slot);
    dect_ack_menu_write(request.channel, request.slot, ack_stored);
    handle_action_url_dnd(request.identity, request.slot);
}

void write_forwarding(menu_write_request& request) {
    if (refuse_without_identity(request)) return;
    const int identity = request.identity;
    // The selector is either a field or the mode itself. 0xFF stores the number and leaves the
    // mode alone, 3 sets mode 3 and takes the timeout from the text behind it, and any other value
    // becomes the mode, with number and timeout kept. Selector 3 with the text 20 thus gives mode
    // 3 and timeout 20.
    switch (request.selector()) {
    case MENU_FORWARD_NUMBER:
        user_forward_number[identity] = request.stripped_from(menu_selected_value_at);
        break;
    case MENU_FORWARD_ON_NO_ANSWER:
        user_forward_mode[identity] = MENU_FORWARD_ON_NO_ANSWER;
        user_forward_timeout[identity] = request.number_from(menu_selected_value_at);
        break;
    default: user_forward_mode[identity] = request.selector(); break;
    }
    settings.save();
    dect_send_settings_changed(request.slot);
    dect_ack_menu_write(request.channel, request.slot, ack_stored);
    // Runs last, when the new state is saved and the handset has its acknowledgement.
    handle_action_url_call_forwarding(identity, request.slot);
}

struct menu_write_row {
    int item;
    void (*write)(menu_write_request& request);
};

// The short name writes the same setting as the full one, so storing it replaces the whole user
// name, although the read shows 12 bytes of it.
constexpr menu_write_row menu_writes[] = {
    {MENU_USER_REALNAME, write_realname},
    {MENU_USER_NAME, write_identity_text<user_name>},
    {MENU_USER_AUTHNAME, write_identity_text<user_authname>},
    {MENU_USER_PASS, write_password},
    {MENU_USER_NAME_SHORT, write_identity_text<user_name>},
    {MENU_USER_HOST, write_identity_text<user_host>},
    {MENU_USER_OUTBOUND, write_identity_text<user_outbound>},
    {MENU_USER_MAILBOX, write_identity_text<user_mailbox>},
    {MENU_VLAN_TELNET, write_vlan_telnet},
    {MENU_VLAN, write_vlan},
    {MENU_DHCP, write_dhcp},
    {MENU_IP_ADR, write_network_text<ip_adr>},
    {MENU_NETMASK, write_network_text<netmask>},
    {MENU_DNS_SERVER, write_network_text<static_dns_server1>},
    {MENU_GATEWAY, write_network_text<gateway>},
    {MENU_TIME, write_time},
    {MENU_BASE_PIN, write_base_pin},
    {MENU_PHONE_BOOK, write_phone_book},
    {MENU_DND, write_dnd},
    {MENU_FORWARDING, write_forwarding},
};

} // namespace

void handle_menu_write(int channel, const str& data) {
    if (data.length() < 2 || !is_handset_number(data[0])) return;
    menu_write_request request{channel, data[0] - 1, menu_identity(data[0] - 1), data};
    for (const menu_write_row& row : menu_writes)
        if (row.item == data[1]) return row.write(request);
    // An item without a row, such as MENU_VLAN_ID or a call list, is acknowledged but changes
    // nothing.
    plain_ack(request);
}
