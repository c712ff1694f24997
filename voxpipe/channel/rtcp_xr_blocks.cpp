// The report blocks of RFC 3611 that describe the packets of one report window.
#include <algorithm>

#include "runtime/string/bytes.h"
#include "voxpipe/channel/rtcp_xr.h"

namespace {

// The thinning field T has 4 bits.
constexpr int max_thinning = 15;
// The run length has 14 bits; one more would spill into the run type.
constexpr int max_run_length = 0x3FFF;
constexpr int bits_per_vector = 15;
constexpr uint16_t vector_chunk = 0x8000;
constexpr int loss_rle_block = 1;
constexpr int duplicate_rle_block = 2;
constexpr int receipt_times_block = 3;
constexpr int statistics_summary_block = 6;

// With thinning 2 only multiples of 4 are reported, such as 8 and 12; with 0 every number is on
// the grid.
bool on_grid(int seq, int thinning) {
    return (seq & ((1 << thinning) - 1)) == 0;
}

// The first multiple of 2^thinning above `seq`.
int next_on_grid(int seq, int thinning) {
    // With thinning 2, both 8 and 9 give 12: a number that is itself on the grid is passed over.
    return ((seq >> thinning) + 1) << thinning;
}

// Rounds down, working out one binary digit of the root per step with integers only. For 10, bit 4
// leaves 6 and a root of 4, then bit 1 leaves 1 and a root of 3. The value must not be negative.
int integer_square_root(int64_t value) {
    int64_t root = 0;
    for (int64_t bit = int64_t{1} << 62; bit != 0; bit >>= 2) {
        if (value >= root + bit) {
            value -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
    }
    return static_cast<int>(root);
}

} // namespace

//  0                   1                   2                   3
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |  BT=1 or 2    | rsvd. |   T   |         block length          |
// |                        SSRC of source                         |
// |          begin_seq            |             end_seq           |
// |          chunk 1              |             chunk 2           |
// |                              ...                              |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// A run chunk is 0, the run type and a 14-bit length; a bit vector chunk is 1 and 15 bits, earliest first.
void rtcp_xr::rle_report_block::add_bit(int seq, bool bit) {
    // Bits must come in ascending order of their numbers, since only the first and the last number
    // are kept for the block header.
    if (!has_bits) begin_seq = seq;
    has_bits = true;
    end_seq = seq;

    if (vector_mode) return push_vector_bit(bit);
    // No run is open, either at the very start or just after a full vector was written.
    if (count == 0) return start_run(bit);
    if (bit == run_type && count < max_run_length) {
        ++count;
        return;
    }
    // A short run that is broken off goes into a vector along with the bit that broke it.
    if (bit != run_type && count < bits_per_vector) {
        vector_mode = true;
        // Turns the run into the bits it stands for, while count goes on as the number of bits in
        // the vector. Three ones make 7, and the 0 that broke them off makes it 14 with a count of
        // 4.
        vector_bits = run_type ? (1 << count) - 1 : 0;
        return push_vector_bit(bit);
    }
    // Here the run is either at least 15 long, so that a run chunk holds no less than a vector
    // would, or at its maximum length. Twenty ones followed by a 0 write 0x4014, and the 0 opens
    // the next run.
    append_rle();
    start_run(bit);
}

void rtcp_xr::rle_report_block::start_run(bool bit) {
    run_type = bit;
    count = 1;
}

void rtcp_xr::rle_report_block::push_vector_bit(bool bit) {
    // Earlier bits move up, so that after 15 bits the earliest is the highest below the chunk's
    // type bit.
    vector_bits = vector_bits << 1 | bit;
    if (++count < bits_per_vector) return;
    append_chunk(static_cast<uint16_t>(vector_chunk | vector_bits));
    vector_mode = false;
    // With a count of 0 the next bit opens a run again.
    count = 0;
    vector_bits = 0;
}

void rtcp_xr::rle_report_block::append_chunk(uint16_t chunk) {
    chunk_bytes += byte_writer().u16(chunk).result();
}

void rtcp_xr::rle_report_block::append_rle() {
    append_chunk(static_cast<uint16_t>((run_type ? 0x4000 : 0) | count));
}

str rtcp_xr::rle_report_block::get_rle(const str& ssrc, int block_type, int thinning) {
    // A vector that is not full is moved up to where its first bit belongs: the four bits 1110 are
    // shifted by 11 and give 0xF000. The unused low bits are 0; the end number in the header tells
    // how many bits count.
    if (vector_mode)
        append_chunk(static_cast<uint16_t>(vector_chunk | vector_bits << (bits_per_vector - count)));
    else
        append_rle();
    // Chunks have 2 bytes and a block must end on a whole word, so an odd number of them gets a
    // zero chunk, which ends the list.
    if (chunk_bytes.length() % 4 != 0) append_chunk(0);

    const bool any = has_bits;
    // The block length is in words less one: three words of header and the chunks, so chunks / 4 +
    // 2. The end is one past the last number reported, and both ends are cut to 16 bits. Without
    // any bits both are 0xFFFF, an empty range.
    const str block = byte_writer()
                          .u8(block_type)
                          .u8(thinning & 0x0F)
                          .u16(chunk_bytes.length() / 4 + 2)
                          .bytes(ssrc)
                          .u16(any ? begin_seq : 0xFFFF)
                          .u16(any ? end_seq + 1 : 0xFFFF)
                          .bytes(chunk_bytes)
                          .result();
    clear();
    return block;
}

str rtcp_xr::get_loss_rle(const str& ssrc, bool duplicates) {
    const int limit = duplicates ? dup_rle_limit : loss_rle_limit;
    // Tries the full detail first and halves the numbers reported with each step until the block
    // is shorter than the limit. If even the coarsest does not fit, the block is left out.
    for (int thinning = 0; thinning <= max_thinning; ++thinning) {
        str block = build_rle(ssrc, duplicates, thinning);
        if (block.length() < limit) return block;
    }
    return str();
}

str rtcp_xr::build_rle(const str& ssrc, bool duplicates, int thinning) {
    rle_report_block block;
    // Starting from the last report, not from the first packet here, makes numbers lost between
    // two windows show up as well.
    int previous = last_reported_seq;
    for (int i = 0; i < window_size; ++i) {
        const packet_event& event = slots[i];
        const int seq = window_base + i;
        if (event.count == 0 || !on_grid(seq, thinning)) continue;
        // Fills in the grid numbers between two packets. After 100, with 101 and 104 received, the
        // loss bits are 1, 0, 0, 1; with thinning 1 only 102 and 104 are left, as 0, 1. What is
        // missing after the last packet is not written here: the next report starts from there.
        for (int missing = next_on_grid(previous, thinning); missing < seq; missing += 1 << thinning)
            block.add_bit(missing, false);
        block.add_bit(seq, duplicates ? event.count > 1 : true);
        previous = seq;
    }
    return block.get_rle(ssrc, duplicates ? duplicate_rle_block : loss_rle_block, thinning);
}

//  0                   1                   2                   3
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |     BT=3      | rsvd. |   T   |         block length          |
// |                        SSRC of source                         |
// |          begin_seq            |             end_seq           |   one group for each run of
// |       receipt time of packet begin_seq, 1/8000 s              |   consecutive numbers received
// |                              ...                              |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
str rtcp_xr::get_rcpt_times(const str& ssrc) {
    // The same search as in get_loss_rle, but each packet costs 4 bytes here, so a limit is
    // reached much sooner.
    for (int thinning = 0; thinning <= max_thinning; ++thinning) {
        str block = build_rcpt_times(ssrc, thinning);
        if (block.length() < rcpt_times_limit) return block;
    }
    return str();
}

str rtcp_xr::build_rcpt_times(const str& ssrc, int thinning) {
    byte_writer groups;
    byte_writer times;
    int group_begin = 0;
    int previous = 0;
    bool in_group = false;
    // Writes the open group with one past its last number as the end. It reads previous, so it has
    // to run before previous moves on to the next packet.
    const auto end_group = [&] {
        groups.u16(group_begin).u16(previous + 1).bytes(times.result());
        times = byte_writer();
    };
    for (int i = 0; i < window_size; ++i) {
        const int seq = window_base + i;
        if (slots[i].count == 0 || !on_grid(seq, thinning)) continue;
        // A gap on the grid ends the group: 10, 11 and 14 without thinning make one group from 10
        // to 12 and one from 14 to 15.
        if (in_group && seq != previous + (1 << thinning)) {
            end_group();
            in_group = false;
        }
        if (!in_group) {
            group_begin = seq;
            in_group = true;
        }
        times.u32(slots[i].first_arrival);
        previous = seq;
    }
    // The last group has no gap after it to close it.
    if (in_group) end_group();

    return byte_writer()
        .u8(receipt_times_block)
        .u8(thinning & 0x0F)
        .u16(groups.length() / 4 + 1)
        .bytes(ssrc)
        .bytes(groups.result())
        .result();
}

//  0                   1                   2                   3
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |     BT=6      |L|D|J|ToH|rsvd.|       block length = 9        |
// |                        SSRC of source                         |
// |          begin_seq            |             end_seq           |
// |                 lost_packets  |  dup_packets                  |   4 bytes each
// |    min_jitter  |  max_jitter  |  mean_jitter  |  dev_jitter   |   4 bytes each
// | min_ttl_or_hl | max_ttl_or_hl |mean_ttl_or_hl | dev_ttl_or_hl |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
str rtcp_xr::get_stat_summary(const str& ssrc) const {
    // The L, D and J flags are set. The two ToH bits stay 0, which marks the last word, the TTL
    // figures, as not reported.
    constexpr uint8_t loss_duplicates_and_jitter = 0xE0;
    int lowest = -1, highest = -1, duplicates = 0, occupied = 0;
    for (int i = 0; i < window_size; ++i) {
        if (slots[i].count == 0) continue;
        if (lowest < 0) lowest = i;
        highest = i;
        ++occupied;
        if (slots[i].count > 1) ++duplicates;
    }
    // The span of slots from the first to the last packet, less those occupied: with 16, 17 and 20
    // filled, 5 - 3 = 2 are lost.
    const int lost = lowest < 0 ? 0 : highest - lowest + 1 - occupied;

    int64_t mean = 0, deviation = 0;
    if (jitter_samples > 0) {
        // The figures come from calculate_jitter, which must have run on this same window. Adding
        // half the divisor rounds to the nearest.
        mean = (jitter_sum + jitter_samples / 2) / jitter_samples;
        const int64_t variance = (jitter_sum_of_squares + jitter_samples / 2) / jitter_samples - mean * mean;
        // Rounding can push the variance below zero: jitters of 1 and 2 give a mean of 2 and a
        // mean square of 3, so -1, and the deviation stays 0. Jitters of 2 and 4 give 10 - 9 = 1
        // and a deviation of 1.
        if (variance > 0) deviation = integer_square_root(variance);
    }
    // The size is fixed at 40 bytes, 10 words, hence the 9. Without jitter samples the minimum
    // still holds INT_MAX, so 0 is sent in its place.
    return byte_writer()
        .u8(statistics_summary_block)
        .u8(loss_duplicates_and_jitter)
        .u16(9)
        .bytes(ssrc)
        .u16(window_base + std::max(lowest, 0))
        .u16(window_base + std::max(highest, 0) + 1)
        .u32(lost)
        .u32(duplicates)
        .u32(jitter_samples > 0 ? jitter_minimum : 0)
        .u32(jitter_maximum)
        .u32(static_cast<uint32_t>(mean))
        .u32(static_cast<uint32_t>(deviation))
        .u32(0)
        .result();
}
