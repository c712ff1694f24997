// The byte string of both programs: a view on a pooled block. Copies and substrings share the block and cost
// no allocation; a writer first takes a private copy. A str holds any bytes, NUL included.
//
// Nothing here fails: positions are clamped, a byte outside the string is 0, and what is missing is empty.
//
// A str that is initialised at compile time (`constexpr str m_invite = "INVITE";`, or a plain global) points
// straight at its literal, so it needs no block and is ready before any static constructor runs.
//
// What callers from elsewhere tend to assume, and must not:
// - buffer() and cbuffer() give the bytes without a terminator; only c_str() ends in a NUL.
// - The line operations, get_first_line() among them, keep a folded line whole: a CR LF before a blank or a
//   tab continues the line, and the CR LF and the blank stay in it.
// - get_field() with a set of separators does not stop at CR or LF; with one separator byte it does.
// - cmp() and icmp() are true on equality, unlike their C namesakes.
// - %x prints exactly four hex digits; l_and(), l_or() and l_xor() fill the longer operand's tail with zeros.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

class str {
public:
    static const str null, crlf, space, newline, t, f, x_00, x_01, x_FF, c_file, c_dir;
    static const str lws; // blank, tab, CR and LF

    // Construction

    constexpr str() = default;
    str(const str& other) { linkto(other); }
    str(str&& other) noexcept { take_place_of(other); }
    constexpr str(const char* text) : str(text ? std::string_view(text) : std::string_view()) {}
    constexpr explicit str(std::string_view text) {
        if (std::is_constant_evaluated()) {
            data_ = text.empty() ? "" : text.data();
            length_ = static_cast<int>(text.size());
        } else {
            append(text);
        }
    }
    explicit str(std::span<const uint8_t> bytes);
    str(const unsigned char* bytes, int count); // null bytes: left for the caller to fill through buffer()
    explicit str(int value, int digits = 0);    // decimal, with leading zeros up to `digits`
    explicit str(unsigned value, int digits = 0);
    str(unsigned char byte, int count);
    str(char byte, int count) : str(static_cast<unsigned char>(byte), count) {}
    explicit str(char) = delete; // it would print the character's number
    str(unsigned char first, unsigned char second);
    str(unsigned char first, unsigned char second, unsigned char third);
    str(unsigned char first, unsigned char second, unsigned char third, unsigned char fourth);
    constexpr ~str() {
        if (!std::is_constant_evaluated() && block_) leave_block();
    }

    str& operator=(const str& other);
    str& operator=(str&& other) noexcept;
    void clear();
    void cleanup() { clear(); }

    // Reading

    int length() const { return length_; }
    bool empty() const { return length_ == 0; }
    uint8_t operator[](int index) const { return index >= 0 && index < length_ ? data_[index] : 0; }

    // Raw access pins the block, so the bytes stay in place until this string changes or dies; so does
    // passing a str where a std::string_view is wanted. A pinned block is never compacted. Only c_str() ends
    // in a NUL.
    std::string_view view() const {
        if (block_) block_->pinned = true;
        return peek();
    }
    operator std::string_view() const { return view(); }
    const unsigned char* cbuffer() const { return reinterpret_cast<const unsigned char*>(view().data()); }
    std::span<const uint8_t> bytes() const { return {cbuffer(), static_cast<size_t>(length_)}; }
    unsigned char* buffer();
    const char* c_str();

    // Writing

    void writable(int extra); // lengthens the string by `extra` bytes of no particular value
    void reserve(int total_length);
    void append(const unsigned char* bytes, int count);
    void append(std::string_view text);
    void set_character(int index, unsigned char byte); // beyond the end, zeros fill the gap
    str& operator+=(const str& other);
    str& operator+=(const char* text);
    str& operator+=(char byte);
    str& operator+=(unsigned char byte) { return *this += static_cast<char>(byte); }
    friend str operator+(const str& left, const str& right);

    // Comparing. Bytes compare as unsigned values, and a proper prefix comes first. icmp() folds ASCII
    // letters only, over the whole length, NUL bytes included.

    bool operator==(const str& other) const { return peek() == other.peek(); }
    bool operator==(const char* text) const { return text ? peek() == text : empty(); }
    bool operator<(const str& other) const { return peek() < other.peek(); }
    bool operator>(const str& other) const { return other < *this; }
    bool cmp(std::string_view text) const { return peek() == text; }
    bool icmp(std::string_view text) const { return peek().size() == text.size() && istarts_with(text); }
    bool starts_with(std::string_view prefix) const { return peek().starts_with(prefix); }
    bool istarts_with(std::string_view prefix) const;
    bool ends_with(std::string_view suffix) const { return peek().ends_with(suffix); }
    bool compare_sensitiv(const unsigned char* bytes, int count) const { return cmp(as_text(bytes, count)); }
    bool compare_insensitiv(const unsigned char* bytes, int count) const {
        return icmp(as_text(bytes, count));
    }

