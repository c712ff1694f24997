// The firmware update of the module and the handsets, on files in the working directory.
#include <cstdio>
#include <fstream>

#include "tests/unit/callhub/dect/dect_fixture.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// The selector follows the padded version text. Its low four bits return as the high four bits of
// the answer's status: 0x37 gives 0x70 and 0x02 gives 0x20.
str version_request(const char* version, int selector) {
    str data = utils::padding(version, 43, 0);
    data += static_cast<unsigned char>(selector);
    return data;
}

// The block number is sent high byte first, so block 3 ends in 00 03.
str block_request(int status, int block) {
    return str(static_cast<unsigned char>(status), static_cast<unsigned char>(block >> 8),
               static_cast<unsigned char>(block));
}

struct firmware_test : dect_test {
    firmware_test() {
        rfpi = from_hex("0102030405");
        dect_init();
        // Refusals are counted here across requests, so the tests that count them must start from
        // zero.
        update_fw.no_need_count = 0;
        write("base.txt", "FTCL-2.0\n");
        write("handset.txt", "PTCL-2.0\n");
        image = std::string(300, '\0');
        // The pattern moves by 7 per byte, so neighbouring blocks start differently (00 and 80)
        // and a wrong offset shows up.
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7);
        write("base.bin", image);
        write("handset.bin", image);
    }
    ~firmware_test() override {
        for (const char* name : {"base.txt", "base.bin", "handset.txt", "handset.bin"}) std::remove(name);
    }
    static void write(const char* name, const std::string& content) {
        std::ofstream(name, std::ios::binary) << content;
    }

    void request(int channel, const char* version, int selector) {
        process_dect(from_module(channel, 173, version_request(version, selector)));
    }
    void block(int channel, int status, int number) {
        process_dect(from_module(channel, 174, block_request(status, number)));
    }

    // The image bytes and the sum that a block answer carries, checked against the file.
    void expect_block(const std::string& sent, int status, int number) {
        const int start = number * 128;
        // substr() throws when the start lies beyond the end, so that case is handled before the
        // call.
        const std::string bytes = start < static_cast<int>(image.size()) ? image.substr(start, 128) : "";
        int sum = 0;
        // Read as unsigned, since a signed char above 7F would lower the sum.
        for (unsigned char byte : bytes) sum += byte;
        const bool more = start + 128 < static_cast<int>(image.size());
        const str data =
            block_request(status | more, number) + str(bytes) +
            str(static_cast<unsigned char>(sum >> 8 & 0xFF), static_cast<unsigned char>(sum & 0xFF));
        EXPECT_EQ(sent, to_string(utils::bin2hex(
                            str(0x21, 0xAE, static_cast<unsigned char>(data.length())) + data, true)))
            << "block " << number;
    }

    std::string image;
};

TEST_F(firmware_test, a_newer_module_image_is_announced_and_sent_in_blocks_with_their_sums) {
    // The lower-case name is recognised too. The answer carries the image size, 0x12C or 300
    // bytes.
    request(1, "ftcl-1.0", 0x37);
    EXPECT_THAT(frames(), ElementsAre("21AD05"
                                      "70"
                                      "0000012C"));
    EXPECT_EQ(update_fw.state, UPDATE_REQUESTED);
    for (int number : {0, 1, 2, 3}) {
        block(1, 0x70, number);
        const auto sent = frames();
        ASSERT_EQ(sent.size(), 1u);
        expect_block(sent[0], 0x70, number);
    }
    // A low digit of 2 in the status reports the end of the transfer. After that the module's next
    // request is ignored without any answer.
    block(1, 0x72, 0);
    EXPECT_EQ(update_fw.state, UPDATE_IDLE);
    EXPECT_FALSE(update_fw.base_update_allowed);

    request(1, "FTCL-1.0", 0x37);
    EXPECT_THAT(frames(), ElementsAre());
    EXPECT_THAT(log_text(), HasSubstr("Upgrade ignored, already upgraded current: FTCL-1.0"));
}

