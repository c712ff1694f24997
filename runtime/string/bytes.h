// The reader and the writer of every binary format. Numbers are big-endian unless their name says "le".
#pragma once

#include <cstdint>
#include <utility>

#include "runtime/string/str.h"

// A read past the end gives 0 or nothing, and from then on the reader is at its end and no longer ok(). So a
// parser reads a whole structure and checks once.
class byte_reader {
public:
    explicit byte_reader(str bytes) : bytes_(std::move(bytes)) {}

    [[nodiscard]] bool ok() const { return ok_; }
    bool at_end() const { return remaining() == 0; }
    int remaining() const { return bytes_.length() - position_; }
    int position() const { return position_; }

    uint8_t u8() { return big_endian<uint8_t>(1); }
    uint16_t u16() { return big_endian<uint16_t>(2); }
    uint32_t u24() { return big_endian<uint32_t>(3); }
    uint32_t u32() { return big_endian<uint32_t>(4); }
    uint64_t u64() { return big_endian<uint64_t>(8); }
    uint16_t le16() { return static_cast<uint16_t>(little_endian(2)); }
    uint32_t le32() { return little_endian(4); }

    // Counts are 64 bits wide, so that any length from the wire can be passed as it is.
    void skip(int64_t count) { advance(count); }
    str rest() { return take(remaining()); }
    str take(int64_t count) {
        const int start = position_;
        return advance(count) ? bytes_.substr(start, position_ - start) : str();
    }

    // A reader of the next `count` bytes alone. It starts out failed when they are not all there.
    byte_reader nested(int64_t count) {
        byte_reader inner(take(count));
        inner.ok_ = ok_;
        return inner;
    }

    // For a parser that finds the content itself malformed.
    void fail() {
        ok_ = false;
        position_ = bytes_.length();
    }

private:
    bool advance(int64_t count) {
        if (count < 0 || count > remaining())
            fail();
        else
            position_ += static_cast<int>(count);
        return ok_;
    }

    template <class Number>
    Number big_endian(int size) {
        Number value = 0;
        if (advance(size))
            for (int i = size; i > 0; --i) value = static_cast<Number>(value << 8 | bytes_[position_ - i]);
        return value;
    }

    uint32_t little_endian(int size) {
        uint32_t value = 0;
        if (advance(size))
            for (int i = 1; i <= size; ++i) value = value << 8 | bytes_[position_ - i];
        return value;
    }

    str bytes_;
    int position_ = 0;
    bool ok_ = true;
};

// Each number is cut to the width of its field: byte_writer().u8(type).u16(size).bytes(value).result().
class byte_writer {
public:
    byte_writer& u8(uint32_t value) { return big_endian(value, 1); }
    byte_writer& u16(uint32_t value) { return big_endian(value, 2); }
    byte_writer& u24(uint32_t value) { return big_endian(value, 3); }
    byte_writer& u32(uint32_t value) { return big_endian(value, 4); }
    byte_writer& u64(uint64_t value) { return u32(value >> 32).u32(static_cast<uint32_t>(value)); }
    byte_writer& le16(uint32_t value) { return u8(value).u8(value >> 8); }
    byte_writer& le32(uint32_t value) { return le16(value).le16(value >> 16); }
    byte_writer& zeros(int count) { return bytes(str('\0', count)); }
    byte_writer& bytes(const str& value) {
        bytes_ += value;
        return *this;
    }

    int length() const { return bytes_.length(); }
    [[nodiscard]] str result() const { return bytes_; }

private:
    byte_writer& big_endian(uint32_t value, int size) {
        uint8_t field[4];
        for (int i = size - 1; i >= 0; --i, value >>= 8) field[i] = static_cast<uint8_t>(value);
        bytes_.append(field, size);
        return *this;
    }

    str bytes_;
};

// For ciphers and digests, whose blocks have a fixed size.

constexpr uint32_t load_be32(const uint8_t* in) {
    return uint32_t{in[0]} << 24 | uint32_t{in[1]} << 16 | uint32_t{in[2]} << 8 | in[3];
}

constexpr uint32_t load_le32(const uint8_t* in) {
    return uint32_t{in[3]} << 24 | uint32_t{in[2]} << 16 | uint32_t{in[1]} << 8 | in[0];
}

constexpr void store_be32(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

constexpr void store_le32(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
    out[2] = static_cast<uint8_t>(value >> 16);
    out[3] = static_cast<uint8_t>(value >> 24);
}
