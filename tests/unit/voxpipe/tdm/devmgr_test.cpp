/*
 * Drives one slot manager against a fake slot and checks how audio passes between the slot and its
 * channels, alone and mixed. The callbacks of the fixture take a channel's frames from playout and
 * store what the slot sent in heard. A test attaches channels first, then calls read_audio and
 * write_audio itself and looks at the far end of the connection. The last test covers the mixing
 * function by itself.
 */
#include <map>

#include "tests/unit/support/support.h"
#include "tests/unit/voxpipe/shell/command_capture.h"
#include "tests/unit/voxpipe/tdm/fake_slot.h"
#include "voxpipe/tdm/devmgr.h"

namespace {

// Channels that play what a test gives them and keep what the slot hands them.
std::map<int, std::vector<str>> playout, heard;

class slot_test : public testing::Test {
protected:
    slot_test() {
        // Both maps are global and would otherwise carry frames over from the test before.
        playout.clear();
        heard.clear();
        // In order: hand a frame to a channel, take its next frame or an empty string, and tell
        // whether one is waiting without taking it.
        channel_audio = {[](int channel, const str& frame) { heard[channel].push_back(frame); },
                         [](int channel) {
                             auto& queue = playout[channel];
                             if (queue.empty()) return str();
                             str next = queue.front();
                             queue.erase(queue.begin());
                             return next;
                         },
                         [](int channel) { return !playout[channel].empty(); }};
        tdm_device = "kvt";
        device.init(0);
    }
    ~slot_test() override { channel_audio = {}; }

    // The first channel makes the manager connect; later ones share that connection. Accepting
    // again would wait for a connection that does not come, so the known one is returned.
    int attach(int channel) {
        device.register_channel(channel);
        return slot.devices.empty() ? slot.accept_device() : slot.devices.front();
    }

