// The jitter buffer of a channel: received packets by extended sequence number, played one at a time in
// sequence. A packet waits for its predecessor until `depth` packets are queued; each late packet and each
// skipped gap deepens the buffer by one, each run of 128 packets played in sequence makes it shallower.
#pragma once

#include <cstdint>
#include <optional>

#include "runtime/containers/smap.h"
#include "runtime/string/str.h"

class jitter_buffer {
public:
    static constexpr int max_packets = 32; // beyond what playout needs, for a stream that nobody plays
    static constexpr int max_depth = 16;
    static constexpr int run_to_shrink = 128;
    static constexpr uint32_t idle_last_played = 0x8000;

    struct packet {
        int codec = 0;
        str payload;
    };

    enum class arrival { queued, duplicate, late };

    struct played {
        uint32_t seq = 0;
        packet content;
        int waiting = 0; // packets in the buffer before this one was taken, itself included
    };

    // The state between calls.
    void clear();
    // Nothing queued and no base, as after a marker bit: the next packet plays at once.
    void restart();

    bool started() const { return started_; }
    uint32_t last_played() const { return last_played_; }
    void set_base(uint32_t first) {
        last_played_ = first - 1;
        started_ = true;
    }

    arrival insert(uint32_t seq, packet content);
    bool playable() const;
    std::optional<played> take();

    int size() const { return packets_.size(); }
    bool empty() const { return packets_.empty(); }
    int depth() const { return depth_; }

    // Walks the packets that take() would give one after the other, as long as visit() returns true. Depth
    // changes on the way are foreseen, apart from the shrinking after a long run.
    template <class Visit>
    void foresee(Visit visit) const;

private:
    void deepen() {
        if (depth_ < max_depth) ++depth_;
        in_order_ = 0;
    }

    // Keyed by the extended number, which a call never carries beyond 31 bits.
    smap<int, packet> packets_;
    int depth_ = 1;
    int in_order_ = 0;
    uint32_t last_played_ = idle_last_played;
    bool started_ = false;
};

template <class Visit>
void jitter_buffer::foresee(Visit visit) const {
    uint32_t last = last_played_;
    int depth = depth_;
    int waiting = packets_.size();
    for (const auto& [key, content] : packets_) {
        const bool in_sequence = static_cast<uint32_t>(key) == last + 1;
        if (!in_sequence && waiting < depth) return;
        if (!visit(content)) return;
        if (!in_sequence && depth < max_depth) ++depth;
        last = static_cast<uint32_t>(key);
        --waiting;
    }
}
