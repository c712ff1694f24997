// The settings file: every registered key in key order, with its permission, so that markings survive a
// restart. Its form is fixed, since provisioning servers and administrators produce and edit it:
//
//   <?xml version="1.0" encoding="utf-8"?>
//   <settings>
//    <phone-settings>
//     <http_port perm="RW">80</http_port>
//     <user_name perm="RW" idx="1">alice</user_name>
//     <asset_id perm="RW" />
//    </phone-settings>
//   </settings>
//
// Lines end in CR LF. A key that begins with a digit (802_1x_username) makes the file not quite XML, and
// passwords stand in it in the clear: the file is readable by its owner alone.
#include "callhub/shell/settings/registry.h"
#include "callhub/shell/settings/settings_document.h"
#include "runtime/log/log.h"
#include "runtime/text/xml_check.h"
#include "runtime/text/xml_tree.h"

namespace {

constexpr str file_head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<settings>\r\n <phone-settings>\r\n";
constexpr str file_tail = " </phone-settings>\r\n</settings>\r\n";
constexpr str permission_attributes[] = {" perm=\"RW\"", " perm=\"R\"", " perm=\"W\""};

} // namespace

str settings_file_path() {
    return str::persistent_path("settings.xml");
}

str setting_container::serialize(bool stored) const {
    str text = file_head;
    for (const auto& [key, entry] : entries_) {
        const bool indexed = !entry.base_name.empty();
        const str& name = indexed ? entry.base_name : key;
        const str index = indexed ? str::sprintf(" idx=\"%s\"", key.substr(entry.base_name.length())) : str();
        const str value = !stored && is_masked(entry) ? setting_mask : value_text(entry);
        const str& permission = permission_attributes[entry.permission];

        if (value.empty())
            text += str::sprintf("  <%s%s%s />\r\n", name, permission, index);
        else
            text += str::sprintf("  <%s%s%s>%s</%s>\r\n", name, permission, index, xml_tree::txt2xml(value),
                                 name);
    }
    text += file_tail;
    return text;
}

bool setting_container::save() const {
    const str text = serialize(true);
    if (text == str::read_file(settings_file_path())) return false;
    if (!text.write_file(settings_file_path(), str::private_mode)) return false;
    if (on_saved) on_saved();
    return true;
}

bool setting_container::file_is_current() const {
    return serialize(true) == str::read_file(settings_file_path(), true);
}

void setting_container::reset_settings() const {
    str().write_file(settings_file_path(), str::private_mode);
}

settings_report apply_settings_xml(setting_container& registry, const str& document, setting_source source) {
    settings_report report;
    const xml_check checked = check_xml_document(document);
    if (!checked) {
        report.refused_file = describe_fault(checked);
        return report;
    }
    const xml_tree root(document, true);
    if (root.get_name() != "settings") {
        report.refused_file = "not a settings file";
        return report;
    }

    for (const xml_tree& group : root.children()) {
        if (group.get_name() != "phone-settings") continue;
        for (const xml_tree& element : group.children()) {
            const str index = element.get_attribute("idx");
            const str key = element.get_name() + index;
            const setting_write written = registry.set_provision(
                element.get_name(), element.get_content(), element.get_attribute("perm"), index, source);
            if (!written) {
                report.refused.push_back(
                    str::sprintf("%s: %s", key, registry.refusal_text(key, written.refusal)));
                continue;
            }
            ++report.stored;
            if (written.changed) report.changed.push_back(key);
        }
    }
    return report;
}

settings_report apply_settings_document(const str& document, setting_source source) {
    settings_report report = apply_settings_xml(settings, document, source);
    if (report.held_settings()) settings.save();
    return report;
}

void log_settings_report(const settings_report& report) {
    if (!report.refused_file.empty())
        log_line(LOG_GENERAL, 2, "Configuration file refused: %s", report.refused_file);
    for (const str& line : report.refused) log_line(LOG_GENERAL, 2, "Setting %s", line);
}

void read_settings_document(const str& content) {
    if (!content.starts_with("<?xml")) {
        log_line(LOG_GENERAL, 3, "Could not process configuration file");
        return;
    }
    log_settings_report(apply_settings_document(content, setting_source::provisioning));
}
