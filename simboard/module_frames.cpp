#include "simboard/module_frames.h"

#include <stdexcept>

namespace simboard {

std::string encode_frame(int channel, int type, const std::string& data) {
    if (data.size() > 252) throw std::length_error("a frame carries at most 252 data bytes");
    std::string frame = {'\x66',
                         '\x11',
                         static_cast<char>(data.size() + 3),
                         static_cast<char>(0x10 + channel),
                         static_cast<char>(type),
                         static_cast<char>(data.size())};
    return frame + data;
}

std::optional<module_frame> next_frame(std::string& pending) {
    for (;;) {
        const size_t start = pending.find('\x66');
        if (start == std::string::npos) {
            pending.clear();
            return std::nullopt;
        }
        pending.erase(0, start);
        if (pending.size() < 3) return std::nullopt;
        if (pending[1] != '\x11') {
            pending.erase(0, 1);
            continue;
        }
        const size_t length = static_cast<uint8_t>(pending[2]);
        if (pending.size() < length + 3) return std::nullopt;
        const std::string frame = pending.substr(0, length + 3);
        pending.erase(0, length + 3);

        const int channel_byte = frame.size() > 3 ? static_cast<uint8_t>(frame[3]) : 0;
        if (length < 3 || channel_byte < 0x20 || channel_byte > 0x23) continue;
        const size_t count = std::min<size_t>(static_cast<uint8_t>(frame[5]), length - 3);
        return module_frame{channel_byte - 0x20, static_cast<uint8_t>(frame[4]), frame.substr(6, count)};
    }
}

} // namespace simboard
