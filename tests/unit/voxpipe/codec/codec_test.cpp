/*
 * Checks the G.711 conversions against fixed values, then drives the codec class through encode
 * and decode by codec id. Frames from test_signal go in as strings of 80 samples, 160 bytes, and
 * many checks compare only payload lengths, which show how much a codec coded or held back. A
 * codec object keeps state between calls, so no test shares one with another. The last test counts
 * system allocations after a warm-up packet has gone through.
 */
#include <cstdlib>

#include "tests/unit/support/support.h"
#include "tests/unit/voxpipe/codec/allocations.h"
#include "tests/unit/voxpipe/codec/frames.h"
#include "tests/unit/voxpipe/codec/signal.h"
#include "voxpipe/codec/codec.h"
#include "voxpipe/codec/g711.h"

namespace {

TEST(g711, codes_as_the_recommendation_examples) {
    for (const auto& [sample, code] :
         {std::pair{32000, 0x80}, {1000, 0xCE}, {-1000, 0x4E}, {0, 0xFF}, {-3, 0xFF}})
        EXPECT_EQ(g711_ulaw_encode(static_cast<int16_t>(sample)), code) << sample;
    // Decoding does not give back the input: 32000 codes as 0x80, which stands for 32124.
    EXPECT_EQ(g711_ulaw_decode(0x80), 32124);
    EXPECT_EQ(g711_ulaw_decode(0x00), -32124);
    // The two codes differ only in the sign bit 0x80, and so must their A-law results.
    EXPECT_EQ(g711_ulaw_to_alaw[0x2F], 0x1A);
    EXPECT_EQ(g711_ulaw_to_alaw[0xAF], 0x9A);
}

TEST(codec, gives_each_codec_its_payload_for_a_frame) {
    struct expectation {
        int codec_id, bytes_first, bytes_second;
    };
    const std::vector<int16_t> frame = test_signal(frame_samples, 8000);
    // 80 samples make 160 bytes of L16, 80 bytes at 8 bits a sample or 40 at 4 bits. GSM needs 160
    // samples for its 33 bytes, so the first call yields nothing and the second a whole frame.
    for (const auto& [codec_id, first, second] : {expectation{CODEC_L16, 160, 160},
                                                  {CODEC_PCMU, 80, 80},
                                                  {CODEC_PCMA, 80, 80},
                                                  {CODEC_G722, 80, 80},
                                                  {CODEC_G726_32, 40, 40},
                                                  {CODEC_GSM, 0, 33},
                                                  {CODEC_TELEPHONE_EVENT, 80, 80},
                                                  {99, 80, 80}}) {
        codec coder;
        EXPECT_EQ(coder.encode(codec_id, to_str(frame)).length(), first) << codec_id;
        EXPECT_EQ(coder.encode(codec_id, to_str(frame)).length(), second) << codec_id;
    }
    EXPECT_EQ(codec::available(CODEC_G729), g729a_built);
    EXPECT_TRUE(codec::available(CODEC_GSM));
}

TEST(codec, takes_an_unknown_codec_as_pcmu_and_l16_big_endian) {
    codec coder;
    const std::vector<int16_t> frame = test_signal(frame_samples, 8000);
    EXPECT_EQ(coder.encode(42, to_str(frame)), coder.encode(CODEC_PCMU, to_str(frame)));
    EXPECT_EQ(coder.decode(42, from_hex("80 FF 00")), coder.decode(CODEC_PCMU, from_hex("80 FF 00")));

    const str l16 = coder.encode(CODEC_L16, to_str({0x1234, -2}));
    // -2 is 0xFFFE; the high byte must come first whatever this machine's byte order is.
    EXPECT_EQ(l16, from_hex("1234 FFFE"));
    EXPECT_EQ(to_samples(coder.decode(CODEC_L16, l16)), (std::vector<int16_t>{0x1234, -2}));
}

TEST(codec, decodes_gsm_frames_and_wav49_blocks_and_plays_silence_for_a_refused_frame) {
    codec coder;
    // Four frames of 80 samples fill two GSM frames of 33 bytes, and each of those decodes to 160
    // samples, or 320 bytes.
    const str frames = encode_in_frames(coder, CODEC_GSM, test_signal(320, 8000));
    ASSERT_EQ(frames.length(), 66);
    EXPECT_EQ(coder.decode(CODEC_GSM, frames).length(), 640);
    // 65 bytes is one WAV49 block, which also holds two GSM frames; 64 bytes fit neither form and
    // decode to nothing.
    EXPECT_EQ(coder.decode(CODEC_GSM, frames.leftstr(65)).length(), 640);
    EXPECT_EQ(coder.decode(CODEC_GSM, frames.leftstr(64)).length(), 0);
    EXPECT_EQ(coder.decode(CODEC_GSM, str::null).length(), 0);

    str unsigned_frame = frames.leftstr(33);
    unsigned_frame.set_character(0, 0x00); // a GSM frame starts with the nibble 0xD
    EXPECT_EQ(coder.decode(CODEC_GSM, unsigned_frame), str('\0', 320));
}

TEST(codec, drops_samples_waiting_for_gsm_unless_g722_comes_between) {
    const str frame = to_str(test_signal(frame_samples, 8000));
    codec kept, dropped;
    kept.encode(CODEC_GSM, frame);
    kept.encode(CODEC_G722, frame);
    // The first 80 samples outlived the G.722 call, so these 80 complete a GSM frame. After PCMU
    // below they are gone, and the same call has only half a frame.
    EXPECT_EQ(kept.encode(CODEC_GSM, frame).length(), 33);
    dropped.encode(CODEC_GSM, frame);
    dropped.encode(CODEC_PCMU, frame);
    EXPECT_EQ(dropped.encode(CODEC_GSM, frame).length(), 0);
}

// A build without G.729 codes none: the channel is never to be given it.
TEST(codec, decodes_g729_frame_by_frame_if_built_with_it) {
    codec coder;
    // 25 bytes hold two G.729 frames of 10 bytes, each giving 80 samples or 160 bytes; the 5 bytes
    // left over add nothing.
    EXPECT_EQ(coder.decode(CODEC_G729, str('\x55', 25)).length(), g729a_built ? 320 : 0);
    EXPECT_EQ(coder.encode(CODEC_G729, str('\0', 160)).length(), g729a_built ? 10 : 0);
}

} // namespace

