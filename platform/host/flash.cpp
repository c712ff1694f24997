#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>

#include "platform/platform.h"

int platform::open_flash(const char* device) {
    char path[PATH_MAX];
    const int folder_length = snprintf(path, sizeof path, "%sflash", persistent_directory());
    if (folder_length >= static_cast<int>(sizeof path)) return -1;
    mkdir(path, 0755);
    if (snprintf(path + folder_length, sizeof path - folder_length, "/%s", device) >=
        static_cast<int>(sizeof path) - folder_length)
        return -1;
    return open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
}
