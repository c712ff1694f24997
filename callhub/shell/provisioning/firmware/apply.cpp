#include "callhub/shell/provisioning/firmware/apply.h"

#include <string_view>

#include "platform/platform.h"
#include "runtime/containers/slist.h"
#include "runtime/log/log.h"
#include "runtime/loop/descriptor.h"
#include "runtime/string/ascii.h"
#include "runtime/text/lists.h"

str upgrade_version;

namespace {

constexpr str flash_prefix = "/dev/mtd";
constexpr str device_folder = "/dev/"; // the platform opens a flash device by its plain name
constexpr int flash_piece_size = 65536;
constexpr std::string_view kept_on_delete[] = {"callhub", "rc.velk"};

// A name as a path below the persistent directory: backslashes are slashes, and empty and "." components
// go. Empty for a name that could leave the folder, and for one that names the folder itself.
str relative_path(const str& name) {
    if (!str::is_safe_path(name)) return {};
    str path;
    for (const str& component : utils::split_list(name.replace("\\", "/"), '/')) {
        if (component == ".") continue;
        if (!path.empty()) path += '/';
        path += component;
    }
    return path;
}

bool is_kept_on_delete(const str& path) {
    for (std::string_view name : kept_on_delete)
        if (path == str(name)) return true;
    return false;
}

// "/dev/mtd" and a device's plain name, such as "/dev/mtd3" or "/dev/mtdblock2".
bool is_flash_name(const str& name) {
    if (!name.starts_with(flash_prefix)) return false;
    for (int i = flash_prefix.length(); i < name.length(); ++i)
        if (!ascii::is_alnum(name[i])) return false;
    return true;
}

record_outcome written(bool ok) {
    return ok ? record_outcome::applied : record_outcome::failed;
}

record_outcome refuse(const firmware_record& record) {
    log_line(LOG_GENERAL, 1, "Software update: Refusing the name %s", record.name);
    return record_outcome::failed;
}

// The factory's certificate stays; one is written only where there is none.
record_outcome apply_certificate(const firmware_record& record) {
    const str path = str::persistent_path("certificate");
    if (!str::read_file(path, true).empty()) return record_outcome::applied;
    return written(record.data.write_file(path));
}

record_outcome apply_delete(const firmware_record& record) {
    for (const str& name : utils::split_list(record.data, ' ')) {
        const str path = relative_path(name);
        if (path.empty() || is_kept_on_delete(path)) continue;
        const str full = str::persistent_path(path);
        if (str::file_type(full) == str::c_dir)
            remove_tree(full);
        else
            str::remove_file(full, true);
    }
    return record_outcome::applied;
}

record_outcome apply_version(const firmware_record& record) {
    const str installed = str::read_file(str::persistent_path("version"), true);
    if (installed == record.data) {
        log_line(LOG_GENERAL, 8,
                 "Software update: Version %s is already loaded on the system, skipping the update",
                 installed);
        return record_outcome::version_loaded;
    }
    upgrade_version = record.data;
    return record_outcome::applied;
}

// The old program stays in place until the new one is whole on the disk: the file is written, synced and then
// renamed over it.
record_outcome apply_program(const firmware_record& record) {
    if (record.data.write_file(str::persistent_path(record.name), str::program_mode))
        return record_outcome::applied;
    log_line(LOG_GENERAL, 1, "Could not update %s", record.name);
    return record_outcome::failed;
}

// The pages follow as records of their own.
record_outcome apply_page_folder(const firmware_record& record) {
    remove_tree(str::persistent_path(record.name));
    return record_outcome::applied;
}

record_outcome apply_flash(const firmware_record& record) {
    const descriptor device(platform::open_flash(record.name.substr(device_folder.length()).c_str()));
    if (!device.is_open()) {
        log_line(LOG_GENERAL, 1, "Software update: Could not open %s, skipping it", record.name);
        return record_outcome::skipped;
    }
    bool complete = true;
    for (int at = 0; at < record.data.length(); at += flash_piece_size) {
        const str piece = record.data.substr(at, flash_piece_size);
        if (write(device, piece.cbuffer(), piece.length()) != piece.length()) {
            log_line(LOG_GENERAL, 1, "Writing to block device: Could not write %d bytes", piece.length());
            complete = false;
        }
    }
    return written(complete);
}

record_outcome apply_file(const firmware_record& record) {
    const str path = relative_path(record.name);
    if (path.empty()) return refuse(record);
    return written(record.data.write_file(str::persistent_path(path)));
}

struct record_kind {
    std::string_view name;
    record_outcome (*apply)(const firmware_record& record);
};

constexpr record_kind record_kinds[] = {
    {"certificate", apply_certificate}, {"delete", apply_delete},   {"version", apply_version},
    {"voxpipe", apply_program},         {"callhub", apply_program}, {"html", apply_page_folder},
    {"webdeck", apply_page_folder},
};

} // namespace

record_outcome apply_firmware_record(const firmware_record& record) {
    if (!str::is_safe_path(record.name)) return refuse(record);
    for (const record_kind& kind : record_kinds)
        if (record.name == str(kind.name)) return kind.apply(record);
    if (record.name.starts_with(flash_prefix))
        return is_flash_name(record.name) ? apply_flash(record) : refuse(record);
    return apply_file(record);
}

// A listing has a line for each entry: its name, its kind and its size. A name may hold blanks; the last two
// fields are never more than one word each. A link counts as a file, so it is removed and not followed.
void remove_tree(const str& path) {
    for (const str& line : utils::split_list(str::get_dir(path, true), '\n')) {
        const str entry = line.rstrip(str::lws);
        const str kind_and_size = entry.substr(entry.leftstr(entry.rfind(' ')).rfind(' ') + 1);
        const str name = entry.leftstr(entry.length() - kind_and_size.length() - 1);
        if (name.empty()) continue;
        const str full = path + "/" + name;
        if (kind_and_size.get_field(0, ' ') == str::c_dir)
            remove_tree(full);
        else
            str::remove_file(full);
    }
}
