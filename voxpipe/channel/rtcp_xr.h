// The receive statistics of one channel and the RTCP XR packet (RFC 3611) that reports them, with the blocks
// that the peer asked for in its SDP a=rtcp-xr attribute. The receive path feeds it packet by packet; the
// report timer reads it every 2 s. Per-report figures cover the packets since the last report; the loss,
// discard and burst figures of the VoIP metrics are totals of the call.
#pragma once

#include <climits>
#include <cstdint>

#include "runtime/string/str.h"
#include "runtime/time/timestamp.h"

class rtcp_xr {
public:
    static constexpr int window_size = 512;
    static constexpr int window_lead = 16; // the window starts this far below the first packet of a report
    static constexpr int gmin = 16;        // RFC 3611, 4.7.2
    static constexpr int unlimited = 65536;

    struct packet_event {
        void add(int rtp_ts, int arrival, bool timed);
        void clear() { count = 0; }

        int first_rtp_ts = 0;
        int first_arrival = 0;
        int count = 0;
        bool timed = true; // telephone events keep one timestamp for many packets, so they have no jitter
    };

    // Run-length chunks (RFC 3611, 4.1.1) of one loss or duplicate block.
    class rle_report_block {
    public:
        void add_bit(int seq, bool bit);
        str get_rle(const str& ssrc, int block_type, int thinning);
        void clear() { *this = rle_report_block(); }

    private:
        void start_run(bool bit);
        void push_vector_bit(bool bit);
        void append_chunk(uint16_t chunk);
        void append_rle();

        bool vector_mode = false;
        int count = 0;
        bool run_type = false;
        int vector_bits = 0;
        str chunk_bytes;
        bool has_bits = false;
        int begin_seq = 0;
        int end_seq = 0;
    };

    // Fed by the receive path and the playout. Arrival times are in 1/8000 s.
    void monitor(int seq, int rtp_ts, int arrival, bool timed = true);
    void add_discard() { ++discarded; }
    void monitor_jitter_buffer_size(int ms);
    // A new stream (a new SSRC) numbers its packets afresh: what is pending of the old one is dropped, so
    // that the jump in sequence numbers does not count as loss.
    void restart_stream();

    void set_mode(const str& attribute);
    void clear() { *this = rtcp_xr(); }
    bool any_block() const { return any_block_on; }

    // Read by the report: the interarrival jitter of this report's packets, then the XR packet, which also
    // starts the next report's window. Empty when nothing arrived since the last report or no block is on.
    int calculate_jitter();
    str get_packet(const str& remote_ssrc, const str& own_ssrc, int round_trip_ms);
    void process_report(const str& xr_packet, const rtimestamp& arrival);

private:
    packet_event& slot(int index) { return slots[index]; }
    int lowest_occupied() const;

    str get_loss_rle(const str& ssrc, bool duplicates);
    str build_rle(const str& ssrc, bool duplicates, int thinning);
    str get_rcpt_times(const str& ssrc);
    str build_rcpt_times(const str& ssrc, int thinning);
    str get_stat_summary(const str& ssrc) const;
    str get_voip_metrics(const str& ssrc, int round_trip_ms) const;
    str get_rrtrb() const;
    str get_dlrr_block(const str& ssrc);

    void calculate_voip_metrics();
    void add_received(int arrival);
    void add_lost();
    void shift_arrival(int arrival);
    void process_burst();

    int loss_rle_limit = 0;
    int dup_rle_limit = 0;
    int rcpt_times_limit = 0;
    bool stat_summary_on = false;
    bool voip_metrics_on = false;
    bool rcvr_rtt_on = false;
    bool any_block_on = false;

    int last_reported_seq = 0;
    int highest_seq = 0;
    bool have_highest = false;
    bool started = false;
    packet_event slots[window_size];
    int window_packets = 0;
    int window_base = 0;

    str peer_rrtr;
    rtimestamp peer_rrtr_arrival;

    // Burst and gap analysis (RFC 3611, 4.7.2), over the whole call.
    static constexpr int history_size = gmin + 2; // back to where a burst begins
    bool in_burst = false;
    uint32_t loss_history = ~0u; // newest position in bit 0, 1 = received
    int arrival_history[history_size] = {};
    int burst_begin = 0;
    int positions = 0;
    int lost = 0;
    int discarded = 0;
    int burst_lost = 0;
    int gap_lost = 0;
    int burst_positions = 0; // classified positions, each in the period that its loss would count in
    int gap_positions = 0;
    int burst_duration = 0;
    int bursts = 0;
    int last_analysed_seq = 0;
    bool analysing = false; // last_analysed_seq belongs to the stream being received
    bool have_first_arrival = false;
    int first_arrival = 0;
    int last_arrival = 0;

    int jb_maximum = 0;
    int jb_sum = 0;
    int jb_samples = 0;

    int jitter_samples = 0;
    int jitter_minimum = INT_MAX;
    int jitter_maximum = 0;
    int64_t jitter_sum = 0;
    int64_t jitter_sum_of_squares = 0;
};
