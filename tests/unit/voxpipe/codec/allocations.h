// Counts the calls that reach the system allocator, through the sanitizer's hooks: unit tests run under
// AddressSanitizer, and a build without it counts nothing.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define VELK_COUNTS_ALLOCATIONS 1
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
#else
#define VELK_COUNTS_ALLOCATIONS 0
#endif

class allocation_counter {
public:
    allocation_counter() {
#if VELK_COUNTS_ALLOCATIONS
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
        (void)installed;
#endif
        count() = 0;
        counting() = true;
    }
    ~allocation_counter() {
        counting() = false;
    }

    int calls() const {
        return count();
    }

private:
    static int& count() {
        static int calls = 0;
        return calls;
    }
    static bool& counting() {
        static bool on = false;
        return on;
    }
    static void on_malloc(const volatile void*, size_t) {
        if (counting()) ++count();
    }
    static void on_free(const volatile void*) {}
};
