// GSM 06.10 full rate through libgsm: 33-byte frames, and the 65-byte WAV49 blocks of two frames that some
// peers send.
#include <gsm.h>

#include "voxpipe/codec/codec.h"
#include "voxpipe/codec/samples.h"

namespace {

constexpr int frame_sample_bytes = gsm_frame_samples * sample_bytes;

gsm_state* new_state(bool wav49) {
    gsm_state* const state = gsm_create();
    if (wav49) {
        int on = 1;
        gsm_option(state, GSM_OPT_WAV49, &on);
    }
    return state;
}

void release(gsm_state*& state) {
    if (state) gsm_destroy(state);
    state = nullptr;
}

// libgsm refuses a frame without its signature and leaves the samples as they were: they become silence.
void decode_frame(gsm_state* state, const uint8_t* frame, int16_t* samples) {
    if (gsm_decode(state, const_cast<gsm_byte*>(frame), samples) < 0)
        std::memset(samples, 0, frame_sample_bytes);
}

} // namespace

void codec::create_gsm() {
    gsm_decoder_ = new_state(false);
    gsm_wav49_decoder_ = new_state(true);
    gsm_encoder_ = new_state(false);
}

void codec::release_gsm() {
    release(gsm_decoder_);
    release(gsm_wav49_decoder_);
    release(gsm_encoder_);
}

// 10 ms frames wait in the framing buffer until they make a 20 ms GSM frame.
str codec::encode_gsm(const str& samples) {
    gsm_framing_ += samples;
    const sample_reader in(gsm_framing_);
    const int frames = in.count() / gsm_frame_samples;
    sample_writer out(frames * gsm_frame_bytes);
    for (int frame = 0; frame < frames; ++frame) {
        int16_t speech[gsm_frame_samples];
        in.copy(frame * gsm_frame_samples, gsm_frame_samples, speech);
        gsm_encode(gsm_encoder_, speech, out.bytes() + frame * gsm_frame_bytes);
    }
    gsm_framing_ = gsm_framing_.substr(frames * frame_sample_bytes);
    return out.result();
}

// A payload of whole 33-byte frames is plain GSM; anything else is taken as WAV49 blocks.
str codec::decode_gsm(const str& payload) {
    const uint8_t* const in = payload.cbuffer();
    int16_t speech[2 * gsm_frame_samples];
    if (payload.length() % gsm_frame_bytes == 0) {
        const int frames = payload.length() / gsm_frame_bytes;
        sample_writer out(frames * frame_sample_bytes);
        for (int frame = 0; frame < frames; ++frame) {
            decode_frame(gsm_decoder_, in + frame * gsm_frame_bytes, speech);
            out.samples(frame * gsm_frame_samples, gsm_frame_samples, speech);
        }
        return out.result();
    }

    const int blocks = payload.length() / gsm_wav49_block_bytes;
    sample_writer out(blocks * 2 * frame_sample_bytes);
    for (int block = 0; block < blocks; ++block) {
        // Each block starts with its first half, whatever became of the block before.
        int first_half = 0;
        gsm_option(gsm_wav49_decoder_, GSM_OPT_FRAME_INDEX, &first_half);
        const uint8_t* const frame = in + block * gsm_wav49_block_bytes;
        decode_frame(gsm_wav49_decoder_, frame, speech);
        decode_frame(gsm_wav49_decoder_, frame + gsm_frame_bytes, speech + gsm_frame_samples);
        out.samples(block * 2 * gsm_frame_samples, 2 * gsm_frame_samples, speech);
    }
    return out.result();
}
