// libjpeg is called here alone. Its fatal errors call error_exit, which by default ends the process; ours
// jumps back to run_guarded with longjmp. Between that setjmp and any longjmp only libjpeg's frames and
// decode() run, and decode() keeps nothing in its frame that has a destructor, so the jump skips no clean-up.
#include "callhub/dect/jpeg.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE

#include <jpeglib.h>

#include "runtime/log/log.h"

namespace {

// libjpeg hands our callbacks the address of `errors`, which is why it comes first.
struct guarded_errors {
    jpeg_error_mgr errors;
    jpeg_progress_mgr progress;
    std::jmp_buf escape;
};

guarded_errors& guard_of(j_common_ptr info) {
    return *reinterpret_cast<guarded_errors*>(info->err);
}

[[noreturn]] void leave_on_error(j_common_ptr info) {
    char text[JMSG_LENGTH_MAX];
    info->err->format_message(info, text);
    log_line(LOG_GENERAL, 5, "JPEG refused: %s", static_cast<const char*>(text));
    std::longjmp(guard_of(info).escape, 1);
}

// Level -1 is a warning: the data was corrupt or cut, and the library filled in what was missing.
void count_warning(j_common_ptr info, int level) {
    if (level < 0) ++info->err->num_warnings;
}

// The progress hook runs before each piece of input is taken in, so a stream of endless scans stops early.
void limit_scans(j_common_ptr info) {
    if (!info->is_decompressor) return;
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > jpeg_max_scans) {
        log_line(LOG_GENERAL, 5, "JPEG refused: more than %d scans", jpeg_max_scans);
        std::longjmp(guard_of(info).escape, 1);
    }
}

void decode(jpeg_decompress_struct& info, const str& jpeg, int max_pixels, jpeg_picture& picture) {
    jpeg_mem_src(&info, jpeg.cbuffer(), static_cast<unsigned long>(jpeg.length()));
    jpeg_read_header(&info, TRUE);
    if (int64_t{info.image_width} * info.image_height > max_pixels) {
        picture.result = jpeg_result::too_large;
        return;
    }
    if (info.jpeg_color_space == JCS_GRAYSCALE) {
        picture.result = jpeg_result::greyscale;
        return;
    }
    if (info.num_components != 3) return; // CMYK and YCCK have no RGB form here

    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    const int width = static_cast<int>(info.output_width);
    const int row_bytes = width * 3;
    picture.rgb =
        str(static_cast<const unsigned char*>(nullptr), row_bytes * static_cast<int>(info.output_height));
    unsigned char* const pixels = picture.rgb.buffer();
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels + static_cast<int>(info.output_scanline) * row_bytes;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    if (info.err->num_warnings != 0) {
        log_line(LOG_GENERAL, 5, "JPEG refused: damaged or cut short");
        return;
    }
    picture.width = width;
    picture.height = static_cast<int>(info.output_height);
    picture.result = jpeg_result::decoded;
}

// What it fills in lives outside its frame, so nothing that it changes is lost to the jump.
void run_guarded(jpeg_decompress_struct& info, guarded_errors& guard, const str& jpeg, int max_pixels,
                 jpeg_picture& picture) {
    info.err = jpeg_std_error(&guard.errors);
    guard.errors.error_exit = leave_on_error;
    guard.errors.emit_message = count_warning;
    guard.progress.progress_monitor = limit_scans;
    if (setjmp(guard.escape) != 0) return;
    jpeg_create_decompress(&info);
    info.progress = &guard.progress;
    decode(info, jpeg, max_pixels, picture);
}

} // namespace

jpeg_picture decode_jpeg(const str& jpeg, int max_pixels) {
    jpeg_picture picture;
    jpeg_decompress_struct info{}; // zero, so that destroying it is safe however early an error came
    guarded_errors guard{};
    run_guarded(info, guard, jpeg, max_pixels, picture);
    jpeg_destroy_decompress(&info);
    // Only a whole decoding sets the result to decoded; anything less leaves no pixels behind.
    if (picture.result != jpeg_result::decoded) picture.rgb.clear();
    return picture;
}
