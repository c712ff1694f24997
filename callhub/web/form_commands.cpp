// The form commands: the first key of the table that a form carries with a value runs, and the page is sent
// again with what the command left in the session variables. The loop test and the firmware update answer
// later, through send_result, with the connection and page of the reply key "<id> <page>".
#include "callhub/web/form_commands.h"

#include <string_view>

#include "callhub/dect/base.h"
#include "callhub/dect/frame.h"
#include "callhub/dect/handset_info.h"
#include "callhub/dect/link.h"
#include "callhub/dect/screenshot.h"
#include "callhub/directory/identity_data.h"
#include "callhub/identity/device_ids.h"
#include "callhub/identity/handset.h"
#include "callhub/identity/registration.h"
#include "callhub/net/dns/dns_resolver.h"
#include "callhub/net/ntp/ntp_client.h"
#include "callhub/shell/command_link.h"
#include "callhub/shell/provisioning/firmware/update.h"
#include "callhub/shell/provisioning/pnp.h"
#include "callhub/shell/settings/language.h"
#include "callhub/shell/settings/registry.h"
#include "callhub/shell/settings/setting_table.h"
#include "callhub/shell/settings/start_script.h"
#include "callhub/web/handset_lists.h"
#include "callhub/web/http_request.h"
#include "callhub/web/packet_capture.h"
#include "callhub/web/rss_edit_state.h"
#include "callhub/web/sessions.h"
#include "runtime/log/log.h"
#include "runtime/log/log_buffer.h"
#include "runtime/text/encoding.h"
#include "runtime/time/time_zone.h"

bool reboot_required = false;
timeout web_reboot_timer;

