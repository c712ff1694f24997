// DES (FIPS 46-3) on single blocks, for the NTLM version 1 responses, with MS-NLMP's spreading of a 7-byte
// key over the 8 bytes that DES takes. Nothing here chains blocks or decrypts.
#pragma once

#include <array>
#include <cstdint>

#include "runtime/string/str.h"

// The schedule of an 8-byte key: 16 subkeys of two words, each word holding four 6-bit groups in its bytes
// (groups 1, 3, 5, 7 in the first, 2, 4, 6, 8 in the second). Direction 0 gives the encryption order, 1 the
// reverse. Bytes missing from a shorter key count as 0.
void deskey(const str& key, short direction, unsigned* schedule);

class symmetric_cbc {
public:
    // 1 once both schedules are built; 0, with nothing changed, unless the key length is 8 and the rounds
    // are 0 (the default) or 16.
    int des_setup(const str& key, int key_length, int rounds);
    // The same for a 7-byte key, spread to 8 bytes with the parity bits left 0.
    int des_ecb_setup(const str& key);
    // Encrypts the 8-byte block `in` into positions 0 to 7 of `out`.
    void des_ecb_encrypt(const str& in, str& out) const;

    static str spread_key(const str& seven_bytes);

private:
    std::array<unsigned, 32> encryption_schedule{};
    std::array<unsigned, 32> decryption_schedule{};
};
