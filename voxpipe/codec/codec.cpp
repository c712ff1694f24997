#include "voxpipe/codec/codec.h"

#include <cstring>

#include <gsm.h>

#include "voxpipe/codec/g711.h"

namespace {

constexpr int sample_bytes = 2;
constexpr int gsm_frame_samples = 160;
constexpr int gsm_frame_bytes = 33;
constexpr int gsm_wav49_block_bytes = 65; // two frames: 33 bytes, then 32
constexpr int gsm_frame_samples_bytes = gsm_frame_samples * sample_bytes;

// Samples in a str are in the machine's byte order, but not necessarily aligned.
int16_t sample_at(const uint8_t* bytes, int index) {
    int16_t sample;
    std::memcpy(&sample, bytes + index * sample_bytes, sample_bytes);
    return sample;
}

void put_sample(uint8_t* bytes, int index, int16_t sample) {
    std::memcpy(bytes + index * sample_bytes, &sample, sample_bytes);
}

// A string of `length` bytes, to be filled through the returned pointer.
uint8_t* make_room(str& out, int length) {
    out = str(static_cast<const unsigned char*>(nullptr), length);
    return out.buffer();
}

gsm_state* create_gsm(bool wav49) {
    gsm_state* const state = gsm_create();
    if (wav49) {
        int on = 1;
        gsm_option(state, GSM_OPT_WAV49, &on);
    }
    return state;
}

void destroy_gsm(gsm_state*& state) {
    if (state) gsm_destroy(state);
    state = nullptr;
}

// libgsm refuses a frame without its signature: that frame is heard as silence.
void decode_gsm_frame(gsm_state* state, const uint8_t* frame, int16_t* samples) {
    if (gsm_decode(state, const_cast<gsm_byte*>(frame), samples) < 0)
        std::memset(samples, 0, gsm_frame_samples * sample_bytes);
}

} // namespace

codec::codec() {
    clear();
}

codec::~codec() {
    destroy_gsm(gsm_decoder_);
    destroy_gsm(gsm_wav49_decoder_);
    destroy_gsm(gsm_encoder_);
}

void codec::clear() {
    destroy_gsm(gsm_decoder_);
    destroy_gsm(gsm_wav49_decoder_);
    destroy_gsm(gsm_encoder_);
    gsm_decoder_ = create_gsm(false);
    gsm_wav49_decoder_ = create_gsm(true);
    gsm_encoder_ = create_gsm(false);
    g729_encoder_.init();
    g729_decoder_.init();
}

str codec::encode(int codec_id, const str& samples) {
    if (codec_id != CODEC_GSM && codec_id != CODEC_G722) gsm_framing_.clear();
    const uint8_t* const in = samples.cbuffer();
    const int count = samples.length() / sample_bytes;
    str payload;
    switch (codec_id) {
    case CODEC_L16: {
        uint8_t* const out = make_room(payload, count * sample_bytes);
        for (int i = 0; i < count; ++i) {
            const auto sample = static_cast<uint16_t>(sample_at(in, i));
            out[2 * i] = static_cast<uint8_t>(sample >> 8);
            out[2 * i + 1] = static_cast<uint8_t>(sample);
        }
        break;
    }
    case CODEC_PCMA: {
        uint8_t* const out = make_room(payload, count);
        for (int i = 0; i < count; ++i) out[i] = g711_alaw_encode(sample_at(in, i));
        break;
    }
    case CODEC_G729: {
#if VELK_G729
        const int frames = count / g729a_frame_samples;
        uint8_t* const out = make_room(payload, frames * g729a_frame_bytes);
        for (int frame = 0; frame < frames; ++frame) {
            int16_t speech[g729a_frame_samples];
            std::memcpy(speech, in + frame * sizeof speech, sizeof speech);
            g729_encoder_.encode(speech, out + frame * g729a_frame_bytes);
        }
#endif
        break;
    }
    case CODEC_GSM: payload = encode_gsm(samples); break;
    case CODEC_G722: {
        uint8_t* const out = make_room(payload, count);
        for (int done = 0; done < count;) {
            int16_t chunk[160];
            const int n = std::min(count - done, 160);
            std::memcpy(chunk, in + done * sample_bytes, n * sample_bytes);
            g722_.encode(n, chunk, out + done);
            done += n;
        }
        break;
    }
    case CODEC_G726_32: {
        uint8_t* const out = make_room(payload, count / 2);
        for (int i = 0; i + 1 < count; i += 2) {
            const unsigned first = g726_encoder_.encode(static_cast<uint16_t>(sample_at(in, i)));
            const unsigned second = g726_encoder_.encode(static_cast<uint16_t>(sample_at(in, i + 1)));
            out[i / 2] = static_cast<uint8_t>(second << 4 | first);
        }
        break;
    }
    default: {
        uint8_t* const out = make_room(payload, count);
        for (int i = 0; i < count; ++i) out[i] = g711_ulaw_encode(sample_at(in, i));
        break;
    }
    }
    return payload;
}

