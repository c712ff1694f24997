#include "callhub/dect/base.h"

#include <algorithm>

#include "callhub/dect/frame.h"
#include "callhub/dect/link.h"
#include "callhub/identity/handset.h"
#include "callhub/shell/command_link.h"
#include "callhub/shell/settings/setting_table.h"
#include "runtime/log/log.h"
#include "runtime/string/bytes.h"
#include "runtime/time/time_zone.h"

init_dect update_fw;
bool settings_change_pending = false;
timeout firmware_update_check;
timeout firmware_update;
str dect_last_timestap;
bool dect_registration_mode = false;
timeout pcm_test_timer;
str pcm_test_args;

namespace {

constexpr int reset_interval_ms = 2000;
constexpr int reset_attempts = 10;
constexpr int firmware_check_ms = 12000;
constexpr int rfpi_length = 5;
constexpr int pin_length = 4;

enum reset_code { RESET_MODULE = 0, LED_ON = 1, LED_OFF = 2 };

void send_special(const str& arguments) {
    cmd_tunnel(0, DECT_MSG_SPECIAL, arguments);
}

// A notice waits while the module is being reset or updated, and the check that ends the wait is armed once.
bool hold_back_notice() {
    if (update_fw.state == UPDATE_IDLE) return false;
    settings_change_pending = true;
    if (!firmware_update_check.active())
        firmware_update_check.callback(rtimestamp::ms2ticks(firmware_check_ms), firmware_check_expired);
    return true;
}

bool is_pin(const str& pin) {
    if (pin.length() != pin_length) return false;
    for (int i = 0; i < pin_length; ++i)
        if (pin[i] < '0' || pin[i] > '9') return false;
    return true;
}

} // namespace

void init_dect::init() {
    image.clear();
    block_timer.clear();
    reset_timer.clear();
    last_block_number = -1;
    std::fill(std::begin(last_blocks), std::end(last_blocks), -1);
    state = UPDATE_IDLE;
    handset_update = false;
    handset_requests = 0;
    reset_count = 0;
    if (settings_change_pending) send_settings_change_for_all_hs();
}

void connect_handset_notices() {
    notices_to_handsets = {set_led_stat, dect_send_settings_changed, send_settings_changed,
                           timeout_resend_settings_change_every_hour};
}

void dect_init() {
    update_fw.init();
    update_fw.base_update_allowed = true;
    update_fw.state = UPDATE_RESETTING;
    update_fw.start_reset_base_timer();
    on_time_zone_change = dect_send_time_zone_change;
    connect_handset_notices();
    on_number_mode_change = send_settings_change_for_all_hs;
}

void init_dect::start_reset_base_timer() {
    reset_timer.callback(rtimestamp::ms2ticks(reset_interval_ms), start_reset_base);
}

void init_dect::start_reset_base() {
    init_dect& control = update_fw;
    if (control.state == UPDATE_RESETTING && control.reset_count < reset_attempts) {
        ++control.reset_count;
        control.reset_base();
        control.start_reset_base_timer();
    }
    if (control.reset_count >= reset_attempts) {
        control.init();
        log_line(LOG_GENERAL, 1, "DCM did not response after 10 times");
    }
}

void init_dect::reset_base() const {
    if (state == UPDATE_TRANSFERRING) {
        log_line(LOG_DECT, 2, "Upgrade in progress, base will not be reset");
        return;
    }
    if (!media_session_established) {
        log_line(LOG_DECT, 1, "Trying to establish media session");
        repeat_start_session();
    }
    log_line(LOG_DECT, 5, "Initiating DCM Restart, State:%d", state);
    send_command(cmd_get_tlv_str(CMD_RESET_BASE, cmd_get_tlv_short(TLV_RESET, RESET_MODULE)));
}

void init_dect::dect_set_rfpi(const str& value) const {
    if (value.length() != rfpi_length) return;
    log_line(LOG_DECT, 1, "Set RFPI %H", value);
    cmd_tunnel(0, DECT_MSG_SET_RFPI, byte_writer().u8(1).u8('r').bytes(value).result());
}

void dect_set_base_pin(const str& pin) {
    if (!is_pin(pin)) return;
    send_special(byte_writer().u8(DECT_SPECIAL_BASE_PIN).bytes(pin).result());
}

void dect_set_registration_open() {
    log_line(LOG_DECT, 3, "DECT registration is open now");
    send_special(byte_writer().u8(DECT_SPECIAL_REGISTRATION).result());
}

void dect_delete_registrations() {
    log_line(LOG_DECT, 3, "Delete all DECT registrations");
    dect_registration_mode = false;
    send_special(byte_writer().u8(DECT_SPECIAL_DELETE_REGISTRATIONS).result());
}

void dect_page_handset(int index, bool all) {
    log_line(LOG_DECT, 3, "Page all DECT Handsets");
    byte_writer arguments;
    arguments.u8(DECT_SPECIAL_PAGE);
    if (!all) arguments.u8(index + 1);
    send_special(arguments.result());
}

void set_led_stat(bool on) {
    send_command(cmd_get_tlv_str(CMD_RESET_BASE, cmd_get_tlv_short(TLV_RESET, on ? LED_ON : LED_OFF)));
}

void dect_send_settings_changed(int index) {
    settings_change_pending = false;
    if (hold_back_notice()) return;
    log_line(LOG_DECT, 8, "Settings changed for handset %d", index + 1);
    send_special(byte_writer().u8(DECT_SPECIAL_SETTINGS_CHANGED).u8(index + 1).result());
}

void dect_send_time_zone_change() {
    if (hold_back_notice()) return;
    log_line(LOG_DECT, 8, "Timezone changed");
    send_special(byte_writer().u8(DECT_SPECIAL_TIME_ZONE_CHANGED).result());
}

void send_settings_change_for_all_hs() {
    for (int slot = 0; slot < handset_count; ++slot) {
        if (reg_handsets[slot].ipui.empty()) continue;
        dect_send_settings_changed(slot);
        reg_handsets[slot].start_resend_settings_timer(slot);
    }
}

void send_settings_changed(int identity) {
    if (!is_identity(identity)) return;
    const int slot = find_hs_by_ipui(user_ipui[identity]);
    if (slot < 0) {
        log_line(LOG_GENERAL, 8, "No handset with %s registered", user_ipui[identity]);
        return;
    }
    dect_send_settings_changed(slot);
    reg_handsets[slot].start_resend_settings_timer(slot);
}

void timeout_resend_settings_change_every_hour() {
    send_settings_change_for_all_hs();
    start_resend_settings_every_hour();
}

void firmware_check_expired() {
    update_fw.init();
}
