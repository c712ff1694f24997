// One of the four voice slots, as the voice driver presents it on a host: a SOCK_SEQPACKET Unix socket at
// the slot's node, each message a frame of 160 bytes (80 samples of 16 bits at 8 kHz, in this machine's
// byte order), and a second socket at the node followed by ".requests" for the driver's requests: one byte,
// the request's number, answered by four, the result as a signed big-endian number.
//
// Every 10 ms the slot plays one frame from each open descriptor's queue, which holds only a few frames as
// a driver does, and hands each descriptor one frame of the microphone.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <poll.h>

namespace simboard {

constexpr int slot_count = 4;
constexpr int frame_samples = 80;

// The driver's requests that the slot acts on; the others it only acknowledges.
enum driver_request { request_restart_module = 0, request_reset_pin = 3, request_drop_output = 5 };
using frame = std::vector<int16_t>;

class voice_slot {
public:
    using printer = std::function<void(const std::string&)>;

    voice_slot(int number, const std::string& node, printer print, printer trace);
    ~voice_slot();
    voice_slot(const voice_slot&) = delete;
    voice_slot& operator=(const voice_slot&) = delete;

    void add_descriptors(std::vector<pollfd>& set) const;
    void serve(const pollfd& ready);
    void tick();

    // What the console sets.
    void say(std::vector<int16_t> samples);
    void record(const std::string& path, size_t frames = 0); // with a count, it stops by itself
    std::string stop_recording();                            // what was saved
    void set_echo(bool on) { echo_ = on; }
    void set_dead(bool on) { dead_ = on; }
    void set_reset_pin(int value) { reset_pin_ = value; }
    void on_request(std::function<void(int)> handler) { request_handler_ = std::move(handler); }

private:
    struct descriptor {
        int fd;
        std::deque<frame> output;
    };

    void accept_descriptor();
    void read_frames(descriptor& device);
    void answer_request(int fd);
    void drop_output();
    void close_descriptor(size_t index);
    frame microphone_frame();
    std::string name() const { return "slot " + std::to_string(number_); }

    int number_;
    std::string node_;
    std::string request_node_;
    printer print_;
    printer trace_; // what the driver sees: devices opened and closed, requests
    int listener_ = -1;
    int request_listener_ = -1;
    std::vector<descriptor> devices_;

    std::deque<int16_t> microphone_;
    frame last_played_;
    bool echo_ = false;
    bool dead_ = false;
    int reset_pin_ = 0;
    std::function<void(int)> request_handler_;
    std::string recording_path_;
    std::vector<int16_t> recorded_;
    size_t frames_to_record_ = 0;
};

} // namespace simboard
