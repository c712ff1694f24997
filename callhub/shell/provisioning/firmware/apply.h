// What a firmware record does once its digest is right: files below the persistent directory are written or
// removed, the two programs replaced, flash partitions written. No name reaches outside the persistent
// directory and the flash devices.
#pragma once

#include "callhub/shell/provisioning/firmware/records.h"

enum class record_outcome {
    applied,
    failed,         // refused, or a write that did not go through
    skipped,        // a flash device that this board does not have: the rest of the update goes on
    version_loaded, // the update's version is the one installed: nothing more is applied
};

record_outcome apply_firmware_record(const firmware_record& record);

// The version that the update brings, from its version record; empty until one differed from the installed.
extern str upgrade_version;

// Removes every file below the folder, leaving the folders themselves.
void remove_tree(const str& path);
