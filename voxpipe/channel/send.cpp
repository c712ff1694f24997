// The send path: each 10 ms frame of the handset's voice, with queued DTMF digits put in (as RFC 4733 events
// or as tones), is encoded and packed until a packet time is full.
#include "voxpipe/channel/channel.h"
#include "voxpipe/channel/rtp.h"
#include "voxpipe/tone/audio_frame.h"

namespace {

// A digit takes 50 frames: 60 ms of silence, 380 ms of the digit, 60 ms of silence.
constexpr int digit_frames = 50;
constexpr int first_tone_frame = 6;
constexpr int first_silent_frame_after = 44;
constexpr uint8_t event_end = 0x8A;     // E bit, volume 10
constexpr uint8_t event_ongoing = 0x0A; // volume 10
constexpr int samples_per_ms = 8;

bool in_digit(int frame) {
    return frame >= first_tone_frame && frame < first_silent_frame_after;
}

} // namespace

void channel::send_dtmf(int event) {
    dtmf_queue += static_cast<unsigned char>(event);
}

void channel::process_audio(const str& frame) {
    if (!dtmf_queue.empty()) {
        const int digit = dtmf_queue[0];
        if (dtmf_payload_type > 0 && in_digit(dtmf_frame)) return send_event_frame(digit);
        str replaced = frame;
        replace_with_digit(replaced, digit);
        packet_buffer += codec_state.encode(send_codec, replaced);
    } else {
        packet_buffer += codec_state.encode(send_codec, frame);
    }
    packet_ms += frame_ms;
    if (packet_ms < ptime) return;
    send_rtp(send_payload_type, packet_buffer, true);
    packet_ms = 0;
    packet_buffer.clear();
}

// RFC 4733: one event packet per packet time, each with the event's first timestamp and the duration so
// far; the last three are end packets. Audio packed before the first one is dropped.
void channel::send_event_frame(int digit) {
    packet_ms += frame_ms;
    if (packet_ms >= ptime) {
        const int end = first_silent_frame_after - 3 * (packet_ms / frame_ms);
        const bool last = dtmf_frame >= end;
        const int frames_per_packet = ptime / frame_ms;
        const int n = last ? end : dtmf_frame;
        const int duration =
            samples_per_frame * frames_per_packet * ((n + frames_per_packet - 7) / frames_per_packet);
        const str payload(static_cast<unsigned char>(digit), last ? event_end : event_ongoing,
                          static_cast<unsigned char>(duration >> 8), static_cast<unsigned char>(duration));
        send_rtp(dtmf_payload_type, payload, false);
        packet_ms = 0;
        packet_buffer.clear();
    }
    ++dtmf_frame;
}

void channel::replace_with_digit(str& frame, int digit) {
    str replaced;
    for (int at = 0; at < frame.length(); at += frame_bytes) {
        if (in_digit(dtmf_frame)) {
            replaced += dtmf.get_samples(digit);
        } else {
            replaced += str('\0', frame_bytes);
            dtmf.clear();
        }
        ++dtmf_frame;
    }
    frame = replaced;
    if (dtmf_frame < digit_frames) return;
    dtmf_frame = 0;
    dtmf_queue = dtmf_queue.substr(1);
}

// Before callhub gives an address, packets are built and counted but not sent.
void channel::send_rtp(int payload_type, const str& payload, bool audio) {
    const uint32_t ts = audio ? timestamp : event_timestamp;
    const bool marker = payload_type != last_payload_type;
    last_payload_type = payload_type;

    str packet = write_rtp_header(payload_type, marker, static_cast<uint16_t>(send_seq), ts, ssrc) + payload;
    if (!local_key.empty()) srtp_protect(srtp.send, packet, rtp_header_size, send_seq >> 16, mki, tag_length);
    send_from(fd_rtp4, fd_rtp6, remote_rtp, packet);

    ++packets_sent;
    octets_sent += payload.length();
    ++send_seq;
    timestamp += samples_per_ms * ptime;
    if (audio) event_timestamp = timestamp;
}
