// Blocks come from size bins with last-in, first-out free lists and never go back to the system, so a
// process that has seen its busiest moment no longer calls the allocator and cannot fragment its heap.
#include <cstdlib>

#include "runtime/fatal.h"
#include "runtime/string/str.h"

// AddressSanitizer cannot see into a pool, so it is told which bytes are in use.
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#endif

namespace {

constexpr int block_size[str::bin_count] = {16,     48,     112,    240,    496,    1008,
                                            2032,   4080,   8176,   16368,  32752,  65520,
                                            131056, 196592, 262128, 327664, 393200, 458736};
constexpr size_t large_block_step = 32768;

constinit str::reference* free_blocks[str::bin_count] = {};

str::reference* allocate_block(size_t capacity) {
    auto* block = static_cast<str::reference*>(std::malloc(sizeof(str::reference) + capacity));
    if (!block) fatal("Out of memory");
    block->capacity = static_cast<int>(capacity);
    ASAN_POISON_MEMORY_REGION(block->payload(), capacity);
    return block;
}

} // namespace

int str::find_bin(int size) {
    int bin = 0;
    while (bin < bin_count && block_size[bin] < size) ++bin;
    return bin;
}

int str::get_bin_size(int bin) {
    return block_size[bin];
}

str::reference* str::get_cstring(size_t size) {
    if (size > max_length) fatal("Out of memory");

    const int bin = find_bin(static_cast<int>(size));
    reference* block = nullptr;
    if (bin == bin_count) {
        block = allocate_block((size + large_block_step - 1) / large_block_step * large_block_step);
    } else if (!free_blocks[bin]) {
        block = allocate_block(block_size[bin]);
    } else {
        block = free_blocks[bin];
        free_blocks[bin] = block->next_free;
    }
    block->next_free = nullptr;
    block->pinned = false;
    return block;
}

void str::release_cstring(reference* block) {
    const int bin = find_bin(block->capacity);
    if (bin == bin_count) return std::free(block);

    ASAN_POISON_MEMORY_REGION(block->payload(), block->capacity);
    block->next_free = free_blocks[bin];
    free_blocks[bin] = block;
}

void str::mark_in_use(const char* bytes, size_t count) {
    ASAN_UNPOISON_MEMORY_REGION(bytes, count);
}

void* str::malloc(size_t size) {
    reference* block = get_cstring(size);
    block->pinned = true;
    mark_in_use(block->payload(), size);
    return block->payload();
}

void str::free(void* payload) {
    if (payload) release_cstring(static_cast<reference*>(payload) - 1);
}
