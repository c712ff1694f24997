/*
 * Keeps a fixed table of addresses with their failure counts, from which the wait before the next
 * login check is worked out. login_may_be_tried reads the table without changing it; the two note
 * functions record how an attempt ended.
 */
#include "callhub/web/login_throttle.h"

#include <algorithm>

#include "runtime/time/timestamp.h"

namespace {

struct failed_logins {
    str address; // empty: a free entry
    int failures = 0;
    rtimestamp last_failure;
};

failed_logins failed[login_addresses];

bool forgotten(const failed_logins& entry, rtimestamp now) {
    return entry.address.empty() || now.diff_s(entry.last_failure) >= login_failures_forgotten_s;
}

failed_logins* find(const str& address) {
    for (failed_logins& entry : failed)
        if (!entry.address.empty() && entry.address == address) return &entry;
    return nullptr;
}

failed_logins& free_entry(rtimestamp now) {
    failed_logins* oldest = &failed[0];
    for (failed_logins& entry : failed) {
        if (forgotten(entry, now)) return entry;
        if (entry.last_failure < oldest->last_failure) oldest = &entry;
    }
    return *oldest;
}

int64_t wait_ticks(int failures) {
    if (failures < free_login_failures) return 0;
    // Two failures wait 0 s, the third 1 s, the fourth 2 s, the eighth 32 s; the ninth would give
    // 64 s and is cut to 60. The limit of 6 keeps the shift small however many failures follow.
    const int doublings = std::min(failures - free_login_failures, 6); // 2^6 s is past the minute
    return rtimestamp::s2ticks(std::min(first_login_wait_s << doublings, max_login_wait_s));
}

} // namespace

bool login_may_be_tried(const str& address) {
    const rtimestamp now = rtimestamp::now();
    const failed_logins* entry = find(address);
    if (!entry || forgotten(*entry, now)) return true;
    return now.diff_ticks(entry->last_failure) >= wait_ticks(entry->failures);
}

int note_login_failure(const str& address) {
    const rtimestamp now = rtimestamp::now();
    failed_logins* entry = find(address);
    // Entries do not expire by themselves, so an old count is reset here before the new failure is
    // added.
    if (entry && forgotten(*entry, now)) entry->failures = 0;
    if (!entry) {
        // Taken only after find has failed, so an address never holds two entries.
        entry = &free_entry(now);
        *entry = {address, 0, now};
    }
    ++entry->failures;
    entry->last_failure = now;
    return static_cast<int>(wait_ticks(entry->failures) / rtimestamp::ticks_per_second);
}

void note_login_success(const str& address) {
    failed_logins* entry = find(address);
    if (entry) *entry = {};
}

void forget_login_failures() {
    for (failed_logins& entry : failed) entry = {};
}
