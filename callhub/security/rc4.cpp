#include "callhub/security/rc4.h"

#include <utility>

void cipher_rc4::setup(const str& key) {
    for (int x = 0; x < 256; ++x) s[x] = x;
    const int key_length = key.length();
    for (int x = 0, t = 0; x < 256; ++x) {
        t = (t + s[x] + (key_length ? key[x % key_length] : 0)) & 0xff;
        std::swap(s[x], s[t]);
    }
    i = 0;
    j = 0;
}

str cipher_rc4::encrypt(const str& text) {
    const int length = text.length();
    str out(nullptr, length);
    if (length == 0) return out;
    const unsigned char* in = text.cbuffer();
    unsigned char* to = out.buffer();
    for (int n = 0; n < length; ++n) {
        i = (i + 1) & 0xff;
        j = (j + s[i]) & 0xff;
        std::swap(s[i], s[j]);
        to[n] = static_cast<unsigned char>(in[n] ^ s[(s[i] + s[j]) & 0xff]);
    }
    return out;
}
