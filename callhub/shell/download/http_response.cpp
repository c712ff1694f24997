/*
 * Turns the bytes of one HTTP response into a status, a header and body bytes, and gathers a body
 * into one string. The caller hands each received piece to feed and calls end_of_stream when the
 * connection ends; state_ moves from reading_header to reading_body and ends in complete or
 * failed, after which feed gives nothing. The end of the header decides the framing, and bytes
 * that came behind it go on to take_body at once. What is unfinished between pieces lives in
 * left_, chunk_step_ and pending_. body_buffer works apart from the reader and is filled by append
 * until take empties it.
 */
#include "callhub/shell/download/http_response.h"

#include <algorithm>

#include "runtime/string/ascii.h"
#include "runtime/text/framing.h"

namespace {

constexpr int status_no_content = 204, status_not_modified = 304;
constexpr int max_chunk_size_digits = 7; // below 256 MB: no chunk of ours is bigger

bool is_interim(int status) {
    return status >= 100 && status < 200;
}

// The size of a chunk-size line (RFC 7230, 4.1), without its extensions; -1 when it is none. Some servers
// pad the size with zeros to a fixed width, which says nothing of its size.
int64_t chunk_size(const str& line) {
    const str field = line.get_field(0, ';').strip(str::lws);
    // Tested before the zeros are stripped: "0000" leaves no digits either, but it is a valid size
    // of 0, the last chunk. "001a;x=y" becomes "1a", which gives 1 * 16 + 10 = 26.
    if (field.empty()) return -1;
    const str digits = field.lstrip('0');
    if (digits.length() > max_chunk_size_digits) return -1;
    int64_t size = 0;
    for (uint8_t c : digits.bytes()) {
        if (ascii::hex_value(c) < 0) return -1;
        size = size * 16 + ascii::hex_value(c);
    }
    return size;
}

// Gives 0 for anything but a three-digit code after "HTTP/", and the caller takes 0 as malformed.
int status_of(const str& header) {
    const str status_line = header.get_line(0);
    const str code = status_line.get_field(1, ' ');
    if (!status_line.starts_with("HTTP/") || code.length() != 3 || !code.is_number()) return 0;
    return code.value();
}

} // namespace

str http_response_reader::feed(const str& bytes) {
    switch (state_) {
    case reading_header: pending_ += bytes; return take_header_and_body();
    case reading_body: return take_body(bytes);
    default: return {};
    }
}

str http_response_reader::take_header_and_body() {
    for (;;) {
        const int body_position = utils::get_body_pos(pending_, searched_);
        if (body_position == 0) {
            searched_ = pending_.length();
            if (pending_.length() > max_header_bytes) fail(too_large);
            return {};
        }
        // Blank space ahead of the status line is cut off, because status_of looks at the first
        // line only. body_position counts from the start of pending_, so the cut at the end comes
        // first.
        header_ = pending_.leftstr(body_position).substr(utils::get_leading_whitespace(pending_));
        const str rest = pending_.substr(body_position);
        pending_.clear();
        searched_ = 0;
        status_ = status_of(header_);
        if (status_ == 0) {
            fail(malformed);
            return {};
        }
        if (!is_interim(status_)) {
            if (!choose_framing()) return {};
            return take_body(rest);
        }
        // state_ is still reading_header, so header_done stays false for an interim response. The
        // loop goes round again because the final response may already be in rest.
        pending_ = rest; // a 100 Continue: the real response follows
    }
}

bool http_response_reader::choose_framing() {
    state_ = reading_body;
    const str coding = field("Transfer-Encoding");
    const str length = field("Content-Length", "l");
    // This case comes first because an answer to HEAD, or a 304, may carry the Content-Length of a
    // body that isn't sent; waiting for it would end in cut_short. Transfer-Encoding then goes
    // before Content-Length, as RFC 7230 orders them.
    if (head_request_ || status_ == status_no_content || status_ == status_not_modified) {
        framing_ = no_body;
        state_ = complete;
    } else if (!coding.empty()) {
        // Only a final chunked coding delimits the body; any other runs to the end of the connection.
        const str last = coding.substr(coding.rfind(',') + 1);
        framing_ = last.strip(str::lws).icmp("chunked") ? chunked : until_close;
    } else if (!length.empty()) {
        if (!length.is_number()) {
            fail(malformed);
            return false;
        }
        framing_ = by_length;
        content_length_ = utils::parse_content_length(length);
        left_ = content_length_;
        if (max_body_bytes_ >= 0 && content_length_ > max_body_bytes_) {
            fail(too_large);
            return false;
        }
        // take_body ignores empty input, so no later call would complete a body of length 0.
        if (left_ == 0) state_ = complete;
    } else {
        framing_ = until_close;
    }
    return true;
}

