#include "callhub/shell/settings/start_script.h"

#include "callhub/shell/settings/registry.h"
#include "callhub/shell/settings/setting_table.h"
#include "runtime/net/mac_address.h"

namespace {

constexpr int mac_text_length = 12;

int version_of(str script) {
    int version = 0;
    while (!script.empty()) {
        const str line = script.get_first_line();
        if (!line.starts_with("#")) continue;
        const str comment = line.lstrip('#').strip(str::lws);
        if (comment.get_field(0, ':').strip(str::lws).icmp("Version"))
            version = comment.get_field(1, ':').strip(str::lws).value();
    }
    return version;
}

} // namespace

str start_script_path() {
    return str::persistent_path("rc.velk");
}

str get_mac_with_dots() {
    return str::sprintf("%s:%s:%s:%s:%s:%s", mac_addr.substr(0, 2), mac_addr.substr(2, 2),
                        mac_addr.substr(4, 2), mac_addr.substr(6, 2), mac_addr.substr(8, 2),
                        mac_addr.substr(10, 2));
}

str start_script_text() {
    str script = str::sprintf("#!/bin/sh\n# Do not change, automatically generated\n# Version: %d\n\n",
                              start_script_version);
    if (telnet_enabled) script += "/telnet/utelnetd&\n";
    script += str::sprintf("ifconfig eth1 hw ether %s\nifconfig eth1 up\nifconfig eth1 0.0.0.0\n",
                           get_mac_with_dots());
    script += "cd /nv\n"
              "if [ ! -f ./callhub ]; then mv callhub* callhub; fi\n"
              "chmod a+rx callhub voxpipe\n"
              "insmod tdmlink.ko\n"
              "mknod /dev/kvt0 c 253 0\n"
              "mknod /dev/kvt1 c 253 1\n"
              "mknod /dev/kvt2 c 253 2\n"
              "mknod /dev/kvt3 c 253 3\n"
              "echo 0 > /proc/sys/kernel/printk\n";
    script +=
        telnet_enabled ? "./voxpipe --tunnel /dev/ttyS0 --debug&\n" : "./voxpipe --tunnel /dev/ttyS0&\n";
    script += "./callhub&\n";
    return script;
}

void write_rc_velk() {
    if (mac_addr.length() != mac_text_length || !mac_addr.starts_with(maker_oui)) return;
    const str script = start_script_text();
    if (script != str::read_file(start_script_path(), true))
        script.write_file(start_script_path(), str::program_mode);
}

void check_rc_velk() {
    const str script = str::read_file(start_script_path());
    if (script.empty() || version_of(script) <= 0) write_rc_velk();
}

void (*clear_address_books)() = nullptr;

void reset_to_default_settings() {
    if (clear_address_books) clear_address_books();
    str::remove_file(settings_file_path());
    telnet_enabled = false;
    write_rc_velk();
}

bool use_static_ip() {
    return use_dhcp == "false";
}
