// How provisioning and firmware updates reach their servers: the HTTP client for "http" and "https", the TFTP
// client for "tftp". They are reached through these two pointers, which point at the clients, so that tests
// can drive a pass without a network.
//
// Each request ends with exactly one final call, with one of the download codes; a request that a client
// refuses to start ends at once with 404.
#pragma once

#include "callhub/shell/download/codes.h"
#include "callhub/shell/provisioning/url.h"
#include "runtime/string/str.h"

// What a download may bring, whatever its server says: a settings, phrases or phone-book file is kept whole
// in memory, a firmware file passes through in pieces but is refused beyond what any flash holds. More ends
// the download with code_too_large.
constexpr int max_provisioning_file_bytes = 4 * 1024 * 1024;
constexpr int max_firmware_file_bytes = 64 * 1024 * 1024;

using file_callback = void (*)(const str& id, int code, const str& content);
// Called with code_piece for each piece, then once with the final code and no data. False stops it.
using piece_callback = bool (*)(const str& id, int code, const str& piece);

struct download_clients {
    // A whole file. For TFTP, `url.path` is the file to read.
    void (*fetch)(const str& id, const url_parts& url, file_callback done);
    void (*stream)(const str& id, const url_parts& url, piece_callback data);
};

extern download_clients downloads;
