// RC4, the stream cipher of TLS's two suites, of NTLM's session keys and signatures and of encrypted
// provisioning files. A state carries on from call to call, so a stream may come in any number of pieces.
#pragma once

#include <array>
#include <cstdint>

#include "runtime/string/str.h"

class cipher_rc4 {
public:
    // Starts the stream afresh. An empty key leaves the key byte out of the schedule.
    void setup(const str& key);

    // Encrypts and decrypts alike: the text XOR the next bytes of the key stream.
    [[nodiscard]] str encrypt(const str& text);

private:
    int i = 0;
    int j = 0;
    std::array<int32_t, 256> s{};
};
