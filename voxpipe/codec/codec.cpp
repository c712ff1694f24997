/*
 * Converts between 16-bit linear samples and RTP payload, choosing the coder by codec number on
 * each call. L16 and G.711 keep nothing between calls, while G.722, G.726, G.729 and GSM run on
 * state held in the codec object, so their audio must pass through in stream order. The helpers
 * here size their output from the input length first and then fill it by position.
 */
#include "voxpipe/codec/codec.h"

#include <algorithm>

#include "voxpipe/codec/g711.h"
#include "voxpipe/codec/samples.h"

namespace {

str encode_l16(sample_reader in) {
    sample_writer out(in.count() * 2);
    for (int i = 0; i < in.count(); ++i) {
        // The sample goes out high byte first, whatever the machine's order: -2 becomes 0xFFFE and
        // is written as FF, FE.
        const auto sample = static_cast<uint16_t>(in[i]);
        out.byte(2 * i, static_cast<uint8_t>(sample >> 8));
        out.byte(2 * i + 1, static_cast<uint8_t>(sample));
    }
    return out.result();
}

str decode_l16(const str& payload) {
    // An odd last byte makes no sample and is dropped.
    const int count = payload.length() / 2;
    sample_writer out(count * sample_bytes);
    for (int i = 0; i < count; ++i)
        out.sample(i, static_cast<int16_t>(payload[2 * i] << 8 | payload[2 * i + 1]));
    return out.result();
}

// G.711 of either law: one byte a sample. The law is a template argument so that its table lookup is
// inlined into the loop.
template <uint8_t (*encode_sample)(int16_t)>
str encode_g711(sample_reader in) {
    sample_writer out(in.count());
    for (int i = 0; i < in.count(); ++i) out.byte(i, encode_sample(in[i]));
    return out.result();
}

template <int16_t (*decode_code)(uint8_t)>
str decode_g711(const str& payload) {
    const uint8_t* const in = payload.cbuffer();
    // Each code byte grows into one 16-bit sample, so the output is twice as long as the payload.
    sample_writer out(payload.length() * sample_bytes);
    for (int i = 0; i < payload.length(); ++i) out.sample(i, decode_code(in[i]));
    return out.result();
}

// The G.722 class takes aligned samples, so they pass through a buffer on the stack.
constexpr int g722_chunk = 160;

str encode_g722(g722& coder, sample_reader in) {
    sample_writer out(in.count());
    for (int done = 0; done < in.count(); done += g722_chunk) {
        int16_t chunk[g722_chunk];
        // The last chunk may be short: 400 samples go through as 160, 160 and 80. The coder's
        // state carries over from chunk to chunk, so the split doesn't show in the result.
        const int count = std::min(in.count() - done, g722_chunk);
        in.copy(done, count, chunk);
        // One byte comes out per sample, so the sample index is also the byte offset.
        coder.encode(count, chunk, out.bytes() + done);
    }
    return out.result();
}

str decode_g722(g722& coder, const str& payload) {
    sample_writer out(payload.length() * sample_bytes);
    for (int done = 0; done < payload.length(); done += g722_chunk) {
        int16_t chunk[g722_chunk];
        const int count = std::min(payload.length() - done, g722_chunk);
        coder.decode(count, chunk, payload.cbuffer() + done);
        // Here the offset counts samples, not bytes, again one for each payload byte.
        out.samples(done, count, chunk);
    }
    return out.result();
}

// Two codes to a byte, the first sample's in the low nibble. Frames have an even number of samples.
str encode_g726(g726& coder, sample_reader in) {
    sample_writer out(in.count() / 2);
    // The bound leaves out an unpaired last sample, for which the output has no byte.
    for (int i = 0; i + 1 < in.count(); i += 2) {
        // Each call adapts the coder, so the two samples are encoded in separate statements:
        // within one expression their order would not be fixed.
        const unsigned first = coder.encode(static_cast<uint16_t>(in[i]));
        const unsigned second = coder.encode(static_cast<uint16_t>(in[i + 1]));
        // Codes 0x3 and then 0xA are packed as 0xA3.
        out.byte(i / 2, static_cast<uint8_t>(second << 4 | first));
    }
    return out.result();
}

str decode_g726(g726& coder, const str& payload) {
    const uint8_t* const in = payload.cbuffer();
    sample_writer out(payload.length() * 2 * sample_bytes);
    for (int i = 0; i < payload.length(); ++i) {
        // The low nibble must be decoded first, in the order the encoder packed it, or the samples
        // swap and the predictor drifts from the sender's.
        out.sample(2 * i, static_cast<int16_t>(coder.decode(in[i] & 0x0F)));
        out.sample(2 * i + 1, static_cast<int16_t>(coder.decode(in[i] >> 4)));
    }
    return out.result();
}

// Whole 10 ms frames only: a remainder is dropped.
str encode_g729([[maybe_unused]] g729a_encoder& coder, [[maybe_unused]] sample_reader in) {
#if VELK_G729
    const int frames = in.count() / g729a_frame_samples;
    sample_writer out(frames * g729a_frame_bytes);
    for (int frame = 0; frame < frames; ++frame) {
        int16_t speech[g729a_frame_samples];
        in.copy(frame * g729a_frame_samples, g729a_frame_samples, speech);
        coder.encode(speech, out.bytes() + frame * g729a_frame_bytes);
    }
    return out.result();
#else
    // A build without G.729 yields no payload here; available() reports that codec as missing.
    return str::null;
#endif
}

str decode_g729([[maybe_unused]] g729a_decoder& coder, [[maybe_unused]] const str& payload) {
#if VELK_G729
    // A payload shorter than one frame gives no samples, and bytes after the last whole frame are
    // ignored.
    const int frames = payload.length() / g729a_frame_bytes;
    sample_writer out(frames * g729a_frame_samples * sample_bytes);
    for (int frame = 0; frame < frames; ++frame) {
        int16_t speech[g729a_frame_samples];
        coder.decode(payload.cbuffer() + frame * g729a_frame_bytes, speech);
        out.samples(frame * g729a_frame_samples, g729a_frame_samples, speech);
    }
    return out.result();
#else
    return str::null;
#endif
}

} // namespace

