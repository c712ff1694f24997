// AES-128 (FIPS-197) in counter mode (RFC 3711, 4.1.1) and the SRTP key derivation (RFC 3711, 4.3), for the
// SRTP of the media process.
//
// The S-box and the round tables are computed, not stored: aes_compute_tables() builds them once, and every
// context that is initialised builds them first if nobody has yet.
#pragma once

#include <cstdint>
#include <span>

#include "runtime/string/str.h"

struct v128_t {
    uint8_t v8[16];
};

void aes_compute_tables();

// The steps that the tables are made of: multiplication in GF(2^8).
uint8_t aes_shift(uint8_t a); // times x
uint8_t aes_multiply(uint8_t a, uint8_t b);
uint8_t aes_inverse(uint8_t a); // 0 for 0
const uint8_t* aes_sbox();      // the 256 bytes of the S-box, once computed

void aes_cm_expand_key(const v128_t& key, v128_t (&round_keys)[11]);
void aes_cm_encrypt(v128_t* block, const v128_t (&round_keys)[11]);
void v128_copy_octet_string(v128_t* block, const str& bytes); // the first 16 bytes, zeros beyond the end

struct aes_cm_context {
    v128_t counter{};   // bytes 14-15 count the blocks
    v128_t keystream{}; // the last encrypted counter block
    int bytes_in_buffer = 0;
    v128_t round_keys[11]{};
    v128_t salt{};                  // as given to aes_cm_init
    uint8_t session_key[16]{};      // derived by aes_cm_prf_rtp
    uint8_t session_auth_key[20]{}; // derived by aes_cm_prf_rtp
    uint8_t session_salt[16]{};     // derived by aes_cm_prf_rtp: bytes 0-13 are the RFC 3711 session salt

    ~aes_cm_context(); // key material does not outlive its context
};

// counter := the salt's first 16 bytes with bytes 14-15 zero; round keys from the key's first 16 bytes.
void aes_cm_init(aes_cm_context& context, const str& key, const str& salt);
void aes_cm_advance(aes_cm_context& context);
// XORs the bytes with the keystream, starting with what is left of the current keystream block; what is left
// after them is dropped. Refuses, changing nothing, when the block index would run past 65535.
void aes_cm_encrypt_block(aes_cm_context& context, std::span<uint8_t> data);
// The RTP session keys for key derivation rate 0 (the context must have been set up by aes_cm_init with the
// master key and salt). Afterwards the context produces the session keystream.
void aes_cm_prf_rtp(aes_cm_context& context, const str& master_salt);
