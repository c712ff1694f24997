// Playout: the jitter buffer decoded into 10 ms frames for the voice slot, or the call-progress tone.
#include "voxpipe/channel/channel.h"
#include "voxpipe/codec/samples.h"
#include "voxpipe/tone/audio_frame.h"

namespace {

constexpr int bytes_per_ms = frame_bytes / frame_ms;

// What codec::decode makes of a payload, in bytes of 16-bit samples, so that the channel knows whether a
// frame can be given without decoding ahead.
int decoded_length(int codec_id, int payload_bytes) {
    switch (codec_id) {
    case CODEC_L16: return payload_bytes / sample_bytes * sample_bytes;
    case CODEC_G729: return payload_bytes / g729a_frame_bytes * g729a_frame_samples * sample_bytes;
    case CODEC_GSM:
        if (payload_bytes % gsm_frame_bytes == 0)
            return payload_bytes / gsm_frame_bytes * gsm_frame_samples * sample_bytes;
        return payload_bytes / gsm_wav49_block_bytes * 2 * gsm_frame_samples * sample_bytes;
    case CODEC_G726_32: return payload_bytes * 2 * sample_bytes; // two codes a byte
    case CODEC_TELEPHONE_EVENT: return 0;
    default: return payload_bytes * sample_bytes; // G.711, G.722, and what is taken for PCMU
    }
}

} // namespace

// A payload that is not a whole number of frames leaves a remainder, which the next packet completes.
void channel::play_next_packets() {
    while (playout.length() < frame_bytes) {
        auto next = jitter.take();
        if (!next) return;
        if (next->content.codec == CODEC_TELEPHONE_EVENT) continue;
        const str audio = codec_state.decode(next->content.codec, next->content.payload);
        xr.monitor_jitter_buffer_size(audio.length() / bytes_per_ms * next->waiting);
        if (playout.empty())
            playout = audio;
        else
            playout += audio;
    }
}

str channel::get_samples() {
    play_next_packets();
    if (playout.length() < frame_bytes && !tone.empty()) playout = tone.get_10ms();
    if (playout.length() < frame_bytes) return str();
    const str frame = playout.leftstr(frame_bytes);
    playout = playout.substr(frame_bytes);
    return frame;
}

bool channel::output_available() const {
    if (playout.length() >= frame_bytes || !tone.empty()) return true;
    int bytes = playout.length();
    jitter.foresee([&](const jitter_buffer::packet& packet) {
        bytes += decoded_length(packet.codec, packet.payload.length());
        return bytes < frame_bytes;
    });
    return bytes >= frame_bytes;
}
