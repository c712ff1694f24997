// One TDM slot of the voice driver. The slot's device is open while a channel is attached: each 10 ms frame
// read from it goes to the attached channels' send paths, and their playout is written to it. Two channels
// may share a slot (a three-party conference on one handset): the handset then hears both peers, and each
// peer hears the handset and the other peer.
#pragma once

#include "runtime/loop/descriptor.h"
#include "runtime/string/str.h"

constexpr int slot_count = 4;
constexpr int no_channel = -1;

extern str tdm_device; // slot n is this followed by the digit n

// What a slot needs of the media channels; the program points these at its channels.
struct slot_channels {
    void (*process_audio)(int channel, const str& frame);
    str (*get_samples)(int channel); // empty when the channel has nothing to play
    bool (*output_available)(int channel);
};
extern slot_channels channel_audio;

class devmgr {
public:
    void init(int slot);
    void clear(); // frees both roles and the buffers, and leaves the device as it is

    void register_channel(int channel);
    void deregister_channel(int channel);

    void read_audio();  // when the device is readable
    void write_audio(); // when it is writable
    bool output_available() const;

    void send_device(int channel, const str& samples);
    void recv_device(const str& frame);
    // The frame with `pending` added sample by sample, limited to 16 bits; what was added leaves `pending`.
    static str mix_audio(const str& frame, str& pending);

    void tx_clear(); // the driver drops the audio it still holds for output
    void rx_clear() { flush = true; }

    int get_fd() const { return fd; }
    int get_primary() const { return primary; }
    int get_secondary() const { return secondary; }

private:
    void drop_mixes();
    void open_device();
    void close_device();
    void write_device(const str& samples);

    int primary = no_channel;
    int secondary = no_channel;
    descriptor fd;
    str node;
    str secondary_out;  // the secondary's playout, to be mixed into what the device plays
    str to_primary;     // the secondary's playout, to be mixed into what the primary sends
    str to_secondary;   // the primary's playout, to be mixed into what the secondary sends
    bool flush = false; // the next read drains the backlog
};

extern devmgr devmgrs[slot_count];