namespace {

constexpr int reboot_delay_s = 3;
constexpr int pcm_test_wait_s = 3;
constexpr int named_changes_max = 5; // a save report names as many changes, and counts more

struct command_context {
    http_request& request;
    form_fields& fields;
    smap<str, str>& variables;
};

// What a command leaves: whether the page goes out now.
enum class reply { page, deferred };

bool has_form_value(const form_fields& fields, const char* key) {
    const str* value = fields.lookup(str(key));
    return value && !value->empty();
}

// The page without its leading slash, as send_result serves it.
str reply_key(const smap<str, str>& variables) {
    return str::sprintf("%s %s", variables.get("id"), variables.get("filename").lstrip('/'));
}

// "a:b  c:d e:f": three lists separated by blanks, each by ':'; runs of separators count as one.
str list_item(const str& lists, int list, int index) {
    const str words = lists.strip(" ");
    int word = 0, at = 0;
    str current;
    for (;;) {
        while (at < words.length() && words[at] == ' ') ++at;
        const int end = words.find(' ', at);
        current = words.substr(at, (end < 0 ? words.length() : end) - at);
        if (word == list || end < 0) break;
        at = end;
        ++word;
    }
    if (word != list) return str();
    int item = 0;
    at = 0;
    for (;;) {
        while (at < current.length() && current[at] == ':') ++at;
        if (at >= current.length()) return str();
        const int end = current.find(':', at);
        if (item == index) return current.substr(at, (end < 0 ? current.length() : end) - at);
        if (end < 0) return str();
        at = end;
        ++item;
    }
}

// A key that is no setting is part of the form ("save", the confirmation fields, "editidx"), not a fault.
void note_write(settings_report& report, const str& key, setting_write written) {
    if (written) {
        ++report.stored;
        if (written.changed) report.changed.push_back(key);
    } else if (written.refusal != setting_refusal::unknown_key)
        report.refused.push_back(str::sprintf("%s: %s", key, settings.refusal_text(key, written.refusal)));
}

// A password that a page shows is the mask, which keeps it; an empty field matched by an empty confirmation
// clears it. The walk runs to the end of the lists, so that clearing one password does not drop the changes
// to those after it.
void save_passwords(const form_fields& fields, const str& lists, settings_report& report) {
    read_status = false;
    for (int i = 0;; ++i) {
        const str field = list_item(lists, 0, i), confirmation = list_item(lists, 1, i);
        const str key = list_item(lists, 2, i);
        if (field.empty() && confirmation.empty() && key.empty()) return;
        const str password = field.empty() ? str() : fields.get(field);
        const str confirmed = confirmation.empty() ? str() : fields.get(confirmation);
        if (!key.empty() && password == confirmed) {
            bool changed = false;
            const setting_write written = settings.set_web(key, password, changed);
            note_write(report, key, written);
            // The mask kept the stored PIN, which the module has already.
            if (written && key == "base_pin" && password != setting_mask) dect_set_base_pin(base_pin);
        }
    }
}

// False when the feed found no slot to go to.
bool store_rss_url(const form_fields& fields, str& pending_name, const str& url) {
    const int identity = fields.get("reregister").value() - 1;
    if (!is_identity(identity)) return false;
    if (rss_edit_pending) {
        rss_edit_pending = false;
        const int slot = fields.get("editidx").value() - 1;
        const bool valid = check_rss_list(identity, slot);
        if (valid) rss_list[identity][slot] = {pending_name, url};
        pending_name.clear();
        return valid;
    }
    for (rss_slot& feed : rss_list[identity]) {
        if (!feed.name.empty()) continue;
        feed = {pending_name, url};
        pending_name.clear();
        return true;
    }
    return false;
}

// What storing the fields changed, for the steps that follow it.
struct stored_changes {
    bool handsets = false; // a setting took a new value, which the handsets hear of
    bool shown = false;    // a setting took a new value that the pages show: not a password
    bool incoming = false; // an identity's extra handsets
    settings_report report;
};

stored_changes store_fields(const form_fields& fields) {
    stored_changes changes;
    str pending_rss_name;
    for (const auto& [key, value] : fields) {
        if (key == "reregister" || key == "network" || key == "time" || key == "loglevel") continue;
        if (key == "passwords") {
            save_passwords(fields, value, changes.report);
        } else if (key == "pin_change_prompt") {
            pin_change_prompt = value.value() == 0;
        } else if (key == "user_rss_name") {
            pending_rss_name = value;
        } else if (key == "user_rss_url") {
            if (store_rss_url(fields, pending_rss_name, value)) {
                ++changes.report.stored;
                changes.report.changed.push_back(key);
            } else
                changes.report.refused.push_back(str::sprintf("%s: no free feed slot for it", key));
        } else if (key == "handset" || key == "base") {
            if (value.write_file(str::persistent_path(key + ".txt"))) {
                ++changes.report.stored;
                changes.report.changed.push_back(key + ".txt");
            } else
                changes.report.refused.push_back(str::sprintf("%s.txt: could not be written", key));
        } else {
            if (key.starts_with("user_add_incoming")) changes.incoming = true;
            bool changed = false;
            const str before = settings.get_web(key);
            note_write(changes.report, key, settings.set_web(key, value, changed));
            if (settings.get_web(key) != before) changes.shown = true;
            if (changed) {
                changes.handsets = true;
                handle_action_url_setting_changed(key);
            }
            if (key == "language") init_lang();
        }
    }
    return changes;
}

// The fields "reregister", "network", "time" and "loglevel" name what the page's change reaches beyond the
// settings file.
void apply_stored(const form_fields& fields, const stored_changes& changes) {
    const int identity = fields.get("reregister").value() - 1;
    if (changes.incoming) {
        clear_default_ipui_from_incoming_ipuis(identity);
        clear_duplicate_incoming_ipuis(identity);
        sort_add_incoming_ipuis(identity);
    }
    settings.save();
    start_refresh_settings();
    if (changes.handsets) send_settings_change_for_all_hs();
    if (!fields.get("reregister").empty() && is_identity(identity)) registrations[identity].setting_changed();
    if (!fields.get("network").empty()) {
        write_rc_velk();
        // Passwords take effect at once: only another setting of the page that took a new value asks for a
        // restart.
        if (changes.shown) reboot_required = true;
        ntp_start_slot(ntp_client::slot_configured, ntp_server);
    }
    if (!fields.get("loglevel").empty()) send_log_level();
    if (!fields.get("time").empty()) {
        set_timezone();
        settings.save();
    }
}

// What was taken counts as saved only once the settings file holds it; until then it is in force only
// until the next start.
void check_written(settings_report& report) {
    report.unsaved = !settings.file_is_current();
}

reply save_settings(command_context& context) {
    stored_changes changes = store_fields(context.fields);
    apply_stored(context.fields, changes);
    check_written(changes.report);
    report_to_page(changes.report, context.variables);
    return reply::page;
}

reply clear_log(command_context& context) {
    if (has_form_value(context.fields, "clear")) log_clear();
    return reply::page;
}

reply clear_dns(command_context& context) {
    if (has_form_value(context.fields, "clear")) dns_services.clear();
    return reply::page;
}

reply address_book(command_context& context) {
    const settings_report report = form_address_book(context.fields);
    if (!report.tells_nothing()) report_to_page(report, context.variables);
    return reply::page;
}

reply upload_settings(command_context& context) {
    settings_report report = form_upload_settings(context.fields);
    if (report.held_settings()) check_written(report);
    if (!report.tells_nothing()) report_to_page(report, context.variables);
    return reply::page;
}

reply delete_address(command_context& context) {
    form_delete_address(context.fields);
    return reply::page;
}

reply open_registration(command_context&) {
    dect_set_registration_open();
    return reply::page;
}

reply delete_registrations(command_context&) {
    dect_delete_registrations();
    for (registered_handset& handset : reg_handsets) handset.clear();
    return reply::page;
}

reply reset_module(command_context&) {
    update_fw.reset_base();
    return reply::page;
}

void pcm_test_timeout() {
    log_line(LOG_DECT, 1, "Loop test failed (no DCM answer)");
    smap<str, str> variables;
    variables.insert("result", "0");
    http_request::send_result(pcm_test_args.get_field(0, ' ').value(), pcm_test_args.get_field(1, ' '),
                              variables);
}

void start_pcm_test(smap<str, str>& variables) {
    http_request::hold_for_result(variables.get("id").value());
    pcm_test_args = reply_key(variables);
    log_line(LOG_GENERAL, 9, "Initiating PCM Test");
    str data;
    data += static_cast<char>(DECT_SPECIAL_PCM_TEST);
    data += '\0';
    cmd_tunnel(0, DECT_MSG_SPECIAL, data);
    pcm_test_timer.callback(rtimestamp::s2ticks(pcm_test_wait_s), pcm_test_timeout);
}

reply pcm_test(command_context& context) {
    start_pcm_test(context.variables);
    return reply::deferred;
}

reply locate_handsets(command_context&) {
    dect_page_handset(0, true);
    return reply::page;
}

// An update during an update is refused with the page and the result "false", so the browser is not left
// waiting for an answer that never comes.
reply update_firmware(command_context& context) {
    if (upgrade_active) {
        log_line(LOG_GENERAL, 4, "Software upgrade in progress, ignoring new upgrade request");
        context.variables.insert("result", "false");
        context.request.page_status = "400 Bad Request";
        return reply::page;
    }
    str::remove_file(str::persistent_path("version"));
    http_request::hold_for_result(context.request.id);
    perform_software_upgrade(reply_key(context.variables), context.fields.get("url"));
    return reply::deferred;
}

reply reboot_later(command_context& context) {
    web_reboot_timer.callback(rtimestamp::s2ticks(reboot_delay_s), [] { reboot_system(); });
    context.variables.insert("result", "reboot");
    return reply::page;
}

// Only a handset 1-9 is asked: another number would reach the module as a request for no handset.
reply request_screenshot(command_context& context) {
    const int handset = context.fields.get("handset").value();
    if (is_handset_number(handset)) dect_request_screenshot(handset - 1);
    return reply::page;
}

reply set_rfpi(command_context& context) {
    update_fw.dect_set_rfpi(utils::hex2bin(context.fields.get("rfpi")));
    return reply::page;
}

reply start_capture(command_context&) {
    pcap_init();
    return reply::page;
}

reply stop_capture(command_context&) {
    pcap_close();
    return reply::page;
}

reply show_address(command_context& context) {
    form_show_address(context.fields, context.variables);
    return reply::page;
}

// The start script loses its telnet daemon too, so a reset base is closed to the network as a new one is.
reply factory_reset(command_context&) {
    settings.reset_settings();
    telnet_enabled = false;
    write_rc_velk();
    dect_delete_registrations();
    for (registered_handset& handset : reg_handsets) handset.clear();
    identity_data::clear_adrbooks();
    reboot_system();
    return reply::page;
}

reply delete_rss(command_context& context) {
    const int identity = context.fields.get("delrss").value() - 1;
    const int slot = context.fields.get("idx").value() - 1;
    if (check_rss_list(identity, slot)) {
        rss_slot* feeds = rss_list[identity];
        feeds[slot] = {};
        for (int i = 0; i < rss_feed_count - 1; ++i) {
            if (!feeds[i].name.empty()) continue;
            for (int j = i + 1; j < rss_feed_count; ++j) {
                if (feeds[j].name.empty()) continue;
                feeds[i] = feeds[j];
                feeds[j] = {};
                break;
            }
        }
    }
    settings.save();
    return reply::page;
}

reply edit_rss(command_context& context) {
    rss_edit_slot = context.fields.get("idx").value();
    rss_edit_identity = context.fields.get("editrss").value();
    rss_edit_pending = true;
    if (check_rss_list(rss_edit_identity - 1, rss_edit_slot - 1)) {
        const rss_slot& feed = rss_list[rss_edit_identity - 1][rss_edit_slot - 1];
        context.variables.insert("user_rss_name", feed.name);
        context.variables.insert("user_rss_url", feed.url);
    }
    return reply::page;
}

// No page of this software controls a device or reads a /proc file, so both allow-lists are empty and the
// two commands only send the page again.
reply device_control(command_context&) {
    return reply::page;
}

reply read_proc(command_context&) {
    return reply::page;
}

struct form_command {
    const char* key;
    reply (*run)(command_context& context);
    bool changes = true; // the base, or state that later requests see; "editadr" and "proc" merely show
};

// The order is the precedence: one command runs per form.
constexpr form_command form_commands[] = {
    {"save", save_settings},
    {"log", clear_log},
    {"dns", clear_dns},
    {"adrbook", address_book},
    {"settings", upload_settings},
    {"deladr", delete_address},
    {"openreg", open_registration},
    {"delreg", delete_registrations},
    {"reset_dcm", reset_module},
    {"pcm_test", pcm_test},
    {"locate_handsets", locate_handsets},
    {"update", update_firmware},
    {"reboot", reboot_later},
    {"screenshot", request_screenshot},
    {"rfpi", set_rfpi},
    {"editadr", show_address, false},
    {"start_pcap", start_capture},
    {"stop_pcap", stop_capture},
    {"reset_to_factory", factory_reset},
    {"delrss", delete_rss},
    {"editrss", edit_rss},
    {"ioctl", device_control},
    {"proc", read_proc, false},
};

// What took a new value, named while the names fit on a line, else counted.
str changed_names(const settings_report& report) {
    if (report.changed.size() > named_changes_max) return str::sprintf("%d changes", report.changed.size());
    str names;
    for (const str& name : report.changed) names += (names.empty() ? "" : ", ") + name;
    return names;
}

} // namespace

