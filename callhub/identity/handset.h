// The nine handset slots of the radio side and what the base keeps of each: its IPUI, whether the radio
// module reports it as registered, its missed-call count and call lists, and the timer that repeats a
// settings notice until the handset fetches its settings. A handset belongs to the identity whose `user_ipui`
// equals its IPUI; a new IPUI is bound to the first identity that has none.
//
// Slots are 0-8 here and handsets 1-9 in texts. A non-empty IPUI stands in at most one slot.
#pragma once

#include "runtime/containers/slist.h"
#include "runtime/loop/timeout.h"
#include "runtime/string/str.h"

constexpr int handset_count = 9;

inline bool is_handset_slot(int slot) {
    return slot >= 0 && slot < handset_count;
}

// What the identities ask of the radio side: the LED, and the notices that make handsets read their settings
// again. The DECT link fills these in at its start; a call that is not filled in sends nothing.
struct handset_notices {
    void (*led)(bool on) = nullptr;                   // every identity is registered, or not
    void (*slot_changed)(int slot) = nullptr;         // one handset slot
    void (*identity_changed)(int identity) = nullptr; // the handsets of an identity
    void (*hourly)() = nullptr;                       // every handset, once an hour
};
extern handset_notices notices_to_handsets;

// A log-on or log-off that the identity's action URL announces; an empty url announces nothing. The DECT
// side, which reports the registrations, sends it (handle_action_url_handset).
struct handset_announcement {
    str url;
    str event;
    int handset = -1; // slot 0-8
    int identity = -1;
};

class registered_handset {
public:
    static constexpr int resend_repetitions = 2;
    static constexpr int resend_idle = 4; // the resend counter while no repetition runs
    static constexpr int resend_interval_ms = 500;

    str ipui; // 10 upper-case hex digits; empty while unknown
    int logged = 0;
    int missed_calls = 0;
    int resend_counter = resend_idle;
    timeout resend_timer;
    slist<str> missed_list, received_list, dialled_list;

    static void init(); // empties all nine slots
    void clear();       // the call lists stay

    // Each gives what the change announces: a slot that becomes logged on, or off, and a logged-on slot
    // whose IPUI of a known identity arrives only now.
    handset_announcement logged_in(bool on);
    handset_announcement set_ipui(const str& new_ipui, int slot);
    void set_missed_calls(int count);

    void start_resend_settings_timer(int slot);
    void stop_resend_timer();
    static void timeout_resend_settings_change(int slot);

    static int find_ipui_registerd_handset(int identity);
    static void on_action_url(const str& id, const str& host, const str& path, int code, const str& body,
                              const str& content_type);
};

extern registered_handset reg_handsets[handset_count];

int find_hs_by_ipui(const str& ipui); // -1 for an empty text
int find_ipui_registerd_handset(const str& ipui);

// The hourly settings notice to every handset that has an IPUI.
extern timeout resend_settings_change_every_hour;
void start_resend_settings_every_hour();
