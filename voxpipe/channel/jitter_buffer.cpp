/*
 * Packets enter through insert() and leave through take(), with last_played_ as the border:
 * insert() turns away what is not newer, and take() moves the border up to the number it gives
 * out.
 */
#include "voxpipe/channel/jitter_buffer.h"

#include "voxpipe/channel/rtp.h"

void jitter_buffer::clear() {
    packets_.clear();
    depth_ = 1;
    in_order_ = 0;
    last_played_ = idle_last_played;
    started_ = false;
}

// last_played_ stays, because the channel extends the next 16-bit sequence number from it.
void jitter_buffer::restart() {
    packets_.clear();
    depth_ = 1;
    in_order_ = 0;
    started_ = false;
}

jitter_buffer::arrival jitter_buffer::insert(uint32_t seq, packet content) {
    if (!is_newer(seq, last_played_)) {
        deepen();
        return arrival::late;
    }
    const int key = static_cast<int>(seq);
    if (packets_.contains(key)) return arrival::duplicate;
    packets_.insert(key, std::move(content));
    if (packets_.size() > max_packets) packets_.erase(packets_.begin());
    return arrival::queued;
}

bool jitter_buffer::playable() const {
    if (packets_.empty()) return false;
    // With 10 played and a depth of 2, 12 waits alone; once 13 is queued too, 12 plays and 11,
    // should it still come, is late.
    return static_cast<uint32_t>(packets_.begin()->key) == last_played_ + 1 || packets_.size() >= depth_;
}

std::optional<jitter_buffer::played> jitter_buffer::take() {
    if (!playable()) return std::nullopt;
    auto lowest = packets_.begin();
    const uint32_t seq = static_cast<uint32_t>(lowest->key);
    const bool in_sequence = seq == last_played_ + 1;
    played result{seq, std::move(lowest->value), packets_.size()};
    packets_.erase(lowest);
    last_played_ = seq;

    if (!in_sequence) {
        deepen();
    } else if (++in_order_ == run_to_shrink) {
        in_order_ = 0;
        if (depth_ > 1) --depth_;
    }
    return result;
}
