#include "callhub/shell/provisioning/check_sync.h"

#include "callhub/shell/provisioning/pnp.h"
#include "callhub/shell/settings/setting_table.h"
#include "platform/platform.h"
#include "runtime/loop/timeout.h"
#include "runtime/text/header_values.h"

namespace {

constexpr int status_ok = 200;
constexpr int status_unauthorized = 401;

// The answer may still wait for its connection to take it, or for its destination to be looked up; the main
// loop sends it well within this time.
constexpr int restart_delay_ms = 500;
timeout restart_timer;

check_sync_decision answer_ok(check_sync_action action) {
    return {status_ok, "Ok", action};
}

check_sync_decision refusal() {
    return {status_unauthorized, "Unauthorized", check_sync_action::none};
}

check_sync_action action_of(const str& event) {
    const int parameters = event.find(';');
    const str reboot = parameters < 0 ? str() : get_list_element(event.substr(parameters + 1), "reboot", ',');
    if (reboot == "false") return check_sync_action::reprovision;
    if (reboot == "reregister-only") return check_sync_action::none;
    return check_sync_action::reboot;
}

} // namespace

std::optional<check_sync_decision> decide_check_sync(int identity, const str& event) {
    const int parameters = event.find(';');
    const str name = parameters < 0 ? event : event.leftstr(parameters);
    if (name.strip(str::lws) != "check-sync") return std::nullopt;
    if (!is_identity(identity)) return answer_ok(check_sync_action::none);
    if (user_pbxtype[identity] != "asterisk" || !allow_check_sync) return refusal();
    return answer_ok(action_of(event));
}

void carry_out_check_sync(check_sync_action action) {
    switch (action) {
    case check_sync_action::none: return;
    case check_sync_action::reprovision:
        if (is_call_active())
            request_settings_file_pending = true;
        else
            request_settings_file();
        return;
    case check_sync_action::reboot:
        restart_timer.callback(rtimestamp::ms2ticks(restart_delay_ms), platform::restart);
        return;
    }
}