str http_response_reader::take_body(const str& bytes) {
    if (state_ != reading_body || bytes.empty()) return {};
    switch (framing_) {
    case by_length: {
        const int count = static_cast<int>(std::min<int64_t>(left_, bytes.length()));
        left_ -= count;
        if (left_ == 0) state_ = complete;
        return count_body(count) ? bytes.leftstr(count) : str();
    }
    case until_close: return count_body(bytes.length()) ? bytes : str();
    case chunked: return take_chunked(bytes);
    case no_body: return {};
    }
    return {};
}

// One call may cover several steps, or only part of one. For "5\r\nhello\r\n0\r\n\r\n" the size
// line sets left_ to 5, chunk_data takes "hello", chunk_data_end takes the CR LF, the size 0 leads
// to chunk_trailer, and the empty line there completes the response. chunk_data is entered only
// with left_ above 0, so each round consumes at least a byte.
str http_response_reader::take_chunked(const str& bytes) {
    str body;
    for (int at = 0; at < bytes.length() && state_ == reading_body;) {
        if (chunk_step_ == chunk_data) {
            const int count = static_cast<int>(std::min<int64_t>(left_, bytes.length() - at));
            if (!count_body(count)) return {};
            const str piece = bytes.substr(at, count);
            if (body.empty())
                body = piece;
            else
                body += piece;
            at += count;
            left_ -= count;
            if (left_ == 0) chunk_step_ = chunk_data_end;
            continue;
        }
        if (chunk_step_ == chunk_data_end) {
            // The CR LF that ends the data; a bare LF passes too.
            const uint8_t byte = bytes[at++];
            if (byte == '\n') {
                chunk_step_ = chunk_size_line;
                pending_.clear();
            } else if (byte != '\r' || !pending_.empty()) {
                fail(malformed);
            } else {
                // In this step pending_ only notes that the CR was seen, so a second CR is
                // malformed. It was emptied after the size line and must be empty again before the
                // next one is gathered.
                pending_ = "\r";
            }
            continue;
        }

        // A chunk-size or trailer line, which may arrive in pieces.
        const int line_end = bytes.find('\n', at);
        pending_ += bytes.substr(at, line_end < 0 ? -1 : line_end - at);
        const int limit = chunk_step_ == chunk_trailer ? max_header_bytes : max_chunk_line_bytes;
        if (pending_.length() > limit) {
            fail(too_large);
            break;
        }
        if (line_end < 0) break;
        at = line_end + 1;
        const str line = pending_.rstrip('\r');
        pending_.clear();
        if (chunk_step_ == chunk_trailer) {
            if (line.empty()) state_ = complete;
            continue;
        }
        left_ = chunk_size(line);
        if (left_ < 0)
            fail(malformed);
        else if (max_body_bytes_ >= 0 && body_length_ + left_ > max_body_bytes_)
            fail(too_large); // as soon as a chunk says it, before its bytes come
        else
            chunk_step_ = left_ == 0 ? chunk_trailer : chunk_data;
    }
    // On failure, chunk data decoded earlier in the same call is dropped too.
    return state_ == failed ? str() : body;
}

bool http_response_reader::count_body(int bytes) {
    body_length_ += bytes;
    if (max_body_bytes_ >= 0 && body_length_ > max_body_bytes_) fail(too_large);
    return state_ != failed;
}

// Does nothing once the response is complete or failed, so the first failure reason stays.
void http_response_reader::end_of_stream() {
    if (state_ == reading_body && framing_ == until_close)
        state_ = complete;
    else if (state_ == reading_header || state_ == reading_body)
        fail(cut_short);
}

void http_response_reader::fail(failure why) {
    state_ = failed;
    failure_ = why;
    pending_.clear();
}

str http_response_reader::field(std::string_view name, std::string_view compact_name) const {
    return header_.get_record_content(name, compact_name, ':', str::lws);
}

void body_buffer::expect(int64_t length) {
    // Ignored once pieces have come: they lie in parts_, and take puts whole_ in front of them,
    // which would reverse the order.
    if (length <= 0 || length_ > 0) return;
    known_ = true;
    whole_.reserve(static_cast<int>(length));
}

void body_buffer::append(const str& piece) {
    length_ += piece.length();
    if (known_) {
        whole_ += piece;
        return;
    }
    for (int at = 0; at < piece.length();) {
        // length_ already includes the piece, so the size asked for is the number of bytes stored
        // so far. If reserve gives just what is asked, a first piece of 10000 bytes fills a part
        // of 4096, then another of 4096, and puts 1808 into a third of 8192.
        if (parts_.empty() || parts_.back().length() == parts_.back().capacity())
            parts_.push_back(str()).reserve(
                std::clamp(length_ - piece.length() + at, first_part_bytes, max_part_bytes));
        str& part = parts_.back();
        const int count = std::min(piece.length() - at, part.capacity() - part.length());
        part += piece.substr(at, count);
        at += count;
    }
}

str body_buffer::take() {
    str whole = std::move(whole_);
    whole.reserve(length_);
    while (!parts_.empty()) whole += parts_.pop_front(); // each part goes as soon as it is copied
    whole_.clear();
    known_ = false;
    length_ = 0;
    return whole;
}
