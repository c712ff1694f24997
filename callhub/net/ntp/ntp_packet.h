// The SNTP request and the check of an answer (RFC 4330). Only the transmit timestamp of an answer is used;
// the rest is looked at just enough to refuse what is no server's answer.
#pragma once

#include <cstdint>
#include <optional>

#include "runtime/string/str.h"

constexpr int ntp_answer_min_size = 44; // up to the seconds of the transmit timestamp
constexpr int ntp_default_port = 123;

//  0        1        2      3         4            12          24            32         40
//  | LI VN M | stratum | poll | precision | delay, disp. | ref. id, ref. time | originate | receive |
//  transmit | LI: 2 bits, VN: 3 bits, M (mode): 3 bits. Timestamps are 32 bits of seconds since 1900 and 32
//  of fraction.
str build_ntp_request();

struct ntp_answer {
    uint32_t transmit_seconds = 0; // since 1900
    str seed_material;             // bytes 40 to 47, as far as they came
};

// Empty when the answer is too short, is not from a server (mode 4), says its clock is unsynchronised (leap
// indicator 3, or stratum 0, the kiss-o'-death) or carries no transmit time.
std::optional<ntp_answer> parse_ntp_answer(const str& payload);

// Server time minus local time in whole seconds, modulo 2^32, one second more than the plain difference.
int32_t ntp_offset_from(uint32_t transmit_seconds, int64_t local_seconds);
