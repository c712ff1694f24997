#include "simboard/wav.h"

#include <fstream>
#include <iterator>

namespace simboard {
namespace {

uint32_t little_endian(const std::string& bytes, size_t at, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

void put(std::string& out, uint32_t value, int size) {
    for (int i = 0; i < size; ++i, value >>= 8) out += static_cast<char>(value & 0xFF);
}

} // namespace

std::optional<std::vector<int16_t>> read_wav(const std::string& path, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file.good() && !file.eof()) return error = "cannot read " + path, std::nullopt;
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return error = path + " is no WAV file", std::nullopt;

    bool format_ok = false;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const uint32_t size = little_endian(bytes, at + 4, 4);
        const size_t body = at + 8;
        if (body + size > bytes.size()) break;
        if (id == "fmt " && size >= 16) {
            format_ok = little_endian(bytes, body, 2) == 1 && little_endian(bytes, body + 2, 2) == 1 &&
                        little_endian(bytes, body + 4, 4) == 8000 && little_endian(bytes, body + 14, 2) == 16;
            if (!format_ok) return error = path + " is not 8 kHz, 16 bit, mono", std::nullopt;
        } else if (id == "data" && format_ok) {
            std::vector<int16_t> samples(size / 2);
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = static_cast<int16_t>(little_endian(bytes, body + 2 * i, 2));
            return samples;
        }
        at = body + size + (size & 1);
    }
    return error = path + " has no audio", std::nullopt;
}

bool write_wav(const std::string& path, const std::vector<int16_t>& samples) {
    const uint32_t data_size = static_cast<uint32_t>(samples.size() * 2);
    std::string out = "RIFF";
    put(out, 36 + data_size, 4);
    out += "WAVEfmt ";
    put(out, 16, 4);
    put(out, 1, 2);    // PCM
    put(out, 1, 2);    // mono
    put(out, 8000, 4); // samples a second
    put(out, 16000, 4);
    put(out, 2, 2);
    put(out, 16, 2);
    out += "data";
    put(out, data_size, 4);
    for (int16_t sample : samples) put(out, static_cast<uint16_t>(sample), 2);
    std::ofstream file(path, std::ios::binary);
    file << out;
    return file.good();
}

} // namespace simboard
