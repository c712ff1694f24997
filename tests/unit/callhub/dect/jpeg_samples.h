// JPEGs made for tests with libjpeg's encoder, from a function that paints each pixel.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <jpeglib.h>

#include "runtime/string/str.h"

struct colour {
    int red, green, blue;
};
using painter = std::function<colour(int x, int y)>;

enum class jpeg_kind { baseline, progressive, greyscale, cmyk };

inline std::string encode_jpeg(int width, int height, const painter& paint,
                               jpeg_kind kind = jpeg_kind::baseline) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* output = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &output, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = kind == jpeg_kind::greyscale ? 1 : kind == jpeg_kind::cmyk ? 4 : 3;
    info.in_color_space = kind == jpeg_kind::greyscale ? JCS_GRAYSCALE
                          : kind == jpeg_kind::cmyk    ? JCS_CMYK
                                                       : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    if (kind == jpeg_kind::progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::string row(static_cast<size_t>(width) * info.input_components, '\0');
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const colour c = paint(x, y);
            const int values[] = {c.red, c.green, c.blue, 0};
            for (int i = 0; i < info.input_components; ++i)
                row[x * info.input_components + i] = static_cast<char>(values[i]);
        }
        JSAMPROW pointer = reinterpret_cast<JSAMPROW>(row.data());
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string jpeg(reinterpret_cast<char*>(output), size);
    std::free(output);
    return jpeg;
}

inline colour solid(int red, int green, int blue) {
    return {red, green, blue};
}

inline str as_str(const std::string& bytes) {
    return str(std::string_view(bytes));
}
