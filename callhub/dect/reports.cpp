// What the module reports of itself and its handsets: registrations, IPUIs, its RFPI, the registration
// window and the PCM loop test; and its question for the date and time.
#include "callhub/dect/base.h"
#include "callhub/dect/frame.h"
#include "callhub/dect/handset_info.h"
#include "callhub/dect/link.h"
#include "callhub/identity/handset.h"
#include "callhub/shell/command_link.h"
#include "callhub/shell/settings/setting_table.h"
#include "runtime/log/log.h"
#include "runtime/string/bytes.h"
#include "runtime/text/encoding.h"
#include "runtime/time/time_zone.h"

namespace {

constexpr int earliest_year = 2009; // a clock that no network time has set yet shows this
constexpr int ipui_length = 5;
constexpr int rfpi_digits = 10;

enum registration_notice { REGISTRATION_OPEN = 0, REGISTRATION_NOTIFICATION = 1, REGISTRATION_CLOSED = 2 };

void announce(const handset_announcement& announcement) {
    handle_action_url_handset(announcement.url, announcement.event, announcement.handset,
                              announcement.identity);
}

void ask_for_rfpi() {
    cmd_tunnel(0, DECT_MSG_SPECIAL, byte_writer().u8(DECT_SPECIAL_RFPI).result());
}

// The file beats the module: a base keeps the identity it was given, whatever module it has.
void on_rfpi(const str& data) {
    rfpi = data.substr(1, 5);
    const str from_file =
        utils::hex2bin(str::read_file(str::persistent_path("rfpi.txt")).leftstr(rfpi_digits));
    if (!from_file.empty() && from_file != rfpi) {
        rfpi = from_file;
        update_fw.dect_set_rfpi(rfpi);
    } else {
        log_line(LOG_DECT, 5, "RFPI %H", rfpi);
    }
    dect_set_base_pin(base_pin);
}

void on_ipui(const str& data) {
    const int handset = data[1];
    if (!is_handset_number(handset)) return;
    const str ipui = data.substr(2, ipui_length);
    if (ipui.length() != ipui_length) return;
    announce(reg_handsets[handset - 1].set_ipui(utils::bin2hex(ipui, true), handset - 1));
}

void on_registration_notice(const str& data) {
    switch (data.length() < 2 ? int{REGISTRATION_OPEN} : data[1]) {
    case REGISTRATION_OPEN:
        log_line(LOG_DECT, 5, "Registration open");
        dect_registration_mode = true;
        break;
    case REGISTRATION_NOTIFICATION:
        log_line(LOG_DECT, 5, "Registration notification");
        dect_registration_mode = false;
        break;
    case REGISTRATION_CLOSED:
        log_line(LOG_DECT, 5, "Registration closed");
        dect_registration_mode = false;
        break;
    default: break;
    }
}

// The test's answer goes on to voxpipe, which runs the loop-back; outside a test nothing happens.
void on_pcm_test_answer() {
    if (!pcm_test_timer.active()) return;
    pcm_test_timer.clear();
    send_command(cmd_get_tlv_str(CMD_LOOP_TEST, str()));
}

} // namespace

void dect_registrations(int, const str& data) {
    cmd_tunnel(0, DECT_MSG_REGISTRATIONS, str::x_00);
    const int bitmap = data[0] << 8 | data[1];
    for (int slot = 0; slot < handset_count; ++slot) {
        registered_handset& handset = reg_handsets[slot];
        if (bitmap & 1 << slot) {
            announce(handset.logged_in(true));
            if (handset.ipui.empty())
                cmd_tunnel(0, DECT_MSG_SPECIAL, byte_writer().u8(DECT_SPECIAL_IPUI).u8(slot + 1).result());
        } else {
            announce(handset.logged_in(false));
            announce(handset.set_ipui(str(), slot));
        }
    }
}

void dect_time_request(int, const str&) {
    const local_time now = zone.get_localtime3(atimestamp::now().get_seconds());
    const int year = now.year < earliest_year ? earliest_year : now.year;
    dect_last_timestap =
        byte_writer().u16(year).u8(now.month).u8(now.day).u8(now.hour).u8(now.minute).u8(now.second).result();
    cmd_tunnel(0, DECT_MSG_TIME, str::x_00 + dect_last_timestap);
    if (rfpi.empty()) ask_for_rfpi();
}

void dect_special(int, const str& data) {
    const int function = data[0];
    switch (function) {
    case 0:
    case 1: on_pcm_test_answer(); break;
    case DECT_SPECIAL_REGISTRATION: on_registration_notice(data); break;
    case DECT_SPECIAL_RFPI: on_rfpi(data); break;
    case DECT_SPECIAL_IPUI: on_ipui(data); break;
    default: log_line(LOG_DECT, 1, "Unhandled special function %d", function); break;
    }
}
