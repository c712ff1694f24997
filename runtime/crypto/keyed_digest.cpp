/*
 * Keys two digests, one for the message and one for the result of the first. Single MACs and the
 * longer P_hash output both come from copies of such a keyed pair, while the Digest response needs
 * only plain MD5. An hmac object takes its updates and is then used up by finish().
 */
#include "runtime/crypto/keyed_digest.h"

namespace {

constexpr uint8_t inner_pad = 0x36;
constexpr uint8_t outer_pad = 0x5c;

// HMAC pads a short key with zeros, so the loop relies on key[i] reading as 0 past the key's end.
template <class Digest>
void start_with_key(Digest& digest, const str& key, uint8_t pad) {
    std::array<uint8_t, Digest::block_size> block;
    for (int i = 0; i < Digest::block_size; ++i) block[i] = key[i] ^ pad;
    digest.update(block);
}

// A key of 64 bytes stays as it is; one of 65 shrinks to its 16-byte MD5 or 20-byte SHA-1.
template <class Digest>
str fit_into_block(const str& key) {
    if (key.length() <= Digest::block_size) return key;
    Digest digest;
    digest.update(key);
    return digest.final_bin();
}

// Takes the keyed object by value, so finish() uses up a copy and p_hash can go on with its own.
template <class Digest>
str authenticate(hmac<Digest> keyed, const str& message) {
    keyed.update(message.bytes());
    return str(keyed.finish());
}

// With MD5 and a size of 20, two rounds give 32 bytes; a size of 0 or less gives none.
template <class Digest>
str p_hash(const str& secret, const str& seed, int size) {
    const hmac<Digest> keyed(secret);
    str output;
    for (str chain = authenticate(keyed, seed); output.length() < size; chain = authenticate(keyed, chain))
        output += authenticate(keyed, chain + seed);
    return output;
}

} // namespace

template <class Digest>
hmac<Digest>::hmac(const str& key) {
    const str short_key = fit_into_block<Digest>(key);
    start_with_key(inner_, short_key, inner_pad);
    start_with_key(outer_, short_key, outer_pad);
}

template <class Digest>
typename Digest::digest hmac<Digest>::finish() {
    outer_.update(inner_.finish());
    return outer_.finish();
}

// The members are defined in this file, so a further digest needs its own line here to link.
template class hmac<md5>;
template class hmac<sha1>;

str hmac_md5(const str& key, const str& message) {
    return authenticate(hmac<md5>(key), message);
}

str hmac_sha(const str& key, const str& message) {
    return authenticate(hmac<sha1>(key), message);
}

str p_md5(const str& secret, const str& seed, int size) {
    return p_hash<md5>(secret, seed, size);
}

str p_sha(const str& secret, const str& seed, int size) {
    return p_hash<sha1>(secret, seed, size);
}

str auth_md5(const str& nonce, const str& user, const str& realm, const str& password, const str& method,
             const str& uri, const str& qop, const str& nonce_count, const str& client_nonce) {
    // The inner hashes enter the last one as hex text, not as raw bytes.
    const str ha1 = auth_md5(str::sprintf("%s:%s:%s", user, realm, password));
    const str ha2 = auth_md5(str::sprintf("%s:%s", method, uri));
    if (qop.empty()) return auth_md5(str::sprintf("%s:%s:%s", ha1, nonce, ha2));
    return auth_md5(str::sprintf("%s:%s:%s:%s:%s:%s", ha1, nonce, nonce_count, client_nonce, qop, ha2));
}

bool equal_in_constant_time(std::span<const uint8_t> left, std::span<const uint8_t> right) {
    if (left.size() != right.size()) return false;
    // OR never clears a bit once set, and volatile keeps the compiler from ending the loop early.
    volatile uint8_t difference = 0;
    for (size_t i = 0; i < left.size(); ++i) difference = difference | (left[i] ^ right[i]);
    return difference == 0;
}
