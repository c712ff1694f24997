#include "voxpipe/tunnel/sigchan.h"

#include <array>
#include <cerrno>

#include <unistd.h>

#include "platform/platform.h"
#include "runtime/command/command.h"
#include "runtime/log/log.h"
#include "voxpipe/shell/link.h"

descriptor sigchan_fd;

namespace {

str output_queue; // bytes that the line has not yet taken, oldest first

bool hung_up(ssize_t result) {
    return result == 0 || (result < 0 && errno != EAGAIN && errno != EINTR);
}

} // namespace

void sigchan_open(const str& path) {
    if (path.empty()) return;
    sigchan_fd.reset(platform::open_serial_line(str(path).c_str()));
    if (sigchan_fd < 0)
        log_line(LOG_RTP, 0, "Could not open %s", path);
    else
        log_line(LOG_RTP, 5, "Opened %s", path);
}

void sigchan_close() {
    sigchan_fd.reset();
    output_queue.clear();
}

// A line whose other end has gone reads as ready for ever, so it is closed rather than polled in vain.
void sigchan_process() {
    if (sigchan_fd < 0) return;
    std::array<unsigned char, sigchan_read_bytes> buffer;
    const ssize_t count = read(sigchan_fd, buffer.data(), buffer.size());
    if (count > 0) {
        send_command(cmd_get_tlv_str(CMD_TUNNEL,
                                     cmd_get_tlv_str(TLV_DATA, str(buffer.data(), static_cast<int>(count)))));
        return;
    }
    if (!hung_up(count)) return;
    log_line(LOG_RTP, 0, "The serial line hung up");
    sigchan_close();
}

void sigchan_send(const str& bytes) {
    if (bytes.empty()) return;
    if (sigchan_fd < 0 || output_queue.length() + bytes.length() > sigchan_queue_limit) {
        log_line(LOG_RTP, 3, "Could not write %d bytes", bytes.length());
        return;
    }
    output_queue += bytes;
    sigchan_write_pending();
}

bool sigchan_output_pending() {
    return sigchan_fd >= 0 && !output_queue.empty();
}

void sigchan_write_pending() {
    if (!sigchan_output_pending()) return;
    const ssize_t written = write(sigchan_fd, output_queue.cbuffer(), output_queue.length());
    if (written > 0) {
        output_queue = output_queue.substr(static_cast<int>(written));
        return;
    }
    if (written == 0 || errno == EAGAIN || errno == EINTR) return;
    log_line(LOG_RTP, 0, "The serial line hung up");
    sigchan_close();
}
