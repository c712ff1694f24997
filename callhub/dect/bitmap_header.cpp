#include "callhub/dect/bitmap_header.h"

#include "runtime/string/bytes.h"

namespace {

constexpr int info_header_bytes = 40;
constexpr int pixels_per_metre = 2834; // 72 dpi

} // namespace

//  0    2           6      10          14    18      22       26   28    30    34           38, 42     46, 50
//  | BM | file size | zero | pixels at | 40  | width | height | 1  | bpp | 0   | image size | 2834 dpm | 0, 0
str bitmap_header(const bitmap_layout& layout) {
    return byte_writer()
        .u8('B')
        .u8('M')
        .le32(layout.file_bytes)
        .le32(0)
        .le32(layout.pixels_at)
        .le32(info_header_bytes)
        .le32(layout.width)
        .le32(layout.height)
        .le16(1)
        .le16(layout.bits_per_pixel)
        .le32(0)
        .le32(layout.image_bytes)
        .le32(pixels_per_metre)
        .le32(pixels_per_metre)
        .le32(0)
        .le32(0)
        .result();
}
