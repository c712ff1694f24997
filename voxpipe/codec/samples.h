// Audio as the media process keeps it in a str: 16-bit samples in the machine's byte order, not necessarily
// aligned. The codecs read and write it through these.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

#include "runtime/string/str.h"

constexpr int sample_bytes = 2;

class sample_reader {
public:
    explicit sample_reader(const str& samples)
        : bytes_(samples.cbuffer()), count_(samples.length() / sample_bytes) {}

    int count() const { return count_; }
    int16_t operator[](int index) const {
        int16_t sample;
        std::memcpy(&sample, bytes_ + index * sample_bytes, sample_bytes);
        return sample;
    }
    void copy(int first, int count, int16_t* out) const {
        std::memcpy(out, bytes_ + first * sample_bytes, count * sample_bytes);
    }

private:
    const uint8_t* bytes_;
    int count_;
};

// A payload or a run of samples of a known length, filled in place.
class sample_writer {
public:
    explicit sample_writer(int length) : result_(static_cast<const unsigned char*>(nullptr), length) {
        bytes_ = result_.buffer();
    }

    uint8_t* bytes() { return bytes_; }
    void byte(int index, uint8_t value) { bytes_[index] = value; }
    void sample(int index, int16_t value) {
        std::memcpy(bytes_ + index * sample_bytes, &value, sample_bytes);
    }
    void samples(int first, int count, const int16_t* values) {
        std::memcpy(bytes_ + first * sample_bytes, values, count * sample_bytes);
    }

    str result() { return std::move(result_); }

private:
    str result_;
    uint8_t* bytes_;
};
