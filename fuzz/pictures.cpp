// Pictures from callers and address books: JPEG through our layer over libjpeg, and the picture made for the
// handset from what it decoded.
#include "callhub/dect/jpeg.h"
#include "callhub/dect/photo.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const str bytes = fuzz_bytes(data, size);
    (void)decode_jpeg(bytes, 8192);
    (void)decompress_jpeg(bytes);
    return 0;
}
