#include "callhub/web/packet_capture.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/platform.h"
#include "runtime/log/log.h"
#include "runtime/loop/select_set.h"
#include "runtime/net/address.h"
#include "runtime/string/bytes.h"

int pcap_socket = -1;
bool pcap = false;
ringbuffer pcap_buffer;

namespace {

constexpr uint32_t pcap_magic = 0xa1b2c3d4;
constexpr int version_major = 2, version_minor = 4;
constexpr uint32_t header_snapshot_bytes = 65535;
constexpr uint32_t link_type_ethernet = 1;

} // namespace

void ringbuffer::add(const str& record) {
    records.push_back(record);
    ++count;
    total += record.length();
    while (total >= limit && !records.empty()) {
        total -= records.pop_front().length();
        --count;
    }
}

void ringbuffer::clear() {
    log_line(LOG_NETWORK, 8, "Clear pcap buffer");
    records.clear();
    total = 0;
    count = 0;
}

str ringbuffer::getbuffer() const {
    byte_writer out;
    out.le32(pcap_magic).le16(version_major).le16(version_minor).le32(0).le32(0);
    out.le32(header_snapshot_bytes).le32(link_type_ethernet);
    for (const str& record : records) out.bytes(record);
    return out.result();
}

str pcap_record(const str& frame, uint32_t seconds, uint32_t microseconds) {
    return byte_writer()
        .le32(seconds)
        .le32(microseconds)
        .le32(frame.length())
        .le32(frame.length())
        .bytes(frame)
        .result();
}

bool pcap_init() {
    pcap_buffer.clear();
    pcap_close();
    pcap_socket = platform::open_packet_capture(default_interface_index);
    pcap = pcap_socket >= 0;
    return pcap;
}

void pcap_close() {
    if (pcap_socket >= 0) close(pcap_socket);
    pcap_socket = -1;
    pcap = false;
}

void pcap_prepare_select(select_set& sets) {
    if (pcap_socket >= 0) sets.watch_read(pcap_socket);
}

// A longer frame is cut: its record says it was as long as what was kept.
void pcap_after_select(const select_set& ready) {
    if (pcap_socket < 0 || !ready.readable(pcap_socket)) return;
    unsigned char frame[pcap_snapshot_bytes];
    const ssize_t length = recv(pcap_socket, frame, sizeof frame, 0);
    timeval now{};
    gettimeofday(&now, nullptr);
    if (length <= 0) return;
    const int kept = length > pcap_snapshot_bytes ? pcap_snapshot_bytes : static_cast<int>(length);
    pcap_buffer.add(
        pcap_record(str(frame, kept), static_cast<uint32_t>(now.tv_sec), static_cast<uint32_t>(now.tv_usec)));
}
