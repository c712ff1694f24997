// Voice slots on a host: SOCK_SEQPACKET Unix sockets that the simulated board serves at the node's path.
// A message of 160 bytes is a frame, either way. A message of one byte is a driver request with that
// number; the board answers it with a message of four bytes, the result as a signed big-endian number.
// Requests go over a connection of their own, so that their answer does not queue behind audio.
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/platform.h"

namespace platform {
namespace {

constexpr int request_answer_bytes = 4;
constexpr int request_wait_ms = 1000;

int connect_to(const sockaddr_un& address) {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);
    return -1;
}

// The first answer that arrives within the wait; frames that come before it are not for us.
int await_answer(int fd) {
    pollfd waiting{fd, POLLIN, 0};
    unsigned char message[voice_frame_bytes];
    while (poll(&waiting, 1, request_wait_ms) > 0) {
        const ssize_t count = recv(fd, message, sizeof message, MSG_DONTWAIT);
        if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR)) return -1;
        if (count != request_answer_bytes) continue;
        const uint32_t result =
            uint32_t{message[0]} << 24 | uint32_t{message[1]} << 16 | uint32_t{message[2]} << 8 | message[3];
        return static_cast<int32_t>(result);
    }
    return -1;
}

} // namespace

int open_voice_slot(const char* node) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(node) >= sizeof address.sun_path) return -1;
    std::strcpy(address.sun_path, node);
    return connect_to(address);
}

// Gathers the frames that wait, as the driver hands out its queue in one read.
int read_voice_slot(int fd, unsigned char* buffer, int size) {
    int total = 0;
    while (size - total >= voice_frame_bytes) {
        const ssize_t count = recv(fd, buffer + total, voice_frame_bytes, MSG_DONTWAIT);
        if (count > 0) {
            if (count == voice_frame_bytes) total += voice_frame_bytes;
            continue;
        }
        if (total > 0) break;
        return count == 0 || (errno != EAGAIN && errno != EINTR) ? 0 : -1;
    }
    return total;
}

int write_voice_slot(int fd, const unsigned char* frame, int size) {
    return static_cast<int>(send(fd, frame, static_cast<size_t>(size), MSG_NOSIGNAL | MSG_DONTWAIT));
}

int voice_slot_request(int fd, int number) {
    sockaddr_un address{};
    socklen_t length = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;

    const int request = connect_to(address);
    if (request < 0) return -1;
    const unsigned char message = static_cast<unsigned char>(number);
    const int result = send(request, &message, 1, MSG_NOSIGNAL) == 1 ? await_answer(request) : -1;
    close(request);
    return result;
}

} // namespace platform
