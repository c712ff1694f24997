// The codes with which a download goes on or ends, the same for the HTTP client and the TFTP client: the
// server's HTTP status where there is one, else a code of the client's own in the same ranges. Below 200 the
// transfer goes on, 200 to 299 is success, and from 300 on it failed.
#pragma once

constexpr int code_piece = 180;     // a piece of a streamed body; more follows
constexpr int code_complete = 200;  // the whole file
constexpr int code_not_found = 404; // also: no such host, a TFTP error
constexpr int code_timeout = 408;   // no answer in time
constexpr int code_too_large = 413; // more than the client keeps
constexpr int code_stopped = 600;   // the data callback asked to stop

inline bool is_final(int code) {
    return code >= 200;
}

inline bool is_success(int code) {
    return code >= 200 && code < 300;
}

inline bool is_failure(int code) {
    return code >= 300;
}
