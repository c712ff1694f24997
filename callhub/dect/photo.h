// Caller photos for a ringing handset: the photo of the caller's address-book entry, the generic avatar for
// an entry without one, or a JPEG that call control fetched for the call, as a 40 x 50 bitmap of 16-bit
// pixels that the handset asks for block by block with DECT_MSG_PHOTO.
//
// The bitmap has a fixed BMP header (whatever picture it holds), the pixels top row first, two bytes each,
// 80 bytes a row without padding, and two closing bytes that are never sent. Decoded pictures are written as
// RGB565, low byte first; the handset takes each pixel high byte first with every bit flipped. A picture of
// another size is cut to the photo's shape about its centre and scaled to 40 x 50.
//
// One transfer at a time: each alert that offers a picture replaces it, and its last block empties it.
#pragma once

#include <cstdint>

#include "runtime/string/str.h"

constexpr int photo_width = 40;
constexpr int photo_height = 50;
constexpr int photo_pixel_offset = 54;  // after the file and info headers
constexpr int avatar_pixel_offset = 70; // the avatar file has the colour masks after its info header
constexpr int photo_trailer_bytes = 2;
constexpr int photo_bitmap_size = photo_pixel_offset + photo_width * photo_height * 2 + photo_trailer_bytes;
constexpr int max_photo_pixels = 8192; // of a JPEG, read from its header before it is decoded
// A JPEG of that many pixels needs far less; a larger file is not fetched whole.
constexpr int max_photo_file_bytes = 256 * 1024;

struct photo_picture_request {
    str picture; // in the handset's form; empty when nothing is to be sent
    int next_byte = photo_pixel_offset;
    uint8_t kind_a = 4;
    uint8_t kind_b = 5;
    int block = 0; // the next to send, 0 the first

    bool is_last_block() const;
};

extern photo_picture_request photo_picture;

// Prepares photo_picture from the identity's address book for a call from `number` to the handset (0-8).
bool has_photo_picture(const str& number, int handset_index);
// Makes a bitmap in the handset's form the picture to send, from its first block.
void offer_photo_picture(const str& picture);

// The bitmap (RGB565, low byte first) of a JPEG, or empty: too large, greyscale or not decodable.
str decompress_jpeg(const str& jpeg);
// The fixed header, then width x height pixels of `rgb` (R, G, B each), then the closing bytes. The first
// argument is not used.
str write_bmprgb565(int, int width, int height, const unsigned char* rgb);
// The fixed header, then every pair of bytes of `picture` from `start` on, swapped and inverted; a missing
// last byte counts as 0.
str invert_color(const str& picture, int start);
// `picture` with its `rows` rows of 2 x `width` bytes from the pixel offset in reverse order; a picture too
// short for them is returned as it is.
str invert_photo_picture(const str& picture, int rows, int width);

// The handler of DECT_MSG_PHOTO: the next block, then the ping answer that the module awaits after it.
void dect_handle_photo_picture(int channel, const str& data);
void dect_photo_request(int channel, const str& data);
