// Template commands that show the state of the base: its identity, the uptime, settings, log and DNS cache,
// the firmware files' versions, and the values of "load".
#include "callhub/dect/base.h"
#include "callhub/directory/identity_data.h"
#include "callhub/net/dns/dns_resolver.h"
#include "callhub/net/ntp/ntp_client.h"
#include "callhub/shell/settings/product.h"
#include "callhub/shell/settings/registry.h"
#include "callhub/shell/settings/setting_table.h"
#include "callhub/shell/settings/start_script.h"
#include "callhub/web/form_commands.h"
#include "callhub/web/http_request.h"
#include "callhub/web/packet_capture.h"
#include "callhub/web/status_image.h"
#include "callhub/web/template_commands.h"
#include "runtime/log/log_buffer.h"
#include "runtime/text/encoding.h"
#include "runtime/text/html.h"
#include "runtime/time/time_zone.h"
#include "runtime/time/timestamp.h"

namespace {

str true_or_false(bool value) {
    return value ? "true" : "false";
}

bool has_phonebook_entries(const http_request& request) {
    const int identity = session_variable(request, "line").value() - 1;
    return is_identity(identity) && !identities[identity].book.entries.empty();
}

// A name that ssi_load answers from the running state instead of from the settings. A plain
// function pointer is enough because the lambdas in the table capture nothing; an entry that
// depends on the session reads it from the request.
struct load_value {
    std::string_view name;
    str (*value)(const http_request& request);
};

// The table is constant, but its functions read the globals only when called, so the value is the
// one at the moment of the load.
constexpr load_value load_values[] = {
    {"pcap", [](const http_request&) { return true_or_false(pcap); }},
    {"pin_change_prompt_active",
     [](const http_request&) {
         // Both conditions must hold: once base_pin differs from the default, the answer is
         // "false" whatever pin_change_prompt says.
         return true_or_false(base_pin == str(default_base_pin) && pin_change_prompt);
     }},
    {"reboot_required", [](const http_request&) { return true_or_false(reboot_required); }},
    {"dect_registration_mode", [](const http_request&) { return true_or_false(dect_registration_mode); }},
    {"phonebook_entries",
     [](const http_request& request) { return true_or_false(has_phonebook_entries(request)); }},
};

// The first line of a file of the persistent folder, quietly empty when it is missing.
str first_line_of(const char* name) {
    return str::read_file(str::persistent_path(name), true).get_line(0);
}

} // namespace

// Adds nothing to the body: the value lands in a session variable under the name that was asked
// for. That name is words[1] after expansion, and the same expanded name serves for the search and
// for the variable.
int ssi_load(http_request& request, const template_words& words) {
    const str name = request.expand_string(words[1]);
    for (const load_value& entry : load_values) {
        if (name == entry.name) {
            set_session_variable(request, name, entry.value(request));
            return 0;
        }
    }
    // Reached only when no table entry matched, so an entry in load_values hides a setting of the
    // same name.
    set_session_variable(request, name, settings.get_web(name));
    return 0;
}

int ssi_version(http_request& request, const template_words&) {
    request.body += "SIP=" + software_version + " DCM=" + get_html_text(base_firmware);
    return 0;
}

int ssi_rfpi(http_request& request, const template_words&) {
    request.body += utils::bin2hex(rfpi, true);
    return 0;
}

int ssi_mac(http_request& request, const template_words&) {
    request.body += get_mac_with_dots();
    return 0;
}

int ssi_serial(http_request& request, const template_words&) {
    // The whole file is shown here, whereas handset.txt and base.txt give only their first line.
    request.body += get_html_text(str::read_file(str::persistent_path("serial.txt"), true));
    return 0;
}

int ssi_uptime(http_request& request, const template_words&) {
    const int64_t seconds = rtimestamp::now().diff_s(system_start);
    // Each unit is divided out and then wrapped by the next larger one, except the days, which
    // keep growing. For 93784 seconds the four values are 1, 2, 3 and 4: one day, two hours, three
    // minutes and four seconds.
    request.body += str::sprintf("%d %02d:%02d:%02d", seconds / 86400, seconds / 3600 % 24, seconds / 60 % 60,
                                 seconds % 60);
    return 0;
}

int ssi_settings(http_request& request, const template_words&) {
    request.body += get_html_text(settings.serialize(false));
    return 0;
}

int ssi_log(http_request& request, const template_words&) {
    // Rows go out from the highest index down to 0. With an empty log the index starts at -1 and
    // nothing is added.
    for (int index = log_len() - 1; index >= 0; --index) {
        const str row = get_log_html(index);
        // An empty row ends the listing; it isn't skipped, so no lower index is asked for after
        // it.
        if (row.empty()) break;
        request.body += row;
    }
    return 0;
}

int ssi_dnscache(http_request& request, const template_words&) {
    request.body += dns_services.get_html();
    return 0;
}

// The time page after a change: the daylight-saving table is rebuilt and the configured server asked again.
int ssi_reset_time(http_request&, const template_words&) {
    zone.clear_dst_cache();
    ntp_start_slot(ntp_client::slot_configured, ntp_server);
    return 0;
}

int ssi_handset_txt(http_request& request, const template_words&) {
    request.body += get_html_text(first_line_of("handset.txt"));
    return 0;
}

int ssi_base_txt(http_request& request, const template_words&) {
    request.body += get_html_text(first_line_of("base.txt"));
    return 0;
}

int ssi_max_mem(http_request& request, const template_words&) {
    request.body += get_max_memory();
    return 0;
}

int ssi_pcap_number(http_request& request, const template_words&) {
    // The count is read without a look at pcap, so it doesn't depend on whether capture is
    // switched on.
    request.body += str(pcap_buffer.count);
    return 0;
}

int ssi_pcap_size(http_request& request, const template_words&) {
    request.body += str(pcap_buffer.total);
    return 0;
}