    // Searching (-1 when absent, and always in an empty string) and cutting

    int find(std::string_view key, int from = 0) const;
    int find(char byte, int from = 0) const;
    int rfind(char byte) const;
    bool contains(std::string_view key) const { return find(key) >= 0; }
    bool contains_char(unsigned char byte) const { return find(static_cast<char>(byte)) >= 0; }
    str substr(int position, int count) const; // a negative count takes the rest
    str substr(int position) const { return substr(position < 0 ? 0 : position, -1); }
    str leftstr(int count) const { return substr(0, count); }
    str rightstr(int count) const;

    // Lines end at CR LF, LF CR, CR or LF. A CR LF before a blank or tab is a fold and stays inside its line.

    int first_letter_of_line(int line, bool folding) const;
    int last_letter_of_line(int line, bool folding) const;
    str get_line(int line) const;
    str get_first_line(); // cuts it off this string

    // Fields are the runs between separators, so there are no empty ones. With a single separator byte a
    // field also ends at CR or LF. Each call counts from the start: to walk them all, use utils::split_list.

    static bool one_of(unsigned char byte, std::string_view set);
    str get_field(int field, std::string_view separators) const;
    str get_field(int field, char separator) const;
    str get_rest(int field, std::string_view separators) const;
    str get_rest(int field, char separator) const { return get_rest(field, {&separator, 1}); }

    // Records are lines such as "Key: value". Keys match in any case.

    str get_record(std::string_view key, std::string_view alternative, char separator,
                   std::string_view blanks) const;
    str get_record(std::string_view key, char separator, std::string_view blanks) const;
    str get_record_content(std::string_view key, std::string_view alternative, char separator,
                           std::string_view blanks) const;
    str get_record_content(std::string_view key, char separator, std::string_view blanks) const;

    // Changed copies

    [[nodiscard]] str strip(std::string_view set) const;
    [[nodiscard]] str lstrip(std::string_view set) const;
    [[nodiscard]] str rstrip(std::string_view set) const;
    [[nodiscard]] str strip(char byte) const { return strip({&byte, 1}); }
    [[nodiscard]] str lstrip(char byte) const { return lstrip({&byte, 1}); }
    [[nodiscard]] str rstrip(char byte) const { return rstrip({&byte, 1}); }
    [[nodiscard]] str tolower() const;
    [[nodiscard]] str toupper() const;
    [[nodiscard]] str replace(std::string_view key, const str& replacement) const; // every occurrence

    // As long as the longer operand, and zero beyond the shorter one, even for OR and XOR.
    [[nodiscard]] str l_and(const str& other) const;
    [[nodiscard]] str l_or(const str& other) const;
    [[nodiscard]] str l_xor(const str& other) const;

    // Decimal numbers, read up to the first other byte. They wrap at 32 bits.

    int value() const;
    unsigned uvalue() const;
    bool is_number() const;

    // %d (with width and 0 flag) and %u: decimal    %x: always four hex digits    %c: one byte
    // %s and %S: a str, C string or string_view     %h and %H: its bytes in hex   %%: a percent sign
    // Each argument keeps its type, so any integer up to 64 bits prints whole, and a conversion that does not
    // fit its argument prints the argument as it is. An unknown conversion prints nothing and takes nothing.
    template <class... Arguments>
    [[nodiscard]] static str sprintf(const char* format, const Arguments&... arguments) {
        return render(format, std::array<argument, sizeof...(Arguments)>{argument(arguments)...});
    }
    // For callers that like to say what they pass; sprintf takes the values themselves just as well.
    static const str& arg_str(const str& text) { return text; }
    static int arg_int(const int& number) { return number; }

    // Files, read and written whole. Backslashes in a path count as slashes, except to remove and rename.
    // Failures give an empty result or false, and most of them a log line in LOG_GENERAL at level 1; a file
    // that is missing or cannot be opened for reading is reported by its empty content alone.

    static constexpr int keep_mode = -1, private_mode = 0600, program_mode = 0755;