namespace {

// A call in steady state must not reach the system allocator: after a first packet, every block the codecs
// need comes back from the pool.
TEST(codec, codes_and_decodes_in_steady_state_without_the_system_allocator) {
    {
        allocation_counter probe;
        // The volatile pointer keeps the compiler from removing the unused malloc and free pair,
        // which would leave nothing to count.
        void* volatile block = std::malloc(16);
        std::free(block);
        ASSERT_EQ(probe.calls(), 1) << "the counter does not count";
    }
    const std::vector<int16_t> samples = test_signal(160, 12000);
    const str first = to_str({samples.begin(), samples.begin() + 80});
    const str second = to_str({samples.begin() + 80, samples.end()});
    for (const int codec_id :
         {CODEC_L16, CODEC_PCMU, CODEC_PCMA, CODEC_G729, CODEC_GSM, CODEC_G722, CODEC_G726_32}) {
        if (!codec::available(codec_id)) continue;
        codec coder;
        const auto packet = [&] {
            str payload = coder.encode(codec_id, first);
            payload += coder.encode(codec_id, second);
            return coder.decode(codec_id, payload).length();
        };
        // The uncounted first packet lets the pool fill. Both input strings are built before the
        // counter starts too, so only coding, joining and decoding are measured.
        packet();
        allocation_counter counter;
        for (int i = 0; i < 50; ++i) packet();
        EXPECT_EQ(counter.calls(), 0) << "codec " << codec_id;
    }
}

} // namespace
