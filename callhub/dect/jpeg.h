// The JPEG decoder of caller photos: a small layer over libjpeg, which is used nowhere else. A caller gets R,
// G, B pixels, top row first, or the reason there are none. No input ends the process: libjpeg's fatal errors
// return here as a bad picture, and so does a stream that the library had to patch up (a cut file, corrupt
// data), whose pixels would be partly invented.
//
// The size is read from the header and checked before a single pixel is decoded, and a stream with more scans
// than a picture needs is cut off, so a caller's file costs little however it is made.
#pragma once

#include "runtime/string/str.h"

enum class jpeg_result {
    decoded,
    bad,       // not JPEG, damaged, cut short, or colours other than grey or RGB
    too_large, // more pixels than the caller allows
    greyscale,
};

struct jpeg_picture {
    jpeg_result result = jpeg_result::bad;
    int width = 0;
    int height = 0;
    str rgb; // width x height x 3 bytes when decoded
};

constexpr int jpeg_max_scans = 100; // a progressive picture needs about ten

jpeg_picture decode_jpeg(const str& jpeg, int max_pixels);
