#include "voxpipe/tdm/base_requests.h"

#include <array>

#include <poll.h>

#include "platform/platform.h"
#include "runtime/command/command.h"
#include "runtime/log/log.h"
#include "runtime/loop/descriptor.h"
#include "voxpipe/shell/link.h"
#include "voxpipe/tdm/devmgr.h"
#include "voxpipe/tone/audio_frame.h"

namespace {

constexpr std::string_view loop_marker = "loopbacktest";
constexpr int loop_rounds = 32;
constexpr int loop_wait_ms = 50; // five frames of the driver

descriptor open_node(const str& node) {
    return descriptor(platform::open_voice_slot(str(node).c_str()));
}

int first_open_device() {
    for (const devmgr& device : devmgrs)
        if (device.get_fd() >= 0) return device.get_fd();
    return -1;
}

str slot0_node() {
    return tdm_device + "0";
}

str marker_frame() {
    str frame(loop_marker);
    frame += str('\0', frame_bytes - frame.length());
    return frame;
}

// The marker may arrive split over two reads, so the tail that could start it is kept.
bool take_marker(str& received) {
    if (received.contains(loop_marker)) return true;
    const int keep = static_cast<int>(loop_marker.size()) - 1;
    if (received.length() > keep) received = received.rightstr(keep);
    return false;
}

bool readable_soon(int fd) {
    pollfd waiting{fd, POLLIN, 0};
    return poll(&waiting, 1, loop_wait_ms) > 0;
}

} // namespace

void reset_base(int code) {
    log_line(LOG_RTP, 5, "reset base command %d", code);
    int fd = first_open_device();
    descriptor own; // one opened for this request alone
    if (fd < 0) {
        own = open_node(slot0_node());
        fd = own;
    }
    if (fd < 0) {
        log_line(LOG_RTP, 7, "Failure to send command to driver");
        return;
    }

    const int result = platform::voice_slot_request(fd, code);
    if (code != platform::voice_reset_pin) return;
    send_command(cmd_get_tlv_str(CMD_RESET_BASE, cmd_get_tlv_short(TLV_RESET, code) +
                                                     cmd_get_tlv_short(TLV_DEVICE_DATA, result)));
}

bool loop_test() {
    const descriptor fd = open_node(slot0_node());
    if (!fd.is_open()) return false;

    const str marker = marker_frame();
    platform::write_voice_slot(fd, marker.cbuffer(), marker.length());
    str received;
    for (int round = 0; round < loop_rounds; ++round) {
        if (readable_soon(fd)) {
            std::array<unsigned char, frame_bytes> buffer;
            const int count = platform::read_voice_slot(fd, buffer.data(), frame_bytes);
            if (count == 0) return false;
            if (count > 0) received.append(buffer.data(), count);
            if (take_marker(received)) return true;
        }
        platform::write_voice_slot(fd, marker.cbuffer(), marker.length());
    }
    return false;
}