codec::codec() {
    clear();
}

// The libgsm states are owned through raw pointers, which is why the class can't be copied.
codec::~codec() {
    release_gsm();
}

// Releasing comes first because create_gsm() overwrites the pointers and would leak the old
// states. On the constructor's call they are still null, and release skips them. The G.722 and
// G.726 states are not touched here.
void codec::clear() {
    release_gsm();
    create_gsm();
    g729_encoder_.init();
    g729_decoder_.init();
}

str codec::encode(int codec_id, const str& samples) {
    // Half a GSM frame left from earlier audio would otherwise be joined to later speech when the
    // call returns to GSM.
    if (codec_id != CODEC_GSM && codec_id != CODEC_G722) gsm_framing_.clear();
    const sample_reader in(samples);
    switch (codec_id) {
    case CODEC_L16: return encode_l16(in);
    case CODEC_PCMA: return encode_g711<g711_alaw_encode>(in);
    case CODEC_G729: return encode_g729(g729_encoder_, in);
    // GSM takes the string itself, since it appends the bytes to its framing buffer. From an empty
    // buffer, a first 10 ms frame returns an empty string and the second returns 33 bytes.
    case CODEC_GSM: return encode_gsm(samples);
    case CODEC_G722: return encode_g722(g722_, in);
    // G.726 has one state for each direction, so encoding doesn't disturb the decoder's
    // adaptation.
    case CODEC_G726_32: return encode_g726(g726_encoder_, in);
    default: return encode_g711<g711_ulaw_encode>(in);
    }
}

str codec::decode(int codec_id, const str& payload) {
    switch (codec_id) {
    case CODEC_L16: return decode_l16(payload);
    case CODEC_PCMA: return decode_g711<g711_alaw_decode>(payload);
    case CODEC_G729: return decode_g729(g729_decoder_, payload);
    case CODEC_GSM: return decode_gsm(payload);
    case CODEC_G722: return decode_g722(g722_, payload);
    case CODEC_G726_32: return decode_g726(g726_decoder_, payload);
    // PCMU lands here together with numbers that name no codec, matching encode(), so both
    // directions fall back to the same law.
    default: return decode_g711<g711_ulaw_decode>(payload);
    }
}
