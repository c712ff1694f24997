// Logging. Levels run from 0, a failure, to 9, the trace of a single step.
#pragma once

#include "runtime/string/str.h"

enum log_category {
    LOG_GENERAL,
    LOG_RTP,
    LOG_SIP_REG,
    LOG_SIP_CALL,
    LOG_SIP_OTHER,
    LOG_HTTP,
    LOG_DNS,
    LOG_LDAP,
    LOG_DECT,
    LOG_NETWORK,
    LOG_TLS,
};
constexpr int log_category_count = LOG_TLS + 1;

// Each program defines these two: callhub by linking the log buffer, voxpipe by sending its lines to callhub.
// The second makes no test of its own; `extra` is a longer text to go with the line, such as a whole packet.
bool log_check_condition(log_category category, int level);
void log_add_message(log_category category, int level, const str& text, const str& extra = str::null);

// Formats, as str::sprintf does, only when the line is wanted.
template <class... Arguments>
void log_line(log_category category, int level, const char* format, const Arguments&... arguments) {
    if (log_check_condition(category, level))
        log_add_message(category, level, str::sprintf(format, arguments...));
}
