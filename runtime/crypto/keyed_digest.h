// Digests that prove a secret.
#pragma once

#include "runtime/crypto/digest.h"

// HMAC (RFC 2104). Keying costs two blocks, so for many messages keep a keyed object and work on copies.
template <class Digest>
class hmac {
public:
    explicit hmac(const str& key = str::null);

    void update(std::span<const uint8_t> bytes) { inner_.update(bytes); }
    typename Digest::digest finish();

private:
    Digest inner_;
    Digest outer_;
};

str hmac_md5(const str& key, const str& message);
str hmac_sha(const str& key, const str& message);

// P_hash of TLS 1.0 (RFC 2246, 5). They give whole blocks, so maybe more than `size` bytes.
str p_md5(const str& secret, const str& seed, int size);
str p_sha(const str& secret, const str& seed, int size);

// The response to a Digest challenge (RFC 2617, 3.2.2.1), in hex. Without qop it is that of RFC 2069.
str auth_md5(const str& nonce, const str& user, const str& realm, const str& password, const str& method,
             const str& uri, const str& qop, const str& nonce_count, const str& client_nonce);

// Takes the same time wherever the two differ, so that a forger learns nothing from it.
[[nodiscard]] bool equal_in_constant_time(std::span<const uint8_t> left, std::span<const uint8_t> right);
