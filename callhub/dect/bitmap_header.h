// The file and info headers of the uncompressed Windows bitmaps in which handset pictures travel: the caller
// photo that a handset shows and the screenshot that it sends.
#pragma once

#include "runtime/string/str.h"

struct bitmap_layout {
    int file_bytes;
    int pixels_at; // after the two headers
    int width;
    int height;
    int bits_per_pixel;
    int image_bytes;
};

str bitmap_header(const bitmap_layout& layout);
