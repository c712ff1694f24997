// The frames of the radio module's serial line, as the module sees them: it writes channel bytes 0x10 + the
// channel and reads 0x20 + the channel.
//
//  0      1      2        3         4      5     6
//  | 0x66 | 0x11 | length | channel | type | n | n data bytes |      length = 3 + n
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

namespace simboard {

constexpr uint8_t sync_1 = 0x66, sync_2 = 0x11;
constexpr size_t prefix_bytes = 3;        // the two sync bytes and the length
constexpr size_t length_overhead = 3;     // channel, type and n, counted by the length
constexpr size_t max_frame_data = 252;    // both length bytes must hold their count
constexpr int module_channel_base = 0x10; // what the module writes: 0x10 + the channel
constexpr int base_channel_base = 0x20;   // what it reads
constexpr int channel_count = 4;

// The message types the module and its handsets use.
enum message : uint8_t {
    off_hook = 15,
    answer = 16,
    call_status = 17,
    key = 18,
    on_hook = 19,
    release = 20,
    incoming_call = 21,
    registrations = 22,
    time_of_day = 23,
    handset_status = 25,
    handset_info = 30,
    firmware_request = 173,
    firmware_block = 174,
    menu_read = 176,
    menu_write = 177,
    photo = 178,
    rss_list = 179,
    rss_content = 180,
    screen_data = 181,
    set_rfpi = 224,
    special = 225,
    ping = 254,
};

enum special_function : uint8_t {
    delete_registrations = 0,
    page = 10,
    registration_window = 11,
    rfpi_question = 30,
    base_pin = 51,
    ipui_question = 71,
    screenshot = 92,
    settings_changed = 93,
    time_zone_changed = 95,
};

struct module_frame {
    int channel = 0;
    int type = 0;
    std::string data;

    uint8_t at(size_t index) const { return index < data.size() ? static_cast<uint8_t>(data[index]) : 0; }
};

// Each value a byte.
std::string bytes_of(std::initializer_list<int> values);

std::string encode_frame(int channel, int type, const std::string& data);

// Cuts the first frame from callhub out of `pending`, skipping noise and frames that are not callhub's.
std::optional<module_frame> next_frame(std::string& pending);

} // namespace simboard