    // Every path that comes from outside must pass this: no ".." component and no NUL byte.
    [[nodiscard]] static bool is_safe_path(const str& path);
    static str persistent_path(const str& name); // of a file in the folder that survives a restart
    static str read_file(const str& path, bool quiet = false);
    static int file_size(const str& path);
    static str file_type(const str& path); // c_file, c_dir or empty
    static str get_dir(const str& path, bool with_details);
    static bool remove_file(const str& path, bool quiet = false);
    static bool rename_file(const str& from, const str& to);
    // Makes missing folders. Whatever fails, even the power, the file is its old self or its new self, with
    // its old mode unless another is given. Devices and files under /proc are written in place.
    bool write_file(const str& path, int mode = keep_mode) const;

    // The pool that every dynamic block comes from: 18 size bins whose blocks are kept for reuse, last given
    // back first out, and larger blocks straight from the system. Running out of memory, or a size beyond
    // max_length, ends the process with a message.

    enum class use : uint8_t { string_bytes, plain_buffer, container_node };

    struct alignas(std::max_align_t) reference {
        reference* next_free; // while on a free list
        int capacity;         // payload bytes; for a bin block exactly its bin's size
        bool pinned;          // someone holds a raw pointer into it, so compaction must leave it
        use kind;
        uint8_t bin; // the bin its capacity belongs to, bin_count for a large block

        char* payload() { return reinterpret_cast<char*>(this + 1); }
    };

    static constexpr int bin_count = 18;
    static constexpr int max_length = 1 << 30;

    // Counters for the curious; the pool itself reads none of them.
    struct pool_statistics {
        int blocks_made[bin_count]; // taken from the system and never given back: the footprint of a bin
        int large_blocks_in_use;
        int64_t large_bytes_in_use;
        int buffers_in_use; // from str::malloc, container nodes among them
        int nodes_in_use;
        int64_t blocks_taken; // every request since the start, so a caller can count its allocations
    };
    static const pool_statistics& statistics();

    static int find_bin(int size); // bin_count for a size beyond the largest bin; bin 0 for 0 or less
    static int get_bin_size(int bin);
    // A pinned block of at least `size` bytes, whose bytes are what they happen to be.
    static void* malloc(size_t size, bool container_node = false);
    static void free(void* payload); // null is fine
    int capacity() const { return block_ ? block_->capacity : 0; }

private:
    struct argument {
        template <class Number>
        requires std::is_integral_v<Number> || std::is_enum_v<Number>
        explicit argument(Number value) : number(static_cast<int64_t>(value)), is_number(true) {}
        explicit argument(const str& value) : string(&value) {}
        explicit argument(const char* value) : text(value ? value : "") {}
        explicit argument(std::string_view value) : text(value) {}

        int64_t number = 0;
        bool is_number = false;
        const str* string = nullptr;
        std::string_view text;
    };

    static str render(const char* format, std::span<const argument> arguments);
    void append_conversion(char conversion, int width, bool zero_padded, const argument& value);
    void append_decimal(int64_t value, int width, bool zero_padded);

    static reference* get_cstring(size_t size, use kind = use::string_bytes);
    static void release_cstring(reference* block);
    static void mark_in_use(const char* bytes, size_t count);

    // The bytes without pinning them: valid only until some other view leaves the block.
    std::string_view peek() const { return {data_, static_cast<size_t>(length_)}; }
    static std::string_view as_text(const unsigned char* bytes, int count) {
        return {reinterpret_cast<const char*>(bytes), static_cast<size_t>(count > 0 ? count : 0)};
    }
    char* mutable_data() { return const_cast<char*>(data_); }
    str slice(size_t begin, size_t end) const;
    bool has_room_for(size_t total_length) const;
    void move_to_new_block(size_t size);
    void leave_block();
    void compress(const str* leaver_previous) const;

    // A view that joins a ring unlinks itself again when it dies, which GCC does not see when it warns that a
    // neighbour keeps the address of a local.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
    void linkto(const str& other) {
        block_ = other.block_;
        data_ = other.data_;
        length_ = other.length_;
        if (!block_) return;
        previous_ = &other;
        next_ = other.next_;
        next_->previous_ = this;
        other.next_ = this;
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

    void take_place_of(str& other) {
        linkto(other);
        if (block_) {
            previous_ = other.previous_;
            previous_->next_ = this;
        }
        other.block_ = nullptr;
        other.data_ = "";
        other.length_ = 0;
    }

    // The views of one block form a ring. They are mutable because a neighbour that joins or leaves relinks
    // them, and may move them all to a smaller block. The links mean nothing without a block.
    mutable reference* block_ = nullptr;
    mutable const str* next_ = nullptr;
    mutable const str* previous_ = nullptr;
    mutable const char* data_ = "";
    int length_ = 0;
};
