#include "callhub/shell/provisioning/firmware/records.h"

#include "runtime/crypto/digest.h"
#include "runtime/string/bytes.h"

namespace {

constexpr int length_field_size = 3;

void skip_markers(str& buffer) {
    int at = 0;
    while (buffer.length() - at >= firmware_marker.length() &&
           buffer.substr(at, firmware_marker.length()) == firmware_marker)
        at += firmware_marker.length();
    if (at > 0) buffer = buffer.substr(at);
}

// 0 while the header is incomplete. The reader is gone before the buffer grows: a second view of the buffer
// would make each append copy it whole.
int length_of_record(const str& buffer) {
    byte_reader header(buffer);
    const int name_length = header.u8();
    header.skip(name_length);
    const uint32_t data_length = header.u24();
    if (!header.ok()) return 0;
    return 1 + name_length + length_field_size + static_cast<int>(data_length) + firmware_digest_length;
}

str firmware_record_digest(const str& key, const str& record_without_digest) {
    md5 inner;
    inner.update(record_without_digest);
    return auth_md5(key + inner.final());
}

} // namespace

void firmware_stream::append(const str& piece) {
    skip_markers(buffer_);
    if (buffer_.empty()) {
        buffer_ = piece;
        return;
    }
    // Once the header is in, the whole record's room is taken at once. The markers are gone by then.
    const int record_length = length_of_record(buffer_);
    if (record_length > 0) buffer_.reserve(record_length + piece.length());
    buffer_ += piece;
}

std::optional<firmware_record> firmware_stream::next(const str& key) {
    skip_markers(buffer_);
    byte_reader in(buffer_);
    const int name_length = in.u8();
    firmware_record record;
    record.name = in.take(name_length);
    const uint32_t data_length = in.u24();
    record.data = in.take(data_length);
    const int body_length = in.position();
    record.digest = in.take(firmware_digest_length);
    if (!in.ok()) return std::nullopt;

    record.expected = firmware_record_digest(key, buffer_.leftstr(body_length));
    buffer_ = buffer_.substr(in.position());
    return record;
}
