/*
 * Checks what lies behind the status page: the memory graph as a bitmap, the sampling monitor, the
 * reaction to link changes and the ring of captured packets. The monitor puts samples into a ring
 * of its own, from which get_memory_image draws a line over a grid template. All of this is global
 * state, so the fixture resets the graph's part before each test, and the link and capture tests
 * tidy up after themselves. Expected bytes are written out in full, which pins the file formats as
 * well as the values.
 */
#include <cstdint>
#include <string>

#include "callhub/identity/registration.h"
#include "callhub/net/lldp/lldp.h"
#include "callhub/shell/settings/setting_table.h"
#include "callhub/web/packet_capture.h"
#include "callhub/web/status_image.h"
#include "runtime/log/log_buffer.h"
#include "tests/unit/support/support.h"

namespace {

// Reads four bytes with the lowest first: 62 31 00 00 in hex is 98 + 49*256 = 12642. The casts to
// uint8_t keep bytes from 0x80 up from turning negative, and the top byte is widened before its
// shift so that it cannot reach the sign bit of an int.
uint32_t le32(const std::string& bytes, size_t at) {
    return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8 |
           static_cast<uint8_t>(bytes[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

// The colour index of pixel (x, y) of a 4-bit file, row 0 at the bottom.
int pixel(const std::string& file, int x, int y) {
    // 241 pixels at two per byte take 121 bytes, padded to a multiple of 4. The pixels start at
    // 118: 14 + 40 bytes of headers and 16 colours of 4 bytes.
    const int row_size = 124;
    const uint8_t byte = static_cast<uint8_t>(file[118 + y * row_size + x / 2]);
    return x % 2 == 0 ? byte >> 4 : byte & 0x0f;
}

class status_image_test : public ::testing::Test {
protected:
    status_image_test() {
        memfree_index = memfree_count = 0;
        memfree_max = 0;
        stat_seconds = 0;
        last_link_state.clear();
        stat_image_template = bmp_image();
    }
    // Stops the global timer while the clock still exists, as members are destroyed after this
    // body has run.
    ~status_image_test() override { stat_timer.clear(); }

    // Fills the ring the way a full monitor run would: the index wraps around, the count stops at
    // the ring's size and the maximum only grows.
    void samples(std::initializer_list<uint32_t> values) {
        for (uint32_t value : values) {
            memfree_samples[memfree_index] = value;
            memfree_max = std::max(memfree_max, value);
            memfree_index = (memfree_index + 1) % memfree_sample_count;
            memfree_count = std::min(memfree_count + 1, memfree_sample_count);
        }
    }

    test_clock clock;
};

TEST_F(status_image_test, the_memory_graph_is_a_4_bit_bitmap_with_its_grid_and_line) {
    init_stat();
    // init_stat has already taken a first sample; dropping it leaves the bare grid to be checked.
    memfree_index = memfree_count = 0;
    memfree_max = 0;
    const std::string grid = to_string(get_memory_image());
    // 118 bytes before the pixels and 101 rows of 124 bytes make 12642.
    ASSERT_EQ(grid.size(), 12642u);
    EXPECT_EQ(grid.substr(0, 2), "BM");
    EXPECT_EQ(le32(grid, 2), 12642u);
    EXPECT_EQ(le32(grid, 10), 118u);
    EXPECT_EQ(le32(grid, 18), 241u);
    EXPECT_EQ(le32(grid, 22), 101u);
    // The depth is a 16-bit field, so the upper half, which belongs to the next field, is masked
    // off.
    EXPECT_EQ(le32(grid, 28) & 0xffff, 4u);
    EXPECT_EQ(le32(grid, 46), 16u);
    EXPECT_EQ(le32(grid, 54 + 4 * 4), 0xff0000ffu); // blue, stored 255 0 0 255
    EXPECT_EQ(pixel(grid, 60, 30), 1);
    EXPECT_EQ(pixel(grid, 10, 30), 2);
    EXPECT_EQ(pixel(grid, 11, 30), 0);

    samples({1000, 500});
    const std::string graph = to_string(get_memory_image());
    // Heights are scaled to the maximum: of 1000 and 500 the first reaches row 100 and the second
    // row 50. The column at x = 0 is filled between the two, which joins the samples into a line.
    EXPECT_EQ(pixel(graph, 1, 50), 4);
    for (int y = 50; y <= 100; ++y) EXPECT_EQ(pixel(graph, 0, y), 4) << y;
    EXPECT_EQ(pixel(graph, 0, 49), 1); // the major line at x = 0, untouched below the run
    EXPECT_EQ(to_string(get_max_memory()), "1000");
}

TEST_F(status_image_test, images_of_other_depths_serialize_to_nothing_and_drawing_stays_inside) {
    bmp_image image;
    image.set_size(3, 2, 8);
    EXPECT_TRUE(image.serialize().empty());
    image.set_size(3, 2, 4);
    EXPECT_EQ(image.row_size, 4);
    image.set_hline(1, 1, 7, 10);
    // x = 3 is outside the width of 3 although the padded row has room for it, so the bounds must
    // come from the width and not from the row size.
    image.set_pixel(3, 0, 5);
    image.set_vline(0, 5, 5, 2);
    // Only the horizontal line leaves a trace, cut at the right edge: 07 70 is x = 1 and x = 2 in
    // colour 7, with x = 0 and the padding still 0.
    EXPECT_EQ(to_string(image.pixels), std::string("\0\0\0\0\x07\x70\0\0", 8));
}

TEST_F(status_image_test, the_monitor_samples_every_360_seconds_and_steps_every_2) {
    init_stat();
    EXPECT_EQ(memfree_count, 1);
    EXPECT_GT(memfree_max, 0u);
    clock.advance_s(358);
    EXPECT_EQ(memfree_count, 1);
    // 358 s are 179 steps of 2 s, and the step made by init_stat counts too, which gives 360. The
    // second sample is taken at the next step.
    EXPECT_EQ(stat_seconds, 360);
    clock.advance_s(2);
    EXPECT_EQ(memfree_count, 2);
}

TEST_F(status_image_test, a_link_change_after_the_first_reading_is_acted_on) {
    for (int i = 0; i < identity_count; ++i) registrations[i].identity = i;
    log_level[LOG_NETWORK] = 9;
    log_clear();
    const auto logged = [](const char* text) {
        int count = 0;
        for (int i = 0; i < log_len(); ++i)
            count += to_string(get_log_html(i)).find(text) != std::string::npos;
        return count;
    };
    // The bring-up of an interface that this machine lacks: it opens no socket, but its steps run.
    lldp& bring_up = lldp::clients["velk-none"];
    // The first reading is only stored, as there is no earlier state to compare it with.
    stat_link_reading(str("eth1:link:up 100M"));
    EXPECT_EQ(log_len(), 0);
    EXPECT_EQ(bring_up.state, lldp::state_idle);
    // Makes the bring-up look finished, so that the link loss has something to undo.
    bring_up.bring_up_done = true;
    bring_up.vlan_id = 20;
    stat_link_reading(str("eth1:link:down"));
    EXPECT_EQ(logged("Ethernet link went down on velk-none"), 1);
    EXPECT_FALSE(bring_up.bring_up_done);
    EXPECT_EQ(bring_up.vlan_id, 0);
    EXPECT_FALSE(bring_up.timer.active());
    stat_link_reading(str("eth1:link:UP"));
    EXPECT_EQ(logged("went up again, restarting network on velk-none"), 1);
    EXPECT_EQ(bring_up.state, lldp::state_lldp);
    EXPECT_TRUE(bring_up.timer.active());
    // An empty reading after "up" counts as a loss of the link.
    stat_link_reading(str());
    EXPECT_EQ(logged("Ethernet link went down on velk-none"), 2);
    stat_link_reading(str("eth1:link:down")); // after an empty reading the next one is only stored
    EXPECT_EQ(logged("Ethernet link went down on velk-none"), 2);
    // The table is global, so the made-up interface must go; the reference bring_up is not valid
    // after this.
    lldp::clients.clear();
    log_level[LOG_NETWORK] = 5;
}

TEST_F(status_image_test, the_ring_keeps_the_newest_records_below_its_limit) {
    pcap_buffer.clear();
    const std::string header = to_string(pcap_buffer.getbuffer());
    EXPECT_EQ(header,
              std::string("\xd4\xc3\xb2\xa1\x02\x00\x04\x00\0\0\0\0\0\0\0\0\xff\xff\0\0\x01\0\0\0", 24));

    const std::string record = to_string(pcap_record(str('\x11', 60), 7, 9));
    EXPECT_EQ(record.size(), 76u);
    // The record header is 16 bytes, and its last 8 hold the captured and the original length,
    // both 60 here.
    EXPECT_EQ(record.substr(8, 8), std::string("\x3c\0\0\0\x3c\0\0\0", 8));

    for (int i = 0; i < 600; ++i) pcap_buffer.add(str(static_cast<char>(i % 200), 1000));
    // Of 600 records of 1000 bytes the ring keeps 499 and drops 101. The total counts the records
    // alone; the 24-byte header is added when the buffer is read.
    EXPECT_EQ(pcap_buffer.count, 499);
    EXPECT_EQ(pcap_buffer.total, 499000);
    EXPECT_EQ(pcap_buffer.getbuffer().length(), 24 + 499000);
    pcap_buffer.clear();
}

} // namespace