str codec::decode(int codec_id, const str& payload) {
    const uint8_t* const in = payload.cbuffer();
    const int length = payload.length();
    str samples;
    switch (codec_id) {
    case CODEC_L16: {
        uint8_t* const out = make_room(samples, length / 2 * sample_bytes);
        for (int i = 0; i < length / 2; ++i)
            put_sample(out, i, static_cast<int16_t>(in[2 * i] << 8 | in[2 * i + 1]));
        break;
    }
    case CODEC_PCMA: {
        uint8_t* const out = make_room(samples, length * sample_bytes);
        for (int i = 0; i < length; ++i) put_sample(out, i, g711_alaw_decode(in[i]));
        break;
    }
    case CODEC_G729: {
#if VELK_G729
        const int frames = length / g729a_frame_bytes;
        uint8_t* const out = make_room(samples, frames * g729a_frame_samples * sample_bytes);
        for (int frame = 0; frame < frames; ++frame) {
            int16_t speech[g729a_frame_samples];
            g729_decoder_.decode(in + frame * g729a_frame_bytes, speech);
            std::memcpy(out + frame * sizeof speech, speech, sizeof speech);
        }
#endif
        break;
    }
    case CODEC_GSM: samples = decode_gsm(payload); break;
    case CODEC_G722: {
        uint8_t* const out = make_room(samples, length * sample_bytes);
        for (int done = 0; done < length;) {
            int16_t chunk[160];
            const int n = std::min(length - done, 160);
            g722_.decode(n, chunk, in + done);
            std::memcpy(out + done * sample_bytes, chunk, n * sample_bytes);
            done += n;
        }
        break;
    }
    case CODEC_G726_32: {
        uint8_t* const out = make_room(samples, length * 2 * sample_bytes);
        for (int i = 0; i < length; ++i) {
            put_sample(out, 2 * i, static_cast<int16_t>(g726_decoder_.decode(in[i] & 0x0F)));
            put_sample(out, 2 * i + 1, static_cast<int16_t>(g726_decoder_.decode(in[i] >> 4)));
        }
        break;
    }
    default: {
        uint8_t* const out = make_room(samples, length * sample_bytes);
        for (int i = 0; i < length; ++i) put_sample(out, i, g711_ulaw_decode(in[i]));
        break;
    }
    }
    return samples;
}

str codec::encode_gsm(const str& samples) {
    gsm_framing_ += samples;
    const int frames = gsm_framing_.length() / gsm_frame_samples_bytes;
    str payload;
    uint8_t* const out = make_room(payload, frames * gsm_frame_bytes);
    for (int frame = 0; frame < frames; ++frame) {
        int16_t speech[gsm_frame_samples];
        std::memcpy(speech, gsm_framing_.cbuffer() + frame * gsm_frame_samples_bytes, sizeof speech);
        gsm_encode(gsm_encoder_, speech, out + frame * gsm_frame_bytes);
    }
    gsm_framing_ = gsm_framing_.substr(frames * gsm_frame_samples_bytes);
    return payload;
}

str codec::decode_gsm(const str& payload) {
    const uint8_t* const in = payload.cbuffer();
    const int length = payload.length();
    str samples;
    int16_t speech[2 * gsm_frame_samples];
    if (length % gsm_frame_bytes == 0) {
        const int frames = length / gsm_frame_bytes;
        uint8_t* const out = make_room(samples, frames * gsm_frame_samples_bytes);
        for (int frame = 0; frame < frames; ++frame) {
            decode_gsm_frame(gsm_decoder_, in + frame * gsm_frame_bytes, speech);
            std::memcpy(out + frame * gsm_frame_samples_bytes, speech, gsm_frame_samples_bytes);
        }
        return samples;
    }

    const int blocks = length / gsm_wav49_block_bytes;
    uint8_t* const out = make_room(samples, blocks * 2 * gsm_frame_samples_bytes);
    for (int block = 0; block < blocks; ++block) {
        // Each block starts a pair afresh, whatever happened to the one before.
        int first_half = 0;
        gsm_option(gsm_wav49_decoder_, GSM_OPT_FRAME_INDEX, &first_half);
        const uint8_t* const frame = in + block * gsm_wav49_block_bytes;
        decode_gsm_frame(gsm_wav49_decoder_, frame, speech);
        decode_gsm_frame(gsm_wav49_decoder_, frame + gsm_frame_bytes, speech + gsm_frame_samples);
        std::memcpy(out + block * sizeof speech, speech, sizeof speech);
    }
    return samples;
}
