// Raw RSA on big-endian byte strings: the TLS client encrypts its padded pre-master secret with the server's
// public key, the server decrypts it with its private key. Padding is the callers' business.
//
// A private key set with its primes decrypts by the Chinese remainder theorem. Everything a key derives (the
// half exponents, the inverse, the Barrett constants) is computed once by set(), so copies of the key, one
// per connection, cost nothing more.
#pragma once

#include "callhub/security/vint.h"

class rsa_keypair {
public:
    void set(const str& e, const str& n);
    // The primes may be empty, and are then not used. The key file's exponent pair and coefficient are
    // always computed afresh.
    void set(const str& d, const str& e, const str& n, const str& p, const str& q);

    int length() const { return (n.count_bits() + 7) / 8; } // k, in bytes
    bool has_private_key() const { return !d.is_zero(); }

    // m^e mod n and c^d mod n, each as exactly k bytes, leading zeros kept.
    str encrypt_key(const str& m) const;
    str decrypt_key(const str& c) const;

private:
    str to_length(const vint& value) const;

    vint e;
    vint d;
    vint n;
    vint p;
    vint q;
    vint d_mod_q1;  // d mod (q - 1)
    vint d_mod_p1;  // d mod (p - 1)
    vint q_inverse; // q^-1 mod p
    vint mu_n;
    vint mu_p;
    vint mu_q;
};
