// Files that come from a server or an administrator: provisioning settings files (plain and encrypted),
// the settings document, and firmware update streams (each piece one read of the download). The first byte
// chooses.
#include "callhub/shell/provisioning/config_file.h"
#include "callhub/shell/provisioning/firmware/records.h"
#include "callhub/shell/settings/registry.h"
#include "callhub/shell/settings/setting_table.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const str rest = fuzz_bytes(data + 1, size - 1);
    switch (data[0] % 4) {
    case 0: process_config_file(rest); break;
    case 1: (void)decrypt_config_file(rest); break;
    case 2: read_settings_document(rest); break;
    case 3: {
        firmware_stream stream;
        for (const str& piece : fuzz_pieces(data + 1, size - 1)) {
            stream.append(piece);
            while (const auto record = stream.next(firmware_digest_key)) (void)record->digest_matches();
        }
        break;
    }
    }
    fuzz_run_timers();
    apply_setting_defaults();
    return 0;
}
