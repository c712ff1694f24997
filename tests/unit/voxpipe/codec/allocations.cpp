/*
 * Counts allocations while the flag is set, by sanitizer hooks or by a replacement malloc, both of
 * which end in count_one. The count and flag are shared by the whole program, so counters must not
 * overlap: a second one would start again from zero, and its end would stop the first.
 */
#include "tests/unit/voxpipe/codec/allocations.h"

#include <cstddef>

namespace {

int calls_counted = 0;
bool counting = false;

void count_one() {
    if (counting) ++calls_counted;
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));

namespace {

void on_malloc(const volatile void*, size_t) {
    count_one();
}

void on_free(const volatile void*) {}

void start_counting() {
    // The static makes the installation happen once, however many counters are created.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
    (void)installed;
}

} // namespace

#else

extern "C" void* __libc_malloc(size_t size);

// Every malloc of the test program, its libraries included, comes here first.
extern "C" void* malloc(size_t size) {
    count_one();
    // Calling malloc here would lead straight back into this function.
    return __libc_malloc(size);
}

namespace {

void start_counting() {}

} // namespace

#endif

allocation_counter::allocation_counter() {
    // The hooks go in first and the flag is set last, so that nothing done while setting up is
    // counted.
    start_counting();
    calls_counted = 0;
    counting = true;
}

allocation_counter::~allocation_counter() {
    counting = false;
}

int allocation_counter::calls() const {
    return calls_counted;
}
