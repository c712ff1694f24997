// The burst and gap analysis of RFC 3611, 4.7.2, and the VoIP metrics block that reports it. A packet
// position is classified once gmin further positions are known: a loss followed by gmin received packets ends
// a burst.
#include <algorithm>

#include "runtime/log/log.h"
#include "runtime/string/bytes.h"
#include "voxpipe/channel/rtcp_xr.h"

namespace {

constexpr int voip_metrics_block = 7;
constexpr int unknown_level = 127;
constexpr int gmin_mask = (1 << rtcp_xr::gmin) - 1;
constexpr int units_per_ms = 8; // arrival times are in 1/8000 s

// Arrival times wrap at 32 bits; their differences don't.
int elapsed(int later, int earlier) {
    return static_cast<int32_t>(static_cast<uint32_t>(later) - static_cast<uint32_t>(earlier));
}

int rate_of(int64_t count, int64_t total) {
    return total > 0 ? static_cast<int>(std::min<int64_t>(255, (count * 256 + total / 2) / total)) : 0;
}

int mean_of(int64_t sum, int64_t count) {
    return count > 0 ? static_cast<int>(std::min<int64_t>(65535, (sum + count / 2) / count)) : 0;
}

} // namespace

void rtcp_xr::calculate_voip_metrics() {
    for (int i = 0; i < window_size; ++i) {
        if (slots[i].count == 0) continue;
        const int seq = window_base + i;
        if (analysing && positions > 0)
            for (int missing = last_analysed_seq + 1; missing < seq; ++missing) add_lost();
        add_received(slots[i].first_arrival);
        last_analysed_seq = seq;
        analysing = true;
    }
}

void rtcp_xr::add_received(int arrival) {
    loss_history = loss_history << 1 | 1;
    shift_arrival(arrival);
    if (!have_first_arrival) first_arrival = arrival;
    have_first_arrival = true;
    last_arrival = arrival;
    ++positions;
    process_burst();
}

void rtcp_xr::add_lost() {
    loss_history <<= 1;
    shift_arrival(0);
    ++positions;
    process_burst();
}

void rtcp_xr::shift_arrival(int arrival) {
    std::copy(arrival_history + 1, arrival_history + history_size, arrival_history);
    arrival_history[history_size - 1] = arrival;
}

void rtcp_xr::process_burst() {
    const bool lost16 = (loss_history >> gmin & 1) == 0;
    const bool all16 = (loss_history & gmin_mask) == gmin_mask;
    const auto positions_back = [this](int back) { return arrival_history[history_size - 1 - back]; };

    if (in_burst && lost16 && all16) {
        const int end = positions_back(gmin - 1);
        burst_duration += elapsed(end, burst_begin) / units_per_ms;
        burst_begin = end;
        ++bursts;
        in_burst = false;
        log_line(LOG_RTP, 5, "Burst %d end: pos=%d, end=%d, duration=%d", bursts, positions, end,
                 burst_duration);
    } else if (!in_burst && lost16 && !all16) {
        in_burst = true;
        burst_begin = positions_back(gmin + 1);
        log_line(LOG_RTP, 5, "Burst begin: pos=%d, begin=%d", positions, burst_begin);
    }
    if (positions > gmin) ++(in_burst ? burst_positions : gap_positions);
    if (!lost16) return;
    ++lost;
    ++(in_burst ? burst_lost : gap_lost);
}

//  0                   1                   2                   3
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |     BT=7      |   reserved    |       block length = 8        |
// |                        SSRC of source                         |
// |   loss rate   | discard rate  | burst density |  gap density  |
// |       burst duration          |         gap duration          |
// |     round trip delay          |       end system delay        |
// | signal level  |  noise level  |     RERL      |     Gmin      |
// |   R factor    | ext. R factor |    MOS-LQ     |    MOS-CQ     |
// |   RX config   |   reserved    |          JB nominal           |
// |          JB maximum           |          JB abs max           |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
str rtcp_xr::get_voip_metrics(const str& ssrc, int round_trip_ms) const {
    int burst_ms = burst_duration, burst_count = bursts;
    if (in_burst) {
        burst_ms += (elapsed(last_arrival, burst_begin) + units_per_ms / 2) / units_per_ms;
        ++burst_count;
    }
    const int gap_ms = (elapsed(last_arrival, first_arrival) + units_per_ms / 2) / units_per_ms - burst_ms;
    const int gaps = bursts + 1;
    // The densities are fractions of the packets expected in bursts and in gaps (RFC 3611, 4.7.2). The last
    // gmin positions are not classified yet: they belong to the period that is going on.
    const int pending = std::min(positions, gmin);
    const int in_bursts = burst_positions + (in_burst ? pending : 0);
    const int in_gaps = gap_positions + (in_burst ? 0 : pending);

    return byte_writer()
        .u8(voip_metrics_block)
        .u8(0)
        .u16(8)
        .bytes(ssrc)
        .u8(rate_of(lost, positions))
        .u8(rate_of(discarded, positions))
        .u8(rate_of(burst_lost, in_bursts))
        .u8(rate_of(gap_lost, in_gaps))
        .u16(mean_of(burst_ms, burst_count))
        .u16(mean_of(std::max(gap_ms, 0), gaps))
        .u16(round_trip_ms)
        .u16(0)
        .u8(unknown_level)
        .u8(unknown_level)
        .u8(unknown_level)
        .u8(gmin)
        .u32(0)
        .u8(0)
        .u8(0)
        .u16(mean_of(jb_sum, jb_samples))
        .u16(jb_maximum)
        .u16(0xFFFF)
        .result();
}
