// What the files of the TLS engine share: the alerts it sends (RFC 2246, 7.2), the sizes of its secrets,
// the protocol versions, and the reading of a field that may run past the end of its message.
#pragma once

#include <algorithm>
#include <cstdint>

#include "runtime/string/bytes.h"

namespace tls_wire {

enum alert_description {
    close_notify = 0,
    unexpected_message = 10,
    bad_record_mac = 20,
    decryption_failed = 21,
    handshake_failure = 40,
    unsupported_certificate = 43,
    certificate_unknown = 46,
    illegal_parameter = 47,
    unknown_ca = 48,
    protocol_version = 70,
};

enum alert_level { alert_warning = 1, alert_fatal = 2 };

constexpr int record_header_bytes = 5;    // type, version, length
constexpr int handshake_header_bytes = 4; // type, 3-byte length
constexpr int suite_bytes = 2;
constexpr int protocol_version_bytes = 2; // major, minor
constexpr int pre_master_bytes = 48;
constexpr int server_name_extension = 0, host_name = 0; // RFC 6066, 3
constexpr int random_bytes = 32;                        // of a hello: 4 bytes of time, 28 random
constexpr int sequence_bytes = 8;                       // of a record
constexpr uint16_t ssl_3_0 = 0x0300, tls_1_0 = 0x0301;

// The two bytes, major then minor, that a record or a hello carries.
inline str version_bytes(uint16_t version) {
    return byte_writer().u16(version).result();
}

// The values of the engine's bulk_cipher and mac_algorithm.
enum bulk_cipher_type { no_cipher = 0, cipher_rc4_128 = 1 };
enum mac_type { no_mac = 0, mac_md5 = 1, mac_sha1 = 2 };

constexpr int mac_bytes(int algorithm) {
    return algorithm == mac_sha1 ? 20 : algorithm == mac_md5 ? 16 : 0;
}

// A field that runs past the end of its message gives what is there, possibly nothing.
inline str take_field(byte_reader& in, int64_t count) {
    return in.take(std::min<int64_t>(count, in.remaining()));
}

} // namespace tls_wire
