// What provisioning makes of a check-sync NOTIFY: the answer, and the action that follows it once the answer
// has left. The identities reach these through `provisioning_check_sync`, which start-up sets.
#pragma once

#include <optional>

#include "callhub/identity/check_sync_hook.h"
#include "runtime/string/str.h"

// Nothing when the event is no check-sync. It is honoured only for an identity whose PBX type is "asterisk"
// while `allow_check_sync` is on, else refused with 401. Its "reboot" parameter says what to do: "false"
// re-provisions, "reregister-only" does nothing, and anything else, or none, restarts.
std::optional<check_sync_decision> decide_check_sync(int identity, const str& event);

// A re-provisioning during a call waits for the last call to end; a restart waits half a second, so that the
// answer leaves first.
void carry_out_check_sync(check_sync_action action);
