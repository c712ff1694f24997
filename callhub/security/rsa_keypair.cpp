#include "callhub/security/rsa_keypair.h"

void rsa_keypair::set(const str& e_bytes, const str& n_bytes) {
    *this = rsa_keypair();
    e = vint(e_bytes);
    n = vint(n_bytes);
    mu_n = vint::barrett_mu(n);
}

void rsa_keypair::set(const str& d_bytes, const str& e_bytes, const str& n_bytes, const str& p_bytes,
                      const str& q_bytes) {
    set(e_bytes, n_bytes);
    d = vint(d_bytes);
    const vint prime1(p_bytes), prime2(q_bytes);
    if (prime1.is_zero() || prime2.is_zero() || !(prime1 * prime2 == n)) return;
    p = prime1;
    q = prime2;
    d_mod_p1 = d % (p - vint::one);
    d_mod_q1 = d % (q - vint::one);
    q_inverse = q.invmod(p);
    mu_p = vint::barrett_mu(p);
    mu_q = vint::barrett_mu(q);
}

str rsa_keypair::to_length(const vint& value) const {
    const str bytes = value.serialize();
    const int k = length();
    return bytes.length() >= k ? bytes.rightstr(k) : str('\0', k - bytes.length()) + bytes;
}

str rsa_keypair::encrypt_key(const str& m) const {
    if (e.is_zero()) return to_length(vint::one);
    return to_length(vint(m).mod_pow(e, n, mu_n));
}

// Garner's recombination: with m1 = c^d mod p and m2 = c^d mod q, the result is
// m2 + q ((m1 - m2) q^-1 mod p), the same number as m1 q (q^-1 mod p) + m2 p (p^-1 mod q) mod n.
str rsa_keypair::decrypt_key(const str& c) const {
    const vint value(c);
    if (d_mod_p1.is_zero() || d_mod_q1.is_zero() || q_inverse.is_zero()) {
        if (d.is_zero()) return to_length(n.is_zero() ? vint::zero : vint::one);
        return to_length(value.mod_pow(d, n, mu_n));
    }
    const vint m1 = value.mod_pow(d_mod_p1, p, mu_p);
    const vint m2 = value.mod_pow(d_mod_q1, q, mu_q);
    vint difference = (m1 - m2 % p) % p;
    if (difference.is_negative()) difference = difference + p;
    const vint h = vint::barrett_reduction(difference * q_inverse, p, mu_p);
    return to_length(m2 + q * h);
}
