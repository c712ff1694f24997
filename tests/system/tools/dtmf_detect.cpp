// Prints the DTMF digits that spandsp's receiver hears in a file of G.711 mu-law bytes at 8 kHz, for the
// system tests: an independent ear for the digits that voxpipe plays in band.
//
//   dtmf_detect FILE.ulaw
#include <algorithm>
#include <cstdio>
#include <vector>

extern "C" {
#include <spandsp.h>
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: dtmf_detect FILE.ulaw\n");
        return 2;
    }
    std::FILE* file = std::fopen(argv[1], "rb");
    if (!file) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<int16_t> samples;
    for (int byte; (byte = std::fgetc(file)) != EOF;)
        samples.push_back(ulaw_to_linear(static_cast<uint8_t>(byte)));
    std::fclose(file);

    dtmf_rx_state_t* receiver = dtmf_rx_init(nullptr, nullptr, nullptr);
    if (!receiver) return 1;
    // In blocks of 10 ms, as a line card hands them over, then a quarter of a second of silence so that a
    // digit at the very end is reported too.
    for (size_t at = 0; at < samples.size(); at += 80)
        dtmf_rx(receiver, samples.data() + at, static_cast<int>(std::min<size_t>(80, samples.size() - at)));
    const std::vector<int16_t> silence(2000, 0);
    dtmf_rx(receiver, silence.data(), static_cast<int>(silence.size()));

    char digits[256] = {};
    dtmf_rx_get(receiver, digits, sizeof digits - 1);
    std::printf("%s\n", digits);
    dtmf_rx_free(receiver);
    return 0;
}
