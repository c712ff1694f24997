// Sharing, growth and compaction.
#include <algorithm>
#include <cstring>

#include "runtime/fatal.h"
#include "runtime/string/str.h"

using namespace std::string_view_literals;

constinit const str str::null;
constinit const str str::lws = " \t\r\n";
constinit const str str::crlf = "\r\n";
constinit const str str::space = " ";
constinit const str str::newline = "\n";
constinit const str str::t = "true";
constinit const str str::f = "false";
constinit const str str::x_00{"\x00"sv};
constinit const str str::x_01 = "\x01";
constinit const str str::x_FF = "\xff";
constinit const str str::c_file = "file";
constinit const str str::c_dir = "dir";

namespace {

// Up to here the bins double. Beyond it a growing string must reserve ahead, or it is copied ever more often.
constexpr int doubling_limit = 64 * 1024;

// Bounds the cost of leaving a ring.
constexpr int max_views_compacted = 17;

// A length that has wrapped or come from a hostile peer must not turn into a small block.
[[noreturn]] void refuse_growth() {
    fatal("Out of memory: a string would grow beyond its largest length");
}

} // namespace

str::str(std::span<const uint8_t> bytes) {
    append({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

str::str(const unsigned char* bytes, int count) {
    if (bytes)
        append(bytes, count);
    else if (count > 0)
        writable(count);
}

str::str(unsigned char byte, int count) : str(nullptr, count) {
    std::fill_n(mutable_data(), length_, static_cast<char>(byte));
}

str::str(unsigned char first, unsigned char second) : str(std::array{first, second}) {}

str::str(unsigned char first, unsigned char second, unsigned char third)
    : str(std::array{first, second, third}) {}

str::str(unsigned char first, unsigned char second, unsigned char third, unsigned char fourth)
    : str(std::array{first, second, third, fourth}) {}

str& str::operator=(const str& other) {
    if (this == &other) return *this;
    if (block_ == other.block_) {
        data_ = other.data_;
        length_ = other.length_;
    } else {
        if (block_) leave_block();
        linkto(other);
    }
    return *this;
}

str& str::operator=(str&& other) noexcept {
    if (this == &other) return *this;
    if (block_) leave_block();
    take_place_of(other);
    return *this;
}

void str::clear() {
    if (block_) leave_block();
    data_ = "";
    length_ = 0;
}

void str::leave_block() {
    if (next_ == this) {
        release_cstring(block_);
    } else {
        previous_->next_ = next_;
        next_->previous_ = previous_;
        if (!block_->pinned) next_->compress(previous_);
    }
    block_ = nullptr;
}

// Moves the views of a block into a smaller one when they all fit, so that a short substring does not keep a
// whole message alive.
//
// Whether they fit does not depend on the order in which the views are visited, so the view just before the
// one that left is looked at first: a substring joins its ring right after the view it was cut from, and
// while a message is parsed that is usually the view of the whole message, which settles the question at
// once.
void str::compress(const str* leaver_previous) const {
    const int bin = block_->bin;
    if (bin == 0 || bin == bin_count) return;
    const int smaller = get_bin_size(bin - 1);
    if (length_ > smaller) return;
    if (leaver_previous != this && leaver_previous->length_ > smaller) return;

    const char* first = data_;
    const char* last = data_;
    const str* view = this;
    int views = 0;
    do {
        first = std::min(first, view->data_);
        last = std::max(last, view->data_ + view->length_);
        if (last - first > smaller || ++views > max_views_compacted) return;
        view = view->next_;
    } while (view != this);

    reference* const old_block = block_;
    reference* const block = get_cstring(last - first);
    mark_in_use(block->payload(), last - first);
    std::copy(first, last, block->payload());
    do {
        view->block_ = block;
        view->data_ = block->payload() + (view->data_ - first);
        view = view->next_;
    } while (view != this);
    release_cstring(old_block);
}

bool str::has_room_for(size_t total_length) const {
    return block_ && next_ == this && data_ - block_->payload() + total_length <= size_t(block_->capacity);
}

void str::move_to_new_block(size_t size) {
    reference* const block = get_cstring(size);
    mark_in_use(block->payload(), length_);
    std::memcpy(block->payload(), data_, length_);
    if (block_) leave_block();
    block_ = block;
    next_ = previous_ = this;
    data_ = block->payload();
}

void str::writable(int extra) {
    const int added = std::max(extra, 0);
    if (added > max_length - length_) refuse_growth();
    const int total = length_ + added;
    if (!has_room_for(total)) {
        const bool large_and_growing = total > doubling_limit && added > 0 && length_ > 0;
        move_to_new_block(large_and_growing ? std::min(total + total / 2, max_length) : total);
    }
    mark_in_use(data_ + length_, added);
    length_ = total;
}

void str::reserve(int total_length) {
    if (total_length > length_ && !has_room_for(total_length)) move_to_new_block(total_length);
}

void str::append(std::string_view text) {
    if (text.empty()) return;
    if (text.size() > max_length) refuse_growth();

    // Growing may give the block away, and the text with it when that is a piece of this string.
    const auto offset = reinterpret_cast<uintptr_t>(text.data()) - reinterpret_cast<uintptr_t>(data_);
    const size_t old_length = length_;
    const bool is_own_piece = offset < old_length && text.size() <= old_length - offset;
    writable(static_cast<int>(text.size()));
    std::memcpy(mutable_data() + old_length, is_own_piece ? data_ + offset : text.data(), text.size());
}

void str::append(const unsigned char* bytes, int count) {
    if (count > 0) append({reinterpret_cast<const char*>(bytes), static_cast<size_t>(count)});
}

str& str::operator+=(const str& other) {
    const int old_length = length_;
    const int count = other.length_;
    if (count == 0) return *this;
    writable(count);
    // Read only now: growing may have moved the other view, or it may be this one.
    std::memcpy(mutable_data() + old_length, other.data_, count);
    return *this;
}

str& str::operator+=(const char* text) {
    if (text) append(text);
    return *this;
}

str& str::operator+=(char byte) {
    writable(1);
    mutable_data()[length_ - 1] = byte;
    return *this;
}

str operator+(const str& left, const str& right) {
    str sum;
    sum.reserve(static_cast<int>(std::min<int64_t>(int64_t{left.length_} + right.length_, str::max_length)));
    sum += left;
    sum += right;
    return sum;
}

void str::set_character(int index, unsigned char byte) {
    if (index < 0) return;
    if (index >= max_length) refuse_growth();
    const int old_length = length_;
    writable(index + 1 - old_length);
    std::fill(mutable_data() + old_length, mutable_data() + length_, 0);
    mutable_data()[index] = static_cast<char>(byte);
}

unsigned char* str::buffer() {
    if (!empty()) writable(0);
    return const_cast<unsigned char*>(cbuffer());
}

const char* str::c_str() {
    if (empty()) return "";
    *this += '\0';
    --length_;
    return view().data();
}

str str::slice(size_t begin, size_t end) const {
    str part;
    end = std::min(end, size_t(length_));
    if (begin < end) {
        part.linkto(*this);
        part.data_ += begin;
        part.length_ = static_cast<int>(end - begin);
    }
    return part;
}

str str::substr(int position, int count) const {
    const int64_t wanted = position < 0 ? int64_t{count} + position : count;
    const size_t begin = std::max(position, 0);
    return slice(begin, wanted < 0 ? length_ : begin + static_cast<size_t>(wanted));
}

str str::rightstr(int count) const {
    return slice(length_ - std::clamp(count, 0, length_), length_);
}
