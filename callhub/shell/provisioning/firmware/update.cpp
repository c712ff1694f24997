#include "callhub/shell/provisioning/firmware/update.h"

#include "callhub/shell/download/webclient.h"
#include "callhub/shell/provisioning/firmware/apply.h"
#include "callhub/shell/provisioning/firmware/records.h"
#include "callhub/shell/provisioning/transfers.h"
#include "callhub/shell/provisioning/url.h"
#include "callhub/shell/settings/setting_table.h"
#include "platform/platform.h"
#include "runtime/log/log.h"

bool upgrade_active = false;
void (*answer_upgrade_request)(int request, const str& page, const str& result) = nullptr;

namespace {

constexpr str default_http_path = "/";
constexpr str default_tftp_path = "z7.bin";

firmware_stream upgrade_buffer;
bool upgrade_going_on = false; // until a version record matched the installed version
int records_applied = 0;
int records_failed = 0;

void apply_records() {
    while (std::optional<firmware_record> record = upgrade_buffer.next(firmware_digest_key)) {
        if (!record->digest_matches()) {
            log_line(LOG_GENERAL, 1, "Software update: Checksum does not match, skipping %s", record->name);
            ++records_failed;
            continue;
        }
        log_line(LOG_GENERAL, 8, "Software update: Updating %s", record->name);
        switch (apply_firmware_record(*record)) {
        case record_outcome::applied: ++records_applied; break;
        case record_outcome::failed: ++records_failed; break;
        case record_outcome::skipped: break;
        case record_outcome::version_loaded:
            upgrade_going_on = false;
            upgrade_buffer.clear();
            return;
        }
    }
}

// The web interface answers the page that asked; an update that nobody waits for restarts when it succeeded.
void report(const str& reply, const str& result) {
    log_line(LOG_GENERAL, 5, "Software update: %s", result);
    if (!reply.empty() && answer_upgrade_request)
        answer_upgrade_request(reply.get_field(0, ' ').value(), reply.get_field(1, ' '), result);
}

void finish_upgrade(const str& reply, int code) {
    log_line(LOG_GENERAL, 3, "Upgrade finished with code %d", code);
    upgrade_active = false;
    const bool complete = upgrade_going_on && !is_failure(code) && records_applied > 0 &&
                          records_failed == 0 && upgrade_buffer.buffered() == 0;
    if (complete && !upgrade_version.empty()) upgrade_version.write_file(str::persistent_path("version"));

    report(reply, !upgrade_going_on ? str("version") : complete ? str::t : str::f);
    if (reply.empty() && complete) platform::restart();
}

} // namespace

void upgrade_init() {
    // A version left by an earlier update that failed must not be stored by a later one that has none.
    upgrade_version.clear();
    upgrade_going_on = true;
    upgrade_buffer.clear();
    records_applied = 0;
    records_failed = 0;
}

void perform_software_upgrade(const str& reply, const str& url) {
    upgrade_init();
    url_parts parts = split_url(url);
    switch (parts.scheme) {
    case url_scheme::none:
        log_line(LOG_GENERAL, 1, "Could not load firmware from %s", loggable_url(url));
        report(reply, str::f);
        return;
    case url_scheme::http:
    case url_scheme::https:
        if (parts.path.empty()) parts.path = default_http_path;
        break;
    case url_scheme::tftp:
        if (parts.path.empty()) parts.path = default_tftp_path;
        break;
    }
    upgrade_active = true;
    downloads.stream(reply, parts, upgrade_data);
}

bool upgrade_data(const str& reply, int code, const str& chunk) {
    if (upgrade_going_on) {
        upgrade_buffer.append(chunk);
        apply_records();
    }
    if (is_final(code)) finish_upgrade(reply, code);
    return upgrade_going_on;
}

void start_provisioned_firmware() {
    if (provisioned_firmware.empty()) return;
    log_line(LOG_GENERAL, 5, "Use software from %s", loggable_url(provisioned_firmware));
    perform_software_upgrade(str(), provisioned_firmware);
}
