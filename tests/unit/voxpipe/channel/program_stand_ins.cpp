// What the media process's shell provides to the channel, for as long as the tests are linked without it.
#include <cstdint>

#include "runtime/log/log.h"

int32_t ntp_timediff = 0;

bool log_check_condition(log_category, int) {
    return false;
}

void log_add_message(log_category, int, const str&, const str&) {}
