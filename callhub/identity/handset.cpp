/*
 * Keeps the state of the handset slots and ties each handset to an identity through its IPUI.
 * logged_in and set_ipui update a slot and return the announcement for the caller to send;
 * set_ipui also binds a new IPUI to a free identity and saves the settings. A changed missed-call
 * count sends a notice at once and starts the timer that repeats it. Slots are looked up by IPUI,
 * so an unknown one gives -1.
 */
#include "callhub/identity/handset.h"

#include "callhub/shell/settings/registry.h"
#include "callhub/shell/settings/setting_table.h"
#include "runtime/log/log.h"

handset_notices notices_to_handsets;

registered_handset reg_handsets[handset_count];
timeout resend_settings_change_every_hour;

namespace {

constexpr int hour_ms = 3600000;

int identity_of_ipui(const str& ipui) {
    if (ipui.empty()) return -1;
    for (int i = 0; i < identity_count; ++i)
        if (user_ipui[i] == ipui) return i;
    return -1;
}

// A new handset takes the first identity that has no handset yet, and keeps it after it leaves.
void bind_to_free_identity(const str& ipui, int slot) {
    // An IPUI that is already bound keeps its identity, and the settings are not saved again.
    if (identity_of_ipui(ipui) >= 0) return;
    for (str& bound : user_ipui) {
        if (!bound.empty()) continue;
        bound = ipui;
        settings.save();
        return;
    }
    log_line(LOG_DECT, 3, "Handset IPUI %s could not be saved from handset %d, please delete an unused IPUI",
             ipui, slot + 1);
}

} // namespace

void registered_handset::init() {
    for (registered_handset& handset : reg_handsets) handset.clear();
}

void registered_handset::clear() {
    ipui.clear();
    logged = 0;
    missed_calls = 0;
    stop_resend_timer();
}

// Only a change of state is announced, so the old `logged` is compared before it is overwritten; a
// repeated report gives an empty announcement. The flag is stored even when no identity has this
// IPUI.
handset_announcement registered_handset::logged_in(bool on) {
    const int identity = identity_of_ipui(ipui);
    handset_announcement announcement;
    if (identity >= 0 && logged == 1 && !on)
        announcement = {user_action_logoff[identity], "Handset logged off", find_hs_by_ipui(ipui), identity};
    else if (identity >= 0 && logged == 0 && on)
        announcement = {user_action_logon[identity], "Handset logged on", find_hs_by_ipui(ipui), identity};
    logged = on ? 1 : 0;
    return announcement;
}

handset_announcement registered_handset::set_ipui(const str& new_ipui, int slot) {
    const bool was_unknown = ipui.empty();
    ipui = new_ipui;
    handset_announcement announcement;
    if (new_ipui.empty()) return announcement;

    // The log-on that could not be announced while the IPUI was unknown.
    const int identity = identity_of_ipui(new_ipui);
    // The identity was looked up before bind_to_free_identity runs, so a handset that gets its
    // identity in this very call announces nothing.
    if (was_unknown && logged == 1 && identity >= 0)
        announcement = {user_action_logon[identity], "Handset logged on", slot, identity};

    // find_hs_by_ipui returns the first match, so an old slot still holding this IPUI could hide
    // the new one.
    for (int other = 0; other < handset_count; ++other) {
        if (other == slot || reg_handsets[other].ipui != new_ipui) continue;
        log_line(LOG_DECT, 3, "Removing IPUI %s from handset %d", new_ipui, other + 1);
        reg_handsets[other].ipui.clear();
    }
    bind_to_free_identity(new_ipui, slot);
    return announcement;
}

// An unchanged count sends nothing. With an IPUI found in no slot the change is only logged, but
// the count is still stored.
void registered_handset::set_missed_calls(int count) {
    if (count != missed_calls) {
        const int slot = find_hs_by_ipui(ipui);
        if (slot >= 0) {
            if (notices_to_handsets.slot_changed) notices_to_handsets.slot_changed(slot);
            reg_handsets[slot].start_resend_settings_timer(slot);
        } else {
            log_line(LOG_GENERAL, 8, "Lockup error %s", ipui);
        }
    }
    missed_calls = count;
}

void registered_handset::start_resend_settings_timer(int slot) {
    resend_counter = 1;
    resend_timer.callback(rtimestamp::ms2ticks(resend_interval_ms),
                          callback_argument(timeout_resend_settings_change, slot));
}

void registered_handset::stop_resend_timer() {
    resend_timer.clear();
    // The idle value lies above resend_repetitions, so a firing that still arrives after the stop
    // sends nothing.
    resend_counter = resend_idle;
}

// The first notice went out with the start; two repetitions follow, and one more firing ends the run.
void registered_handset::timeout_resend_settings_change(int slot) {
    if (!is_handset_slot(slot)) return;
    registered_handset& handset = reg_handsets[slot];
    // The counter starts at 1. The firings at 500 and 1000 ms send and raise it to 2 and then 3;
    // the one at 1500 ms finds 3 > 2 and does not arm the timer again.
    if (handset.resend_counter > resend_repetitions) return;
    if (notices_to_handsets.slot_changed) notices_to_handsets.slot_changed(slot);
    ++handset.resend_counter;
    handset.resend_timer.callback(rtimestamp::ms2ticks(resend_interval_ms),
                                  callback_argument(timeout_resend_settings_change, slot));
}

// Goes from identity to slot, while the free function of the same name takes the IPUI itself. An
// identity without a handset gives -1.
int registered_handset::find_ipui_registerd_handset(int identity) {
    if (!is_identity(identity) || user_ipui[identity].empty()) return -1;
    return find_hs_by_ipui(user_ipui[identity]);
}

void registered_handset::on_action_url(const str&, const str&, const str&, int code, const str&, const str&) {
    log_line(LOG_GENERAL, 9, "on_action_url: Code=%d", code);
}

int find_hs_by_ipui(const str& ipui) {
    if (ipui.empty()) return -1;
    for (int slot = 0; slot < handset_count; ++slot)
        if (reg_handsets[slot].ipui == ipui) return slot;
    return -1;
}

int find_ipui_registerd_handset(const str& ipui) {
    return find_hs_by_ipui(ipui);
}

// The hook is read when the timer fires, not here, so it may be filled in after this call.
void start_resend_settings_every_hour() {
    resend_settings_change_every_hour.callback(rtimestamp::ms2ticks(hour_ms), [] {
        if (notices_to_handsets.hourly) notices_to_handsets.hourly();
    });
}
