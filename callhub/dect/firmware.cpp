// The firmware of the module and of the handsets, served block by block. After a reset the module names the
// version it runs; it gets the size of a newer image, or a refusal, and then asks for the image in blocks of
// 128 bytes, each answered with the 16-bit sum of its bytes. Handset images travel the same way while the
// module relays them, several at a time: each transfer is told apart by the selector that the module sends
// with its request and echoes with every block request, so one handset's refusal or repetition leaves the
// others alone.
#include "callhub/dect/base.h"
#include "callhub/dect/frame.h"
#include "callhub/dect/link.h"
#include "callhub/shell/settings/setting_table.h"
#include "runtime/log/log.h"
#include "runtime/string/bytes.h"

namespace {

constexpr int version_length = 43;
constexpr int requests_before_forced_update = 5;
constexpr int announce_timeout_ms = 5000;
constexpr int block_timeout_ms = 10000;
constexpr int firmware_check_ms = 12000;

enum block_status { BLOCK_FAILED = 1, BLOCK_FINISHED = 2 };
constexpr int refused = 1;

struct firmware_files {
    const char* version_file;
    const char* image_file;
};

constexpr firmware_files module_files{"base.txt", "base.bin"};
constexpr firmware_files handset_files{"handset.txt", "handset.bin"};

str read_version(const str& data) {
    return data.leftstr(version_length).rstrip('\0').toupper();
}

// The image is wanted when the version file names another version than the one running, or when the same
// version has been refused five times in a row.
bool needs_update(const str& version, const firmware_files& files) {
    const str line = str::read_file(str::persistent_path(files.version_file), true).get_line(0);
    return (!line.empty() && !version.starts_with(line)) ||
           update_fw.no_need_count >= requests_before_forced_update;
}

int sum_of(const str& bytes) {
    int sum = 0;
    for (int i = 0; i < bytes.length(); ++i) sum += bytes[i];
    return sum & 0xFFFF;
}

int transfer_of(int status) {
    return status >> 4 & 0x0F;
}

} // namespace

void init_dect::dect_request_firmware(int channel, const str& data) {
    reset_timer.clear();
    const str version = read_version(data);
    const bool is_module = version.contains("FTCL");
    const bool is_handset = version.contains("PTCL");
    if (is_handset) ++handset_requests;

    // Another handset's image is announced or on its way.
    const bool loading = state == UPDATE_REQUESTED || state == UPDATE_TRANSFERRING;
    const bool joins = loading && handset_update && is_handset && handset_requests > 1;
    if (state == UPDATE_TRANSFERRING && !joins) {
        log_line(LOG_GENERAL, 5,
                 "Base station is requesting software update again from %s, request ignored, State:%d",
                 version, state);
        if (is_handset) --handset_requests;
        return;
    }

    const int selector = data[version_length] & 0x0F;
    if (!joins) state = UPDATE_REQUESTED;
    handset_update = is_handset;
    if (!is_module && !is_handset) {
        log_line(LOG_GENERAL, 3, "Unrecognized firmware %s, state %d", version, state);
        return refuse_firmware(channel, selector, joins);
    }
    if (is_handset) last_blocks[selector] = -1;

    const firmware_files& files = is_module ? module_files : handset_files;
    if (is_module) {
        if (!base_update_allowed) {
            log_line(LOG_GENERAL, 5,
                     "Upgrade ignored, already upgraded current: %s, base_firmware: %s state %d", version,
                     base_firmware, state);
            return;
        }
        base_firmware = version;
    }

    if (!needs_update(version, files)) {
        ++no_need_count;
        firmware_update_check.callback(rtimestamp::ms2ticks(firmware_check_ms), firmware_check_expired);
        log_line(LOG_GENERAL, 5, "No need to upgrade %s, State:%d", version, state);
        return refuse_firmware(channel, selector, joins);
    }
    image = str::read_file(str::persistent_path(files.image_file), true);
    if (image.empty()) return refuse_firmware(channel, selector, joins);

    no_need_count = 0;
    last_blocks[selector] = -1;
    log_line(LOG_GENERAL, 5, "Request firmware update from version %s, State:%d", version, state);
    firmware_update_check.clear();
    firmware_update.callback(rtimestamp::ms2ticks(announce_timeout_ms), firmware_update_callback);
    cmd_tunnel(channel, DECT_MSG_FIRMWARE_REQUEST,
               byte_writer().u8(selector << 4).u32(image.length()).result());
}

// A handset that joined a running transfer and is refused only gets its answer: the others go on.
void init_dect::refuse_firmware(int channel, int selector, bool joined) {
    cmd_tunnel(channel, DECT_MSG_FIRMWARE_REQUEST, byte_writer().u8(selector << 4 | refused).result());
    if (joined) {
        --handset_requests;
        return;
    }
    firmware_update.clear();
    init();
    if (rfpi.empty()) {
        state = UPDATE_WAITING_RFPI;
        cmd_tunnel(0, DECT_MSG_SPECIAL, byte_writer().u8(DECT_SPECIAL_RFPI).result());
    }
}

void init_dect::dect_update_firmware(int channel, const str& data) {
    firmware_update.clear();
    firmware_update_check.clear();
    if (state != UPDATE_REQUESTED && state != UPDATE_TRANSFERRING) {
        log_line(LOG_GENERAL, 5, "dect_update_firmware in wrong state: %d", state);
        return;
    }
    state = UPDATE_TRANSFERRING;
    const int status = data[0];

    switch (status & 0x0F) {
    case BLOCK_FAILED:
        log_line(LOG_GENERAL, 4, "DECT software update failed");
        init();
        reset_base();
        return;
    case BLOCK_FINISHED:
        log_line(LOG_GENERAL, 4, "DECT software update finished");
        if (!handset_update) {
            init();
            base_update_allowed = false;
        } else if (--handset_requests <= 0) {
            init();
        }
        return;
    default: break;
    }

    const int block = data[1] << 8 | data[2];
    int& last = last_blocks[transfer_of(status)];
    if (block == last) {
        log_line(LOG_GENERAL, 2, "Sequence repetition: force reset base %d", block);
        init();
        reset_base();
        return;
    }
    last = last_block_number = block;
    send_block(channel, data, block);
    block_timer.callback(rtimestamp::ms2ticks(block_timeout_ms), firmware_update_callback);
}

void init_dect::send_block(int channel, const str& data, int block) {
    const int start = block * firmware_block_size;
    const str bytes = start < image.length() ? image.substr(start, firmware_block_size) : str();
    const bool more = start + firmware_block_size < image.length();
    cmd_tunnel(channel, DECT_MSG_FIRMWARE_BLOCK,
               byte_writer()
                   .u8((data[0] & 0xF0) | (more ? 1 : 0))
                   .u8(data[1])
                   .u8(data[2])
                   .bytes(bytes)
                   .u16(sum_of(bytes))
                   .result());
}

void init_dect::firmware_update_callback() {
    init_dect& control = update_fw;
    if (control.state != UPDATE_REQUESTED && control.state != UPDATE_TRANSFERRING) {
        log_line(LOG_GENERAL, 1, "Timeout firmware update in wrong state, state: %d", control.state);
        return;
    }
    log_line(LOG_GENERAL, 1, "Reset base because of firmware update, state %d", control.state);
    control.init();
    control.state = UPDATE_REQUESTED;
    control.reset_base();
}

void dect_firmware_request(int channel, const str& data) {
    update_fw.dect_request_firmware(channel, data);
}

void dect_firmware_block(int channel, const str& data) {
    update_fw.dect_update_firmware(channel, data);
}