void report_to_page(const settings_report& report, smap<str, str>& variables) {
    str lines = report.refused_file;
    for (const str& line : report.refused) lines += (lines.empty() ? "" : "\n") + line;
    const bool taken = report.refused_file.empty() && (report.stored > 0 || report.refused.empty());
    variables.insert("saved", taken && !report.unsaved ? str::t : str::f);
    variables.insert("unsaved", taken && report.unsaved ? str::t : str::f);
    variables.insert("stored", taken ? changed_names(report) : str());
    variables.insert("refused", lines.empty() ? str::f : str::t);
    variables.insert("refusals", lines);
}

// A command that changes something runs only from a POST: a GET that names one gets the page alone.
void http_request::post_file(const str& path, form_fields& fields, form_use use) {
    static smap<str, str> no_session;
    smap<str, str>& variables = session ? session->variables : no_session;
    command_context context{*this, fields, variables};
    for (const form_command& command : form_commands) {
        if (!has_form_value(fields, command.key)) continue;
        if (command.changes && use != form_use::change) {
            log_line(LOG_HTTP, 3, "Form command %s refused: it changes the base and came without a POST",
                     command.key);
            break;
        }
        if (command.run(context) == reply::deferred) return;
        break;
    }
    get_file(path, str::null, false);
}
