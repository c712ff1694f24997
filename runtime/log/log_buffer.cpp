/*
 * Keeps messages in a fixed ring, where a new one overwrites the oldest once all slots are taken,
 * and renders them as HTML on request. The write position and the count together tell where the
 * oldest message lies. Callers test log_check_condition first, since adding a message does not
 * filter.
 */
#include "runtime/log/log_buffer.h"

#include <unistd.h>

#include "runtime/text/html.h"
#include "runtime/time/time_zone.h"
#include "runtime/time/timestamp.h"

// One value for each category; a category added without one would start at 0 and pass only
// failures.
int log_level[log_category_count] = {default_log_level, default_log_level, default_log_level,
                                     default_log_level, default_log_level, default_log_level,
                                     default_log_level, default_log_level, default_log_level,
                                     default_log_level, default_log_level};
bool run_daemon = true;
// Indexed by log_category, so the order must follow the enum.
constinit const str log_category_names[log_category_count] = {
    "General", "RTP", "SIP-Reg", "SIP-Call", "SIP-Other", "HTTP", "DNS", "LDAP", "DECT", "Network", "TLS"};

namespace {

struct log_entry {
    atimestamp time;
    log_category category = LOG_GENERAL;
    int level = 0;
    str text;
    str extra;
};

constexpr int log_capacity = 100;

// Never destroyed, as static destructors may still log.
constinit union immortal_ring {
    constexpr immortal_ring() : entries() {}
    ~immortal_ring() {}

    std::array<log_entry, log_capacity> entries;
} log_ring;

int log_index = 0; // where the next message goes
int log_count = 0;

} // namespace

bool log_check_condition(log_category category, int level) {
    return log_level[category] >= level;
}

void log_add_message(log_category category, int level, const str& text, const str& extra) {
    log_ring.entries[log_index] = {atimestamp::now(), category, level, text, extra};
    log_index = (log_index + 1) % log_capacity;
    if (log_count < log_capacity) ++log_count;

    if (run_daemon) return;
    // Text and line end go out in a single write, and its result is ignored: a lost console line
    // must not disturb the program.
    const str line = text + str::crlf;
    [[maybe_unused]] const auto written = write(STDERR_FILENO, line.cbuffer(), line.length());
}

int log_len() {
    return log_count;
}

// Resets only the positions; the old entries keep their strings until they are overwritten.
void log_clear() {
    log_index = log_count = 0;
}

str get_log_html(int index) {
    if (index < 0 || index >= log_count) return {};
    // Adding the capacity keeps the dividend from going negative. In a full ring with log_index 7,
    // index 0 gives (7 - 100 + 0 + 100) % 100 = 7, the slot to be overwritten next and so the
    // oldest.
    const log_entry& entry = log_ring.entries[(log_index - log_count + index + log_capacity) % log_capacity];
    // Converted when shown, so a changed time zone applies to older messages too.
    const local_time t = zone.get_localtime3(entry.time.get_seconds());

    str rows =
        str::sprintf("<TR><TD class=\"logh\">%d/%02d/%02d&nbsp;%02d:%02d:%02d&nbsp;[%s:%d]: %s</TD></TR>\r\n",
                     t.year, t.month, t.day, t.hour, t.minute, t.second, log_category_names[entry.category],
                     entry.level, get_html_text(entry.text));
    if (!entry.extra.empty())
        rows += str::sprintf("<TR><TD class=\"loga\">%s</TD></TR>\r\n", get_html_text(entry.extra));
    return rows;
}
