/*
 * Checks the requests sent to the base and the loop test against fake slots, which are sockets in
 * the working directory. The fixture points the slot managers at them by name, and the callhub
 * member catches commands and log lines. A fake slot answers from a thread of its own, so its
 * answer is prepared before the call under test and awaited before the result is read.
 */
#include "tests/unit/support/support.h"
#include "tests/unit/voxpipe/shell/command_capture.h"
#include "tests/unit/voxpipe/tdm/fake_slot.h"
#include "voxpipe/tdm/base_requests.h"
#include "voxpipe/tdm/devmgr.h"

namespace {

class base_test : public testing::Test {
protected:
    base_test() {
        tdm_device = "kvt";
        // The managers are shared by all tests here, so each test sets them up anew.
        for (int slot = 0; slot < slot_count; ++slot) devmgrs[slot].init(slot);
    }

    command_capture callhub;
};

TEST_F(base_test, reads_the_reset_pin_on_the_first_open_slot) {
    fake_slot slot2("kvt2");
    channel_audio = {[](int, const str&) {}, [](int) { return str(); }, [](int) { return false; }};
    // Registering a channel opens slot 2 and no other, so the request has to go to kvt2.
    devmgrs[2].register_channel(6);
    slot2.answer_request(-1);

    reset_base(3);
    slot2.await_request();
    EXPECT_EQ(slot2.request, 3);
    const auto answer = callhub.next();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->code, CMD_RESET_BASE);
    EXPECT_EQ(answer->get_short(TLV_RESET), 3);
    // The driver's -1 is reported as its low 16 bits, 65535.
    EXPECT_EQ(answer->get_short(TLV_DEVICE_DATA), 65535);
    // The managers and callbacks outlast the test, so the channel is removed and the callbacks are
    // cleared.
    devmgrs[2].deregister_channel(6);
    channel_audio = {};
}

TEST_F(base_test, opens_slot_0_for_a_request_when_no_slot_is_open_and_answers_only_the_pin) {
    fake_slot slot0("kvt0");
    slot0.answer_request(0);
    reset_base(1);
    slot0.await_request();
    EXPECT_EQ(slot0.request, 1);
    EXPECT_FALSE(callhub.next(200));
}

TEST_F(base_test, reports_a_request_without_a_driver) {
    reset_base(3);
    EXPECT_FALSE(callhub.next(200));
    EXPECT_TRUE(callhub.logged("Failure to send command to driver"));
}

// The slot plays the marker back; `split` puts it across two frames.
void echo_marker(int device, bool split) {
    const str frame = fake_slot::receive_frame(device);
    if (!split) return fake_slot::send_frame(device, frame);
    // The first frame is 156 zero bytes and 4 bytes of the echo; the second holds the other 156
    // bytes and 4 zeros. The echo is whole only when both frames are joined.
    str first('\0', frame_bytes - 4), second = frame.substr(4);
    first += frame.leftstr(4);
    second += str('\0', 4);
    fake_slot::send_frame(device, first);
    fake_slot::send_frame(device, second);
}

TEST_F(base_test, the_loop_test_finds_its_marker_even_split_over_two_reads) {
    for (const bool split : {false, true}) {
        fake_slot slot0("kvt0");
        // The echo needs its own thread because loop_test does not return until it has its answer
        // or gives up.
        std::thread echo([&] { echo_marker(slot0.accept_device(), split); });
        EXPECT_TRUE(loop_test()) << split;
        echo.join();
        // Closing a socket leaves its file behind, and the second round could not bind to the same
        // name.
        unlink("kvt0");
        unlink("kvt0.requests");
    }
}

TEST_F(base_test, the_loop_test_fails_in_bounded_time_on_a_silent_or_missing_slot) {
    EXPECT_FALSE(loop_test());

    // Now the slot listens but nobody echoes, so the loop test has to end the wait by itself.
    fake_slot slot0("kvt0");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(loop_test());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

} // namespace
