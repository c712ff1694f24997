/*
 * Encrypts and tags outgoing RTP packets, and checks and decrypts incoming ones. A context holds
 * the cipher, an HMAC state that already has its key, and the receiver's rollover counter (ROC);
 * srtp_init() or srtp_rekey() must fill it first. The ROC enters both the IV and the tag but is
 * not in the packet, so srtp_unprotect() finds it by trying likely values against the tag. The tag
 * covers the encrypted bytes, hence encryption before tagging and checking before decryption.
 */
#include "voxpipe/srtp/srtp.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "runtime/string/bytes.h"

namespace {

constexpr int rtp_header_length = 12;

// How far the peer's ROC may have moved since the last packet, tried in this order: a wrap is far likelier
// than a reordered packet from before one. A peer that restarts its stream is caught by the absolute 0.
constexpr int roc_adjustments[] = {0, 1, -1, 2, 3};

void key(srtp_ctx& context, const str& master_key, const str& master_salt) {
    aes_cm_init(context.cipher, master_key, master_salt);
    // Needs the cipher set up with the master key just above, and yields the authentication key
    // read below.
    aes_cm_prf_rtp(context.cipher, master_salt);

    str auth_key(context.cipher.session_auth_key, sizeof context.cipher.session_auth_key);
    context.auth = hmac<sha1>(auth_key);
    std::memset(auth_key.buffer(), 0, auth_key.length());
    context.keyed = true;
}

void append_roc(hmac<sha1>& digest, uint32_t roc) {
    uint8_t bytes[4];
    store_be32(bytes, roc);
    digest.update(bytes);
}

// Takes the digest by value: finish() uses up the copy, so the caller can try another ROC on the
// same hashed packet. The returned span points into the caller's tag buffer and must not outlive
// it.
std::span<const uint8_t> cut_tag(hmac<sha1> digest, uint32_t roc, int tag_length,
                                 uint8_t (&tag)[srtp_max_tag_length]) {
    append_roc(digest, roc);
    const auto full = digest.finish();
    const int length = std::clamp(tag_length, 0, srtp_max_tag_length);
    std::copy_n(full.begin(), length, tag);
    return {tag, static_cast<size_t>(length)};
}

bool tag_matches(const hmac<sha1>& digest, std::span<const uint8_t> tag, uint32_t roc) {
    uint8_t expected[srtp_max_tag_length];
    // The expected tag is cut to the length of the received one, and the comparison time does not
    // reveal how many bytes agreed.
    return equal_in_constant_time(cut_tag(digest, roc, static_cast<int>(tag.size()), expected), tag);
}

} // namespace

srtp_ctx::~srtp_ctx() {
    // The member is destroyed after this body has run, so a destructor with work to do would find
    // its bytes zeroed.
    static_assert(std::is_trivially_destructible_v<hmac<sha1>>, "its bytes are wiped before it ends");
    auto* const bytes = reinterpret_cast<volatile uint8_t*>(&auth);
    for (size_t i = 0; i < sizeof auth; ++i) bytes[i] = 0;
}

void srtp_init(srtp_ctx& context, const str& master_key, const str& master_salt) {
    key(context, master_key, master_salt);
    context.roc = 0;
}

// Unlike srtp_init() it leaves the ROC alone, so a running stream continues across a change of
// keys.
void srtp_rekey(srtp_ctx& context, const str& master_key, const str& master_salt) {
    key(context, master_key, master_salt);
}

void srtp_encrypt(srtp_ctx& context, std::span<uint8_t> payload, uint16_t seq, uint32_t roc, uint32_t ssrc) {
    // The RFC 3711 IV: (session salt × 2^16) XOR (SSRC × 2^64) XOR (index × 2^16).
    aes_cm_context& cipher = context.cipher;
    // Starting from the stored salt makes the keystream depend on this packet's numbers and not on
    // earlier packets, so packets may be handled in any order.
    cipher.counter = cipher.salt;
    uint8_t* const counter = cipher.counter.v8;
    store_be32(counter + 4, load_be32(counter + 4) ^ ssrc);
    store_be32(counter + 8, load_be32(counter + 8) ^ roc);
    counter[12] ^= static_cast<uint8_t>(seq >> 8);
    counter[13] ^= static_cast<uint8_t>(seq);
    // The stored salt may have 16 bytes, so the block count must be cleared explicitly.
    counter[14] = counter[15] = 0;
    cipher.bytes_in_buffer = 0;
    aes_cm_encrypt_block(cipher, payload);
}

