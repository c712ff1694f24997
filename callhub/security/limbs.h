// Limb strings of vint as arrays: a reader that gives 0 past the top, and a writer of a fixed number of
// limbs. Shared by the files of vint only.
#pragma once

#include <cstdint>

#include "callhub/security/vint.h"
#include "runtime/string/bytes.h"
#include "runtime/string/str.h"

namespace limbs {

struct reader {
    explicit reader(const str& digits) : at_(digits.cbuffer()), count(digits.length() / vint::limb_bytes) {}
    uint32_t operator[](int i) const { return i < count ? load_le32(at_ + vint::limb_bytes * i) : 0; }

    const uint8_t* at_;
    int count;
};

class writer {
public:
    explicit writer(int count)
        : count(count), text_(static_cast<const unsigned char*>(nullptr), vint::limb_bytes * count) {
        if (count > 0) at_ = text_.buffer();
        for (int i = 0; i < count; ++i) set(i, 0);
    }
    uint32_t operator[](int i) const { return load_le32(at_ + vint::limb_bytes * i); }
    void set(int i, uint32_t value) { store_le32(at_ + vint::limb_bytes * i, value); }
    str result() const;

    const int count;

private:
    str text_;
    uint8_t* at_ = nullptr;
};

} // namespace limbs
