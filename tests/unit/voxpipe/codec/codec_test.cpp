#include <cstdlib>
#include <cstring>
#include <fstream>

#include <gsm.h>

#include "runtime/string/bytes.h"
#include "tests/unit/support/support.h"
#include "tests/unit/voxpipe/codec/allocations.h"
#include "tests/unit/voxpipe/codec/signal.h"
#include "tests/unit/voxpipe/codec/spandsp_peer.h"
#include "voxpipe/codec/codec.h"
#include "voxpipe/codec/g711.h"

namespace {

constexpr int frame_samples = 80; // 10 ms

str to_str(const std::vector<int16_t>& samples) {
    return str(reinterpret_cast<const unsigned char*>(samples.data()), static_cast<int>(samples.size() * 2));
}

std::vector<int16_t> to_samples(const str& bytes) {
    std::vector<int16_t> samples(bytes.length() / 2);
    std::memcpy(samples.data(), bytes.cbuffer(), samples.size() * 2);
    return samples;
}

std::vector<uint8_t> to_bytes(const str& bytes) {
    return {bytes.cbuffer(), bytes.cbuffer() + bytes.length()};
}

// Codes a signal in 10 ms frames, as the send path does.
str encode_in_frames(codec& coder, int codec_id, const std::vector<int16_t>& samples) {
    str payload;
    for (size_t start = 0; start + frame_samples <= samples.size(); start += frame_samples)
        payload += coder.encode(codec_id,
                                to_str({samples.begin() + start, samples.begin() + start + frame_samples}));
    return payload;
}

TEST(g711, codes_as_the_recommendation_examples) {
    for (const auto& [sample, code] :
         {std::pair{32000, 0x80}, {1000, 0xCE}, {-1000, 0x4E}, {0, 0xFF}, {-3, 0xFF}})
        EXPECT_EQ(g711_ulaw_encode(static_cast<int16_t>(sample)), code) << sample;
    EXPECT_EQ(g711_ulaw_decode(0x80), 32124);
    EXPECT_EQ(g711_ulaw_decode(0x00), -32124);
    EXPECT_EQ(g711_ulaw_to_alaw[0x2F], 0x1A);
    EXPECT_EQ(g711_ulaw_to_alaw[0xAF], 0x9A);
}

// spandsp keeps the sign of -1 to -3, which our 14-bit truncation loses.
TEST(g711, equals_spandsp_for_every_sample_and_code) {
    for (int sample = -32768; sample < 32768; ++sample) {
        const auto s = static_cast<int16_t>(sample);
        if (sample >= -3 && sample <= -1) continue;
        ASSERT_EQ(g711_ulaw_encode(s), spandsp::linear_to_ulaw(s)) << sample;
        ASSERT_EQ(g711_alaw_encode(s), spandsp::ulaw_to_alaw(spandsp::linear_to_ulaw(s))) << sample;
    }
    for (int code = 0; code < 256; ++code) {
        const auto c = static_cast<uint8_t>(code);
        ASSERT_EQ(g711_ulaw_decode(c), spandsp::ulaw_to_linear(c)) << code;
        ASSERT_EQ(g711_alaw_to_ulaw[c], spandsp::alaw_to_ulaw(c)) << code;
        ASSERT_EQ(g711_alaw_decode(c), spandsp::ulaw_to_linear(spandsp::alaw_to_ulaw(c))) << code;
    }
}

TEST(codec, gives_each_codec_its_payload_for_a_frame) {
    struct expectation {
        int codec_id, bytes_first, bytes_second;
    };
    const std::vector<int16_t> frame = test_signal(frame_samples, 8000);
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
    EXPECT_EQ(l16, from_hex("1234 FFFE"));
    EXPECT_EQ(to_samples(coder.decode(CODEC_L16, l16)), (std::vector<int16_t>{0x1234, -2}));
}

TEST(codec, decodes_gsm_frames_and_wav49_blocks_and_plays_silence_for_a_refused_frame) {
    codec coder;
    const str frames = encode_in_frames(coder, CODEC_GSM, test_signal(320, 8000));
    ASSERT_EQ(frames.length(), 66);
    EXPECT_EQ(coder.decode(CODEC_GSM, frames).length(), 640);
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
    EXPECT_EQ(kept.encode(CODEC_GSM, frame).length(), 33);
    dropped.encode(CODEC_GSM, frame);
    dropped.encode(CODEC_PCMU, frame);
    EXPECT_EQ(dropped.encode(CODEC_GSM, frame).length(), 0);
}

// A build without G.729 codes none: the channel is never to be given it.
TEST(codec, decodes_g729_frame_by_frame_if_built_with_it) {
    codec coder;
    EXPECT_EQ(coder.decode(CODEC_G729, str('\x55', 25)).length(), g729a_built ? 320 : 0);
    EXPECT_EQ(coder.encode(CODEC_G729, str('\0', 160)).length(), g729a_built ? 10 : 0);
}

TEST(codec, codes_g726_with_the_first_sample_in_the_low_nibble) {
    codec ours;
    const std::vector<int16_t> samples = test_signal(800, 8000);
    const str payload = encode_in_frames(ours, CODEC_G726_32, samples);
    EXPECT_EQ(to_bytes(payload), spandsp::g726_encode(samples, 32000));
    EXPECT_EQ(to_samples(ours.decode(CODEC_G726_32, payload)),
              spandsp::g726_decode(to_bytes(payload), 32000, static_cast<int>(samples.size())));
}

// ffmpeg's own decoders, which share no code with libbcg729 or libgsm, must hear the same speech.

void write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::vector<int16_t> ffmpeg_decode(const std::string& input_options, const std::string& name) {
    output_of("ffmpeg -nostdin -loglevel error -y " + input_options + " -i " + name +
              " -f s16le -acodec pcm_s16le -ac 1 -ar 8000 decoded.raw");
    std::ifstream in("decoded.raw", std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// The signal-to-noise ratio of one decoding against the other, in dB.
double snr_db(const std::vector<int16_t>& reference, const std::vector<int16_t>& other) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < std::min(reference.size(), other.size()); ++i) {
        signal += double(reference[i]) * reference[i];
        noise += (double(reference[i]) - other[i]) * (double(reference[i]) - other[i]);
    }
    return 10 * std::log10(signal / std::max(noise, 1.0));
}

// A coder of speech keeps its loudness, not its waveform: the loudness of each 20 ms of the decoding must
// follow that of the speech. Codecs delay the speech a little, which shifts it by less than a frame.
double loudness_correlation(const std::vector<int16_t>& speech, const std::vector<int16_t>& decoded) {
    const auto loudness = [](const std::vector<int16_t>& samples) {
        std::vector<double> frames;
        for (size_t start = 0; start + 160 <= samples.size(); start += 160) {
            double energy = 0;
            for (size_t i = start; i < start + 160; ++i) energy += double(samples[i]) * samples[i];
            frames.push_back(std::sqrt(energy / 160));
        }
        return frames;
    };
    const std::vector<double> x = loudness(speech), y = loudness(decoded);
    const size_t n = std::min(x.size(), y.size());
    double mean_x = 0, mean_y = 0;
    for (size_t i = 0; i < n; ++i) mean_x += x[i] / n, mean_y += y[i] / n;
    double product = 0, energy_x = 0, energy_y = 0;
    for (size_t i = 0; i < n; ++i) {
        product += (x[i] - mean_x) * (y[i] - mean_y);
        energy_x += (x[i] - mean_x) * (x[i] - mean_x);
        energy_y += (y[i] - mean_y) * (y[i] - mean_y);
    }
    return product / std::sqrt(energy_x * energy_y + 1e-9);
}

TEST(codec, codes_g729_that_ffmpeg_hears_as_we_do) {
    if (!g729a_built) return; // nothing to hear: see above
    codec coder;
    const std::vector<int16_t> speech = test_signal(16000, 12000);
    const str frames = encode_in_frames(coder, CODEC_G729, speech);
    ASSERT_EQ(frames.length(), 2000);
    write_file("speech.g729", to_bytes(frames));
    const std::vector<int16_t> ours = to_samples(coder.decode(CODEC_G729, frames));
    const std::vector<int16_t> theirs = ffmpeg_decode("-f g729 -acodec g729", "speech.g729");
    ASSERT_EQ(theirs.size(), ours.size());
    EXPECT_GT(snr_db(ours, theirs), 20);
    EXPECT_GT(loudness_correlation(speech, ours), 0.75) << "both could be hearing noise";
}

TEST(codec, codes_gsm_that_ffmpeg_hears_as_we_do) {
    codec coder;
    const std::vector<int16_t> speech = test_signal(16000, 12000);
    const str frames = encode_in_frames(coder, CODEC_GSM, speech);
    ASSERT_EQ(frames.length(), 100 * 33);
    write_file("speech.gsm", to_bytes(frames));
    const std::vector<int16_t> ours = to_samples(coder.decode(CODEC_GSM, frames));
    const std::vector<int16_t> theirs = ffmpeg_decode("-f gsm -acodec gsm", "speech.gsm");
    ASSERT_EQ(theirs.size(), ours.size());
    EXPECT_GT(snr_db(ours, theirs), 30);
    EXPECT_GT(loudness_correlation(speech, ours), 0.75) << "both could be hearing noise";
}

// WAV49 blocks as a peer sends them, from libgsm's own encoder; ffmpeg reads them from a WAV file.
TEST(codec, decodes_wav49_that_ffmpeg_hears_as_we_do) {
    const std::vector<int16_t> speech = test_signal(16000, 12000);
    gsm encoder = gsm_create();
    int on = 1;
    gsm_option(encoder, GSM_OPT_WAV49, &on);
    std::vector<uint8_t> blocks;
    for (size_t start = 0; start + 160 <= speech.size(); start += 160) {
        uint8_t frame[33];
        std::vector<int16_t> part(speech.begin() + start, speech.begin() + start + 160);
        gsm_encode(encoder, part.data(), frame);
        blocks.insert(blocks.end(), frame, frame + (start / 160 % 2 ? 33 : 32)); // the halves share a byte
    }
    gsm_destroy(encoder);
    ASSERT_EQ(blocks.size() % 65, 0u);

    byte_writer wav;
    const auto data_length = static_cast<uint32_t>(blocks.size());
    wav.bytes("RIFF").le32(4 + 28 + 12 + 8 + data_length).bytes("WAVE");
    wav.bytes("fmt ").le32(20).le16(0x31).le16(1).le32(8000).le32(1625).le16(65).le16(0).le16(2).le16(320);
    wav.bytes("fact").le32(4).le32(static_cast<uint32_t>(blocks.size() / 65 * 320));
    wav.bytes("data").le32(data_length);
    std::vector<uint8_t> file = to_bytes(wav.result());
    file.insert(file.end(), blocks.begin(), blocks.end());
    write_file("speech.wav", file);

    codec coder;
    const std::vector<int16_t> ours =
        to_samples(coder.decode(CODEC_GSM, str(blocks.data(), static_cast<int>(blocks.size()))));
    const std::vector<int16_t> theirs = ffmpeg_decode("-acodec gsm_ms", "speech.wav");
    ASSERT_EQ(ours.size(), blocks.size() / 65 * 320);
    ASSERT_EQ(theirs.size(), ours.size());
    EXPECT_GT(snr_db(ours, theirs), 30);
    EXPECT_GT(loudness_correlation(speech, ours), 0.75) << "both could be hearing noise";
}

} // namespace

namespace {

// A call in steady state must not reach the system allocator: after a first packet, every block the codecs
// need comes back from the pool.
TEST(codec, codes_and_decodes_in_steady_state_without_the_system_allocator) {
    {
        allocation_counter probe;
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
        packet();
        allocation_counter counter;
        for (int i = 0; i < 50; ++i) packet();
        EXPECT_EQ(counter.calls(), 0) << "codec " << codec_id;
    }
}

} // namespace