std::span<const uint8_t> srtp_get_tag(const srtp_ctx& context, std::span<const uint8_t> authenticated,
                                      uint32_t roc, int tag_length, uint8_t (&tag)[srtp_max_tag_length]) {
    hmac<sha1> digest = context.auth;
    digest.update(authenticated);
    return cut_tag(digest, roc, tag_length, tag);
}

bool srtp_match_tag(const srtp_ctx& context, std::span<const uint8_t> tag,
                    std::span<const uint8_t> authenticated, uint32_t roc) {
    // An empty tag would equal an expected tag cut to zero bytes, so it is refused here.
    if (tag.empty() || tag.size() > srtp_max_tag_length) return false;
    hmac<sha1> digest = context.auth;
    digest.update(authenticated);
    return tag_matches(digest, tag, roc);
}

void srtp_protect(srtp_ctx& context, str& packet, int header_length, uint32_t roc, const str& mki,
                  int tag_length) {
    if (header_length < rtp_header_length || header_length > packet.length()) return;
    uint8_t* const bytes = packet.buffer();
    const auto seq = static_cast<uint16_t>(bytes[2] << 8 | bytes[3]);
    srtp_encrypt(context, {bytes + header_length, static_cast<size_t>(packet.length() - header_length)}, seq,
                 roc, load_be32(bytes + 8));

    uint8_t tag[srtp_max_tag_length];
    // The tag is taken after encryption and before the MKI is appended, so it covers the header
    // and the encrypted payload but not the MKI. With a 12-byte header, 160 bytes of payload, a
    // 4-byte MKI and a 10-byte tag, the packet ends up 186 bytes long.
    const auto cut = srtp_get_tag(context, packet.bytes(), roc, tag_length, tag);
    packet += mki;
    packet.append(cut.data(), static_cast<int>(cut.size()));
}

srtp_result srtp_unprotect(srtp_ctx& context, const str& datagram, int header_length, int mki_length,
                           int tag_length, bool new_stream, str& payload) {
    if (header_length < rtp_header_length || mki_length < 0 || tag_length < 0) return srtp_too_short;
    // For 186 bytes with a 4-byte MKI and a 10-byte tag this is 172. A result equal to the header
    // length is allowed and means an empty payload.
    const int payload_end = datagram.length() - mki_length - tag_length;
    if (payload_end < header_length) return srtp_too_short;
    if (!context.keyed || tag_length > srtp_max_tag_length) return srtp_wrong_tag;

    const std::span<const uint8_t> bytes = datagram.bytes();
    const uint32_t base = new_stream ? 0 : context.roc;
    uint32_t roc = base;
    if (tag_length > 0) {
        // The packet is hashed once; each attempt adds just the four ROC bytes to a copy.
        hmac<sha1> digest = context.auth;
        digest.update(bytes.first(payload_end));
        const auto tag = bytes.last(tag_length);
        bool found = false;
        for (const int adjustment : roc_adjustments) {
            // From base 7 the attempts are 7, 8, 6, 9 and 10, then 0 below. From base 0 the step
            // of -1 wraps to 0xFFFFFFFF, which is well defined for unsigned numbers.
            roc = base + static_cast<uint32_t>(adjustment);
            if ((found = tag_matches(digest, tag, roc))) break;
        }
        // The assignment inside the call leaves roc at 0 on success, which is the value stored
        // below.
        if (!found && base != 0) found = tag_matches(digest, tag, roc = 0);
        if (!found) return srtp_wrong_tag;
    }

    // Stored after the tag has been dealt with: a rejected datagram changes neither the ROC nor
    // the caller's payload.
    context.roc = roc;
    payload = datagram.substr(header_length, payload_end - header_length);
    if (!payload.empty()) {
        const auto seq = static_cast<uint16_t>(bytes[2] << 8 | bytes[3]);
        srtp_decrypt(context, {payload.buffer(), static_cast<size_t>(payload.length())}, seq, roc,
                     load_be32(bytes.data() + 8));
    }
    return srtp_accepted;
}