TEST_F(firmware_test, an_up_to_date_version_is_refused_five_times_and_served_the_sixth) {
    // Module and handset refusals share one counter: three and two make five, and the sixth
    // request gets the image although its version is current. A refusal is the status with bit 0
    // set, 71 or 21.
    for (int i = 0; i < 3; ++i) request(0, "FTCL-2.0-BETA", 0x37);
    for (int i = 0; i < 2; ++i) request(0, "PTCL-2.0", 0x02);
    EXPECT_THAT(frames(), ElementsAre("20AD0171", "20AD0171", "20AD0171", "20AD0121", "20AD0121"));
    EXPECT_TRUE(firmware_update_check.active());
    request(0, "PTCL-2.0", 0x02);
    EXPECT_THAT(frames(), ElementsAre("20AD05200000012C"));
}

TEST_F(firmware_test, a_silent_module_is_reset_and_a_repeated_block_resets_it) {
    media_session_established = true;
    request(0, "FTCL-1.0", 0);
    frames();
    // Five seconds without a block request trigger the reset, yet the announcement stands and
    // blocks may still be asked for.
    clock.advance_ms(5000);
    EXPECT_EQ(update_fw.state, UPDATE_REQUESTED);
    EXPECT_THAT(log_text(), HasSubstr("Reset base because of firmware update, state 2"));

    block(0, 0x00, 0);
    // The same block for the same requester means that the module is stuck, so the update ends.
    block(0, 0x00, 0);
    EXPECT_EQ(update_fw.state, UPDATE_IDLE);
    EXPECT_THAT(log_text(), HasSubstr("Sequence repetition: force reset base 0"));
}

TEST_F(firmware_test, handset_transfers_are_tracked_apart) {
    request(0, "PTCL-1.0", 0x01);
    // The high digit of the status names the handset, 1 here and 2 below. That is how block 0 can
    // be served twice without counting as a repetition.
    block(0, 0x10, 0);
    frames();

    // A second handset joins and asks for the same block: both are served.
    request(0, "PTCL-1.0", 0x02);
    EXPECT_THAT(frames(), ElementsAre("20AD05200000012C"));
    block(0, 0x20, 0);
    block(0, 0x10, 1);
    EXPECT_EQ(frames().size(), 2u);
    EXPECT_EQ(update_fw.state, UPDATE_TRANSFERRING);

    // A third, already up to date, is refused and the two go on.
    request(0, "PTCL-2.0", 0x03);
    EXPECT_THAT(frames(), ElementsAre("20AD0131"));
    EXPECT_EQ(update_fw.state, UPDATE_TRANSFERRING);
    block(0, 0x20, 1);
    EXPECT_EQ(frames().size(), 1u);

    // A module request during the handset transfer is ignored.
    request(0, "FTCL-1.0", 0x00);
    EXPECT_THAT(frames(), ElementsAre());
    EXPECT_THAT(log_text(), HasSubstr("requesting software update again from FTCL-1.0"));

    // The first handset is done, but the state must stay until the second reports its end as well.
    block(0, 0x12, 2);
    EXPECT_EQ(update_fw.state, UPDATE_TRANSFERRING);
    block(0, 0x22, 2);
    EXPECT_EQ(update_fw.state, UPDATE_IDLE);
}

TEST_F(firmware_test, a_refused_handset_leaves_an_announced_transfer_alone) {
    request(0, "PTCL-1.0", 0x01);
    // Arrives between the announcement and the first block. The refusal must not reset the state,
    // or the block request that follows would go unanswered.
    request(0, "PTCL-2.0", 0x02);
    EXPECT_THAT(frames(), ElementsAre("20AD05100000012C", "20AD0121"));
    block(0, 0x10, 0);
    EXPECT_EQ(frames().size(), 1u);
    EXPECT_EQ(update_fw.state, UPDATE_TRANSFERRING);
}

TEST_F(firmware_test, a_missing_image_or_an_unknown_version_is_refused) {
    // handset.txt still offers 2.0, so only the image itself is missing.
    std::remove("handset.bin");
    request(2, "PTCL-1.0", 0x05);
    request(2, "XYZ-1.0", 0x06);
    EXPECT_THAT(frames(), ElementsAre("22AD0151", "22AD0161"));
    // These refusals do not count towards the five, so repeating such a request never leads to an
    // image being served.
    EXPECT_EQ(update_fw.no_need_count, 0);
    EXPECT_FALSE(firmware_update_check.active());
}

} // namespace
