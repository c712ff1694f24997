#include "callhub/web/packet_capture.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/platform.h"
#include "runtime/log/log.h"
#include "runtime/loop/select_set.h"
#include "runtime/net/address.h"

int pcap_socket = -1;
bool pcap = false;
ringbuffer pcap_buffer;

namespace {

constexpr uint32_t pcap_magic = 0xa1b2c3d4;
constexpr int version_major = 2, version_minor = 4;
constexpr uint32_t header_snapshot_bytes = 65535;
constexpr uint32_t link_type_ethernet = 1;

void put_le(str& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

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
    str out;
    put_le(out, pcap_magic, 4);
    put_le(out, version_major, 2);
    put_le(out, version_minor, 2);
    put_le(out, 0, 4);
    put_le(out, 0, 4);
    put_le(out, header_snapshot_bytes, 4);
    put_le(out, link_type_ethernet, 4);
    for (const str& record : records) out += record;
    return out;
}

str pcap_record(const str& frame, uint32_t seconds, uint32_t microseconds) {
    str record;
    put_le(record, seconds, 4);
    put_le(record, microseconds, 4);
    put_le(record, frame.length(), 4);
    put_le(record, frame.length(), 4);
    return record + frame;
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
