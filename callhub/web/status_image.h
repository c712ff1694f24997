// The health monitor: every 2 s a step samples the free memory (every 360 s), watches the Ethernet link and,
// on the first step, asks the voice driver for its reset pin. The memory samples are drawn as memory.bmp, a
// 4-bit Windows bitmap.
#pragma once

#include <cstdint>

#include "runtime/loop/timeout.h"
#include "runtime/string/str.h"

class bmp_image {
public:
    int width = 0, height = 0, bits_per_pixel = 0, row_size = 0;
    str pixels;  // bottom row first; two pixels a byte, the even column in the high nibble
    str palette; // 4 bytes a colour

    void set_size(int new_width, int new_height, int new_bits_per_pixel);
    void set_index(int index, uint8_t b0, uint8_t b1, uint8_t b2);
    void set_pixel(int x, int y, int colour);
    void set_hline(int x, int y, int colour, int n);
    void set_vline(int x, int y, int colour, int n);
    [[nodiscard]] str serialize() const; // empty unless 4 bits a pixel
};

constexpr int memfree_sample_count = 240;

extern uint32_t memfree_samples[memfree_sample_count];
extern int memfree_index, memfree_count;
extern uint32_t memfree_max;
extern int stat_seconds;
extern timeout stat_timer;
extern str last_link_state;
extern bmp_image stat_image_template;

str get_stat_image(const uint32_t* values, uint32_t max);
str get_memory_image();
str get_max_memory();
void init_stat();
void stat_tick();
void stat_link_reading(const str& text); // what the link file reads now
void process_reset_pin(int value);
