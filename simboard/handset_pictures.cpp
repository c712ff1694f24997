// The handsets' pictures: the caller's photo that a ringing handset fetches, and the screenshot that a
// handset sends when the base asks for it.
//
//   photo request    | 0 first, 1 next |                 (2 would stop the transfer)
//   photo block      | more | block (2) | [width | height | kind | kind] pixel bytes | sum (2) |
//   screen block     | more | handset | block (2) | 64 pixels, high byte first, inverted |
//   its answer       | handset << 4 | status | block (2) |
//
//   handset 1: photo 40x50, 4000 bytes
//   handset 3: screenshot sent, 256 blocks

#include <fstream>

#include "simboard/radio_module.h"

namespace simboard {
namespace {

constexpr int screen_size = 128, block_pixels = 64;
constexpr int screen_blocks = screen_size * screen_size / block_pixels;
constexpr int screen_channel = 0;

} // namespace

int radio_module::screen_pixel(int x, int y) {
    return (x / 4) << 11 | (y / 2) << 5 | ((x ^ y) & 31);
}

void radio_module::start_photo(int index, int channel) {
    photo_ = {index, channel, 0, {}};
    send(channel, photo, bytes_of({0}));
}

void radio_module::on_photo_block(const module_frame& frame) {
    if (photo_.handset < 0 || frame.data.size() < 5) return;
    const std::string& data = frame.data;
    const int index = photo_.handset;
    const int block = frame.at(1) << 8 | frame.at(2);
    int sum = 0;
    for (size_t i = 3; i < data.size() - 2; ++i) sum += static_cast<uint8_t>(data[i]);
    if (block != photo_.next_block ||
        (sum & 0xFFFF) != (frame.at(data.size() - 2) << 8 | frame.at(data.size() - 1))) {
        photo_ = {};
        return print_handset(index, "photo block " + std::to_string(block) + " is wrong");
    }
    const size_t start = block == 0 ? 7 : 3;
    if (data.size() - 2 > start) photo_.pixels += data.substr(start, data.size() - 2 - start);
    if (block == 0)
        print_handset(index,
                      "photo " + std::to_string(frame.at(3)) + "x" + std::to_string(frame.at(4)) + " coming");
    ++photo_.next_block;
    if (frame.at(0) == 1) return send(photo_.channel, photo, bytes_of({1}));

    std::ofstream(folder_ + "/photo-handset-" + std::to_string(index + 1) + ".bin", std::ios::binary)
        << photo_.pixels;
    print_handset(index, "photo " + std::to_string(photo_.pixels.size()) + " bytes");
    photo_ = {};
}

void radio_module::start_screenshot(int number) {
    if (!is_handset_number(number) || !handsets_[number - 1].registered) return;
    screen_ = {number - 1, 0};
    send_screen_block();
}

void radio_module::send_screen_block() {
    const int block = screen_.next_block;
    std::string data =
        bytes_of({block + 1 < screen_blocks ? 1 : 0, screen_.handset + 1, block >> 8, block & 0xFF});
    for (int i = 0; i < block_pixels; ++i) {
        const int at = block * block_pixels + i;
        const int value = ~screen_pixel(at % screen_size, at / screen_size);
        data += bytes_of({value >> 8 & 0xFF, value & 0xFF});
    }
    send(screen_channel, screen_data, data);
}

void radio_module::on_screen_answer(const module_frame& frame) {
    if (screen_.handset < 0 || (frame.at(0) >> 4) != screen_.handset + 1) return;
    const int index = screen_.handset;
    const int block = frame.at(1) << 8 | frame.at(2);
    if (block != screen_.next_block) return;
    if (frame.at(0) & 0x0F) {
        screen_ = {};
        return print_handset(index, "screenshot refused at block " + std::to_string(block));
    }
    if (++screen_.next_block < screen_blocks) return send_screen_block();
    screen_ = {};
    print_handset(index, "screenshot sent, " + std::to_string(screen_blocks) + " blocks");
}

} // namespace simboard
