// A voice slot as the simulated board serves it (platform/host/voice_slots.cpp), for one test at a time:
// frames of 160 bytes on the node's socket, requests on the socket beside it.
#pragma once

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "voxpipe/tone/audio_frame.h"

inline int listen_unix(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd, 4);
    return fd;
}

class fake_slot {
public:
    explicit fake_slot(const std::string& node)
        : listener(listen_unix(node)), requests(listen_unix(node + ".requests")) {}
    ~fake_slot() {
        for (int fd : devices) close(fd);
        close(listener);
        close(requests);
        if (answering.joinable()) answering.join();
    }

    // The device that the program opened last.
    int accept_device() {
        devices.push_back(accept(listener, nullptr, nullptr));
        return devices.back();
    }

    static void send_frame(int device, const str& frame) { send(device, frame.cbuffer(), frame.length(), 0); }

    // The next frame the program wrote, or nothing within the wait.
    static str receive_frame(int device, int wait_ms = 1000) {
        pollfd waiting{device, POLLIN, 0};
        if (poll(&waiting, 1, wait_ms) <= 0) return {};
        unsigned char buffer[frame_bytes];
        const ssize_t count = recv(device, buffer, sizeof buffer, 0);
        return count > 0 ? str(buffer, static_cast<int>(count)) : str();
    }

    // Answers one request with `result`, in the background, and remembers its number.
    void answer_request(int result) {
        answering = std::thread([this, result] {
            const int fd = accept(requests, nullptr, nullptr);
            unsigned char number = 0;
            if (recv(fd, &number, 1, 0) == 1) request = number;
            const auto value = static_cast<uint32_t>(result);
            const unsigned char answer[4] = {
                static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
            send(fd, answer, 4, 0);
            close(fd);
        });
    }
    void await_request() {
        if (answering.joinable()) answering.join();
    }

    int listener;
    int requests;
    std::vector<int> devices;
    std::thread answering;
    std::atomic<int> request = -1;
};

inline str frame_filled_with(int16_t value) {
    std::vector<int16_t> samples(samples_per_frame, value);
    return frame_of(samples);
}
