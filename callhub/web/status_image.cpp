#include "callhub/web/status_image.h"

#include "callhub/identity/registration.h"
#include "callhub/net/lldp/lldp.h"
#include "callhub/shell/command_link.h"
#include "platform/platform.h"
#include "runtime/command/command.h"
#include "runtime/log/log.h"
#include "runtime/string/bytes.h"

uint32_t memfree_samples[memfree_sample_count];
int memfree_index = 0, memfree_count = 0;
uint32_t memfree_max = 0;
int stat_seconds = 0;
timeout stat_timer;
str last_link_state;
bmp_image stat_image_template;

namespace {

constexpr int header_bytes = 54;
constexpr int info_header_bytes = 40;
constexpr int pixels_per_metre = 3780;
constexpr int graph_width = 241, graph_height = 101;
constexpr int minor_step_x = 10, major_step_x = 60, major_step_y = 50; // the minor rows halve the major ones
constexpr int tick_s = 2;
constexpr int sample_every_s = 360;
constexpr int reset_pin_query = 3;

enum colour { white, black, light_grey, green, blue, red, second_green };

void build_template() {
    bmp_image& image = stat_image_template;
    image.set_size(graph_width, graph_height, 4);
    image.set_index(white, 255, 255, 255);
    image.set_index(black, 0, 0, 0);
    image.set_index(light_grey, 192, 192, 192);
    image.set_index(green, 0, 255, 0);
    image.set_index(blue, 255, 0, 0);
    image.set_index(red, 0, 0, 255);
    image.set_index(second_green, 0, 255, 0);
    for (int x = 0; x < graph_width; x += minor_step_x)
        if (x % major_step_x != 0) image.set_vline(x, 0, light_grey, graph_height);
    for (int y = major_step_y / 2; y < graph_height; y += major_step_y)
        image.set_hline(0, y, light_grey, graph_width);
    for (int x = 0; x < graph_width; x += major_step_x) image.set_vline(x, 0, black, graph_height);
    for (int y = 0; y < graph_height; y += major_step_y) image.set_hline(0, y, black, graph_width);
}

uint32_t read_memfree() {
    const str info = str::read_file(str(platform::memory_info_path()));
    for (int line = 0;; ++line) {
        const str text = info.get_field(line, '\n');
        if (text.empty() && line > 0 && info.get_field(line + 1, '\n').empty()) return 0;
        const str words = text.strip(" \t\r");
        if (words.get_field(0, " \t") == "MemFree:") return words.get_field(1, " \t").uvalue();
    }
}

void sample_memory() {
    const uint32_t sample = read_memfree();
    memfree_samples[memfree_index] = sample;
    if (sample > memfree_max) memfree_max = sample;
    memfree_index = (memfree_index + 1) % memfree_sample_count;
    if (memfree_count < memfree_sample_count) ++memfree_count;
}

bool link_is_up(const str& text) {
    for (int line = 0;; ++line) {
        const str entry = text.get_field(line, '\n');
        if (entry.empty() && text.get_field(line + 1, '\n').empty()) return false;
        if (entry.get_field(2, ':').strip(" \t\r").get_field(0, " \t\r").tolower() == "up") return true;
    }
}

void watch_link() {
    stat_link_reading(read_link_text());
}

} // namespace

// A link that comes back starts the bring-up anew on every interface: 802.1X or LLDP, the VLAN, then DHCP or
// the static address. One that goes stops it, with the DHCP clients in use, and lets every identity know that
// its registration is gone.
void stat_link_reading(const str& text) {
    if (text == last_link_state) return;
    const bool first = last_link_state.empty();
    last_link_state = text;
    if (first) return;
    if (link_is_up(text)) {
        for (auto& entry : lldp::clients) {
            log_line(LOG_NETWORK, 2, "Ethernet link went up again, restarting network on %s", entry.key);
            entry.value.start(entry.key);
        }
        return;
    }
    for (auto& entry : lldp::clients) {
        log_line(LOG_NETWORK, 2, "Ethernet link went down on %s", entry.key);
        entry.value.stop();
    }
    registration::link_loss();
}

