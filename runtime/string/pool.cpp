// Blocks come from size bins with last-in, first-out free lists and never go back to the system, so a
// process that has seen its busiest moment no longer calls the allocator and cannot fragment its heap.
//
// All of it is constant-initialised and nothing is ever destroyed, so static constructors may take blocks
// and static destructors may give them back.
#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "runtime/fatal.h"
#include "runtime/string/str.h"

// AddressSanitizer cannot see into a pool, so it is told which bytes are in use: a free block and the slack
// of a string past its end are poisoned, and every reader of the pool unpoisons what it hands out.
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#endif

namespace {

// Payload sizes: with a 16-byte header a block fills a power of two up to 64 KiB, and a multiple of 64 KiB
// beyond it.
constexpr int block_size[str::bin_count] = {16,     48,     112,    240,    496,    1008,
                                            2032,   4080,   8176,   16368,  32752,  65520,
                                            131056, 196592, 262128, 327664, 393200, 458736};
constexpr size_t large_block_step = 32768;
constexpr int large_bin = str::bin_count;

constinit str::reference* free_blocks[str::bin_count] = {};
constinit str::pool_statistics counters = {};

str::reference* allocate_block(size_t capacity) {
    auto* block = static_cast<str::reference*>(std::malloc(sizeof(str::reference) + capacity));
    if (!block) fatal("Out of memory");
    block->capacity = static_cast<int>(capacity);
    ASAN_POISON_MEMORY_REGION(block->payload(), capacity);
    return block;
}

void count_block(const str::reference* block, int bin, int change) {
    if (bin == large_bin) {
        counters.large_blocks_in_use += change;
        counters.large_bytes_in_use += change * int64_t{block->capacity};
    }
    if (block->kind != str::use::string_bytes) counters.buffers_in_use += change;
    if (block->kind == str::use::container_node) counters.nodes_in_use += change;
}

} // namespace

const str::pool_statistics& str::statistics() {
    return counters;
}

int str::find_bin(int size) {
    return static_cast<int>(std::lower_bound(std::begin(block_size), std::end(block_size), size) -
                            block_size);
}

int str::get_bin_size(int bin) {
    return block_size[bin];
}

str::reference* str::get_cstring(size_t size, use kind) {
    if (size > max_length) fatal("Out of memory: a block beyond the largest string was asked for");

    const int bin = find_bin(static_cast<int>(size));
    reference* block = nullptr;
    if (bin == large_bin) {
        block = allocate_block((size + large_block_step - 1) / large_block_step * large_block_step);
    } else if (free_blocks[bin]) {
        block = free_blocks[bin];
        free_blocks[bin] = block->next_free;
    } else {
        block = allocate_block(block_size[bin]);
        ++counters.blocks_made[bin];
    }
    block->next_free = nullptr;
    block->pinned = false;
    block->kind = kind;
    block->bin = static_cast<uint8_t>(bin);
    ++counters.blocks_taken;
    count_block(block, bin, 1);
    return block;
}

void str::release_cstring(reference* block) {
    const int bin = block->bin;
    count_block(block, bin, -1);
    if (bin == large_bin) return std::free(block);

    ASAN_POISON_MEMORY_REGION(block->payload(), block->capacity);
    block->next_free = free_blocks[bin];
    free_blocks[bin] = block;
}

void str::mark_in_use(const char* bytes, size_t count) {
    ASAN_UNPOISON_MEMORY_REGION(bytes, count);
}

void* str::malloc(size_t size, bool container_node) {
    reference* const block = get_cstring(size, container_node ? use::container_node : use::plain_buffer);
    block->pinned = true;
    mark_in_use(block->payload(), size);
    return block->payload();
}

void str::free(void* payload) {
    if (payload) release_cstring(static_cast<reference*>(payload) - 1);
}
