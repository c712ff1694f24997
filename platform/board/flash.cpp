#include <fcntl.h>
#include <limits.h>
#include <stdio.h>

#include "platform/platform.h"

int platform::open_flash(const char* device) {
    char path[PATH_MAX];
    if (snprintf(path, sizeof path, "/dev/%s", device) >= static_cast<int>(sizeof path)) return -1;
    return open(path, O_WRONLY);
}
