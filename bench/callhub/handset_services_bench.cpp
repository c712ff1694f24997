// What outside parties hand the handset services: an address-book card with a large photo, and bytes on the
// radio module's serial line that make no frame. Each should cost time in proportion to its size.
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "callhub/dect/link.h"
#include "callhub/directory/vcard.h"

namespace {

// A vCard 3.0 card whose inline photo is folded into lines of 75 characters, as writers fold it.
std::string card_with_photo(int64_t photo_bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    for (int64_t i = 0; i < photo_bytes * 4 / 3; ++i) encoded += alphabet[i % 64];
    std::string card = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Carol Clark\r\nN:Clark;Carol;;;\r\n"
                       "TEL;TYPE=WORK,VOICE:+49301234\r\nPHOTO;ENCODING=b;TYPE=JPEG:";
    for (size_t at = 0; at < encoded.size(); at += 75) card += (at ? "\r\n " : "") + encoded.substr(at, 75);
    return card + "\r\nEND:VCARD\r\n";
}

void vcard_with_photo(benchmark::State& state) {
    const std::string text = card_with_photo(state.range(0));
    const str card_text{std::string_view(text)};
    for (auto _ : state) {
        vcard card;
        card.parse(card_text);
        benchmark::DoNotOptimize(card.photo_data);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// Random bytes without the frame's first byte, arriving in the chunks that the tunnel carries.
void serial_noise(benchmark::State& state) {
    std::mt19937 random(7);
    std::string noise(static_cast<size_t>(state.range(0)), '\0');
    for (char& byte : noise) {
        byte = static_cast<char>(random());
        if (byte == 0x66) byte = 0x67;
    }
    constexpr size_t chunk = 256;
    for (auto _ : state) {
        for (size_t at = 0; at < noise.size(); at += chunk)
            process_dect(str(std::string_view(noise).substr(at, chunk)));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(noise.size()));
}

} // namespace

BENCHMARK(vcard_with_photo)->Arg(16 << 10)->Arg(256 << 10);
BENCHMARK(serial_noise)->Arg(64 << 10)->Arg(1 << 20);
