#include "callhub/net/ntp/ntp_packet.h"

#include "runtime/string/bytes.h"

namespace {

constexpr uint8_t request_first_byte = 0x1B; // leap indicator 0, version 3, mode 3 (client)
constexpr uint32_t request_originate_seconds = 0x80034BC0;
constexpr int transmit_offset = 40;
constexpr int mode_server = 4;
constexpr int leap_unsynchronised = 3;
constexpr int stratum_kiss_of_death = 0;
// The seconds from 1900, where NTP counts from, to 1970 (RFC 5905, 6).
constexpr uint32_t ntp_era_to_unix_s = 2'208'988'800u;

} // namespace

str build_ntp_request() {
    return byte_writer().u8(request_first_byte).zeros(23).u32(request_originate_seconds).zeros(20).result();
}

std::optional<ntp_answer> parse_ntp_answer(const str& payload) {
    if (payload.length() < ntp_answer_min_size) return std::nullopt;
    byte_reader in(payload);
    const uint8_t first = in.u8();
    const uint8_t stratum = in.u8();
    in.skip(transmit_offset - 2);
    ntp_answer answer;
    answer.seed_material = payload.substr(transmit_offset, 8);
    answer.transmit_seconds = in.u32();
    const int mode = first & 7;
    const int leap = first >> 6;
    if (mode != mode_server || leap == leap_unsynchronised || stratum == stratum_kiss_of_death)
        return std::nullopt;
    if (answer.transmit_seconds == 0) return std::nullopt;
    return answer;
}

int32_t ntp_offset_from(uint32_t transmit_seconds, int64_t local_seconds) {
    return static_cast<int32_t>(transmit_seconds - ntp_era_to_unix_s - static_cast<uint32_t>(local_seconds));
}
