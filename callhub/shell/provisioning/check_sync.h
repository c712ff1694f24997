// A PBX's request to re-read the configuration: a SIP NOTIFY with the event "check-sync". The SIP side reads
// the Event header, answers with the status decided here and then carries the action out, in that order, so
// that the answer leaves before a restart.
#pragma once

#include <optional>

#include "runtime/string/str.h"

enum class check_sync_action { none, reprovision, reboot };

struct check_sync_decision {
    int status; // of the answer to the NOTIFY
    str reason; // its reason phrase, as PBXs that send check-sync are used to it
    check_sync_action action;
};

// Nothing when the event is no check-sync. It is honoured only for an identity whose PBX type is "asterisk"
// while `allow_check_sync` is on, else refused with 401. Its "reboot" parameter says what to do: "false"
// re-provisions, "reregister-only" does nothing, and anything else, or none, restarts.
std::optional<check_sync_decision> decide_check_sync(int identity, const str& event);

// A re-provisioning during a call waits for the last call to end; a restart waits half a second, so that the
// answer leaves first.
void carry_out_check_sync(check_sync_action action);
