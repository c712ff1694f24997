// Provisioning passes. A pass works through a queue of URLs, one download at a time, and hands each file
// that arrives to process_config_file before it takes the next; a file may add URLs to the queue. Passes
// start from one timer: after start-up, when DHCP applies an address, on request (the refresh timer, a SIP
// check-sync) and again after `pnp_retry` seconds when a pass read no file. The end of the first pass starts
// the telephone proper.
#pragma once

#include "runtime/string/str.h"

extern bool file_processed;                // in this pass; set by process_config_file
extern bool start_phone_pending;           // until the first pass has ended
extern void (*on_first_pass_done)();       // start-up hands it the start of the telephone proper
extern bool request_settings_file_pending; // a re-provisioning that waits for the last call to end

// Whether a call is going on. The call control sets it; without one, no call ever is.
extern bool (*has_active_call)();
inline bool is_call_active() {
    return has_active_call && has_active_call();
}

// Starts a pass after that many seconds, replacing a pending start.
void start_pnp(int seconds);
// A pass at once, and the periodic refresh armed afresh.
void request_settings_file();
// Arms the periodic refresh from `settings_refresh_timer`, or stops it when that is 0 or less.
void start_refresh_settings();

// At the tail of the current pass's queue, unexpanded. A URL is fetched once in a pass, however often files
// name it, so a list that names itself ends.
void queue_download(const str& url);

// The URL that a pass begins with, from the factory data, the settings and DHCP.
str first_provisioning_url();
