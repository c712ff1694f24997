#include "voxpipe/tdm/devmgr.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/platform.h"
#include "runtime/command/command.h"
#include "runtime/log/log.h"
#include "voxpipe/tone/audio_frame.h"

str tdm_device = "/dev/kvt";
slot_channels channel_audio{};
devmgr devmgrs[slot_count];

namespace {

// The driver may hold up to eight frames; after opening they are read at once and all but the last dropped.
constexpr int backlog_bytes = 8 * frame_bytes;

bool is_channel(int role) {
    return is_call_index(role);
}

// A buffer holds at most three frames: a backlog is dropped rather than delayed.
void add_to(str& buffer, const str& samples) {
    if (buffer.length() > 2 * samples.length()) buffer.clear();
    buffer += samples;
}

} // namespace

void devmgr::init(int slot) {
    node = tdm_device + str(slot);
    clear();
}

void devmgr::clear() {
    primary = secondary = no_channel;
    drop_mixes();
}

void devmgr::drop_mixes() {
    secondary_out.clear();
    to_primary.clear();
    to_secondary.clear();
}

void devmgr::register_channel(int channel) {
    if (!is_channel(primary))
        primary = channel;
    else if (!is_channel(secondary))
        secondary = channel;
    if (fd < 0) open_device();
}

// The secondary moves up when the primary leaves, so that the remaining call is still written to the device.
void devmgr::deregister_channel(int channel) {
    if (primary == channel) {
        primary = secondary;
        secondary = no_channel;
        drop_mixes();
    } else if (secondary == channel) {
        secondary = no_channel;
        drop_mixes();
    }
    if (is_channel(primary)) return;
    close_device();
    clear();
}

void devmgr::open_device() {
    fd.reset(platform::open_voice_slot(node.c_str()));
    log_line(LOG_RTP, 6, "Open %s", node);
    flush = true;
}

void devmgr::close_device() {
    if (fd < 0) return;
    log_line(LOG_RTP, 6, "Close %s", node);
    fd.reset();
}

void devmgr::read_audio() {
    if (fd < 0) return;
    std::array<unsigned char, backlog_bytes> buffer;
    const int count = platform::read_voice_slot(fd, buffer.data(), flush ? backlog_bytes : frame_bytes);
    flush = false;
    if (count == 0) {
        // A device that has hung up stays readable for ever; it is no longer watched until reopened.
        log_line(LOG_RTP, 2, "%s hung up", node);
        close_device();
        return;
    }
    if (count < frame_bytes) {
        log_line(LOG_RTP, 7, "TDM read returned %d", count);
        return;
    }
    recv_device(str(buffer.data() + count - frame_bytes, frame_bytes));
}

void devmgr::recv_device(const str& frame) {
    if (is_channel(primary)) channel_audio.process_audio(primary, mix_audio(frame, to_primary));
    if (is_channel(secondary)) channel_audio.process_audio(secondary, mix_audio(frame, to_secondary));
}

// The secondary's playout is written along with the primary's; while the primary is silent it goes alone.
void devmgr::write_audio() {
    bool primary_played = false;
    if (is_channel(primary)) {
        const str samples = channel_audio.get_samples(primary);
        if (!samples.empty()) {
            send_device(primary, samples);
            primary_played = true;
        }
    }
    if (is_channel(secondary)) {
        const str samples = channel_audio.get_samples(secondary);
        if (!samples.empty()) send_device(secondary, samples);
    }
    if (!primary_played && !secondary_out.empty()) {
        write_device(secondary_out);
        secondary_out.clear();
    }
}

bool devmgr::output_available() const {
    return (is_channel(primary) && channel_audio.output_available(primary)) ||
           (is_channel(secondary) && channel_audio.output_available(secondary));
}

void devmgr::send_device(int channel, const str& samples) {
    if (channel == primary) {
        write_device(mix_audio(samples, secondary_out));
        if (is_channel(secondary)) add_to(to_secondary, samples);
    } else if (channel == secondary) {
        add_to(secondary_out, samples);
        if (is_channel(primary)) add_to(to_primary, samples);
    }
}

void devmgr::write_device(const str& samples) {
    if (fd < 0 || samples.empty()) return;
    [[maybe_unused]] const int written = platform::write_voice_slot(fd, samples.cbuffer(), samples.length());
}

str devmgr::mix_audio(const str& frame, str& pending) {
    if (pending.empty()) return frame;
    const int n = std::min(frame.length(), pending.length());
    str mixed(frame.cbuffer(), frame.length());
    unsigned char* const out = mixed.buffer();
    for (int i = 0; i < n / 2; ++i) {
        const int sum = std::clamp(sample_at(frame, i) + sample_at(pending, i), INT16_MIN, INT16_MAX);
        const auto sample = static_cast<int16_t>(sum);
        std::memcpy(out + 2 * i, &sample, 2);
    }
    pending = pending.substr(n);
    return mixed;
}

void devmgr::tx_clear() {
    if (fd >= 0) platform::voice_slot_request(fd, platform::voice_drop_output);
}
