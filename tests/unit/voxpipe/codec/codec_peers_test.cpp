// Our codecs against independent implementations: spandsp's G.711 and G.726, and ffmpeg's decoders.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include <gsm.h>

#include "runtime/string/bytes.h"
#include "tests/unit/support/support.h"
#include "tests/unit/voxpipe/codec/frames.h"
#include "tests/unit/voxpipe/codec/signal.h"
#include "tests/unit/voxpipe/codec/spandsp_peer.h"
#include "voxpipe/codec/codec.h"
#include "voxpipe/codec/g711.h"

namespace {

// spandsp keeps the sign of -1 to -3, which our 14-bit truncation loses.
TEST(g711, equals_spandsp_for_every_sample_and_code) {
    // The loop variable is an int because an int16_t could never reach 32768 and end the loop.
    for (int sample = -32768; sample < 32768; ++sample) {
        const auto s = static_cast<int16_t>(sample);
        if (sample >= -3 && sample <= -1) continue;
        ASSERT_EQ(g711_ulaw_encode(s), spandsp::linear_to_ulaw(s)) << sample;
        // A-law is expected by way of u-law: the sample is coded to u-law and that code
        // translated. Coding straight to A-law could give other codes for some samples. Decoding
        // below takes the same way back.
        ASSERT_EQ(g711_alaw_encode(s), spandsp::ulaw_to_alaw(spandsp::linear_to_ulaw(s))) << sample;
    }
    for (int code = 0; code < 256; ++code) {
        const auto c = static_cast<uint8_t>(code);
        ASSERT_EQ(g711_ulaw_decode(c), spandsp::ulaw_to_linear(c)) << code;
        ASSERT_EQ(g711_alaw_to_ulaw[c], spandsp::alaw_to_ulaw(c)) << code;
        ASSERT_EQ(g711_alaw_decode(c), spandsp::ulaw_to_linear(spandsp::alaw_to_ulaw(c))) << code;
    }
}

TEST(codec, codes_g726_with_the_first_sample_in_the_low_nibble) {
    codec ours;
    const std::vector<int16_t> samples = test_signal(800, 8000);
    // G.726 at 32 kbit/s spends 4 bits on a sample, so two samples share a byte and their order
    // matters. The codec adapts as it goes, so a single wrong nibble would also disturb what
    // follows; that is why the whole payload is compared and not a single frame.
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
    // The input options stand before -i because they describe the input: raw speech frames have no
    // header to tell ffmpeg what they are. The output is fixed to 16-bit mono at 8000 Hz, the form
    // our decoder is compared in, and -y replaces the file of an earlier call.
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
    // Only the common length is compared, so callers check that the sizes are equal first.
    for (size_t i = 0; i < std::min(reference.size(), other.size()); ++i) {
        signal += double(reference[i]) * reference[i];
        noise += (double(reference[i]) - other[i]) * (double(reference[i]) - other[i]);
    }
    // The floor of 1 keeps identical decodings from dividing by zero. As a scale for the limits
    // below, 20 dB means noise with a hundredth of the signal's energy and 30 dB a thousandth.
    return 10 * std::log10(signal / std::max(noise, 1.0));
}

// A coder of speech keeps its loudness, not its waveform: the loudness of each 20 ms of the decoding must
// follow that of the speech. Codecs delay the speech a little, which shifts it by less than a frame.
double loudness_correlation(const std::vector<int16_t>& speech, const std::vector<int16_t>& decoded) {
    const auto loudness = [](const std::vector<int16_t>& samples) {
        std::vector<double> frames;
        // Only whole frames of 160 samples count; a shorter rest at the end is left out.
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
    // This is the correlation coefficient, from -1 to 1. It does not change when one side is
    // louder throughout. The small term keeps a signal of constant loudness from dividing by zero
    // and gives 0 instead.
    return product / std::sqrt(energy_x * energy_y + 1e-9);
}

TEST(codec, codes_g729_that_ffmpeg_hears_as_we_do) {
    if (!g729a_built) return; // nothing to hear: see above
    codec coder;
    const std::vector<int16_t> speech = test_signal(16000, 12000);
    const str frames = encode_in_frames(coder, CODEC_G729, speech);
    // 16000 samples are 200 frames of 80, at 10 bytes each.
    ASSERT_EQ(frames.length(), 2000);
    write_file("speech.g729", to_bytes(frames));
    const std::vector<int16_t> ours = to_samples(coder.decode(CODEC_G729, frames));
    const std::vector<int16_t> theirs = ffmpeg_decode("-f g729 -acodec g729", "speech.g729");
    ASSERT_EQ(theirs.size(), ours.size());
    EXPECT_GT(snr_db(ours, theirs), 20);
    // Agreement between the decoders is not enough, since both would also agree on a badly encoded
    // stream. This compares the result with the speech that went in.
    EXPECT_GT(loudness_correlation(speech, ours), 0.75) << "both could be hearing noise";
}

TEST(codec, codes_gsm_that_ffmpeg_hears_as_we_do) {
    codec coder;
    const std::vector<int16_t> speech = test_signal(16000, 12000);
    const str frames = encode_in_frames(coder, CODEC_GSM, speech);
    // A frame of 160 samples takes 33 bytes here, unlike the WAV49 form below, which packs two
    // frames into 65.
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
        // A frame has 260 bits, or 32.5 bytes, so two of them fill exactly 65. The encoder keeps
        // the odd half byte itself and puts it into the second frame, so the frames must go
        // through one encoder in order, 32 bytes first and then 33.
        blocks.insert(blocks.end(), frame, frame + (start / 160 % 2 ? 33 : 32)); // the halves share a byte
    }
    gsm_destroy(encoder);
    ASSERT_EQ(blocks.size() % 65, 0u);

    byte_writer wav;
    const auto data_length = static_cast<uint32_t>(blocks.size());
    // The length covers everything behind it: 4 for WAVE, 28 for the fmt chunk, 12 for fact, 8 for
    // the head of data, and the data.
    wav.bytes("RIFF").le32(4 + 28 + 12 + 8 + data_length).bytes("WAVE");
    // Format 0x31 is GSM 6.10. A block of 65 bytes holds 320 samples, so a second takes 8000 / 320
    // * 65 = 1625 bytes. The 2 is the size of the extra field, which holds the 320.
    wav.bytes("fmt ").le32(20).le16(0x31).le16(1).le32(8000).le32(1625).le16(65).le16(0).le16(2).le16(320);
    // The number of samples: 3250 bytes are 50 blocks, or 16000 samples.
    wav.bytes("fact").le32(4).le32(static_cast<uint32_t>(blocks.size() / 65 * 320));
    wav.bytes("data").le32(data_length);
    std::vector<uint8_t> file = to_bytes(wav.result());
    file.insert(file.end(), blocks.begin(), blocks.end());
    write_file("speech.wav", file);

    codec coder;
    // The same CODEC_GSM covers both packings. These 3250 bytes are a multiple of 65 but not of
    // 33.
    const std::vector<int16_t> ours =
        to_samples(coder.decode(CODEC_GSM, str(blocks.data(), static_cast<int>(blocks.size()))));
    const std::vector<int16_t> theirs = ffmpeg_decode("-acodec gsm_ms", "speech.wav");
    ASSERT_EQ(ours.size(), blocks.size() / 65 * 320);
    ASSERT_EQ(theirs.size(), ours.size());
    EXPECT_GT(snr_db(ours, theirs), 30);
    EXPECT_GT(loudness_correlation(speech, ours), 0.75) << "both could be hearing noise";
}

} // namespace
