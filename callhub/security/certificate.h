// The device's certificate chain and RSA key, and the few parts of X.509 and PKCS #1 that TLS needs: the
// subject's common name and public key, and the private key's integers. No chain is validated: the system
// holds no trust anchors.
//
// The store holds one entry, the default under the empty name, read at start from certificate.txt and
// privatekey.txt in the persistent folder; callers get copies.
#pragma once

#include "callhub/security/rsa_keypair.h"
#include "runtime/containers/slist.h"
#include "runtime/containers/smap.h"
#include "runtime/string/str.h"

class certificate {
public:
    static smap<str, certificate> certs;

    static void init();
    static certificate get_certificate(const str& name); // that entry, else the default, else an empty one
    static bool has_certificate(const str& name);

    certificate() = default;
    certificate(const slist<str>& chain, const str& key);

    // PEM texts of a chain and of a PKCS #1 RSA key.
    void load_text(const str& chain_text, const str& key_text);

    void parse_cert();
    void parse_key();

    slist<str> chain; // DER, the subject's own first
    str common_name;  // of the first certificate's subject
    str modulus;      // of its public key, big-endian, without leading zeros
    str exponent;
    str private_key; // DER of the RSAPrivateKey
    str key_modulus; // the key's INTEGERs as stored
    str key_public_exponent;
    str key_private_exponent;
    str key_prime1;
    str key_prime2;

    // The private key, with everything it derives, computed once by parse_key().
    rsa_keypair key_pair;
};

// The decoded blocks between lines "-----BEGIN xxx-----" and "-----END xxx-----" (markers in any case, with
// any number of dashes).
slist<str> pem_get_blocks(const str& text, const str& begin_marker, const str& end_marker);

// The content of the DER element with that tag at the front of `text`, which loses the element. Zero octets
// in front are skipped first (the padding count of a BIT STRING). A different tag, a missing tag or length,
// or a length of more than four octets reads as empty and takes nothing.
str der_get_tlv(int tag, str& text);

namespace der {
constexpr int integer = 0x02, bit_string = 0x03, object_identifier = 0x06, utf8_string = 0x0c,
              printable_string = 0x13, t61_string = 0x14, ia5_string = 0x16, sequence = 0x30, set = 0x31,
              explicit_version = 0xa0;
}
