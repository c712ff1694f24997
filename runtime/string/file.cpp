// Whole files.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "runtime/log/log.h"
#include "runtime/loop/descriptor.h"
#include "runtime/string/str.h"

namespace {

constexpr int read_piece_bytes = 2048; // of a file whose size is unknown
constexpr int write_piece_bytes = 256 * 1024;
constexpr mode_t default_mode = 0666;
constexpr mode_t permission_bits = 07777;

str with_slashes(const str& path) {
    return path.replace("\\", "/");
}

bool examine(const str& path, struct stat& status) {
    return stat(with_slashes(path).c_str(), &status) == 0;
}

str read_known_size(int fd, int size) {
    str content(nullptr, size);
    return read(fd, content.buffer(), size) == size ? content : str();
}

str read_to_end(int fd) {
    str content;
    unsigned char piece[read_piece_bytes];
    for (ssize_t count = 0; (count = read(fd, piece, sizeof piece)) > 0;)
        content.append(piece, static_cast<int>(count));
    return content;
}

void make_parent_folders(const str& path) {
    for (int slash = path.find('/', 1); slash > 0; slash = path.find('/', slash + 1))
        mkdir(path.leftstr(slash).c_str(), ACCESSPERMS);
}

bool write_all(int fd, const str& content) {
    for (int done = 0; done < content.length();) {
        const int piece = std::min(content.length() - done, write_piece_bytes);
        const ssize_t written = write(fd, content.cbuffer() + done, piece);
        if (written <= 0) return false;
        done += static_cast<int>(written);
    }
    return true;
}

bool report_open_failure(const str& path) {
    log_line(LOG_GENERAL, 1, "Could not open %s for writing", path);
    return false;
}

bool report_write_failure(const str& path) {
    log_line(LOG_GENERAL, 1, errno == ENOSPC ? "File system full while writing %s" : "Could not write %s",
             path);
    return false;
}

bool write_in_place(str path, const str& content) {
    descriptor file(open(path.c_str(), O_WRONLY | O_TRUNC));
    if (file < 0) return report_open_failure(path);
    return (write_all(file, content) && close(file.release()) == 0) || report_write_failure(path);
}

// A rename survives a power cut only once its folder has been synced.
void sync_folder_of(const str& path) {
    str folder = path.leftstr(path.rfind('/') + 1) + ".";
    const descriptor handle(open(folder.c_str(), O_RDONLY | O_DIRECTORY));
    if (handle >= 0) fsync(handle);
}

// Renaming over a symbolic link would replace the link and leave its file as it was.
str follow_links(str path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? str(resolved) : path;
}

bool write_and_rename(const str& path, const str& content, int mode) {
    str target = follow_links(path);
    str temporary = target + ".part";
    const bool has_mode = mode != str::keep_mode;

    unlink(temporary.c_str());
    descriptor file(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, has_mode ? mode : default_mode));
    if (file < 0) return report_open_failure(path);
    if (has_mode) fchmod(file, mode);

    const bool replaced = write_all(file, content) && fsync(file) == 0 && close(file.release()) == 0 &&
                          rename(temporary.c_str(), target.c_str()) == 0;
    if (replaced) {
        sync_folder_of(target);
    } else {
        report_write_failure(path);
        unlink(temporary.c_str());
    }
    return replaced;
}

str describe_entry(str path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) status = {};
    return str::sprintf(" %s %d", S_ISDIR(status.st_mode) ? str::c_dir : str::c_file, status.st_size);
}

} // namespace

bool str::is_safe_path(const str& path) {
    return !path.contains_char('\0') && !("/" + with_slashes(path) + "/").contains("/../");
}

str str::persistent_path(const str& name) {
    return platform::persistent_directory() + name;
}

str str::read_file(const str& path, bool quiet) {
    const descriptor file(open(with_slashes(path).c_str(), O_RDONLY));
    if (file < 0) return {};

    struct stat status {};
    if (fstat(file, &status) != 0) {
        if (!quiet) log_line(LOG_GENERAL, 1, "Could not fstat %s", path);
        return {};
    }
    if (status.st_size > max_length) return {};
    // The kernel's own files claim to be empty.
    return status.st_size > 0 ? read_known_size(file, static_cast<int>(status.st_size)) : read_to_end(file);
}

int str::file_size(const str& path) {
    struct stat status {};
    return examine(path, status) ? static_cast<int>(std::min<int64_t>(status.st_size, INT_MAX)) : 0;
}

str str::file_type(const str& path) {
    struct stat status {};
    if (!examine(path, status)) return {};
    if (S_ISDIR(status.st_mode)) return c_dir;
    return S_ISREG(status.st_mode) ? c_file : null;
}

bool str::write_file(const str& path, int mode) const {
    const str target = with_slashes(path);
    if (target.empty()) return report_open_failure(target);
    make_parent_folders(target);

    struct stat old {};
    const bool exists = examine(target, old);
    if (target.starts_with("/proc/") || (exists && !S_ISREG(old.st_mode)))
        return write_in_place(target, *this);
    if (exists && mode == keep_mode) mode = static_cast<int>(old.st_mode & permission_bits);
    return write_and_rename(target, *this, mode);
}

str str::get_dir(const str& path, bool with_details) {
    str folder = with_slashes(path);
    if (folder.length() > 1 && folder.ends_with("/")) folder = folder.leftstr(folder.length() - 1);
    DIR* const directory = opendir(folder.c_str());
    if (!directory) return {};

    str listing;
    while (const dirent* entry = readdir(directory)) {
        const str name = entry->d_name;
        if (name == "." || name == "..") continue;
        listing += name;
        if (with_details) listing += describe_entry(folder + "/" + name);
        listing += crlf;
    }
    closedir(directory);
    return listing;
}

bool str::remove_file(const str& path, bool quiet) {
    if (unlink(str(path).c_str()) == 0) return true;
    if (!quiet) log_line(LOG_GENERAL, 1, "Cannot remove file %s", path);
    return false;
}

bool str::rename_file(const str& from, const str& to) {
    if (rename(str(from).c_str(), str(to).c_str()) == 0) return true;
    log_line(LOG_GENERAL, 1, "Cannot rename file %s to %s", from, to);
    return false;
}
