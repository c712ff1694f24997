#include "callhub/shell/provisioning/pnp.h"

#include "callhub/shell/download/webclient.h"
#include "callhub/shell/provisioning/config_file.h"
#include "callhub/shell/provisioning/transfers.h"
#include "callhub/shell/provisioning/url.h"
#include "callhub/shell/settings/setting_table.h"
#include "runtime/containers/slist.h"
#include "runtime/containers/smap.h"
#include "runtime/log/log.h"
#include "runtime/loop/timeout.h"

bool file_processed = false;
bool start_phone_pending = true;
void (*on_first_pass_done)() = nullptr;
bool request_settings_file_pending = false;
bool (*has_active_call)() = nullptr;

namespace {

constexpr int shortest_refresh_s = 60;

slist<str> download_queue;
sset<str> fetched; // expanded URLs, in this pass
timeout pnp_timer;
timeout refresh_settings;

// DHCP option 66 names a server, and option 67 a file on it when option 66 has none.
str url_from_dhcp() {
    const url_parts server = split_url(assigned_option_66);
    if (!server.path.empty() || assigned_option_67.empty()) return assigned_option_66;
    const str scheme = server.scheme == url_scheme::none ? str("tftp") : scheme_name(server.scheme);
    return str::sprintf("%s://%s/%s", scheme, server.host, assigned_option_67);
}

void end_pass() {
    if (!file_processed && pnp_retry > 0) start_pnp(pnp_retry);
    start_refresh_settings();
    if (start_phone_pending) {
        start_phone_pending = false;
        if (on_first_pass_done) on_first_pass_done();
    }
}

void download_next_file();

void on_download(const str& url, int code, const str& content) {
    if (is_success(code)) {
        log_line(LOG_GENERAL, 7, "Downloaded file %s (%d bytes)", loggable_url(url), content.length());
        process_config_file(content);
    } else if (is_failure(code)) {
        if (split_url(url).scheme == url_scheme::tftp)
            log_line(LOG_GENERAL, 2, "Downloading %s failed", loggable_url(url));
        else
            log_line(LOG_GENERAL, 2, "Downloading %s failed with code %d", loggable_url(url), code);
    }
    download_next_file();
}

void download_next_file() {
    while (!download_queue.empty()) {
        const str expanded = expand_url_template(download_queue.front());
        download_queue.pop_front();
        url_parts parts = split_url(expanded);
        // Anything without a scheme is a TFTP server, such as 10.0.0.1/file or 10.0.0.1:69/file.
        if (parts.scheme == url_scheme::none) {
            download_queue.push_back("tftp://" + expanded);
            continue;
        }
        if (fetched.contains(expanded)) {
            log_line(LOG_GENERAL, 7, "PnP: %s was read in this pass already", loggable_url(expanded));
            continue;
        }
        fetched.insert(expanded);
        if (parts.scheme == url_scheme::tftp && parts.path.empty())
            parts.path = expand_url_template(default_tftp_file);
        downloads.fetch(expanded, parts, on_download);
        return;
    }
    end_pass();
}

void pnp_timeout() {
    file_processed = false;
    download_queue.clear();
    fetched.clear();
    download_queue.push_back(first_provisioning_url());
    log_line(LOG_GENERAL, 7, "PnP: Starting to download files");
    download_next_file();
}

void timeout_refresh_settings() {
    if (is_call_active())
        request_settings_file_pending = true;
    else
        request_settings_file();
}

} // namespace

str first_provisioning_url() {
    if (str::read_file(str::persistent_path("rfpi.txt"), true).empty()) return factory_url;
    if (!provisioning_server.empty()) return provisioning_server;
    if (assigned_option_66.empty()) return redirect_url;
    return url_from_dhcp();
}

void start_pnp(int seconds) {
    pnp_timer.callback(rtimestamp::s2ticks(seconds), pnp_timeout);
}

void request_settings_file() {
    request_settings_file_pending = false;
    start_pnp(0);
    start_refresh_settings();
}

void start_refresh_settings() {
    refresh_settings.clear();
    if (settings_refresh_timer > 0 && settings_refresh_timer < shortest_refresh_s)
        settings_refresh_timer = shortest_refresh_s;
    if (settings_refresh_timer <= 0) return;
    refresh_settings.callback(rtimestamp::s2ticks(settings_refresh_timer), timeout_refresh_settings);
}

void queue_download(const str& url) {
    download_queue.push_back(url);
}
