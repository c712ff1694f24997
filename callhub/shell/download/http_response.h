// Reads one HTTP/1.1 response from a connection as its bytes arrive (RFC 7230, 3): the status line and
// header, then the body by its framing, chunked or by Content-Length or up to the end of the connection.
// Interim 1xx responses are skipped. Each byte is looked at once, whatever the pieces it comes in, and the
// body is handed out as views of the received bytes where it can be.
//
// A server decides how much it sends, not how much we keep: the header, each chunk-size line and, for a body
// that is assembled, the body are bounded.
#pragma once

#include "runtime/containers/slist.h"
#include "runtime/string/str.h"

class http_response_reader {
public:
    enum state {
        reading_header,
        reading_body,
        complete,
        failed, // malformed, too large, or cut by the end of the connection
    };

    enum failure { no_failure, malformed, too_large, cut_short };

    static constexpr int max_header_bytes = 32 * 1024;
    static constexpr int max_chunk_line_bytes = 1024;

    // A body beyond `max_body_bytes` fails the response; -1 keeps no count, for a body that is streamed.
    explicit http_response_reader(int max_body_bytes = -1, bool head_request = false)
        : max_body_bytes_(max_body_bytes), head_request_(head_request) {}

    // Takes the next bytes of the connection and gives the body bytes that they complete. Bytes after the end
    // of the response are ignored: no connection serves a second request.
    str feed(const str& bytes);

    // The connection has ended: a body that runs to the end is complete now, any other is cut short.
    void end_of_stream();

    state current() const { return state_; }
    failure reason() const { return failure_; }
    bool header_done() const { return state_ != reading_header && status_ != 0; }
    int status() const { return status_; }
    const str& header() const { return header_; } // the final response's, with its status line
    str field(std::string_view name, std::string_view compact_name = {}) const;
    int64_t content_length() const { return content_length_; } // -1 when the header gave none

private:
    enum framing { by_length, chunked, until_close, no_body };
    enum chunk_step { chunk_size_line, chunk_data, chunk_data_end, chunk_trailer };

    str take_header_and_body();
    bool choose_framing();
    str take_body(const str& bytes);
    str take_chunked(const str& bytes);
    bool count_body(int bytes);
    void fail(failure why);

    int max_body_bytes_;
    bool head_request_;
    state state_ = reading_header;
    failure failure_ = no_failure;
    framing framing_ = until_close;
    chunk_step chunk_step_ = chunk_size_line;

    str pending_;      // header bytes, or the start of a chunk-size or trailer line, not yet complete
    int searched_ = 0; // how much of pending_ is known to hold no end of header
    str header_;
    int status_ = 0;
    int64_t content_length_ = -1;
    int64_t left_ = 0; // of the body, or of the current chunk
    int64_t body_length_ = 0;
};

// A body assembled from the pieces in which it arrives. With its length known in advance it takes one block
// of that size. Without, it gathers parts, each as large as all before it up to a limit, and joins them once
// at the end: growing one block instead would hold the old block beside the new, up to 2.5 times the body at
// the worst moment. This way the peak is the body twice plus one part. Parts of the largest size come from
// the system and go back to it; smaller ones stay in the pool's bins, as any string's do.
class body_buffer {
public:
    static constexpr int first_part_bytes = 4 * 1024;
    static constexpr int max_part_bytes = 512 * 1024; // beyond the pool's largest bin

    // From a Content-Length that the reader has held to its limit: the one block is taken at once.
    void expect(int64_t length);
    void append(const str& piece);
    str take(); // the whole body; the buffer is empty afterwards

private:
    str whole_;        // when the length was known
    slist<str> parts_; // when it was not
    bool known_ = false;
    int length_ = 0;
};
