// The packet capture: every frame of the interface in use, kept as libpcap records in a ring of at most
// about 500 kB, and offered whole as trace.pcap. The records outlive a stop; only the next start drops them.
#pragma once

#include <cstdint>

#include "runtime/containers/slist.h"
#include "runtime/string/str.h"

class select_set;

class ringbuffer {
public:
    int total = 0; // bytes of the stored records
    int limit = 500000;
    slist<str> records; // oldest first
    int count = 0;

    void add(const str& record);
    void clear();
    [[nodiscard]] str getbuffer() const; // the file header, then every record
};

constexpr int pcap_snapshot_bytes = 15000;

extern int pcap_socket;
extern bool pcap;
extern ringbuffer pcap_buffer;

bool pcap_init();
void pcap_close();
// For the main loop.
void pcap_prepare_select(select_set& sets);
void pcap_after_select(const select_set& ready);

// One frame as a record, stamped with that time.
str pcap_record(const str& frame, uint32_t seconds, uint32_t microseconds);
