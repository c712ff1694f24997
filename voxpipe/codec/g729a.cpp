/*
 * Wraps libbcg729 channels so that each object owns one, opened in its constructor, closed in its
 * destructor and replaced by init().
 */
#include "voxpipe/codec/g729a.h"

extern "C" { // the library's headers don't say so themselves
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

namespace {

constexpr uint8_t voice_activity_detection_off = 0;

} // namespace

g729a_encoder::g729a_encoder() {
    init();
}

g729a_encoder::~g729a_encoder() {
    if (state_) closeBcg729EncoderChannel(state_);
}

void g729a_encoder::init() {
    // The constructor arrives here with a null state; a later call must close the old channel, or
    // it would leak.
    if (state_) closeBcg729EncoderChannel(state_);
    state_ = initBcg729EncoderChannel(voice_activity_detection_off);
}

void g729a_encoder::encode(const int16_t* samples, uint8_t* frame) {
    // The library reports a length, which is dropped because callers count on fixed 10-byte
    // frames.
    uint8_t length = 0;
    bcg729Encoder(state_, samples, frame, &length);
}

g729a_decoder::g729a_decoder() {
    init();
}

g729a_decoder::~g729a_decoder() {
    if (state_) closeBcg729DecoderChannel(state_);
}

void g729a_decoder::init() {
    if (state_) closeBcg729DecoderChannel(state_);
    state_ = initBcg729DecoderChannel();
}

void g729a_decoder::decode(const uint8_t* frame, int16_t* samples) {
    constexpr uint8_t received = 0, speech_frame = 0, not_rfc3389 = 0;
    bcg729Decoder(state_, frame, g729a_frame_bytes, received, speech_frame, not_rfc3389, samples);
}
