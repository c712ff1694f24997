// The records of a firmware update file, read while the file streams in. Records follow each other with
// nothing between them but, at the start of a record, any number of markers "VELK":
//
//   0        1        1+N                 4+N                4+N+M
//   | N (u8) | name   | M (u24, big-end.) | data, M bytes    | digest: 32 lower-case hex digits |
//
// The digest is MD5 over `firmware_digest_key` followed by the hex MD5 of the record up to the end of its
// data, both in lower-case hex, so that only a maker who knows the text can make a file that is applied.
#pragma once

#include <optional>

#include "runtime/string/str.h"

constexpr str firmware_marker = "VELK";
constexpr int firmware_digest_length = 32;

struct firmware_record {
    str name;
    str data;
    str digest;   // as it came
    str expected; // as it must be
    bool digest_matches() const { return digest == expected; }
};

// Holds no more than the record being received and one piece of the stream: a record's room is taken once
// its length is known, so a large one is neither copied while it grows nor given twice its size.
class firmware_stream {
public:
    void clear() { buffer_ = str(); }
    void append(const str& piece);
    // The next whole record, or nothing until more has arrived.
    std::optional<firmware_record> next(const str& key);
    int buffered() const { return buffer_.length(); }

private:
    str buffer_;
};
