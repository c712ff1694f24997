// Each media channel's codecs: a `codec` turns 16-bit linear audio at 8 kHz (machine byte order, 160 bytes
// per 10 ms) into RTP payload and back, for the codec number of the call. The numbers are shared with
// callhub.
//
// The coder states are built once, with the channel, and run on from call to call. Encoding and decoding
// allocate nothing but the pooled string they return.
#pragma once

#include "runtime/command/codec_numbers.h"
#include "runtime/string/str.h"
#include "voxpipe/codec/g722.h"
#include "voxpipe/codec/g726.h"
#include "voxpipe/codec/g729a.h"

struct gsm_state; // libgsm's

// GSM 06.10 frames, and the WAV49 blocks of two frames that some peers send.
constexpr int gsm_frame_samples = 160;
constexpr int gsm_frame_bytes = 33;
constexpr int gsm_wav49_block_bytes = 65; // the first frame in 33 bytes, the second in 32, sharing a nibble

class codec {
public:
    codec();
    ~codec();
    codec(const codec&) = delete;
    codec& operator=(const codec&) = delete;

    // Whether this build can code the number at all: a build without G.729 neither offers nor accepts it.
    // Any other number that is not a codec is coded as PCMU.
    static constexpr bool available(int codec_id) { return codec_id != CODEC_G729 || g729a_built; }

    // Puts the GSM and G.729 states into their initial state. Only the constructor calls it.
    void clear();

    // Samples are whole 10 ms frames. What a codec can't code yet (half a GSM frame) waits for the next call;
    // a codec number other than GSM and G.722 drops samples left waiting for GSM.
    str encode(int codec_id, const str& samples);
    str decode(int codec_id, const str& payload);

private:
    void create_gsm();
    void release_gsm();
    str encode_gsm(const str& samples);
    str decode_gsm(const str& payload);

    str gsm_framing_;
    gsm_state* gsm_decoder_ = nullptr;
    gsm_state* gsm_wav49_decoder_ = nullptr; // WAV49 halves are chained, so they keep a state of their own
    gsm_state* gsm_encoder_ = nullptr;
    g726 g726_encoder_;
    g726 g726_decoder_;
    g729a_encoder g729_encoder_;
    g729a_decoder g729_decoder_;
    g722 g722_;
};
