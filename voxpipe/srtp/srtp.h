// SRTP (RFC 3711) for RTP, with the suites AES_CM_128_HMAC_SHA1_80 and AES_CM_128_HMAC_SHA1_32: the payload
// in AES-128 counter mode, then an HMAC-SHA1 tag of 10 or 4 bytes over header and encrypted payload. There is
// no SRTCP and no replay list.
//
// One context protects one direction. A channel uses srtp_protect() and srtp_unprotect(); the other functions
// are their steps. The roll-over counter (ROC) of a received stream is the context's, and a context that is
// keyed again with srtp_rekey() keeps it, so that a new key for the same stream does not silence it.
//
// The receive side of a channel, put together:
//   - the first packet of a call: srtp_init() with the peer's key, then srtp_unprotect() with new_stream;
//   - the peer's key changes (a new offer): srtp_rekey() at once, keeping the ROC;
//   - a packet with a new SSRC: srtp_unprotect() with new_stream, and only when that accepts it does the
//     channel adopt the SSRC, empty its jitter buffer and so on;
//   - srtp_wrong_tag and srtp_too_short: drop the packet; nothing has changed.
#pragma once

#include <cstdint>

#include "runtime/crypto/keyed_digest.h"
#include "voxpipe/srtp/aes_cm.h"

constexpr int srtp_master_key_length = 16;
constexpr int srtp_master_salt_length = 14;
constexpr int srtp_key_value_length = 30; // master key, then master salt, as SDP's crypto attribute has them
constexpr int srtp_max_tag_length = 20;

struct srtp_ctx {
    ~srtp_ctx(); // key material does not outlive its context

    uint32_t roc = 0;
    aes_cm_context cipher; // keyed with the session key; holds the session salt
    hmac<sha1> auth;       // keyed with the session authentication key
    bool keyed = false;
};

// A channel's two directions.
struct srtp_session_ctx {
    srtp_ctx receive;
    srtp_ctx send;
};

// Derives the session keys from a master key and salt (bytes missing from either count as zeros) and sets the
// ROC to 0. srtp_rekey() does the same but keeps the ROC.
void srtp_init(srtp_ctx& context, const str& master_key, const str& master_salt);
void srtp_rekey(srtp_ctx& context, const str& master_key, const str& master_salt);

// XORs an RTP payload with the keystream of packet index roc × 65536 + seq for the SSRC.
void srtp_encrypt(srtp_ctx& context, std::span<uint8_t> payload, uint16_t seq, uint32_t roc, uint32_t ssrc);
inline void srtp_decrypt(srtp_ctx& context, std::span<uint8_t> payload, uint16_t seq, uint32_t roc,
                         uint32_t ssrc) {
    srtp_encrypt(context, payload, seq, roc, ssrc);
}

// The first tag_length bytes (up to 20) of the HMAC over the authenticated bytes and the ROC. The match
// compares in constant time and changes nothing.
std::span<const uint8_t> srtp_get_tag(const srtp_ctx& context, std::span<const uint8_t> authenticated,
                                      uint32_t roc, int tag_length, uint8_t (&tag)[srtp_max_tag_length]);
[[nodiscard]] bool srtp_match_tag(const srtp_ctx& context, std::span<const uint8_t> tag,
                                  std::span<const uint8_t> authenticated, uint32_t roc);

// Sending: the packet is an RTP header of header_length bytes and its payload. The payload is encrypted in
// place with the sequence number and SSRC of the header, then the MKI and the tag are appended.
void srtp_protect(srtp_ctx& context, str& packet, int header_length, uint32_t roc, const str& mki,
                  int tag_length);

enum srtp_result {
    srtp_accepted,
    srtp_too_short, // shorter than header, MKI and tag
    srtp_wrong_tag, // under every ROC tried
};

// Receiving: checks the tag under the ROCs that a stream may have moved to (the same, one more, one less, two
// or three more, and 0 for a peer that started again) and, only when one matches, takes that ROC and gives
// the decrypted payload without MKI and tag. On any other result nothing changes, so a forged packet can't
// disturb the stream. `new_stream` checks as for a stream that starts now, with ROC 0, as a new SSRC needs:
// the caller adopts the SSRC only once this accepts. With tag_length 0 nothing is checked.
[[nodiscard]] srtp_result srtp_unprotect(srtp_ctx& context, const str& datagram, int header_length,
                                         int mki_length, int tag_length, bool new_stream, str& payload);
