#include "simboard/voice_slot.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "simboard/wav.h"

namespace simboard {
namespace {

constexpr size_t frame_bytes = frame_samples * 2;
constexpr size_t queued_frames_limit = 4; // as much as a driver takes ahead

int listen_at(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) throw std::runtime_error(path + ": path too long");
    std::strcpy(address.sun_path, path.c_str());
    unlink(path.c_str());

    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0)
        throw std::runtime_error(path + ": " + std::strerror(errno));
    return fd;
}

} // namespace

voice_slot::voice_slot(int number, const std::string& node, printer print, printer trace)
    : number_(number), node_(node), request_node_(node + ".requests"), print_(std::move(print)),
      trace_(std::move(trace)), last_played_(frame_samples) {
    listener_ = listen_at(node_);
    request_listener_ = listen_at(request_node_);
}

voice_slot::~voice_slot() {
    for (const descriptor& device : devices_) close(device.fd);
    close(listener_);
    close(request_listener_);
    unlink(node_.c_str());
    unlink(request_node_.c_str());
}

// A descriptor whose queue is full is not read, so that its writer sees the slot as not writable.
void voice_slot::add_descriptors(std::vector<pollfd>& set) const {
    set.push_back({listener_, POLLIN, 0});
    set.push_back({request_listener_, POLLIN, 0});
    for (const descriptor& device : devices_)
        set.push_back(
            {device.fd, static_cast<short>(device.output.size() < queued_frames_limit ? POLLIN : 0), 0});
}

void voice_slot::serve(const pollfd& ready) {
    if (ready.revents == 0) return;
    if (ready.fd == listener_) return accept_descriptor();
    if (ready.fd == request_listener_) {
        const int fd = accept4(request_listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        const timeval patience{1, 0}; // the driver's caller sends its request at once
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        answer_request(fd);
        return;
    }
    for (size_t i = 0; i < devices_.size(); ++i) {
        if (devices_[i].fd != ready.fd) continue;
        if (ready.revents & (POLLHUP | POLLERR)) return close_descriptor(i);
        return read_frames(devices_[i]);
    }
}

void voice_slot::accept_descriptor() {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    devices_.push_back({fd, {}});
    trace_(name() + ": open");
}

void voice_slot::close_descriptor(size_t index) {
    close(devices_[index].fd);
    devices_.erase(devices_.begin() + static_cast<long>(index));
    trace_(name() + ": closed");
}

void voice_slot::read_frames(descriptor& device) {
    while (device.output.size() < queued_frames_limit) {
        frame samples(frame_samples);
        const ssize_t count = recv(device.fd, samples.data(), frame_bytes, MSG_DONTWAIT);
        if (count == 0) {
            const auto index = static_cast<size_t>(&device - devices_.data());
            return close_descriptor(index);
        }
        if (count < 0) return;
        if (static_cast<size_t>(count) == frame_bytes) device.output.push_back(std::move(samples));
    }
}

// Only the reset pin's request has an answer of substance.
void voice_slot::answer_request(int fd) {
    uint8_t number = 0;
    if (recv(fd, &number, 1, 0) == 1) {
        int32_t result = 0;
        if (number == request_reset_pin) result = reset_pin_;
        if (number == request_drop_output) drop_output();
        trace_(name() + ": request " + std::to_string(number));
        if (request_handler_) request_handler_(number);
        const auto value = static_cast<uint32_t>(result);
        const uint8_t answer[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                                   static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
        send(fd, answer, sizeof answer, MSG_NOSIGNAL);
    }
    close(fd);
}

// What waits in the sockets counts as queued in the driver too.
void voice_slot::drop_output() {
    for (descriptor& device : devices_) {
        device.output.clear();
        frame discarded(frame_samples);
        while (recv(device.fd, discarded.data(), frame_bytes, MSG_DONTWAIT) > 0) {
        }
    }
}

frame voice_slot::microphone_frame() {
    if (echo_) return last_played_;
    frame samples(frame_samples, 0);
    for (int16_t& sample : samples) {
        if (microphone_.empty()) break;
        sample = microphone_.front();
        microphone_.pop_front();
    }
    return samples;
}

void voice_slot::tick() {
    if (dead_ || devices_.empty()) return;

    std::vector<int> played(frame_samples, 0);
    for (descriptor& device : devices_) {
        if (device.output.empty()) continue;
        for (int i = 0; i < frame_samples; ++i) played[i] += device.output.front()[i];
        device.output.pop_front();
    }
    for (int i = 0; i < frame_samples; ++i)
        last_played_[i] = static_cast<int16_t>(std::clamp(played[i], INT16_MIN, INT16_MAX));
    if (!recording_path_.empty()) {
        recorded_.insert(recorded_.end(), last_played_.begin(), last_played_.end());
        if (frames_to_record_ != 0 && recorded_.size() >= frames_to_record_ * frame_samples)
            print_(stop_recording());
    }

    const frame heard = microphone_frame();
    for (const descriptor& device : devices_)
        send(device.fd, heard.data(), frame_bytes, MSG_DONTWAIT | MSG_NOSIGNAL);
}

void voice_slot::say(std::vector<int16_t> samples) {
    microphone_.assign(samples.begin(), samples.end());
}

void voice_slot::record(const std::string& path, size_t frames) {
    recording_path_ = path;
    recorded_.clear();
    frames_to_record_ = frames;
}

std::string voice_slot::stop_recording() {
    if (recording_path_.empty()) return name() + ": not recording";
    const bool saved = write_wav(recording_path_, recorded_);
    const std::string report = name() + (saved ? ": recorded " : ": could not write ") + recording_path_ +
                               " (" + std::to_string(recorded_.size() / frame_samples) + " frames)";
    recording_path_.clear();
    recorded_.clear();
    return report;
}

} // namespace simboard
