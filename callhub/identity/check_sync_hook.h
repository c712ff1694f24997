// A PBX's request to re-read the configuration: a SIP NOTIFY with the event "check-sync". The identity that
// receives it answers with the status that provisioning decides, and only then has provisioning carry the
// action out, so that the answer leaves before a restart. Provisioning sits above the identities and fills in
// the hook at start; until it does, no event is a check-sync.
#pragma once

#include <optional>

#include "runtime/string/str.h"

enum class check_sync_action { none, reprovision, reboot };

struct check_sync_decision {
    int status; // of the answer to the NOTIFY
    str reason; // its reason phrase, as PBXs that send check-sync are used to it
    check_sync_action action;
};

struct check_sync_hook {
    // Nothing when the event is no check-sync.
    std::optional<check_sync_decision> (*decide)(int identity, const str& event) = nullptr;
    void (*carry_out)(check_sync_action action) = nullptr;
};
extern check_sync_hook provisioning_check_sync;
