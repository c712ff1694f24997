#include "callhub/shell/provisioning/config_file.h"

#include <string_view>

#include "callhub/security/rc4.h"
#include "callhub/shell/provisioning/pnp.h"
#include "callhub/shell/settings/language.h"
#include "callhub/shell/settings/setting_table.h"
#include "runtime/log/log.h"
#include "runtime/net/mac_address.h"
#include "runtime/text/encoding.h"
#include "runtime/text/xml_check.h"
#include "runtime/text/xml_tree.h"

void (*add_provisioned_contact)(int identity, const str& name, const str& number) = nullptr;

namespace {

constexpr int identity_number_digits = 4; // the end of a phone-book item's context that is read

str key_middle(bool second_form) {
    if (second_form && !tftp_secret.empty()) return tftp_secret;
    return utils::hex2bin(config_file_key);
}

void apply_firmware(const xml_tree& root) {
    for (const xml_tree& child : root.children())
        if (child.get_name() == "firmware") provisioned_firmware = child.get_content().strip(str::lws);
}

void apply_file_list(const xml_tree& root) {
    for (const xml_tree& child : root.children()) {
        if (child.get_name() != "file") continue;
        const str url = child.get_attribute("url");
        if (!url.empty()) queue_download(url);
    }
}

// The last four bytes of the context are the identity's number, such as "2" or "  9". A longer word names
// none: "line2" reads "ine2", which is 0.
void add_phone_book_item(const xml_tree& item) {
    const str context = item.get_attribute("context");
    const int identity_number = context.rightstr(identity_number_digits).value();
    const str name = item.get_attribute("name");
    const str number = item.get_attribute("number");
    if (name.empty() || number.empty() || identity_number < 1 || identity_number > identity_count) return;
    if (add_provisioned_contact) add_provisioned_contact(identity_number - 1, name, number);
}

void apply_phone_book(const xml_tree& root) {
    for (const xml_tree& child : root.children())
        if (child.get_name() == "item") add_phone_book_item(child);
}

struct production_file {
    std::string_view element;
    std::string_view file;
    int mode;
};

// The private key is read by nobody but us.
constexpr production_file production_files[] = {
    {"mac", "mac.txt", str::keep_mode},
    {"serial", "serial.txt", str::keep_mode},
    {"rfpi", "rfpi.txt", str::keep_mode},
    {"certificate", "certificate.txt", str::keep_mode},
    {"privatekey", "privatekey.txt", str::private_mode},
};

void apply_production(const xml_tree& root) {
    for (const xml_tree& child : root.children())
        for (const production_file& entry : production_files)
            if (child.get_name() == entry.element)
                child.get_content().write_file(str::persistent_path(str(entry.file)), entry.mode);
}

settings_report refused(const str& why) {
    settings_report report;
    report.refused_file = why;
    return report;
}

settings_report apply_xml_file(const str& document, setting_source source) {
    const xml_check checked = check_xml_document(document);
    if (!checked) return refused(describe_fault(checked));
    const xml_tree root(document, true);
    const str& kind = root.get_name();
    if (kind == "settings") return apply_settings_document(document, source);
    if (source == setting_source::upload) return refused("not a settings file");

    if (kind == "firmware-settings")
        apply_firmware(root);
    else if (kind == "setting-files")
        apply_file_list(root);
    else if (kind == "phrases")
        apply_phrase_document(document);
    else if (kind == "tbook")
        apply_phone_book(root);
    else if (kind == "production")
        apply_production(root);
    return {};
}

} // namespace

str decrypt_config_file(const str& content) {
    const bool second_form = content.starts_with(encrypted_secret_prefix);
    if (!second_form && !content.starts_with(encrypted_prefix)) return content;

    log_line(LOG_GENERAL, 5, "Received encrypted file");
    cipher_rc4 cipher;
    cipher.setup(mac_addr + key_middle(second_form) + mac_addr);
    return cipher.encrypt(content.substr(encrypted_prefix.length()));
}

settings_report process_config_file(const str& content, setting_source source) {
    const str plain = decrypt_config_file(content);
    file_processed = true;
    settings_report report;
    if (plain.starts_with("<?xml")) {
        report = apply_xml_file(plain, source);
    } else if (source == setting_source::upload) {
        report = refused("not a settings file");
    } else if (plain.starts_with(utf8_byte_order_mark)) {
        apply_phrase_list(plain);
    } else {
        log_line(LOG_GENERAL, 3, "Could not process configuration file");
    }
    if (source == setting_source::provisioning) log_settings_report(report);
    return report;
}