    command_capture callhub;
    // The slot is declared before the manager, so it is destroyed after it.
    fake_slot slot{"kvt0"};
    devmgr device;
};

TEST_F(slot_test, passes_the_frames_of_one_channel_unchanged_and_closes_when_it_leaves) {
    const int far_end = attach(3);
    ASSERT_GE(device.get_fd(), 0);
    EXPECT_TRUE(callhub.logged("Open kvt0"));

    const str voice = frame_filled_with(1234);
    fake_slot::send_frame(far_end, voice);
    device.read_audio();
    ASSERT_EQ(heard[3].size(), 1u);
    EXPECT_EQ(heard[3][0], voice);

    playout[3] = {frame_filled_with(-77)};
    EXPECT_TRUE(device.output_available());
    device.write_audio();
    EXPECT_EQ(fake_slot::receive_frame(far_end), frame_filled_with(-77));
    EXPECT_FALSE(device.output_available());

    device.deregister_channel(3);
    EXPECT_EQ(device.get_fd(), -1);
    EXPECT_TRUE(callhub.logged("Close kvt0"));
}

TEST_F(slot_test, drains_the_backlog_after_opening) {
    const int far_end = attach(0);
    // Eight frames are waiting before the first read. Only the newest is handed on, so old audio
    // does not become a lasting delay.
    for (int value = 1; value <= 8; ++value)
        fake_slot::send_frame(far_end, frame_filled_with(static_cast<int16_t>(value)));
    device.read_audio();
    ASSERT_EQ(heard[0].size(), 1u);
    EXPECT_EQ(heard[0][0], frame_filled_with(8));
}

TEST_F(slot_test, mixes_two_channels_into_a_conference) {
    const int far_end = attach(1);
    attach(2);
    device.register_channel(5); // a third is not recorded
    EXPECT_EQ(device.get_primary(), 1);
    EXPECT_EQ(device.get_secondary(), 2);

    // The handset hears both peers, limited to 16 bits.
    playout[1] = {frame_filled_with(30000), frame_filled_with(30000)};
    // The first write carries 30000 from channel 1 alone. The second adds 10000 from channel 2,
    // and the sum of 40000 is held at 32767.
    playout[2] = {frame_filled_with(10000), frame_filled_with(10000)};
    device.write_audio();
    EXPECT_EQ(fake_slot::receive_frame(far_end), frame_filled_with(30000));
    device.write_audio();
    EXPECT_EQ(fake_slot::receive_frame(far_end), frame_filled_with(32767));

    // Each peer hears the handset and the other peer.
    fake_slot::send_frame(far_end, frame_filled_with(-30000));
    device.read_audio();
    fake_slot::send_frame(far_end, frame_filled_with(100));
    device.read_audio();
    // The second read carries 100 from the handset: channel 1 hears 100 + 10000 from channel 2,
    // and channel 2 hears 100 + 30000 from channel 1. No channel gets its own voice back.
    EXPECT_EQ(heard[1].back(), frame_filled_with(10100));
    EXPECT_EQ(heard[2].back(), frame_filled_with(30100));
    EXPECT_EQ(heard[5].size(), 0u);
}

TEST_F(slot_test, keeps_the_second_call_heard_when_the_first_is_silent_or_leaves) {
    const int far_end = attach(1);
    attach(2);

    // With channel 1 silent, the frame of channel 2 goes out in the very first write.
    playout[2] = {frame_filled_with(500)};
    device.write_audio();
    EXPECT_EQ(fake_slot::receive_frame(far_end), frame_filled_with(500));

    device.deregister_channel(1);
    // The remaining channel moves up to primary, and the device stays open for it.
    EXPECT_EQ(device.get_primary(), 2);
    EXPECT_GE(device.get_fd(), 0);
    playout[2] = {frame_filled_with(600)};
    device.write_audio();
    EXPECT_EQ(fake_slot::receive_frame(far_end), frame_filled_with(600));
}

TEST_F(slot_test, stops_watching_a_device_that_hung_up) {
    const int far_end = attach(0);
    close(far_end);
    // Forgetting the closed descriptor makes the next attach accept a new connection, and keeps
    // the slot's destructor from closing the same number twice.
    slot.devices.clear();
    device.read_audio();
    EXPECT_EQ(device.get_fd(), -1);
    EXPECT_TRUE(callhub.logged("kvt0 hung up"));

    attach(4); // a later call opens it again
    EXPECT_GE(device.get_fd(), 0);
}

TEST_F(slot_test, asks_the_driver_to_drop_queued_output) {
    attach(0);
    // The answer must be ready before tx_clear sends its request; joining the thread afterwards
    // makes sure that the number has been stored.
    slot.answer_request(0);
    device.tx_clear();
    slot.await_request();
    EXPECT_EQ(slot.request, 5);
}

TEST(mix_audio, adds_what_is_pending_and_takes_it_away) {
    // The pending audio is two frames long: the first is mixed, -40000 being held at -32768, and
    // removed, while the second stays for the next call. The frame passed in must keep its
    // samples.
    str pending = frame_filled_with(-20000) + frame_filled_with(5);
    const str frame = frame_filled_with(-20000);
    EXPECT_EQ(devmgr::mix_audio(frame, pending), frame_filled_with(-32768));
    EXPECT_EQ(pending, frame_filled_with(5));
    EXPECT_EQ(frame, frame_filled_with(-20000));

    // 40 bytes are 20 samples, so samples 0 to 19 become 1 + 7 = 8, and from sample 20 on the
    // frame is unchanged.
    str short_pending = str(frame_filled_with(7).cbuffer(), 40);
    const str mixed = devmgr::mix_audio(frame_filled_with(1), short_pending);
    EXPECT_EQ(sample_at(mixed, 19), 8);
    EXPECT_EQ(sample_at(mixed, 20), 1);
    EXPECT_TRUE(short_pending.empty());

    str nothing;
    EXPECT_EQ(devmgr::mix_audio(frame, nothing), frame);
}

} // namespace
