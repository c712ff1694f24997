// Voice slots on a host: SOCK_SEQPACKET Unix sockets that the simulated board serves at the node's path,
// each message a frame of 160 bytes, either way. Driver requests go to a second socket beside it, the path
// followed by ".requests", so that their answers do not queue behind audio: a message of one byte is the
// request's number, and the board answers with four bytes, the result as a signed big-endian number.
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

constexpr char request_suffix[] = ".requests";

int connect_to(const sockaddr_un& address) {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);
    return -1;
}

int await_answer(int fd) {
    pollfd waiting{fd, POLLIN, 0};
    unsigned char message[request_answer_bytes];
    if (poll(&waiting, 1, request_wait_ms) <= 0) return -1;
    if (recv(fd, message, sizeof message, MSG_DONTWAIT) != request_answer_bytes) return -1;
    const uint32_t result =
        uint32_t{message[0]} << 24 | uint32_t{message[1]} << 16 | uint32_t{message[2]} << 8 | message[3];
    return static_cast<int32_t>(result);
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
    address.sun_path[sizeof address.sun_path - 1] = '\0';
    if (std::strlen(address.sun_path) + sizeof request_suffix > sizeof address.sun_path) return -1;
    std::strcat(address.sun_path, request_suffix);

    const int request = connect_to(address);
    if (request < 0) return -1;
    const unsigned char message = static_cast<unsigned char>(number);
    const int result = send(request, &message, 1, MSG_NOSIGNAL) == 1 ? await_answer(request) : -1;
    close(request);
    return result;
}

} // namespace platform
