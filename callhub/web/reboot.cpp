#include <unistd.h>

#include "callhub/web/http_request.h"
#include "platform/platform.h"
#include "runtime/log/log.h"

void reboot_system() {
    for (int i = 0; i < 3; ++i) sync();
    platform::restart();
    log_line(LOG_GENERAL, 1, "Reboot failed");
}
