#include "callhub/shell/startup.h"

#include <string_view>

#include "callhub/call/call.h"
#include "callhub/dect/base.h"
#include "callhub/directory/identity_data.h"
#include "callhub/identity/registration.h"
#include "callhub/net/dhcp/dhcp.h"
#include "callhub/net/lldp/lldp.h"
#include "callhub/net/ntp/ntp_client.h"
#include "callhub/security/certificate.h"
#include "callhub/shell/command_link.h"
#include "callhub/shell/provisioning/check_sync.h"
#include "callhub/shell/provisioning/config_file.h"
#include "callhub/shell/provisioning/firmware/update.h"
#include "callhub/shell/provisioning/pnp.h"
#include "callhub/shell/settings/language.h"
#include "callhub/shell/settings/registry.h"
#include "callhub/shell/settings/setting_table.h"
#include "callhub/shell/settings/start_script.h"
#include "callhub/sip/transport/transport.h"
#include "callhub/web/http_request.h"
#include "callhub/web/packet_capture.h"
#include "callhub/web/status_image.h"
#include "platform/platform.h"
#include "runtime/crypto/random.h"
#include "runtime/log/log_buffer.h"
#include "runtime/net/address.h"
#include "runtime/net/mac_address.h"
#include "runtime/time/timestamp.h"

namespace {

void set_http_port(const str& value, start_options&) {
    http_port = value.value();
}

void set_https_port(const str& value, start_options&) {
    https_port = value.value();
}

void set_http_dir(const str& value, start_options&) {
    path_to_http_files = value.ends_with("/") ? value : value + "/";
}

void set_media_port(const str& value, start_options&) {
    media_adr.port = value.value();
}

void set_media_adr(const str& value, start_options&) {
    media_adr.address = utils::compact_ip(value);
}

void set_command_port(const str& value, start_options& options) {
    options.command_port = value.value();
}

void set_log(const str& value, start_options&) {
    run_daemon = false;
    for (int& level : log_level) level = value.value();
}

struct option {
    std::string_view name;
    void (*apply)(const str& value, start_options& options);
};

constexpr option options_table[] = {
    {"--http-port", set_http_port},
    {"--https-port", set_https_port},
    {"--http-dir", set_http_dir},
    {"--media-port", set_media_port},
    {"--media-adr", set_media_adr},
    {"--port", set_command_port},
    {"--log", set_log},
};

const option* find_option(std::string_view word) {
    for (const option& candidate : options_table)
        if (candidate.name == word) return &candidate;
    return nullptr;
}

// The device's own files, which a board that has just started can't guess.
void seed_random() {
    utils::seed(str::read_file(str::persistent_path("mac.txt"), true) +
                str::read_file(str::persistent_path("privatekey.txt"), true) +
                str::read_file(str::persistent_path("random.txt"), true));
}

void prepare_process() {
    if (run_daemon) platform::detach_standard_streams();
    seed_random();
    platform::keep_ipv6_sockets_ipv6_only();
    init_timestamps();
    mac_addr = utils::get_mac_addr();
}

// The start script follows the settings, so it is looked at once they are known, and rewritten whenever a
// save stores a change.
void load_configuration() {
    settings.read_file = [](const str& content) { process_config_file(content); };
    settings.on_saved = write_rc_velk;
    settings.init();
    check_rc_velk();
    init_lang();
}

// A capture from boot watches the Ethernet interface before the network bring-up has chosen it.
void start_boot_capture() {
    if (!pcap_on_bootup) return;
    default_interface_index = platform::interface_index(platform::ethernet_interface());
    pcap = pcap_init();
}

// The hooks through which lower subsystems reach higher ones: the calls and the applied address for
// provisioning, the first pass for the telephone's start, provisioning for the identities' check-sync, the
// address books for provisioned contacts and the factory reset. A re-provisioning waits while a call goes on
// and runs when the last one ends.
void connect_subsystems() {
    has_active_call = call::has_active;
    on_calls_ended = [] {
        if (request_settings_file_pending) request_settings_file();
    };
    on_address_applied = [] { start_pnp(0); };
    on_first_pass_done = start_phone;
    provisioning_check_sync = {decide_check_sync, carry_out_check_sync};
    add_provisioned_contact = add_provisioned_entry;
    clear_address_books = identity_data::clear_adrbooks;
}

} // namespace

bool read_options(int argc, const char* const* argv, start_options& options) {
    bool well_formed = true;
    for (int i = 1; i < argc; ++i) {
        const option* found = find_option(argv[i]);
        if (!found || i + 1 >= argc) {
            well_formed = false;
            continue;
        }
        found->apply(str(argv[i + 1]), options);
        ++i;
    }
    return well_formed;
}

void start_up(const start_options& options) {
    prepare_process();
    open_command_link(options.command_port);
    certificate::init();
    init_identities();
    call::init();
    connect_subsystems();
    load_configuration();
    init_directories();
    dect_init();
    start_boot_capture();
    lldp::start_on_ethernet();
    start_pnp(pnp_delay);
    init_stat();
    open_sip_listeners();
}

void start_phone() {
    log_line(LOG_GENERAL, 5, "Start");
    close_http_sockets();
    create_http_sockets();
    register_all_identities();
    send_log_level();
    ntp_start_slot(ntp_client::slot_configured, ntp_server);
    start_provisioned_firmware();
}
