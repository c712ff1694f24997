// WAV files of 8 kHz, 16-bit, mono audio: what the console plays into a slot and what it records from one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace simboard {

std::optional<std::vector<int16_t>> read_wav(const std::string& path, std::string& error);
bool write_wav(const std::string& path, const std::vector<int16_t>& samples);

} // namespace simboard
