// From a JPEG, or the avatar file, to the 40 x 50 bitmap of 16-bit pixels that a handset shows.
#include <algorithm>
#include <cstdint>

#include "callhub/dect/bitmap_header.h"
#include "callhub/dect/jpeg.h"
#include "callhub/dect/photo.h"
#include "runtime/log/log.h"

namespace {

constexpr int pixel_bytes = 2;
constexpr int photo_pixel_bytes = photo_width * photo_height * pixel_bytes;

// The photo's header is the same for every picture.
str photo_header() {
    return bitmap_header({.file_bytes = photo_bitmap_size,
                          .pixels_at = photo_pixel_offset,
                          .width = photo_width,
                          .height = photo_height,
                          .bits_per_pixel = pixel_bytes * 8,
                          .image_bytes = photo_pixel_bytes + photo_trailer_bytes});
}

struct region {
    int x, y, width, height;
};

// The largest part of the picture, about its centre, that has the photo's shape.
region photo_region(int width, int height) {
    if (int64_t{width} * photo_height > int64_t{height} * photo_width) {
        const int cut = std::max(1, height * photo_width / photo_height);
        return {(width - cut) / 2, 0, cut, height};
    }
    const int cut = std::max(1, width * photo_height / photo_width);
    return {0, (height - cut) / 2, width, cut};
}

// The source span [first, end) of target cell `index` out of `cells`: at least one source pixel, so that a
// smaller picture is enlarged by repeating its pixels.
void span_of(int index, int cells, int start, int length, int& first, int& end) {
    first = start + index * length / cells;
    end = std::max(first + 1, start + (index + 1) * length / cells);
}

// Each photo pixel is the rounded mean of the source pixels under it.
str fit_to_photo(const jpeg_picture& picture) {
    const region part = photo_region(picture.width, picture.height);
    str scaled(static_cast<const unsigned char*>(nullptr), photo_width * photo_height * 3);
    unsigned char* out = scaled.buffer();
    const unsigned char* rgb = picture.rgb.cbuffer();
    for (int y = 0; y < photo_height; ++y) {
        int top = 0, bottom = 0;
        span_of(y, photo_height, part.y, part.height, top, bottom);
        for (int x = 0; x < photo_width; ++x) {
            int left = 0, right = 0;
            span_of(x, photo_width, part.x, part.width, left, right);
            int sums[3] = {0, 0, 0};
            for (int row = top; row < bottom; ++row)
                for (int column = left; column < right; ++column)
                    for (int colour = 0; colour < 3; ++colour)
                        sums[colour] += rgb[(row * picture.width + column) * 3 + colour];
            const int count = (bottom - top) * (right - left);
            for (int colour = 0; colour < 3; ++colour)
                *out++ = static_cast<unsigned char>((sums[colour] + count / 2) / count);
        }
    }
    return scaled;
}

} // namespace

str write_bmprgb565(int, int width, int height, const unsigned char* rgb) {
    const int pixels = std::max(0, width) * std::max(0, height);
    str bitmap = photo_header();
    str body(static_cast<const unsigned char*>(nullptr), pixels * pixel_bytes + photo_trailer_bytes);
    unsigned char* out = body.buffer();
    for (int i = 0; i < pixels; ++i) {
        const unsigned red = rgb[i * 3], green = rgb[i * 3 + 1], blue = rgb[i * 3 + 2];
        out[i * 2] = static_cast<unsigned char>(((green >> 2) & 7) << 5 | blue >> 3);
        out[i * 2 + 1] = static_cast<unsigned char>((red & 0xF8) | green >> 5);
    }
    out[pixels * 2] = out[pixels * 2 + 1] = 0;
    return bitmap + body;
}

str decompress_jpeg(const str& jpeg) {
    const jpeg_picture picture = decode_jpeg(jpeg, max_photo_pixels);
    switch (picture.result) {
    case jpeg_result::decoded: break;
    case jpeg_result::too_large: log_line(LOG_GENERAL, 1, "File size to large for decoding"); return str();
    case jpeg_result::greyscale:
        log_line(LOG_GENERAL, 1, "greyscale image needs to be handled");
        return str();
    case jpeg_result::bad: log_line(LOG_GENERAL, 1, "Error decoding the input file"); return str();
    }
    const str scaled = fit_to_photo(picture);
    return write_bmprgb565(0, photo_width, photo_height, scaled.cbuffer());
}

str invert_color(const str& picture, int start) {
    const int from = std::max(0, start);
    const int pairs = picture.length() > from ? (picture.length() - from + 1) / 2 : 0;
    str pixels(static_cast<const unsigned char*>(nullptr), pairs * 2);
    unsigned char* out = pixels.buffer();
    for (int i = 0; i < pairs; ++i) {
        const int at = from + i * 2;
        out[i * 2] = static_cast<unsigned char>(~picture[at + 1]);
        out[i * 2 + 1] = static_cast<unsigned char>(~picture[at]);
    }
    return photo_header() + pixels;
}

str invert_photo_picture(const str& picture, int rows, int width) {
    const int row_bytes = width * pixel_bytes;
    if (rows <= 0 || width <= 0 || picture.length() < photo_pixel_offset + rows * row_bytes) return picture;
    str flipped = picture;
    for (int row = 0; row < rows; ++row) {
        const str line = picture.substr(photo_pixel_offset + (rows - 1 - row) * row_bytes, row_bytes);
        for (int i = 0; i < row_bytes; ++i)
            flipped.set_character(photo_pixel_offset + row * row_bytes + i, line[i]);
    }
    return flipped;
}
