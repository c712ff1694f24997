// G.729 Annex A (RFC 3551 frames of 10 bytes per 10 ms), a thin layer over libbcg729 with voice activity
// detection off. The library is GPL-3, so a build may leave it out (VELK_G729 off): then g729a_built is
// false, the classes hold nothing and no G.729 is offered or accepted.
#pragma once

#include <cstdint>

#ifndef VELK_G729
#define VELK_G729 0
#endif

constexpr bool g729a_built = VELK_G729;
constexpr int g729a_frame_samples = 80;
constexpr int g729a_frame_bytes = 10;

#if VELK_G729

struct bcg729EncoderChannelContextStruct_struct;
struct bcg729DecoderChannelContextStruct_struct;

// One direction of one channel. The state is made at construction and never allocates again.
class g729a_encoder {
public:
    g729a_encoder();
    ~g729a_encoder();
    g729a_encoder(const g729a_encoder&) = delete;
    g729a_encoder& operator=(const g729a_encoder&) = delete;

    void init();                                         // back to the initial state
    void encode(const int16_t* samples, uint8_t* frame); // 80 samples in, 10 bytes out

private:
    bcg729EncoderChannelContextStruct_struct* state_ = nullptr;
};

class g729a_decoder {
public:
    g729a_decoder();
    ~g729a_decoder();
    g729a_decoder(const g729a_decoder&) = delete;
    g729a_decoder& operator=(const g729a_decoder&) = delete;

    void init();
    // Frame erasure and parity errors are never signalled: every frame is taken as received.
    void decode(const uint8_t* frame, int16_t* samples); // 10 bytes in, 80 samples out

private:
    bcg729DecoderChannelContextStruct_struct* state_ = nullptr;
};

#else

class g729a_encoder {
public:
    void init() {}
};

class g729a_decoder {
public:
    void init() {}
};

#endif
