/*
 * Answers a handset's request for its idle-screen data and turns changes of do-not-disturb and
 * forwarding into web requests. The answer is assembled from the settings, registration and
 * message state of the identity that the handset's slot resolves to. A changed setting travels
 * from its key to an identity, then to the handset bound to it, and ends in the one sender that
 * all events share. Slots and identities count from 0 here, while payloads and setting keys count
 * from 1.
 */
#include "callhub/dect/handset_info.h"

#include "callhub/call/call.h"
#include "callhub/dect/base.h"
#include "callhub/dect/frame.h"
#include "callhub/dect/link.h"
#include "callhub/dect/menu_item.h"
#include "callhub/identity/handset.h"
#include "callhub/identity/mwi_subscription.h"
#include "callhub/identity/registration.h"
#include "callhub/shell/download/webclient.h"
#include "callhub/shell/settings/registry.h"
#include "callhub/shell/settings/setting_table.h"
#include "runtime/log/log.h"
#include "runtime/string/bytes.h"
#include "runtime/text/encoding.h"
#include "runtime/text/lists.h"
#include "runtime/text/xml_tree.h"
#include "runtime/time/time_zone.h"

namespace {

enum handset_info_flag : uint8_t {
    info_registered = 0x01,
    info_message_waiting = 0x02,
    info_dnd = 0x04,
    info_forwarding = 0x08,
    info_missed_calls = 0x10,
    info_number_mode = 0x20,
    info_ear_protection = 0x40,
};

constexpr int name_field_bytes = 20;
constexpr uint8_t unused_gain = 203;
constexpr int unused_gain_count = 4;
constexpr str no_name = "[---]";

// Mode and number must both be set: clearing the number alone turns forwarding off here, and any
// other forwarding mode counts as off too.
bool forwarding_always(int identity) {
    return user_forward_mode[identity] == forward_always && !user_forward_number[identity].empty();
}

// A handset that is no identity's own may still dial out through one that lists it among its handsets.
int identity_of_slot(int slot) {
    // The slot's own identity wins over one that merely lists the handset. The result can still be
    // negative, so callers test it before indexing the identity settings.
    const int identity = menu_identity(slot);
    return identity >= 0 ? identity : find_first_outgoing_identity(slot);
}

int info_flags(int slot, int identity) {
    // Missed calls are counted per handset, so they are reported even without an identity; the
    // flags below the next check need one.
    int flags = reg_handsets[slot].missed_calls >= 1 ? info_missed_calls : 0;
    if (identity < 0) return flags;
    if (registrations[identity].is_registered()) flags |= info_registered;
    if (mwi_subscriptions[identity].message_waiting) flags |= info_message_waiting;
    if (user_dnd[identity]) flags |= info_dnd;
    if (forwarding_always(identity)) flags |= info_forwarding;
    if (number_mode) flags |= info_number_mode;
    if (user_ear_protection[identity]) flags |= info_ear_protection;
    return flags;
}

str slot_name(int slot) {
    const int identity = identity_of_slot(slot);
    // A slot without an identity still fills its field, with zero bytes, so the names behind it
    // keep their place. An identity whose name is empty shows the placeholder instead.
    if (identity < 0) return utils::padding({}, name_field_bytes, 0);
    str name = convert_characters(xml_tree::xml2txt(registrations[identity].get_name()));
    if (name.empty()) name = no_name;
    return utils::padding(name, name_field_bytes, 0);
}

bool is_decimal(const str& text) {
    if (text.empty()) return false;
    for (int i = 0; i < text.length(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

} // namespace

void dect_handset_info(int channel, const str& data) {
    const int slot = data[0] - 1;
    // An empty request reads as handset 0 and is refused here, before the slot, then -1, indexes
    // anything.
    if (!is_handset_number(data[0])) return;
    reg_handsets[slot].stop_resend_timer();
    const int identity = identity_of_slot(slot);

    byte_writer answer;
    answer.u8(0).u8(slot + 1).u8(info_flags(slot, identity)).u8(0);
    // The names go out in slot order for all handsets, whichever one asked, so slot 2 starts 40
    // bytes into this block.
    for (int other = 0; other < handset_count; ++other) answer.bytes(slot_name(other));
    answer.u16(identity < 0 ? 0 : mwi_subscriptions[identity].voice_messages)
        .u16(reg_handsets[slot].missed_calls);
    // Without an identity the answer ends after the two counters and carries no gain bytes.
    if (identity >= 0) {
        // The handset takes one byte for both directions, so the two settings are combined.
        answer.u8((user_rx_gain[identity] | user_tx_gain[identity]) & 0xFF)
            .u8((user_rx_handsfree_gain[identity] | user_tx_handsfree_gain[identity]) & 0xFF);
        for (int i = 0; i < unused_gain_count; ++i) answer.u8(unused_gain);
    }
    cmd_tunnel(channel, DECT_MSG_HANDSET_INFO, answer.result());
}

expanded_url expand_handset_action_url(const str& url, int identity) {
    // A handset event has no call variables, so each name is looked up as a setting.
    const expanded_action_url expanded = replace_action_url_parameters(url, identity, nullptr);
    return {expanded.request, expanded.logged};
}

void handle_action_url_handset(const str& url, const str& event, int handset, int identity) {
    if (url.empty()) return;
    const expanded_url expanded = expand_handset_action_url(url, identity);
    // The log gets the copy made for it; the request text may hold a password's real value and
    // goes to the web client alone.
    log_line(LOG_GENERAL, 6, "Send action URL on event %s hs:%d, %s", event, handset, expanded.logged);
    webclient::request(str(handset), expanded.request, registered_handset::on_action_url,
                       webclient::answer_challenges, max_action_url_reply_bytes);
}

void handle_action_url_call_forwarding(int identity, int handset) {
    if (!is_identity(identity)) return;
    // The URL is chosen by the state after the change, so the setting must already hold its new
    // value when this runs.
    const str& url = forwarding_always(identity) ? user_action_forwarding_on[identity]
                                                 : user_action_forwarding_off[identity];
    handle_action_url_handset(url, "cf changed", handset, identity);
}

void handle_action_url_dnd(int identity, int handset) {
    if (!is_identity(identity)) return;
    const str& url = user_dnd[identity] ? user_action_dnd_on[identity] : user_action_dnd_off[identity];
    handle_action_url_handset(url, "dnd changed", handset, identity);
}

void handle_action_url_setting_changed(const str& key) {
    constexpr str dnd = "user_dnd", forward_mode = "user_forward_mode",
                  forward_number = "user_forward_number";
    str base;
    // The rest of the key must be digits only: user_dnd3 matches with suffix 3, while user_dnd
    // alone or a longer setting name with the same beginning does not.
    for (const str& name : {dnd, forward_mode, forward_number})
        if (key.starts_with(name) && is_decimal(key.substr(name.length()))) base = name;
    if (base.empty()) return;
    // The key's number counts from 1, so user_dnd3 means identity 2.
    const int identity = key.substr(base.length()).value() - 1;
    if (!is_identity(identity)) return;
    const int handset = registered_handset::find_ipui_registerd_handset(identity);
    if (handset < 0) {
        log_line(LOG_GENERAL, 1, "No handset registered for this identity %d, action url ignored", identity);
        return;
    }
    // Mode and number changes both lead to the forwarding event, which works out from the two
    // settings together whether forwarding is on.
    if (base == dnd)
        handle_action_url_dnd(identity, handset);
    else
        handle_action_url_call_forwarding(identity, handset);
}