void bmp_image::set_size(int new_width, int new_height, int new_bits_per_pixel) {
    width = new_width;
    height = new_height;
    bits_per_pixel = new_bits_per_pixel;
    if (bits_per_pixel >= 2 && bits_per_pixel <= 23) palette = str('\0', 4 << bits_per_pixel);
    row_size = (width * bits_per_pixel + 31) / 32 * 4;
    pixels = str('\0', row_size * height);
}

void bmp_image::set_index(int index, uint8_t b0, uint8_t b1, uint8_t b2) {
    const int at = index * 4;
    if (index < 0 || at + 4 > palette.length()) return;
    palette.set_character(at, b0);
    palette.set_character(at + 1, b1);
    palette.set_character(at + 2, b2);
    palette.set_character(at + 3, 0xff);
}

void bmp_image::set_pixel(int x, int y, int colour) {
    if (x < 0 || x >= width || y < 0 || y >= height || bits_per_pixel != 4) return;
    const int at = y * row_size + x / 2;
    const uint8_t old = pixels[at];
    const uint8_t nibble = colour & 0x0f;
    const uint8_t updated = (x % 2 == 0) ? ((old & 0x0f) | (nibble << 4)) : ((old & 0xf0) | nibble);
    pixels.set_character(at, updated);
}

void bmp_image::set_hline(int x, int y, int colour, int n) {
    if (x < 0 || x >= width || y < 0 || y >= height || bits_per_pixel != 4) return;
    for (int i = 0; i < n && x + i < width; ++i) set_pixel(x + i, y, colour);
}

void bmp_image::set_vline(int x, int y, int colour, int n) {
    if (x < 0 || x >= width || y < 0 || y >= height || bits_per_pixel != 4) return;
    for (int i = 0; i < n && y + i < height; ++i) set_pixel(x, y + i, colour);
}

str bmp_image::serialize() const {
    if (bits_per_pixel != 4) return str();
    byte_writer out;
    out.bytes("BM").le32(header_bytes + palette.length() + pixels.length()).le32(0);
    out.le32(header_bytes + palette.length());
    out.le32(info_header_bytes).le32(width).le32(height).le16(1).le16(bits_per_pixel).le32(0).le32(0);
    out.le32(pixels_per_metre).le32(pixels_per_metre).le32(1u << bits_per_pixel).le32(1u << bits_per_pixel);
    return out.bytes(palette).bytes(pixels).result();
}

str get_stat_image(const uint32_t* values, uint32_t max) {
    bmp_image image = stat_image_template;
    if (max == 0 || memfree_count == 0) return image.serialize();
    int p = memfree_index, x = memfree_count;
    uint32_t c = 0;
    for (int j = 0; j < memfree_count; ++j) {
        p = p == 0 ? memfree_sample_count - 1 : p - 1;
        const uint32_t d = values[p] * graph_height / max;
        if (j == 0) c = d;
        --x;
        if (c < d)
            image.set_vline(x, static_cast<int>(c), blue, static_cast<int>(d - c));
        else
            image.set_vline(x + 1, static_cast<int>(d), blue, static_cast<int>(c - d));
        image.set_pixel(x, static_cast<int>(d), blue);
        c = d;
    }
    return image.serialize();
}

str get_memory_image() {
    return get_stat_image(memfree_samples, memfree_max);
}

str get_max_memory() {
    return str::sprintf("%u", memfree_max);
}

// The reset pin is asked for once, on the first step that finds the media process answering: a command sent
// before its session is up would be lost.
void stat_tick() {
    static bool reset_pin_asked = false;
    if (stat_seconds % sample_every_s == 0) sample_memory();
    watch_link();
    if (!reset_pin_asked && media_session_established) {
        reset_pin_asked = true;
        send_command(cmd_get_tlv_str(CMD_RESET_BASE, cmd_get_tlv_short(TLV_RESET, reset_pin_query)));
    }
    stat_seconds += tick_s;
    stat_timer.callback(rtimestamp::s2ticks(tick_s), stat_tick);
}

void init_stat() {
    for (uint32_t& sample : memfree_samples) sample = 0;
    if (stat_image_template.pixels.empty()) build_template();
    stat_tick();
}

void process_reset_pin(int value) {
    if (value == 0) log_line(LOG_GENERAL, 1, "Factory reset PIN");
}
