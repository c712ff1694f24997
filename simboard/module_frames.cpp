/*
 * Builds the frames that the module sends and cuts received bytes back into frames, which
 * next_frame takes one at a time from the front of the caller's buffer, leaving an incomplete one
 * there until more bytes are appended.
 */
#include "simboard/module_frames.h"

#include <stdexcept>

namespace simboard {

std::string bytes_of(std::initializer_list<int> values) {
    std::string bytes;
    // Only the low eight bits of a value are kept, so wider ones must be split by the caller.
    for (int value : values) bytes += static_cast<char>(value);
    return bytes;
}

std::string encode_frame(int channel, int type, const std::string& data) {
    if (data.size() > max_frame_data) throw std::length_error("a frame carries at most 252 data bytes");
    const int size = static_cast<int>(data.size());
    return bytes_of({sync_1, sync_2, size + static_cast<int>(length_overhead), module_channel_base + channel,
                     type, size}) +
           data;
}

std::optional<module_frame> next_frame(std::string& pending) {
    for (;;) {
        const size_t start = pending.find(static_cast<char>(sync_1));
        if (start == std::string::npos) {
            pending.clear();
            return std::nullopt;
        }
        pending.erase(0, start);
        if (pending.size() < prefix_bytes) return std::nullopt;
        if (static_cast<uint8_t>(pending[1]) != sync_2) {
            // Only one byte is dropped, since the next may itself be the sync_1 of a real frame.
            pending.erase(0, 1);
            continue;
        }
        const size_t length = static_cast<uint8_t>(pending[2]);
        if (pending.size() < length + prefix_bytes) return std::nullopt;
        const std::string frame = pending.substr(0, length + prefix_bytes);
        pending.erase(0, length + prefix_bytes);

        const int channel_byte = frame.size() > prefix_bytes ? static_cast<uint8_t>(frame[prefix_bytes]) : 0;
        const int channel = channel_byte - base_channel_base;
        // The frame is already out of the buffer, so a bad one is skipped and the search goes on
        // behind it.
        if (length < length_overhead || channel < 0 || channel >= channel_count) continue;
        // A size byte that claims more than the frame's length allows is cut down to what is
        // there.
        const size_t count = std::min<size_t>(static_cast<uint8_t>(frame[5]), length - length_overhead);
        return module_frame{channel, static_cast<uint8_t>(frame[4]), frame.substr(6, count)};
    }
}

} // namespace simboard
